#include "installmodule.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The SHA-256 of the module this launcher was built with, in hexadecimal (written by
// cmake/install-module-digest.cmake once the module is linked).
extern const char installModuleSha256[];

namespace {

// Whether a file or folder of these properties can be changed by nobody but this user and root.
bool isOwnOrRoots(const struct stat &info)
{
    return (info.st_uid == ::geteuid() || info.st_uid == 0) && !(info.st_mode & (S_IWGRP | S_IWOTH));
}

// The module, opened once without following a link, or -1 with the reason. The code in it runs
// as this user, so it must be a file that no other user could have put there or can change: its
// own and its folder's owner is this user or root, and neither is writable by anybody else. The
// digest and the load then go through this one descriptor, so nothing can be swapped in between.
int openOwnModule(const QString &path, QString *reason)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat fileInfo;
    struct stat folderInfo;
    if (::fstat(file, &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode)) {
        *reason = QStringLiteral("it is not a plain file");
    } else if (!isOwnOrRoots(fileInfo)) {
        *reason = QStringLiteral("another user can change the file");
    } else if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folderInfo) != 0
               || !isOwnOrRoots(folderInfo)) {
        *reason = QStringLiteral("another user can change its folder");
    } else {
        return file;
    }
    ::close(file);
    return -1;
}

// Loading a damaged shared library can crash the process (a truncated one does), and one from
// another build would run against code it was not made for: only the module this launcher
// was built with is loaded. False with the reason otherwise.
bool isBuiltModule(int descriptor, QString *reason)
{
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        *reason = file.errorString();
        return false;
    }
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (!digest.addData(&file)) {
        *reason = file.errorString();
        return false;
    }
    if (digest.result().toHex() != installModuleSha256) {
        *reason = QStringLiteral("the file is not the module this launcher was built with");
        return false;
    }
    return true;
}

KaInstallModule *loadInstallModule()
{
    const QString path = installModuleFilePath();
    QString reason;
    KaInstallModule *module = nullptr;
    const int descriptor = openOwnModule(path, &reason);
    if (descriptor >= 0 && isBuiltModule(descriptor, &reason)) {
        // Loaded through the descriptor that was checked, not through the path again. Every
        // symbol is resolved on loading, so a missing one fails here and not later.
        QLibrary library(QStringLiteral("/proc/self/fd/%1").arg(descriptor));
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        using Entry = KaInstallModule *(*)();
        // The library stays loaded for the rest of the process: nothing here unloads it.
        if (const auto entry = reinterpret_cast<Entry>(library.resolve("vantoInstallModule")))
            module = entry();
        else
            reason = library.errorString();
    }
    // A loaded library keeps its own mapping of the file.
    if (descriptor >= 0)
        ::close(descriptor);
    if (!module)
        QMessageLogger().warning("Cannot load the install module [%s]: %s", qUtf8Printable(path), qUtf8Printable(reason));
    return module;
}

} // namespace

KaInstallModule *installModule()
{
    static KaInstallModule *const module = loadInstallModule();
    return module;
}

QString installModuleFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" VANTO_INSTALL_MODULE_FILE_NAME);
}
