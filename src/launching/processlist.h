#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The running processes, as a snapshot taken anew by every call. A process that cannot be
// opened or read has an empty name and path, so it never matches a name. Paths use "/"
// separators. Main thread.

// Every process identifier of the system, however many there are.
QList<quint32> processIds();
// File name of the process's executable, or an empty text.
QString processBaseName(quint32 processId);
// Full path of the process's executable, or an empty text.
QString processFilePath(quint32 processId);

// The processes whose executable file name equals the name, letter case ignored.
QList<quint32> processIdsByName(const QString &name);
// The non-empty executable paths of processIdsByName, in the same order.
QStringList processFilePathsByName(const QString &name);
// processFilePathsByName of each name, keyed by the names as given, from one pass over the
// processes: reading a process's executable is the costly part of every question.
QHash<QString, QStringList> processFilePathsByNames(const QStringList &names);
