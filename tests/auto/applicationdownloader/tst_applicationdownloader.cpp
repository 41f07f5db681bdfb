#include "common/kopath.h"
#include "common/koregistrykey.h"
#include "common/kosettings.h"
#include "download/kaapplicationdownloader.h"
#include "vantobuildconfig.h"

#include "faulthost.h"
#include "nginxhost.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

const QString buildVersion = QStringLiteral("1.2.3.4");
const QString flashVersion = QStringLiteral("32.0.0.1");
const QString flashMetaPath = QStringLiteral("/Flash/flash.meta.info");
const QString applicationMetaPath = QStringLiteral("/Vanto/latest.meta.info");
const QString devLogValue = QStringLiteral("dev-log-download-url");
// How long a reply may deliver nothing before the downloader aborts it.
const int stallTimeout = 10000;

quint16 portOf(const char *host)
{
    return quint16(QUrl(QStringLiteral("https://") + QLatin1String(host)).port());
}

const quint16 primaryPort = portOf(VANTO_PRIMARY_UPDATE_HOST);
const quint16 secondaryPort = portOf(VANTO_SECONDARY_UPDATE_HOST);

QString serverFile(const QString &name)
{
    return QStringLiteral("/Vanto/%1/%2").arg(buildVersion, name);
}

// What the downloader logs, from every thread.
QMutex logMutex;
QStringList logLines;

void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    static const char *const levels[] = {"debug", "warning", "critical", "fatal", "info"};
    QMutexLocker locker(&logMutex);
    logLines << QStringLiteral("%1: %2").arg(QLatin1String(levels[type]), message);
}

QStringList capturedLog()
{
    QMutexLocker locker(&logMutex);
    return logLines;
}

// One download run of a fresh downloader, with what it emitted in order.
struct Run
{
    Run()
        : succeed(&downloader, &KaApplicationDownloader::succeed)
        , failed(&downloader, &KaApplicationDownloader::failed)
    {
        QObject::connect(&downloader, &KaApplicationDownloader::progressValueChanged, &downloader,
                         [this](int value) { events << QStringLiteral("progress %1").arg(value); });
        QObject::connect(&downloader, &KaApplicationDownloader::downloadedVersionChanged, &downloader,
                         [this](KaVersion version) { events << QStringLiteral("version ") + version.toString(); });
        QObject::connect(&downloader, &KaApplicationDownloader::succeed, &downloader,
                         [this] { events << QStringLiteral("succeed"); });
        QObject::connect(&downloader, &KaApplicationDownloader::failed, &downloader,
                         [this] { events << QStringLiteral("failed"); });
    }

    // Runs download() and waits for its end; false when neither signal came in time.
    bool download(int timeout = 20000)
    {
        const int ends = succeed.size() + failed.size();
        downloader.download();
        QElapsedTimer timer;
        timer.start();
        while (succeed.size() + failed.size() == ends && timer.elapsed() < timeout)
            QTest::qWait(20);
        return succeed.size() + failed.size() > ends;
    }

    KaApplicationDownloader downloader;
    QSignalSpy succeed;
    QSignalSpy failed;
    QStringList events;
};

} // namespace

class tst_ApplicationDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void completeDownload();
    void cutPartResumes();
    void stalledRepliesAborted();
    void unwrittenDataBounded();
    void thirdFailureChangesHost();
    void untrustedCertificate();
    void twentyFailures_data();
    void twentyFailures();
    void hostileMetaInfo_data();
    void hostileMetaInfo();

private:
    // Publishes the build folder as an update tree with the Flash plug-in of initTestCase().
    bool publish(const QString &build, const QString &tree, const QStringList &options, QString *error) const;
    // A fault host on port serving the whole published tree.
    void serveTree(FaultHost &host);
    void verifyInstalled();

    QTemporaryDir m_work;
    QString m_tree;
    // Path inside the build folder -> content.
    QMap<QString, QByteArray> m_buildFiles;
    QByteArray m_flash;
    QString m_flashFile;
    QStringList m_downloadOrder;
    QtMessageHandler m_previousHandler = nullptr;
};

void tst_ApplicationDownloader::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vanto"));
    KoSettings::instance()->init(QStringLiteral("Vanto"), QString());
    QVERIFY(m_work.isValid());

    // One file of each kind the hosts serve: whole, compressed, in parts, compressed in parts.
    const QByteArray text = TestFiles::randomBytes(60000, 1).toHex();
    const qint64 partSize = qCompress(text).size() * 2 / 5;
    m_buildFiles.insert(QStringLiteral("VantoService.exe"), TestFiles::randomBytes(3000, 2));
    m_buildFiles.insert(QStringLiteral("browser/Vanto.exe"), text);
    m_buildFiles.insert(QStringLiteral("chrome.dll"), QByteArray("chrome library ").repeated(400));
    m_buildFiles.insert(QStringLiteral("resources.pak"), TestFiles::randomBytes(int(partSize * 3 / 2), 3));
    m_flash = TestFiles::randomBytes(2000, 4);

    const QString build = m_work.filePath(QStringLiteral("build"));
    for (auto it = m_buildFiles.cbegin(); it != m_buildFiles.cend(); ++it)
        QVERIFY(TestFiles::write(QStringLiteral("%1/%2").arg(build, it.key()), it.value()));
    m_flashFile = m_work.filePath(QStringLiteral("flash.dll"));
    QVERIFY(TestFiles::write(m_flashFile, m_flash));

    m_tree = m_work.filePath(QStringLiteral("tree"));
    QString error;
    QVERIFY2(publish(build, m_tree, {QStringLiteral("--part-size"), QString::number(partSize)}, &error),
             qPrintable(error));

    // The tree has the shape the tests rely on.
    const QJsonArray files = QJsonDocument::fromJson(TestFiles::read(m_tree + applicationMetaPath))
                                 .object().value(QStringLiteral("Files")).toArray();
    QCOMPARE(files.size(), 4);
    for (const QJsonValue &file : files) {
        if (file[QStringLiteral("Path")] == QStringLiteral("/browser/Vanto.exe")) {
            QCOMPARE(file[QStringLiteral("Count")].toInt(), 3);
            QVERIFY(!file[QStringLiteral("CompressedHash")].toString().isEmpty());
        }
    }

    // Non-programs last listed first, the Flash plug-in, then the programs as listed.
    m_downloadOrder = QStringList{flashMetaPath, applicationMetaPath}
                      << serverFile(QStringLiteral("resources.pak.part1"))
                      << serverFile(QStringLiteral("resources.pak.part2"))
                      << serverFile(QStringLiteral("chrome.dll_z"))
                      << QStringLiteral("/Flash/%1.dll").arg(flashVersion)
                      << serverFile(QStringLiteral("VantoService.exe"))
                      << serverFile(QStringLiteral("browser/Vanto.exe_z.part1"))
                      << serverFile(QStringLiteral("browser/Vanto.exe_z.part2"))
                      << serverFile(QStringLiteral("browser/Vanto.exe_z.part3"));
}

void tst_ApplicationDownloader::init()
{
    // Every test starts with an empty installation and staging area.
    for (const QString &dir : {KoPath::instance()->applicationDir(), KoPath::instance()->flashDir(),
                               KoPath::instance()->tempDir()}) {
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
    }
    {
        QMutexLocker locker(&logMutex);
        logLines.clear();
    }
    m_previousHandler = qInstallMessageHandler(captureMessage);
}

void tst_ApplicationDownloader::cleanup()
{
    qInstallMessageHandler(m_previousHandler);
    KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Vanto")).remove(devLogValue);
}

bool tst_ApplicationDownloader::publish(const QString &build, const QString &tree, const QStringList &options,
                                        QString *error) const
{
    QProcess process;
    process.start(QStringLiteral(VANTO_PUBLISH_PROGRAM),
                  QStringList{QStringLiteral("publish"), QStringLiteral("--build"), build,
                              QStringLiteral("--build-version"), buildVersion, QStringLiteral("--flash"), m_flashFile,
                              QStringLiteral("--flash-version"), flashVersion}
                      << options << tree);
    if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("vanto-publish failed: %1%2")
                     .arg(process.errorString(), QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

void tst_ApplicationDownloader::serveTree(FaultHost &host)
{
    for (const QString &path : TestFiles::filesBelow(m_tree))
        host.serveFile(path.mid(m_tree.size()), path);
}

void tst_ApplicationDownloader::verifyInstalled()
{
    const QString versionDir = QStringLiteral("%1/%2").arg(KoPath::instance()->applicationDir(), buildVersion);
    for (auto it = m_buildFiles.cbegin(); it != m_buildFiles.cend(); ++it)
        QVERIFY2(TestFiles::read(QStringLiteral("%1/%2").arg(versionDir, it.key())) == it.value(), qPrintable(it.key()));
    QCOMPARE(TestFiles::read(QStringLiteral("%1/%2.dll").arg(KoPath::instance()->flashDir(), flashVersion)), m_flash);
    // Staging and compressed staging files are gone once their file is in place.
    QCOMPARE(TestFiles::filesBelow(KoPath::instance()->tempDir()), QStringList());
}

void tst_ApplicationDownloader::completeDownload()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    NginxHost host(m_tree, primaryPort);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    Run run;

    QVERIFY(run.download());
    const QStringList events = {QStringLiteral("version 1.2.3.4"), QStringLiteral("progress 0"),
                                QStringLiteral("progress 20"), QStringLiteral("progress 40"),
                                QStringLiteral("progress 60"), QStringLiteral("progress 80"),
                                QStringLiteral("progress 100"), QStringLiteral("succeed")};
    QCOMPARE(run.events, events);
    QCOMPARE(run.downloader.downloadedVersion().toString(), buildVersion);
    verifyInstalled();

    // The programs can be started; the rest is left as written.
    const QString versionDir = QStringLiteral("%1/%2").arg(KoPath::instance()->applicationDir(), buildVersion);
    QVERIFY(QFileInfo(versionDir + QStringLiteral("/browser/Vanto.exe")).isExecutable());
    QVERIFY(QFileInfo(versionDir + QStringLiteral("/VantoService.exe")).isExecutable());
#ifndef Q_OS_WIN
    QVERIFY(!QFileInfo(versionDir + QStringLiteral("/chrome.dll")).isExecutable());
#endif

    QTRY_COMPARE(host.requestedPaths(), m_downloadOrder);
    for (const HostRequest &request : host.requests()) {
        QCOMPARE(request.host, QStringLiteral(VANTO_PRIMARY_UPDATE_HOST));
        QCOMPARE(request.userAgent, QStringLiteral("Vanto/Vanto-Launcher.exe " VANTO_LAUNCHER_VERSION));
    }
    const QStringList log = capturedLog();
    QCOMPARE(log.filter(QStringLiteral("Download Url: [")).size(), m_downloadOrder.size());
    QVERIFY(log.filter(QStringLiteral("VantoLauncher Download File Url")).isEmpty());

    // What was obtained is not fetched again.
    QVERIFY(run.download());
    QCOMPARE(run.events.mid(events.size()), QStringList{QStringLiteral("succeed")});
    QCOMPARE(capturedLog().filter(QStringLiteral("Download Url: [")).size(), m_downloadOrder.size());
}

void tst_ApplicationDownloader::cutPartResumes()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Vanto")).setValue(devLogValue, 1);
    FaultHost host(primaryPort);
    serveTree(host);
    const QString part2 = serverFile(QStringLiteral("browser/Vanto.exe_z.part2"));
    host.fail(part2, FaultHost::Fault::Cut, 1000, 1);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    Run run;

    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    verifyInstalled();
    QStringList expected = m_downloadOrder;
    expected.insert(expected.indexOf(part2), part2);
    QCOMPARE(host.requestedPaths(), expected);

    const QString destination = QStringLiteral("%1/%2/browser/Vanto.exe").arg(KoPath::instance()->applicationDir(), buildVersion);
    const QStringList log = capturedLog();
    QCOMPARE(log.filter(QStringLiteral("File downloader [")).filter(QStringLiteral("retry")),
             QStringList{QStringLiteral("warning: File downloader [%1] retry, retrying counts: [1]").arg(destination)});
    // With the registry value set, every request is also logged as a warning.
    const QStringList urls = log.filter(QStringLiteral("Download Url: ["));
    QCOMPARE(urls.size(), expected.size());
    for (const QString &line : urls) {
        const QString url = line.section(QLatin1Char('['), 1).chopped(1);
        const int index = log.indexOf(line);
        QCOMPARE(log.at(index - 1), QStringLiteral("warning: VantoLauncher Download File Url:  \"%1\"").arg(url));
    }
}

void tst_ApplicationDownloader::stalledRepliesAborted()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    // The one long wait: ten seconds of silence each for a meta information and a file reply.
    FaultHost host(primaryPort);
    serveTree(host);
    const QString file = serverFile(QStringLiteral("chrome.dll_z"));
    host.fail(flashMetaPath, FaultHost::Fault::Stall, 10, 1);
    host.fail(file, FaultHost::Fault::Stall, 10, 1);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    Run run;

    QElapsedTimer timer;
    timer.start();
    QVERIFY(run.download(40000));
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    QVERIFY(timer.elapsed() >= 2 * 10000);
    verifyInstalled();
    QStringList expected = m_downloadOrder;
    expected.prepend(flashMetaPath);
    expected.insert(expected.indexOf(file), file);
    QCOMPARE(host.requestedPaths(), expected);
    // Both count as failed attempts (the file's reply ends as cancelled).
    const QStringList log = capturedLog();
    QCOMPARE(log.filter(QStringLiteral("Meta info file [/Flash/flash.meta.info] cannot be parsed")).size(), 1);
    QCOMPARE(log.filter(QStringLiteral("Download resource failed, error:[5]")).size(), 1);
    QCOMPARE(log.filter(QStringLiteral("retrying counts: [1]")).size(), 1);
}

void tst_ApplicationDownloader::unwrittenDataBounded()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    // A file of tens of MiB whose worker writes nothing for longer than the stall limit: the
    // downloader hands it no more than the bound and the reply is not taken for stalled.
    const QByteArray big = TestFiles::randomBytes(24 * 1024 * 1024, 5);
    const QString build = m_work.filePath(QStringLiteral("bigbuild"));
    QVERIFY(TestFiles::write(build + QStringLiteral("/big.pak"), big));
    const QString tree = m_work.filePath(QStringLiteral("bigtree"));
    QString error;
    QVERIFY2(publish(build, tree, {QStringLiteral("--compress"), QStringLiteral("none")}, &error), qPrintable(error));
    NginxHost host(tree, primaryPort);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    const QString staging = QStringLiteral("%1/update/Application/%2/big.pak").arg(KoPath::instance()->tempDir(), buildVersion);

    // Declared before the run, whose end waits for the worker thread that waits on it.
    QSemaphore gate;
    Run run;
    auto openGate = qScopeGuard([&gate] { gate.release(); });
    // Bytes of big.pak handed out, and the most of them not yet in its working file.
    qint64 forwarded = 0;
    qint64 mostUnwritten = 0;
    connect(&run.downloader, &KaApplicationDownloader::networkDataReceived, this, [&](const QByteArray &data) {
        if (forwarded == 0) {
            // big.pak is the first file, so its worker thread is the downloader's only one.
            // This runs before the data is queued to it: the worker stops before its first write.
            const QList<QThread *> threads = run.downloader.findChildren<QThread *>();
            QCOMPARE(threads.size(), 1);
            auto *blocker = new QObject;
            blocker->moveToThread(threads.first());
            QMetaObject::invokeMethod(blocker, [&gate] { gate.acquire(); }, Qt::QueuedConnection);
            blocker->deleteLater();
        }
        // What follows big.pak is the Flash plug-in.
        if (forwarded >= big.size())
            return;
        forwarded += data.size();
        mostUnwritten = qMax(mostUnwritten, forwarded - QFileInfo(staging).size());
    });

    run.downloader.download();
    QTRY_VERIFY_WITH_TIMEOUT(mostUnwritten >= KaApplicationDownloader::maxUnwrittenBytes, 20000);
    const qint64 forwardedWhileBlocked = forwarded;
    // Nothing more goes to the blocked worker, and waiting for it is no stall of the host.
    QTest::qWait(stallTimeout + 1000);
    QCOMPARE(forwarded, forwardedWhileBlocked);
    openGate.dismiss();
    gate.release();

    QTRY_VERIFY_WITH_TIMEOUT(!run.events.isEmpty() && run.events.last() == QStringLiteral("succeed"), 20000);
    QCOMPARE(forwarded, qint64(big.size()));
    QVERIFY2(mostUnwritten < KaApplicationDownloader::maxUnwrittenBytes + KaApplicationDownloader::forwardChunkSize,
             qPrintable(QString::number(mostUnwritten)));
    const QString versionDir = QStringLiteral("%1/%2").arg(KoPath::instance()->applicationDir(), buildVersion);
    QVERIFY(TestFiles::read(versionDir + QStringLiteral("/big.pak")) == big);
    QCOMPARE(TestFiles::read(QStringLiteral("%1/%2.dll").arg(KoPath::instance()->flashDir(), flashVersion)), m_flash);
    // Every file was fetched in one attempt.
    const QStringList requests = {flashMetaPath, applicationMetaPath, serverFile(QStringLiteral("big.pak")),
                                  QStringLiteral("/Flash/%1.dll").arg(flashVersion)};
    QTRY_COMPARE(host.requestedPaths(), requests);
    QCOMPARE(capturedLog().filter(QStringLiteral("Download resource failed")), QStringList());
}

void tst_ApplicationDownloader::thirdFailureChangesHost()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    // Failures count across meta information and files: two on the Flash meta information
    // and one on the first file make the fourth attempt go to the other host.
    FaultHost primary(primaryPort);
    FaultHost secondary(secondaryPort);
    serveTree(primary);
    serveTree(secondary);
    const QString firstFile = m_downloadOrder.at(2);
    primary.fail(flashMetaPath, FaultHost::Fault::Status, 500, 2);
    primary.fail(firstFile, FaultHost::Fault::Status, 503, 1);
    QVERIFY2(primary.start(), qPrintable(primary.errorString()));
    QVERIFY2(secondary.start(), qPrintable(secondary.errorString()));
    Run run;

    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    verifyInstalled();
    const QStringList onPrimary = {flashMetaPath, flashMetaPath, flashMetaPath, applicationMetaPath, firstFile};
    QCOMPARE(primary.requestedPaths(), onPrimary);
    QCOMPARE(secondary.requestedPaths(), m_downloadOrder.mid(2));
}

void tst_ApplicationDownloader::untrustedCertificate()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    FaultHost primary(primaryPort, TestPki::ServerCertificate::Untrusted);
    FaultHost secondary(secondaryPort);
    serveTree(primary);
    serveTree(secondary);
    QVERIFY2(primary.start(), qPrintable(primary.errorString()));
    QVERIFY2(secondary.start(), qPrintable(secondary.errorString()));
    Run run;

    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    verifyInstalled();
    // The handshake fails before any request reaches the untrusted host; three such
    // failures move the run to the other host, where everything else is fetched.
    QCOMPARE(primary.requestedPaths(), QStringList());
    QCOMPARE(secondary.requestedPaths(), m_downloadOrder);
    const QStringList urls = capturedLog().filter(QStringLiteral("Download Url: ["));
    QCOMPARE(urls.size(), 3 + m_downloadOrder.size());
    for (int i = 0; i < urls.size(); ++i) {
        const QString host = i < 3 ? QStringLiteral(VANTO_PRIMARY_UPDATE_HOST) : QStringLiteral(VANTO_SECONDARY_UPDATE_HOST);
        QVERIFY2(urls.at(i).startsWith(QStringLiteral("info: Download Url: [https://%1/").arg(host)), qPrintable(urls.at(i)));
    }
    QCOMPARE(capturedLog().filter(QStringLiteral("critical: Meta info file [/Flash/flash.meta.info] cannot be parsed")).size(), 3);
}

void tst_ApplicationDownloader::twentyFailures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QStringList>("lastLines");

    // Three attempts on each host in turn: the twentieth goes to the primary one.
    const QString metaFailed = QStringLiteral("warning: Meta info file download failed");
    QTest::newRow("meta information request")
        << flashMetaPath << int(FaultHost::Fault::Status)
        << QStringList{QStringLiteral("critical: Meta info file [/Flash/flash.meta.info] cannot be downloaded, "
                                      "error: [203], error string: [Error transferring https://%1/Flash/flash.meta.info "
                                      "- server replied: Not Found]").arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST)),
                       metaFailed};
    // An unusable body counts like a failed request.
    QTest::newRow("meta information body")
        << applicationMetaPath << int(FaultHost::Fault::Garbage)
        << QStringList{QStringLiteral("warning: Cannot parse flash meta info"),
                       QStringLiteral("critical: Meta info file [/Vanto/latest.meta.info] cannot be parsed"), metaFailed};
    // A body without end is cut off rather than held in memory.
    QTest::newRow("meta information without end")
        << applicationMetaPath << int(FaultHost::Fault::Endless)
        << QStringList{QStringLiteral("critical: Meta info file [/Vanto/latest.meta.info] cannot be downloaded, "
                                      "error: [5], error string: [Operation canceled]"),
                       metaFailed};
    QTest::newRow("file")
        << serverFile(QStringLiteral("chrome.dll_z")) << int(FaultHost::Fault::Cut)
        << QStringList{QStringLiteral("critical: File downloader [%1/%2/chrome.dll] download failed")
                           .arg(KoPath::instance()->applicationDir(), buildVersion)};
}

void tst_ApplicationDownloader::twentyFailures()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    QFETCH(QString, path);
    QFETCH(int, fault);
    QFETCH(QStringList, lastLines);
    FaultHost primary(primaryPort);
    FaultHost secondary(secondaryPort);
    for (FaultHost *host : {&primary, &secondary}) {
        serveTree(*host);
        host->fail(path, FaultHost::Fault(fault), fault == int(FaultHost::Fault::Status) ? 404 : 100);
        QVERIFY2(host->start(), qPrintable(host->errorString()));
    }
    Run run;

    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("failed"));
    const QStringList log = capturedLog();
    QCOMPARE(log.mid(log.size() - lastLines.size()).join(QLatin1Char('\n')), lastLines.join(QLatin1Char('\n')));
    const auto attempts = [&] {
        return primary.requestedPaths().count(path) + secondary.requestedPaths().count(path);
    };
    QCOMPARE(attempts(), 20);
    // Nothing more is asked for: not the failed path, not the rest of the plan.
    const int requests = primary.requestedPaths().size() + secondary.requestedPaths().size();
    QTest::qWait(1500);
    QCOMPARE(primary.requestedPaths().size() + secondary.requestedPaths().size(), requests);
    QCOMPARE(run.failed.size(), 1);
    QCOMPARE(run.succeed.size(), 0);
}

void tst_ApplicationDownloader::hostileMetaInfo_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("document");

    const QString hash = QString(128, QLatin1Char('0'));
    QTest::newRow("file path leaving the version folder")
        << applicationMetaPath
        << QStringLiteral(R"({"Version": "%1", "Files": [{"Path": "/chrome.dll", "Hash": "%2"},
                                                         {"Path": "/../../escape", "Hash": "%2"}]})")
               .arg(buildVersion, hash).toUtf8();
    QTest::newRow("flash version naming another folder")
        << flashMetaPath
        << QStringLiteral(R"({"Version": "32.0.0.1/../../../escape", "Hash": "%1"})").arg(hash).toUtf8();
}

void tst_ApplicationDownloader::hostileMetaInfo()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    QFETCH(QString, path);
    QFETCH(QByteArray, document);
    FaultHost host(primaryPort);
    serveTree(host);
    host.serveData(path, document);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    Run run;

    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("failed"));
    // Only meta information was asked for, and nothing was written anywhere.
    for (const QString &requested : host.requestedPaths())
        QVERIFY2(requested.endsWith(QLatin1String(".meta.info")), qPrintable(requested));
    // Three failures on each host in turn; the secondary one is not there at all.
    QCOMPARE(capturedLog().filter(QStringLiteral("Download Url: [")).filter(path).size(), 20);
    // The isolated test root holds the home, XDG and temporary folders.
    const QString root = QDir(QDir::homePath() + QStringLiteral("/..")).absolutePath();
    QCOMPARE(TestFiles::filesBelow(KoPath::instance()->dataDir()), QStringList());
    QCOMPARE(TestFiles::filesBelow(KoPath::instance()->tempDir()), QStringList());
    for (const QString &file : TestFiles::filesBelow(root))
        QVERIFY2(!file.contains(QLatin1String("escape")), qPrintable(file));
}

QTEST_GUILESS_MAIN(tst_ApplicationDownloader)
#include "tst_applicationdownloader.moc"
