#include "processlist.h"

#include <QDir>

#include <vector>

#include <windows.h>
#include <psapi.h>

namespace {

const DWORD queryRights = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
// A base name is one path component; a full path may be as long as Windows allows any path,
// far beyond MAX_PATH, and a shorter buffer would cut it.
const DWORD baseNameCapacity = MAX_PATH;
const DWORD filePathCapacity = 32768;
const QLatin1String longPathPrefix("\\\\?\\");

enum class ModuleText { BaseName, FilePath };

// The text of the process's first module, its executable; empty when the process cannot be
// opened or its module list cannot be read.
QString firstModuleText(quint32 processId, ModuleText which)
{
    HANDLE process = OpenProcess(queryRights, FALSE, processId);
    if (!process)
        return QString();
    QString text;
    HMODULE module = nullptr;
    DWORD needed = 0;
    if (EnumProcessModules(process, &module, sizeof module, &needed)) {
        if (which == ModuleText::BaseName) {
            wchar_t buffer[baseNameCapacity] = {};
            const DWORD length = GetModuleBaseNameW(process, module, buffer, baseNameCapacity);
            text = QString::fromWCharArray(buffer, int(length));
        } else {
            std::vector<wchar_t> buffer(filePathCapacity);
            const DWORD length = GetModuleFileNameExW(process, module, buffer.data(), filePathCapacity);
            text = QString::fromWCharArray(buffer.data(), int(length));
            // A program started through a long path may carry the prefix that allows it.
            if (text.startsWith(longPathPrefix))
                text.remove(0, longPathPrefix.size());
        }
    }
    CloseHandle(process);
    return text;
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
    return firstModuleText(processId, ModuleText::BaseName);
}

QString processFilePath(quint32 processId)
{
    return QDir::fromNativeSeparators(firstModuleText(processId, ModuleText::FilePath));
}
