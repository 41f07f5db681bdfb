#pragma once

class QString;

// Where downloads in progress are kept: the platform half of the staging folder
// (kostagingfolder_unix.cpp, kostagingfolder_win.cpp). Any thread.

// The folder below which the staging folder lies: on Unix the user's own cache folder
// ($XDG_CACHE_HOME, default ~/.cache), never the temporary folder that all users share; on
// Windows the user's own temporary folder.
QString stagingBaseLocation();

// Makes path a folder that only the current user can reach, creating it with missing parents
// when nothing of that name exists. An existing entry must be a real folder, not a symbolic
// link, owned by the user; access that others have to it is taken away. No folder above it
// may be open to other users' changes (root's sticky folders such as /tmp excepted). False,
// with the reason in problem, when it is anything else or cannot be made so: nothing may be
// staged there then.
bool ensurePrivateFolder(const QString &path, QString *problem);
