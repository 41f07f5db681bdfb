#pragma once

#include <Qt>

class QString;

// What the download code does differently per platform.

// "/XP" on Windows XP and Server 2003, whose builds live in their own server folders;
// empty everywhere else.
QString updatePlatformSuffix();

// Gives the downloaded file at path, to be installed as destination (it may be there
// already), the mode that a program needs to be started; the update protocol carries no file
// modes. True when nothing was needed or the mode was set.
bool makeDownloadedFileExecutable(const QString &path, const QString &destination);

// How the file system compares file names: ignoring letter case on Windows.
Qt::CaseSensitivity fileNameCaseSensitivity();

// The bytes that this user may still write on the file system holding folder; -1 when that
// cannot be told. (Qt's QStorageInfo would make the Windows launcher import MPR.dll.)
qint64 availableDiskSpace(const QString &folder);
