/*
 * Serves the shared copy and move code with plain POSIX calls: flushFileToDisk() goes first, then
 * renameOverFile() gives the flushed file its final name, and that order keeps a power cut from
 * exposing unwritten content. The fileIdentity() pair turns an open descriptor or a path into
 * comparable text. Failures leave through errorString or an empty result.
 */
#include "filereplacement_p.h"

#include "common/filereplacement.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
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
    // errno is already in the message here; close() could overwrite it.
    if (file >= 0)
        ::close(file);
    return ok;
}

namespace {

QByteArray identityOf(const struct stat &info)
{
    // The colon keeps device 1 with inode 23 apart from device 12 with inode 3.
    return QByteArray::number(qulonglong(info.st_dev)) + ':' + QByteArray::number(qulonglong(info.st_ino));
}

} // namespace

QByteArray fileIdentity(int descriptor)
{
    struct stat info;
    return ::fstat(descriptor, &info) == 0 ? identityOf(info) : QByteArray();
}

QByteArray fileIdentity(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? identityOf(info) : QByteArray();
}
