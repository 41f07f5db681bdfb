#include "kadownloadplatform.h"

#include <QOperatingSystemVersion>
#include <QString>

QString updatePlatformSuffix()
{
    // Windows NT 5.1 (XP) and 5.2 (Server 2003, XP x64).
    const QOperatingSystemVersion current = QOperatingSystemVersion::current();
    const QOperatingSystemVersion xp(QOperatingSystemVersion::Windows, 5, 1);
    const QOperatingSystemVersion vista(QOperatingSystemVersion::Windows, 6, 0);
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
