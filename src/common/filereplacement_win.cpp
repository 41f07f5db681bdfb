#include "filereplacement_p.h"

#include "common/filereplacement.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QThread>

#include <iterator>

#include <io.h>
#include <windows.h>

namespace {

// The form of path that the wide Windows calls take beyond 260 characters: absolute, cleaned
// ("." and ".." are not resolved after "\\?\"), with backslashes.
QString longPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (native.startsWith(QLatin1String("\\\\?\\")))
        return native;
    if (native.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + native.mid(2);
    return QStringLiteral("\\\\?\\") + native;
}

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// Anti-virus scanners and the search indexer open a freshly written file for a moment without
// sharing its deletion; a rename meets that as one of these errors.
bool isHeldForAMoment(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Growing waits between attempts, about 3 s in all, before a held file counts as a failure.
const unsigned long heldFileWaitsMs[] = {50, 100, 200, 400, 800, 1600};

} // namespace

bool renameOverFile(const QString &from, const QString &to, QString *errorString)
{
    // Both names lie in one folder, so this is a rename, never a copy and delete; write-through
    // returns only once the new name is on the disk.
    const QString longFrom = longPath(from);
    const QString longTo = longPath(to);
    DWORD error = ERROR_SUCCESS;
    for (size_t attempt = 0;; ++attempt) {
        if (MoveFileExW(wide(longFrom), wide(longTo), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        error = GetLastError();
        if (!isHeldForAMoment(error) || attempt == std::size(heldFileWaitsMs))
            break;
        QThread::msleep(heldFileWaitsMs[attempt]);
    }
    *errorString = QStringLiteral("cannot rename %1 to %2: %3").arg(from, to, qt_error_string(int(error)));
    return false;
}

bool flushFileToDisk(const QString &path, QString *errorString)
{
    // FlushFileBuffers needs a handle that may write; others may go on reading the file.
    const QString longName = longPath(path);
    const HANDLE file = CreateFileW(wide(longName), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A read-only file cannot be opened to be written, nor take writes that could still wait.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(wide(longName));
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            return true;
        SetLastError(ERROR_ACCESS_DENIED);
    }
    const bool ok = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
    if (!ok)
        *errorString = QStringLiteral("cannot flush %1 to the disk: %2").arg(path, qt_error_string(int(GetLastError())));
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return ok;
}

namespace {

QByteArray identityOf(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return QByteArray();
    return QByteArray::number(qulonglong(info.dwVolumeSerialNumber)) + ':'
           + QByteArray::number((qulonglong(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

} // namespace

QByteArray fileIdentity(int descriptor)
{
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return file == INVALID_HANDLE_VALUE ? QByteArray() : identityOf(file);
}

QByteArray fileIdentity(const QString &path)
{
    // Opened for no access at all, sharing everything, so that it disturbs no one; a reparse
    // point (a link) is looked at itself, not followed.
    const HANDLE file = CreateFileW(wide(longPath(path)), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return QByteArray();
    const QByteArray identity = identityOf(file);
    CloseHandle(file);
    return identity;
}
