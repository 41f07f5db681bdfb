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
        const QString path = processFilePath(id);
        const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        for (const QString &name : names) {
            if (!path.isEmpty() && fileName.compare(name, Qt::CaseInsensitive) == 0)
                paths[name] << path;
        }
    }
    return paths;
}
