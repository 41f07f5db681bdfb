#include "filereplacement_p.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>

bool renameOverFile(const QString &from, const QString &to, QString *errorString)
{
    // rename(2) replaces the target's name atomically; it needs a writable folder, not a
    // writable target.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *errorString = QStringLiteral("cannot rename %1 to %2: %3").arg(from, to, qt_error_string(errno));
    return false;
}
