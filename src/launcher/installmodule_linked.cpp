/*
 * Answers for a launcher that has the install module linked in.
 */
#include "installmodule.h"

KaInstallModule *installModule()
{
    return vantoInstallModule();
}

QString installModuleFilePath()
{
    return QString();
}
