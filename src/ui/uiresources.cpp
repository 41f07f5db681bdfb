#include "uiresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a global function and must not be used inside a namespace.
static bool registerUiResources()
{
    Q_INIT_RESOURCE(interface);
    Q_INIT_RESOURCE(translations);
    return true;
}

void initUiResources()
{
    static const bool registered = registerUiResources();
    Q_UNUSED(registered)
}
