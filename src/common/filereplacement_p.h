#pragma once

class QString;

// The platform half of the file replacement (filereplacement_unix.cpp, filereplacement_win.cpp).

// Gives the file at from the name to in one step, replacing a file of that name wherever the
// platform would let it be removed (on Unix a read-only one as well); QFile::rename refuses
// any existing target. False, with a reason in errorString, when the rename failed; from is
// then left where it was.
bool renameOverFile(const QString &from, const QString &to, QString *errorString);

// Returns once the data of the file at path lie on the disk (fsync, FlushFileBuffers), so
// that a name given to it afterwards never shows content that a power cut takes back. False,
// with a reason in errorString, when that cannot be made sure.
bool flushFileToDisk(const QString &path, QString *errorString);
