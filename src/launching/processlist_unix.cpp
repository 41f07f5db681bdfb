#include "processlist.h"

#include <QFile>

#include <climits>
#include <cstdlib>

#include <dirent.h>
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
    // Read directly, unsorted: this runs on every start and /proc can hold thousands of entries.
    QList<quint32> ids;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return ids;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const unsigned long id = std::strtoul(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0')
            ids << quint32(id);
    }
    ::closedir(proc);
    return ids;
}

QString processBaseName(quint32 processId)
{
    const QString path = executableLink(processId);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString processFilePath(quint32 processId)
{
    return executableLink(processId);
}
