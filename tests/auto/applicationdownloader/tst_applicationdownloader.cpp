#include "common/kopath.h"
#include "common/koregistrykey.h"
#include "common/kosettings.h"
#include "download/kaapplicationdownloader.h"
#include "download/kametainfosequencestore.h"
#include "download/kaupdaterequest.h"
#include "vantobuildconfig.h"

#include "faulthost.h"
#include "nginxhost.h"
#include "smallfilesystem.h"
#include "testfiles.h"
#include "testsigningkey.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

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

QString statementPath(const QString &metaInfoPath)
{
    return metaInfoPath + QStringLiteral(".sig");
}

// The requests of a run that checks statements: each meta information followed by its ".sig".
QStringList withStatements(const QStringList &requests)
{
    QStringList result;
    for (const QString &path : requests) {
        result << path;
        if (path.endsWith(QLatin1String(".meta.info")))
            result << statementPath(path);
    }
    return result;
}

// An expiry a month ahead, as statements write it.
QString monthAhead()
{
    return QDateTime::currentDateTimeUtc().addDays(30).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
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
        , retrying(&downloader, &KaApplicationDownloader::retrying)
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
    QSignalSpy retrying;
    QStringList events;

    // The kind of the run's last failure.
    KaInstallFailure::Kind failureKind() const
    {
        return failed.last().first().value<KaInstallFailure>().kind;
    }
};

} // namespace

Q_DECLARE_METATYPE(KaApplicationDownloader::SlowRetrievalBounds)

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
    void endlessReplyCutOff();
    void unwrittenDataBounded();
    void loopEndsWhileExpanding();
    void stagingFolderNotPrivate();
    void thirdFailureChangesHost();
    void untrustedCertificate();
    void twentyFailures_data();
    void twentyFailures();
    void hostileMetaInfo_data();
    void hostileMetaInfo();
    void statementAccepted_data();
    void statementAccepted();
    void statementRefused_data();
    void statementRefused();
    void olderStatementRefused_data();
    void olderStatementRefused();
    void statementStallCounted();
    void badStatementChangesHost();
    void slowRetrievalCutOff_data();
    void slowRetrievalCutOff();
    void metaInfoDripCutOffAtThirtySeconds();
    void onlyWholeReplyOfStatus200Counts_data();
    void onlyWholeReplyOfStatus200Counts();
    void diskFullEndsRunAtOnce();
    void anotherLauncherInstalls();
    void noProgressDeadlineEndsRun();
    void certificateFoldersOnDiskNotTrusted();

private:
    // Publishes the build folder as an update tree with the Flash plug-in of initTestCase().
    bool publish(const QString &build, const QString &tree, const QStringList &options, QString *error) const;
    // A fault host on port serving the whole published tree.
    void serveTree(FaultHost &host, const QString &tree = QString());
    // A copy of the published tree with a statement by m_key, made by openssl, beside each
    // meta information: for its path, with sequence, expiring in a month.
    QString makeSignedTree(qint64 sequence = 1000);
    void verifyInstalled();

    QTemporaryDir m_work;
    QString m_tree;
    // Path inside the build folder -> content.
    QMap<QString, QByteArray> m_buildFiles;
    QByteArray m_flash;
    QString m_flashFile;
    QStringList m_downloadOrder;
    QtMessageHandler m_previousHandler = nullptr;
    TestSigningKey m_key{m_work.filePath(QStringLiteral("key.pem"))};
    TestSigningKey m_otherKey{m_work.filePath(QStringLiteral("other-key.pem"))};
    int m_signedTreeCount = 0;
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

#ifndef Q_OS_WIN
    QVERIFY2(m_key.generate(), qPrintable(m_key.errorString()));
    QVERIFY2(m_otherKey.generate(), qPrintable(m_otherKey.errorString()));
#endif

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
    // Every test starts without accepted sequences.
    KoRegistryKey sequences(KaMetaInfoSequenceStore::key());
    for (const QString &path : {flashMetaPath, applicationMetaPath})
        sequences.remove(path.mid(1));
    QCOMPARE(KaMetaInfoSequenceStore().highest(applicationMetaPath), 0);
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

void tst_ApplicationDownloader::serveTree(FaultHost &host, const QString &tree)
{
    const QString root = tree.isEmpty() ? m_tree : tree;
    for (const QString &path : TestFiles::filesBelow(root))
        host.serveFile(path.mid(root.size()), path);
}

QString tst_ApplicationDownloader::makeSignedTree(qint64 sequence)
{
    const QString tree = m_work.filePath(QStringLiteral("signed%1").arg(++m_signedTreeCount));
    for (const QString &path : TestFiles::filesBelow(m_tree)) {
        const QString copy = tree + path.mid(m_tree.size());
        const QByteArray content = TestFiles::read(path);
        if (!TestFiles::write(copy, content))
            return QString();
        if (path.endsWith(QLatin1String(".meta.info"))) {
            const QByteArray head = TestSigningKey::statementHead(path.mid(m_tree.size()), sequence, monthAhead());
            const QByteArray statement = m_key.statementFile(head, content);
            if (statement.isEmpty() || !TestFiles::write(statementPath(copy), statement))
                return QString();
        }
    }
    return tree;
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

    // Another run plans anew from the meta information, but files that lie verified at their
    // destination are not fetched again.
    QVERIFY(run.download());
    QCOMPARE(run.events.mid(events.size()), events);
    const QStringList again = m_downloadOrder + QStringList{flashMetaPath, applicationMetaPath};
    QTRY_COMPARE(host.requestedPaths(), again);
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
    QCOMPARE(log.filter(QStringLiteral("warning: Update request [")),
             (QStringList{QStringLiteral("warning: Update request [https://%1%2] failed: stalled for 10 s")
                              .arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST), flashMetaPath),
                          QStringLiteral("warning: Update request [https://%1%2] failed: stalled for 10 s")
                              .arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST), file)}));
    QCOMPARE(log.filter(QStringLiteral("Download resource failed, error:[5]")).size(), 1);
    QCOMPARE(log.filter(QStringLiteral("retrying counts: [1]")).size(), 1);
}

void tst_ApplicationDownloader::endlessReplyCutOff()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    // A file reply that never ends would grow its staging file until the disk is full. It is
    // cut off past the bound (lowered here from 4 GiB) and counts as a failed attempt.
    FaultHost host(primaryPort);
    serveTree(host);
    const QString file = serverFile(QStringLiteral("chrome.dll_z"));
    host.fail(file, FaultHost::Fault::Endless, 0, 1);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    Run run;
    const qint64 limit = 1024 * 1024;
    run.downloader.setServedStreamLimit(limit);
    // The most bytes of one reply that reached the file downloader.
    qint64 forwarded = 0;
    qint64 mostForwarded = 0;
    connect(&run.downloader, &KaApplicationDownloader::networkDataReceived, this, [&](const QByteArray &data) {
        forwarded += data.size();
        mostForwarded = qMax(mostForwarded, forwarded);
    });
    connect(&run.downloader, &KaApplicationDownloader::networkFinished, this, [&] { forwarded = 0; });

    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    verifyInstalled();
    QVERIFY2(mostForwarded <= limit, qPrintable(QString::number(mostForwarded)));
    QStringList expected = m_downloadOrder;
    expected.insert(expected.indexOf(file), file);
    QCOMPARE(host.requestedPaths(), expected);
    const QStringList log = capturedLog();
    QCOMPARE(log.filter(QStringLiteral("warning: Served stream [https://%1%2] is longer than %3 bytes, it is cut off")
                            .arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST), file).arg(limit)).size(), 1);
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

void tst_ApplicationDownloader::loopEndsWhileExpanding()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    // A large file that compresses very well: expanding and digesting it keeps the worker busy
    // for a while after its few bytes have arrived.
    const QByteArray big = TestFiles::randomBytes(1000, 6).repeated(128 * 1024);
    const QString build = m_work.filePath(QStringLiteral("compressiblebuild"));
    QVERIFY(TestFiles::write(build + QStringLiteral("/big.pak"), big));
    const QString tree = m_work.filePath(QStringLiteral("compressibletree"));
    QString error;
    QVERIFY2(publish(build, tree, {QStringLiteral("--compress"), QStringLiteral("all")}, &error), qPrintable(error));
    const QByteArray stream = TestFiles::read(tree + serverFile(QStringLiteral("big.pak_z")));
    QVERIFY(!stream.isEmpty());
    NginxHost host(tree, primaryPort);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    const QString expanding = QStringLiteral("%1/update/Application/%2/big.pak").arg(KoPath::instance()->tempDir(), buildVersion);
    const QString versionDir = QStringLiteral("%1/%2").arg(KoPath::instance()->applicationDir(), buildVersion);
    const QString destination = versionDir + QStringLiteral("/big.pak");
    Run run;

    // The event loop ends (the window was closed) as soon as the expansion has begun.
    bool endedMidWork = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (QFileInfo(expanding).size() > 0) {
            endedMidWork = !QFile::exists(destination);
            QCoreApplication::quit();
        }
    });
    watch.start(5);
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, QCoreApplication::instance(), &QCoreApplication::quit);
    bound.start(60000);
    run.downloader.download();
    QCoreApplication::exec();
    watch.stop();
    QVERIFY(endedMidWork);

    // Before the loop's end was let go, the worker was done: nothing runs any more, nothing
    // but whole files lies at a destination, and the staging folder holds no more than the
    // stream received so far, which a later run discards.
    for (const QThread *thread : run.downloader.findChildren<QThread *>())
        QVERIFY(thread->isFinished());
    for (const QString &file : TestFiles::filesBelow(versionDir))
        QVERIFY2(TestFiles::read(file) == big, qPrintable(file));
    for (const QString &file : TestFiles::filesBelow(KoPath::instance()->tempDir())) {
        const QByteArray content = TestFiles::read(file);
        QVERIFY2(content == big || stream.startsWith(content), qPrintable(file));
    }
}

void tst_ApplicationDownloader::stagingFolderNotPrivate()
{
#ifdef Q_OS_WIN
    QSKIP("Windows stages in the user's own temporary folder");
#endif
    // Where the staging folder could be another user's, nothing is fetched at all: what
    // lies there is verified and then installed.
    NginxHost host(m_tree, primaryPort);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    const QString staging = KoPath::instance()->tempDir();
    const QString elsewhere = m_work.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir(staging).removeRecursively());
    QVERIFY(QFile::link(elsewhere, staging));
    auto restore = qScopeGuard([&staging] {
        QFile::remove(staging);
        QDir().mkpath(staging);
    });
    Run run;

    QVERIFY(run.download());
    QCOMPARE(run.events, QStringList{QStringLiteral("failed")});
    const QStringList log = capturedLog();
    QVERIFY(log.contains(QStringLiteral("warning: Staging folder [%1] cannot be used: it is a symbolic link").arg(staging)));
    QCOMPARE(log.filter(QStringLiteral("Download Url: [")), QStringList());
    QCOMPARE(TestFiles::filesBelow(elsewhere), QStringList());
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
    QCOMPARE(capturedLog().filter(QStringLiteral("warning: Update request [https://%1%2] failed: TLS: ")
                                      .arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST), flashMetaPath)).size(), 3);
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
        << QStringList{QStringLiteral("warning: Update request [https://%1/Flash/flash.meta.info] failed: status 404")
                           .arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST)),
                       metaFailed};
    // An unusable body counts like a failed request.
    QTest::newRow("meta information body")
        << applicationMetaPath << int(FaultHost::Fault::Garbage)
        << QStringList{QStringLiteral("warning: Cannot parse flash meta info"),
                       QStringLiteral("critical: Meta info file [/Vanto/latest.meta.info] cannot be parsed, host: [%1]")
                           .arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST)),
                       metaFailed};
    // A body without end is cut off rather than held in memory.
    QTest::newRow("meta information without end")
        << applicationMetaPath << int(FaultHost::Fault::Endless)
        << QStringList{QStringLiteral("warning: Update request [https://%1/Vanto/latest.meta.info] failed: "
                                      "body longer than 8388608 bytes").arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST)),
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
    // Each failed attempt but the last is tried again, and the user is told so.
    QCOMPARE(run.retrying.size(), 19);
    QCOMPARE(run.retrying.last().first().toInt(), 19);
    QCOMPARE(run.failureKind(), KaInstallFailure::Kind::Download);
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

void tst_ApplicationDownloader::statementAccepted_data()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    QTest::addColumn<QByteArrayList>("keys");

    const QByteArray key = m_key.publicKey();
    const QByteArray otherKey = m_otherKey.publicKey();
    QCOMPARE(key.size(), 32);
    QCOMPARE(otherKey.size(), 32);
    // Without keys the statements that the tree holds are never asked for.
    QTest::newRow("no keys configured") << QByteArrayList();
    QTest::newRow("valid") << QByteArrayList{key};
    // A new key is added before the old one is retired.
    QTest::newRow("valid with the second of two keys") << QByteArrayList{otherKey, key};
}

void tst_ApplicationDownloader::statementAccepted()
{
    QFETCH(QByteArrayList, keys);
    const QString tree = makeSignedTree();
    QVERIFY(!tree.isEmpty());
    NginxHost host(tree, primaryPort);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    Run run;
    run.downloader.setMetaInfoPublicKeys(keys);

    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    verifyInstalled();
    const QStringList requests = keys.isEmpty() ? m_downloadOrder : withStatements(m_downloadOrder);
    QTRY_COMPARE(host.requestedPaths(), requests);
    // A statement request is logged like any other.
    const QStringList log = capturedLog();
    QCOMPARE(log.filter(QStringLiteral("Download Url: [")).size(), requests.size());
    QCOMPARE(log.filter(QStringLiteral(".sig")).size(), requests.size() - m_downloadOrder.size());
    QCOMPARE(log.filter(QStringLiteral("signature")), QStringList());
    // The accepted sequences are kept, and only where statements were checked.
    const KaMetaInfoSequenceStore store;
    for (const QString &path : {flashMetaPath, applicationMetaPath})
        QCOMPARE(store.highest(path), keys.isEmpty() ? 0 : 1000);
}

void tst_ApplicationDownloader::statementRefused_data()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("statementServed");
    QTest::addColumn<QByteArray>("statement");
    QTest::addColumn<QString>("failure"); // a regular expression

    // The application meta information as published, and statements about it by the
    // configured key: malformed ones are signed like good ones, so only the format refuses them.
    const QByteArray body = TestFiles::read(m_tree + applicationMetaPath);
    const QByteArray flashBody = TestFiles::read(m_tree + flashMetaPath);
    QVERIFY(!body.isEmpty() && !flashBody.isEmpty());
    const QByteArray head = TestSigningKey::statementHead(applicationMetaPath, 1000, monthAhead());
    const QByteArray valid = m_key.statementFile(head, body);
    QVERIFY(!valid.isEmpty());
    const auto statement = [&](const QByteArray &text) { return m_key.statementFile(text, body); };
    const auto withLine = [&](int line, const QByteArray &text) {
        QByteArrayList lines = head.split('\n');
        lines[line] = text;
        return statement(lines.join('\n'));
    };
    const QByteArray signatureLine = valid.mid(valid.lastIndexOf("signature "));
    const QByteArray signedLines = valid.left(valid.lastIndexOf("signature "));
    // Another version, as acceptable as the signed one if the signature were not checked.
    QByteArray otherVersion = body;
    const int version = otherVersion.indexOf(buildVersion.toLatin1());
    QVERIFY(version > 0);
    otherVersion[version + buildVersion.size() - 1] = char(otherVersion.at(version + buildVersion.size() - 1) ^ 0x01);

    const auto exactly = [](const QString &text) { return QRegularExpression::escape(text); };
    const QString malformed = QStringLiteral("malformed statement: ");
    const QString noKey = exactly(QStringLiteral("no public key verifies the signature"));
    QTest::newRow("missing") << body << false << QByteArray() << exactly(QStringLiteral("the statement is missing"));
    QTest::newRow("empty") << body << true << QByteArray() << exactly(malformed + QStringLiteral("the file is empty"));
    QTest::newRow("another first line") << body << true << withLine(0, "vanto-meta-statement 2")
                                        << exactly(malformed + QStringLiteral("line 1 is not \"vanto-meta-statement 1\""));
    QTest::newRow("another order")
        << body << true
        << statement(QByteArrayLiteral("vanto-meta-statement 1\nsequence 1000\npath /Vanto/latest.meta.info\nexpires ")
                     + monthAhead().toLatin1() + '\n')
        << exactly(malformed + QStringLiteral("line 2 does not begin with \"path \""));
    QTest::newRow("line missing") << body << true
                                  << statement(QByteArrayLiteral("vanto-meta-statement 1\npath /Vanto/latest.meta.info\n"
                                                                 "sequence 1000\n"))
                                  << exactly(malformed + QStringLiteral("4 lines, not 5"));
    QTest::newRow("line repeated") << body << true << statement(head + "sequence 1000\n")
                                   << exactly(malformed + QStringLiteral("6 lines, not 5"));
    QTest::newRow("trailing data") << body << true << valid + "more" << exactly(malformed + QStringLiteral("the last line has no line end"));
    QTest::newRow("sequence with a leading zero") << body << true << withLine(2, "sequence 01000")
                                                  << exactly(malformed + QStringLiteral("the sequence \"01000\" is not a number "
                                                                                        "from 0 to 9223372036854775807 without "
                                                                                        "sign or leading zeros"));
    QTest::newRow("expiry in another form") << body << true << withLine(3, "expires 2027-01-16")
                                            << exactly(malformed + QStringLiteral("the expiry \"2027-01-16\" is not a UTC time "
                                                                                  "such as 2027-01-16T00:00:00Z"));
    QByteArray notBase64 = valid;
    notBase64[notBase64.size() - 10] = '*';
    QTest::newRow("bad base64") << body << true << notBase64 << exactly(malformed + QStringLiteral("the signature is not base64"));
    QTest::newRow("signature of 63 bytes")
        << body << true << signedLines + "signature " + QByteArray::fromBase64(signatureLine.mid(10)).left(63).toBase64() + '\n'
        << exactly(malformed + QStringLiteral("the signature has 63 bytes, not 64"));
    // It would verify, but nothing beyond 1 KiB is read.
    QTest::newRow("over 1 KiB") << body << true << withLine(1, "path /" + QByteArray(1024, 'a'))
                                << exactly(QStringLiteral("the statement is larger than 1024 bytes"));
    // The signed Flash meta information and its statement, served as the application's.
    QTest::newRow("another path") << flashBody << true
                                  << m_key.statementFile(TestSigningKey::statementHead(flashMetaPath, 1000, monthAhead()), flashBody)
                                  << exactly(QStringLiteral("statement is for /Flash/flash.meta.info"));
    QTest::newRow("expired") << body << true
                             << m_key.statementFile(TestSigningKey::statementHead(applicationMetaPath, 1000,
                                                                                  QStringLiteral("2026-01-16T00:00:00Z")),
                                                    body)
                             << exactly(QStringLiteral("expired at 2026-01-16T00:00:00Z, the computer's clock says "))
            + QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
    QTest::newRow("other key") << body << true << m_otherKey.statementFile(head, body) << noKey;
    QTest::newRow("one flipped bit in the body") << otherVersion << true << valid << noKey;
}

void tst_ApplicationDownloader::statementRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, statementServed);
    QFETCH(QByteArray, statement);
    QFETCH(QString, failure);
    const QString tree = makeSignedTree();
    QVERIFY(!tree.isEmpty());
    const QString statementFile = tree + statementPath(applicationMetaPath);
    QVERIFY(TestFiles::write(tree + applicationMetaPath, body));
    QVERIFY(statementServed ? TestFiles::write(statementFile, statement) : QFile::remove(statementFile));
    NginxHost primary(tree, primaryPort);
    NginxHost secondary(tree, secondaryPort);
    QVERIFY2(primary.start(), qPrintable(primary.errorString()));
    QVERIFY2(secondary.start(), qPrintable(secondary.errorString()));
    Run run;
    run.downloader.setMetaInfoPublicKeys({m_key.publicKey()});

    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("failed"));
    // Every answer is a failed attempt: twenty of them, each with its statement request.
    const auto requested = [&](const QString &path) {
        return primary.requestedPaths().count(path) + secondary.requestedPaths().count(path);
    };
    QTRY_COMPARE(requested(statementPath(applicationMetaPath)), 20);
    QCOMPARE(requested(applicationMetaPath), 20);
    // The Flash meta information was accepted, yet nothing at all was downloaded.
    for (const QString &path : primary.requestedPaths() + secondary.requestedPaths())
        QVERIFY2(path.endsWith(QLatin1String(".meta.info")) || path.endsWith(QLatin1String(".meta.info.sig")),
                 qPrintable(path));
    QCOMPARE(TestFiles::filesBelow(KoPath::instance()->applicationDir()), QStringList());
    QCOMPARE(TestFiles::filesBelow(KoPath::instance()->flashDir()), QStringList());
    QCOMPARE(run.downloader.downloadedVersion().value(), 0u);
    QCOMPARE(KaMetaInfoSequenceStore().highest(applicationMetaPath), 0);

    const QStringList log = capturedLog();
    const QString warning = QStringLiteral("warning: Meta info file [/Vanto/latest.meta.info] signature check failed: ");
    const QStringList refusals = log.filter(QStringLiteral("signature check failed"));
    QCOMPARE(refusals.size(), 20);
    const QRegularExpression expected(QLatin1Char('^') + QRegularExpression::escape(warning) + failure + QLatin1Char('$'));
    QVERIFY(expected.isValid());
    for (const QString &refusal : refusals)
        QVERIFY2(expected.match(refusal).hasMatch(), qPrintable(refusal));
    QCOMPARE(log.filter(QStringLiteral("Meta info file [/Flash/flash.meta.info] is downloaded")).size(), 1);
    QVERIFY2(expected.match(log.at(log.size() - 2)).hasMatch(), qPrintable(log.at(log.size() - 2)));
    QCOMPARE(log.last(), QStringLiteral("warning: Meta info file download failed"));
}

void tst_ApplicationDownloader::olderStatementRefused_data()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    QTest::addColumn<qint64>("secondSequence");
    QTest::addColumn<bool>("accepted");

    // The first run accepts sequence 1000 for both paths.
    QTest::newRow("lower") << qint64(999) << false;
    // The same statement fetched again.
    QTest::newRow("equal") << qint64(1000) << true;
    QTest::newRow("higher") << qint64(1001) << true;
}

void tst_ApplicationDownloader::olderStatementRefused()
{
    QFETCH(qint64, secondSequence);
    QFETCH(bool, accepted);
    const QString first = makeSignedTree(1000);
    const QString second = makeSignedTree(secondSequence);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    {
        NginxHost host(first, primaryPort);
        QVERIFY2(host.start(), qPrintable(host.errorString()));
        Run run;
        run.downloader.setMetaInfoPublicKeys({m_key.publicKey()});
        QVERIFY(run.download());
        QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    }

    // A later run, by another downloader as after a restart, served the second tree by both hosts.
    NginxHost primary(second, primaryPort);
    NginxHost secondary(second, secondaryPort);
    QVERIFY2(primary.start(), qPrintable(primary.errorString()));
    QVERIFY2(secondary.start(), qPrintable(secondary.errorString()));
    Run run;
    run.downloader.setMetaInfoPublicKeys({m_key.publicKey()});
    QVERIFY(run.download());
    QCOMPARE(run.events.last(), accepted ? QStringLiteral("succeed") : QStringLiteral("failed"));
    const QStringList refusals = capturedLog().filter(QStringLiteral("signature check failed"));
    const KaMetaInfoSequenceStore store;
    if (accepted) {
        QCOMPARE(refusals, QStringList());
        QCOMPARE(store.highest(flashMetaPath), secondSequence);
        QCOMPARE(store.highest(applicationMetaPath), secondSequence);
    } else {
        // The Flash meta information is asked for twenty times, and never accepted.
        QCOMPARE(refusals.size(), 20);
        QCOMPARE(refusals.count(QStringLiteral("warning: Meta info file [/Flash/flash.meta.info] signature check failed: "
                                               "sequence 999 is older than 1000")),
                 20);
        QCOMPARE(store.highest(flashMetaPath), 1000);
        QCOMPARE(primary.requestedPaths().count(applicationMetaPath) + secondary.requestedPaths().count(applicationMetaPath), 0);
    }
}

void tst_ApplicationDownloader::statementStallCounted()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    // Ten seconds of silence on a statement: aborted, counted as a failed attempt, asked again.
    const QString tree = makeSignedTree();
    QVERIFY(!tree.isEmpty());
    FaultHost host(primaryPort);
    serveTree(host, tree);
    const QString statement = statementPath(applicationMetaPath);
    host.fail(statement, FaultHost::Fault::Stall, 10, 1);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    Run run;
    run.downloader.setMetaInfoPublicKeys({m_key.publicKey()});

    QElapsedTimer timer;
    timer.start();
    QVERIFY(run.download(30000));
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    QVERIFY(timer.elapsed() >= stallTimeout);
    verifyInstalled();
    QStringList expected = withStatements(m_downloadOrder);
    expected.insert(expected.indexOf(statement) + 1, applicationMetaPath);
    expected.insert(expected.indexOf(statement) + 2, statement);
    QCOMPARE(host.requestedPaths(), expected);
    const QStringList log = capturedLog();
    QCOMPARE(log.filter(QStringLiteral("signature check failed")),
             QStringList{QStringLiteral("warning: Meta info file [/Vanto/latest.meta.info] signature check failed: "
                                        "the statement stalled for 10 s")});
    QCOMPARE(log.filter(QStringLiteral("warning: Update request [")),
             QStringList{QStringLiteral("warning: Update request [https://%1%2] failed: stalled for 10 s")
                             .arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST), statement)});
}

void tst_ApplicationDownloader::badStatementChangesHost()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    // The primary host serves the Flash meta information with a statement by a key the
    // launcher does not know; three refusals send the run to the secondary host.
    const QString badTree = makeSignedTree();
    const QString goodTree = makeSignedTree();
    QVERIFY(!badTree.isEmpty() && !goodTree.isEmpty());
    QVERIFY(TestFiles::write(badTree + statementPath(flashMetaPath),
                             m_otherKey.statementFile(TestSigningKey::statementHead(flashMetaPath, 1000, monthAhead()),
                                                      TestFiles::read(badTree + flashMetaPath))));
    NginxHost primary(badTree, primaryPort);
    NginxHost secondary(goodTree, secondaryPort);
    QVERIFY2(primary.start(), qPrintable(primary.errorString()));
    QVERIFY2(secondary.start(), qPrintable(secondary.errorString()));
    Run run;
    run.downloader.setMetaInfoPublicKeys({m_key.publicKey()});

    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    verifyInstalled();
    const QStringList attempt = {flashMetaPath, statementPath(flashMetaPath)};
    QTRY_COMPARE(primary.requestedPaths(), attempt + attempt + attempt);
    QTRY_COMPARE(secondary.requestedPaths(), withStatements(m_downloadOrder));
    QCOMPARE(capturedLog().filter(QStringLiteral("signature check failed: no public key verifies the signature")).size(), 3);
}

void tst_ApplicationDownloader::slowRetrievalCutOff_data()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("interval"); // ms between two bytes that the primary host sends
    QTest::addColumn<KaApplicationDownloader::SlowRetrievalBounds>("bounds");
    QTest::addColumn<QString>("cutOff"); // a regular expression; empty: nothing is cut off

    // The bounds are shortened: the meta-information deadline, or the file window, to 2 s.
    const KaApplicationDownloader::SlowRetrievalBounds shortDeadline{2000, 60000, 64 * 1024};
    const KaApplicationDownloader::SlowRetrievalBounds shortWindow{30000, 2000, 64 * 1024};
    const QString file = serverFile(QStringLiteral("chrome.dll_z"));
    const auto deadline = [](const QString &path) {
        return QRegularExpression::escape(
            QStringLiteral("warning: Meta info file [%1] did not complete within 2 s, it is cut off").arg(path));
    };
    QTest::newRow("meta information") << flashMetaPath << 5000 << shortDeadline << deadline(flashMetaPath);
    QTest::newRow("statement") << statementPath(applicationMetaPath) << 5000 << shortDeadline
                               << deadline(statementPath(applicationMetaPath));
    // The window may or may not still hold the first byte.
    QTest::newRow("file") << file << 5000 << shortWindow
                          << QRegularExpression::escape(QStringLiteral("warning: Served stream [https://%1%2] delivered ")
                                                            .arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST), file))
            + QStringLiteral("[01]") + QRegularExpression::escape(QStringLiteral(" bytes in its last 2 s, less than 65536, it is cut off"));
    // A slow host that keeps above the bound (about 500 bytes a second against 128) is not cut off.
    QTest::newRow("slow but above the bound") << QStringLiteral("/Flash/%1.dll").arg(flashVersion) << 2
                                              << KaApplicationDownloader::SlowRetrievalBounds{30000, 2000, 256} << QString();
}

void tst_ApplicationDownloader::slowRetrievalCutOff()
{
    QFETCH(QString, path);
    QFETCH(int, interval);
    QFETCH(KaApplicationDownloader::SlowRetrievalBounds, bounds);
    QFETCH(QString, cutOff);
    // The primary host drips one path byte by byte, every time; the secondary host serves all.
    const QString tree = makeSignedTree();
    QVERIFY(!tree.isEmpty());
    FaultHost primary(primaryPort);
    serveTree(primary, tree);
    primary.fail(path, FaultHost::Fault::Drip, interval);
    NginxHost secondary(tree, secondaryPort);
    QVERIFY2(primary.start(), qPrintable(primary.errorString()));
    QVERIFY2(secondary.start(), qPrintable(secondary.errorString()));
    Run run;
    run.downloader.setMetaInfoPublicKeys({m_key.publicKey()});
    run.downloader.setSlowRetrievalBounds(bounds);

    QVERIFY(run.download(40000));
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    verifyInstalled();
    const QStringList log = capturedLog();
    if (cutOff.isEmpty()) {
        QCOMPARE(log.filter(QStringLiteral("cut off")), QStringList());
        QCOMPARE(primary.requestedPaths(), withStatements(m_downloadOrder));
        QCOMPARE(secondary.requestedPaths(), QStringList());
        return;
    }
    // Three attempts cut off, after which the other host completes the install.
    const QStringList cutOffs = log.filter(QStringLiteral("cut off"));
    QCOMPARE(cutOffs.size(), 3);
    const QRegularExpression expected(QLatin1Char('^') + cutOff + QLatin1Char('$'));
    for (const QString &line : cutOffs)
        QVERIFY2(expected.match(line).hasMatch(), qPrintable(line));
    QCOMPARE(primary.requestedPaths().count(path), 3);
    QCOMPARE(primary.requestedPaths().last(), path);
    QCOMPARE(secondary.requestedPaths().first(), path.endsWith(QLatin1String(".sig")) ? applicationMetaPath : path);
}

void tst_ApplicationDownloader::metaInfoDripCutOffAtThirtySeconds()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    // One byte every 5 s never trips the 10 s stall timer; the 30 s deadline ends the attempt.
    FaultHost host(primaryPort);
    serveTree(host);
    host.fail(applicationMetaPath, FaultHost::Fault::Drip, 5000, 1);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    Run run;

    QElapsedTimer timer;
    timer.start();
    QVERIFY(run.download(60000));
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    QVERIFY(timer.elapsed() >= 30000);
    verifyInstalled();
    QStringList expected = m_downloadOrder;
    expected.insert(expected.indexOf(applicationMetaPath), applicationMetaPath);
    QCOMPARE(host.requestedPaths(), expected);
    const QStringList log = capturedLog();
    QCOMPARE(log.filter(QStringLiteral("cut off")),
             QStringList{QStringLiteral("warning: Meta info file [/Vanto/latest.meta.info] did not complete within 30 s, "
                                        "it is cut off")});
    QCOMPARE(log.filter(QStringLiteral("warning: Update request [")),
             QStringList{QStringLiteral("warning: Update request [https://%1%2] failed: too slow")
                             .arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST), applicationMetaPath)});
}

void tst_ApplicationDownloader::onlyWholeReplyOfStatus200Counts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("argument");
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("hops");
    QTest::addColumn<QString>("failure");

    const QString primary = QStringLiteral(VANTO_PRIMARY_UPDATE_HOST);
    const QString secondary = QStringLiteral(VANTO_SECONDARY_UPDATE_HOST);
    const auto requestFailed = [&](const QString &path, const QString &reason) {
        return QStringLiteral("warning: Update request [https://%1%2] failed: %3").arg(primary, path, reason);
    };
    const int status = int(FaultHost::Fault::Status);
    const int redirect = int(FaultHost::Fault::Redirect);
    // The first answer of path fails (or is followed); the next one is whole.
    for (const int code : {204, 206, 304}) {
        QTest::addRow("meta information, status %d", code)
            << flashMetaPath << status << code << QString() << 0 << requestFailed(flashMetaPath, QStringLiteral("status %1").arg(code));
    }
    QTest::newRow("meta information, redirect without target")
        << flashMetaPath << status << 302 << QString() << 0 << requestFailed(flashMetaPath, QStringLiteral("status 302"));
    // Only the failed part is asked for again, as soon as its answer begins.
    const QString part2 = serverFile(QStringLiteral("browser/Vanto.exe_z.part2"));
    QTest::newRow("file part, status 204") << part2 << status << 204 << QString() << 0
                                           << requestFailed(part2, QStringLiteral("status 204"));
    QTest::newRow("redirect on the same host") << flashMetaPath << redirect << 302 << QString() << 1 << QString();
    QTest::newRow("three redirects") << flashMetaPath << redirect << 307 << QString() << 3 << QString();
    QTest::newRow("four redirects") << flashMetaPath << redirect << 301 << QString() << 4
                                    << requestFailed(flashMetaPath, QStringLiteral("more than 3 redirects"));
    const QString plain = QStringLiteral("http://%1/hop1").arg(primary);
    QTest::newRow("redirect to plain HTTP")
        << flashMetaPath << redirect << 302 << plain << 0
        << requestFailed(flashMetaPath, QStringLiteral("redirected to [%1], not HTTPS on the same host").arg(plain));
    const QString elsewhere = QStringLiteral("https://%1/hop1").arg(secondary);
    QTest::newRow("redirect to another host")
        << flashMetaPath << redirect << 302 << elsewhere << 0
        << requestFailed(flashMetaPath, QStringLiteral("redirected to [%1], not HTTPS on the same host").arg(elsewhere));
    // Asked for without encoding: a compressed answer is not inflated, whatever its size.
    QTest::newRow("gzip-encoded meta information")
        << flashMetaPath << int(FaultHost::Fault::Gzip) << 0 << QString() << 0
        << QStringLiteral("critical: Meta info file [%1] cannot be parsed, host: [%2]").arg(flashMetaPath, primary);
}

// A reply counts only with status 200 and its whole body; a redirect is followed only to
// HTTPS on the same host, at most three hops. Anything else is one failed attempt that says
// why, and the next attempt asks for the same path again.
void tst_ApplicationDownloader::onlyWholeReplyOfStatus200Counts()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    QFETCH(QString, path);
    QFETCH(int, fault);
    QFETCH(int, argument);
    QFETCH(QString, location);
    QFETCH(int, hops);
    QFETCH(QString, failure);
    FaultHost host(primaryPort);
    FaultHost secondary(secondaryPort);
    serveTree(host);
    const QString hop = QStringLiteral("https://%1/hop%2").arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST));
    if (fault == int(FaultHost::Fault::Redirect)) {
        host.redirect(path, argument, location.isEmpty() ? hop.arg(1) : location, 1);
        for (int i = 1; i <= hops; ++i) {
            const QString hopPath = QStringLiteral("/hop%1").arg(i);
            host.serveFile(hopPath, m_tree + path);
            if (i < hops)
                host.redirect(hopPath, argument, hop.arg(i + 1));
        }
    } else {
        host.fail(path, FaultHost::Fault(fault), argument, 1);
    }
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    QVERIFY2(secondary.start(), qPrintable(secondary.errorString()));
    Run run;

    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    verifyInstalled();
    QCOMPARE(host.requestedPaths().count(path), failure.isEmpty() ? 1 : 2);
    for (const QString &other : m_downloadOrder) {
        if (other != path)
            QCOMPARE(host.requestedPaths().count(other), 1);
    }
    QCOMPARE(secondary.requestedPaths(), QStringList());
    const QStringList log = capturedLog();
    const QStringList failures = log.filter(QStringLiteral("warning: Update request [")) + log.filter(QStringLiteral("cannot be parsed"));
    QCOMPARE(failures, failure.isEmpty() ? QStringList() : QStringList{failure});
}

// A full disk is no fault of the host's: the reply is cut off at once, nothing is asked for
// again to be thrown away, and the run ends saying why. Once there is room, a new run completes.
void tst_ApplicationDownloader::diskFullEndsRunAtOnce()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    if (const char *reason = SmallFileSystem::unavailableReason())
        QSKIP(reason);
    SmallFileSystem staging(KoPath::instance()->tempDir(), 96);
    QVERIFY2(staging.isMounted(), "mount -t tmpfs failed");
    NginxHost host(m_tree, primaryPort);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    Run run;

    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("failed"));
    QCOMPARE(run.failureKind(), KaInstallFailure::Kind::DiskFull);
    QCOMPARE(run.retrying.size(), 0);
    const QStringList requested = host.requestedPaths();
    QCOMPARE(requested.size(), QSet<QString>(requested.cbegin(), requested.cend()).size());
    const QStringList log = capturedLog();
    QCOMPARE(log.filter(QStringLiteral("warning: Not enough disk space for [")).size(), 1);
    QVERIFY2(log.filter(QStringLiteral("warning: Not enough disk space")).first().endsWith(QLatin1String("No space left on device")),
             qPrintable(log.join(QLatin1Char('\n'))));

    QVERIFY(staging.resize(16 * 1024));
    QVERIFY(run.download());
    QCOMPARE(run.events.last(), QStringLiteral("succeed"));
    verifyInstalled();
}

// While one run works on the staging folder, another one of the same user touches nothing
// there and says that another launcher installs; once the first has ended, it may run.
void tst_ApplicationDownloader::anotherLauncherInstalls()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    FaultHost host(primaryPort);
    serveTree(host);
    // The first run stays in the middle of its Flash plug-in for a while.
    const QString flashFile = QStringLiteral("/Flash/%1.dll").arg(flashVersion);
    host.fail(flashFile, FaultHost::Fault::Drip, 1, 1);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    Run first;
    Run second;

    first.downloader.download();
    QTRY_VERIFY(host.requestedPaths().contains(flashFile));
    const int requests = host.requestedPaths().size();
    QVERIFY(second.download());
    QCOMPARE(second.events, QStringList{QStringLiteral("failed")});
    QCOMPARE(second.failureKind(), KaInstallFailure::Kind::AnotherInstall);
    QCOMPARE(host.requestedPaths().size(), requests);
    QTRY_COMPARE_WITH_TIMEOUT(first.succeed.size(), 1, 20000);
    verifyInstalled();
    QCOMPARE(host.requestedPaths().count(flashFile), 1);

    QVERIFY(second.download());
    QCOMPARE(second.events.last(), QStringLiteral("succeed"));
}

// However the hosts fail, a run in which nothing of the update arrives gives up at the
// deadline instead of going through its twenty attempts.
void tst_ApplicationDownloader::noProgressDeadlineEndsRun()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    FaultHost primary(primaryPort);
    serveTree(primary);
    primary.fail(flashMetaPath, FaultHost::Fault::Status, 404);
    QVERIFY2(primary.start(), qPrintable(primary.errorString()));
    Run run;
    run.downloader.setNoProgressDeadline(0);

    QVERIFY(run.download());
    QCOMPARE(run.events, QStringList{QStringLiteral("failed")});
    QCOMPARE(primary.requestedPaths(), QStringList{flashMetaPath});
    QCOMPARE(run.retrying.size(), 0);
    const QStringList log = capturedLog();
    QCOMPARE(log.filter(QStringLiteral("Nothing of the update arrived")).size(), 1);
    QCOMPARE(log.last(), QStringLiteral("warning: Meta info file download failed"));
}

// Update requests trust exactly the system's roots and the build's own authorities: one that
// someone put into a certificate folder that OpenSSL consults on demand is never asked. On
// Windows such folders lie at the root of the current drive, where any user can create them;
// here the system's own folder stands in for them.
void tst_ApplicationDownloader::certificateFoldersOnDiskNotTrusted()
{
#ifndef Q_OS_LINUX
    QSKIP("the folder planted in is Linux's own");
#else
    if (::geteuid() != 0)
        QSKIP("only root can plant a certificate in the system's folder");
    const QString plantedCa = TestPki::directory() + QStringLiteral("/untrusted-ca.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"),
                                             QStringLiteral("-in"), plantedCa});
    QVERIFY(openssl.waitForFinished() && openssl.exitCode() == 0);
    const QString planted = QStringLiteral("/etc/ssl/certs/%1.0").arg(QString::fromLatin1(openssl.readAllStandardOutput().trimmed()));
    QVERIFY2(!QFile::exists(planted), qPrintable(planted));
    QVERIFY(QFile::copy(plantedCa, planted));
    const auto unplant = qScopeGuard([&planted] { QFile::remove(planted); });
    FaultHost host(0, TestPki::ServerCertificate::Untrusted);
    host.serveData(QStringLiteral("/probe"), "probe");
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    const auto fetch = [&host](const QSslConfiguration &configuration) {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/probe").arg(host.port())));
        request.setSslConfiguration(configuration);
        QNetworkReply *reply = manager.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        return finished.wait(10000) ? reply->error() : QNetworkReply::TimeoutError;
    };

    // Qt's own default finds the planted authority on demand and trusts the host...
    QCOMPARE(fetch(QSslConfiguration::defaultConfiguration()), QNetworkReply::NoError);
    // ...the update requests never do, with or without the build's extra authorities.
    QCOMPARE(fetch(makeUpdateSslConfiguration({})), QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(fetch(updateSslConfiguration()), QNetworkReply::SslHandshakeFailedError);
#endif
}

QTEST_GUILESS_MAIN(tst_ApplicationDownloader)
#include "tst_applicationdownloader.moc"
