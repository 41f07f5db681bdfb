#pragma once

#include "common/kaversion.h"

#include <QList>

// What lies on disk: complete browser versions and Flash plug-in versions. Nothing is
// cached; every call lists the folders anew. Main thread.

// Version folders under the application directory holding all six executables, in the
// order of the (name-sorted) folder listing. Hidden folders and plain files do not count.
QList<KaVersion> installedVersions();
// Whether installedVersions would not be empty; stops at the first complete version.
bool hasInstalledVersion();
bool isVersionComplete(const KaVersion &version);
// Plug-in files <version>.<suffix> in the Flash directory, in listing order; a file without
// suffix gives nothing, one whose name is not a version gives a version with value 0.
QList<KaVersion> flashVersions();
