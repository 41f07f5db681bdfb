#pragma once

class QString;

// The platform half of replaceFileWithCopy (filereplacement_unix.cpp, filereplacement_win.cpp).

// Gives the file at from the name to in one step, replacing a file of that name wherever the
// platform would let it be removed (on Unix a read-only one as well); QFile::rename refuses
// any existing target. False, with a reason in errorString, when the rename failed; from is
// then left where it was.
bool renameOverFile(const QString &from, const QString &to, QString *errorString);
