/*
 * Runs the launcher's controller, KaLauncher, in this process and in helper processes, and
 * compares its decisions with the state prepared on disk and in the user's settings. A typical
 * test prepares that state, constructs the controller, then reads its getters and the captured
 * log. init() clears the user's state before each row, and cleanup() kills the fake programs that
 * still run. Tests with several launchers use OtherLauncher, a process that reports its decisions
 * as one line of JSON and is kept alive until its object goes. On Unix some of them run as another
 * user, which needs root.
 */
#include "launcher/kalauncher.h"

#include "common/kopath.h"
#include "common/koregistrykey.h"
#include "common/kosettings.h"
#include "fakeproducts.h"
#include "installingwindow.h"
#include "launcher/installmodule.h"
#include "launching/kainstaller.h"
#include "logcapture.h"
#include "userstore.h"
#include "ui/kalauncherinstallingwidget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <QScopeGuard>

#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The limit for a single wait. state() may wait for the start and then for the line, so it can
// take twice as long.
const int startTimeoutMs = 10000;
const QString launcherPathsKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto\\Vanto-Launcher.exe");
const QString gpuSwitcherKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto\\GPUSwitcher");

// The controller takes the whole argument list with the program name first, so this is a start
// without options.
const QStringList programOnly{QStringLiteral("Vanto-Launcher.exe")};

// Whose runtime folder the launchers' environment names.
enum class RuntimeFolder { Own, AnotherUsers, Missing };

// The map sorts by value name, so two lists compare equal whatever order the registry names them
// in.
QMap<QString, QString> launcherPathList()
{
    const KoRegistryKey key(launcherPathsKey);
    QMap<QString, QString> values;
    const QStringList names = key.valueNames();
    for (const QString &name : names)
        values.insert(name, key.value(name).toString());
    return values;
}

// A controller in another process, started with the given launcher arguments.
class OtherLauncher
{
public:
    // Started at once; its decision is read when first asked for. With an environment, in that
    // one; with a command in asUser, through it (it ends in the program to run).
    explicit OtherLauncher(const QStringList &arguments = QStringList(),
                           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                           const QStringList &asUser = QStringList())
    {
        // Has to come before start(), since a process gets its environment when it is started.
        m_process.setProcessEnvironment(environment);
        // With asUser empty the helper itself is command.first(). With asNobody the program is
        // setpriv, and the helper's path follows "--" as one of its arguments.
        const QStringList command = asUser + QStringList{QStringLiteral(VANTO_LAUNCHER_INSTANCE)} + arguments;
        m_process.start(command.first(), command.mid(1));
    }
    ~OtherLauncher()
    {
        // Closing its input lets the helper end by itself; one that is still there after the
        // timeout is killed. The last wait keeps the QProcess from being destroyed while its
        // process runs. After killHard() there is no process left and these steps do nothing.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(startTimeoutMs))
            m_process.kill();
        m_process.waitForFinished();
    }

    // What its controller decided; empty when it never got that far.
    QJsonObject state()
    {
        // The line is read once and kept, so later calls return the decision made at the start,
        // even if other launchers have come or gone since. canReadLine() is asked first because
        // waitForReadyRead() waits for new data and would miss a line that is already buffered. An
        // empty result is not kept as an answer: the next call tries again.
        if (m_state.isEmpty() && m_process.waitForStarted(startTimeoutMs)
            && (m_process.canReadLine() || m_process.waitForReadyRead(startTimeoutMs)))
            m_state = QJsonDocument::fromJson(m_process.readLine()).object();
        return m_state;
    }
    qint64 processId() const { return m_process.processId(); }
    // Ends the process without giving it a chance to clean up, so a segment it made stays behind.
    // False when it did not end in time or had already ended normally, since then it may have
    // released its segment itself.
    bool killHard()
    {
        m_process.kill();
        return m_process.waitForFinished(startTimeoutMs) && m_process.exitStatus() == QProcess::CrashExit;
    }

private:
    QProcess m_process;
    QJsonObject m_state;
};

#ifdef Q_OS_UNIX
// Needs root. setpriv replaces itself with the program after "--", so the process id that QProcess
// knows is the launcher's own, which segmentKeyMadeBy() relies on.
const QStringList asNobody{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                           QStringLiteral("--clear-groups"), QStringLiteral("--")};

// Where launchers of the user nobody run, started by root: a home of their own and a
// temporary folder that every user shares, as /tmp is; no runtime folder.
class NobodysFolders
{
public:
    NobodysFolders()
        : m_shared(QStringLiteral("/tmp/vanto-shared-XXXXXX"))
        , m_home(QStringLiteral("/tmp/vanto-nobody-XXXXXX"))
    {
        // QTemporaryDir makes folders that only their owner, here root, can enter. The shared one
        // is therefore opened to everyone, with the sticky bit (the leading 1 in 01777) so that
        // users cannot delete each other's files, and the home is handed over to nobody.
        const passwd *nobody = ::getpwnam("nobody");
        // The order counts: the user entry is checked for null before its ids are read, and the
        // folders are checked before their paths are used.
        m_valid = nobody && m_shared.isValid() && m_home.isValid()
            && ::chmod(QFile::encodeName(m_shared.path()).constData(), 01777) == 0
            && ::chown(QFile::encodeName(m_home.path()).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
    }

    bool isValid() const { return m_valid; }
    // The environment with the shared temporary folder.
    static QProcessEnvironment sharing(const QString &sharedTemp)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), sharedTemp);
        return environment;
    }
    QString sharedTemp() const { return m_shared.path(); }
    QProcessEnvironment nobodys() const
    {
        QProcessEnvironment environment = sharing(m_shared.path());
        // The variable would otherwise be inherited from root's environment and name root's
        // folder.
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        // Each variable gets a folder of its own name below the home, such as
        // <home>/XDG_CACHE_HOME. They are not made here; nobody owns the folder above and can make
        // them.
        for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            environment.insert(QLatin1String(variable), m_home.filePath(QLatin1String(variable)));
        return environment;
    }

private:
    // Both folders are deleted with this object, so it must be declared before the launchers that
    // use them and thereby outlive them.
    QTemporaryDir m_shared;
    QTemporaryDir m_home;
    bool m_valid = false;
};

// The key of the System V segment that the process pid made, or -1.
key_t segmentKeyMadeBy(qint64 pid)
{
    // The kernel's table of segments: its first line names the columns, and each further line is
    // one segment. It still names the creator after that process has ended, for as long as the
    // segment exists.
    QFile table(QStringLiteral("/proc/sysvipc/shm"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = table.readAll().split('\n');
    const QList<QByteArray> columns = lines.value(0).simplified().split(' ');
    // Columns are found by name, so their position does not matter; simplified() reduces the
    // padding between them to single spaces, which split() needs.
    const int keyColumn = columns.indexOf("key");
    const int creatorColumn = columns.indexOf("cpid");
    for (const QByteArray &line : lines.mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The size check skips the empty text after the last line break and keeps at() within
        // range.
        if (fields.size() == columns.size() && fields.at(creatorColumn).toLongLong() == pid)
            return key_t(fields.at(keyColumn).toInt());
    }
    return -1;
}

// A segment that the user uid makes at key, private to them (0600); its id, or -1.
int segmentMadeAs(uid_t uid, key_t key)
{
    // Only the effective user changes, so the process can return to root afterwards. The segment
    // then belongs to uid, as if that user's own program had made it.
    if (::seteuid(uid) != 0)
        return -1;
    // IPC_EXCL makes the call fail when the key is taken, so a returned id is that of a new
    // segment and not of one a launcher made.
    const int id = ::shmget(key, 1024, 0600 | IPC_CREAT | IPC_EXCL);
    // A failed return to root counts as a failure too, since the test would go on as the wrong
    // user.
    return ::seteuid(0) == 0 ? id : -1;
}
#endif

} // namespace

// Lets the test data carry the enum in a QVariant. The macro has to stand outside any namespace,
// hence its place after the unnamed one.
Q_DECLARE_METATYPE(RuntimeFolder)

class tst_KaLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void options_data();
    void options();
    void optionsOfARealCommandLine();
    void mode_data();
    void mode();
    void runValue_data();
    void runValue();
    void launcherPathListPruned_data();
    void launcherPathListPruned();
    void registerLauncherPath();
    void gpuSwitcherMode_data();
    void gpuSwitcherMode();
    void window();
    void aloneNoOtherLauncher();
    void secondLauncherInAnotherProcess();
    void killedLauncherDoesNotCount();
    void otherUsersLeftoverDoesNotCount();
    void otherUsersSegmentAtTheKeyDoesNotCount();
    void launchersStartingTogether_data();
    void launchersStartingTogether();
    void destructionWaitsForTheInstallerThread();
    void preUpdatingBrowserInCapitals();
    void olderBrowsers_data();
    void olderBrowsers();

private:
    // One folder for the whole run, private to the user of the test. init() does not empty it, so
    // files placed by one row are still there in the next.
    QTemporaryDir m_dir;
};

void tst_KaLauncher::initTestCase()
{
    QVERIFY(m_dir.isValid());
    FakeProducts::useProductNames();
}

void tst_KaLauncher::init()
{
    FakeProducts::clearUserState();
    FakeProducts::setRecordFile(m_dir.filePath(QStringLiteral("record.jsonl")));
}

void tst_KaLauncher::cleanup()
{
    // Programs started detached outlive their test. The copy that preUpdatingBrowserInCapitals()
    // starts is given 60000 ms, and left running it would be found by the tests after it.
    QVERIFY(FakeProducts::killProcessesBelow(KoPath::instance()->dataDir()));
    QVERIFY(FakeProducts::killProcessesBelow(m_dir.path()));
}

// The flags need both a path and a version that are not empty; the file name in the path then
// decides which of the two is set. No row sets both.
void tst_KaLauncher::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("launcherPath");
    QTest::addColumn<QString>("launcherVersion");
    QTest::addColumn<bool>("byMaintenanceTool");
    QTest::addColumn<bool>("byOtherLauncher");

    const QString program = QStringLiteral("Vanto-Launcher.exe");
    QTest::newRow("no options") << QStringList{program} << "" << "" << false << false;
    QTest::newRow("other launcher") << QStringList{program, "--launcher-path", "C:/Old/Vanto-Launcher.exe",
                                                   "--launcher-version", "2.2.7.201"}
                                    << "C:/Old/Vanto-Launcher.exe" << "2.2.7.201" << false << true;
    // The switches match in any letter case, while the values come back exactly as given.
    QTest::newRow("switches in capitals, value case kept")
        << QStringList{program, "--LAUNCHER-PATH", "C:/Old/Launcher.EXE", "--Launcher-Version", "V1"}
        << "C:/Old/Launcher.EXE" << "V1" << false << true;
    // A switch at the end has no value after it: the result is empty and nothing past the list is
    // read.
    QTest::newRow("version switch last") << QStringList{program, "--launcher-path", "p", "--launcher-version"}
                                         << "p" << "" << false << false;
    QTest::newRow("path switch last") << QStringList{program, "--launcher-version", "1", "--launcher-path"}
                                      << "" << "1" << false << false;
    // A value is the argument after its switch, so "--launcher-path=p" is an unknown word and both
    // values stay empty.
    QTest::newRow("equals form ignored") << QStringList{program, "--launcher-path=p", "--launcher-version=1"}
                                         << "" << "" << false << false;
    QTest::newRow("maintenance tool") << QStringList{program, "--launcher-path", "C:/Tools/VantoMaintenanceTool.exe",
                                                     "--launcher-version", "x"}
                                      << "C:/Tools/VantoMaintenanceTool.exe" << "x" << true << false;
    QTest::newRow("maintenance tool in mixed case")
        << QStringList{program, "--launcher-path", "C:/Tools/vANTOmaintenancetool.EXE", "--launcher-version", "x"}
        << "C:/Tools/vANTOmaintenancetool.EXE" << "x" << true << false;
    QTest::newRow("maintenance tool without version")
        << QStringList{program, "--launcher-path", "C:/Tools/VantoMaintenanceTool.exe"}
        << "C:/Tools/VantoMaintenanceTool.exe" << "" << false << false;
    QTest::newRow("path without version") << QStringList{program, "--launcher-path", "C:/Old/Vanto-Launcher.exe"}
                                          << "C:/Old/Vanto-Launcher.exe" << "" << false << false;
    QTest::newRow("empty version value") << QStringList{program, "--launcher-path", "p", "--launcher-version", ""}
                                         << "p" << "" << false << false;
    // The path goes from "a" to "b", while the version "1" between them is kept.
    QTest::newRow("later occurrence wins")
        << QStringList{program, "--launcher-path", "a", "--launcher-version", "1", "--launcher-path", "b"}
        << "b" << "1" << false << true;
    // Whatever follows a switch is its value, even another switch. "--launcher-version" becomes
    // the path and no longer acts as a switch, so "1" belongs to nothing and the version stays
    // empty.
    QTest::newRow("switch taken as a value") << QStringList{program, "--launcher-path", "--launcher-version", "1"}
                                             << "--launcher-version" << "" << false << false;
}

void tst_KaLauncher::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, launcherPath);
    QFETCH(QString, launcherVersion);
    QFETCH(bool, byMaintenanceTool);
    QFETCH(bool, byOtherLauncher);

    const KaLauncher launcher(arguments, nullptr);
    QCOMPARE(launcher.launcherPath(), launcherPath);
    QCOMPARE(launcher.launcherVersion(), launcherVersion);
    QCOMPARE(launcher.isStartedByMaintenanceTool(), byMaintenanceTool);
    QCOMPARE(launcher.isStartedByOtherLauncher(), byOtherLauncher);
    // A path without a version therefore counts as a start without launcher options, though
    // launcherPath() still returns it.
    QCOMPARE(launcher.isStartedWithLauncherOptions(), byMaintenanceTool || byOtherLauncher);
}

void tst_KaLauncher::optionsOfARealCommandLine()
{
    // Here the arguments go through a real process start instead of a list handed to the
    // constructor. The capitals must not hide the maintenance tool, and the path must come back
    // unchanged.
    OtherLauncher other({QStringLiteral("--Launcher-Path"), QStringLiteral("C:/Tools/VANTOMAINTENANCETOOL.EXE"),
                               QStringLiteral("--launcher-version"), QStringLiteral("3")});
    const QJsonObject state = other.state();
    QCOMPARE(state.value(QStringLiteral("launcherPath")).toString(), QStringLiteral("C:/Tools/VANTOMAINTENANCETOOL.EXE"));
    QCOMPARE(state.value(QStringLiteral("launcherVersion")).toString(), QStringLiteral("3"));
    QCOMPARE(state.value(QStringLiteral("startedByMaintenanceTool")).toBool(), true);
    QCOMPARE(state.value(QStringLiteral("startedByOtherLauncher")).toBool(), false);
}

void tst_KaLauncher::mode_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<int>("mode");

    QTest::newRow("complete") << "" << 1;
    QTest::newRow("no run executable") << "run executable" << 2;
    // Something exists at the path, but it is no file: a check for mere existence would give mode
    // 1.
    QTest::newRow("folder in place of the run executable") << "run executable file" << 2;
    QTest::newRow("version folder without VantoRun.exe") << "complete version" << 2;
    QTest::newRow("no Flash plug-in") << "Flash plug-in" << 2;
}

void tst_KaLauncher::mode()
{
    QFETCH(QString, missing);
    QFETCH(int, mode);

    const KoSettings *settings = KoSettings::instance();
    const KaVersion version(QStringLiteral("2.2.8.5"));
    // Each row begins with a complete installation and takes one part away, so a mode of 2 can
    // only come from that part.
    QVERIFY(FakeProducts::installComplete(version.toString(), QStringLiteral("21.0.0.242")));
    if (missing == QLatin1String("run executable")) {
        QVERIFY(QFile::remove(settings->runExecutablePath()));
    } else if (missing == QLatin1String("run executable file")) {
        QVERIFY(QFile::remove(settings->runExecutablePath()));
        QVERIFY(QDir().mkpath(settings->runExecutablePath()));
    } else if (missing == QLatin1String("complete version")) {
        // This is the copy inside the version folder; the run executable at runExecutablePath()
        // stays in place.
        QVERIFY(QFile::remove(settings->versionFilePath(settings->runExecutable(), version)));
    } else if (missing == QLatin1String("Flash plug-in")) {
        QVERIFY(QFile::remove(KoPath::instance()->flashDir() + QStringLiteral("/21.0.0.242.dll")));
    }

    // Capturing starts before the construction, because that is when the mode is logged.
    const LogCapture log;
    const KaLauncher launcher(programOnly, nullptr);
    QCOMPARE(int(launcher.mode()), mode);
    QCOMPARE(launcher.isInstallationComplete(), mode == 1);
    QCOMPARE(log.texts(QtInfoMsg), QStringList{QStringLiteral("Mode of Launcher is [%1]").arg(mode)});
}

void tst_KaLauncher::runValue_data()
{
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<bool>("rewritten");

    // "<run>" stands for the run executable's path.
    QTest::newRow("mode 1, absent") << true << "" << true;
    QTest::newRow("mode 1, equal") << true << "<run>" << false;
    // The comparison heeds letter case, so the same path in capitals counts as another one and is
    // replaced.
    QTest::newRow("mode 1, other letter case") << true << "<RUN>" << true;
    QTest::newRow("mode 1, other path") << true << "/elsewhere/VantoRun.exe" << true;
    // With mode 2 the entry is left alone: an absent one is not added and a foreign one is not
    // corrected.
    QTest::newRow("mode 2, absent") << false << "" << false;
    QTest::newRow("mode 2, other path") << false << "/elsewhere/VantoRun.exe" << false;
}

void tst_KaLauncher::runValue()
{
    QFETCH(bool, complete);
    QFETCH(QString, preset);
    QFETCH(bool, rewritten);

    const QString runPath = KoSettings::instance()->runExecutablePath();
    if (complete)
        QVERIFY(FakeProducts::installComplete(QStringLiteral("2.2.8.5"), QStringLiteral("21.0.0.242")));
    // replace() heeds letter case, so the two placeholders stay apart: "<run>" becomes the path as
    // it is, "<RUN>" the path in capitals. Other presets pass through unchanged.
    preset.replace(QLatin1String("<run>"), runPath).replace(QLatin1String("<RUN>"), runPath.toUpper());
    if (!preset.isEmpty())
        QVERIFY(UserStore::presetRunEntry(preset));
    // Read back from the store after the preset, so the rows without a rewrite compare two stored
    // values and not the preset text.
    const QString before = UserStore::runEntry();

    const KaLauncher launcher(programOnly, nullptr);
    QCOMPARE(launcher.mode(), complete ? KaLauncher::Mode::StartInstalled : KaLauncher::Mode::InstallFirst);
    const QString after = UserStore::runEntry();
    if (rewritten) {
        // The bare native path, without quotation marks.
        QVERIFY2(UserStore::isLauncherRunEntry(after, QDir::toNativeSeparators(runPath)), qPrintable(after));
        QVERIFY(launcher.isAutoRunRegistered());
    } else {
        QCOMPARE(after, before);
    }
}

void tst_KaLauncher::launcherPathListPruned_data()
{
    QTest::addColumn<bool>("complete");
    QTest::newRow("mode 1") << true;
    QTest::newRow("mode 2") << false;
}

void tst_KaLauncher::launcherPathListPruned()
{
    QFETCH(bool, complete);

    if (complete)
        QVERIFY(FakeProducts::installComplete(QStringLiteral("2.2.8.5"), QStringLiteral("21.0.0.242")));
    const QString a = m_dir.filePath(QStringLiteral("a/Vanto-Launcher.exe"));
    const QString b = m_dir.filePath(QStringLiteral("b/Vanto-Launcher.exe"));
    // The file may be left from the row before, as m_dir lasts for the whole run; what counts is
    // that it exists.
    QVERIFY(FakeProducts::place(a) || QFile::exists(a));
    QVERIFY(!QFile::exists(b));
    // One entry for each case: a path seen first, its repetition, the path of a missing file and
    // an empty value.
    const QMap<QString, QString> before{
        {QStringLiteral("1600000000000"), a},
        {QStringLiteral("1600000000001"), a},
        {QStringLiteral("1600000000002"), b},
        {QStringLiteral("1600000000003"), QString()},
    };
    {
        // The block ends the key object's life before the controller reads the list.
        KoRegistryKey key(launcherPathsKey);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            key.setValue(it.key(), it.value());
    }

    const KaLauncher launcher(programOnly, nullptr);
    if (complete) {
        // The first a stays, its repetition and the path of a missing file go, the empty value stays.
        const QMap<QString, QString> after{{QStringLiteral("1600000000000"), a}, {QStringLiteral("1600000000003"), QString()}};
        QCOMPARE(launcherPathList(), after);
    } else {
        // With mode 2 nothing is pruned, not even the repetition or the missing file.
        QCOMPARE(launcherPathList(), before);
    }
}

void tst_KaLauncher::registerLauncherPath()
{
    const QString ownPath = QCoreApplication::applicationFilePath();
    KaLauncher launcher(programOnly, nullptr);
    // Constructing the controller does not register it; that takes the explicit call below.
    QVERIFY(launcherPathList().isEmpty());

    // The entry's name is the time of registration in milliseconds. The clock is read before and
    // after, and the name has to lie between the two readings.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    launcher.registerLauncherPath();
    const QMap<QString, QString> list = launcherPathList();
    QCOMPARE(list.values(), QStringList{ownPath});
    bool isNumber = false;
    const qint64 stamp = list.firstKey().toLongLong(&isNumber);
    QVERIFY(isNumber);
    QVERIFY(stamp >= before && stamp <= QDateTime::currentMSecsSinceEpoch());

    // The path is already listed, so a second call changes nothing. The comparison includes the
    // names, so replacing the entry with a newer time would fail as well.
    launcher.registerLauncherPath();
    QCOMPARE(launcherPathList(), list);
}

void tst_KaLauncher::gpuSwitcherMode_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("mode");

    // An absent value and one that is no number both give 0, while a number stored as text is
    // still read.
    QTest::newRow("absent") << QVariant() << 0;
    QTest::newRow("1") << QVariant(1) << 1;
    QTest::newRow("2") << QVariant(2) << 2;
    QTest::newRow("text 2") << QVariant(QStringLiteral("2")) << 2;
    QTest::newRow("not a number") << QVariant(QStringLiteral("fast")) << 0;
}

void tst_KaLauncher::gpuSwitcherMode()
{
    QFETCH(QVariant, value);
    QFETCH(int, mode);

    // An invalid QVariant stands for the absent value: nothing is written.
    if (value.isValid())
        KoRegistryKey(gpuSwitcherKey).setValue(QStringLiteral("GpuSwitcherMode"), value);
    const KaLauncher launcher(programOnly, nullptr);
    QCOMPARE(launcher.gpuSwitcherMode(), mode);
}

void tst_KaLauncher::window()
{
    // Made on the heap, so that the test picks the moment of its destruction.
    auto *launcher = new KaLauncher(programOnly, nullptr);
    // A start that only launches the browser never pays for a window.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
    launcher->showInstallingWidget();
    // A QPointer turns null when the widget is deleted, which is how the checks below tell hidden
    // from gone.
    const QPointer<KaLauncherInstallingWidget> widget = installingWindow();
    QVERIFY(widget);
    QVERIFY(widget->isVisible());
    QVERIFY(!widget->parent());
    QCOMPARE(widget->windowTitle(), KoSettings::instance()->displayName());

    // Hidden at once, deleted later.
    delete launcher;
    // Deleting the controller hides the window at once, but the widget itself goes through the
    // event loop. The first check shows that it still exists, and QTRY_VERIFY then runs the loop
    // until it is gone.
    QVERIFY(widget);
    QVERIFY(!widget->isVisible());
    QTRY_VERIFY(!widget);

    // The install module makes the window hidden: it is shown only when the controller asks.
    const std::unique_ptr<KaInstallSide> side = installModule()->makeInstallSide();
    const KaLauncherInstallingWidget *hidden = installingWindow();
    QVERIFY(hidden);
    QVERIFY(!hidden->isVisible());
}

void tst_KaLauncher::aloneNoOtherLauncher()
{
    const LogCapture log;
    const KaLauncher launcher(programOnly, nullptr);
    QVERIFY(!launcher.isAnotherLauncherRunning());
    // A launcher that is alone logs nothing about shared memory; the mode is 2 because nothing is
    // installed.
    QCOMPARE(log.texts(QtInfoMsg), QStringList{QStringLiteral("Mode of Launcher is [2]")});
}

void tst_KaLauncher::secondLauncherInAnotherProcess()
{
    OtherLauncher first;
    // Reading the state also waits until the first launcher has decided and holds its segment.
    // Without that wait the two would race, and either could come out as the first.
    QCOMPARE(first.state().value(QStringLiteral("anotherLauncherRunning")).toBool(), false);

    const LogCapture log;
    const KaLauncher second(programOnly, nullptr);
    const QStringList constructionLines = log.texts(QtInfoMsg);
    QCOMPARE(constructionLines.size(), 2);
    // The text in the brackets can differ between systems, so just the beginning and the end of
    // the line are compared.
    QVERIFY2(constructionLines.at(0).startsWith(QLatin1String("Error [4] of shared memory, error string: [")),
             qPrintable(constructionLines.at(0)));
    QVERIFY(constructionLines.at(0).endsWith(QLatin1Char(']')));
    QCOMPARE(constructionLines.at(1), QStringLiteral("Mode of Launcher is [2]"));

    // The message about a running launcher is logged by this call, not by the construction, so it
    // follows the two lines checked above.
    QVERIFY(second.isAnotherLauncherRunning());
    QCOMPARE(log.texts(QtInfoMsg).mid(2), QStringList{QStringLiteral("Launcher is already running")});
}

// A launcher that is killed cannot release its segment; the next one must not take the
// leftover for a running launcher, and must itself be seen by the one after it.
void tst_KaLauncher::killedLauncherDoesNotCount()
{
    {
        OtherLauncher killed;
        // Waits until the launcher has made its segment; killed any earlier, it might leave
        // nothing behind and the test would prove nothing.
        QCOMPARE(killed.state().value(QStringLiteral("anotherLauncherRunning")).toBool(), false);
        QVERIFY(killed.killHard());
    }

    const LogCapture log;
    const KaLauncher launcher(programOnly, nullptr);
    QVERIFY(!launcher.isAnotherLauncherRunning());
    QCOMPARE(log.texts(QtInfoMsg), QStringList{QStringLiteral("Mode of Launcher is [2]")});

    // The launcher above is still alive. That the next one sees it shows that the leftover was
    // replaced by a segment that works.
    OtherLauncher next;
    QCOMPARE(next.state().value(QStringLiteral("anotherLauncherRunning")).toBool(), true);
}

// A launcher of one user that was killed leaves its segment behind; another user's launcher,
// which shares the temporary folder, must not take it for a running one of its own.
void tst_KaLauncher::otherUsersLeftoverDoesNotCount()
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0)
        QSKIP("only root can start a launcher as another user");
    const NobodysFolders folders;
    QVERIFY(folders.isValid());
    // Root's environment with only the temporary folder changed, so the launchers of both users
    // meet in the same one.
    const QProcessEnvironment root = NobodysFolders::sharing(folders.sharedTemp());
    {
        OtherLauncher killed({}, root);
        QCOMPARE(killed.state().value(QStringLiteral("anotherLauncherRunning")).toBool(), false);
        QVERIFY(killed.killHard());
    }

    // The other user has no runtime folder of its own here.
    const QProcessEnvironment other = folders.nobodys();
    OtherLauncher othersLauncher({}, other, asNobody);
    // An empty state also reads as "no other launcher". The mode is 0 there, so a 2 shows that the
    // launcher really started and answered.
    QCOMPARE(othersLauncher.state().value(QStringLiteral("mode")).toInt(), 2);
    QCOMPARE(othersLauncher.state().value(QStringLiteral("anotherLauncherRunning")).toBool(), false);
    // Its segment is its own: its second launcher sees it.
    OtherLauncher othersSecond({}, other, asNobody);
    QCOMPARE(othersSecond.state().value(QStringLiteral("anotherLauncherRunning")).toBool(), true);

    // The first user's next launcher releases the leftover and runs; and it still counts for
    // that user.
    OtherLauncher next({}, root);
    QCOMPARE(next.state().value(QStringLiteral("anotherLauncherRunning")).toBool(), false);
    // The launcher before it still runs here, so this one must see it.
    OtherLauncher second({}, root);
    QCOMPARE(second.state().value(QStringLiteral("anotherLauncherRunning")).toBool(), true);
#else
    QSKIP("Windows keeps named objects per session and frees them with their last handle");
#endif
}

// Another user can work out the key of a user's segment from its key file in the shared
// temporary folder, and make a segment there before that user's launcher does. It must not
// stand for a launcher of that user.
void tst_KaLauncher::otherUsersSegmentAtTheKeyDoesNotCount()
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0)
        QSKIP("only root can start a launcher as another user");
    const NobodysFolders folders;
    QVERIFY(folders.isValid());
    // A third user, neither root nor nobody, so the segment belongs to somebody other than the
    // launcher's user.
    const passwd *daemon = ::getpwnam("daemon");
    QVERIFY(daemon);

    // Where nobody's launchers key their segment: found from one that was killed, whose
    // segment is then removed; its key file stays, and with it the key.
    key_t key = -1;
    {
        OtherLauncher killed({}, folders.nobodys(), asNobody);
        QCOMPARE(killed.state().value(QStringLiteral("anotherLauncherRunning")).toBool(), false);
        // Read while the launcher runs, because processId() returns 0 once the process has ended.
        key = segmentKeyMadeBy(killed.processId());
        QVERIFY(killed.killHard());
    }
    QVERIFY2(key != -1, "the launcher made no segment");
    // With size 0 and no flags shmget() only looks up the existing segment. It has to go, since
    // segmentMadeAs() fails on a key in use.
    QVERIFY(::shmctl(::shmget(key, 0, 0), IPC_RMID, nullptr) == 0);

    const int othersSegment = segmentMadeAs(daemon->pw_uid, key);
    QVERIFY2(othersSegment != -1, qPrintable(qt_error_string(errno)));
    // A segment outlives the process that made it. The guard removes it even when a check below
    // fails and returns early.
    const auto removeOthersSegment = qScopeGuard([othersSegment] { ::shmctl(othersSegment, IPC_RMID, nullptr); });

    OtherLauncher launcher({}, folders.nobodys(), asNobody);
    QCOMPARE(launcher.state().value(QStringLiteral("mode")).toInt(), 2);
    QCOMPARE(launcher.state().value(QStringLiteral("anotherLauncherRunning")).toBool(), false);
#else
    QSKIP("Windows keeps named objects per session, out of other users' reach");
#endif
}

void tst_KaLauncher::launchersStartingTogether_data()
{
    QTest::addColumn<RuntimeFolder>("runtimeFolder");
    QTest::newRow("own runtime folder") << RuntimeFolder::Own;
    // As after su: the variable still names the first user's folder, or one that is gone.
    QTest::newRow("another user's runtime folder") << RuntimeFolder::AnotherUsers;
    QTest::newRow("missing runtime folder") << RuntimeFolder::Missing;
}

// Launchers that start at the same moment: exactly one of them runs. The one that looks for
// a leftover must not remove the segment that another is just making; they take turns even
// when the runtime folder cannot hold their lock.
void tst_KaLauncher::launchersStartingTogether()
{
    QFETCH(RuntimeFolder, runtimeFolder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList asUser;
#ifdef Q_OS_UNIX
    const NobodysFolders folders;
    // The row with the user's own runtime folder works for any user; the other two need root to
    // start launchers as nobody.
    if (runtimeFolder != RuntimeFolder::Own) {
        if (::geteuid() != 0)
            QSKIP("only root can start a launcher as another user");
        QVERIFY(folders.isValid());
        environment = folders.nobodys();
        // The test's own folder is root's, and private.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder == RuntimeFolder::AnotherUsers
                                                                  ? m_dir.path()
                                                                  : m_dir.filePath(QStringLiteral("gone")));
        asUser = asNobody;
    }
#else
    if (runtimeFolder != RuntimeFolder::Own)
        QSKIP("Windows has no runtime folder");
#endif

    // Whether two launchers collide depends on timing, so one round could pass by luck.
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<OtherLauncher>> launchers;
        // All six are started before the first is asked. Asking each in turn would wait for its
        // decision and so line them up, and they would no longer start together.
        for (int i = 0; i < 6; ++i)
            launchers.push_back(std::make_unique<OtherLauncher>(QStringList(), environment, asUser));
        int running = 0;
        for (const auto &launcher : launchers) {
            const QJsonObject state = launcher->state();
            // Without this check a launcher that never answered would count as running, because a
            // missing value reads as false.
            QVERIFY(!state.isEmpty());
            running += state.value(QStringLiteral("anotherLauncherRunning")).toBool() ? 0 : 1;
        }
        // One launcher reports no other and five report one. They stay alive until the vector goes
        // at the end of the round, so the next round begins with none running.
        QCOMPARE(running, 1);
    }
}

void tst_KaLauncher::destructionWaitsForTheInstallerThread()
{
    const KoSettings *settings = KoSettings::instance();
    const KaVersion version(QStringLiteral("2.2.8.5"));
    const QString source = settings->versionFilePath(settings->runExecutable(), version);
    QVERIFY(FakeProducts::place(source));

    // As the install flow sets it up; the controller goes away while install() may still run.
    auto *launcher = new KaLauncher(programOnly, nullptr);
    // As a child of the controller, the thread is destroyed with it, and destroying a QThread that
    // still runs ends the program. The controller's destructor therefore has to wait for it.
    auto *thread = new QThread(launcher);
    KaInstaller installer(version);
    installer.moveToThread(thread);
    // The installer lives in the new thread, so install() runs there once the thread has started,
    // not in the test's thread.
    connect(thread, &QThread::started, &installer, &KaInstaller::install);
    const QPointer<QThread> guard(thread);
    thread->start();
    QVERIFY(thread->isRunning());

    delete launcher;
    // Null means that the thread went with the controller and not later.
    QVERIFY(!guard);
    // Equal sizes show that install() had finished its copy and was not cut off midway.
    QCOMPARE(QFileInfo(settings->runExecutablePath()).size(), QFileInfo(source).size());
}

void tst_KaLauncher::preUpdatingBrowserInCapitals()
{
    const KaLauncher launcher(programOnly, nullptr);
    // First makes sure that no such process runs yet, so that the match at the end can only come
    // from the copy.
    QVERIFY(!launcher.isPreUpdatingBrowserRunning());

    const QString copy = m_dir.filePath(QStringLiteral("capitals/VANTO2-LAST.EXE"));
    QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
    QVERIFY(QFile::copy(FakeProducts::program(QStringLiteral("Vanto2-Last.exe")), copy));
    // The started process takes over the variable. It is removed again before the result is
    // checked, since a failing QVERIFY returns at once and would leave it set for the programs of
    // later tests.
    qputenv("VANTO_FAKE_LIFETIME_MS", "60000");
    const bool started = QProcess::startDetached(copy, QStringList());
    qunsetenv("VANTO_FAKE_LIFETIME_MS");
    QVERIFY(started);
    // The process needs a moment to show up, so the question is repeated until it is found or the
    // time is up.
    QTRY_VERIFY(launcher.isPreUpdatingBrowserRunning());
}

void tst_KaLauncher::olderBrowsers_data()
{
    QTest::addColumn<bool>("past");
    QTest::addColumn<bool>("present");

    QTest::newRow("past browser") << true << true;
    QTest::newRow("past browser missing") << true << false;
    QTest::newRow("pre-updating copy") << false << true;
    QTest::newRow("pre-updating copy missing") << false << false;
}

void tst_KaLauncher::olderBrowsers()
{
    QFETCH(bool, past);
    QFETCH(bool, present);

    const QString fileName = past ? QStringLiteral("Vanto.exe") : QStringLiteral("Vanto2-Last.exe");
    const QString path = KoPath::instance()->dataDir() + QStringLiteral("/bin/") + fileName;
    if (present)
        QVERIFY(FakeProducts::place(path));

    KaLauncher launcher(programOnly, nullptr);
    QCOMPARE(launcher.pastBrowserPath(), KoPath::instance()->dataDir() + QStringLiteral("/bin/Vanto.exe"));
    // A pre-updating copy in the same folder does not count as a past browser.
    QCOMPARE(launcher.pastBrowserExists(), past && present);

    // Capturing starts after the construction, so the line about the mode is not among the texts.
    const LogCapture log;
    if (past)
        launcher.executePastBrowser();
    else
        launcher.executePreUpdatingBrowser();
    // The first line is logged whether or not the file exists; success or failure shows in the
    // second.
    const QStringList expected{
        past ? QStringLiteral("Launcher start to do executePastBrowser")
             : QStringLiteral("Launcher start to do executePreUpdatingBrowser"),
        QStringLiteral("%1 to start the older browser, Path:[%2]")
            .arg(present ? QStringLiteral("Succeed") : QStringLiteral("Failed"), path),
    };
    QCOMPARE(log.texts(QtInfoMsg), expected);
    // The program writes its record after the launcher has gone on, hence the repeated comparison.
    // {{}} is a list with one empty list in it: started once, without arguments.
    if (present)
        QTRY_COMPARE(FakeProducts::recordedArguments(fileName), QList<QStringList>{{}});
}

// The tests show a window, so they need a QApplication, which this macro creates because the
// widgets module is in use.
QTEST_MAIN(tst_KaLauncher)
#include "tst_kalauncher.moc"
