/*
 * Builds and takes apart the names of an update-host tree as plain strings, without touching the
 * disk. Paths begin with a slash, so callers put the tree's root directly in front. A served name
 * grows in a fixed order, server path, then "_z", then ".partN", and servedNameStems() takes the
 * endings off in reverse.
 */
#include "updatetree.h"

#include "common/kaversion.h"
#include "download/kametainfo.h"
#include "download/kaupdaterequest.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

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
    // The suffix brings its own slash: "/XP" gives "/Flash/XP/flash.meta.info", an empty one
    // "/Flash/flash.meta.info".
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
    // No slash is put between version and path, so path must begin with one.
    return QStringLiteral("/%1%2/%3%4").arg(applicationName(), suffix, version, path);
}

QString servedName(const QString &serverPath, bool compressed)
{
    return compressed ? serverPath + QLatin1String("_z") : serverPath;
}

QString partName(const QString &name, int part)
{
    // One pass: a "%1" or "%2" inside the name is text, not a placeholder.
    return QStringLiteral("%1.part%2").arg(name, QString::number(part));
}

QStringList servedNames(const Entry &entry)
{
    const QString name = servedName(entry.serverPath, !entry.compressedHash.isEmpty());
    // A count of 1 still gives a ".part1" name; the bare name needs 0.
    if (entry.count <= 0)
        return {name};
    QStringList names;
    for (int part = 1; part <= entry.count; ++part)
        names.append(partName(name, part));
    return names;
}

QStringList servedNameStems(const QString &name)
{
    // Takes off one ending only: "/a.part1.part2" gives "/a.part1". Numbers start with 1 to 9, so
    // ".part0" and ".part01" are no endings.
    static const QRegularExpression partName(QRegularExpression::anchoredPattern(QStringLiteral("(.+)\\.part[1-9][0-9]*")),
                                             QRegularExpression::DotMatchesEverythingOption);
    const QLatin1String compressedEnding("_z");
    QStringList stems;
    QString stem = name;
    const QRegularExpressionMatch part = partName.match(stem);
    if (part.hasMatch()) {
        stem = part.captured(1);
        stems << stem;
    }
    // Looks at what is left once ".partN" is gone. The size test keeps a bare "_z" from giving an
    // empty stem.
    if (stem.size() > compressedEnding.size() && stem.endsWith(compressedEnding))
        stems << stem.chopped(compressedEnding.size());
    return stems;
}

QString requestedPath(const QString &servedName)
{
    // Fully decoded, so that a space sent as "%20" equals the space in the served name.
    return makeUpdateRequest(updateHosts().constFirst(), servedName).url().path(QUrl::FullyDecoded);
}

bool isVersionText(const QString &text)
{
    return isPlainFlashVersion(text) && KaVersion(text).value() != 0;
}

bool isDigestText(const QString &text)
{
    // Anchored at both ends, so a digest followed by a newline is refused too.
    static const QRegularExpression digest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{128}")));
    return digest.match(text).hasMatch();
}

} // namespace UpdateTree
