#include "kolog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QTextStream>

namespace {

QMutex logMutex;
QString logRootDirectory;
QString currentLogDirectory;

// Points the current log directory at the day folder, creating it when missing; an unusable
// day folder sends the message to the process's current directory instead.
bool ensureLogDirectory(const QString &path)
{
    const QFileInfo info(path);
    bool usable = false;
    if (info.exists())
        usable = info.isDir() && info.isWritable();
    else
        usable = QDir().mkpath(path);
    currentLogDirectory = usable ? QDir::cleanPath(path) : QStringLiteral(".");
    return usable;
}

} // namespace

void setLogDirectory(const QString &path)
{
    QMutexLocker locker(&logMutex);
    logRootDirectory = path;
}

void installLogHandler()
{
    // What reaches the log is the launcher's own decision: these rules come after any
    // qtlogging.ini, which Qt reads from folders (C:\ProgramData\QtProject on Windows) where
    // other users may put one, and which could otherwise silence the log of refusals.
    QLoggingCategory::setFilterRules(QStringLiteral("*.warning=true\n*.critical=true\ndefault.info=true"));
    qInstallMessageHandler(logMessageHandler);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&logMutex);
    // A failed request's reason is logged as critical: it must reach the file.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (logRootDirectory.isEmpty())
        logRootDirectory = QStringLiteral("log");

    const QDateTime now = QDateTime::currentDateTime();
    ensureLogDirectory(QStringLiteral("%1/%2").arg(logRootDirectory,
                                                   now.date().toString(QStringLiteral("yyyy-MM-dd"))));

    // Both placeholders in one pass: a "%2" inside the folder path is text, not a placeholder.
    QFile file(QStringLiteral("%1/%2.txt").arg(currentLogDirectory, QString::number(1)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << QStringLiteral("[%1] %2").arg(now.time().toString(QStringLiteral("HH:mm:ss")), message)
           << '\n';
    stream.flush();
}
