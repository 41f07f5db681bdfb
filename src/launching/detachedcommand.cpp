#include "detachedcommand.h"

#include <QProcess>
#include <QString>
#include <QStringList>

bool startDetachedCommand(const QString &command)
{
    QStringList arguments = QProcess::splitCommand(command);
    if (arguments.isEmpty())
        return false;
    const QString program = arguments.takeFirst();
    return QProcess::startDetached(program, arguments);
}
