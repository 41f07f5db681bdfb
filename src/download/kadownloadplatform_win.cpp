/*
 * Answers the platform questions for Windows: a server folder suffix chosen by system version,
 * case-insensitive names, no mode to set and the free space left to the calling user.
 */
#include "kadownloadplatform.h"

#include <QDir>
#include <QOperatingSystemVersion>
#include <QString>

#include <windows.h>

QString updatePlatformSuffix()
{
    // Windows NT 5.1 (XP) and 5.2 (Server 2003, XP x64).
    const QOperatingSystemVersion current = QOperatingSystemVersion::current();
    const QOperatingSystemVersion xp(QOperatingSystemVersion::Windows, 5, 1);
    const QOperatingSystemVersion vista(QOperatingSystemVersion::Windows, 6, 0);
    // The upper bound is exclusive: 5.2 gets the suffix, 6.0 does not.
    if (current >= xp && current < vista)
        return QStringLiteral("/XP");
    return QString();
}

bool makeDownloadedFileExecutable(const QString &, const QString &)
{
    return true;
}

Qt::CaseSensitivity fileNameCaseSensitivity()
{
    return Qt::CaseInsensitive;
}

qint64 availableDiskSpace(const QString &folder)
{
    ULARGE_INTEGER available;
    const QString native = QDir::toNativeSeparators(folder);
    // This size respects per-user quotas, so it can be below the volume's total free space.
    if (!GetDiskFreeSpaceExW(reinterpret_cast<const wchar_t *>(native.utf16()), &available, nullptr, nullptr))
        return -1;
    return qint64(available.QuadPart);
}
