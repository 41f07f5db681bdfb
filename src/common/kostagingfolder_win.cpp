#include "kostagingfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

QString stagingBaseLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

bool ensurePrivateFolder(const QString &path, QString *problem)
{
    // Below %TEMP%, which is the user's own: only its presence needs making sure of.
    if (QFileInfo(path).isDir() || QDir().mkpath(path))
        return true;
    *problem = QStringLiteral("no folder can be made there");
    return false;
}
