#include "filereplacement_p.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

bool renameOverFile(const QString &from, const QString &to, QString *errorString)
{
    // rename(2) replaces the target's name atomically; it needs a writable folder, not a
    // writable target.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *errorString = QStringLiteral("cannot rename %1 to %2: %3").arg(from, to, qt_error_string(errno));
    return false;
}

bool flushFileToDisk(const QString &path, QString *errorString)
{
    // fsync(2) writes the file's data whichever descriptor asks; a read-only one will do.
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = file >= 0 && ::fsync(file) == 0;
    if (!ok)
        *errorString = QStringLiteral("cannot flush %1 to the disk: %2").arg(path, qt_error_string(errno));
    if (file >= 0)
        ::close(file);
    return ok;
}
