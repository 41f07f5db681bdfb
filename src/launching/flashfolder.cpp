/*
 * Names plug-in files by version and trims their folder. Pruning first deletes files that carry no
 * version, then lists the rest through flashVersions() and deletes from the oldest upwards.
 */
#include "flashfolder.h"

#include "common/filereplacement.h"
#include "common/kaversion.h"
#include "common/kopath.h"
#include "launching/kainventory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString flashPluginFile(const KaVersion &version)
{
    return QStringLiteral("%1/%2.dll").arg(KoPath::instance()->flashDir(), version.toString());
}

void pruneFlashDir()
{
    const QFileInfoList files =
        QDir(KoPath::instance()->flashDir())
            .entryInfoList(QDir::Files | QDir::Readable | QDir::Writable | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &file : files) {
        // A copy that ended midway leaves a file of its own name; nothing else can use it.
        if (file.suffix().isEmpty() || isCopyLeftover(file.fileName()))
            QFile::remove(file.absoluteFilePath());
    }

    QList<KaVersion> versions = flashVersions();
    // The loop relies on takeMinimum shrinking the list, not on the deletion succeeding, so a file
    // that cannot be removed does not stall it. Three versions lose two; one or none loses
    // nothing.
    while (versions.size() > 1)
        QFile::remove(flashPluginFile(KaVersion::takeMinimum(versions)));
}
