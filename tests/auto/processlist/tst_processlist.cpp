#include "launching/processlist.h"

#include "fakeproducts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <string>

#include <windows.h>
#endif

namespace {

const int startTimeoutMs = 10000;

#ifdef Q_OS_WIN
// Wine starts no program whose path is beyond MAX_PATH, whatever form CreateProcess is given;
// its loader, started as a Unix program with the program's Unix path, does. Wine's own export
// gives that path. False when this is not Wine or the loader cannot be started.
bool startThroughWineLoader(const QString &path)
{
    using UnixFileName = char *(__cdecl *)(const wchar_t *);
    const auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixFileName)
        return false;
    char *unixPath = unixFileName(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
    if (!unixPath)
        return false;
    // Started as written: the loader finds its own files through its first argument, which
    // QProcess would give Windows separators.
    std::wstring commandLine =
        QStringLiteral("/usr/lib/wine/wine64 \"%1\"").arg(QString::fromLocal8Bit(unixPath)).toStdWString();
    HeapFree(GetProcessHeap(), 0, unixPath);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    return CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
}
#endif

// A fake product copied under the given file name and kept running until the test ends (or
// for a minute, when it had to be started detached).
class RunningCopy
{
public:
    // A guarded copy refuses other processes the right to read its memory (VANTO_FAKE_GUARDED).
    RunningCopy(const QString &folder, const QString &fileName, bool guarded = false)
        : m_path(QStringLiteral("%1/%2").arg(folder, fileName))
        , m_recordFile(folder + QStringLiteral("/record.jsonl"))
    {
        if (!QFile::copy(FakeProducts::program(QStringLiteral("Vanto.exe")), m_path))
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VANTO_FAKE_LIFETIME_MS"), QStringLiteral("60000"));
        environment.insert(QStringLiteral("VANTO_FAKE_RECORD"), m_recordFile);
        if (guarded)
            environment.insert(QStringLiteral("VANTO_FAKE_GUARDED"), QStringLiteral("1"));
#ifdef Q_OS_WIN
        if (m_path.size() >= MAX_PATH) {
            for (const QString &name : {QStringLiteral("VANTO_FAKE_LIFETIME_MS"), QStringLiteral("VANTO_FAKE_RECORD")})
                qputenv(qPrintable(name), environment.value(name).toLocal8Bit());
            const bool started = startThroughWineLoader(m_path);
            for (const QString &name : {QStringLiteral("VANTO_FAKE_LIFETIME_MS"), QStringLiteral("VANTO_FAKE_RECORD")})
                qunsetenv(qPrintable(name));
            m_detached = started && QTest::qWaitFor([this] { return recordedProcessId() != 0; }, startTimeoutMs);
            return;
        }
#endif
        m_process.setProcessEnvironment(environment);
        m_process.start(m_path, QStringList());
        m_process.waitForStarted(startTimeoutMs);
    }
    ~RunningCopy()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool isRunning() const { return m_detached ? recordedProcessId() != 0 : m_process.state() == QProcess::Running; }
    // The copy has written its record, after its guard if it has one.
    bool hasRecorded() const { return recordedProcessId() != 0; }
    quint32 processId() const { return m_detached ? recordedProcessId() : quint32(m_process.processId()); }
    QString path() const { return m_path; }

private:
    // The identifier that the copy wrote into its record when it started, or 0.
    quint32 recordedProcessId() const
    {
        QFile record(m_recordFile);
        if (!record.open(QIODevice::ReadOnly))
            return 0;
        return quint32(QJsonDocument::fromJson(record.readLine()).object().value(QStringLiteral("pid")).toInt());
    }

    QString m_path;
    QString m_recordFile;
    bool m_detached = false;
    QProcess m_process;
};

} // namespace

class tst_ProcessList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ownProcess();
    void byName_data();
    void byName();
    void moreThan1024Processes();

private:
    QTemporaryDir m_dir;
};

void tst_ProcessList::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_ProcessList::ownProcess()
{
    const quint32 ownId = quint32(QCoreApplication::applicationPid());
    QVERIFY(processIds().contains(ownId));
    QCOMPARE(processBaseName(ownId), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QCOMPARE(processFilePath(ownId), QCoreApplication::applicationFilePath());
}

void tst_ProcessList::byName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<int>("minimumPathLength"); // of the program's full path
    QTest::addColumn<bool>("guarded");

    QTest::newRow("capitals") << "VANTO2-LAST.EXE" << "Vanto2-Last.exe" << true << 0 << false;
    QTest::newRow("small letters, query in capitals") << "vanto2-last.exe" << "VANTO2-LAST.EXE" << true << 0 << false;
    QTest::newRow("same spelling") << "Vanto2-Last.exe" << "Vanto2-Last.exe" << true << 0 << false;
    QTest::newRow("longer name") << "Vanto2-Last.exe.old" << "Vanto2-Last.exe" << false << 0 << false;
    QTest::newRow("prefixed name") << "MyVanto2-Last.exe" << "Vanto2-Last.exe" << false << 0 << false;
    // Windows cuts a full path at 260 characters (MAX_PATH) where a buffer of that size is
    // used; the program must still be recognised, and its path read whole.
    QTest::newRow("path beyond 260 characters") << "Vanto2-Last.exe" << "Vanto2-Last.exe" << true << 300 << false;
    // An elevated process refuses a program that is not elevated the right to read its memory,
    // which reading its module list needs (and from a 32-bit program that reading fails on any
    // 64-bit process). The name must come without it.
    QTest::newRow("memory not readable") << "Vanto2-Last.exe" << "vanto2-last.exe" << true << 0 << true;
}

void tst_ProcessList::byName()
{
    QFETCH(QString, fileName);
    QFETCH(QString, query);
    QFETCH(bool, matches);
    QFETCH(int, minimumPathLength);
    QFETCH(bool, guarded);
#ifndef Q_OS_WIN
    if (guarded)
        QSKIP("Only Windows lets a process of the same user refuse to have its memory read");
#endif

    QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    while (folder.size() + fileName.size() < minimumPathLength)
        folder += QStringLiteral("/a-folder-name-of-forty-characters-00000");
    QVERIFY(QDir().mkpath(folder));
    const RunningCopy copy(folder, fileName, guarded);
    QVERIFY(copy.isRunning());
    if (guarded)
        QTRY_VERIFY(copy.hasRecorded());

    // A process just created on Windows has no module list yet.
    QTRY_COMPARE(processBaseName(copy.processId()), fileName);
    QCOMPARE(processFilePath(copy.processId()), copy.path());
    QCOMPARE(processIdsByName(query).contains(copy.processId()), matches);
    QCOMPARE(processFilePathsByName(query).contains(copy.path()), matches);
}

// The system may run more processes than one fixed-size identifier buffer holds; the one
// that matters is then often among those beyond it.
void tst_ProcessList::moreThan1024Processes()
{
#ifndef VANTO_PROCESS_CROWD
    QSKIP("The crowd of idle processes is built on Linux only");
#else
    const int crowdSize = 1100;
    QProcess crowd;
    crowd.start(QStringLiteral(VANTO_PROCESS_CROWD), {QString::number(crowdSize)});
    QVERIFY(crowd.waitForStarted(startTimeoutMs));
    QVERIFY(crowd.waitForReadyRead(60000));
    QCOMPARE(crowd.readLine().trimmed(), QByteArray("ready ") + QByteArray::number(crowdSize));

    {
        const RunningCopy copy(m_dir.path(), QStringLiteral("VANTO2-LAST.EXE"));
        QVERIFY(copy.isRunning());
        QVERIFY(processIds().size() > crowdSize);
        QVERIFY(processIdsByName(QStringLiteral("Vanto2-Last.exe")).contains(copy.processId()));
    }

    crowd.closeWriteChannel();
    QVERIFY(crowd.waitForFinished(60000));
#endif
}

QTEST_GUILESS_MAIN(tst_ProcessList)
#include "tst_processlist.moc"
