#pragma once

#include <QObject>
#include <QString>

class KaVersion;

// The product's fixed names: the display name and the file names of its six executables.
// Written only by the entry function before any worker thread exists; read by every thread.
class KoSettings : public QObject
{
    Q_OBJECT

public:
    static KoSettings *instance();

    // Recomputes the six executable names from a prefix ("Vanto") and a suffix.
    void init(const QString &prefix, const QString &suffix);

    void setDisplayName(const QString &name);
    // The stored display name, or the application name while none is stored.
    QString displayName() const;

    QString runExecutable() const { return m_runExecutable; }
    QString maintenanceServiceExecutable() const { return m_maintenanceServiceExecutable; }
    QString serviceExecutable() const { return m_serviceExecutable; }
    QString launcherExecutable() const { return m_launcherExecutable; }
    QString downloaderExecutable() const { return m_downloaderExecutable; }
    QString browserExecutable() const { return m_browserExecutable; }

    // <data dir>/VantoRun.exe, the copy of the run executable that starts at logon.
    QString runExecutablePath() const;

    // A file inside the folder of an installed version; empty for a version whose value is 0.
    QString versionFilePath(const QString &relativePath, const KaVersion &version) const;
    // <application dir>/<version>/browser/Vanto.exe; empty for a version whose value is 0.
    QString browserExecutablePath(const KaVersion &version) const;

private:
    KoSettings();

    QString m_displayName;
    QString m_runName;
    QString m_runExecutable;
    QString m_maintenanceServiceName;
    QString m_maintenanceServiceExecutable;
    QString m_serviceName;
    QString m_serviceExecutable;
    QString m_launcherName;
    QString m_launcherExecutable;
    QString m_downloaderName;
    QString m_downloaderExecutable;
    QString m_browserName;
    QString m_browserExecutable;
};
