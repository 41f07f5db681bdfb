/*
 * Runs the product-process functions against fake programs that are put where the real ones would
 * lie and then really started. Each test places its fakes, sets in the environment how long they
 * stay alive, calls the function and compares its result with the captured log or with the record
 * the fakes write. The environment and the process table are shared by all tests, so the per-test
 * setup clears the user state and names the record file, and the teardown unsets the lifetime and
 * kills what still runs below the data directory.
 */
#include "launching/productprocesses.h"

#include "common/kopath.h"
#include "common/kosettings.h"
#include "fakeproducts.h"
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const int startTimeoutMs = 10000;
// Set in the test's own environment, from which started programs inherit it; it therefore has to
// be set before the start. The value is milliseconds written as text.
const QByteArray lifetimeVariable("VANTO_FAKE_LIFETIME_MS");

// Keeps order and duplicates, so a comparison with the result checks both.
QStringList texts(const QList<KaVersion> &versions)
{
    QStringList result;
    for (const KaVersion &version : versions)
        result << version.toString();
    return result;
}

} // namespace

class tst_ProductProcesses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void maintenanceServiceVersions_data();
    void maintenanceServiceVersions();
    void runningVersionsOfRealProcesses();
    void startRunExecutableAndWait_data();
    void startRunExecutableAndWait();
    void olderBrowserPath();
    void startOlderBrowser_data();
    void startOlderBrowser();

private:
    QTemporaryDir m_dir;
};

// If the check fails here, Qt Test runs none of the test functions.
void tst_ProductProcesses::initTestCase()
{
    QVERIFY(m_dir.isValid());
    FakeProducts::useProductNames();
}

// Qt Test calls this before every data row, not just once per test function, so no row sees the
// user state of the one before.
void tst_ProductProcesses::init()
{
    FakeProducts::clearUserState();
    FakeProducts::setRecordFile(m_dir.filePath(QStringLiteral("record.jsonl")));
}

// Also called after a row that failed. Detached programs have no QProcess that would end them, so
// they are killed by their location.
void tst_ProductProcesses::cleanup()
{
    qunsetenv(lifetimeVariable);
    QVERIFY(FakeProducts::killProcessesBelow(KoPath::instance()->dataDir()));
}

// The application directory is /home/u/Vanto/Application in every row. A path outside it gives no
// entry; one inside it without a four-number version folder gives 0.0.0.0.
void tst_ProductProcesses::maintenanceServiceVersions_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("versions");

    const QString service = QStringLiteral("/VantoMaintenanceservice.exe");
    const QString inFolder = QStringLiteral("/home/u/Vanto/Application/2.2.7.201") + service;
    QTest::newRow("version folder") << QStringList{inFolder} << QStringList{"2.2.7.201"};
    QTest::newRow("two processes, one folder") << QStringList{inFolder, inFolder} << QStringList{"2.2.7.201", "2.2.7.201"};
    QTest::newRow("application dir itself") << QStringList{"/home/u/Vanto/Application" + service} << QStringList{"0.0.0.0"};
    QTest::newRow("another folder") << QStringList{"/opt/Vanto/2.2.7.201" + service} << QStringList{};
    QTest::newRow("sibling folder with the same beginning")
        << QStringList{"/home/u/Vanto/ApplicationOld/2.2.7.201" + service} << QStringList{"0.0.0.0"};
    QTest::newRow("letter case differs") << QStringList{"/HOME/U/VANTO/APPLICATION/2.2.8.5" + service}
                                         << QStringList{"2.2.8.5"};
    QTest::newRow("three numbers") << QStringList{"/home/u/Vanto/Application/2.2.7" + service} << QStringList{"0.0.0.0"};
    // The folder directly below the application directory decides; "bin" after it changes nothing.
    QTest::newRow("deeper below the version folder")
        << QStringList{"/home/u/Vanto/Application/2.2.7.201/bin" + service} << QStringList{"2.2.7.201"};
    // The first path is dropped and the other two keep their order.
    QTest::newRow("mixed") << QStringList{"/opt/x" + service, inFolder, "/home/u/Vanto/Application/3.0.0.1" + service}
                           << QStringList{"2.2.7.201", "3.0.0.1"};
}

void tst_ProductProcesses::maintenanceServiceVersions()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, versions);
    // The leading :: is needed: the test function has the same name and would hide the function
    // under test.
    QCOMPARE(texts(::maintenanceServiceVersions(paths, QStringLiteral("/home/u/Vanto/Application"))), versions);
}

void tst_ProductProcesses::runningVersionsOfRealProcesses()
{
    const KoSettings *settings = KoSettings::instance();
    const KaVersion version(QStringLiteral("2.2.7.201"));
    const QString inVersionFolder = settings->versionFilePath(settings->maintenanceServiceExecutable(), version);
    const QString inApplicationDir = QStringLiteral("%1/%2").arg(KoPath::instance()->applicationDir(),
                                                                 settings->maintenanceServiceExecutable());
    QVERIFY(FakeProducts::place(inVersionFolder));
    QVERIFY(FakeProducts::place(inApplicationDir));

    // Long enough for all three processes to be alive together when they are counted; the teardown
    // ends them earlier.
    qputenv(lifetimeVariable, "60000");
    for (const QString &program : {inVersionFolder, inVersionFolder, inApplicationDir})
        QVERIFY(QProcess::startDetached(program, QStringList()));
    // Polled, as a started process may take a moment to be listed. The filter leaves out a service
    // of the same name running elsewhere; 3 is two from the version folder plus one from the
    // application directory.
    QTRY_COMPARE(runningMaintenanceServicePaths().filter(KoPath::instance()->applicationDir()).size(), 3);

    QStringList found = texts(runningProducts().versions());
    // The order in which the system lists processes is not fixed, so the versions are sorted
    // before they are compared.
    found.sort();
    QCOMPARE(found, (QStringList{"0.0.0.0", "2.2.7.201", "2.2.7.201"}));
}

// The result tells whether the run executable started, not whether the service appeared: the last
// row expects true although the wait runs out.
void tst_ProductProcesses::startRunExecutableAndWait_data()
{
    QTest::addColumn<bool>("runExecutable");
    QTest::addColumn<bool>("runExecutableStarts");
    QTest::addColumn<bool>("serviceComesUp");
    QTest::addColumn<bool>("result");

    QTest::newRow("no run executable") << false << false << false << false;
    QTest::newRow("run executable cannot start") << true << false << false << false;
    QTest::newRow("service comes up") << true << true << true << true;
    QTest::newRow("service never comes up") << true << true << false << true;
}

void tst_ProductProcesses::startRunExecutableAndWait()
{
    QFETCH(bool, runExecutable);
    QFETCH(bool, runExecutableStarts);
    QFETCH(bool, serviceComesUp);
    QFETCH(bool, result);

    const QString runPath = KoSettings::instance()->runExecutablePath();
    if (runExecutable && runExecutableStarts) {
        QVERIFY(FakeProducts::place(runPath));
    } else if (runExecutable) {
        // Present, but not executable: nothing makes it so at start time.
        QFile file(runPath);
        // Opening for writing creates an empty file without the execute permission, so the path
        // exists but the start fails.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The fake run executable brings up the service that lies beside it.
    if (serviceComesUp) {
        QVERIFY(FakeProducts::place(QStringLiteral("%1/%2").arg(KoPath::instance()->dataDir(),
                                                                KoSettings::instance()->serviceExecutable())));
        // The service must outlive the wait, because the last check of the test looks for it among
        // the running processes.
        qputenv(lifetimeVariable, "10000");
    }

    // Created after the fakes are placed, so that only messages from the call itself are captured.
    const LogCapture log;
    QCOMPARE(::startRunExecutableAndWait(Pause::Sleeping), result);

    const QStringList warnings = log.texts(QtWarningMsg);
    if (runExecutableStarts && !serviceComesUp) {
        QCOMPARE(warnings.size(), 1);
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^(\\d+) ms is elapsed, stop waiting and goes to start browser continuously$"))
                .match(warnings.first());
        QVERIFY2(match.hasMatch(), qPrintable(warnings.first()));
        // The time in the message is measured and varies, so only its lower bound is checked: 5001
        // passes, 5000 does not.
        QVERIFY(match.captured(1).toLongLong() > 5000);
    } else {
        // No message of any type is allowed here, also when the run executable is absent or cannot
        // start: those cases show only in the returned false.
        QVERIFY2(log.messages().isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
    // Another process writes the record, so it is polled. The expected value is one start with an
    // empty argument list, which also rules out a second start.
    if (runExecutableStarts)
        QTRY_COMPARE(FakeProducts::recordedArguments(KoSettings::instance()->runExecutable()), QList<QStringList>{{}});
    if (serviceComesUp)
        QVERIFY(!runningServicePaths().isEmpty());
}

void tst_ProductProcesses::olderBrowserPath()
{
    // The data directory is <data home>/Vanto, so the older layout lies inside it.
    const QString dataDir = KoPath::instance()->dataDir();
    QCOMPARE(::olderBrowserPath(QStringLiteral("Vanto2-Last.exe")), dataDir + QStringLiteral("/bin/Vanto2-Last.exe"));
    QCOMPARE(::olderBrowserPath(QStringLiteral("Vanto.exe")), dataDir + QStringLiteral("/bin/Vanto.exe"));
}

void tst_ProductProcesses::startOlderBrowser_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("starts");

    QTest::newRow("pre-updating copy") << "Vanto2-Last.exe" << true << true;
    QTest::newRow("older-layout browser") << "Vanto.exe" << true << true;
    QTest::newRow("missing") << "Vanto.exe" << false << false;
}

// The outcome is read from the log and the record, as the call's own result is not used. Exactly
// one info message is expected, differing between success and failure only in its first word.
void tst_ProductProcesses::startOlderBrowser()
{
    QFETCH(QString, fileName);
    QFETCH(bool, present);
    QFETCH(bool, starts);

    const QString path = ::olderBrowserPath(fileName);
    if (present)
        QVERIFY(FakeProducts::place(path));

    const LogCapture log;
    ::startOlderBrowser(path);
    const QString outcome = starts ? QStringLiteral("Succeed") : QStringLiteral("Failed");
    QCOMPARE(log.texts(QtInfoMsg), QStringList{QStringLiteral("%1 to start the older browser, Path:[%2]").arg(outcome, path)});
    if (starts)
        QTRY_COMPARE(FakeProducts::recordedArguments(fileName), QList<QStringList>{{}});
    else
        QVERIFY(FakeProducts::records().isEmpty());
}

QTEST_GUILESS_MAIN(tst_ProductProcesses)
#include "tst_productprocesses.moc"
