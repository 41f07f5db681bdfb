/*
 * Checks how a KaLauncher reacts to the signals of its install side, from the first status text to
 * the end of the event loop. In the cases that follow a run a FakeInstallSide takes the place of
 * window and downloader: the case emits one of its signals and reads back the text, progress or
 * retry offer the controller set on it. Where it matters whether the flow ends by itself,
 * quitsWithin runs the event loop and reports it. What was installed or started is read afterwards
 * from the registry and from the records of the fake programs.
 */
#include "launcher/kalauncher.h"

#include "common/kopath.h"
#include "common/koregistrykey.h"
#include "common/kosettings.h"
#include "fakeinstallside.h"
#include "fakeproducts.h"
#include "installingwindow.h"
#include "launcher/installmodule.h"
#include "logcapture.h"
#include "nginxhost.h"
#include "productbuild.h"
#include "ui/kalauncherinstallingwidget.h"
#include "ui/translation.h"
#include "vantobuildconfig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <utility>

namespace {

const QString buildVersion = QStringLiteral("2.2.8.5");
const QString flashVersion = QStringLiteral("21.0.0.242");
// Added to the program name, these options make the launcher behave as one started by another
// launcher: after a failure it quits by itself instead of waiting for the user.
const QStringList launcherOptions{QStringLiteral("--launcher-path"), QStringLiteral("/opt/other/Vanto-Launcher.exe"),
                                  QStringLiteral("--launcher-version"), QStringLiteral("2.2.7.1")};
// The flow quits one second after its end; this leaves room for a slow machine.
const int quitWaitMs = 4000;
// How long a run that must not quit is watched.
const int stayWatchMs = 1500;

// The host macro must name a port. QUrl::port() returns -1 when there is none, and as a quint16
// that would become 65535.
quint16 primaryPort()
{
    return QUrl(QStringLiteral("https://" VANTO_PRIMARY_UPDATE_HOST)).port();
}

// The label is found by its object name. If the window renames it, findChild returns null and the
// call to text() crashes rather than fails.
QString infoText(const KaLauncherInstallingWidget *window)
{
    return window->findChild<QLabel *>(QStringLiteral("infoPanel"))->text();
}

// Needs no object name because the window holds a single progress bar.
int progressValue(const KaLauncherInstallingWidget *window)
{
    return window->findChild<QProgressBar *>()->value();
}

// Runs the event loop until the flow quits it (true) or the time is up (false).
bool quitsWithin(int milliseconds)
{
    QTimer limit;
    limit.setSingleShot(true);
    // A regular quit() makes exec() return 0, so the exit code 1 marks the time-out. A quit()
    // before exec() runs has no effect, so whatever ends the flow must happen inside this loop.
    // The timer is local and cannot end the loop of a later call.
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    limit.start(milliseconds);
    return QCoreApplication::exec() == 0;
}

// The command line the installer registered to start at login. installerFailed relies on a missing
// value being read as an empty string.
QString autostartExec()
{
    return KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"))
        .value(QStringLiteral("Vanto_Run"))
        .toString();
}

} // namespace

// The controller's reaction to the install side and the installer: status texts, progress, the
// installation in its worker thread, the browser start and the end of the event loop. The
// cases that follow a run hand the controller a fake side and emit its signals; one runs the
// install module's own side, window and downloader, against the test update host.
class tst_KaLauncherFlow : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init before each case and again before each data row. A slot ending in _data
    // only fills the table for the case of the same name.
    void initTestCase();
    void init();
    void downloadInstallsAndStarts();
    void progressValues_data();
    void progressValues();
    void downloadFailed_data();
    void downloadFailed();
    void retryingShown();
    void retryStartsAnotherRun();
    void downloadedBuildIncomplete_data();
    void downloadedBuildIncomplete();
    void installerFailed();
    void preUpdatingCopyRunning();
    void offeredVersionAlreadyInstalled_data();
    void offeredVersionAlreadyInstalled();

private:
    // Holds the record files, the published build and the copied program, and removes them when
    // the test object is destroyed.
    QTemporaryDir m_work;
};

void tst_KaLauncherFlow::initTestCase()
{
    // filePath() returns an empty string for an invalid directory, so this check comes before a
    // path is built from it. A failure here keeps the cases from running.
    QVERIFY(m_work.isValid());
    FakeProducts::useProductNames();
    KoSettings::instance()->setDisplayName(QStringLiteral("Vanto"));
    FakeProducts::setRecordFile(m_work.filePath(QStringLiteral("records.jsonl")));
}

// Several cases expect no records and no autostart entry at all, so what one case or data row
// leaves behind must not reach the next.
void tst_KaLauncherFlow::init()
{
    FakeProducts::clearUserState();
    FakeProducts::setRecordFile(m_work.filePath(QStringLiteral("records.jsonl")));
}

void tst_KaLauncherFlow::downloadInstallsAndStarts()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    ProductBuild build(buildVersion, flashVersion);
    QVERIFY2(build.publish(m_work.filePath(QStringLiteral("complete"))), qPrintable(build.errorString()));
    NginxHost host(build.treePath(), primaryPort());
    QVERIFY2(host.start(), qPrintable(host.errorString()));

    KaLauncher launcher(QStringList{QStringLiteral("Vanto-Launcher.exe")}, nullptr);
    QCOMPARE(launcher.mode(), KaLauncher::Mode::InstallFirst);
    // The install module's own side, handed over here so that the test can listen to it after
    // the controller does.
    std::unique_ptr<KaInstallSide> side = installModule()->makeInstallSide();
    // The plain pointer is taken before the move, which hands the side over to the launcher and
    // leaves the unique_ptr empty. It stays usable only as long as the launcher keeps the side.
    const KaInstallSide *installSide = side.get();
    launcher.setInstallSide(std::move(side));
    launcher.showInstallingWidget();
    const KaLauncherInstallingWidget *window = installingWindow();
    QVERIFY(window);
    // Watches what the window shows right after the controller has reacted to each signal.
    QObject watcher;
    QList<int> progress;
    QList<int> shown;
    // With the watcher as context the connections end when it is destroyed. It is declared after
    // the launcher and so goes first, which keeps a signal sent while the launcher is torn down
    // from reaching the lists. Both lists grow by one entry for each signal and can be compared
    // item by item.
    connect(installSide, &KaInstallSide::progressValueChanged, &watcher, [&](int value) {
        progress << value;
        shown << progressValue(window);
    });
    QStringList texts;
    connect(installSide, &KaInstallSide::succeeded, &watcher, [&] { texts << infoText(window); });

    launcher.install();
    // The text is set within install() itself, before the event loop has run.
    QCOMPARE(infoText(window), QStringLiteral("Connect to host..."));
    QVERIFY(quitsWithin(60000));

    // The bar follows the downloader but holds at 99 until the installation is done.
    QVERIFY(progress.size() >= 2);
    QCOMPARE(progress.last(), 100);
    // The expected bar values: a run that reports 0, 50 and 100 must have shown 0, 50 and 99.
    QList<int> capped;
    for (int value : progress)
        capped << qMin(value, 99);
    QCOMPARE(shown, capped);
    // The window appends the percentage to its label, so a single "99%" shows that the status text
    // is set anew before each value. The list with one entry also proves that the side succeeded
    // exactly once.
    QCOMPARE(texts, QStringList{QStringLiteral("Downloading...99%")});
    QCOMPARE(progressValue(window), 100);
    QCOMPARE(infoText(window), QStringLiteral("Start Vanto..."));

    QCOMPARE(autostartExec(), QDir::toNativeSeparators(KoSettings::instance()->runExecutablePath()));
    const QString versionDir = KoPath::instance()->versionDir(KaVersion(buildVersion));
    // value(0) gives an empty list when the browser was never started, so the comparison below
    // fails instead of reading past the end.
    const QStringList browsers = FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")).value(0);
    // The whole list is compared, so an added, dropped or reordered argument fails too. In the
    // extension argument one arg() call replaces both %1 with the version's folder.
    QCOMPARE(browsers,
             (QStringList{QStringLiteral("--use-spdy=off"),
                          QStringLiteral("--ppapi-flash-path=%1")
                              .arg(QDir::toNativeSeparators(KoPath::instance()->flashDir() + QLatin1Char('/')
                                                            + flashVersion + QStringLiteral(".dll"))),
                          QStringLiteral("--ppapi-flash-version=%1").arg(flashVersion),
                          QStringLiteral("--load-extension=%1/extensions/lineSelector,%1/extensions/screenshot")
                              .arg(versionDir)}));
}

// The controller caps values from above only, as qMin(value, 99) does: 75 passes as it is, 100 and
// 150 both become 99, and -5 stays -5.
void tst_KaLauncherFlow::progressValues_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QList<int>>("shown");

    QTest::newRow("steps") << QList<int>{0, 25, 50, 75} << QList<int>{0, 25, 50, 75};
    QTest::newRow("last step held at 99") << QList<int>{0, 100} << QList<int>{0, 99};
    QTest::newRow("beyond the end") << QList<int>{150} << QList<int>{99};
    // The window's bar ignores a negative value.
    QTest::newRow("negative passes unchanged") << QList<int>{-5} << QList<int>{-5};
}

void tst_KaLauncherFlow::progressValues()
{
    QFETCH(QList<int>, values);
    QFETCH(QList<int>, shown);

    KaLauncher launcher(QStringList{QStringLiteral("Vanto-Launcher.exe")}, nullptr);
    FakeInstallSide *side = FakeInstallSide::giveTo(launcher);
    for (int value : values)
        emit side->progressValueChanged(value);
    QCOMPARE(side->progressValues(), shown);
    // The fake side keeps text and values apart, so no percentage follows the text here as it
    // would in the real window.
    QCOMPARE(side->infoText(), QStringLiteral("Downloading..."));
}

void tst_KaLauncherFlow::downloadFailed_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("quits");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");

    const QString failed = QStringLiteral("Download failed!!");
    // The kind travels through the table as an int, so the enum need not be known to Qt's
    // meta-type system. The case casts it back.
    const int download = int(KaInstallFailure::Kind::Download);
    QTest::newRow("started by the user") << QStringList() << false << download << failed;
    QTest::newRow("started by another launcher") << launcherOptions << true << download << failed;
    QTest::newRow("disk full") << QStringList() << false << int(KaInstallFailure::Kind::DiskFull)
                               << QStringLiteral("Download failed: not enough disk space!!");
    QTest::newRow("another launcher installs")
        << QStringList() << false << int(KaInstallFailure::Kind::AnotherInstall)
        << QStringLiteral("Another Vanto is already running, please try again later.");
}

void tst_KaLauncherFlow::downloadFailed()
{
    QFETCH(QStringList, options);
    QFETCH(bool, quits);
    QFETCH(int, kind);
    QFETCH(QString, text);

    KaLauncher launcher(QStringList{QStringLiteral("Vanto-Launcher.exe")} + options, nullptr);
    FakeInstallSide *side = FakeInstallSide::giveTo(launcher);
    // Must exist before the signal is emitted, because the controller logs the failure while
    // handling it.
    LogCapture log;
    emit side->failed({KaInstallFailure::Kind(kind), QStringLiteral("the reason")});
    QCOMPARE(side->infoText(), text);
    QCOMPARE(log.texts(QtCriticalMsg), QStringList{QStringLiteral("Download failed: the reason")});
    // A launcher that stays offers to try again; one that quits by itself does not.
    QCOMPARE(side->isRetryOffered(), !quits);
    // A run that must quit gets 4000 ms. One that must stay is watched for 1500 ms, which is
    // longer than the one second after which a wrong quit would come.
    QCOMPARE(quitsWithin(quits ? quitWaitMs : stayWatchMs), quits);
    QCOMPARE(FakeProducts::records().size(), 0);
}

// The number the side sends goes into the text unchanged.
void tst_KaLauncherFlow::retryingShown()
{
    KaLauncher launcher(QStringList{QStringLiteral("Vanto-Launcher.exe")}, nullptr);
    FakeInstallSide *side = FakeInstallSide::giveTo(launcher);
    emit side->retrying(3);
    QCOMPARE(side->infoText(), QStringLiteral("Connection problem, trying again (3)..."));
}

// The window's "Try again" after a failed run starts the next one.
void tst_KaLauncherFlow::retryStartsAnotherRun()
{
    KaLauncher launcher(QStringList{QStringLiteral("Vanto-Launcher.exe")}, nullptr);
    FakeInstallSide *side = FakeInstallSide::giveTo(launcher);
    emit side->failed({KaInstallFailure::Kind::Download, QStringLiteral("the reason")});
    QVERIFY(side->isRetryOffered());
    // The failure alone starts nothing; the count changes only with the request below.
    QCOMPARE(side->downloads(), 0);

    emit side->retryRequested();
    // Emitting the signal is enough: the new run has begun, the offer is withdrawn and the text is
    // back to that of a first run before the event loop gets a turn.
    QCOMPARE(side->downloads(), 1);
    QVERIFY(!side->isRetryOffered());
    QCOMPARE(side->infoText(), QStringLiteral("Connect to host..."));
}

// Shares the rows of downloadFailed. Only options and quits are fetched; the failure kind and its
// text play no part once the download has succeeded.
void tst_KaLauncherFlow::downloadedBuildIncomplete_data()
{
    downloadFailed_data();
}

void tst_KaLauncherFlow::downloadedBuildIncomplete()
{
    QFETCH(QStringList, options);
    QFETCH(bool, quits);

    // The build arrived without its run executable: no complete version exists.
    QVERIFY(FakeProducts::installVersion(buildVersion));
    QVERIFY(QFile::remove(KoSettings::instance()->versionFilePath(QStringLiteral("VantoRun.exe"), KaVersion(buildVersion))));
    KaLauncher launcher(QStringList{QStringLiteral("Vanto-Launcher.exe")} + options, nullptr);
    FakeInstallSide *side = FakeInstallSide::giveTo(launcher);
    LogCapture log;
    emit side->succeeded();

    const QString text = side->infoText();
    QCOMPARE(text, failureTextWithDownloadLink());
    QVERIFY(text.contains(QStringLiteral("<a href=\"%1/Vanto/Vanto-Launcher.exe\">Vanto</a>")
                              .arg(QStringLiteral(VANTO_DOWNLOAD_PAGE_URL))));
    QCOMPARE(log.texts(QtInfoMsg), QStringList{QStringLiteral("Download succeed")});
    // Both messages are expected: the download itself counts as a success, and the unusable build
    // is reported separately as critical.
    QCOMPARE(log.texts(QtCriticalMsg),
             QStringList{QStringLiteral("Download succeed but downloaded versions is not valid")});
    QCOMPARE(quitsWithin(quits ? quitWaitMs : stayWatchMs), quits);
    QCOMPARE(FakeProducts::records().size(), 0);
}

// Unlike in downloadedBuildIncomplete the version is complete here, so the flow gets past that
// check and fails only in the installer.
void tst_KaLauncherFlow::installerFailed()
{
    // A folder where the run executable must go: the installer cannot put it in place.
    QVERIFY(FakeProducts::installVersion(buildVersion));
    QVERIFY(QDir().mkpath(KoSettings::instance()->runExecutablePath()));
    KaLauncher launcher(QStringList{QStringLiteral("Vanto-Launcher.exe")}, nullptr);
    FakeInstallSide *side = FakeInstallSide::giveTo(launcher);
    side->setDownloadedVersion(KaVersion(buildVersion));
    LogCapture log;
    emit side->succeeded();

    // The installation runs in a worker thread, so its result needs the event loop. QTRY_COMPARE
    // keeps processing events until the text matches or its time is up.
    QTRY_COMPARE(side->infoText(), QStringLiteral("Download failed!!"));
    // Why reaches the log file.
    const QStringList warnings = log.texts(QtWarningMsg).filter(QStringLiteral("Install failed: "));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(KoSettings::instance()->runExecutablePath()), qPrintable(warnings.first()));
    // The reason is logged as a warning, not as critical like a failed download or an incomplete
    // build.
    QVERIFY(log.texts(QtCriticalMsg).isEmpty());
    QVERIFY(!quitsWithin(stayWatchMs));
    // A failed installation must leave no autostart entry and start no program.
    QVERIFY(autostartExec().isEmpty());
    QCOMPARE(FakeProducts::records().size(), 0);
}

void tst_KaLauncherFlow::preUpdatingCopyRunning()
{
    QVERIFY(FakeProducts::installVersion(buildVersion));
    const QString preUpdatingCopy = KoPath::instance()->dataDir() + QStringLiteral("/bin/Vanto2-Last.exe");
    QVERIFY(FakeProducts::place(preUpdatingCopy));
    // A pre-updating copy runs under a name in capitals.
    const QString running = m_work.filePath(QStringLiteral("running/VANTO2-LAST.EXE"));
    QVERIFY(QDir().mkpath(QFileInfo(running).path()));
    // QFile::copy neither creates folders nor overwrites a file, hence the mkpath above and the
    // removal here.
    QFile::remove(running);
    QVERIFY(QFile::copy(FakeProducts::program(QStringLiteral("Vanto2-Last.exe")), running));
    QProcess copy;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The copy has to outlive the flow that looks for it: 30000 ms is far more than the 4000 ms
    // the flow gets to quit.
    environment.insert(QStringLiteral("VANTO_FAKE_LIFETIME_MS"), QStringLiteral("30000"));
    // The running copy writes to a record file of its own. Otherwise its start would count among
    // those compared below, where exactly one is expected.
    environment.insert(QStringLiteral("VANTO_FAKE_RECORD"), m_work.filePath(QStringLiteral("running.jsonl")));
    copy.setProcessEnvironment(environment);
    copy.start(running, QStringList());
    QVERIFY(copy.waitForStarted());

    KaLauncher launcher(QStringList{QStringLiteral("Vanto-Launcher.exe")}, nullptr);
    FakeInstallSide *side = FakeInstallSide::giveTo(launcher);
    side->setDownloadedVersion(KaVersion(buildVersion));
    emit side->succeeded();
    QVERIFY(quitsWithin(quitWaitMs));
    copy.kill();
    copy.waitForFinished();

    QCOMPARE(autostartExec(), QDir::toNativeSeparators(KoSettings::instance()->runExecutablePath()));
    // The nested braces stand for one start with an empty argument list, not for an empty list of
    // starts.
    QCOMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto2-Last.exe")), QList<QStringList>{{}});
    QVERIFY(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")).isEmpty());
}

// An equal version counts as already there, so only a strictly newer one lets the run go on.
void tst_KaLauncherFlow::offeredVersionAlreadyInstalled_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("alreadyThere");

    QTest::newRow("same version") << buildVersion << true;
    QTest::newRow("older version") << "2.2.7.201" << true;
    QTest::newRow("newer version") << "2.2.9.0" << false;
}

// The controller leaves this slot unconnected; called, it tells the user when the offered
// build is no newer than the installed one and ends the run.
void tst_KaLauncherFlow::offeredVersionAlreadyInstalled()
{
    QFETCH(QString, offered);
    QFETCH(bool, alreadyThere);

    QVERIFY(FakeProducts::installVersion(buildVersion));
    KaLauncher launcher(QStringList{QStringLiteral("Vanto-Launcher.exe")}, nullptr);
    launcher.showInstallingWidget();
    const KaLauncherInstallingWidget *window = installingWindow();
    QVERIFY(window);
    QString boxText;
    QTimer closer;
    // The message box blocks in an event loop of its own, so a timer has to close it. It checks
    // every 50 ms, does nothing while no box is open, and notes title and text before the click on
    // OK.
    connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxText = box->windowTitle() + QLatin1Char('|') + box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start(50);
    // The slot is called from inside the loop that quitsWithin starts. Called directly, it could
    // end the run before exec() had begun, and that quit would be lost.
    QTimer::singleShot(0, &launcher, [&] {
        // The slot is called by name, so the compiler does not notice when it is renamed or its
        // parameter changes; invokeMethod then returns false. This QVERIFY leaves only the lambda,
        // but it still marks the case as failed.
        QVERIFY(QMetaObject::invokeMethod(&launcher, "onDownloaderVersionChanged", Qt::DirectConnection,
                                          Q_ARG(KaVersion, KaVersion(offered))));
    });

    QCOMPARE(quitsWithin(stayWatchMs), alreadyThere);
    const QString text = QStringLiteral("The latest Vanto is already downloaed");
    // For the newer version no box appears, and boxText keeps its initial empty value.
    QCOMPARE(boxText, alreadyThere ? QStringLiteral("Vanto|") + text : QString());
    QCOMPARE(infoText(window), alreadyThere ? text : QString());
}

// The test class is declared in a .cpp file, so its meta-object code has to be included from the
// .moc file below.
QTEST_MAIN(tst_KaLauncherFlow)
#include "tst_kalauncherflow.moc"
