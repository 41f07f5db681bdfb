#include "kostagingfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const mode_t privateMode = S_IRWXU;

// The folder itself, never what a symbolic link of that name points to; -1 with errno set
// otherwise.
int openFolder(const QByteArray &path)
{
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why openFolder() failed with error.
QString openProblem(const QString &path, int error)
{
    if (error == ELOOP || (error == ENOTDIR && QFileInfo(path).isSymbolicLink()))
        return QStringLiteral("it is a symbolic link");
    if (error == ENOTDIR)
        return QStringLiteral("it is not a folder");
    return qt_error_string(error);
}

// Another user who may write a folder above the staging folder can move it away and put one
// of their own in its place. Root's sticky folders such as /tmp are safe: there nobody may
// rename what is not theirs.
bool othersMayReplaceBelow(const struct stat &folder)
{
    if (folder.st_uid != 0 && folder.st_uid != ::geteuid())
        return true;
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return false;
    return folder.st_uid != 0 || (folder.st_mode & S_ISVTX) == 0;
}

// The first folder above path that another user could change, as its path, or an empty text.
// Both the folders as named and those that symbolic links among them lead to are looked at.
QString folderOthersMayChange(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    for (QString folder : {parent, QFileInfo(parent).canonicalFilePath()}) {
        while (!folder.isEmpty()) {
            struct stat status;
            if (::stat(QFile::encodeName(folder).constData(), &status) == 0 && othersMayReplaceBelow(status))
                return folder;
            if (QDir(folder).isRoot())
                break;
            folder = QFileInfo(folder).absolutePath();
        }
    }
    return QString();
}

} // namespace

QString stagingBaseLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

bool ensurePrivateFolder(const QString &path, QString *problem)
{
    const QByteArray nativePath = QFile::encodeName(path);
    int folder = openFolder(nativePath);
    if (folder < 0 && errno == ENOENT) {
        // Made private from the start: there is no moment at which others could reach it.
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent)) {
            *problem = QStringLiteral("its parent folder %1 cannot be made").arg(parent);
            return false;
        }
        if (::mkdir(nativePath.constData(), privateMode) != 0 && errno != EEXIST) {
            *problem = qt_error_string(errno);
            return false;
        }
        folder = openFolder(nativePath);
    }
    if (folder < 0) {
        *problem = openProblem(path, errno);
        return false;
    }

    struct stat status;
    bool ok = false;
    if (::fstat(folder, &status) != 0)
        *problem = qt_error_string(errno);
    else if (status.st_uid != ::geteuid())
        *problem = QStringLiteral("it belongs to another user");
    else if ((status.st_mode & 07777) != privateMode && ::fchmod(folder, privateMode) != 0)
        *problem = QStringLiteral("its mode cannot be set to 0700: %1").arg(qt_error_string(errno));
    else if (const QString exposed = folderOthersMayChange(path); !exposed.isEmpty())
        *problem = QStringLiteral("the folder %1 above it can be changed by other users").arg(exposed);
    else
        ok = true;
    ::close(folder);
    return ok;
}
