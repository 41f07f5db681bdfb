#include "filereplacement.h"

#include "common/filereplacement_p.h"

#include <QFile>
#include <QString>
#include <QTemporaryFile>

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
    QString written;
    {
        // Beside the target, so that the rename stays in one folder; removed again unless it
        // takes the target's place.
        QTemporaryFile output(target + QStringLiteral(".XXXXXX"));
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
            if (output.write(chunk) != chunk.size())
                return copyFailed(output);
        }
        // The owner's permissions only: Qt adds the current user's to them, which for root
        // would make a read-only file writable.
        const QFile::Permissions userPermissions = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
        if (!output.flush() || !output.setPermissions(input.permissions() & ~userPermissions))
            return copyFailed(output);
        // Taken while the file is open: a file that Qt created without a name gets one now.
        written = output.fileName();
        output.setAutoRemove(false);
        // A temporary file's close() keeps its handle open, and Windows renames no open file:
        // only its destruction at the end of this block lets go of it.
    }
    if (!renameOverFile(written, target, errorString)) {
        QFile::remove(written);
        return false;
    }
    return true;
}

bool moveFileOver(const QString &source, const QString &target, QString *errorString)
{
    // A rename between file systems fails without touching either name; the copy then says
    // what failed, should it fail too.
    bool ok = renameOverFile(source, target, errorString);
    if (!ok) {
        ok = replaceFileWithCopy(source, target, errorString);
        QFile::remove(source);
    }
    return ok;
}
