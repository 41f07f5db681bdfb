#include "download/kafiledownloader.h"

#include "logcapture.h"
#include "smallfilesystem.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

const QString serverPath = QStringLiteral("/Vanto/1.2.3.4/browser/Vanto.exe");

QString digest(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Keccak_512).toHex());
}

QByteArray content()
{
    QByteArray data;
    for (int i = 0; i < 20000; ++i)
        data += QByteArray::number(i * 7919) + ' ';
    return data;
}

// The file as an update host serves it: compressed or not, split into count parts or whole.
struct ServedFile
{
    ServedFile(const QByteArray &data, bool compressed, int count)
        : data(data)
        , compressed(compressed)
        , count(count)
    {
        stream = compressed ? qCompress(data) : data;
        const QString name = serverPath + (compressed ? QStringLiteral("_z") : QString());
        if (count == 0) {
            parts.insert(name, stream);
            names << name;
            return;
        }
        const int size = (stream.size() + count - 1) / count;
        for (int index = 1; index <= count; ++index) {
            const QString partName = QStringLiteral("%1.part%2").arg(name).arg(index);
            parts.insert(partName, stream.mid((index - 1) * size, size));
            names << partName;
        }
    }

    QByteArray data;
    bool compressed;
    int count;
    QByteArray stream;
    QHash<QString, QByteArray> parts;
    QStringList names;
};

} // namespace

class tst_FileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void requestSequence_data();
    void requestSequence();
    void executableMode_data();
    void executableMode();
    void cutPartResumes_data();
    void cutPartResumes();
    void wrongDigestStartsAgain();
    void swappedStagingFileNotInstalled_data();
    void swappedStagingFileNotInstalled();
    void corruptCompressedStream();
    void writtenChunksAcknowledged();

    void destinationAlreadyVerifies();
    void verifiedDestinationMadeExecutable();
    void unreadableFileNeverMatches();
    void wrongDestinationReplaced();
    void stagingFileTaken_data();
    void stagingFileTaken();
    void partialWorkingFileDiscarded();
    void stagingEntryNotPlainFile_data();
    void stagingEntryNotPlainFile();
    void expansionCannotBeStaged();
    void verifiedFileKeptWhenItCannotBePlaced_data();
    void verifiedFileKeptWhenItCannotBePlaced();
    void diskFull_data();
    void diskFull();

    void emptyPath();
    void destinationCannotBeRemoved();
    void stagingFolderCannotBeMade();

private:
    // Plan for `served` with the paths of this test's folder.
    KaDownloadPlan plan(const ServedFile &served) const;
    // Notes every path the downloader asks for in m_requested.
    void record(KaFileDownloader &downloader);
    // Answers every request the downloader makes from served, in chunks, until none is open.
    void answer(KaFileDownloader &downloader, const ServedFile &served);
    // Starts a downloader for the plan that must give up at once: nothing requested, and one
    // failed attempt reported.
    void startRefused(const KaDownloadPlan &plan);

    QScopedPointer<QTemporaryDir> m_dir;
    QString m_staging;
    QString m_destination;
    QStringList m_requested;
    int m_answered = 0;
};

void tst_FileDownloader::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_staging = m_dir->filePath(QStringLiteral("tmp/update/Application/1.2.3.4/browser/Vanto.exe"));
    m_destination = m_dir->filePath(QStringLiteral("Application/1.2.3.4/browser/Vanto.exe"));
    m_requested.clear();
    m_answered = 0;
}

KaDownloadPlan tst_FileDownloader::plan(const ServedFile &served) const
{
    KaDownloadPlan plan;
    plan.serverPath = serverPath;
    plan.stagingPath = m_staging;
    plan.destinationPath = m_destination;
    plan.hash = digest(served.data);
    plan.compressedHash = served.compressed ? digest(served.stream) : QString();
    plan.count = served.count;
    return plan;
}

void tst_FileDownloader::answer(KaFileDownloader &downloader, const ServedFile &served)
{
    while (m_answered < m_requested.size()) {
        const QByteArray part = served.parts.value(m_requested.at(m_answered++));
        downloader.handleNetworkDataReceived(part.left(part.size() / 2));
        downloader.handleNetworkDataReceived(part.mid(part.size() / 2));
        downloader.handleNetworkFinished(QNetworkReply::NoError, QString());
    }
}

void tst_FileDownloader::startRefused(const KaDownloadPlan &plan)
{
    KaFileDownloader downloader(plan);
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    QVERIFY(m_requested.isEmpty());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
}

void tst_FileDownloader::record(KaFileDownloader &downloader)
{
    connect(&downloader, &KaFileDownloader::downloadUrlPathRequesting, this,
            [this](const QString &path) { m_requested << path; });
}

void tst_FileDownloader::requestSequence_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<int>("count");
    QTest::newRow("whole") << false << 0;
    QTest::newRow("compressed") << true << 0;
    QTest::newRow("three parts") << false << 3;
    QTest::newRow("compressed in three parts") << true << 3;
}

void tst_FileDownloader::requestSequence()
{
    QFETCH(bool, compressed);
    QFETCH(int, count);
    const ServedFile served(content(), compressed, count);
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    answer(downloader, served);

    QCOMPARE(m_requested, served.names);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(TestFiles::read(m_destination), served.data);
    QVERIFY(!QFile::exists(m_staging));
    QVERIFY(!QFile::exists(m_staging + QStringLiteral("_z")));
}

void tst_FileDownloader::executableMode_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("executable");
    QTest::newRow("program") << "Vanto.exe" << true;
    QTest::newRow("library") << "chrome.dll" << false;
}

void tst_FileDownloader::executableMode()
{
#ifdef Q_OS_WIN
    QSKIP("Windows starts any file");
#endif
    QFETCH(QString, name);
    QFETCH(bool, executable);
    const ServedFile served(content(), false, 0);
    KaDownloadPlan filePlan = plan(served);
    filePlan.destinationPath = m_dir->filePath(QStringLiteral("Application/1.2.3.4/") + name);
    KaFileDownloader downloader(filePlan);
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    answer(downloader, served);
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    const QFile::Permissions mode = QFileInfo(filePlan.destinationPath).permissions();
    QCOMPARE(bool(mode & QFile::ExeOwner), executable);
    QCOMPARE(bool(mode & QFile::ExeOther), executable);
}

void tst_FileDownloader::cutPartResumes_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::newRow("plain") << false;
    QTest::newRow("compressed") << true;
}

void tst_FileDownloader::cutPartResumes()
{
    QFETCH(bool, compressed);
    const ServedFile served(content(), compressed, 3);
    const QString working = compressed ? m_staging + QStringLiteral("_z") : m_staging;
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    const QByteArray part1 = served.parts.value(served.names.at(0));
    const QByteArray part2 = served.parts.value(served.names.at(1));
    downloader.handleNetworkDataReceived(part1);
    downloader.handleNetworkFinished(QNetworkReply::NoError, QString());
    // Received bytes lie in the working file at once, not in memory.
    downloader.handleNetworkDataReceived(part2.left(100));
    QCOMPARE(QFileInfo(working).size(), qint64(part1.size() + 100));

    QTest::ignoreMessage(QtCriticalMsg, "Download resource failed, error:[2], error string:[cut], objectName:[]");
    downloader.handleNetworkFinished(QNetworkReply::RemoteHostClosedError, QStringLiteral("cut"));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.takeFirst().first().toBool(), false);
    // The failed part is cut off; the first one stays.
    QCOMPARE(TestFiles::read(working), part1);

    m_answered = m_requested.size();
    downloader.restart();
    QCOMPARE(m_requested.last(), served.names.at(1));
    answer(downloader, served);

    const QStringList expected = {served.names.at(0), served.names.at(1), served.names.at(1), served.names.at(2)};
    QCOMPARE(m_requested, expected);
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    QCOMPARE(TestFiles::read(m_destination), served.data);
}

void tst_FileDownloader::swappedStagingFileNotInstalled_data()
{
    cutPartResumes_data();
}

// Another process removes the staging file mid-download and puts one of its own under that
// name (a second launcher starting the same file again): the bytes that were digested verify,
// but the file under the name is not theirs, and it never reaches the destination.
void tst_FileDownloader::swappedStagingFileNotInstalled()
{
#ifdef Q_OS_WIN
    QSKIP("Windows lets nobody remove a file that is open for writing");
#endif
    QFETCH(bool, compressed);
    const ServedFile served(content(), compressed, 3);
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    const QByteArray part1 = served.parts.value(served.names.at(0));
    downloader.handleNetworkDataReceived(part1);
    downloader.handleNetworkFinished(QNetworkReply::NoError, QString());
    const QByteArray truncated = served.data.left(served.data.size() / 2);
    QVERIFY(QFile::remove(m_staging));
    QVERIFY(TestFiles::write(m_staging, truncated));
    m_answered = 1;
    const LogCapture log;
    answer(downloader, served);

    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!QFile::exists(m_destination));
    QCOMPARE(log.texts(QtWarningMsg),
             QStringList{QStringLiteral("Temp downloaded file:[%1] is not the file that was verified").arg(m_staging)});
}

void tst_FileDownloader::wrongDigestStartsAgain()
{
    const ServedFile served(content(), false, 3);
    KaDownloadPlan filePlan = plan(served);
    const QString rightHash = filePlan.hash;
    filePlan.hash = rightHash.toUpper();
    KaFileDownloader downloader(filePlan);
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    // A digest in capitals never matches.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Hash is not matched, calculatedHash:[%1], hash:[%2]")
                                                      .arg(rightHash, filePlan.hash)));
    answer(downloader, served);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.takeFirst().first().toBool(), false);
    QVERIFY(!QFile::exists(m_destination));

    downloader.restart();
    QCOMPARE(m_requested.size(), 4);
    QCOMPARE(m_requested.last(), served.names.first());
    QCOMPARE(QFileInfo(m_staging).size(), qint64(0));
}

void tst_FileDownloader::corruptCompressedStream()
{
    ServedFile served(content(), true, 0);
    const QString name = served.names.first();
    served.stream = served.stream.left(4) + QByteArray(500, 'x');
    served.parts[name] = served.stream;
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    // Nothing expands from a corrupt stream, and an empty file fails its check.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Hash is not matched, calculatedHash:[%1], hash:[%2]")
                                                      .arg(digest(QByteArray()), digest(served.data))));
    answer(downloader, served);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!QFile::exists(m_destination));
    // The compressed file stays until an expanded file verifies.
    QCOMPARE(TestFiles::read(m_staging + QStringLiteral("_z")), served.stream);
}

void tst_FileDownloader::writtenChunksAcknowledged()
{
    const ServedFile served(content(), false, 0);
    const QByteArray stream = served.parts.value(served.names.first());
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);
    // Each acknowledgement with the size of the working file when it came.
    QList<QPair<qint64, qint64>> acknowledged;
    connect(&downloader, &KaFileDownloader::dataWritten, this,
            [&](qint64 bytes) { acknowledged.append({bytes, QFileInfo(m_staging).size()}); });

    downloader.start();
    const int rest = stream.size() - 6000;
    downloader.handleNetworkDataReceived(stream.left(1000));
    downloader.handleNetworkDataReceived(stream.mid(1000, 5000));
    downloader.handleNetworkDataReceived(stream.mid(6000));
    // Every chunk is acknowledged in turn, once its bytes lie in the file.
    const QList<QPair<qint64, qint64>> expected = {{1000, 1000}, {5000, 6000}, {rest, stream.size()}};
    QCOMPARE(acknowledged, expected);

    downloader.handleNetworkFinished(QNetworkReply::NoError, QString());
    QCOMPARE(acknowledged.size(), expected.size());
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    QCOMPARE(TestFiles::read(m_destination), served.data);
}

void tst_FileDownloader::destinationAlreadyVerifies()
{
    const ServedFile served(content(), true, 0);
    QVERIFY(TestFiles::write(m_destination, served.data));
    QVERIFY(TestFiles::write(m_staging, "old staging"));
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    QVERIFY(m_requested.isEmpty());
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    QCOMPARE(TestFiles::read(m_staging), QByteArray("old staging"));
}

void tst_FileDownloader::verifiedDestinationMadeExecutable()
{
#ifdef Q_OS_WIN
    QSKIP("Windows starts any file");
#endif
    // What an earlier run left when it ended between the copy and setting the mode.
    const ServedFile served(content(), false, 0);
    QVERIFY(TestFiles::write(m_destination, served.data));
    QVERIFY(QFile::setPermissions(m_destination, QFile::ReadOwner | QFile::WriteOwner));
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    QVERIFY(m_requested.isEmpty());
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    QVERIFY(QFileInfo(m_destination).permissions() & QFile::ExeOwner);
}

void tst_FileDownloader::unreadableFileNeverMatches()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a file whose reading fails: /proc/self/mem");
#endif
    // Opens, but every read fails. A digest that cannot be computed must not equal the empty
    // one that meta information without a "Hash" expects.
    const QString unreadable = QStringLiteral("/proc/self/mem");
    KaDownloadPlan filePlan = plan(ServedFile(content(), false, 0));
    filePlan.hash.clear();
    filePlan.destinationPath = unreadable;

    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("File:[%1] cannot read").arg(unreadable)));
    // It is no file of ours and cannot be removed either.
    startRefused(filePlan);
}

void tst_FileDownloader::wrongDestinationReplaced()
{
    const ServedFile served(content(), false, 0);
    QVERIFY(TestFiles::write(m_destination, "stale"));
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Hash is not matched")));
    downloader.start();
    QVERIFY(!QFile::exists(m_destination));
    answer(downloader, served);
    QCOMPARE(m_requested, served.names);
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    QCOMPARE(TestFiles::read(m_destination), served.data);
}

void tst_FileDownloader::stagingFileTaken_data()
{
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<bool>("compressed");
    QTest::newRow("staging file") << true << false;
    QTest::newRow("compressed staging file") << false << true;
    // A run that ended between the expansion and the removal of the stream it came from.
    QTest::newRow("staging file beside its compressed stream") << true << true;
}

void tst_FileDownloader::stagingFileTaken()
{
    QFETCH(bool, expanded);
    QFETCH(bool, compressed);
    const ServedFile served(content(), true, 2);
    if (expanded)
        QVERIFY(TestFiles::write(m_staging, served.data));
    if (compressed)
        QVERIFY(TestFiles::write(m_staging + QStringLiteral("_z"), served.stream));
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    QVERIFY(m_requested.isEmpty());
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    QCOMPARE(TestFiles::read(m_destination), served.data);
    QVERIFY(!QFile::exists(m_staging));
    QVERIFY(!QFile::exists(m_staging + QStringLiteral("_z")));
}

void tst_FileDownloader::partialWorkingFileDiscarded()
{
    const ServedFile served(content(), true, 3);
    // What an interrupted earlier run left: its first part.
    QVERIFY(TestFiles::write(m_staging + QStringLiteral("_z"), served.parts.value(served.names.first())));
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Hash is not matched")));
    downloader.start();
    answer(downloader, served);
    QCOMPARE(m_requested, served.names);
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    QCOMPARE(TestFiles::read(m_destination), served.data);
}

void tst_FileDownloader::stagingEntryNotPlainFile_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<QString>("name");      // "staging" or "compressed staging": where the entry is
    QTest::addColumn<bool>("link");         // a symbolic link, or else a FIFO
    QTest::addColumn<bool>("linkVerifies"); // the link leads to a file that verifies

    // A link is never followed: not to append the download to whatever it points to, not to
    // take a file from there that someone else could change before it is copied.
    QTest::newRow("link as the working file") << false << "staging" << true << false;
    QTest::newRow("link as the compressed working file") << true << "compressed staging" << true << false;
    QTest::newRow("link where the stream is expanded") << true << "staging" << true << false;
    QTest::newRow("link to a verifying staging file") << false << "staging" << true << true;
    QTest::newRow("link to a verifying compressed staging file") << true << "compressed staging" << true << true;
    // Reading a FIFO would block the worker for good.
    QTest::newRow("FIFO as the staging file") << false << "staging" << false << false;
    QTest::newRow("FIFO as the compressed staging file") << true << "compressed staging" << false << false;
}

void tst_FileDownloader::stagingEntryNotPlainFile()
{
    QFETCH(bool, compressed);
    QFETCH(QString, name);
    QFETCH(bool, link);
    QFETCH(bool, linkVerifies);
    const ServedFile served(content(), compressed, 2);
    const QString entry = name == QLatin1String("staging") ? m_staging : m_staging + QStringLiteral("_z");
    QVERIFY(QDir().mkpath(QFileInfo(entry).absolutePath()));
    const QString linked = m_dir->filePath(QStringLiteral("elsewhere"));
    const QByteArray linkedContent = !linkVerifies ? QByteArray() : entry == m_staging ? served.data : served.stream;
    if (link) {
        if (linkVerifies)
            QVERIFY(TestFiles::write(linked, linkedContent));
        QVERIFY(QFile::link(linked, entry));
    } else {
#ifdef Q_OS_UNIX
        QVERIFY(::mkfifo(QFile::encodeName(entry).constData(), 0600) == 0);
#else
        QSKIP("no FIFOs here");
#endif
    }
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    answer(downloader, served);
    // Fetched and installed as if the entry had not been there.
    QCOMPARE(m_requested, served.names);
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    QCOMPARE(TestFiles::read(m_destination), served.data);
    QCOMPARE(TestFiles::filesBelow(m_dir->filePath(QStringLiteral("tmp"))), QStringList());
    // What the link pointed to is as it was.
    QCOMPARE(QFileInfo::exists(linked), linkVerifies);
    QCOMPARE(TestFiles::read(linked), linkedContent);
}

// When the expanded staging file cannot be made, nothing of the attempt stays open: a retry
// must not take a lone compressed working file for a download under way.
void tst_FileDownloader::expansionCannotBeStaged()
{
    const ServedFile served(content(), true, 2);
    // A folder with content where the stream must expand to: root cannot remove it either.
    QVERIFY(TestFiles::write(m_staging + QStringLiteral("/inside"), "x"));
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    const QByteArray refusal = QStringLiteral("Cannot remove the old temp downloed file:[%1]").arg(m_staging).toUtf8();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QTest::ignoreMessage(QtWarningMsg, refusal.constData());
        if (attempt == 1)
            downloader.start();
        else
            downloader.restart();
        answer(downloader, served);
        QCOMPARE(finished.size(), attempt);
        QCOMPARE(finished.last().first().toBool(), false);
    }
    QVERIFY(m_requested.isEmpty());
    QVERIFY(!QFile::exists(m_staging + QStringLiteral("_z")));
}

void tst_FileDownloader::verifiedFileKeptWhenItCannotBePlaced_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::newRow("plain") << false;
    QTest::newRow("compressed") << true;
}

// A verified file that cannot be put at its destination (here a folder is in the way) stays
// in the staging folder, already startable, and the next attempt only puts it in place.
void tst_FileDownloader::verifiedFileKeptWhenItCannotBePlaced()
{
    QFETCH(bool, compressed);
    const ServedFile served(content(), compressed, 2);
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    downloader.start();
    QVERIFY(TestFiles::write(m_destination + QStringLiteral("/inside"), "x"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot put the file in place: ")));
    answer(downloader, served);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.takeFirst().first().toBool(), false);
    QCOMPARE(TestFiles::read(m_staging), served.data);
    QVERIFY(!QFile::exists(m_staging + QStringLiteral("_z")));
#ifdef Q_OS_UNIX
    // Made startable before it moves: a run that ends between the move and a later change of
    // mode would leave a program that cannot start under a name that counts as complete.
    QVERIFY(QFileInfo(m_staging).permissions() & QFile::ExeOther);
#endif

    // While the folder is there, no attempt fetches anything again.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("File:[%1] cannot open").arg(m_destination)));
    downloader.restart();
    QCOMPARE(m_requested, served.names);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.takeFirst().first().toBool(), false);
    QCOMPARE(TestFiles::read(m_staging), served.data);

    QVERIFY(QDir(m_destination).removeRecursively());
    downloader.restart();
    QCOMPARE(m_requested, served.names);
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    QCOMPARE(TestFiles::read(m_destination), served.data);
    QCOMPARE(TestFiles::filesBelow(m_dir->filePath(QStringLiteral("tmp"))), QStringList());
}

void tst_FileDownloader::diskFull_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<QString>("full");   // the folder whose file system fills up
    QTest::addColumn<QString>("failed"); // the file whose write failed
    QTest::addColumn<bool>("fetching");  // the failure came while fetching: the next attempt resumes

    // 1 MiB in four parts, on a file system of 400 KiB: the second part does not fit.
    const QByteArray random = TestFiles::randomBytes(1024 * 1024, 7);
    QTest::newRow("while fetching") << random << false << "tmp" << "staging" << true;
    // The stream is small, its expansion does not fit.
    QTest::newRow("while expanding") << QByteArray(1024 * 1024, 'v') << true << "tmp" << "staging" << true;
    // The staging folder lies on another file system than the destination, which fills up
    // during the copy. The verified file stays for the next attempt, which fetches nothing.
    QTest::newRow("while copying to the destination") << random << false << "Application" << "destination" << false;
}

// The disk fills up for real (a small tmpfs): the attempt fails with the file and the
// system's reason, nothing partial appears at the destination, and once there is space the
// next attempt completes, fetching nothing again that was already in place.
void tst_FileDownloader::diskFull()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, compressed);
    QFETCH(QString, full);
    QFETCH(QString, failed);
    QFETCH(bool, fetching);
    if (const char *reason = SmallFileSystem::unavailableReason())
        QSKIP(reason);
    const ServedFile served(data, compressed, 4);
    const int small = 400;
    const int ample = 16 * 1024;
    SmallFileSystem staging(m_dir->filePath(QStringLiteral("tmp")), full == QLatin1String("tmp") ? small : ample);
    SmallFileSystem destination(m_dir->filePath(QStringLiteral("Application")),
                                full == QLatin1String("Application") ? small : ample);
    QVERIFY2(staging.isMounted() && destination.isMounted(), "mount -t tmpfs failed");
    KaFileDownloader downloader(plan(served));
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);
    const LogCapture log;

    downloader.start();
    answer(downloader, served);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.takeFirst().first().toBool(), false);
    const QString failedPath = failed == QLatin1String("staging") ? m_staging : m_destination;
    const QStringList warnings = log.texts(QtWarningMsg).filter(QStringLiteral("No space left on device"));
    QVERIFY2(warnings.size() == 1, qPrintable(log.texts(QtWarningMsg).join(QLatin1Char('\n'))));
    QVERIFY2(warnings.first().contains(failedPath), qPrintable(warnings.first()));
    QVERIFY(!QFile::exists(m_destination));
    QCOMPARE(TestFiles::filesBelow(m_dir->filePath(QStringLiteral("Application"))), QStringList());

    const int failedPart = served.names.indexOf(m_requested.last());
    const int before = m_requested.size();
    if (!fetching) {
        // While the disk stays full, an attempt only tries to put the verified file in place.
        downloader.restart();
        QCOMPARE(m_requested.size(), before);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.takeFirst().first().toBool(), false);
        QVERIFY(QFile::exists(m_staging));
    }

    QVERIFY(staging.resize(ample) && destination.resize(ample));
    m_answered = before;
    downloader.restart();
    answer(downloader, served);
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    QCOMPARE(TestFiles::read(m_destination), served.data);
    const QStringList again = m_requested.mid(before);
    // Resumed with the part that failed; a verified file is only put in place.
    QCOMPARE(again, fetching ? served.names.mid(failedPart) : QStringList());
}

void tst_FileDownloader::emptyPath()
{
    KaDownloadPlan emptyPlan = plan(ServedFile(content(), false, 0));
    emptyPlan.serverPath.clear();
    KaFileDownloader downloader(emptyPlan);
    QSignalSpy finished(&downloader, &KaFileDownloader::finished);
    record(downloader);

    QTest::ignoreMessage(QtWarningMsg, "download url path is empty, nothing could be started");
    downloader.start();
    QVERIFY(m_requested.isEmpty());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
}

void tst_FileDownloader::destinationCannotBeRemoved()
{
    // A folder with content where the file must go: root cannot remove it either.
    QVERIFY(TestFiles::write(m_destination + QStringLiteral("/inside"), "x"));

    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("File:[%1] cannot open").arg(m_destination)));
    startRefused(plan(ServedFile(content(), false, 0)));
}

void tst_FileDownloader::stagingFolderCannotBeMade()
{
    // A plain file where the staging folder must be.
    const QString folder = QFileInfo(m_staging).absolutePath();
    QVERIFY(TestFiles::write(folder, "x"));

    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Directory:[%1] couldn't be created").arg(folder)));
    startRefused(plan(ServedFile(content(), false, 0)));
}

QTEST_GUILESS_MAIN(tst_FileDownloader)
#include "tst_filedownloader.moc"
