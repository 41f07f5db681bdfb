/*
 * Finds the product's running programs by the executable names held in the settings, and starts
 * the service or an older browser when asked. A browser start can take one snapshot through
 * runningProducts and then read versions from its stored paths without another process scan.
 * startRunExecutableAndWait instead looks up the service again on each poll, since it waits for a
 * change. No state is kept here between calls.
 */
#include "productprocesses.h"

#include "common/kopath.h"
#include "common/kosettings.h"
#include "launching/detachedcommand.h"
#include "launching/processlist.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

namespace {

const qint64 serviceWaitMs = 5000;
const int servicePollMs = 1000;

} // namespace

QStringList runningServicePaths()
{
    return processFilePathsByName(KoSettings::instance()->serviceExecutable());
}

QStringList runningMaintenanceServicePaths()
{
    return processFilePathsByName(KoSettings::instance()->maintenanceServiceExecutable());
}

QList<KaVersion> maintenanceServiceVersions(const QStringList &processPaths, const QString &applicationDir)
{
    static const QRegularExpression versionFolder(QStringLiteral("^\\/(\\d+\\.\\d+\\.\\d+\\.\\d+)\\/.+"),
                                                  QRegularExpression::CaseInsensitiveOption);
    QList<KaVersion> versions;
    for (const QString &path : processPaths) {
        if (!path.startsWith(applicationDir, Qt::CaseInsensitive))
            continue;
        const QString rest = QString(path).remove(applicationDir, Qt::CaseInsensitive);
        versions << KaVersion(versionFolder.match(rest).captured(1));
    }
    return versions;
}

QList<KaVersion> RunningProducts::versions() const
{
    return maintenanceServiceVersions(maintenanceServicePaths, KoPath::instance()->applicationDir());
}

RunningProducts runningProducts(const QString &preUpdatingBrowser)
{
    const QString browser = KoSettings::instance()->browserExecutable();
    const QString maintenanceService = KoSettings::instance()->maintenanceServiceExecutable();
    QStringList names = {browser, maintenanceService};
    if (!preUpdatingBrowser.isEmpty())
        names << preUpdatingBrowser;
    const QHash<QString, QStringList> paths = processFilePathsByNames(names);
    // Initialised by position: the order must match the fields of RunningProducts, and as all
    // three are string lists, a swap would still compile.
    return {paths.value(browser), paths.value(maintenanceService), paths.value(preUpdatingBrowser)};
}

bool startRunExecutableAndWait(Pause pause)
{
    const QString runExecutable = KoSettings::instance()->runExecutablePath();
    if (!QFile::exists(runExecutable))
        return false;
    // The quotes keep a path with spaces together as one program name.
    if (!startDetachedCommand(QStringLiteral("\"%1\"").arg(runExecutable)))
        return false;

    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Checked before the first pause, so a service that already runs ends the wait at once.
        if (!runningServicePaths().isEmpty())
            return true;
        const qint64 elapsed = timer.elapsed();
        if (elapsed > serviceWaitMs) {
            QMessageLogger().warning("%lld ms is elapsed, stop waiting and goes to start browser continuously",
                                     elapsed);
            // A timeout also gives true, so the caller cannot tell it from a running service.
            return true;
        }
        pauseFor(servicePollMs, pause);
    }
}

QString olderBrowserPath(const QString &fileName)
{
    QDir dir(KoPath::instance()->dataDir());
    // A missing parent leaves the directory on the data directory itself.
    dir.cdUp();
    return QStringLiteral("%1/Vanto/bin/%2").arg(dir.absolutePath(), fileName);
}

void startOlderBrowser(const QString &path)
{
    const QString command = QStringLiteral("\"%1\"").arg(path);
    // A missing file is never launched and logs the same failure line as a failed start.
    if (QFile::exists(path) && startDetachedCommand(command))
        QMessageLogger().info("Succeed to start the older browser, Path:[%s]", qUtf8Printable(path));
    else
        QMessageLogger().info("Failed to start the older browser, Path:[%s]", qUtf8Printable(path));
}
