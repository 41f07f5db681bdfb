#pragma once

class QString;

// Starts a command line given as one string, detached, without a working directory: blanks
// separate the arguments, double quotation marks group and are dropped. This is the
// splitting of Qt's deprecated one-string QProcess::startDetached, kept so the command
// lines stay the product's. True when the program was started. A program that is the running
// launcher's own file is never started (a warning says so): the launcher would start itself,
// which would start itself again.
bool startDetachedCommand(const QString &command);

// True when path names the file that this process runs from, symlinks resolved; the path
// that Qt reports for the own file has them resolved on Linux, other paths may not.
bool isOwnExecutable(const QString &path);
