#include "filereplacement.h"

#include "common/filereplacement_p.h"
#include "common/filewriting.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryFile>

namespace {

const qint64 chunkSize = 64 * 1024;

// No inventory reads this as a version or a plug-in: the name of the target is not in it, so
// "22.0.0.209.dll" being copied never leaves a "22.0.0.209.dll.<six letters>" behind.
const QLatin1String copyPrefix("vanto-copy-");
const QLatin1String copySuffix(".tmp");

} // namespace

QString copyTemplate(const QString &target)
{
    return QStringLiteral("%1/%2XXXXXX%3").arg(QFileInfo(target).absolutePath(), copyPrefix, copySuffix);
}

bool replaceFileWithCopy(const QString &source, const QString &target, QString *errorString)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        *errorString = QStringLiteral("cannot read %1: %2").arg(source, input.errorString());
        return false;
    }
    QString written;
    {
        // Beside the target, so that the rename stays in one folder; removed again unless it
        // takes the target's place.
        QTemporaryFile output(copyTemplate(target));
        if (!output.open()) {
            *errorString = QStringLiteral("cannot write beside %1: %2").arg(target, output.errorString());
            return false;
        }
        const auto copyFailed = [&](const QFileDevice &device) {
            *errorString = QStringLiteral("cannot copy %1 to %2: %3").arg(source, target, device.errorString());
            return false;
        };
        while (!input.atEnd()) {
            const QByteArray chunk = input.read(chunkSize);
            if (chunk.isEmpty())
                return copyFailed(input);
            if (!writeWhole(&output, chunk.constData(), chunk.size()))
                return copyFailed(output);
        }
        if (!output.flush())
            return copyFailed(output);
        // Taken while the file is open: a file that Qt created without a name gets one now.
        written = output.fileName();
        output.setAutoRemove(false);
        // A temporary file's close() keeps its handle open, and Windows renames no open file:
        // only its destruction at the end of this block lets go of it.
    }
    // The owner's permissions only: Qt adds the current user's to them, which for root would
    // make a read-only file writable. Set once the data are flushed: a read-only file cannot
    // be opened to flush it on Windows.
    const QFile::Permissions userPermissions = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    bool ok = flushFileToDisk(written, errorString);
    if (ok && !QFile::setPermissions(written, input.permissions() & ~userPermissions)) {
        *errorString = QStringLiteral("cannot set the permissions of %1").arg(written);
        ok = false;
    }
    ok = ok && renameOverFile(written, target, errorString);
    if (!ok)
        QFile::remove(written);
    return ok;
}

bool moveFileOver(const QString &source, const QString &target, QString *errorString)
{
    if (!flushFileToDisk(source, errorString))
        return false;
    // A rename between file systems fails without touching either name; the copy then says
    // what failed, should it fail too.
    if (renameOverFile(source, target, errorString))
        return true;
    if (!replaceFileWithCopy(source, target, errorString))
        return false;
    QFile::remove(source);
    return true;
}

bool isCopyLeftover(const QString &fileName)
{
    return fileName.startsWith(copyPrefix) && fileName.endsWith(copySuffix);
}
