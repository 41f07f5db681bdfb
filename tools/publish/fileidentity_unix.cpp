/*
 * Identifies a file on Unix by what stat() reports for its path, and has paths compared with
 * letter case respected.
 */
#include "fileidentity.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

bool readFileIdentity(const QString &path, FileIdentity *identity, QString *errorString)
{
    // The keyword tells the type from the function stat().
    struct stat status;
    if (stat(QFile::encodeName(path).constData(), &status) != 0) {
        *errorString = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    identity->volume = quint64(status.st_dev);
    identity->file = quint64(status.st_ino);
    return true;
}

Qt::CaseSensitivity filePathCaseSensitivity()
{
    return Qt::CaseSensitive;
}
