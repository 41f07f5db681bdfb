#include "fakeproducts.h"
#include "faulthost.h"
#include "nginxhost.h"
#include "productbuild.h"
#include "testfiles.h"
#include "vantobuildconfig.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString buildVersion = QStringLiteral("2.2.8.5");
const QString flashVersion = QStringLiteral("21.0.0.242");
// Generous bounds for a whole run on a slow, busy machine; runs normally take a second or two.
const int runTimeoutMs = 90000;
const int giveUpTimeoutMs = 60000;
// Written to the log when the downloader has given up.
const QString gaveUpLine = QStringLiteral("Meta info file download failed");
// The part of the large file that the fault host stalls once.
const QString stalledPart = QStringLiteral("/Vanto/2.2.8.5/chrome.dll.part2");
const QStringList otherLauncherOptions{QStringLiteral("--launcher-path"), QStringLiteral("/opt/vanto/Vanto-Launcher.exe"),
                                       QStringLiteral("--launcher-version"), QStringLiteral("2.2.7.201")};
const QString runKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString launcherPathsKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto\\Vanto-Launcher.exe");
const QString wineLoader = QStringLiteral("/usr/lib/wine/wine64");

quint16 primaryPort()
{
    return quint16(QUrl(QStringLiteral("https://" VANTO_PRIMARY_UPDATE_HOST)).port());
}

quint16 secondaryPort()
{
    return quint16(QUrl(QStringLiteral("https://" VANTO_SECONDARY_UPDATE_HOST)).port());
}

// The launcher under test: this build's own, or, when VANTO_E2E_WINDOWS_LAUNCHER names one, the
// self-contained Windows launcher under Wine, each user in a private copy of the Wine prefix
// VANTO_E2E_WINE_PREFIX with nothing on its search path. The Windows build's CTest sets these
// (tests/e2e/CMakeLists.txt).
struct Platform
{
    QString launcher = qEnvironmentVariable("VANTO_E2E_WINDOWS_LAUNCHER", QStringLiteral(VANTO_LAUNCHER_PROGRAM));
    QString winePrefix = qEnvironmentVariable("VANTO_E2E_WINE_PREFIX");

    bool isWine() const { return !winePrefix.isEmpty(); }
};

const Platform &platform()
{
    static const Platform current;
    return current;
}

enum class Screen { Offscreen, X11 };

struct User;
// Starts a program as the user: with the user's folders, in English; under Wine in the user's
// prefix, through the Wine loader.
void startAs(QProcess &process, const User &user, const QString &program, const QStringList &arguments,
             Screen screen, const QProcessEnvironment &extra = QProcessEnvironment());

// The folders of one user of the machine, where a launcher keeps its data, store and staging:
// below root on Linux, in the user's own Wine prefix (root/prefix) under Wine.
struct User
{
    QString root;
    // Launchers that must see each other's single-instance segment share a temporary folder.
    QString temp;
    // The user's profile folder in the Wine prefix; empty on Linux.
    QString profile;

    QString dataHome() const
    {
        return profile.isEmpty() ? root + QStringLiteral("/data") : profile + QStringLiteral("/AppData/Local");
    }
    QString dataDir() const { return dataHome() + QStringLiteral("/Vanto"); }
    QString versionDir() const { return dataDir() + QStringLiteral("/Application/") + buildVersion; }
    QString configHome() const { return root + QStringLiteral("/config"); }
    QString cacheHome() const { return root + QStringLiteral("/cache"); }
    // Linux keeps downloads in progress in the user's cache folder, Windows in the user's own
    // temporary folder.
    QString stagingDir() const
    {
        return (profile.isEmpty() ? cacheHome() : profile + QStringLiteral("/Temp")) + QStringLiteral("/Vanto");
    }
    QString prefix() const { return root + QStringLiteral("/prefix"); }

    // A path on disk as the launcher names it: under Wine a Windows path ("C:/users/...").
    QString launcherPath(const QString &path) const
    {
        if (profile.isEmpty())
            return path;
        const QString driveC = prefix() + QStringLiteral("/drive_c");
        return path.startsWith(driveC) ? QStringLiteral("C:") + path.mid(driveC.size()) : QStringLiteral("Z:") + path;
    }
    // As the launcher writes a path for other programs: with native separators.
    QString nativePath(const QString &path) const
    {
        return profile.isEmpty() ? path : launcherPath(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }

    QStringList logLines() const
    {
        QStringList lines;
        for (const QString &file : TestFiles::filesBelow(dataDir() + QStringLiteral("/log")))
            lines << QString::fromUtf8(TestFiles::read(file)).split(QRegularExpression(QStringLiteral("\r?\n")),
                                                                    Qt::SkipEmptyParts);
        return lines;
    }
    bool hasLogLine(const QString &text) const
    {
        const QRegularExpression line(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] (.*)$"));
        for (const QString &logLine : logLines()) {
            if (line.match(logLine).captured(1) == text)
                return true;
        }
        return false;
    }
    QStringList browserArguments() const
    {
        const QString versionFolder = launcherPath(versionDir());
        return {QStringLiteral("--use-spdy=off"),
                QStringLiteral("--ppapi-flash-path=%1").arg(nativePath(QStringLiteral("%1/Flash/%2.dll").arg(dataDir(), flashVersion))),
                QStringLiteral("--ppapi-flash-version=%1").arg(flashVersion),
                QStringLiteral("--load-extension=%1/extensions/lineSelector,%1/extensions/screenshot").arg(versionFolder)};
    }

    // The values of a key of the user's store, by name: the registry of the user's prefix
    // under Wine, read with the registry tool, the INI file below the configuration folder on Linux.
    QMap<QString, QString> storeValues(const QString &key) const
    {
        QMap<QString, QString> values;
        if (profile.isEmpty()) {
            QString file = key.mid(int(qstrlen("HKEY_CURRENT_USER\\"))).toLower().replace(QLatin1Char('\\'), QLatin1Char('/'));
            QSettings settings(QStringLiteral("%1/Vanto/registry/%2.ini").arg(configHome(), file), QSettings::IniFormat);
            for (const QString &name : settings.childKeys())
                values.insert(name, settings.value(name).toString());
            return values;
        }
        // Started as the user's launchers are, so that it asks the same wineserver.
        QProcess reg;
        startAs(reg, *this, QStringLiteral("reg"), {QStringLiteral("query"), key}, Screen::Offscreen);
        reg.waitForFinished();
        const QRegularExpression line(QStringLiteral("^    (\\S+)    REG_SZ    (.*?)\r?$"), QRegularExpression::MultilineOption);
        QRegularExpressionMatchIterator matches = line.globalMatch(QString::fromUtf8(reg.readAllStandardOutput()));
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            values.insert(match.captured(1), match.captured(2));
        }
        return values;
    }
    // The Run value that logon starts, or an empty text: the registry value under Wine, the
    // autostart entry's Exec line on Linux.
    QString runValue() const
    {
        if (!profile.isEmpty())
            return storeValues(runKey).value(QStringLiteral("Vanto_Run"));
        const QRegularExpression exec(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption);
        return exec.match(QString::fromUtf8(TestFiles::read(configHome() + QStringLiteral("/autostart/Vanto_Run.desktop"))))
            .captured(1);
    }
};

void startAs(QProcess &process, const User &user, const QString &program, const QStringList &arguments,
             Screen screen, const QProcessEnvironment &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), user.root + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), user.root + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), user.configHome());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), user.cacheHome());
    environment.insert(QStringLiteral("TMPDIR"), user.temp);
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       screen == Screen::X11 ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    environment.insert(extra);
    if (!platform().isWine()) {
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        return;
    }
    environment.insert(QStringLiteral("WINEPREFIX"), user.prefix());
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    environment.remove(QStringLiteral("WINEPATH"));
    // The fakes open their record file as a Windows path.
    environment.insert(QStringLiteral("VANTO_FAKE_RECORD"), QStringLiteral("Z:") + environment.value(QStringLiteral("VANTO_FAKE_RECORD")));
    process.setProcessEnvironment(environment);
    // Windows programs get no QT_ variables from Wine: the prefix chooses the offscreen
    // platform, and the real window is asked for on the command line.
    const QStringList platformOption =
        screen == Screen::X11 ? QStringList{QStringLiteral("-platform"), QStringLiteral("windows")} : QStringList();
    process.start(wineLoader, QStringList{program} + arguments + platformOption);
}

// One run of the real launcher as a user, in English.
class Launcher
{
public:
    Launcher(const User &user, const QStringList &arguments = QStringList(), Screen screen = Screen::Offscreen,
             const QString &program = platform().launcher, const QProcessEnvironment &extra = QProcessEnvironment())
    {
        m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        startAs(m_process, user, program, arguments, screen, extra);
    }
    ~Launcher() { kill(); }

    // True once the process has ended by itself within the time.
    bool finishes(int milliseconds = runTimeoutMs)
    {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(milliseconds);
    }
    // True when the process is still running after the time.
    bool keepsRunning(int milliseconds)
    {
        return !m_process.waitForFinished(milliseconds) && m_process.state() == QProcess::Running;
    }
    bool endedCleanly() const { return exitedWith(0); }
    bool exitedWith(int code) const { return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == code; }
    QString errorOutput() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
};

// Acts on the launcher's windows on the test's X server as a user would.
bool xwindow(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral(VANTO_XWINDOW), arguments) == 0;
}

} // namespace

class tst_Launcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void installsThenStartsAtOnce();
    void updateHostDown_data();
    void updateHostDown();
    void outageRiddenOut();
    void downloadedBuildIncomplete();
    void preUpdatingCopyRunning();
    void installedBrowserStartsBesideDownloadingLauncher();
    void installedBrowserStartsWithoutDisplay();
    void installModuleNotLoaded_data();
    void installModuleNotLoaded();
    void secondInstance_data();
    void secondInstance();
    void killedMidDownloadResumes();
    void secondLauncherLeavesStagingAlone();
    void windowClosedMidDownload();
    void windowClosedWhileExpanding();
    void copyOverOtherLauncherRunsAlone();
    void opensslConfigurationIgnored();

private:
    User newUser(const QString &temp = QString());
    // A build with a large file served in parts, on a fault host that stalls the large
    // file's second part once.
    void serveStallingBuild(FaultHost &host);

    QTemporaryDir m_work;
    int m_users = 0;
    // The Wine prefixes of this test function's users, whose programs end with it.
    QStringList m_prefixes;
};

void tst_Launcher::initTestCase()
{
    QVERIFY(m_work.isValid());
    FakeProducts::useProductNames();
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "the test runs under xvfb-run");
}

void tst_Launcher::init()
{
    FakeProducts::setRecordFile(m_work.filePath(QStringLiteral("records-%1.jsonl").arg(QTest::currentTestFunction())));
}

void tst_Launcher::cleanup()
{
    // A killed launcher leaves its single-instance segment behind on Linux, keyed by a file in
    // its user's temporary folder. Release what this test's launchers left, so that the
    // machine does not collect segments from run to run; a running launcher's segment stays.
    QDirIterator keyFiles(QDir::tempPath(), {QStringLiteral("qipc_sharedmemory_*")}, QDir::Files,
                          QDirIterator::Subdirectories);
    while (keyFiles.hasNext()) {
        QSharedMemory segment;
        segment.setNativeKey(keyFiles.next());
        if (segment.attach(QSharedMemory::ReadOnly))
            segment.detach();
    }
    for (const QString &prefix : qAsConst(m_prefixes)) {
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPREFIX"), prefix);
        server.setProcessEnvironment(environment);
        server.start(QStringLiteral("/usr/lib/wine/wineserver"), {QStringLiteral("-k")});
        server.waitForFinished();
    }
    m_prefixes.clear();
}

User tst_Launcher::newUser(const QString &temp)
{
    User user{m_work.filePath(QStringLiteral("user%1").arg(++m_users)), temp, QString()};
    if (user.temp.isEmpty())
        user.temp = user.root + QStringLiteral("/tmp");
    for (const QString &folder : {QStringLiteral("home"), QStringLiteral("data"), QStringLiteral("config")})
        QDir().mkpath(user.root + QLatin1Char('/') + folder);
    QDir().mkpath(user.temp);
    if (platform().isWine()) {
        const int status = QProcess::execute(QStringLiteral(VANTO_WINE_PREFIX_SCRIPT),
                                             {user.prefix(), QStringLiteral("--from"), platform().winePrefix});
        const QString users = user.prefix() + QStringLiteral("/drive_c/users");
        const QStringList profiles = QDir(users).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(
            QRegularExpression(QStringLiteral("^(?!Public$)")));
        if (status == 0 && profiles.size() == 1) {
            user.profile = users + QLatin1Char('/') + profiles.first();
            m_prefixes << user.prefix();
        }
    }
    return user;
}

void tst_Launcher::installsThenStartsAtOnce()
{
    ProductBuild build(buildVersion, flashVersion);
    build.setPartSize(16 * 1024);
    QVERIFY2(build.publish(m_work.filePath(QStringLiteral("fresh"))), qPrintable(build.errorString()));
    NginxHost host(build.treePath(), primaryPort());
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    const User user = newUser();

    Launcher first(user);
    QVERIFY(first.finishes());
    QVERIFY(first.endedCleanly());
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")), QList<QStringList>{user.browserArguments()});
    for (const QString &file : build.files())
        QVERIFY2(QFile::exists(user.versionDir() + QLatin1Char('/') + file), qPrintable(file));
    // Windows has no file modes: any file can be started.
    QVERIFY(platform().isWine() || QFileInfo(user.dataDir() + QStringLiteral("/VantoRun.exe")).isExecutable());
    QCOMPARE(user.runValue(), user.nativePath(user.dataDir() + QStringLiteral("/VantoRun.exe")));
    const QMap<QString, QString> launcherPaths = user.storeValues(launcherPathsKey);
    QCOMPARE(launcherPaths.size(), 1);
    QCOMPARE(launcherPaths.first(), user.launcherPath(QFileInfo(platform().launcher).canonicalFilePath()));
    // Downloads were staged in the user's own folder and nothing went to a temporary folder
    // that all users share; on Linux only the user can reach it.
    QCOMPARE(TestFiles::filesBelow(user.stagingDir()), QStringList());
    QVERIFY(!QFileInfo::exists(user.temp + QStringLiteral("/Vanto")));
    if (!platform().isWine()) {
        const QFile::Permissions anyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(user.stagingDir()).permissions() & anyone,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The second start finds a complete installation: the browser starts at once, without a
    // single request to the update host.
    const int requests = host.requestedPaths().size();
    FakeProducts::setRecordFile(m_work.filePath(QStringLiteral("records-second.jsonl")));
    Launcher second(user);
    QVERIFY(second.finishes());
    QVERIFY(second.endedCleanly());
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")), QList<QStringList>{user.browserArguments()});
    QTest::qWait(500);
    QCOMPARE(host.requestedPaths().size(), requests);
}

void tst_Launcher::updateHostDown_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("endsByItself");

    QTest::newRow("started by the user") << QStringList() << false;
    QTest::newRow("started by another launcher") << otherLauncherOptions << true;
}

void tst_Launcher::updateHostDown()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, endsByItself);
    const User user = newUser();
    // Logging rules that someone put where Qt looks for them change nothing in the log.
    const QString rulesFolder = platform().isWine() ? user.dataHome() : user.configHome();
    QVERIFY(TestFiles::write(rulesFolder + QStringLiteral("/QtProject/qtlogging.ini"),
                             "[Rules]\n*.warning=false\n*.critical=false\n"));

    Launcher launcher(user, arguments, Screen::X11);
    QTRY_VERIFY_WITH_TIMEOUT(user.hasLogLine(gaveUpLine), giveUpTimeoutMs);
    if (endsByItself) {
        QVERIFY(launcher.finishes(5000));
    } else {
        // The window stays with its failure text until the user closes it.
        QVERIFY(launcher.keepsRunning(3000));
        QVERIFY(xwindow({QStringLiteral("close"), QStringLiteral("Vanto")}));
        QVERIFY(launcher.finishes(10000));
    }
    QVERIFY(launcher.endedCleanly());
    QCOMPARE(FakeProducts::records().size(), 0);

    // Warnings and worse reach the log file, one per line: why each attempt failed and why the
    // run gave up, none of the run's info lines.
    const QRegularExpression line(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] \\S"));
    const QStringList logLines = user.logLines();
    for (const QString &logLine : logLines) {
        QVERIFY2(line.match(logLine).hasMatch(), qPrintable(logLine));
        for (const QString &other : {QStringLiteral("Mode of Launcher is"), QStringLiteral("Launcher start to do install"),
                                     QStringLiteral("Download Url:")})
            QVERIFY2(!logLine.contains(other), qPrintable(logLine));
    }
    const QString refused = QStringLiteral("] Update request [https://%1/Flash/flash.meta.info] failed: connection refused");
    QCOMPARE(logLines.filter(refused.arg(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST))).size()
                 + logLines.filter(refused.arg(QStringLiteral(VANTO_SECONDARY_UPDATE_HOST))).size(),
             20);
    QCOMPARE(logLines.filter(QStringLiteral("] Download failed: meta information [/Flash/flash.meta.info] was not obtained")).size(), 1);
}

// Both update hosts are down for 20 s. With the product's own waits between attempts (no test
// bound) the twenty attempts are not used up meanwhile, and the installation completes once
// the hosts are back.
void tst_Launcher::outageRiddenOut()
{
    ProductBuild build(buildVersion, flashVersion);
    QVERIFY2(build.publish(m_work.filePath(QStringLiteral("outage"))), qPrintable(build.errorString()));
    const User user = newUser();
    const QByteArray testWaits = qgetenv("VANTO_TEST_RETRY_WAIT_MS");
    qputenv("VANTO_TEST_RETRY_WAIT_MS", QByteArray());
    Launcher launcher(user, otherLauncherOptions);
    qputenv("VANTO_TEST_RETRY_WAIT_MS", testWaits);

    QVERIFY(launcher.keepsRunning(20000));
    NginxHost primary(build.treePath(), primaryPort());
    NginxHost secondary(build.treePath(), secondaryPort());
    QVERIFY2(primary.start(), qPrintable(primary.errorString()));
    QVERIFY2(secondary.start(), qPrintable(secondary.errorString()));
    QVERIFY(launcher.finishes());
    QVERIFY(launcher.endedCleanly());
    QVERIFY(!user.hasLogLine(gaveUpLine));
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")), QList<QStringList>{user.browserArguments()});
}

void tst_Launcher::downloadedBuildIncomplete()
{
    ProductBuild build(buildVersion, flashVersion);
    build.omit(QStringLiteral("VantoRun.exe"));
    QVERIFY2(build.publish(m_work.filePath(QStringLiteral("incomplete"))), qPrintable(build.errorString()));
    NginxHost host(build.treePath(), primaryPort());
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    const User user = newUser();

    Launcher launcher(user, otherLauncherOptions);
    QVERIFY(launcher.finishes());
    QVERIFY(launcher.endedCleanly());
    QVERIFY(QFile::exists(user.versionDir() + QStringLiteral("/browser/Vanto.exe")));
    QVERIFY(!QFile::exists(user.dataDir() + QStringLiteral("/VantoRun.exe")));
    QCOMPARE(user.runValue(), QString());
    QCOMPARE(FakeProducts::records().size(), 0);
}

void tst_Launcher::preUpdatingCopyRunning()
{
    const User user = newUser();
    QVERIFY(FakeProducts::place(user.dataDir() + QStringLiteral("/bin/Vanto2-Last.exe")));
    // The running copy's name is in capitals; the launcher ignores letter case.
    const QString running = m_work.filePath(QStringLiteral("running/VANTO2-LAST.EXE"));
    QVERIFY(FakeProducts::place(m_work.filePath(QStringLiteral("running/Vanto2-Last.exe"))));
    QVERIFY(QFile::rename(m_work.filePath(QStringLiteral("running/Vanto2-Last.exe")), running));
    QProcess copy;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("VANTO_FAKE_LIFETIME_MS"), QStringLiteral("60000"));
    environment.insert(QStringLiteral("VANTO_FAKE_RECORD"), m_work.filePath(QStringLiteral("running.jsonl")));
    startAs(copy, user, running, QStringList(), Screen::Offscreen, environment);
    QVERIFY(copy.waitForStarted());
    // Under Wine the copy takes a moment to show in the process list: it records itself then.
    QTRY_VERIFY(QFile::exists(m_work.filePath(QStringLiteral("running.jsonl"))));

    Launcher launcher(user);
    QVERIFY(launcher.finishes(20000));
    copy.kill();
    copy.waitForFinished();
    QVERIFY(launcher.endedCleanly());
    QTRY_COMPARE(FakeProducts::records().size(), 1);
    QCOMPARE(FakeProducts::records().first().value(QStringLiteral("path")).toString(),
             user.launcherPath(user.dataDir() + QStringLiteral("/bin/Vanto2-Last.exe")));
    QCOMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto2-Last.exe")), QList<QStringList>{{}});
}

void tst_Launcher::installedBrowserStartsBesideDownloadingLauncher()
{
    if (platform().isWine())
        QSKIP("Under Wine a prefix is one user, and launchers see each other only inside one prefix");
    // The test process's own folders hold a complete installation; the downloading launcher
    // is another user of the same temporary folder, so the two see each other.
    const User downloading = newUser(QDir::tempPath());
    QVERIFY(FakeProducts::installComplete(buildVersion, flashVersion));
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    const User installed{QFileInfo(dataHome).path(), QDir::tempPath(), QString()};
    QCOMPARE(installed.root + QStringLiteral("/data"), dataHome);

    Launcher first(downloading);
    QTRY_VERIFY_WITH_TIMEOUT(downloading.hasLogLine(gaveUpLine), giveUpTimeoutMs);
    Launcher second(installed);
    QVERIFY(second.finishes());
    QVERIFY(second.endedCleanly());
    QVERIFY(!first.finishes(0));
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")).size(), 1);
}

void tst_Launcher::installedBrowserStartsWithoutDisplay()
{
    if (platform().isWine())
        QSKIP("A Windows program always has its desktop");
    // A complete installation.
    const User user = newUser();
    for (const QString &program : {QStringLiteral("browser/Vanto.exe"), QStringLiteral("VantoService.exe"),
                                   QStringLiteral("VantoMaintenanceservice.exe"), QStringLiteral("VantoDownloader.exe"),
                                   QStringLiteral("Vanto-Launcher.exe"), QStringLiteral("VantoRun.exe")})
        QVERIFY(FakeProducts::place(user.versionDir() + QLatin1Char('/') + program));
    QVERIFY(FakeProducts::place(user.dataDir() + QStringLiteral("/VantoRun.exe")));
    QVERIFY(TestFiles::write(user.dataDir() + QStringLiteral("/Flash/%1.dll").arg(flashVersion), QByteArray(4096, '\0')));

    // The X11 platform without a display to open, which would end a GUI application at once.
    QProcess launcher;
    QProcessEnvironment noDisplay;
    noDisplay.insert(QStringLiteral("DISPLAY"), QString());
    startAs(launcher, user, platform().launcher, QStringList(), Screen::X11, noDisplay);
    QVERIFY(launcher.waitForFinished(runTimeoutMs));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")).size(), 1);
}

void tst_Launcher::installModuleNotLoaded_data()
{
    const QByteArray module = TestFiles::read(QStringLiteral(VANTO_INSTALL_MODULE));
    QByteArray changed = module;
    changed[changed.size() / 2] = char(changed.at(changed.size() / 2) ^ 1);
    const QString notBuilt = QStringLiteral("the file is not the module this launcher was built with");

    // The module beside the launcher (none when null) and the reason the launcher gives.
    QTest::addColumn<QByteArray>("module");
    // How the module lies there: "file", a symbolic "link" to it, or a file that another user can
    // change ("file open to others", "folder open to others").
    QTest::addColumn<QString>("placed");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << "file" << QStringLiteral("No such file or directory");
    // Loading this one would crash the launcher.
    QTest::newRow("truncated") << module.left(4096) << "file" << notBuilt;
    QTest::newRow("one bit changed") << changed << "file" << notBuilt;
    // Its code would run as this user: no other user may have put it there or be able to swap it.
    QTest::newRow("symbolic link") << module << "link" << QStringLiteral("Too many levels of symbolic links");
    QTest::newRow("file open to others") << module << "file open to others"
                                         << QStringLiteral("another user can change the file");
    QTest::newRow("folder open to others") << module << "folder open to others"
                                           << QStringLiteral("another user can change its folder");
}

void tst_Launcher::installModuleNotLoaded()
{
    QFETCH(QByteArray, module);
    QFETCH(QString, placed);
    QFETCH(QString, reason);

    if (platform().isWine())
        QSKIP("The Windows launcher is one program file");
    const User user = newUser();
    const QString folder = m_work.filePath(QStringLiteral("alone-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    const QString program = folder + QStringLiteral("/Vanto-Launcher.exe");
    const QString modulePath = folder + QLatin1Char('/') + QFileInfo(QStringLiteral(VANTO_INSTALL_MODULE)).fileName();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(platform().launcher, program));
    const QString written = placed == QLatin1String("link") ? folder + QStringLiteral("/module-file") : modulePath;
    if (!module.isNull())
        QVERIFY(TestFiles::write(written, module));
    const QFile::Permissions anyone = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadOwner
                                      | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
                                      | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (placed == QLatin1String("link"))
        QVERIFY(QFile::link(written, modulePath));
    else if (placed == QLatin1String("file open to others"))
        QVERIFY(QFile::setPermissions(modulePath, QFile::permissions(modulePath) | QFile::WriteOther));
    else if (placed == QLatin1String("folder open to others"))
        QVERIFY(QFile::setPermissions(folder, anyone));

    // Nothing is installed: the launcher needs its window, and fails without a crash.
    Launcher launcher(user, QStringList(), Screen::Offscreen, program);
    QVERIFY(launcher.finishes());
    QVERIFY(launcher.exitedWith(1));
    QVERIFY2(user.hasLogLine(QStringLiteral("Cannot load the install module [%1]: %2").arg(modulePath, reason)),
             qPrintable(user.logLines().join(QLatin1Char('\n'))));
}

void tst_Launcher::secondInstance_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("runAsPastBrowser"); // the launcher runs from the older layout's browser file
    QTest::addColumn<bool>("pastBrowserPresent");
    QTest::addColumn<bool>("linkedFolders");    // the user's folders are reached through a symlink
    QTest::addColumn<QString>("started");        // below the data folder; empty for nothing

    QTest::newRow("started by the maintenance tool")
        << QStringList{QStringLiteral("--LAUNCHER-PATH"), QStringLiteral("C:/Program Files/Vanto/vantomaintenancetool.EXE"),
                       QStringLiteral("--launcher-version"), QStringLiteral("3.1")}
        << false << true << false << QString();
    QTest::newRow("started by another launcher") << otherLauncherOptions << false << true << false << "bin/Vanto2-Last.exe";
    QTest::newRow("running as the older layout's browser") << QStringList() << true << false << false << "bin/Vanto2-Last.exe";
    // As with /home linked to /var/home: the launcher's own path has the link resolved, the
    // older layout's path does not. Taking its own file for another program, it would start
    // itself over and over.
    QTest::newRow("running as the older layout's browser, folders linked")
        << QStringList() << true << false << true << "bin/Vanto2-Last.exe";
    QTest::newRow("older layout's browser present") << QStringList() << false << true << false << "bin/Vanto.exe";
    QTest::newRow("started by the user") << QStringList() << false << false << false << QString();
}

void tst_Launcher::secondInstance()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, runAsPastBrowser);
    QFETCH(bool, pastBrowserPresent);
    QFETCH(bool, linkedFolders);
    QFETCH(QString, started);

    if (linkedFolders && platform().isWine())
        QSKIP("Folders reached through symbolic links are a Linux matter: Windows compares the paths as text");
    User user = newUser();
    if (linkedFolders) {
        const QString link = user.root + QStringLiteral("-link");
        QVERIFY(QFile::link(user.root, link));
        user = User{link, link + QStringLiteral("/tmp"), QString()};
    }
    QVERIFY(FakeProducts::place(user.dataDir() + QStringLiteral("/bin/Vanto2-Last.exe")));
    const QString pastBrowser = user.dataDir() + QStringLiteral("/bin/Vanto.exe");
    if (pastBrowserPresent)
        QVERIFY(FakeProducts::place(pastBrowser));
    if (runAsPastBrowser)
        QVERIFY(QFile::copy(platform().launcher, pastBrowser));

    // The first launcher has given up downloading and waits for its window to be closed.
    Launcher first(user);
    QTRY_VERIFY_WITH_TIMEOUT(user.hasLogLine(gaveUpLine), giveUpTimeoutMs);

    const bool alert = started.isEmpty() && arguments.isEmpty();
    Launcher second(user, arguments, alert ? Screen::X11 : Screen::Offscreen,
                    runAsPastBrowser ? pastBrowser : platform().launcher);
    if (alert) {
        // A modal box says another launcher runs; Return presses its default OK button.
        QVERIFY(second.keepsRunning(1000));
        QVERIFY(xwindow({QStringLiteral("key"), QStringLiteral("Vanto"), QStringLiteral("Return")}));
    }
    QVERIFY(second.finishes(20000));
    QVERIFY(second.endedCleanly());
    QVERIFY(!first.finishes(0));

    if (started.isEmpty()) {
        QTest::qWait(500);
        QCOMPARE(FakeProducts::records().size(), 0);
    } else {
        QTRY_COMPARE(FakeProducts::records().size(), 1);
        // A program reports its own path with symlinks resolved.
        QCOMPARE(FakeProducts::records().first().value(QStringLiteral("path")).toString(),
                 user.launcherPath(QFileInfo(user.dataDir() + QLatin1Char('/') + started).canonicalFilePath()));
    }
}

void tst_Launcher::serveStallingBuild(FaultHost &host)
{
    static ProductBuild build(buildVersion, flashVersion);
    if (build.treePath().isEmpty()) {
        build.setLargeFileSize(8 * 1024 * 1024);
        build.setPartSize(2 * 1024 * 1024);
        QVERIFY2(build.publish(m_work.filePath(QStringLiteral("large"))), qPrintable(build.errorString()));
    }
    for (const QString &path : TestFiles::filesBelow(build.treePath()))
        host.serveFile(path.mid(build.treePath().size()), path);
    QVERIFY(QFile::exists(build.treePath() + stalledPart));
    host.fail(stalledPart, FaultHost::Fault::Stall, 64 * 1024, 1);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
}

void tst_Launcher::killedMidDownloadResumes()
{
    FaultHost host(primaryPort());
    serveStallingBuild(host);
    if (QTest::currentTestFailed())
        return;
    const User user = newUser();
    const QString verifiedFile = user.versionDir() + QStringLiteral("/resources/en-US.pak");
    const QString largeFile = user.versionDir() + QStringLiteral("/chrome.dll");

    {
        Launcher launcher(user);
        QTRY_VERIFY_WITH_TIMEOUT(host.requestedPaths().contains(stalledPart), runTimeoutMs);
        launcher.kill();
    }
    // Files verified before the kill are in place; the one in progress is nowhere near its
    // destination.
    QVERIFY(QFile::exists(verifiedFile));
    QVERIFY(!QFile::exists(largeFile));
    const int requestsBefore = host.requestedPaths().size();

    Launcher again(user);
    QVERIFY(again.finishes());
    QVERIFY(again.endedCleanly());
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")).size(), 1);
    QCOMPARE(TestFiles::read(largeFile).size(), 8 * 1024 * 1024);
    const QStringList requestsAfter = host.requestedPaths().mid(requestsBefore);
    QVERIFY(requestsAfter.contains(QStringLiteral("/Vanto/%1/chrome.dll.part1").arg(buildVersion)));
    for (const QString &request : requestsAfter) {
        QVERIFY2(!request.contains(QLatin1String("resources/")) && !request.contains(QLatin1String("extensions/")),
                 qPrintable(request));
    }
}

// Two launchers of one user that do not see each other's single-instance marker (their
// temporary folders differ, and the runtime folder is unusable, as after su) still never work
// on the same staging files: the second touches nothing and says another launcher runs, and
// the first installs every file whole.
void tst_Launcher::secondLauncherLeavesStagingAlone()
{
    FaultHost host(primaryPort());
    serveStallingBuild(host);
    if (QTest::currentTestFailed())
        return;
    const User user = newUser();
    User sameUserElsewhere = user;
    sameUserElsewhere.temp = user.root + QStringLiteral("/other-tmp");
    QVERIFY(QDir().mkpath(sameUserElsewhere.temp));
    QProcessEnvironment unusableRuntime;
    unusableRuntime.insert(QStringLiteral("XDG_RUNTIME_DIR"), user.root + QStringLiteral("/no-such-folder"));

    Launcher first(user, QStringList(), Screen::Offscreen, platform().launcher, unusableRuntime);
    QTRY_VERIFY_WITH_TIMEOUT(host.requestedPaths().contains(stalledPart), runTimeoutMs);
    const int requests = host.requestedPaths().size();
    // Started as another launcher starts it, it quits by itself once it has said why.
    Launcher second(sameUserElsewhere, otherLauncherOptions, Screen::Offscreen, platform().launcher, unusableRuntime);
    QVERIFY(second.finishes(20000));
    QVERIFY(second.endedCleanly());
    QVERIFY(!first.finishes(0));
    QCOMPARE(host.requestedPaths().size(), requests);
    if (!platform().isWine()) {
        // Under Wine the launchers' session sees the first one's marker before any download.
        QVERIFY(user.logLines().filter(QStringLiteral("cannot be locked: another launcher installs")).size() == 1);
    }

    QVERIFY(first.finishes());
    QVERIFY(first.endedCleanly());
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")).size(), 1);
    QCOMPARE(TestFiles::read(user.versionDir() + QStringLiteral("/chrome.dll")).size(), 8 * 1024 * 1024);
}

void tst_Launcher::windowClosedMidDownload()
{
    FaultHost host(primaryPort());
    serveStallingBuild(host);
    if (QTest::currentTestFailed())
        return;
    const User user = newUser();

    Launcher launcher(user, QStringList(), Screen::X11);
    QTRY_VERIFY_WITH_TIMEOUT(host.requestedPaths().contains(stalledPart), runTimeoutMs);
    QVERIFY(xwindow({QStringLiteral("close"), QStringLiteral("Vanto")}));
    QVERIFY(launcher.finishes(10000));
    QVERIFY(launcher.endedCleanly());
    const QString errors = launcher.errorOutput();
    QVERIFY2(!errors.contains(QLatin1String("QThread")), qPrintable(errors));
    QVERIFY(!QFile::exists(user.versionDir() + QStringLiteral("/chrome.dll")));
    QCOMPARE(FakeProducts::records().size(), 0);

    // The next start finishes the job.
    Launcher again(user);
    QVERIFY(again.finishes());
    QVERIFY(again.endedCleanly());
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")), QList<QStringList>{user.browserArguments()});
}

void tst_Launcher::windowClosedWhileExpanding()
{
    // A resource file of a good hundred MiB that compresses to little: the worker expands and
    // digests it for a while after its stream has arrived.
    ProductBuild build(buildVersion, flashVersion);
    build.setResourceFileSize(128 * 1024 * 1024);
    const QString work = m_work.filePath(QStringLiteral("compressible"));
    QVERIFY2(build.publish(work), qPrintable(build.errorString()));
    const QString resource = QStringLiteral("resources/en-US.pak");
    const QByteArray whole = TestFiles::read(QStringLiteral("%1/build/%2").arg(work, resource));
    QVERIFY(whole.size() > 100 * 1024 * 1024);
    const QByteArray stream = TestFiles::read(QStringLiteral("%1/Vanto/%2/%3_z").arg(build.treePath(), buildVersion, resource));
    QVERIFY2(!stream.isEmpty(), "the resource file is served compressed");
    NginxHost host(build.treePath(), primaryPort());
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    const User user = newUser();
    const QString expanding = QStringLiteral("%1/update/Application/%2/%3").arg(user.stagingDir(), buildVersion, resource);
    const QString destination = user.versionDir() + QLatin1Char('/') + resource;

    Launcher launcher(user, QStringList(), Screen::X11);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(expanding).size() > 0, runTimeoutMs);
    QVERIFY(!QFile::exists(destination));
    QVERIFY(xwindow({QStringLiteral("close"), QStringLiteral("Vanto")}));
    QVERIFY(launcher.finishes(30000));
    QVERIFY(launcher.endedCleanly());
    const QString errors = launcher.errorOutput();
    QVERIFY2(!errors.contains(QLatin1String("QThread")), qPrintable(errors));

    // The process did not end in the middle of the work: no file of it is left half-written
    // at its destination, and the staging folder holds no more than the stream received so
    // far, which the next start discards.
    for (const QString &file : TestFiles::filesBelow(user.versionDir())) {
        if (QFileInfo(file).fileName().startsWith(QLatin1String("en-US.pak")))
            QVERIFY2(TestFiles::read(file) == whole, qPrintable(file));
    }
    for (const QString &file : TestFiles::filesBelow(user.stagingDir())) {
        if (QFileInfo(file).fileName().startsWith(QLatin1String("en-US.pak"))) {
            const QByteArray content = TestFiles::read(file);
            QVERIFY2(content == whole || stream.startsWith(content), qPrintable(file));
        }
    }
    QCOMPARE(FakeProducts::records().size(), 0);
}

void tst_Launcher::copyOverOtherLauncherRunsAlone()
{
    ProductBuild build(buildVersion, flashVersion);
    QVERIFY2(build.publish(m_work.filePath(QStringLiteral("alone"))), qPrintable(build.errorString()));
    NginxHost host(build.treePath(), primaryPort());
    QVERIFY2(host.start(), qPrintable(host.errorString()));

    // Another launcher, the only file of its folder, hands over to this one, which installs,
    // starts the browser and puts a copy of itself (with what it needs to install) over the
    // other launcher's file.
    const QString otherFolder = m_work.filePath(QStringLiteral("other"));
    const QString otherLauncher = otherFolder + QStringLiteral("/Vanto-Launcher.exe");
    QVERIFY(FakeProducts::place(otherLauncher));
    const User user = newUser();
    QProcess other;
    QProcessEnvironment handOver;
    handOver.insert(QStringLiteral("VANTO_FAKE_NEXT_LAUNCHER"), user.launcherPath(platform().launcher));
    startAs(other, user, otherLauncher, QStringList(), Screen::Offscreen, handOver);
    QVERIFY(other.waitForFinished(runTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")),
                              QList<QStringList>{user.browserArguments()}, runTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(TestFiles::read(otherLauncher) == TestFiles::read(platform().launcher), runTimeoutMs);
    // The Windows launcher is one file; on Linux its install module comes along beside it.
    QStringList expectedFiles{QStringLiteral("Vanto-Launcher.exe")};
    if (!platform().isWine())
        expectedFiles.prepend(QFileInfo(QStringLiteral(VANTO_INSTALL_MODULE)).fileName());
    QCOMPARE(QDir(otherFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), expectedFiles);

    // A new user starts that copy: it installs from the update host and starts the browser by
    // itself.
    FakeProducts::setRecordFile(m_work.filePath(QStringLiteral("records-copy.jsonl")));
    const User next = newUser();
    Launcher copy(next, QStringList(), Screen::Offscreen, otherLauncher);
    QVERIFY(copy.finishes());
    QVERIFY(copy.endedCleanly());
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")), QList<QStringList>{next.browserArguments()});
}

void tst_Launcher::opensslConfigurationIgnored()
{
    if (!platform().isWine())
        QSKIP("Linux keeps the system's OpenSSL configuration, which only the administrator can change");
    ProductBuild build(buildVersion, flashVersion);
    QVERIFY2(build.publish(m_work.filePath(QStringLiteral("openssl"))), qPrintable(build.errorString()));
    NginxHost host(build.treePath(), primaryPort());
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    const User user = newUser();

    // A module that leaves a marker file beside itself once loaded, as rundll32 shows.
    const QString module = m_work.filePath(QStringLiteral("planted/marker.dll"));
    const QString marker = module + QStringLiteral(".loaded");
    QVERIFY(QDir().mkpath(m_work.filePath(QStringLiteral("planted"))));
    QVERIFY(QFile::copy(qEnvironmentVariable("VANTO_E2E_MARKER_MODULE"), module));
    QProcess rundll;
    startAs(rundll, user, QStringLiteral("rundll32"), {user.nativePath(module) + QStringLiteral(",load")}, Screen::Offscreen);
    QVERIFY(rundll.waitForFinished(runTimeoutMs));
    QVERIFY(QFile::remove(marker));

    // Read by OpenSSL, this configuration would leave it the null provider alone, without an
    // algorithm for TLS, and an OpenSSL that loads modules would run the marker module.
    const QString configuration = m_work.filePath(QStringLiteral("planted/openssl.cnf"));
    QVERIFY(TestFiles::write(configuration, "openssl_conf = openssl_init\n"
                                            "[openssl_init]\nproviders = providers\n"
                                            "[providers]\nnull = null_provider\nmarker = marker_provider\n"
                                            "[null_provider]\nactivate = 1\n"
                                            "[marker_provider]\nmodule = "
                                                + user.launcherPath(module).toUtf8() + "\nactivate = 1\n"));
    QProcessEnvironment planted;
    planted.insert(QStringLiteral("OPENSSL_CONF"), user.nativePath(configuration));
    Launcher launcher(user, QStringList(), Screen::Offscreen, platform().launcher, planted);
    QVERIFY(launcher.finishes());
    QVERIFY(launcher.endedCleanly());
    QTRY_COMPARE(FakeProducts::recordedArguments(QStringLiteral("Vanto.exe")), QList<QStringList>{user.browserArguments()});
    QVERIFY(!QFile::exists(marker));
}

QTEST_GUILESS_MAIN(tst_Launcher)
#include "tst_launcher.moc"
