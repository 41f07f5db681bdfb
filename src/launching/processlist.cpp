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
    QStringList paths;
    const QList<quint32> ids = processIdsByName(name);
    for (quint32 id : ids) {
        const QString path = processFilePath(id);
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}
