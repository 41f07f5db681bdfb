#pragma once

#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

// One key of the current user's store, named as in the Windows registry
// ("HKEY_CURRENT_USER\Software\Vanto\GPUSwitcher"). On Windows it is the registry itself;
// elsewhere every key is an INI file below $XDG_CONFIG_HOME/<application name>/registry/
// and the Run key maps to XDG autostart entries. As with the registry, failures are not
// reported: an unreadable value reads as its default, a failed write is lost.
// Used on the thread that created it.
class KoRegistryKey : public QObject
{
    Q_OBJECT

public:
    explicit KoRegistryKey(const QString &key, QObject *parent = nullptr);
    ~KoRegistryKey() override;

    QVariant value(const QString &name, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &name, const QVariant &value);
    void remove(const QString &name);
    bool contains(const QString &name) const;
    // The names of the key's values, in ascending order.
    QStringList valueNames() const;

private:
    QScopedPointer<QSettings> m_settings;
    // Set instead of m_settings where values are autostart entries.
    QString m_autostartDir;
};
