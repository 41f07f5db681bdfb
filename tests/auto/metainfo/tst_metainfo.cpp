/*
 * Checks how the JSON documents that announce a new application or Flash version become download
 * plans, and how the requests for them are made. Small helpers write the documents, the parsers
 * turn them into plans with a server path, a staging path, a destination, hashes and a part count,
 * and placeDownloadPlans() puts the plans in order. A rejected document must leave no application
 * plans behind, even when only one of its entries is bad. The settings and folders that the
 * expected paths build on are fixed once in initTestCase(), which runs before the other tests. The
 * last tests look at the hosts, the request headers and the trusted certificates.
 */
#include "common/kopath.h"
#include "common/kosettings.h"
#include "download/kametainfo.h"
#include "download/kaupdaterequest.h"
#include "vantobuildconfig.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

namespace {

const QString hashA = QString(128, QLatin1Char('a'));
const QString hashB = QString(128, QLatin1Char('b'));

// filesJson goes in as it stands, without quotes, so a caller can also pass something that is no
// array. Both values are filled in by one arg() call, so a "%1" inside filesJson would not be
// taken for a placeholder.
QByteArray applicationDocument(const QString &version, const QString &filesJson)
{
    return QStringLiteral(R"({"Version": "%1", "Files": %2})").arg(version, filesJson).toUtf8();
}

// The paths must already be JSON text, as nothing is escaped here: a quotation mark in a path has
// to arrive as a backslash and a quotation mark, or the document would no longer parse and a test
// would see the wrong kind of rejection.
QByteArray fileEntries(const QStringList &paths)
{
    QStringList entries;
    for (const QString &path : paths)
        entries << QStringLiteral(R"({"Path": "%1", "Hash": "%2"})").arg(path, hashA);
    return QStringLiteral("[%1]").arg(entries.join(QLatin1Char(','))).toUtf8();
}

// Reduces plans to the one field that tells them apart, so that a wrong order shows up as readable
// paths when a comparison fails.
QStringList serverPaths(const QList<KaDownloadPlan> &plans)
{
    QStringList paths;
    for (const KaDownloadPlan &plan : plans)
        paths << plan.serverPath;
    return paths;
}

} // namespace

class tst_MetaInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void applicationPlan_data();
    void applicationPlan();
    void applicationRejected_data();
    void applicationRejected();
    void skippedEntries();
    void pathsInOtherLetterCase();
    void windowsFileNames_data();
    void windowsFileNames();
    void downloadOrder();

    void flashPlan_data();
    void flashPlan();
    void flashRejected_data();
    void flashRejected();
    void zeroVersionFallsToFlashParser();

    void hosts();
    void request_data();
    void request();
    void extraCertificatesTrusted();

private:
    // Absolute folders that the expected staging and destination paths begin with. They are empty
    // until initTestCase() has run; data functions therefore give only the part after them.
    QString m_temp;
    QString m_application;
    QString m_flash;
};

void tst_MetaInfo::initTestCase()
{
    // The names are set before the folders are read, so that the folders kept here and those the
    // parsers ask for later come from the same settings.
    QCoreApplication::setApplicationName(QStringLiteral("Vanto"));
    KoSettings::instance()->init(QStringLiteral("Vanto"), QString());
    m_temp = KoPath::instance()->tempDir();
    m_application = KoPath::instance()->applicationDir();
    m_flash = KoPath::instance()->flashDir();
    // With an empty folder the expected staging paths would shrink to "/update/..." and could
    // match a plan that lacks its folder as well.
    QVERIFY(!m_temp.isEmpty());
}

void tst_MetaInfo::applicationPlan_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("serverPath");
    QTest::addColumn<QString>("relativeStaging");
    QTest::addColumn<QString>("relativeDestination");
    QTest::addColumn<QString>("compressedHash");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("atBack");

    // The path ends in ".exe", so this entry is expected at the back of the download order; the
    // .dll rows below are not.
    const QString plain = QStringLiteral(R"({"Path": "/browser/Vanto.exe", "Hash": "%1"})").arg(hashA);
    QTest::newRow("whole program") << QString() << plain.toUtf8() << "/Vanto/2.2.7.201/browser/Vanto.exe"
                                   << "/update/Application/2.2.7.201/browser/Vanto.exe"
                                   << "/2.2.7.201/browser/Vanto.exe" << QString() << 0 << true;
    QTest::newRow("xp") << "/XP" << plain.toUtf8() << "/Vanto/XP/2.2.7.201/browser/Vanto.exe"
                        << "/update/Application/2.2.7.201/browser/Vanto.exe"
                        << "/2.2.7.201/browser/Vanto.exe" << QString() << 0 << true;
    // Compression and parts do not change the paths: the plan still names /a/b.dll and carries the
    // second hash and the count of 3 beside it.
    QTest::newRow("compressed in three parts")
        << QString()
        << QStringLiteral(R"({"Path": "/a/b.dll", "Hash": "%1", "CompressedHash": "%2", "Count": 3})")
               .arg(hashA, hashB).toUtf8()
        << "/Vanto/2.2.7.201/a/b.dll" << "/update/Application/2.2.7.201/a/b.dll"
        << "/2.2.7.201/a/b.dll" << hashB << 3 << false;
    // A count of the wrong type does not reject the entry; it reads like a missing one, and the
    // file is planned as a whole.
    QTest::newRow("count as text reads as 0")
        << QString() << QStringLiteral(R"({"Path": "/b.dll", "Hash": "%1", "Count": "3"})").arg(hashA).toUtf8()
        << "/Vanto/2.2.7.201/b.dll" << "/update/Application/2.2.7.201/b.dll" << "/2.2.7.201/b.dll"
        << QString() << 0 << false;
    QTest::newRow("fractional count reads as 0")
        << QString() << QStringLiteral(R"({"Path": "/b.dll", "Hash": "%1", "Count": 2.5})").arg(hashA).toUtf8()
        << "/Vanto/2.2.7.201/b.dll" << "/update/Application/2.2.7.201/b.dll" << "/2.2.7.201/b.dll"
        << QString() << 0 << false;
    // The ending is compared with its letter case, so B.EXE is ordered like any other file,
    // although Windows would run it as a program.
    QTest::newRow(".EXE is no program for the order")
        << QString() << QStringLiteral(R"({"Path": "/B.EXE", "Hash": "%1"})").arg(hashA).toUtf8()
        << "/Vanto/2.2.7.201/B.EXE" << "/update/Application/2.2.7.201/B.EXE" << "/2.2.7.201/B.EXE"
        << QString() << 0 << false;
}

void tst_MetaInfo::applicationPlan()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, entry);

    // The row holds one entry; the brackets make it the whole "Files" array, so exactly one plan
    // must come back.
    const KaApplicationMetaInfo info = parseApplicationMetaInfo(
        applicationDocument(QStringLiteral("2.2.7.201"), QString::fromUtf8("[" + entry + "]")), suffix);
    QVERIFY(info.accepted);
    QVERIFY(info.versionRead);
    QCOMPARE(info.version.toString(), QStringLiteral("2.2.7.201"));
    // Must hold before first() is called, which may not be used on an empty list.
    QCOMPARE(info.plans.size(), 1);
    const KaDownloadPlan &plan = info.plans.first();
    QTEST(plan.serverPath, "serverPath");
    QFETCH(QString, relativeStaging);
    QCOMPARE(plan.stagingPath, m_temp + relativeStaging);
    QFETCH(QString, relativeDestination);
    QCOMPARE(plan.destinationPath, m_application + relativeDestination);
    QCOMPARE(plan.hash, hashA);
    QTEST(plan.compressedHash, "compressedHash");
    QTEST(plan.count, "count");
    QFETCH(bool, atBack);
    // Compared as a yes or no, so a failure here says only that the entry is on the wrong side;
    // downloadOrder() shows where the plans really end up.
    QCOMPARE(plan.placement == KaDownloadPlan::Back, atBack);
}

void tst_MetaInfo::applicationRejected_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("versionRead");

    QTest::newRow("not json") << QByteArray("{\"Version\": ") << false;
    QTest::newRow("array") << QByteArray("[1, 2]") << false;
    QTest::newRow("empty object") << QByteArray("{}") << false;
    QTest::newRow("no files") << QByteArray(R"({"Version": "2.2.7.201"})") << false;
    QTest::newRow("files empty") << applicationDocument(QStringLiteral("2.2.7.201"), QStringLiteral("[]")) << false;
    QTest::newRow("files not an array")
        << applicationDocument(QStringLiteral("2.2.7.201"), QStringLiteral(R"({"Path": "/a"})")) << false;
    QTest::newRow("version 0.0.0.0")
        << applicationDocument(QStringLiteral("0.0.0.0"), QString::fromUtf8(fileEntries({QStringLiteral("/a.dll")})))
        << true;
    QTest::newRow("version missing")
        << QByteArray(R"({"Files": [{"Path": "/a.dll", "Hash": "x"}]})") << true;

    // Paths that would leave the version folder, or mean something else on Windows.
    const QStringList hostile = {QStringLiteral("/../../escape"), QStringLiteral("/a/../../b"),
                                 QStringLiteral("/./a"), QStringLiteral("relative/a.dll"),
                                 QStringLiteral("/a//b"), QStringLiteral("/a/"), QStringLiteral("/"),
                                 QString(), QStringLiteral("/a\\\\..\\\\..\\\\b"),
                                 QStringLiteral("/C:/Windows/a.dll"), QStringLiteral("/..")};
    // Names that Windows changes, refuses or opens as a device (written as JSON text): beside
    // /good.dll, "/good.dll." and "/good.dll " are the same file there.
    const QStringList windowsNames = {QStringLiteral("/good.dll."), QStringLiteral("/good.dll "),
                                      QStringLiteral("/CON"), QStringLiteral("/sub/com1.txt"),
                                      QStringLiteral("/LpT9.tar.gz"), QStringLiteral("/nul/a.dll"),
                                      QStringLiteral("/a<b"), QStringLiteral("/a>b"), QStringLiteral("/a\\\"b"),
                                      QStringLiteral("/a|b"), QStringLiteral("/a?b"), QStringLiteral("/a*b"),
                                      QStringLiteral("/a\\u001fb"), QStringLiteral("/a\\tb")};
    // The bad path comes second, after /good.dll. The parser has already met a usable entry by
    // then, and the document must still be rejected as a whole, with no plan left for the good
    // file. The rows expect versionRead to be true, as the version and the array themselves are in
    // order.
    for (const QString &path : hostile + windowsNames) {
        QTest::addRow("path \"%s\" among good ones", qPrintable(path))
            << applicationDocument(QStringLiteral("2.2.7.201"),
                                   QString::fromUtf8(fileEntries({QStringLiteral("/good.dll"), path})))
            << true;
    }

    // One file listed twice: its two downloads would overwrite each other's files.
    QTest::newRow("same path twice")
        << applicationDocument(QStringLiteral("2.2.7.201"),
                               QString::fromUtf8(fileEntries({QStringLiteral("/a/b.dll"), QStringLiteral("/c.dll"),
                                                              QStringLiteral("/a/b.dll")})))
        << true;
}

void tst_MetaInfo::applicationRejected()
{
    QFETCH(QByteArray, document);
    const KaApplicationMetaInfo info = parseApplicationMetaInfo(document, QString());
    QVERIFY(!info.accepted);
    // Checked apart from accepted: a caller that looked at the plans alone must not find some of a
    // rejected document's files there.
    QVERIFY(info.plans.isEmpty());
    QTEST(info.versionRead, "versionRead");
}

void tst_MetaInfo::skippedEntries()
{
    // Non-objects and empty objects are skipped; the rest still counts.
    const QByteArray document = applicationDocument(
        QStringLiteral("22.00.0.209"),
        QStringLiteral(R"([1, "x", {}, [], {"Path": "/a.dll", "Hash": "%1"}])").arg(hashA));
    // Of the five elements only the last is an object with content, so one plan is expected; the
    // number, the text, the empty object and the empty array do not reject the document.
    const KaApplicationMetaInfo info = parseApplicationMetaInfo(document, QString());
    QVERIFY(info.accepted);
    QCOMPARE(serverPaths(info.plans), QStringList{QStringLiteral("/Vanto/22.0.0.209/a.dll")});
    QCOMPARE(info.plans.first().destinationPath, m_application + QStringLiteral("/22.0.0.209/a.dll"));
}

void tst_MetaInfo::pathsInOtherLetterCase()
{
    // Two names for one file where the file system ignores letter case, two files elsewhere.
    const QByteArray document = applicationDocument(
        QStringLiteral("2.2.7.201"),
        QString::fromUtf8(fileEntries({QStringLiteral("/Browser/Vanto.exe"), QStringLiteral("/browser/VANTO.EXE")})));
    const KaApplicationMetaInfo info = parseApplicationMetaInfo(document, QString());
#ifdef Q_OS_WIN
    // Here the second entry counts as the same path listed twice, which rejects the document.
    QVERIFY(!info.accepted);
#else
    QVERIFY(info.accepted);
    QCOMPARE(info.plans.size(), 2);
#endif
}

void tst_MetaInfo::windowsFileNames_data()
{
    // kept is the answer expected from both functions that windowsFileNames() asks, for the bare
    // name and for a path that ends in it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("kept");

    // These are C++ strings and not JSON text, so "a\\b" holds a single backslash. Device names
    // are refused in any letter case, with any extension and with blanks before the dot ("NUL
    // .txt"), and the superscript digits one to three count like plain ones. The kept names mark
    // the other side of each limit: COM0 and com10 lie outside 1 to 9, superscript four is no
    // device digit, and 0x7f lies above the refused control characters, which end at 0x1f.
    for (const char *name : {"CON", "prn", "Aux", "nUl", "COM1", "com9", "LPT1", "lpt9", "con.txt", "NUL.tar.gz",
                             "aux.", "a.dll.", "a.dll ", " ", ".", "a<b", "a>b", "a:b", "a\"b", "a|b", "a?b", "a*b",
                             "a\\b", "a\tb", "a\x1f", "", "NUL .txt", "con  .dll", "CONIN$", "conout$.log",
                             "COM\u00b9", "lpt\u00b2.txt", "Com\u00b3"})
        QTest::addRow("refused \"%s\"", name) << QString::fromUtf8(name) << false;
    // Near the refused ones, yet plain names to Windows.
    for (const char *name : {"CONSOLE", "con-x.txt", "xcon", "COM0", "com10", "LPT", "lpt0.dat", "nul_", "a.b c.d",
                             "CONIN", "conout.txt", "COM\u2074", "NUL x.txt",
                             ".hidden", " lead", "a#b", "a%41", "a\x7f", "Vanto.exe"})
        QTest::addRow("kept \"%s\"", name) << QString::fromUtf8(name) << true;
}

void tst_MetaInfo::windowsFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, kept);
    QCOMPARE(isWindowsFileName(name), kept);
    // None of the names contains a slash, so each stays one path component and the two answers
    // have to agree. The empty name gives "/browser/", a path that ends in a slash, and is refused
    // as well.
    QCOMPARE(isPlainVersionPath(QStringLiteral("/browser/") + name), kept);
}

void tst_MetaInfo::downloadOrder()
{
    const KaFlashMetaInfo flash = parseFlashMetaInfo(
        QStringLiteral(R"({"Version": "32.0.0.1", "Hash": "%1"})").arg(hashA).toUtf8(), QString());
    const KaApplicationMetaInfo application = parseApplicationMetaInfo(
        applicationDocument(QStringLiteral("1.2.3.4"),
                            QString::fromUtf8(fileEntries({QStringLiteral("/a.dll"), QStringLiteral("/b.exe"),
                                                           QStringLiteral("/c.dll"), QStringLiteral("/d.exe")}))),
        QString());
    QVERIFY(flash.accepted);
    QVERIFY(application.accepted);

    // The list grows like this: Flash goes in first; a.dll goes in front of it; b.exe goes to the
    // end; c.dll goes in front of a.dll; d.exe goes to the end. Files placed at the front
    // therefore come out in reverse, c before a, while programs keep their order and are fetched
    // after everything else.
    QList<KaDownloadPlan> pending;
    placeDownloadPlans({flash.plan}, &pending);
    placeDownloadPlans(application.plans, &pending);
    const QStringList expected = {QStringLiteral("/Vanto/1.2.3.4/c.dll"), QStringLiteral("/Vanto/1.2.3.4/a.dll"),
                                  QStringLiteral("/Flash/32.0.0.1.dll"), QStringLiteral("/Vanto/1.2.3.4/b.exe"),
                                  QStringLiteral("/Vanto/1.2.3.4/d.exe")};
    QCOMPARE(serverPaths(pending), expected);
}

void tst_MetaInfo::flashPlan_data()
{
    // fileName is shared by the staging path and the destination, which differ only in their
    // folders; the suffix again shows up in the server path alone.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("serverPath");
    QTest::addColumn<QString>("compressedHash");
    QTest::addColumn<int>("count");

    QTest::newRow("whole") << QString()
                           << QStringLiteral(R"({"Version": "32.0.0.1", "Hash": "%1"})").arg(hashA).toUtf8()
                           << "32.0.0.1.dll" << "/Flash/32.0.0.1.dll" << QString() << 0;
    QTest::newRow("xp, compressed, parts")
        << "/XP"
        << QStringLiteral(R"({"Version": "32.0.0.1", "Hash": "%1", "CompressedHash": "%2", "Count": 2})")
               .arg(hashA, hashB).toUtf8()
        << "32.0.0.1.dll" << "/Flash/XP/32.0.0.1.dll" << hashB << 2;
    // The text is kept as written, with both zeros of "00". Rebuilding it from the numbers, as for
    // the application, would ask for /Flash/22.0.0.209.dll, a different file.
    QTest::newRow("version text names the file")
        << QString() << QStringLiteral(R"({"Version": "22.00.0.209", "Hash": "%1"})").arg(hashA).toUtf8()
        << "22.00.0.209.dll" << "/Flash/22.00.0.209.dll" << QString() << 0;
}

void tst_MetaInfo::flashPlan()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, document);
    QFETCH(QString, fileName);

    const KaFlashMetaInfo info = parseFlashMetaInfo(document, suffix);
    QVERIFY(info.accepted);
    QTEST(info.plan.serverPath, "serverPath");
    // Both values go into one arg() call, so a percent sign and a digit in the temporary folder's
    // name would not be replaced by the file name.
    QCOMPARE(info.plan.stagingPath, QStringLiteral("%1/update/Flash/%2").arg(m_temp, fileName));
    QCOMPARE(info.plan.destinationPath, QStringLiteral("%1/%2").arg(m_flash, fileName));
    QCOMPARE(info.plan.hash, hashA);
    QTEST(info.plan.compressedHash, "compressedHash");
    QTEST(info.plan.count, "count");
    // The Flash file goes to the front in every row, unlike the application's programs.
    QCOMPARE(info.plan.placement, KaDownloadPlan::Front);
}

void tst_MetaInfo::flashRejected_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("warning");

    // The three texts tell the reasons apart. Broken JSON and a missing or non-text hash give the
    // first, an object or array without content the second, and an unusable version the third,
    // which needs a hash that was read before.
    const QString parse = QStringLiteral("Cannot parse flash meta info");
    const QString empty = QStringLiteral("Flash meta info is empty");
    const QString version = QStringLiteral("Cannot parse the version from flash meta info");
    QTest::newRow("not json") << QByteArray("{") << parse;
    QTest::newRow("empty object") << QByteArray("{}") << empty;
    QTest::newRow("array") << QByteArray("[]") << empty;
    QTest::newRow("no hash") << QByteArray(R"({"Version": "32.0.0.1"})") << parse;
    QTest::newRow("hash not a string") << QByteArray(R"({"Version": "32.0.0.1", "Hash": 5})") << parse;
    // The version is refused although its last number is 9, so it is not enough that some part of
    // it is above zero.
    QTest::newRow("version 0") << QStringLiteral(R"({"Version": "0.0.0.9", "Hash": "%1"})").arg(hashA).toUtf8()
                               << version;
    // The version names a file: anything but digits and dots could name another place.
    QTest::newRow("version with a slash")
        << QStringLiteral(R"({"Version": "32.0.0.1/../../../escape", "Hash": "%1"})").arg(hashA).toUtf8()
        << version;
    // In the raw string the doubled backslashes are JSON escapes; the parser sees 32\..\x, which
    // on Windows would climb out of the folder.
    QTest::newRow("version with a backslash")
        << QStringLiteral(R"({"Version": "32\\..\\x", "Hash": "%1"})").arg(hashA).toUtf8() << version;
    QTest::newRow("version with a space")
        << QStringLiteral(R"({"Version": " 32.0.0.1", "Hash": "%1"})").arg(hashA).toUtf8() << version;
    // It would name the file "32.0.0.1\n.dll".
    QTest::newRow("version with a final newline")
        << QStringLiteral(R"({"Version": "32.0.0.1\n", "Hash": "%1"})").arg(hashA).toUtf8() << version;
}

void tst_MetaInfo::flashRejected()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, warning);
    // Has to come before the call, as it announces a message still to be printed. The test also
    // fails when the warning does not appear or reads differently, so this line checks the reason
    // for the rejection.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QVERIFY(!parseFlashMetaInfo(document, QString()).accepted);
}

void tst_MetaInfo::zeroVersionFallsToFlashParser()
{
    const QByteArray document =
        applicationDocument(QStringLiteral("0.0.0.0"), QString::fromUtf8(fileEntries({QStringLiteral("/a.dll")})));
    QVERIFY(!parseApplicationMetaInfo(document, QString()).accepted);
    QTest::ignoreMessage(QtWarningMsg, "Cannot parse flash meta info");
    QVERIFY(!parseFlashMetaInfo(document, QString()).accepted);
}

void tst_MetaInfo::hosts()
{
    const QList<KaUpdateHost> hosts = updateHosts();
    QCOMPARE(hosts.size(), 2);
    QCOMPARE(hosts.at(0).hostName, QStringLiteral(VANTO_PRIMARY_UPDATE_HOST));
    QCOMPARE(hosts.at(0).baseUrl, QStringLiteral("https://" VANTO_PRIMARY_UPDATE_HOST));
    QCOMPARE(hosts.at(1).hostName, QStringLiteral(VANTO_SECONDARY_UPDATE_HOST));
    QCOMPARE(hosts.at(1).baseUrl, QStringLiteral("https://" VANTO_SECONDARY_UPDATE_HOST));
    QCOMPARE(updateUserAgent(), QStringLiteral("Vanto/Vanto-Launcher.exe " VANTO_LAUNCHER_VERSION));
}

void tst_MetaInfo::request_data()
{
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");

    QTest::newRow("product host") << "update1.example.cn" << "/Flash/flash.meta.info"
                                  << "https://update1.example.cn/Flash/flash.meta.info";
    // The port is part of hostName and has to reach the URL and the Host header alike, as the port
    // is not the default one for HTTPS.
    QTest::newRow("host with port") << "127.0.0.1:28443" << "/Vanto/1.2.3.4/a.dll_z.part2"
                                    << "https://127.0.0.1:28443/Vanto/1.2.3.4/a.dll_z.part2";
    QTest::newRow("space in path") << "127.0.0.1:28444" << "/Vanto/1.2.3.4/a b.dll"
                                   << "https://127.0.0.1:28444/Vanto/1.2.3.4/a%20b.dll";
}

void tst_MetaInfo::request()
{
    QFETCH(QString, hostName);
    QFETCH(QString, path);
    QFETCH(QString, url);

    // Put together by hand, so the test does not depend on the hosts of the build. The base URL
    // comes first; both members are text, so swapping them would still compile.
    const KaUpdateHost host{QStringLiteral("https://") + hostName, hostName};
    const QNetworkRequest request = makeUpdateRequest(host, path);
    // Without FullyEncoded, toString() would show the blank in "a b.dll" decoded, and the row that
    // expects %20 could not match.
    QCOMPARE(request.url().toString(QUrl::FullyEncoded), url);
    const QList<QByteArray> headers = {QByteArrayLiteral("Host"), QByteArrayLiteral("User-Agent"),
                                       QByteArrayLiteral("Accept-Encoding")};
    // The whole list is compared, so an additional header fails the test just as a missing one
    // does, and so does another order.
    QCOMPARE(request.rawHeaderList(), headers);
    QCOMPARE(request.rawHeader("Host"), hostName.toLatin1());
    QCOMPARE(request.rawHeader("User-Agent"), QByteArray("Vanto/Vanto-Launcher.exe " VANTO_LAUNCHER_VERSION));
    // Bodies are taken as served, never inflated by Qt, and redirects stay on the host.
    QCOMPARE(request.rawHeader("Accept-Encoding"), QByteArray("identity"));
    QCOMPARE(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
             int(QNetworkRequest::SameOriginRedirectPolicy));
    QCOMPARE(request.maximumRedirectsAllowed(), 3);
    // The mode has to be set by name: the default, AutoVerifyPeer, would fail this comparison even
    // though it also verifies servers.
    QCOMPARE(request.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
}

void tst_MetaInfo::extraCertificatesTrusted()
{
    const QList<QSslCertificate> trusted = updateSslConfiguration().caCertificates();
    // Extra certificates are added to those of the system and do not take their place, so the list
    // can never be shorter than the system's.
    QVERIFY(trusted.size() >= QSslConfiguration::systemCaCertificates().size());
    if (QStringLiteral(TEST_EXTRA_CA_FILE).isEmpty())
        QSKIP("This build trusts no extra certificate authority");
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(QStringLiteral(TEST_EXTRA_CA_FILE));
    // A file that cannot be read gives an empty list, and the loop below would then pass without
    // checking a certificate.
    QVERIFY(!extra.isEmpty());
    for (const QSslCertificate &certificate : extra)
        QVERIFY(trusted.contains(certificate));
}

QTEST_GUILESS_MAIN(tst_MetaInfo)
#include "tst_metainfo.moc"
