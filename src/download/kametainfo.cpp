/*
 * Turns the JSON of the update hosts into download plans, each with a server path, a staging path,
 * a destination and the expected digests. Both parsers begin with readTopObject() and leave
 * accepted false until their last check has passed. Text from the document becomes part of file
 * paths, so isPlainVersionPath() or isPlainFlashVersion() has to pass before a plan is built from
 * it. placeDownloadPlans() merges finished plans into the caller's pending list.
 */
#include "kametainfo.h"

#include "common/kopath.h"
#include "download/kadownloadlog.h"
#include "download/kadownloadplatform.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <limits>

namespace {

const QLatin1String versionKey("Version");
const QLatin1String filesKey("Files");
const QLatin1String pathKey("Path");
const QLatin1String hashKey("Hash");
const QLatin1String compressedHashKey("CompressedHash");
const QLatin1String countKey("Count");

// A part count is only taken from a JSON number with an integral value.
int readCount(const QJsonObject &object)
{
    const QJsonValue value = object.value(countKey);
    // A missing count or one written as a string is no number and gives 0.
    if (!value.isDouble())
        return 0;
    const double count = value.toDouble();
    // The range is tested before the cast, because converting a double that does not fit into an
    // int is undefined. 3.0 gives 3, while 2.5 and 3000000000 give 0.
    if (count != std::trunc(count) || count < std::numeric_limits<int>::min() || count > std::numeric_limits<int>::max())
        return 0;
    return int(count);
}

// A document whose top level is an array parses without error but yields an empty object, so
// callers test both parsed and isEmpty().
QJsonObject readTopObject(const QByteArray &data, bool *parsed)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    *parsed = error.error == QJsonParseError::NoError;
    return document.object();
}

KaDownloadPlan applicationFilePlan(const QJsonObject &file, const KaVersion &version,
                                   const QString &platformSuffix)
{
    const QString path = file.value(pathKey).toString();
    const QString versionText = version.toString();
    KaDownloadPlan plan;
    // The arg() overload with several strings fills all places in one pass, so a "%1" inside path
    // stays as it is. The path brings its own leading "/", hence no separator before %4.
    plan.serverPath = QStringLiteral("/%1%2/%3%4").arg(QCoreApplication::applicationName(),
                                                      platformSuffix, versionText, path);
    plan.stagingPath = QStringLiteral("%1/update/Application/%2")
                           .arg(KoPath::instance()->tempDir(), versionText) + path;
    plan.destinationPath = QStringLiteral("%1%2").arg(KoPath::instance()->versionDir(version), path);
    plan.hash = file.value(hashKey).toString();
    plan.compressedHash = file.value(compressedHashKey).toString();
    plan.count = readCount(file);
    plan.placement = plan.serverPath.endsWith(QLatin1String(".exe")) ? KaDownloadPlan::Back
                                                                     : KaDownloadPlan::Front;
    return plan;
}

} // namespace

KaApplicationMetaInfo parseApplicationMetaInfo(const QByteArray &data, const QString &platformSuffix)
{
    KaApplicationMetaInfo info;
    bool parsed = false;
    const QJsonObject top = readTopObject(data, &parsed);
    if (!parsed || top.isEmpty())
        return info;
    const QJsonArray files = top.value(filesKey).toArray();
    if (files.isEmpty())
        return info;

    info.versionRead = true;
    info.version.setText(top.value(versionKey).toString());
    if (info.version.value() == 0)
        return info;

    // Collected apart from info, so that a rejection halfway through the list returns no plans at
    // all.
    QList<KaDownloadPlan> plans;
    // Paths as the file system tells them apart: two entries of one file would overwrite
    // each other's staging and destination files.
    QSet<QString> fileNames;
    const bool ignoreCase = fileNameCaseSensitivity() == Qt::CaseInsensitive;
    for (const QJsonValue &element : files) {
        const QJsonObject file = element.toObject();
        // An element that is no object reads as an empty one; both are passed over without
        // rejecting the document.
        if (file.isEmpty())
            continue;
        // One path that leaves the version folder, or names a file twice, discredits the
        // whole document.
        const QString path = file.value(pathKey).toString();
        // Must come before applicationFilePlan(), which appends the path to folders unchecked. A
        // missing "Path" reads as empty text and fails here too.
        if (!isPlainVersionPath(path))
            return info;
        // Where case is ignored, "/A.dll" and "/a.dll" fold to the same entry and the second one
        // rejects the document.
        const QString fileName = ignoreCase ? path.toCaseFolded() : path;
        if (fileNames.contains(fileName))
            return info;
        fileNames.insert(fileName);
        plans.append(applicationFilePlan(file, info.version, platformSuffix));
    }
    info.plans = plans;
    info.accepted = true;
    return info;
}

KaFlashMetaInfo parseFlashMetaInfo(const QByteArray &data, const QString &platformSuffix)
{
    KaFlashMetaInfo info;
    bool parsed = false;
    const QJsonObject top = readTopObject(data, &parsed);
    if (!parsed) {
        downloadLog().warning("Cannot parse flash meta info");
        return info;
    }
    if (top.isEmpty()) {
        downloadLog().warning("Flash meta info is empty");
        return info;
    }

    // A version given as a JSON number instead of a string reads as empty text and is rejected
    // below.
    const QString versionText = top.value(versionKey).toString();
    const QString hash = top.value(hashKey).toString();
    if (hash.isEmpty()) {
        downloadLog().warning("Cannot parse flash meta info");
        return info;
    }
    // The text names the plug-in file, so it must be a plain version as well.
    if (KaVersion(versionText).value() == 0 || !isPlainFlashVersion(versionText)) {
        downloadLog().warning("Cannot parse the version from flash meta info");
        return info;
    }

    // The text is used as written, not as KaVersion would print it: "11.2" gives "11.2.dll" on the
    // server, in staging and at the destination.
    const QString fileName = QStringLiteral("%1.dll").arg(versionText);
    info.plan.serverPath = QStringLiteral("/Flash%1/%2").arg(platformSuffix, fileName);
    info.plan.stagingPath = QStringLiteral("%1/update/Flash/%2").arg(KoPath::instance()->tempDir(), fileName);
    info.plan.destinationPath = QStringLiteral("%1/%2").arg(KoPath::instance()->flashDir(), fileName);
    info.plan.hash = hash;
    info.plan.compressedHash = top.value(compressedHashKey).toString();
    info.plan.count = readCount(top);
    info.plan.placement = KaDownloadPlan::Front;
    info.accepted = true;
    return info;
}

// With x pending, the plans a.dll, b.exe, c.dll give in turn a x, then a x b, then c a x b.
void placeDownloadPlans(const QList<KaDownloadPlan> &plans, QList<KaDownloadPlan> *pending)
{
    for (const KaDownloadPlan &plan : plans) {
        if (plan.placement == KaDownloadPlan::Back)
            pending->append(plan);
        else
            pending->prepend(plan);
    }
}

VersionPathFault versionPathFault(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return VersionPathFault::OutsideVersionFolder;
    // Empty parts are kept by split(), so "/", "/bin/" and "/bin//a.dll" all show an empty segment
    // and are refused.
    const QStringList segments = path.mid(1).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return VersionPathFault::OutsideVersionFolder;
    }
    // A second loop, so that leaving the folder takes precedence: "/CON/../a" is
    // OutsideVersionFolder although its first segment is a device name. ".." would also fail
    // isWindowsFileName() for its trailing dot and be reported as the wrong fault.
    for (const QString &segment : segments) {
        if (!isWindowsFileName(segment))
            return VersionPathFault::WindowsName;
    }
    return VersionPathFault::None;
}

bool isPlainVersionPath(const QString &path)
{
    return versionPathFault(path) == VersionPathFault::None;
}

bool isWindowsFileName(const QString &name)
{
    static const QRegularExpression refusedCharacter(QStringLiteral("[\\x00-\\x1f<>:\"|?*\\\\/]"));
    // Anchored to the whole name, so only the device itself or the device with an extension
    // matches: "nul", "COM1.txt" and "aux .log" do, "console.dll" and "COM10" do not.
    static const QRegularExpression deviceName(
        QRegularExpression::anchoredPattern(
            QString::fromUtf8("(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|(COM|LPT)[1-9\u00b9\u00b2\u00b3]) *(\\..*)?")),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return !name.isEmpty() && !name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' '))
           && !name.contains(refusedCharacter) && !deviceName.match(name).hasMatch();
}

// Empty text fails, since at least one character is required. Without a slash the text cannot add
// a folder to the paths that parseFlashMetaInfo() builds from it.
bool isPlainFlashVersion(const QString &version)
{
    // Anchored as a whole: "$" alone would let a final newline through.
    static const QRegularExpression digitsAndDots(QRegularExpression::anchoredPattern(QStringLiteral("[0-9.]+")));
    return digitsAndDots.match(version).hasMatch();
}
