/*
 * Answers the platform questions for Unix: no server folder suffix, case-sensitive names, a mode
 * for programs and free space from statvfs.
 */
#include "kadownloadplatform.h"

#include <QFile>
#include <QString>

#include <sys/statvfs.h>

QString updatePlatformSuffix()
{
    return QString();
}

bool makeDownloadedFileExecutable(const QString &path, const QString &destination)
{
    // The product's programs carry Windows names everywhere.
    if (!destination.endsWith(QLatin1String(".exe")))
        return true;
    // This replaces the whole mode, giving 0755.
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                           | QFile::ReadGroup | QFile::ExeGroup
                                           | QFile::ReadOther | QFile::ExeOther);
}

Qt::CaseSensitivity fileNameCaseSensitivity()
{
    return Qt::CaseSensitive;
}

qint64 availableDiskSpace(const QString &folder)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    // f_bavail counts blocks available to unprivileged users in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}
