#include "processlist.h"

#include <QDir>

#include <vector>

#include <windows.h>
#include <psapi.h>

namespace {

// A path may be as long as Windows allows any path, far beyond MAX_PATH; a shorter buffer
// would cut it.
const DWORD imagePathCapacity = 32768;
const QLatin1String longPathPrefix("\\\\?\\");

// The Windows path of the process's executable; empty when the process cannot be opened or
// asked. Only the limited query right is asked for, and the path is read from the kernel,
// not from the process's memory: this works for a process of the other word size (reading
// the module list of a 64-bit process from a 32-bit one fails) and for an elevated one
// (which refuses the right to read its memory to a process that is not elevated).
QString imagePath(quint32 processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return QString();
    std::vector<wchar_t> buffer(imagePathCapacity);
    DWORD length = imagePathCapacity;
    QString path;
    if (QueryFullProcessImageNameW(process, 0, buffer.data(), &length))
        path = QString::fromWCharArray(buffer.data(), int(length));
    CloseHandle(process);
    // A program started through a long path may carry the prefix that allows it.
    if (path.startsWith(longPathPrefix))
        path.remove(0, longPathPrefix.size());
    return path;
}

} // namespace

QList<quint32> processIds()
{
    // EnumProcesses cannot say how many identifiers exist: grow the buffer until it is no
    // longer filled completely.
    std::vector<DWORD> ids(1024);
    DWORD bytes = 0;
    for (;;) {
        const DWORD capacity = DWORD(ids.size() * sizeof(DWORD));
        if (!EnumProcesses(ids.data(), capacity, &bytes))
            return QList<quint32>();
        if (bytes < capacity)
            break;
        ids.resize(ids.size() * 2);
    }
    QList<quint32> result;
    const DWORD count = bytes / sizeof(DWORD);
    result.reserve(int(count));
    for (DWORD i = 0; i < count; ++i)
        result << quint32(ids[i]);
    return result;
}

QString processBaseName(quint32 processId)
{
    const QString path = imagePath(processId);
    return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString processFilePath(quint32 processId)
{
    return QDir::fromNativeSeparators(imagePath(processId));
}
