#pragma once

class QString;

// Starts a command line given as one string, detached, without a working directory: blanks
// separate the arguments, double quotation marks group and are dropped. This is the
// splitting of Qt's deprecated one-string QProcess::startDetached, kept so the command
// lines stay the product's. True when the program was started.
bool startDetachedCommand(const QString &command);
