#pragma once

class KaVersion;
class QString;

// The Flash plug-in folder. Main thread.

// <Flash dir>/<version>.dll, with "/" separators; for the default version 0.0.0.0 this
// names a file that never exists, which is what the browser is then told.
QString flashPluginFile(const KaVersion &version);
// Removes the files without suffix and every plug-in file but the newest one. Failures are
// ignored: what cannot be removed stays.
void pruneFlashDir();
