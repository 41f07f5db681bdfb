#include "launching/processlist.h"

#include "fakeproducts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const int startTimeoutMs = 10000;

// A fake product copied under the given file name and kept running until the test ends.
class RunningCopy
{
public:
    RunningCopy(const QString &folder, const QString &fileName)
        : m_path(QStringLiteral("%1/%2").arg(folder, fileName))
    {
        if (!QFile::copy(FakeProducts::program(QStringLiteral("Vanto.exe")), m_path))
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VANTO_FAKE_LIFETIME_MS"), QStringLiteral("60000"));
        environment.insert(QStringLiteral("VANTO_FAKE_RECORD"), folder + QStringLiteral("/record.jsonl"));
        m_process.setProcessEnvironment(environment);
        m_process.start(m_path, QStringList());
        m_process.waitForStarted(startTimeoutMs);
    }
    ~RunningCopy()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    quint32 processId() const { return quint32(m_process.processId()); }
    QString path() const { return m_path; }

private:
    QString m_path;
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
    QLockFile m_productProcessesLock{FakeProducts::productProcessesLockFile()};
    QTemporaryDir m_dir;
};

void tst_ProcessList::initTestCase()
{
    m_productProcessesLock.setStaleLockTime(0);
    QVERIFY(m_productProcessesLock.lock());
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

    QTest::newRow("capitals") << "VANTO2-LAST.EXE" << "Vanto2-Last.exe" << true;
    QTest::newRow("small letters, query in capitals") << "vanto2-last.exe" << "VANTO2-LAST.EXE" << true;
    QTest::newRow("same spelling") << "Vanto2-Last.exe" << "Vanto2-Last.exe" << true;
    QTest::newRow("longer name") << "Vanto2-Last.exe.old" << "Vanto2-Last.exe" << false;
    QTest::newRow("prefixed name") << "MyVanto2-Last.exe" << "Vanto2-Last.exe" << false;
}

void tst_ProcessList::byName()
{
    QFETCH(QString, fileName);
    QFETCH(QString, query);
    QFETCH(bool, matches);

    const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    const RunningCopy copy(folder, fileName);
    QVERIFY(copy.isRunning());

    QCOMPARE(processBaseName(copy.processId()), fileName);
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
