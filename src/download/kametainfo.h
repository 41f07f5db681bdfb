#pragma once

#include "common/kaversion.h"
#include "download/kadownloadplan.h"

#include <QList>
#include <QString>

class QByteArray;

// The two meta-information formats of the update hosts and the download plans made from
// them. Paths come from KoPath and the application name, so both must be set up first.
// Callable from any thread.

struct KaApplicationMetaInfo
{
    // True once the document had a non-empty "Files" array: version is then what "Version"
    // said, even when the document is rejected afterwards.
    bool versionRead = false;
    KaVersion version;
    bool accepted = false;
    // In the order the owner places them, each at the front or the back of its pending list.
    QList<KaDownloadPlan> plans;
};

struct KaFlashMetaInfo
{
    bool accepted = false;
    KaDownloadPlan plan;
};

// Reads application meta information (latest.meta.info); logs nothing.
KaApplicationMetaInfo parseApplicationMetaInfo(const QByteArray &data, const QString &platformSuffix);

// Reads Flash meta information (flash.meta.info); logs a warning when it rejects it.
KaFlashMetaInfo parseFlashMetaInfo(const QByteArray &data, const QString &platformSuffix);

// Puts each plan of a parser's result at the front or the back of the pending list, in the
// order given: listed non-programs end up ahead of everything pending, last listed first;
// programs (".exe") run last, first listed first.
void placeDownloadPlans(const QList<KaDownloadPlan> &plans, QList<KaDownloadPlan> *pending);

// What keeps a "Path" of application meta information from naming one file inside the version
// folder, the same file on every platform. Meta information is shared by every platform.
enum class VersionPathFault {
    None,
    // It does not begin with "/", or has an empty, "." or ".." segment: appended to the
    // version folder it names that folder, or leaves it.
    OutsideVersionFolder,
    // A segment is no Windows file name (isWindowsFileName): there it would name another file
    // than elsewhere, or a device, or none.
    WindowsName,
};
VersionPathFault versionPathFault(const QString &path);
// versionPathFault() is None.
bool isPlainVersionPath(const QString &path);

// True for a name that Windows keeps as written and takes for a file: no control character and
// none of < > : " | ? * \ /, no trailing dot or blank (Windows strips them), and not CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM or LPT followed by 1 to 9 or a superscript 1 to 3, alone or
// with any extension, blanks before the extension or not, in any letter case (Windows opens
// the device).
bool isWindowsFileName(const QString &name);

// True for a Flash version text made of digits and dots only, usable as a file name.
bool isPlainFlashVersion(const QString &version);
