/*
 * Answers which versions lie on disk by turning folder and file names into KaVersion values. Both
 * questions about installed versions share one scan, which differs only in how early it stops, and
 * a folder counts only when isVersionComplete finds each executable in it. Plug-in files are
 * judged by name alone.
 */
#include "kainventory.h"

#include "common/kopath.h"
#include "common/filereplacement.h"
#include "common/kosettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Entries that this user cannot both read and write are left out of either listing.
const QDir::Filters listingFilters = QDir::Readable | QDir::Writable | QDir::NoDotAndDotDot;

// The complete versions in listing order, at most limit of them.
QList<KaVersion> completeVersions(int limit)
{
    QList<KaVersion> versions;
    const QStringList folders = QDir(KoPath::instance()->applicationDir())
                                    .entryList(QDir::AllDirs | listingFilters, QDir::Name);
    for (const QString &folder : folders) {
        const KaVersion version(folder);
        // The value is tested first, so a folder not named after a version costs no file lookups.
        if (version.value() != 0 && isVersionComplete(version)) {
            versions << version;
            // Compared after the append, so a limit of 1 stops at the first match, while -1 never
            // equals a size and lists everything.
            if (versions.size() == limit)
                break;
        }
    }
    return versions;
}

} // namespace

bool isVersionComplete(const KaVersion &version)
{
    const KoSettings *settings = KoSettings::instance();
    if (!QFile::exists(settings->browserExecutablePath(version)))
        return false;
    const QString executables[] = {
        settings->serviceExecutable(),
        settings->maintenanceServiceExecutable(),
        settings->downloaderExecutable(),
        settings->launcherExecutable(),
        settings->runExecutable(),
    };
    for (const QString &executable : executables) {
        if (!QFile::exists(settings->versionFilePath(executable, version)))
            return false;
    }
    return true;
}

QList<KaVersion> installedVersions()
{
    return completeVersions(-1);
}

bool hasInstalledVersion()
{
    return !completeVersions(1).isEmpty();
}

QList<KaVersion> flashVersions()
{
    QList<KaVersion> versions;
    const QFileInfoList files = QDir(KoPath::instance()->flashDir())
                                    .entryInfoList(QDir::Files | listingFilters, QDir::Name);
    for (const QFileInfo &file : files) {
        const QString suffix = file.suffix();
        if (suffix.isEmpty() || isCopyLeftover(file.fileName()))
            continue;
        versions << KaVersion(QString(file.fileName()).remove(QStringLiteral(".%1").arg(suffix)));
    }
    return versions;
}
