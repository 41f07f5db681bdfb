#include "detachedcommand.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

bool startDetachedCommand(const QString &command)
{
    QStringList arguments = QProcess::splitCommand(command);
    if (arguments.isEmpty())
        return false;
    const QString program = arguments.takeFirst();
    if (isOwnExecutable(program)) {
        QMessageLogger().warning("Refused to start the launcher's own file [%s]", qUtf8Printable(program));
        return false;
    }
    return QProcess::startDetached(program, arguments);
}

bool isOwnExecutable(const QString &path)
{
    const QFileInfo file(path);
    const QFileInfo own(QCoreApplication::applicationFilePath());
    // QFileInfo compares canonical paths, as the file system compares names, once the plain
    // paths differ; two missing files would compare equal that way.
    return file.exists() && own.exists() && file == own;
}
