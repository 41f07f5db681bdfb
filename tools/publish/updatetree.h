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
QStringList servedNames(const Entry &entry);

// A path inside a version folder as the launcher accepts it: begins with "/", and no empty,
// "." or ".." segment, no "\" or ":".
bool isPlainPath(const QString &path);
// A version text that may name a file or folder: digits and dots, with a non-zero value.
bool isVersionText(const QString &text);
// 128 lowercase hexadecimal digits.
bool isDigestText(const QString &text);

} // namespace UpdateTree
