/*
 * Builds the executables' file names from fixed base names, and the paths they lie at. The
 * constructor runs init() with empty texts, so names exist at once; a later init() replaces them
 * all. Paths are put together on each call, so they follow the latest init().
 */
#include "kosettings.h"

#include "common/kopath.h"
#include "common/kaversion.h"

#include <QCoreApplication>

KoSettings *KoSettings::instance()
{
    // Created on first use, never deleted; the static's initialisation is thread-safe.
    static KoSettings *const settings = new KoSettings;
    return settings;
}

KoSettings::KoSettings()
    : m_runName(QStringLiteral("Run"))
    , m_maintenanceServiceName(QStringLiteral("Maintenanceservice"))
    , m_serviceName(QStringLiteral("Service"))
    , m_launcherName(QStringLiteral("Launcher"))
    , m_downloaderName(QStringLiteral("Downloader"))
    , m_browserName(QStringLiteral("Vanto"))
{
    init(QString(), QString());
}

void KoSettings::init(const QString &prefix, const QString &suffix)
{
    // Multi-argument substitution fills every placeholder in one pass, so a "%" inside a
    // name is never substituted again.
    const QString plain = QStringLiteral("%1%2%3.exe");
    m_runExecutable = plain.arg(prefix, m_runName, suffix);
    m_maintenanceServiceExecutable = plain.arg(prefix, m_maintenanceServiceName, suffix);
    m_serviceExecutable = plain.arg(prefix, m_serviceName, suffix);
    // Only this name has a hyphen after the prefix: "Vanto" gives Vanto-Launcher.exe, an empty
    // prefix -Launcher.exe.
    m_launcherExecutable = QStringLiteral("%1-%2%3.exe").arg(prefix, m_launcherName, suffix);
    m_downloaderExecutable = plain.arg(prefix, m_downloaderName, suffix);
    // The prefix plays no part here: with an empty suffix this is Vanto.exe for any prefix.
    m_browserExecutable = QStringLiteral("%1%2.exe").arg(m_browserName, suffix);
}

void KoSettings::setDisplayName(const QString &name)
{
    m_displayName = name;
}

QString KoSettings::displayName() const
{
    return m_displayName.isEmpty() ? QCoreApplication::applicationName() : m_displayName;
}

QString KoSettings::runExecutablePath() const
{
    return QStringLiteral("%1/%2").arg(KoPath::instance()->dataDir(), m_runExecutable);
}

QString KoSettings::versionFilePath(const QString &relativePath, const KaVersion &version) const
{
    // Without a real version there is no folder to point into, so callers must be ready for an
    // empty path.
    if (version.value() == 0)
        return QString();
    return QStringLiteral("%1/%2").arg(KoPath::instance()->versionDir(version), relativePath);
}

QString KoSettings::browserExecutablePath(const KaVersion &version) const
{
    // The empty result for version value 0 passes through unchanged.
    return versionFilePath(QStringLiteral("browser/%1").arg(m_browserExecutable), version);
}
