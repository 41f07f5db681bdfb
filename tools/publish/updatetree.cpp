#include "updatetree.h"

#include "common/kaversion.h"

#include <QRegularExpression>

namespace UpdateTree {

QString applicationName()
{
    return QStringLiteral("Vanto");
}

QString platformSuffix(bool xp)
{
    return xp ? QStringLiteral("/XP") : QString();
}

QString flashMetaInfoPath(const QString &suffix)
{
    return QStringLiteral("/Flash%1/flash.meta.info").arg(suffix);
}

QString applicationMetaInfoPath(const QString &suffix)
{
    return QStringLiteral("/%1%2/latest.meta.info").arg(applicationName(), suffix);
}

QString flashFilePath(const QString &suffix, const QString &versionText)
{
    return QStringLiteral("/Flash%1/%2.dll").arg(suffix, versionText);
}

QString applicationFilePath(const QString &suffix, const QString &version, const QString &path)
{
    return QStringLiteral("/%1%2/%3%4").arg(applicationName(), suffix, version, path);
}

QString servedName(const QString &serverPath, bool compressed)
{
    return compressed ? serverPath + QLatin1String("_z") : serverPath;
}

QStringList servedNames(const Entry &entry)
{
    const QString name = servedName(entry.serverPath, !entry.compressedHash.isEmpty());
    if (entry.count <= 0)
        return {name};
    QStringList names;
    for (int part = 1; part <= entry.count; ++part)
        names.append(QStringLiteral("%1.part%2").arg(name).arg(part));
    return names;
}

bool isPlainPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':')))
        return false;
    const QStringList segments = path.mid(1).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

bool isVersionText(const QString &text)
{
    static const QRegularExpression digitsAndDots(QStringLiteral("^[0-9.]+$"));
    return digitsAndDots.match(text).hasMatch() && KaVersion(text).value() != 0;
}

bool isDigestText(const QString &text)
{
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{128}$"));
    return digest.match(text).hasMatch();
}

} // namespace UpdateTree
