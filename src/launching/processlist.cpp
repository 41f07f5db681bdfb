/*
 * Finds processes by executable name, on top of the identifier, name and path queries that the
 * platform half supplies.
 */
#include "processlist.h"

QList<quint32> processIdsByName(const QString &name)
{
    const QString wanted = name.toLower();
    QList<quint32> matches;
    const QList<quint32> ids = processIds();
    for (quint32 id : ids) {
        if (processBaseName(id).toLower() == wanted)
            matches << id;
    }
    return matches;
}

QStringList processFilePathsByName(const QString &name)
{
    return processFilePathsByNames({name}).value(name);
}

QHash<QString, QStringList> processFilePathsByNames(const QStringList &names)
{
    QHash<QString, QStringList> paths;
    const QList<quint32> ids = processIds();
    for (quint32 id : ids) {
        // Recognised by the executable's file name; the path is read only for the processes
        // that match.
        const QString baseName = processBaseName(id);
        // An unreadable process is dropped here, so that it cannot match even an empty name.
        if (baseName.isEmpty())
            continue;
        QString path;
        for (const QString &name : names) {
            if (baseName.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            // Names that differ only in letter case can match the same process; a path once read
            // is reused for them.
            if (path.isEmpty())
                path = processFilePath(id);
            // A name without a path gets no entry, so value() yields an empty list for it.
            if (!path.isEmpty())
                paths[name] << path;
        }
    }
    return paths;
}
