#include "installmodule.h"

#include <QCoreApplication>
#include <QLibrary>

namespace {

KaInstallModule *loadInstallModule()
{
    // Every symbol is resolved on loading: a module that does not match the launcher fails
    // here, with the loader's reason, instead of in the middle of a download.
    QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/" VANTO_INSTALL_MODULE_FILE_NAME));
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    using Entry = KaInstallModule *(*)();
    const auto entry = reinterpret_cast<Entry>(library.resolve("vantoInstallModule"));
    if (!entry) {
        QMessageLogger().warning("Cannot load the install module [%s]: %s", qUtf8Printable(library.fileName()),
                                 qUtf8Printable(library.errorString()));
        return nullptr;
    }
    // The library stays loaded for the rest of the process: nothing here unloads it.
    return entry();
}

} // namespace

KaInstallModule *installModule()
{
    static KaInstallModule *const module = loadInstallModule();
    return module;
}
