/*
 * Copies one file over another so that the target changes only when the whole copy has been
 * written. The data goes in chunks to the temporary file of a QSaveFile, and commit() puts that in
 * the target's place. Every failure before that fills errorString, which must not be null, and
 * leaves an earlier target as it was.
 */
#include "filereplacement.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

namespace {

const qint64 chunkSize = 64 * 1024;

} // namespace

bool replaceFileWithCopy(const QString &source, const QString &target, QString *errorString)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        *errorString = QStringLiteral("cannot read %1: %2").arg(source, input.errorString());
        return false;
    }
    QSaveFile output(target);
    if (!output.open(QIODevice::WriteOnly)) {
        *errorString = QStringLiteral("cannot write %1: %2").arg(target, output.errorString());
        return false;
    }
    while (!input.atEnd()) {
        const QByteArray chunk = input.read(chunkSize);
        // An empty read before the end is a read error, and going on could loop without end.
        if (chunk.isEmpty() || output.write(chunk) != chunk.size()) {
            *errorString = QStringLiteral("cannot copy %1 to %2: %3")
                               .arg(source, target, input.error() != QFileDevice::NoError ? input.errorString()
                                                                                           : output.errorString());
            output.cancelWriting();
            return false;
        }
    }
    // Permissions are set before the commit, so the target appears with the source's permissions
    // already on it.
    if (!output.setPermissions(input.permissions()) || !output.commit()) {
        *errorString = QStringLiteral("cannot replace %1: %2").arg(target, output.errorString());
        return false;
    }
    return true;
}
