#pragma once

#include <QString>
#include <QtGlobal>

// Which file a path leads to, links followed: device and inode on Unix, volume serial number
// and file index on Windows. Equal identities are one file under any name, a hard link
// included, which no comparison of paths can tell.
struct FileIdentity
{
    quint64 volume = 0;
    quint64 file = 0;

    bool operator==(const FileIdentity &other) const { return volume == other.volume && file == other.file; }
};

// False, with the reason in *errorString, when the file cannot be looked at.
bool readFileIdentity(const QString &path, FileIdentity *identity, QString *errorString);

// How the platform compares file paths: Windows ignores letter case, Unix does not.
Qt::CaseSensitivity filePathCaseSensitivity();

inline bool isSamePath(const QString &path, const QString &other)
{
    return path.compare(other, filePathCaseSensitivity()) == 0;
}

// Whether path lies below folder; both canonical. An empty folder holds nothing.
inline bool isInsideFolder(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'), filePathCaseSensitivity());
}
