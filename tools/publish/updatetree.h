#pragma once

#include <QString>
#include <QStringList>

// The names in an update-host tree: where the meta information and every file lie, and under
// which names a file's stream is served (compressed "_z" variant, ".partN" pieces).
namespace UpdateTree {

// What one meta-information entry says about a file.
struct Entry
{
    QString serverPath; // "/Vanto/<version>/<path>" or "/Flash/<version>.dll", "/XP" inserted
    QString hash;
    QString compressedHash; // empty: served as is
    int count = 0;          // parts; 0: served whole
};

// The launcher's application name, which names its folder in the tree.
QString applicationName();
// "/XP" for the tree that Windows XP and Server 2003 use, else empty.
QString platformSuffix(bool xp);

QString flashMetaInfoPath(const QString &suffix);
QString applicationMetaInfoPath(const QString &suffix);
QString flashFilePath(const QString &suffix, const QString &versionText);
QString applicationFilePath(const QString &suffix, const QString &version, const QString &path);

// The server path, followed by "_z" when compressed; then its ".partN" names when count > 0.
QString servedName(const QString &serverPath, bool compressed);
// "<name>.part<part>", part counted from 1.
QString partName(const QString &name, int part);
QStringList servedNames(const Entry &entry);
// The shorter names that a served name can also be the "_z" or ".partN" name of: "/a_z.part2"
// gives "/a_z" and "/a". Endings are matched as written; fold the case first to ignore it.
QStringList servedNameStems(const QString &name);

// The path that the update host is asked for when the launcher requests a served name. The
// launcher builds its request URL in tolerant mode, so a "#" starts a fragment that is never
// sent, a "?" starts a query and a "%XX" arrives as the character it encodes: such a name is
// never fetched as it is.
QString requestedPath(const QString &servedName);

// A version text that may name a file or folder: digits and dots, with a non-zero value.
bool isVersionText(const QString &text);
// 128 lowercase hexadecimal digits and nothing else.
bool isDigestText(const QString &text);

} // namespace UpdateTree
