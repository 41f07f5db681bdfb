#include "processlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>

#include <unistd.h>

namespace {

// The target of /proc/<pid>/exe; empty when the link cannot be read (the process ended,
// belongs to another user, or is a kernel thread).
QString executableLink(quint32 processId)
{
    const QByteArray link = "/proc/" + QByteArray::number(processId) + "/exe";
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return QString();
    return QFile::decodeName(QByteArray(buffer, int(length)));
}

} // namespace

QList<quint32> processIds()
{
    QList<quint32> ids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isNumber = false;
        const quint32 id = entry.toUInt(&isNumber);
        if (isNumber)
            ids << id;
    }
    return ids;
}

QString processBaseName(quint32 processId)
{
    const QString path = executableLink(processId);
    return path.isEmpty() ? QString() : QFileInfo(path).fileName();
}

QString processFilePath(quint32 processId)
{
    return executableLink(processId);
}
