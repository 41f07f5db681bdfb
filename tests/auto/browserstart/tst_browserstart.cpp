/*
 * Runs the launcher's start sequence against a fake installation and checks which browser it
 * starts, with which switches, and what it does to the Flash folder and to another launcher's
 * file. Each test lays out versions, registry values and files, builds a KaLauncher with chosen
 * arguments and calls execute() on it. The fake programs run as separate processes and leave start
 * records, which the tests read back through FakeProducts, polling where a record may arrive late.
 * Log texts, status texts and files are compared straight after execute() returns. The temporary
 * folder, the record file and the lifetime variable are shared, so init() and cleanup() reset
 * state around every test row.
 */
#include "launcher/kalauncher.h"

#include "common/kopath.h"
#include "common/koregistrykey.h"
#include "common/kosettings.h"
#include "fakeinstallside.h"
#include "fakeproducts.h"
#include "installingwindow.h"
#include "launching/productprocesses.h"
#include "logcapture.h"
#include "testfiles.h"
#include "ui/kalauncherinstallingwidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Child processes inherit this variable, so it has to be set before a fake product is started,
// whether by a test or by the launcher under test.
const QByteArray lifetimeVariable("VANTO_FAKE_LIFETIME_MS");
// The third component decides the order: 8 beats 7, although the last component, 5, is smaller
// than 201.
const QString newer = QStringLiteral("2.2.8.5");
const QString older = QStringLiteral("2.2.7.201");

// Without further arguments the launcher is in the StartInstalled mode and has no other launcher's
// file to replace.
const QStringList programOnly{QStringLiteral("Vanto-Launcher.exe")};

QString browserOf(const QString &version)
{
    return KoSettings::instance()->browserExecutablePath(KaVersion(version));
}

// The path keeps forward slashes, and the tests expect it in this form inside --load-extension.
// The Flash path, in contrast, is converted to native separators before it is compared.
QString extensionDir(const QString &version, const QString &name)
{
    return QStringLiteral("%1/extensions/%2").arg(KoPath::instance()->versionDir(KaVersion(version)), name);
}

QString flashFile(const QString &version)
{
    return QStringLiteral("%1/%2.dll").arg(KoPath::instance()->flashDir(), version);
}

// Hidden files are listed too, so that one left behind would fail a comparison. Sorting is by
// name, which puts 9.0.0.7.dll after 21.0.0.242.dll; expected lists must follow that order.
QStringList flashDirEntries()
{
    return QDir(KoPath::instance()->flashDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The paths of the browsers that were started, oldest start first.
QStringList startedBrowsers()
{
    // Browsers started by a test itself count as well, because the filter looks at the program
    // name and not at the folder it ran from.
    QStringList paths;
    const QList<QJsonObject> records = FakeProducts::records();
    for (const QJsonObject &record : records) {
        if (record.value(QStringLiteral("program")).toString() == QLatin1String("Vanto.exe"))
            paths << record.value(QStringLiteral("path")).toString();
    }
    return paths;
}

// A fake product kept running from a folder of the test, under the given product name.
bool startLongRunning(const QString &path)
{
    // An existing file is started as it is, which lets callers use a program that an installation
    // helper has already placed.
    if (!QFile::exists(path) && !FakeProducts::place(path))
        return false;
    // A minute outlasts the waits in these tests. The child receives its copy of the environment
    // when it starts, so removing the variable right afterwards leaves its lifetime alone and
    // keeps the long value from programs the launcher starts later.
    qputenv(lifetimeVariable, "60000");
    const bool started = QProcess::startDetached(path, QStringList());
    qunsetenv(lifetimeVariable);
    return started;
}

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data supplies the rows for the slot
// without that ending, and init() and cleanup() run around each row. A renamed test therefore
// needs its _data slot renamed with it.
class tst_BrowserStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();
    void commandText();
    void newestCompleteVersionStarts();
    void versionOfTheRunningMaintenanceService_data();
    void versionOfTheRunningMaintenanceService();
    void runExecutableMissing();
    void candidateThatCannotStart();
    void nothingToStart();
    void flashFolderPruning_data();
    void flashFolderPruning();
    void otherLauncherFile_data();
    void otherLauncherFile();
    void otherLauncherFileThatCannotBeReplaced_data();
    void otherLauncherFileThatCannotBeReplaced();
    void waitsWithTheWindowOnScreen_data();
    void waitsWithTheWindowOnScreen();

private:
    // One folder serves the whole run, so files a test puts directly below it are still there for
    // later rows. Tests that depend on an absent file clear their own subfolder first.
    QTemporaryDir m_dir;
};

void tst_BrowserStart::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so none of them works with an unusable
    // folder.
    QVERIFY(m_dir.isValid());
    // A blank in every product path: the command line's quotation marks must keep each
    // path one argument.
    FakeProducts::setDataHome(m_dir.filePath(QStringLiteral("user data")));
    FakeProducts::useProductNames();
    // Confirms that the blank really reached the product paths; without it the quotation checks
    // would pass without testing anything.
    QVERIFY(KoPath::instance()->dataDir().contains(QLatin1String("user data")));
}

void tst_BrowserStart::init()
{
    FakeProducts::clearUserState();
    FakeProducts::setRecordFile(m_dir.filePath(QStringLiteral("record.jsonl")));
}

void tst_BrowserStart::cleanup()
{
    // Needed because a test may set the variable for the launcher's children and leave it set, or
    // end early at a failed check.
    qunsetenv(lifetimeVariable);
    // Detached fakes outlive the test that started them. One still running could be taken for a
    // running browser or service by the next row, and on Windows it would keep its file from being
    // deleted.
    QVERIFY(FakeProducts::killProcessesBelow(m_dir.path()));
}

void tst_BrowserStart::commandLine_data()
{
    // An invalid QVariant means that the registry value is not written at all, which differs from
    // writing 0 or an empty string.
    QTest::addColumn<QVariant>("gpuSwitcherMode");
    QTest::addColumn<QVariant>("noSandbox");
    QTest::addColumn<QStringList>("extensionFolders");
    QTest::addColumn<QStringList>("extensionFiles");
    QTest::addColumn<QStringList>("flashVersions");
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<QString>("flashVersion");

    const QStringList none;
    const QStringList flash{QStringLiteral("21.0.0.242")};
    const QString spdy = QStringLiteral("--use-spdy=off");
    const QString gpu = QStringLiteral("--ignore-gpu-blacklist");
    const QString sandbox = QStringLiteral("--no-sandbox");
    const QStringList both{QStringLiteral("lineSelector"), QStringLiteral("screenshot")};

    QTest::newRow("defaults") << QVariant() << QVariant() << none << none << flash << QStringList{spdy} << none << flash.first();
    QTest::newRow("GPU switcher 0") << QVariant(0) << QVariant() << none << none << flash << QStringList{spdy} << none << flash.first();
    QTest::newRow("GPU switcher 1") << QVariant(1) << QVariant() << none << none << flash << QStringList{spdy} << none << flash.first();
    // Of the values tried, 2 alone adds the GPU switch; 0 and 1 give the same command line as a
    // missing value.
    QTest::newRow("GPU switcher 2") << QVariant(2) << QVariant() << none << none << flash << QStringList{spdy, gpu} << none << flash.first();
    // The presence of the value counts, not its content: 0 and an empty string turn the switch on
    // just as 1 does.
    QTest::newRow("no-sandbox 0") << QVariant() << QVariant(0) << none << none << flash << QStringList{spdy, sandbox} << none << flash.first();
    QTest::newRow("no-sandbox empty") << QVariant() << QVariant(QString()) << none << none << flash << QStringList{spdy, sandbox} << none << flash.first();
    QTest::newRow("GPU switcher 2 and no-sandbox") << QVariant(2) << QVariant(1) << none << none << flash
                                                   << QStringList{spdy, gpu, sandbox} << none << flash.first();
    QTest::newRow("both extensions") << QVariant() << QVariant() << both << none << flash << QStringList{spdy} << both << flash.first();
    QTest::newRow("only screenshot") << QVariant() << QVariant() << QStringList{"screenshot"} << none << flash
                                     << QStringList{spdy} << QStringList{"screenshot"} << flash.first();
    QTest::newRow("only lineSelector") << QVariant() << QVariant() << QStringList{"lineSelector"} << none << flash
                                       << QStringList{spdy} << QStringList{"lineSelector"} << flash.first();
    // An extension is loaded when a folder of that name exists; a file with the same name is
    // passed over.
    QTest::newRow("plain file is no extension") << QVariant() << QVariant() << QStringList{"lineSelector"}
                                                << QStringList{"screenshot"} << flash << QStringList{spdy}
                                                << QStringList{"lineSelector"} << flash.first();
    QTest::newRow("no Flash file") << QVariant() << QVariant() << none << none << none << QStringList{spdy} << none << "0.0.0.0";
    QTest::newRow("several Flash files") << QVariant() << QVariant() << none << none
                                         << QStringList{"9.0.0.1", "21.0.0.242", "20.0.0.1"} << QStringList{spdy} << none
                                         << "21.0.0.242";
}

void tst_BrowserStart::commandLine()
{
    QFETCH(QVariant, gpuSwitcherMode);
    QFETCH(QVariant, noSandbox);
    QFETCH(QStringList, extensionFolders);
    QFETCH(QStringList, extensionFiles);
    QFETCH(QStringList, flashVersions);
    QFETCH(QStringList, switches);
    QFETCH(QStringList, extensions);
    QFETCH(QString, flashVersion);

    QVERIFY(FakeProducts::installVersion(newer));
    if (gpuSwitcherMode.isValid())
        KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto\\GPUSwitcher"))
            .setValue(QStringLiteral("GpuSwitcherMode"), gpuSwitcherMode);
    if (noSandbox.isValid())
        KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto")).setValue(QStringLiteral("no-sandbox"), noSandbox);
    for (const QString &name : extensionFolders)
        QVERIFY(QDir().mkpath(extensionDir(newer, name)));
    for (const QString &name : extensionFiles)
        QVERIFY(TestFiles::write(extensionDir(newer, name), QByteArray()));
    for (const QString &version : flashVersions)
        QVERIFY(TestFiles::write(flashFile(version), QByteArray()));

    // The registry values, folders and files above have to be in place before the launcher looks
    // for them.
    KaLauncher launcher(programOnly, nullptr);
    // Status texts go to the install side once it exists, as after an installation.
    const FakeInstallSide *side = FakeInstallSide::giveTo(launcher);
    launcher.execute();

    QStringList extensionPaths;
    for (const QString &name : extensions)
        extensionPaths << extensionDir(newer, name);
    // The order is part of the expectation: general switches, Flash path, Flash version,
    // extensions. With no extension the last entry is a bare "--load-extension=". The values carry
    // no quotation marks, since this is what the browser receives after its command line has been
    // split.
    const QStringList expected = switches
                                 + QStringList{
                                     QStringLiteral("--ppapi-flash-path=%1").arg(QDir::toNativeSeparators(flashFile(flashVersion))),
                                     QStringLiteral("--ppapi-flash-version=%1").arg(flashVersion),
                                     QStringLiteral("--load-extension=%1").arg(extensionPaths.join(QLatin1Char(','))),
                                 };
    // The browser writes its record in its own time, so this polls. Once the record has arrived,
    // the following checks can read it directly. Comparing the whole list also shows that there
    // was one start and no second.
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")), QList<QStringList>{expected});
    QCOMPARE(startedBrowsers(), QStringList{browserOf(newer)});
    // The browser is expected to inherit the launcher's current directory and not to run in its
    // own version folder.
    QCOMPARE(FakeProducts::records().first().value(QStringLiteral("workingDirectory")).toString(), QDir::currentPath());
    QCOMPARE(side->infoText(), QStringLiteral("Start Vanto..."));
}

void tst_BrowserStart::commandText()
{
    QVERIFY(FakeProducts::installVersion(newer));
    KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto\\GPUSwitcher")).setValue(QStringLiteral("GpuSwitcherMode"), 2);
    KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto")).setValue(QStringLiteral("no-sandbox"), 0);
    QVERIFY(QDir().mkpath(extensionDir(newer, QStringLiteral("lineSelector"))));
    QVERIFY(QDir().mkpath(extensionDir(newer, QStringLiteral("screenshot"))));
    QVERIFY(TestFiles::write(flashFile(QStringLiteral("21.0.0.242")), QByteArray()));

    // Capturing starts before the launcher is built, because the expected texts begin with the
    // launcher's mode and the comparison covers the complete list.
    const LogCapture log;
    KaLauncher launcher(programOnly, nullptr);
    launcher.execute();

    // In the logged text the values stand in quotation marks, unlike the arguments the browser
    // records. Extensions are left out here because their folders belong to a version; they show
    // up in the command, once a browser has been picked.
    const QString arguments = QStringLiteral("--use-spdy=off --ignore-gpu-blacklist --no-sandbox "
                                             "--ppapi-flash-path=\"%1\" --ppapi-flash-version=\"21.0.0.242\"")
                                  .arg(QDir::toNativeSeparators(flashFile(QStringLiteral("21.0.0.242"))));
    const QString command = QStringLiteral("\"%1\" %2 --load-extension=\"%3,%4\"")
                                .arg(browserOf(newer), arguments, extensionDir(newer, QStringLiteral("lineSelector")),
                                     extensionDir(newer, QStringLiteral("screenshot")));
    const QStringList expected{
        QStringLiteral("Mode of Launcher is [2]"),
        QStringLiteral("Launcher start to do execute"),
        // Once for the empty list of running versions, once for the installed ones.
        QStringLiteral("Arguments of Executing browser [%1]").arg(arguments),
        QStringLiteral("Arguments of Executing browser [%1]").arg(arguments),
        QStringLiteral("Command of Executing browser [%1]").arg(command),
    };
    // Number and order both count, so a new informational message anywhere in the start sequence
    // has to be added to the expected list.
    QCOMPARE(log.texts(QtInfoMsg), expected);
    QVERIFY(log.texts(QtWarningMsg).isEmpty());
    QVERIFY(log.texts(QtCriticalMsg).isEmpty());
}

void tst_BrowserStart::newestCompleteVersionStarts()
{
    // The older version is the one set up together with a Flash file, so the newer one has to win
    // by its version number alone.
    QVERIFY(FakeProducts::installComplete(older, QStringLiteral("21.0.0.242")));
    QVERIFY(FakeProducts::installVersion(newer));

    KaLauncher launcher(programOnly, nullptr);
    QCOMPARE(launcher.mode(), KaLauncher::Mode::StartInstalled);
    launcher.execute();

    QTRY_COMPARE(startedBrowsers(), QStringList{browserOf(newer)});
    // execute records where this launcher lives.
    const KoRegistryKey launcherPaths(QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto\\Vanto-Launcher.exe"));
    // The value's name is left open; what matters is that there is one value and that it holds the
    // path of this test program, which acts as the launcher. The count relies on init() having
    // cleared the user state.
    QCOMPARE(launcherPaths.valueNames().size(), 1);
    QCOMPARE(launcherPaths.value(launcherPaths.valueNames().first()).toString(), QCoreApplication::applicationFilePath());
}

void tst_BrowserStart::versionOfTheRunningMaintenanceService_data()
{
    QTest::addColumn<bool>("askedFirst");
    QTest::newRow("execute alone") << false;
    // As every start does it: execute() then begins with what that question saw.
    QTest::newRow("after the pre-updating question") << true;
}

// The version in use by its maintenance service is started, although a newer one is installed.
void tst_BrowserStart::versionOfTheRunningMaintenanceService()
{
    QFETCH(bool, askedFirst);
    const KoSettings *settings = KoSettings::instance();
    QVERIFY(FakeProducts::installComplete(older, QStringLiteral("21.0.0.242")));
    QVERIFY(FakeProducts::installVersion(newer));
    // The run executable of the data directory brings up the service beside it.
    QVERIFY(FakeProducts::place(QStringLiteral("%1/%2").arg(KoPath::instance()->dataDir(), settings->serviceExecutable())));
    QVERIFY(startLongRunning(settings->versionFilePath(settings->maintenanceServiceExecutable(), KaVersion(older))));
    // A started process is not visible at once. If the launcher ran before the service could be
    // found, it would see no version in use and pick the newer browser.
    QTRY_VERIFY(!runningMaintenanceServicePaths().isEmpty());

    const LogCapture log;
    KaLauncher launcher(programOnly, nullptr);
    // The answer is no, as the running service belongs to an installed version and not to an
    // update in progress. The question must be asked on the same launcher object, because what it
    // saw is kept there for execute().
    if (askedFirst)
        QVERIFY(!launcher.isPreUpdatingBrowserRunning());
    // Applies to the programs execute() starts: the service has to stay up long enough to be
    // noticed. The variable remains set until cleanup() removes it.
    qputenv(lifetimeVariable, "5000");
    launcher.execute();

    // The browser comes last in the sequence, so once its record is there, the test takes the
    // records of the run executable and the service as written too.
    QTRY_COMPARE(startedBrowsers(), QStringList{browserOf(older)});
    // The inner braces stand for one start with an empty argument list, not for an empty list of
    // starts.
    QCOMPARE(FakeProducts::recordedArguments(settings->runExecutable()), QList<QStringList>{{}});
    QCOMPARE(FakeProducts::recordedArguments(settings->serviceExecutable()).size(), 1);
    // A wait for the service that runs out logs a warning, so an empty list shows that the service
    // was noticed in time.
    QVERIFY2(log.texts(QtWarningMsg).isEmpty(), qPrintable(log.texts(QtWarningMsg).join(QLatin1Char('\n'))));
}

void tst_BrowserStart::runExecutableMissing()
{
    const KoSettings *settings = KoSettings::instance();
    QVERIFY(FakeProducts::installVersion(older));
    // Two versions are needed, or an unchanged folder would prove nothing: pruning would remove
    // 20.0.0.1.dll and keep 21.0.0.242.dll.
    QVERIFY(TestFiles::write(flashFile(QStringLiteral("20.0.0.1")), QByteArray()));
    QVERIFY(TestFiles::write(flashFile(QStringLiteral("21.0.0.242")), QByteArray()));
    // A running maintenance service sends the launcher down the path that needs the run
    // executable, which is not placed in this test.
    QVERIFY(startLongRunning(settings->versionFilePath(settings->maintenanceServiceExecutable(), KaVersion(older))));
    QTRY_VERIFY(!runningMaintenanceServicePaths().isEmpty());

    // These arguments ask for a replacement of the other launcher's file, so that its unchanged
    // content below shows the sequence stopped before that step.
    KaLauncher launcher({QStringLiteral("Vanto-Launcher.exe"), QStringLiteral("--launcher-path"),
                         m_dir.filePath(QStringLiteral("old/Vanto-Launcher.exe")), QStringLiteral("--launcher-version"),
                         QStringLiteral("1")},
                        nullptr);
    QVERIFY(FakeProducts::place(launcher.launcherPath()));
    const QByteArray otherLauncher = TestFiles::read(launcher.launcherPath());
    // Status texts go to the install side once it exists, as after an installation.
    const FakeInstallSide *side = FakeInstallSide::giveTo(launcher);
    launcher.execute();

    // An installed browser of the same version is available, yet the launcher reports failure and
    // does not fall back to starting it directly.
    QCOMPARE(side->infoText(), QStringLiteral("Failed to start Vanto..."));
    // Nothing else happens: no browser, no pruning, no launcher replacement.
    QCOMPARE(flashDirEntries(), (QStringList{"20.0.0.1.dll", "21.0.0.242.dll"}));
    QCOMPARE(TestFiles::read(launcher.launcherPath()), otherLauncher);
    QVERIFY(startedBrowsers().isEmpty());
}

void tst_BrowserStart::candidateThatCannotStart()
{
    QVERIFY(FakeProducts::installVersion(older));
    QVERIFY(FakeProducts::installVersion(newer));
    // Present but not executable; nothing makes it so at start time.
    QVERIFY(QFile::remove(browserOf(newer)));
    QVERIFY(TestFiles::write(browserOf(newer), QByteArray()));

    const LogCapture log;
    KaLauncher launcher(programOnly, nullptr);
    launcher.execute();

    // The newer version is tried first and costs one warning; then the next candidate, the older
    // version, is started.
    QCOMPARE(log.texts(QtWarningMsg), QStringList{QStringLiteral("Cannot start [%1]").arg(browserOf(newer))});
    QTRY_COMPARE(startedBrowsers(), QStringList{browserOf(older)});
}

void tst_BrowserStart::nothingToStart()
{
    const LogCapture log;
    KaLauncher launcher(programOnly, nullptr);
    // Status texts go to the install side once it exists, as after an installation.
    const FakeInstallSide *side = FakeInstallSide::giveTo(launcher);
    launcher.execute();

    QCOMPARE(log.texts(QtCriticalMsg), QStringList{QStringLiteral("Launcher cannot execute [Vanto]")});
    const QStringList info = log.texts(QtInfoMsg);
    // The arguments are logged once for the running versions and once for the installed ones, even
    // though both lists are empty. No command follows, because there is no browser to build one
    // for.
    QCOMPARE(info.filter(QStringLiteral("Arguments of Executing browser [")).size(), 2);
    QVERIFY(info.filter(QStringLiteral("Command of Executing browser [")).isEmpty());
    // The status text stays at the start message; in this case the failure goes to the log alone.
    QCOMPARE(side->infoText(), QStringLiteral("Start Vanto..."));
}

void tst_BrowserStart::flashFolderPruning_data()
{
    QTest::addColumn<bool>("browserRunning");
    QTest::newRow("no browser runs") << false;
    QTest::newRow("a browser runs") << true;
}

void tst_BrowserStart::flashFolderPruning()
{
    QFETCH(bool, browserRunning);

    QVERIFY(FakeProducts::installVersion(newer));
    const QStringList files{"20.0.0.1.dll", "21.0.0.242.dll", "9.0.0.7.dll", "flash"};
    for (const QString &file : files)
        QVERIFY(TestFiles::write(QStringLiteral("%1/%2").arg(KoPath::instance()->flashDir(), file), QByteArray()));
    if (browserRunning) {
        // This browser lies outside the installation, so the launcher has to recognise it by
        // something other than its version folder.
        QVERIFY(startLongRunning(m_dir.filePath(QStringLiteral("elsewhere/Vanto.exe"))));
        QTRY_VERIFY(!startedBrowsers().isEmpty());
        // The helper browser has already written a record. Setting the record file anew starts the
        // count over, so the single start expected below is the launcher's own.
        FakeProducts::setRecordFile(m_dir.filePath(QStringLiteral("record.jsonl")));
    }

    KaLauncher launcher(programOnly, nullptr);
    launcher.execute();

    // A running browser may be using any of the files, so everything stays. Otherwise the newest
    // version alone remains.
    QCOMPARE(flashDirEntries(), browserRunning ? (QStringList{"20.0.0.1.dll", "21.0.0.242.dll", "9.0.0.7.dll", "flash"})
                                               : QStringList{"21.0.0.242.dll"});
    // With or without pruning, the browser must be given the newest Flash version.
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")).size(), 1);
    QVERIFY(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe"))
                .first()
                .contains(QStringLiteral("--ppapi-flash-version=21.0.0.242")));
}

void tst_BrowserStart::otherLauncherFile_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("toolName");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("replaced");

    // Replacement takes three things together: a launcher version among the arguments, an existing
    // file, and a path naming the launcher and not the maintenance tool. Each of the other rows
    // drops one of them.
    QTest::newRow("started by another launcher") << "2.2.7.201" << "Vanto-Launcher.exe" << true << true;
    QTest::newRow("other launcher's file missing") << "2.2.7.201" << "Vanto-Launcher.exe" << false << false;
    QTest::newRow("no version given") << "" << "Vanto-Launcher.exe" << true << false;
    QTest::newRow("started by the maintenance tool") << "1" << "VantoMaintenanceTool.exe" << true << false;
}

void tst_BrowserStart::otherLauncherFile()
{
    QFETCH(QString, version);
    QFETCH(QString, toolName);
    QFETCH(bool, present);
    QFETCH(bool, replaced);

    const QString launcherPath = m_dir.filePath(QStringLiteral("other/") + toolName);
    // Rows share this folder, and a file from an earlier row would spoil the one that expects
    // none.
    QDir(QFileInfo(launcherPath).absolutePath()).removeRecursively();
    if (present)
        QVERIFY(FakeProducts::place(launcherPath));
    // The code under test runs inside this test program, so the copy put in place of the other
    // launcher must equal this executable.
    const QByteArray ownContent = TestFiles::read(QCoreApplication::applicationFilePath());

    QStringList arguments{QStringLiteral("Vanto-Launcher.exe"), QStringLiteral("--launcher-path"), launcherPath};
    if (!version.isEmpty())
        arguments << QStringLiteral("--launcher-version") << version;
    KaLauncher launcher(arguments, nullptr);
    // No browser is installed in this test, which shows that the replacement does not depend on a
    // successful browser start.
    launcher.execute();

    QCOMPARE(QFile::exists(launcherPath), present);
    if (present) {
        QCOMPARE(TestFiles::read(launcherPath) == ownContent, replaced);
        // Whether replaced or left alone, the file must still be startable, so a copy has to carry
        // the execute permission.
        QVERIFY(QFileInfo(launcherPath).isExecutable());
    }
    // Counts hidden files too, so a temporary copy left beside the launcher would be noticed. A
    // folder that does not exist lists as empty, which gives the 0 for the missing file.
    QCOMPARE(QDir(QFileInfo(launcherPath).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), present ? 1 : 0);
}

void tst_BrowserStart::otherLauncherFileThatCannotBeReplaced_data()
{
    QTest::addColumn<bool>("running");

    QTest::newRow("a folder in its place") << false;
    // The other launcher still runs from its file, which Windows will not let anyone replace.
    QTest::newRow("its program running") << true;
}

// A place that does not take the copy: the launcher gives up after a few attempts and leaves
// what is there.
void tst_BrowserStart::otherLauncherFileThatCannotBeReplaced()
{
    QFETCH(bool, running);

    const QString launcherPath = m_dir.filePath(QStringLiteral("blocked/Vanto-Launcher.exe"));
    QVERIFY(QDir(m_dir.filePath(QStringLiteral("blocked"))).removeRecursively());
    if (running) {
#ifndef Q_OS_WIN
        QSKIP("Linux lets a running program's file be replaced: the program keeps the old one");
#endif
        QVERIFY(startLongRunning(launcherPath));
        // The fake's record proves that it is running, and from then on Windows holds its file.
        QTRY_VERIFY(!FakeProducts::recordedArguments(QStringLiteral("Vanto-Launcher.exe")).isEmpty());
    } else {
        // Writing a file below the launcher's path turns that path into a folder, and one with
        // content, so it cannot simply be removed to make room.
        QVERIFY(TestFiles::write(launcherPath + QStringLiteral("/inside"), QByteArray()));
    }
    // Compared in the running case alone; for the folder the checks below look at its content
    // instead.
    const QByteArray runningProgram = TestFiles::read(launcherPath);

    const LogCapture log;
    KaLauncher launcher({QStringLiteral("Vanto-Launcher.exe"), QStringLiteral("--launcher-path"), launcherPath,
                         QStringLiteral("--launcher-version"), QStringLiteral("2.2.7.201")},
                        nullptr);
    launcher.execute();

    const QStringList warnings = log.texts(QtWarningMsg);
    // The five attempts end in a single warning, not one for each. Its beginning is compared, as
    // the rest of the text may vary.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(QStringLiteral("Cannot replace the launcher [%1] after 5 attempts").arg(launcherPath)),
             qPrintable(warnings.first()));
    if (running) {
        QCOMPARE(TestFiles::read(launcherPath), runningProgram);
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("blocked"))).entryList(QDir::Files | QDir::Hidden).size(), 1);
    } else {
        QVERIFY(QFileInfo(launcherPath).isDir());
        QVERIFY(QFile::exists(launcherPath + QStringLiteral("/inside")));
    }
}

void tst_BrowserStart::waitsWithTheWindowOnScreen_data()
{
    QTest::addColumn<QString>("wait");
    QTest::addColumn<bool>("windowShown");
    QTest::addColumn<QString>("warning"); // the start of the one warning, which tells the wait ran out

    const QString service = QStringLiteral("ms is elapsed, stop waiting and goes to start browser continuously");
    const QString launcherFile = QStringLiteral("Cannot replace the launcher [%1] after 5 attempts")
                                     .arg(m_dir.filePath(QStringLiteral("blocked/Vanto-Launcher.exe")));
    // Both waits run with and without the window, because the window decides how the launcher
    // waits, while the warning at the end has to be the same.
    QTest::newRow("service, window shown") << "service" << true << service;
    QTest::newRow("service, no window") << "service" << false << service;
    QTest::newRow("launcher file, window shown") << "launcher file" << true << launcherFile;
    QTest::newRow("launcher file, no window") << "launcher file" << false << launcherFile;
}

// After an installation the window is on screen while the browser starts: the waits for the
// service (about six seconds) and for another launcher's file (about four) must leave the main
// thread handling events, or Windows marks the window "Not Responding" after five seconds.
// Without the window the start stays synchronous: no event is handled before it returns.
void tst_BrowserStart::waitsWithTheWindowOnScreen()
{
    QFETCH(QString, wait);
    QFETCH(bool, windowShown);
    QFETCH(QString, warning);

    const KoSettings *settings = KoSettings::instance();
    QStringList arguments = programOnly;
    if (wait == QLatin1String("service")) {
        // A maintenance service runs, the run executable starts, but no service comes up.
        QVERIFY(FakeProducts::installComplete(older, QStringLiteral("21.0.0.242")));
        QVERIFY(startLongRunning(settings->versionFilePath(settings->maintenanceServiceExecutable(), KaVersion(older))));
        QTRY_VERIFY(!runningMaintenanceServicePaths().isEmpty());
    } else {
        // A folder where the other launcher's file should be: every attempt fails.
        const QString launcherPath = m_dir.filePath(QStringLiteral("blocked/Vanto-Launcher.exe"));
        QVERIFY(QDir(m_dir.filePath(QStringLiteral("blocked"))).removeRecursively());
        QVERIFY(TestFiles::write(launcherPath + QStringLiteral("/inside"), QByteArray()));
        arguments << QStringLiteral("--launcher-path") << launcherPath << QStringLiteral("--launcher-version")
                  << QStringLiteral("2.2.7.201");
    }

    const LogCapture log;
    KaLauncher launcher(arguments, nullptr);
    if (windowShown) {
        launcher.showInstallingWidget();
        KaLauncherInstallingWidget *window = installingWindow();
        QVERIFY(window);
        // The window must really be on screen before the start begins, and handling its first
        // events here keeps them out of the measured time.
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    // The timer can fire only while the main thread handles events, so its count tells how
    // execute() waited. About four seconds at 100 ms allow some 40 ticks; asking for 10 leaves
    // room for a slow machine, yet fails if the thread is blocked for nearly the whole wait.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(100);
    launcher.execute();
    // Stopped at once, so that events handled after execute() cannot add to the count.
    ticker.stop();

    const QStringList warnings = log.texts(QtWarningMsg);
    // Exactly one warning shows that the intended wait ran its full length and that no other step
    // failed along the way.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(warning), qPrintable(warnings.first()));
    if (windowShown)
        QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("%1 events handled during the wait").arg(ticks)));
    else
        QCOMPARE(ticks, 0);
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code is included
// below it, where the definition is already known.
QTEST_MAIN(tst_BrowserStart)
#include "tst_browserstart.moc"
