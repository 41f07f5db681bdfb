#pragma once

#include "download/kadownloadplatform.h"

#include <QString>

// Paths compared as the platform compares them: Windows ignores letter case, Unix does not.
inline bool isSamePath(const QString &path, const QString &other)
{
    return path.compare(other, fileNameCaseSensitivity()) == 0;
}

// Whether path lies below folder; both canonical. An empty folder holds nothing.
inline bool isInsideFolder(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'), fileNameCaseSensitivity());
}
