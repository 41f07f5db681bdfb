#include "installmodule.h"

KaInstallModule *installModule()
{
    return vantoInstallModule();
}
