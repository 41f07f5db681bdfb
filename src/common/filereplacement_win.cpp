#include "filereplacement_p.h"

#include <QDir>
#include <QString>

#include <windows.h>

bool renameOverFile(const QString &from, const QString &to, QString *errorString)
{
    // Both names lie in one folder, so this is a rename, never a copy and delete; write-through
    // returns only once the new name is on the disk.
    const QString nativeFrom = QDir::toNativeSeparators(from);
    const QString nativeTo = QDir::toNativeSeparators(to);
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(nativeFrom.utf16()),
                    reinterpret_cast<const wchar_t *>(nativeTo.utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *errorString = QStringLiteral("cannot rename %1 to %2: %3")
                       .arg(from, to, qt_error_string(int(GetLastError())));
    return false;
}
