#pragma once

// The window's compiled-in resources live in the static library, whose registration code
// the linker would otherwise drop. The entry function calls this right after constructing
// the application object; tests call it before they look at ":/interface" or
// ":/translations". Registers both collections once, however often it is called.
void initUiResources();
