/*
 * Reads and writes the values of one registry key by forwarding each call to a QSettings opened on
 * that key, in native format, when the object is built.
 */
#include "koregistrykey.h"

#include <QSettings>

KoRegistryKey::KoRegistryKey(const QString &key, QObject *parent)
    : QObject(parent)
    , m_settings(new QSettings(key, QSettings::NativeFormat))
{
}

KoRegistryKey::~KoRegistryKey() = default;

QVariant KoRegistryKey::value(const QString &name, const QVariant &defaultValue) const
{
    return m_settings->value(name, defaultValue);
}

void KoRegistryKey::setValue(const QString &name, const QVariant &value)
{
    m_settings->setValue(name, value);
}

void KoRegistryKey::remove(const QString &name)
{
    m_settings->remove(name);
}

bool KoRegistryKey::contains(const QString &name) const
{
    return m_settings->contains(name);
}

QStringList KoRegistryKey::valueNames() const
{
    // childKeys() lists only values directly under the key, not those in subkeys.
    QStringList names = m_settings->childKeys();
    names.sort();
    return names;
}
