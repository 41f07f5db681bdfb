/*
 * Identifies a file on Windows by opening a handle to it and reading the volume serial number and
 * file index through that handle. Failures come back as the system's own message text.
 */
#include "fileidentity.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace {

QString systemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                          | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // System messages end in a line break, which trimmed() removes; where there is no message, the
    // bare error number is given.
    const QString message = size > 0 ? QString::fromWCharArray(text, int(size)).trimmed()
                                     : QStringLiteral("Windows error %1").arg(error);
    // FormatMessageW allocated the text; after a failure the pointer is null, which LocalFree
    // accepts.
    LocalFree(text);
    return message;
}

} // namespace

bool readFileIdentity(const QString &path, FileIdentity *identity, QString *errorString)
{
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    // No access beyond the attributes, and sharing everything: the file stays usable to others.
    // Folders open only with FILE_FLAG_BACKUP_SEMANTICS.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *errorString = systemMessage(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool read = GetFileInformationByHandle(file, &information) != 0;
    // Fetched before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!read) {
        *errorString = systemMessage(error);
        return false;
    }
    identity->volume = information.dwVolumeSerialNumber;
    // Widened before the shift, as a DWORD has only 32 bits: high 1 and low 2 give 0x100000002.
    identity->file = (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

Qt::CaseSensitivity filePathCaseSensitivity()
{
    return Qt::CaseInsensitive;
}
