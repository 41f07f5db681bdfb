#pragma once

#include <QtGlobal>

class QString;

// The daily log: warnings and anything more severe, from every thread, are appended to
// <log directory>/<yyyy-MM-dd>/1.txt as "[HH:mm:ss] text"; info and debug lines are dropped.

// Sets the log root directory; until then messages go under the relative folder "log".
void setLogDirectory(const QString &path);
// Makes logMessageHandler the process's message handler, with the launcher's own logging rules
// over any qtlogging.ini on disk.
void installLogHandler();
// The handler itself, entered from any thread; one mutex serialises every message.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
