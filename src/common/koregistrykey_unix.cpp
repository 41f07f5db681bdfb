#include "koregistrykey.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

namespace {

const QLatin1String hivePrefix("HKEY_CURRENT_USER\\");
const QLatin1String runKey("software\\microsoft\\windows\\currentversion\\run");
const QLatin1String execPrefix("Exec=");

QString configHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// Registry key names ignore case, so "SOFTWARE\Vanto" and "Software\Vanto" share one file.
QString relativeKeyPath(const QString &key)
{
    QString path = key;
    if (path.startsWith(hivePrefix, Qt::CaseInsensitive))
        path.remove(0, hivePrefix.size());
    return path.toLower();
}

QString autostartFile(const QString &dir, const QString &name)
{
    return QStringLiteral("%1/%2.desktop").arg(dir, name);
}

} // namespace

KoRegistryKey::KoRegistryKey(const QString &key, QObject *parent)
    : QObject(parent)
{
    const QString keyPath = relativeKeyPath(key);
    if (keyPath == runKey) {
        m_autostartDir = configHome() + QStringLiteral("/autostart");
        return;
    }
    const QString file = QStringLiteral("%1/%2/registry/%3.ini")
                             .arg(configHome(), QCoreApplication::applicationName(),
                                  QString(keyPath).replace(QLatin1Char('\\'), QLatin1Char('/')));
    m_settings.reset(new QSettings(file, QSettings::IniFormat));
}

KoRegistryKey::~KoRegistryKey() = default;

QVariant KoRegistryKey::value(const QString &name, const QVariant &defaultValue) const
{
    if (m_settings)
        return m_settings->value(name, defaultValue);

    QFile file(autostartFile(m_autostartDir, name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return defaultValue;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line)) {
        if (line.startsWith(execPrefix))
            return line.mid(execPrefix.size());
    }
    return defaultValue;
}

void KoRegistryKey::setValue(const QString &name, const QVariant &value)
{
    if (m_settings) {
        m_settings->setValue(name, value);
        m_settings->sync();
        return;
    }

    if (!QDir().mkpath(m_autostartDir))
        return;
    QSaveFile file(autostartFile(m_autostartDir, name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << "[Desktop Entry]\n"
           << "Type=Application\n"
           << "Name=" << name << '\n'
           << execPrefix << value.toString() << '\n';
    stream.flush();
    file.commit();
}

void KoRegistryKey::remove(const QString &name)
{
    if (m_settings) {
        m_settings->remove(name);
        m_settings->sync();
        return;
    }
    QFile::remove(autostartFile(m_autostartDir, name));
}

bool KoRegistryKey::contains(const QString &name) const
{
    if (m_settings)
        return m_settings->contains(name);
    return QFile::exists(autostartFile(m_autostartDir, name));
}

QStringList KoRegistryKey::valueNames() const
{
    if (m_settings) {
        QStringList names = m_settings->childKeys();
        names.sort();
        return names;
    }
    QStringList names;
    const QStringList files = QDir(m_autostartDir).entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    for (const QString &file : files)
        names << file.chopped(int(qstrlen(".desktop")));
    return names;
}
