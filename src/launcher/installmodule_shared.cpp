#include "installmodule.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLibrary>

// The SHA-256 of the module this launcher was built with, in hexadecimal (written by
// cmake/install-module-digest.cmake once the module is linked).
extern const char installModuleSha256[];

namespace {

// Loading a damaged shared library can crash the process (a truncated one does), and one from
// another build would run against code it was not made for: only the module this launcher
// was built with is loaded. False with the reason otherwise.
bool isBuiltModule(const QString &path, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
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
    if (isBuiltModule(path, &reason)) {
        // Every symbol is resolved on loading, so a missing one fails here and not later.
        QLibrary library(path);
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        using Entry = KaInstallModule *(*)();
        // The library stays loaded for the rest of the process: nothing here unloads it.
        if (const auto entry = reinterpret_cast<Entry>(library.resolve("vantoInstallModule")))
            module = entry();
        else
            reason = library.errorString();
    }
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
