#include "kadownloadplatform.h"

#include <QFile>
#include <QString>

QString updatePlatformSuffix()
{
    return QString();
}

bool makeDownloadedFileExecutable(const QString &path, const QString &destination)
{
    // The product's programs carry Windows names everywhere.
    if (!destination.endsWith(QLatin1String(".exe")))
        return true;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                           | QFile::ReadGroup | QFile::ExeGroup
                                           | QFile::ReadOther | QFile::ExeOther);
}

Qt::CaseSensitivity fileNameCaseSensitivity()
{
    return Qt::CaseSensitive;
}
