/*
 * Runs the publisher program as a separate process and tests the trees it writes, along with the
 * local HTTPS hosts that serve them. initTestCase() writes a small browser build, a plug-in file
 * and, except on Windows, signing keys into one temporary folder; the tests publish from these
 * into output folders of their own. Results are judged by exit code, by the text on standard error
 * and by reading the trees back. The later tests fetch files over TLS from nginx, or from a host
 * that misbehaves on request, through fetch(), which turns a reply into plain values.
 */
#include "download/kaupdaterequest.h"
#include "faulthost.h"
#include "nginxhost.h"
#include "testfiles.h"
#include "testpki.h"
#include "testsigningkey.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Must match the "--part-size 16K" that publishArguments() passes, as verifyTree() works out from
// it how many parts a file has and how long each one is.
const qint64 partSize = 16 * 1024;

// Gives 128 lower-case hexadecimal digits, the form that "Hash" and "CompressedHash" have. Qt's
// Keccak_512 pads differently from its Sha3_512, so the two give different digests for the same
// data and cannot be exchanged.
QString keccak(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Keccak_512).toHex());
}

// Random lower-case letters: compresses, but not to a tiny fraction.
QByteArray randomLetters(int size, quint32 seed)
{
    // A fixed seed gives the same letters at each call. buildFiles() is evaluated anew when the
    // build is written and when verifyTree() reads the published tree, and the two must agree byte
    // for byte.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = static_cast<char>('a' + generator.bounded(26));
    return bytes;
}

// The phrase is 26 bytes long. One copy more than size / 26 is made and the surplus cut off, so
// the length comes out exact: 40000 bytes take 1539 copies, which are 40014 bytes, less 14. Text
// this regular compresses to far less than one part.
QByteArray repeatedText(int size)
{
    return QByteArray("Vanto browser build file. ").repeated(size / 26 + 1).left(size);
}

// Every file below root, by path relative to it, with its content.
QMap<QString, QByteArray> treeContent(const QString &root)
{
    QMap<QString, QByteArray> content;
    for (const QString &path : TestFiles::filesBelow(root))
        content.insert(QDir(root).relativeFilePath(path), TestFiles::read(path));
    return content;
}

// Gives an existing file a second name, not a copy. Both names must lie on the same volume, which
// holds as the callers stay within the temporary folder. The two system calls take their arguments
// in opposite order: Windows wants the new name first, Unix the existing one.
bool makeHardLink(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    return CreateHardLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()),
                           reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(target).utf16()), nullptr);
#else
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
#endif
}

// A sequence a little more than a year ahead of the current time in seconds.
QString sequenceAYearAhead()
{
    // 366 days are 31,622,400 seconds. The clock is read at this call, so the lead over it shrinks
    // by the time that passes until the publisher compares; the day beyond 365 leaves room for
    // that.
    return QString::number(QDateTime::currentSecsSinceEpoch() + 366 * 24 * 60 * 60);
}

// What one run of the publisher left behind. An exit code of -1 stands for a program that did not
// start, did not finish in time or crashed, and it matches none of the codes 0, 1 and 2 that the
// tests expect.
struct Run
{
    int exitCode = -1;
    QByteArray output;
    QString errorOutput;
};

// Runs the publisher to its end and collects both output channels. QProcess buffers them while it
// waits, so a program that writes much does not block on a full pipe. A failed start and a run of
// more than a minute both return the defaults of Run, with no output; the QProcess destructor then
// kills a program that is still running.
Run runPublisher(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(VANTO_PUBLISH_PROGRAM), arguments);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    // exitCode() means nothing after a crash, so a crash is mapped to -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// What the test build holds, and how each file must come out with the default options and a
// part size of 16 KiB.
struct BuildFile
{
    QString path;
    QByteArray content;
    // Applies under "--compress auto"; verifyTree() overrides it for "all" and "none".
    bool compressed;
    bool split;
};

QList<BuildFile> buildFiles()
{
    // The sizes lie on both sides of the 16384-byte part. The repeated text shrinks into a single
    // file. 100000 random letters carry about 4.7 bits each, so they compress to some 58,700 bytes
    // at best and need four parts or more. Random bytes do not shrink: 40000 of them make parts of
    // 16384, 16384 and 7232 bytes, and 10000 stay whole. The empty file has nothing to compress or
    // split.
    return {
        {QStringLiteral("/browser/Vanto.exe"), repeatedText(40000), true, false},
        {QStringLiteral("/browser/locales/zh-CN/strings.pak"), randomLetters(100000, 1), true, true},
        {QStringLiteral("/browser/sub/random.dll"), TestFiles::randomBytes(40000, 2), false, true},
        {QStringLiteral("/browser/icu.dat"), TestFiles::randomBytes(10000, 3), false, false},
        {QStringLiteral("/empty.txt"), QByteArray(), false, false},
    };
}

// Has a leading zero that the publisher must drop: the folder name and the "Version" entry have to
// come out as buildFolderVersion, with 2 for 02.
const char buildVersion[] = "2.02.7.201";
const char buildFolderVersion[] = "2.2.7.201";
// Unlike the build version, this one is kept as given, 00 included, both in "Version" and in the
// name of the served plug-in file.
const char flashVersion[] = "32.00.0.465";

struct Fetched
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when no HTTP answer came, as after a failed TLS handshake.
    int status = 0;
    // The Content-Length of the answer; fetch() sets it to 0 when the header is absent, since an
    // invalid QVariant converts to 0.
    qint64 announcedLength = -1;
    QByteArray body;
    // Counts the signals, not the bytes, which lets the drip test see that the body came in many
    // pieces.
    int readyReads = 0;
};

// GETs url and collects the whole reply; a reply that delivers nothing for a while is
// aborted (QNetworkRequest's transfer timeout), which is how a stall shows. Bodies larger
// than maxBody are aborted once that much has arrived.
Fetched fetch(const QUrl &url, const QSslConfiguration &ssl = TestPki::trustingConfiguration(),
              qint64 maxBody = 64 * 1024 * 1024)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl);
    request.setRawHeader("User-Agent", "tst_publish");
    // Milliseconds without progress, not for the whole transfer: arriving bytes restart the count,
    // so the slow drip passes while a stall ends in OperationCanceledError.
    request.setTransferTimeout(1000);
    QNetworkReply *reply = manager.get(request);
    Fetched fetched;
    // The lambda captures locals by reference; that holds because the reply, which is the
    // connection's context, is deleted before fetch() returns. The size is tested after the bytes
    // are added, so the body can exceed maxBody by part of a chunk, and the abort surfaces as
    // OperationCanceledError, like a timeout.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        fetched.body += reply->readAll();
        ++fetched.readyReads;
        if (fetched.body.size() >= maxBody)
            reply->abort();
    });
    // The reply finishes from within the event loop that wait() runs, so a spy made after get()
    // does not miss the signal. Half a minute bounds a transfer that keeps moving but does not
    // end.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(30000))
        reply->abort();
    // Collects bytes left after the last readyRead; a closed reply would yield nothing but a
    // warning.
    if (reply->isOpen()) // an aborted reply is closed
        fetched.body += reply->readAll();
    fetched.error = reply->error();
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetched.announcedLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    delete reply;
    return fetched;
}

} // namespace

// Lets the enum be a column of faultHostPlaysFault_data(). The macro specializes a Qt template, so
// it has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(FaultHost::Fault)

class tst_Publish : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this once, before the tests; if it fails, no test runs. The other slots run in
    // the order declared, and a slot whose name ends in _data supplies the rows for the test it is
    // named after.
    void initTestCase();

    void publishWritesServedTree_data();
    void publishWritesServedTree();
    void publishIsDeterministic();
    void checkFindsFaults_data();
    void checkFindsFaults();
    void publishRefusesBadInput_data();
    void publishRefusesBadInput();
    void publishSignsMetaInfo();
    void statementTermsRefused_data();
    void statementTermsRefused();
    void farSequenceTakenWithForce();
    void resignChangesOnlyStatements();
    void resignRefusesWhatTheKeyDidNotSign_data();
    void resignRefusesWhatTheKeyDidNotSign();
    void keyNeverPublished_data();
    void keyNeverPublished();
    void readableKeyWarned();
    void publicKeyPrinted();
    void checkVerifiesStatements_data();
    void checkVerifiesStatements();
    void publishRefusesNamesTheLauncherCannotFetch_data();
    void publishRefusesNamesTheLauncherCannotFetch();
    void launcherFetchesOddNamesAsPublished();

    void nginxServesPublishedTreeOverTls();
    void untrustedCertificateFails_data();
    void untrustedCertificateFails();
    void faultHostPlaysFault_data();
    void faultHostPlaysFault();
    void faultHostFailsFirstRequestsOnly();

private:
    QString inputPath(const QString &name) const { return m_dir.filePath(QStringLiteral("input/") + name); }
    QStringList publishArguments(const QString &output) const;
    // A fresh output folder path (not created) for the current test row.
    QString newOutput();
    void verifyTree(const QString &root, const QString &suffix, const QString &compression);

    // Has to be declared before m_key, whose initializer asks inputPath() for a path in this
    // folder; members are initialized in declaration order. The folder goes, with what the tests
    // made in it, when the object is destroyed.
    QTemporaryDir m_dir;
    // Shared by newOutput() and keyNeverPublished(), so that no two rows get the same folder.
    int m_outputCount = 0;
    // Lies in input/ beside the build folder and not in it, as a key inside the build is refused.
    // This sets the path; the key itself is made in initTestCase().
    TestSigningKey m_key{inputPath(QStringLiteral("signing-key.pem"))};
};

void tst_Publish::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (const BuildFile &file : buildFiles())
        QVERIFY(TestFiles::write(inputPath(QStringLiteral("build")) + file.path, file.content));
    QVERIFY(TestFiles::write(inputPath(QStringLiteral("flash.dll")), repeatedText(20000)));
#ifndef Q_OS_WIN
    // No key is made on Windows, so a test that signs needs VANTO_REQUIRE_TEST_SIGNING_KEYS at its
    // start or in its data function.
    QVERIFY2(m_key.generate(), qPrintable(m_key.errorString()));
    // A key of the wrong type, for the row that expects "holds no Ed25519 key".
    TestSigningKey otherKind(inputPath(QStringLiteral("ed448.pem")));
    QVERIFY2(otherKind.generate(QStringLiteral("ed448")), qPrintable(otherKind.errorString()));
#endif
}

// A complete good command that the tests vary. The output folder comes last, which lets
// publishRefusesBadInput() replace it through last(); other values are replaced by finding their
// option and writing to the place after it. Further options are appended after the folder.
QStringList tst_Publish::publishArguments(const QString &output) const
{
    return {QStringLiteral("publish"), QStringLiteral("--build"), inputPath(QStringLiteral("build")),
            QStringLiteral("--build-version"), QLatin1String(buildVersion),
            QStringLiteral("--flash"), inputPath(QStringLiteral("flash.dll")),
            QStringLiteral("--flash-version"), QLatin1String(flashVersion),
            QStringLiteral("--part-size"), QStringLiteral("16K"), output};
}

QString tst_Publish::newOutput()
{
    return m_dir.filePath(QStringLiteral("output%1").arg(++m_outputCount));
}

// Reads a published tree back with plain Qt calls (whole-file digests, qUncompress) and checks
// it against the inputs: meta information, served names, part sizes, digests, and no other file.
void tst_Publish::verifyTree(const QString &root, const QString &suffix, const QString &compression)
{
    // Collects each name that the meta information accounts for; the comparison at the end turns a
    // stray or a missing file into a failure.
    QSet<QString> expectedFiles;
    // Checks one served file against its entry and its original content. A failing QCOMPARE leaves
    // just this lambda, so the code after each call asks currentTestFailed() before it goes on.
    const auto verifyServed = [&](const QString &serverPath, const QJsonObject &entry, const QByteArray &content,
                                  bool compressedWhenAuto) {
        const bool compressed = compression == QLatin1String("all")
            || (compression == QLatin1String("auto") && compressedWhenAuto);
        const QString name = serverPath + (compressed ? QStringLiteral("_z") : QString());
        // The expected size comes from compressing here at qCompress()'s default level, so the
        // publisher's stream has to have the same length.
        const qint64 servedSize = compressed ? qCompress(content).size() : content.size();
        // Rounds up, and leaves 0 for a file that fits in one part and is served whole. For 40000
        // bytes it is (40000 + 16383) / 16384 = 3; exactly 16384 bytes stay whole and 16385 would
        // make 2, so a count of 1 does not occur.
        const int count = servedSize > partSize ? int((servedSize + partSize - 1) / partSize) : 0;
        // "Hash" covers the original content even when the compressed form is served;
        // "CompressedHash" covers the bytes that travel and is present just for a compressed file.
        QCOMPARE(entry.value(QStringLiteral("Hash")).toString(), keccak(content));
        QCOMPARE(entry.contains(QStringLiteral("CompressedHash")), compressed);
        QCOMPARE(entry.contains(QStringLiteral("Count")), count > 0);
        // A missing "Count" reads as 0, so this holds for whole files too.
        QCOMPARE(entry.value(QStringLiteral("Count")).toInt(), count);

        QByteArray stream;
        if (count == 0) {
            // Asked apart from the content, since for the empty file a comparison of bytes alone
            // might not tell a served file from a missing one.
            QVERIFY2(QFileInfo(root + name).isFile(), qPrintable(name));
            stream = TestFiles::read(root + name);
            expectedFiles.insert(name);
        }
        for (int part = 1; part <= count; ++part) {
            const QString partName = QStringLiteral("%1.part%2").arg(name).arg(part);
            const QByteArray bytes = TestFiles::read(root + partName);
            // Every part but the last is full. With 40000 bytes in 3 parts, the last has 40000 - 2
            // * 16384 = 7232.
            QCOMPARE(bytes.size(), part < count ? int(partSize) : int(servedSize - (count - 1) * partSize));
            stream += bytes;
            expectedFiles.insert(partName);
        }
        if (compressed) {
            // The digest and qUncompress() both need the joined stream: a file is compressed first
            // and then cut, so a later part cannot be unpacked alone.
            QCOMPARE(entry.value(QStringLiteral("CompressedHash")).toString(), keccak(stream));
            QCOMPARE(qUncompress(stream), content);
        } else {
            QCOMPARE(stream, content);
        }
    };

    const QString applicationMeta = QStringLiteral("/Vanto%1/latest.meta.info").arg(suffix);
    const QJsonObject application = QJsonDocument::fromJson(TestFiles::read(root + applicationMeta)).object();
    QCOMPARE(application.value(QStringLiteral("Version")).toString(), QLatin1String(buildFolderVersion));
    const QJsonArray files = application.value(QStringLiteral("Files")).toArray();
    const QList<BuildFile> build = buildFiles();
    // "Files" has to be sorted by path. Comparing the whole lists also catches missing, extra and
    // repeated entries, and it makes sure that indexOf() in the loop below finds each file.
    QStringList listedPaths;
    for (const QJsonValue &value : files)
        listedPaths.append(value.toObject().value(QStringLiteral("Path")).toString());
    QStringList sortedPaths;
    for (const BuildFile &file : build)
        sortedPaths.append(file.path);
    sortedPaths.sort();
    QCOMPARE(listedPaths, sortedPaths);
    for (const BuildFile &file : build) {
        const QJsonObject entry = files.at(listedPaths.indexOf(file.path)).toObject();
        verifyServed(QStringLiteral("/Vanto%1/%2%3").arg(suffix, QLatin1String(buildFolderVersion), file.path),
                     entry, file.content, file.compressed);
        if (QTest::currentTestFailed())
            return;
    }

    const QString flashMeta = QStringLiteral("/Flash%1/flash.meta.info").arg(suffix);
    const QJsonObject flash = QJsonDocument::fromJson(TestFiles::read(root + flashMeta)).object();
    QCOMPARE(flash.value(QStringLiteral("Version")).toString(), QLatin1String(flashVersion));
    // The plug-in's meta information has no "Files" list: the object itself is the entry, and the
    // served name comes from the version, not from the input file's name.
    verifyServed(QStringLiteral("/Flash%1/%2.dll").arg(suffix, QLatin1String(flashVersion)), flash,
                 TestFiles::read(inputPath(QStringLiteral("flash.dll"))), true);
    if (QTest::currentTestFailed())
        return;

    // The two meta information files are part of the tree as well. Nothing else may be there,
    // statements included, as these trees are published without a key.
    expectedFiles << applicationMeta << flashMeta;
    QSet<QString> actualFiles;
    for (const QString &path : treeContent(root).keys())
        actualFiles.insert(QLatin1Char('/') + path);
    QCOMPARE(actualFiles, expectedFiles);
}

void tst_Publish::publishWritesServedTree_data()
{
    QTest::addColumn<bool>("xp");
    QTest::addColumn<QString>("compression");

    QTest::newRow("compress what shrinks") << false << QStringLiteral("auto");
    QTest::newRow("compress all") << false << QStringLiteral("all");
    QTest::newRow("compress none") << false << QStringLiteral("none");
    QTest::newRow("XP tree") << true << QStringLiteral("auto");
}

// Publishes once for each row, has verifyTree() compare the tree with the inputs independently of
// the program, and then expects the program's own check to pass the same tree.
void tst_Publish::publishWritesServedTree()
{
    QFETCH(bool, xp);
    QFETCH(QString, compression);

    const QString output = newOutput();
    QStringList arguments = publishArguments(output);
    arguments << QStringLiteral("--compress") << compression;
    if (xp)
        arguments << QStringLiteral("--xp");
    const Run run = runPublisher(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorOutput));
    verifyTree(output, xp ? QStringLiteral("/XP") : QString(), compression);
    if (QTest::currentTestFailed())
        return;

    const Run check = runPublisher({QStringLiteral("check"), output});
    QVERIFY2(check.exitCode == 0, qPrintable(check.errorOutput));
}

// Two runs over the same inputs must give the same names and bytes, so nothing like the time of
// day may enter an unsigned tree.
void tst_Publish::publishIsDeterministic()
{
    const QString first = newOutput();
    const QString second = newOutput();
    QCOMPARE(runPublisher(publishArguments(first)).exitCode, 0);
    QCOMPARE(runPublisher(publishArguments(second)).exitCode, 0);
    const QMap<QString, QByteArray> firstTree = treeContent(first);
    // Keeps two empty trees from passing as equal. At least 13 files are due: ten or more from the
    // five build files, one for the plug-in and two of meta information.
    QVERIFY(firstTree.size() > 10);
    QCOMPARE(treeContent(second), firstTree);
}

// damagedFile is a path below the output folder, damage says what checkFindsFaults() does to it,
// and reported is text that check has to print. The exit code is 1 for a fault found in the tree
// and 2 for a "Path" that is refused outright.
void tst_Publish::checkFindsFaults_data()
{
    QTest::addColumn<QString>("damagedFile");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<int>("exitCode");

    const QString folder = QStringLiteral("/Vanto/%1").arg(QLatin1String(buildFolderVersion));
    // The message names the file and not the part: the digest covers the joined parts, so it
    // cannot tell which of them is damaged.
    QTest::newRow("flipped byte in a plain part") << folder + QStringLiteral("/browser/sub/random.dll.part2")
                                                  << QStringLiteral("flip") << folder + QStringLiteral("/browser/sub/random.dll:") << 1;
    QTest::newRow("flipped byte in a compressed part") << folder + QStringLiteral("/browser/locales/zh-CN/strings.pak_z.part3")
                                                       << QStringLiteral("flip") << folder + QStringLiteral("/browser/locales/zh-CN/strings.pak_z") << 1;
    QTest::newRow("flipped byte in a whole file") << QStringLiteral("/Flash/%1.dll_z").arg(QLatin1String(flashVersion))
                                                  << QStringLiteral("flip") << QStringLiteral("/Flash/%1.dll_z:").arg(QLatin1String(flashVersion)) << 1;
    QTest::newRow("missing part") << folder + QStringLiteral("/browser/sub/random.dll.part3")
                                  << QStringLiteral("remove") << folder + QStringLiteral("/browser/sub/random.dll.part3: missing") << 1;
    // Entry 0 of "Files" is called file 1 in the message. The digest keeps its value in capitals,
    // yet is refused for its form.
    QTest::newRow("digest in capitals") << QStringLiteral("/Vanto/latest.meta.info")
                                        << QStringLiteral("capitals") << QStringLiteral("/Vanto/latest.meta.info, file 1:") << 1;
    QTest::newRow("digest ending in a line feed")
        << QStringLiteral("/Vanto/latest.meta.info") << QStringLiteral("line feed")
        << QStringLiteral("/Vanto/latest.meta.info, file 1: \"Hash\" is not 128 lowercase hexadecimal digits") << 1;
    // The served file is renamed along with its "Path": every digest still holds.
    QTest::newRow("name that the launcher's request changes")
        << QStringLiteral("/Vanto/latest.meta.info") << QStringLiteral("fragment")
        << folder + QStringLiteral("/browser/icu#1.dat: the launcher asks the update host for \"%1/browser/icu\" instead").arg(folder) << 1;
    QTest::newRow("names that differ only in letter case")
        << QStringLiteral("/Vanto/latest.meta.info") << QStringLiteral("letter case")
        << folder + QStringLiteral("/browser/ICU.dat: one file with %1/browser/icu.dat on Windows").arg(folder) << 1;
    QTest::newRow("name listed twice") << QStringLiteral("/Vanto/latest.meta.info") << QStringLiteral("twice")
                                       << folder + QStringLiteral("/browser/icu.dat: served for two files") << 1;
    // The served file stays as published: the "Path" alone is refused, before any file is read.
    const auto windowsName = [](const QString &path) {
        return QStringLiteral("\"Path\" %1 has a name that Windows changes, refuses or opens as a device").arg(path);
    };
    // In turn a final dot, a final blank, a device name with an extension, a device name as a
    // folder, a wildcard and a control character.
    for (const QString &path : {QStringLiteral("/browser/icu.dat."), QStringLiteral("/browser/icu.dat "),
                                QStringLiteral("/browser/Aux.dat"), QStringLiteral("/LPT1/icu.dat"),
                                QStringLiteral("/browser/icu*.dat"), QStringLiteral("/browser/icu\t.dat")}) {
        // The path travels in the damage column behind "Path ", which checkFindsFaults() cuts off
        // again with mid(5).
        QTest::addRow("Path %s", qPrintable(path)) << QStringLiteral("/Vanto/latest.meta.info")
                                                  << QStringLiteral("Path ") + path << windowsName(path) << 2;
    }
}

void tst_Publish::checkFindsFaults()
{
    QFETCH(QString, damagedFile);
    QFETCH(QString, damage);
    QFETCH(QString, reported);

#ifdef Q_OS_WIN
    if (QLatin1String(QTest::currentDataTag()) == QLatin1String("names that differ only in letter case"))
        QSKIP("Windows file names ignore letter case: no second file can be made");
#endif

    const QString output = newOutput();
    // The tree has to pass before it is damaged, so that a failure afterwards comes from the
    // damage alone.
    QCOMPARE(runPublisher(publishArguments(output)).exitCode, 0);
    QCOMPARE(runPublisher({QStringLiteral("check"), output}).exitCode, 0);

    const QString path = output + damagedFile;
    QByteArray content = TestFiles::read(path);
    QVERIFY(!content.isEmpty());
    if (damage == QLatin1String("flip")) {
        // Changes one bit and not the length, so the size of the file cannot give the damage away
        // and the digest has to.
        content[content.size() / 2] = static_cast<char>(content.at(content.size() / 2) ^ 0x01);
        QVERIFY(TestFiles::write(path, content));
    } else if (damage == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (damage == QLatin1String("capitals")) {
        const QJsonObject meta = QJsonDocument::fromJson(content).object();
        const QString hash = meta.value(QStringLiteral("Files")).toArray().at(0).toObject().value(QStringLiteral("Hash")).toString();
        QVERIFY(!hash.isEmpty());
        // Edits the raw text instead of writing the JSON anew, so that the digits are all that
        // changes in the file.
        QVERIFY(TestFiles::write(path, content.replace(hash.toLatin1(), hash.toUpper().toLatin1())));
    } else {
        // The meta information is edited, and the tree with it, so that only the fault named
        // by the row remains. /browser/icu.dat is served whole and as it is.
        QJsonObject meta = QJsonDocument::fromJson(content).object();
        QJsonArray files = meta.value(QStringLiteral("Files")).toArray();
        const QString versionFolder = output + QStringLiteral("/Vanto/") + QLatin1String(buildFolderVersion);
        int icu = 0;
        while (icu < files.size() && files.at(icu).toObject().value(QStringLiteral("Path")) != QLatin1String("/browser/icu.dat"))
            ++icu;
        QVERIFY(icu < files.size());
        QJsonObject entry = files.at(icu).toObject();
        if (damage == QLatin1String("line feed")) {
            // at() hands out a copy, so an edited entry has to be put back with replace(), and the
            // array put back into meta before the file is written.
            QJsonObject first = files.at(0).toObject();
            first.insert(QStringLiteral("Hash"), first.value(QStringLiteral("Hash")).toString() + QLatin1Char('\n'));
            files.replace(0, first);
        } else if (damage == QLatin1String("fragment")) {
            entry.insert(QStringLiteral("Path"), QStringLiteral("/browser/icu#1.dat"));
            files.replace(icu, entry);
            // The file moves along with its entry; left behind, it would be missing under the new
            // name, which is another fault than the one the row names.
            QVERIFY(QFile::rename(versionFolder + QStringLiteral("/browser/icu.dat"), versionFolder + QStringLiteral("/browser/icu#1.dat")));
        } else if (damage.startsWith(QLatin1String("Path "))) {
            entry.insert(QStringLiteral("Path"), damage.mid(5));
            files.replace(icu, entry);
        } else if (damage == QLatin1String("letter case")) {
            entry.insert(QStringLiteral("Path"), QStringLiteral("/browser/ICU.dat"));
            // The first entry stays, and the new one has a file of its own with the same content,
            // so the letter case of the names is the one thing to object to.
            files.append(entry);
            QVERIFY(QFile::copy(versionFolder + QStringLiteral("/browser/icu.dat"), versionFolder + QStringLiteral("/browser/ICU.dat")));
        } else {
            // The remaining row, "twice": the same entry again, for the one file that is there.
            files.append(entry);
        }
        meta.insert(QStringLiteral("Files"), files);
        QVERIFY(TestFiles::write(path, QJsonDocument(meta).toJson()));
    }

    const Run check = runPublisher({QStringLiteral("check"), output});
    QTEST(check.exitCode, "exitCode");
    QVERIFY2(check.errorOutput.contains(reported), qPrintable(check.errorOutput));
    // One line and no more: the damage must not set off further messages.
    QCOMPARE(check.errorOutput.count(QLatin1Char('\n')), 1);
}

void tst_Publish::publishRefusesBadInput_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("reported");

    // The value replaces the option's value in an otherwise good command; "@" is the temporary folder.
    QTest::newRow("missing build folder") << QStringLiteral("--build") << QStringLiteral("@/none")
                                          << QStringLiteral("no browser build folder at");
    QTest::newRow("missing Flash plug-in") << QStringLiteral("--flash") << QStringLiteral("@/none.dll")
                                           << QStringLiteral("no Flash plug-in file at");
    QTest::newRow("Flash plug-in is a folder") << QStringLiteral("--flash") << QStringLiteral("@/input/build")
                                               << QStringLiteral("is not a file");
    // publishRefusesBadInput() makes this folder, with a link in it that leads nowhere.
    QTest::newRow("unreadable file in the build") << QStringLiteral("--build") << QStringLiteral("@/dangling")
                                                  << QStringLiteral("is not a regular file");
    QTest::newRow("output exists") << QStringLiteral("output") << QStringLiteral("@/existing")
                                   << QStringLiteral("exists already");
    QTest::newRow("output below a plain file") << QStringLiteral("output") << QStringLiteral("@/input/flash.dll/out")
                                               << QStringLiteral("cannot create");
    QTest::newRow("Flash version with letters") << QStringLiteral("--flash-version") << QStringLiteral("32.0.0.x")
                                                << QStringLiteral("needs a version");
    QTest::newRow("Flash version with a final newline") << QStringLiteral("--flash-version") << QStringLiteral("32.0.0.1\n")
                                                        << QStringLiteral("needs a version");
    QTest::newRow("build version 0") << QStringLiteral("--build-version") << QStringLiteral("0.0.0.0")
                                     << QStringLiteral("needs a version");
    QTest::newRow("missing signing key") << QStringLiteral("--signing-key") << QStringLiteral("@/none.pem")
                                         << QStringLiteral("cannot read the signing key");
    QTest::newRow("signing key of another kind") << QStringLiteral("--signing-key") << QStringLiteral("@/input/ed448.pem")
                                                 << QStringLiteral("holds no Ed25519 key");
    QTest::newRow("certificate as signing key") << QStringLiteral("--signing-key") << TestPki::caCertificatePath()
                                                << QStringLiteral("holds no PEM private key");
}

void tst_Publish::publishRefusesBadInput()
{
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(QString, reported);

#ifdef Q_OS_WIN
    if (value == QLatin1String("@/dangling"))
        QSKIP("A dangling link is a Unix file: on Windows QFile::link makes a shortcut, a plain file");
    if (option == QLatin1String("--signing-key"))
        VANTO_REQUIRE_TEST_SIGNING_KEYS();
#endif
    value.replace(QLatin1Char('@'), m_dir.path());
    // Both calls are repeated for every row and their results ignored: from the second row on, the
    // folder and the link are there already and link() fails.
    QDir(m_dir.path()).mkpath(QStringLiteral("dangling"));
    QFile::link(m_dir.filePath(QStringLiteral("nowhere")), m_dir.filePath(QStringLiteral("dangling/file.dll")));
    const QString existing = m_dir.filePath(QStringLiteral("existing"));
    // Published once, by the first row that gets here, then kept. The row "output exists" aims at
    // it, and the comparison at the end shows that the refused run left it alone.
    if (!QFileInfo::exists(existing))
        QCOMPARE(runPublisher(publishArguments(existing)).exitCode, 0);
    const QMap<QString, QByteArray> existingTree = treeContent(existing);

    const QString output = newOutput();
    QStringList arguments = publishArguments(output);
    // Three ways to apply the row: the output folder is the last argument, an option of the good
    // command gets its value replaced, and one that it lacks, such as --signing-key, is appended.
    if (option == QLatin1String("output"))
        arguments.last() = value;
    else if (arguments.contains(option))
        arguments[arguments.indexOf(option) + 1] = value;
    else
        arguments << option << value;
    const Run run = runPublisher(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errorOutput.contains(reported), qPrintable(run.errorOutput));
    QVERIFY2(run.errorOutput.startsWith(QLatin1String("vanto-publish: ")), qPrintable(run.errorOutput));
    // A refused run must not leave a partial output folder behind.
    QVERIFY(!QFileInfo::exists(output));
    QCOMPARE(treeContent(existing), existingTree);
}

// Publishes one signed tree with given terms, one with the default terms and one without a key,
// then takes the statements out of the signed trees and expects what is left to equal the plain
// one.
void tst_Publish::publishSignsMetaInfo()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    const QString signedOutput = newOutput();
    const QString defaultOutput = newOutput();
    const QString plainOutput = newOutput();
    // Times taken before and after the runs bracket the moment of signing, so the default sequence
    // and the expiry can be checked without knowing the exact second.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Run run = runPublisher(publishArguments(signedOutput) << QStringLiteral("--signing-key") << m_key.pemPath()
                                                                << QStringLiteral("--sequence") << QStringLiteral("42")
                                                                << QStringLiteral("--expires-in") << QStringLiteral("10"));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorOutput));
    const Run defaults = runPublisher(publishArguments(defaultOutput) << QStringLiteral("--signing-key") << m_key.pemPath());
    QVERIFY2(defaults.exitCode == 0, qPrintable(defaults.errorOutput));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(runPublisher(publishArguments(plainOutput)).exitCode, 0);

    // The plain tree and, beside each meta information, the statement for its path that
    // openssl makes; the sequence as given, or else the time; expiring the days given, or 30.
    for (const QString &output : {signedOutput, defaultOutput}) {
        // take() also removes the statement from the map, which leaves the files to be compared
        // with the plain tree at the end of the loop.
        QMap<QString, QByteArray> tree = treeContent(output);
        for (const QString &metaInfo : {QStringLiteral("Flash/flash.meta.info"), QStringLiteral("Vanto/latest.meta.info")}) {
            const QByteArray statement = tree.take(metaInfo + QStringLiteral(".sig"));
            const QByteArrayList lines = statement.split('\n');
            // Five line feeds: the sixth piece is what follows the last of them.
            QCOMPARE(lines.size(), 6);
            // Skips the nine characters of "sequence "; the expiry line below has a prefix of
            // eight.
            const qint64 sequence = lines.at(2).mid(9).toLongLong();
            const QDateTime expires = QDateTime::fromString(QString::fromLatin1(lines.at(3).mid(8)), Qt::ISODate);
            const int days = output == signedOutput ? 10 : 30;
            if (output == signedOutput) {
                QCOMPARE(sequence, Q_INT64_C(42));
            } else {
                QVERIFY2(sequence >= before && sequence <= after, lines.at(2).constData());
            }
            QVERIFY2(expires.toSecsSinceEpoch() >= before + days * 86400 && expires.toSecsSinceEpoch() <= after + days * 86400,
                     lines.at(3).constData());
            const QByteArray head = TestSigningKey::statementHead(QLatin1Char('/') + metaInfo, sequence,
                                                                  QString::fromLatin1(lines.at(3).mid(8)));
            // The expected file is rebuilt from the terms just read and signed afresh. Ed25519
            // signatures are deterministic, so the same key and text give the same bytes and the
            // whole file can be compared.
            QCOMPARE(statement, m_key.statementFile(head, tree.value(metaInfo)));
        }
        QCOMPARE(tree, treeContent(plainOutput));
    }

    // Nothing of the private key leaves the program: not its PEM text, not its 32 raw bytes.
    const QByteArray pem = TestFiles::read(m_key.pemPath());
    // The second line of the PEM file is its whole base64 body, since the 48 bytes of an Ed25519
    // private key in DER form fit on one line of 64 characters. The last 32 of them are the raw
    // key.
    const QByteArray pemBody = pem.split('\n').value(1);
    const QByteArray privateKey = QByteArray::fromBase64(pemBody).right(32);
    QCOMPARE(privateKey.size(), 32);
    for (const QByteArray &content : treeContent(signedOutput)) {
        QVERIFY(!content.contains(pemBody));
        QVERIFY(!content.contains(privateKey));
    }
    QVERIFY(!run.output.contains(pemBody));
    QVERIFY(!run.errorOutput.contains(QString::fromLatin1(pemBody)));
}

void tst_Publish::statementTermsRefused_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("reported");

    const QString sequence = QStringLiteral("--sequence takes a number from 0 to 9223372036854775807");
    const QString days = QStringLiteral("--expires-in takes a whole number of days from 1 to 90");
    QTest::newRow("negative sequence") << QStringList{QStringLiteral("--sequence"), QStringLiteral("-1")} << sequence;
    QTest::newRow("sequence with a leading zero") << QStringList{QStringLiteral("--sequence"), QStringLiteral("07")} << sequence;
    QTest::newRow("sequence beyond 2^63-1") << QStringList{QStringLiteral("--sequence"), QStringLiteral("9223372036854775808")}
                                            << sequence;
    QTest::newRow("no days") << QStringList{QStringLiteral("--expires-in"), QStringLiteral("0")} << days;
    QTest::newRow("days with a unit") << QStringList{QStringLiteral("--expires-in"), QStringLiteral("30d")} << days;
    QTest::newRow("sequence a year ahead")
        << QStringList{QStringLiteral("--sequence"), sequenceAYearAhead()}
        << QStringLiteral("lies more than a year ahead of the current time in seconds");
    // A well-formed number over the limit has a message of its own, and --force does not lift this
    // limit, although it does lift the one on a far sequence.
    const QString tooLong = QStringLiteral("--expires-in 91 is more than 90 days");
    QTest::newRow("91 days") << QStringList{QStringLiteral("--expires-in"), QStringLiteral("91")} << tooLong;
    QTest::newRow("91 days, forced")
        << QStringList{QStringLiteral("--expires-in"), QStringLiteral("91"), QStringLiteral("--force")} << tooLong;
}

// The other side of the "sequence a year ahead" row: with --force such a value is taken and
// written into the statement.
void tst_Publish::farSequenceTakenWithForce()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    const QString sequence = sequenceAYearAhead();
    const QString output = newOutput();
    const Run run = runPublisher(publishArguments(output) << QStringLiteral("--signing-key") << m_key.pemPath()
                                                          << QStringLiteral("--sequence") << sequence
                                                          << QStringLiteral("--force"));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorOutput));
    const QByteArray statement = TestFiles::read(output + QStringLiteral("/Vanto/latest.meta.info.sig"));
    // The line feeds on both sides make the whole line match, so a longer number with these digits
    // in it does not pass.
    QVERIFY2(statement.contains("\nsequence " + sequence.toLatin1() + '\n'), statement.constData());
}

// Gives the same bad terms to publish and to resign, which must refuse them alike. publish runs
// without a key and resign gets a folder that does not exist, so the terms have to be refused
// before either of these is missed.
void tst_Publish::statementTermsRefused()
{
    QFETCH(QStringList, options);
    QFETCH(QString, reported);

    const QString output = newOutput();
    const Run publish = runPublisher(publishArguments(output) << options);
    QCOMPARE(publish.exitCode, 2);
    QVERIFY2(publish.errorOutput.contains(reported), qPrintable(publish.errorOutput));
    QVERIFY(!QFileInfo::exists(output));
    const Run resign = runPublisher(QStringList{QStringLiteral("resign"), QStringLiteral("--signing-key"), m_key.pemPath()}
                                    << options << output);
    QCOMPARE(resign.exitCode, 2);
    QVERIFY2(resign.errorOutput.contains(reported), qPrintable(resign.errorOutput));
}

// Re-signing may touch nothing but the two statements. The test publishes with sequence 100,
// re-signs with the default sequence, and compares each statement with one built here and the
// other files with the published ones.
void tst_Publish::resignChangesOnlyStatements()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    const QString output = newOutput();
    QCOMPARE(runPublisher(publishArguments(output) << QStringLiteral("--xp") << QStringLiteral("--signing-key")
                                                   << m_key.pemPath() << QStringLiteral("--sequence")
                                                   << QStringLiteral("100")).exitCode,
             0);
    QMap<QString, QByteArray> published = treeContent(output);
    const QString key = QString::fromLatin1(m_key.publicKey().toBase64());

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Run resign = runPublisher({QStringLiteral("resign"), QStringLiteral("--signing-key"), m_key.pemPath(),
                                     QStringLiteral("--expires-in"), QStringLiteral("5"), output});
    QVERIFY2(resign.exitCode == 0, qPrintable(resign.errorOutput));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QMap<QString, QByteArray> resigned = treeContent(output);
    QCOMPARE(resigned.keys(), published.keys());
    const QStringList metaInfos = {QStringLiteral("Flash/XP/flash.meta.info"), QStringLiteral("Vanto/XP/latest.meta.info")};
    for (const QString &metaInfo : metaInfos) {
        const QByteArray statement = resigned.take(metaInfo + QStringLiteral(".sig"));
        QVERIFY(statement != published.value(metaInfo + QStringLiteral(".sig")));
        const QByteArrayList lines = statement.split('\n');
        // value() gives an empty line where at() would run past the end, so a malformed statement
        // fails the checks instead of crashing the test.
        const qint64 sequence = lines.value(2).mid(9).toLongLong();
        QVERIFY2(sequence >= before && sequence <= after, lines.value(2).constData());
        const QString expires = QString::fromLatin1(lines.value(3).mid(8));
        const qint64 expiry = QDateTime::fromString(expires, Qt::ISODate).toSecsSinceEpoch();
        QVERIFY2(expiry >= before + 5 * 86400 && expiry <= after + 5 * 86400, qPrintable(expires));
        // The signature is rebuilt over the meta information as first published, so this would
        // also fail if resign had changed that file before signing it.
        QCOMPARE(statement, m_key.statementFile(TestSigningKey::statementHead(QLatin1Char('/') + metaInfo, sequence, expires),
                                                published.value(metaInfo)));
    }
    // Every other file byte for byte.
    for (const QString &metaInfo : metaInfos)
        published.remove(metaInfo + QStringLiteral(".sig"));
    QCOMPARE(resigned, published);
    QVERIFY(resign.output.startsWith("Re-signed 2 statements in "));

    // The tree still checks; five days is near enough to be told.
    const Run check = runPublisher({QStringLiteral("check"), QStringLiteral("--public-key"), key, output});
    QVERIFY2(check.exitCode == 0, qPrintable(check.errorOutput));
    for (const QString &metaInfo : metaInfos)
        QVERIFY2(check.errorOutput.contains(QStringLiteral("vanto-publish: warning: /%1.sig: expires at ").arg(metaInfo)),
                 qPrintable(check.errorOutput));
    // One warning for each statement, and nothing else.
    QCOMPARE(check.errorOutput.count(QLatin1Char('\n')), 2);

    // A sequence lower than the one in place would be refused by launchers that took it.
    const QMap<QString, QByteArray> current = treeContent(output);
    // The statement in place by now has the time as its sequence, far above 99.
    const Run lower = runPublisher({QStringLiteral("resign"), QStringLiteral("--signing-key"), m_key.pemPath(),
                                    QStringLiteral("--sequence"), QStringLiteral("99"), output});
    QCOMPARE(lower.exitCode, 1);
    QVERIFY2(lower.errorOutput.contains(QStringLiteral("higher than 99")), qPrintable(lower.errorOutput));
    QCOMPARE(treeContent(output), current);
}

void tst_Publish::resignRefusesWhatTheKeyDidNotSign_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("reported");

    const QString failsWith = QStringLiteral("/Vanto/latest.meta.info: not re-signed, as its statement in place fails "
                                             "with this signing key (%1");
    const QString anew = QStringLiteral("publish the build anew instead");
    const QString noKey = QStringLiteral("no public key verifies the signature");
    // The attack: a served program swapped, and its digest in the meta information with it.
    QTest::newRow("program swapped with its digest") << QStringLiteral("swap program") << QStringList{failsWith.arg(noKey), anew};
    QTest::newRow("statement of another key") << QStringLiteral("other key") << QStringList{failsWith.arg(noKey), anew};
    QTest::newRow("expired statement")
        << QStringLiteral("expired") << QStringList{failsWith.arg(QStringLiteral("expired at 2020-01-01T00:00:00Z")), anew};
    QTest::newRow("no statement") << QStringLiteral("remove statement")
                                  << QStringList{QStringLiteral("/Vanto/latest.meta.info: no statement to renew at "), anew};
    // Two messages for one file: one about where the key lies, one about the file in the tree that
    // is the key.
    QTest::newRow("key inside the tree")
        << QStringLiteral("key in tree")
        << QStringList{QStringLiteral("/key.pem: the signing key lies inside the tree"),
                       QStringLiteral("/key.pem: leads to the signing key")};
    QTest::newRow("hard link of the key in the tree") << QStringLiteral("hard link in tree")
                                                      << QStringList{QStringLiteral("/notes.txt: is the signing key ")};
    QTest::newRow("copy of the key in the tree") << QStringLiteral("copy in tree")
                                                 << QStringList{QStringLiteral("/notes.txt: holds a copy of the signing key ")};
}

// resign vouches again only for what the key signed, and never for a tree that holds the key;
// a refusal leaves the tree as it was.
void tst_Publish::resignRefusesWhatTheKeyDidNotSign()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    QFETCH(QString, change);
    QFETCH(QStringList, reported);

    const QString output = newOutput();
    QCOMPARE(runPublisher(publishArguments(output) << QStringLiteral("--signing-key") << m_key.pemPath()
                                                   << QStringLiteral("--sequence") << QStringLiteral("100")).exitCode,
             0);
    const QString metaInfo = output + QStringLiteral("/Vanto/latest.meta.info");
    const QString statement = metaInfo + QStringLiteral(".sig");
    // Signs the meta information as it is at the time of the call, with the right path and
    // sequence, so that a row differs from a good statement just in the signer or the expiry.
    const auto signedStatement = [&](TestSigningKey &signer, const QString &expires) {
        return signer.statementFile(TestSigningKey::statementHead(QStringLiteral("/Vanto/latest.meta.info"), 100, expires),
                                 TestFiles::read(metaInfo));
    };
    QString key = m_key.pemPath();
    if (change == QLatin1String("swap program")) {
        // Served whole and as it is: its digest in the meta information is the whole story.
        const QString program = output + QStringLiteral("/Vanto/") + QLatin1String(buildFolderVersion)
            + QStringLiteral("/browser/icu.dat");
        const QByteArray swapped = TestFiles::randomBytes(10000, 99);
        QByteArray body = TestFiles::read(metaInfo);
        const QByteArray digest = keccak(TestFiles::read(program)).toLatin1();
        // If the digest were not found, the replacement below would change nothing and the row
        // would test a different fault.
        QVERIFY(body.contains(digest));
        QVERIFY(TestFiles::write(program, swapped));
        QVERIFY(TestFiles::write(metaInfo, body.replace(digest, keccak(swapped).toLatin1())));
        // Without a public key, check passes the altered tree, since its digests agree with its
        // files; the statement is what gives the change away.
        const Run check = runPublisher({QStringLiteral("check"), output});
        QVERIFY2(check.exitCode == 0, qPrintable(check.errorOutput));
    } else if (change == QLatin1String("other key")) {
        TestSigningKey otherKey(m_dir.filePath(QStringLiteral("resign-other-key.pem")));
        QVERIFY2(otherKey.generate(), qPrintable(otherKey.errorString()));
        QVERIFY(TestFiles::write(statement, signedStatement(otherKey, QStringLiteral("2030-01-01T00:00:00Z"))));
    } else if (change == QLatin1String("expired")) {
        QVERIFY(TestFiles::write(statement, signedStatement(m_key, QStringLiteral("2020-01-01T00:00:00Z"))));
    } else if (change == QLatin1String("remove statement")) {
        QVERIFY(QFile::remove(statement));
    } else if (change == QLatin1String("key in tree")) {
        // The key given to resign is the copy in the tree. In the two rows after this one the key
        // stays outside, and a file in the tree is the same file or has the same content.
        key = output + QStringLiteral("/key.pem");
        QVERIFY(QFile::copy(m_key.pemPath(), key));
    } else if (change == QLatin1String("hard link in tree")) {
        QVERIFY(makeHardLink(m_key.pemPath(), output + QStringLiteral("/notes.txt")));
    } else {
        QVERIFY(QFile::copy(m_key.pemPath(), output + QStringLiteral("/notes.txt")));
    }
    // Taken after the change and before resign, so the comparison at the end sees what resign did
    // and nothing else.
    const QMap<QString, QByteArray> changed = treeContent(output);

    const Run resign = runPublisher({QStringLiteral("resign"), QStringLiteral("--signing-key"), key, output});
    QCOMPARE(resign.exitCode, 1);
    for (const QString &fragment : reported)
        QVERIFY2(resign.errorOutput.contains(fragment), qPrintable(resign.errorOutput));
    QCOMPARE(treeContent(output), changed);
}

void tst_Publish::keyNeverPublished_data()
{
    QTest::addColumn<QString>("keyPlace");   // where the key file lies, "@" for the build folder
    QTest::addColumn<QString>("extra");      // what else is made of the key: see keyNeverPublished
    QTest::addColumn<QString>("extraPlace"); // where, in the build folder or as "--flash"
    QTest::addColumn<QString>("linkTarget"); // what a link leads to
    QTest::addColumn<QStringList>("lines");

    const QString symbolicLink = QStringLiteral("symbolic link");
    const QString hardLink = QStringLiteral("hard link");
    QTest::newRow("key in the build folder") << QStringLiteral("@/browser/.key.pem") << QString() << QString() << QString()
                                             << QStringList{QStringLiteral("key.pem: the signing key lies inside the build folder"),
                                                            QStringLiteral("/browser/.key.pem: leads to the signing key")};
    // A path without "@" or "input/" lies in the row's own folder, where the output folder is
    // called output.
    QTest::newRow("key in the output folder") << QStringLiteral("output/key.pem") << QString() << QString() << QString()
                                              << QStringList{QStringLiteral("key.pem: the signing key lies inside the output folder")};
    QTest::newRow("link to the key") << QStringLiteral("keys/key.pem") << symbolicLink << QStringLiteral("@/browser/key.txt")
                                     << QStringLiteral("keys/key.pem")
                                     << QStringList{QStringLiteral("/browser/key.txt: leads to the signing key")};
    QTest::newRow("link to the folder holding the key") << QStringLiteral("keys/key.pem") << symbolicLink
                                                        << QStringLiteral("@/extra") << QStringLiteral("keys")
                                                        << QStringList{QStringLiteral("/extra/key.pem: leads to the signing key")};
    // The link leads to the plug-in file, not to the key; leaving the build folder is enough to be
    // refused.
    QTest::newRow("link leaving the build folder") << QStringLiteral("keys/key.pem") << symbolicLink
                                                   << QStringLiteral("@/notes.txt") << QStringLiteral("input/flash.dll")
                                                   << QStringList{QStringLiteral("/notes.txt: a symbolic link that leads out of "
                                                                                 "the build folder, to ")};
    QTest::newRow("hard link to the key") << QStringLiteral("keys/key.pem") << hardLink << QStringLiteral("@/browser/key.bin")
                                          << QStringLiteral("keys/key.pem")
                                          << QStringList{QStringLiteral("/browser/key.bin: is the signing key ")};
    QTest::newRow("Flash plug-in a hard link to the key")
        << QStringLiteral("keys/key.pem") << hardLink << QStringLiteral("--flash") << QStringLiteral("keys/key.pem")
        << QStringList{QStringLiteral("/flash.dll: the Flash plug-in is the signing key ")};
    QTest::newRow("copy of the key") << QStringLiteral("keys/key.pem") << QStringLiteral("copy")
                                     << QStringLiteral("@/browser/key.bak") << QString()
                                     << QStringList{QStringLiteral("/browser/key.bak: holds a copy of the signing key ")};
    QTest::newRow("raw private key") << QStringLiteral("keys/key.pem") << QStringLiteral("seed")
                                     << QStringLiteral("@/browser/seed.bin") << QString()
                                     << QStringList{QStringLiteral("/browser/seed.bin: holds the raw private key of the "
                                                                   "signing key ")};
    QTest::newRow("DER form of the key across the first MiB")
        << QStringLiteral("keys/key.pem") << QStringLiteral("DER amid data") << QStringLiteral("@/browser/data.bin") << QString()
        << QStringList{QStringLiteral("/browser/data.bin: holds the raw private key of the signing key ")};
}

// Each row makes the key, and at most one other file of it: a symbolic or hard link to
// linkTarget, a copy of the key file, a file of the key's 32 raw bytes (the seed), or the key
// in DER form (which ends in the seed) amid other data, its seed across the first MiB.
void tst_Publish::keyNeverPublished()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    QFETCH(QString, keyPlace);
    QFETCH(QString, extra);
    QFETCH(QString, extraPlace);
    QFETCH(QString, linkTarget);
    QFETCH(QStringList, lines);
#ifdef Q_OS_WIN
    if (extra == QLatin1String("symbolic link"))
        QSKIP("A symbolic link is a Unix file here: on Windows QFile::link makes a shortcut, a plain file");
#endif

    // A build of its own, a copy of the common one, for every row.
    const QString row = m_dir.filePath(QStringLiteral("keyrow%1").arg(++m_outputCount));
    const QString build = row + QStringLiteral("/build");
    for (const BuildFile &file : buildFiles())
        QVERIFY(TestFiles::write(build + file.path, file.content));
    // "@/x" becomes x in the build folder, "input/x" a file of the common inputs, and anything
    // else a path in the row's folder.
    const auto place = [&](const QString &path) {
        return path.startsWith(QLatin1Char('@')) ? build + path.mid(1)
             : path.startsWith(QLatin1String("input/")) ? inputPath(path.mid(6)) : row + QLatin1Char('/') + path;
    };
    const QString key = place(keyPlace);
    const QByteArray pem = TestFiles::read(m_key.pemPath());
    QVERIFY(TestFiles::write(key, pem));
    // Closed to other users, because a key that they can read adds a warning, as
    // readableKeyWarned() shows, and that would upset the line count below.
    QVERIFY(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString extraFile = extraPlace == QLatin1String("--flash") ? row + QStringLiteral("/flash.dll") : place(extraPlace);
    // The PEM body decoded: the DER form, which ends in the 32 raw bytes that the "seed" row
    // writes alone.
    const QByteArray der = QByteArray::fromBase64(pem.split('\n').value(1));
    // In the "DER amid data" row, 1048576 - 48 + 8 random bytes come before a DER form of 48
    // bytes. The form thus ends 8 bytes past the first MiB, and its last 32 bytes, the seed, start
    // 24 bytes before that mark. A search that looked at each block of 1 MiB by itself would miss
    // it.
    const int mebibyte = 1024 * 1024;
    if (extra == QLatin1String("symbolic link"))
        QVERIFY(QFile::link(place(linkTarget), extraFile));
    else if (extra == QLatin1String("hard link"))
        QVERIFY(makeHardLink(place(linkTarget), extraFile));
    else if (extra == QLatin1String("copy"))
        QVERIFY(TestFiles::write(extraFile, pem));
    else if (extra == QLatin1String("seed"))
        QVERIFY(TestFiles::write(extraFile, der.right(32)));
    else if (extra == QLatin1String("DER amid data"))
        QVERIFY(TestFiles::write(extraFile, TestFiles::randomBytes(mebibyte - der.size() + 8, 4) + der
                                                + TestFiles::randomBytes(mebibyte, 5)));

    const QString output = row + QStringLiteral("/output");
    QStringList arguments = publishArguments(output);
    arguments[arguments.indexOf(QStringLiteral("--build")) + 1] = build;
    if (extraPlace == QLatin1String("--flash"))
        arguments[arguments.indexOf(QStringLiteral("--flash")) + 1] = extraFile;
    const Run run = runPublisher(arguments << QStringLiteral("--signing-key") << key);
    QCOMPARE(run.exitCode, 2);
    // One line for each message the row lists, so an extra warning fails as well.
    QCOMPARE(run.errorOutput.count(QLatin1Char('\n')), lines.size());
    for (const QString &line : lines)
        QVERIFY2(run.errorOutput.contains(line), qPrintable(run.errorOutput));
    // The output folder itself may exist, because one row puts the key into it; the two folders
    // that publishing makes may not.
    QVERIFY(!QFileInfo::exists(output + QStringLiteral("/Vanto")));
    QVERIFY(!QFileInfo::exists(output + QStringLiteral("/Flash")));
}

void tst_Publish::readableKeyWarned()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
#ifdef Q_OS_WIN
    QSKIP("Who may read a file on Windows is in its access list, which QFileInfo does not show");
#endif
    // A copy, so that opening it to other users leaves the common key alone.
    const QString key = m_dir.filePath(QStringLiteral("shared-key.pem"));
    QVERIFY(QFile::copy(m_key.pemPath(), key));
    const QString output = newOutput();
    QVERIFY(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    const Run shared = runPublisher(publishArguments(output) << QStringLiteral("--signing-key") << key);
    QCOMPARE(shared.exitCode, 0);
    // Read access for others earns a warning but not a refusal, and the text is compared whole, so
    // nothing else may be printed.
    QCOMPARE(shared.errorOutput, QStringLiteral("vanto-publish: warning: the signing key %1 can be read by other users; "
                                                "make it yours alone (chmod 600)\n").arg(key));
    QVERIFY(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const Run own = runPublisher(publishArguments(newOutput()) << QStringLiteral("--signing-key") << key);
    QCOMPARE(own.exitCode, 0);
    QCOMPARE(own.errorOutput, QString());
}

// The printed form is the base64 that the --public-key option of check takes, followed by one line
// feed.
void tst_Publish::publicKeyPrinted()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    const Run run = runPublisher({QStringLiteral("public-key"), m_key.pemPath()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorOutput));
    QCOMPARE(run.output, m_key.publicKey().toBase64() + '\n');
}

void tst_Publish::checkVerifiesStatements_data()
{
    // Stands in the data function because the rows already need two keys;
    // checkVerifiesStatements() has no such line of its own.
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("reported");

    TestSigningKey otherKey(m_dir.filePath(QStringLiteral("other-key.pem")));
    QVERIFY2(otherKey.generate(), qPrintable(otherKey.errorString()));
    const QString key = QString::fromLatin1(m_key.publicKey().toBase64());
    const QString other = QString::fromLatin1(otherKey.publicKey().toBase64());
    const QString noKey = QStringLiteral("no public key verifies the signature");

    // An empty damage column leaves the tree as published. The number of entries in the last
    // column is also the number of lines that check may print.
    QTest::newRow("signing key") << key << QString() << 0 << QStringList();
    // The option takes a list split by commas, and a statement needs just one matching key in it,
    // here the second.
    QTest::newRow("second of two keys") << QStringLiteral("%1, %2").arg(other, key) << QString() << 0 << QStringList();
    QTest::newRow("another key") << other << QString() << 1
                                 << QStringList{QStringLiteral("/Flash/flash.meta.info.sig: ") + noKey,
                                                QStringLiteral("/Vanto/latest.meta.info.sig: ") + noKey};
    QTest::newRow("statement missing") << key << QStringLiteral("remove statement") << 1
                                       << QStringList{QStringLiteral("/Vanto/latest.meta.info.sig: missing")};
    // A damage text that starts with a slash is the path put into the statement; the dates in the
    // two rows below are used as its expiry.
    QTest::newRow("statement for another path") << key << QStringLiteral("/Flash/flash.meta.info") << 1
                                                << QStringList{QStringLiteral("/Vanto/latest.meta.info.sig: statement is "
                                                                              "for /Flash/flash.meta.info")};
    QTest::newRow("expired statement") << key << QStringLiteral("2020-01-01T00:00:00Z") << 1
                                       << QStringList{QStringLiteral("/Vanto/latest.meta.info.sig: expired at "
                                                                     "2020-01-01T00:00:00Z, the computer's clock says ")};
    QTest::newRow("malformed statement") << key << QStringLiteral("2020-01-01") << 1
                                         << QStringList{QStringLiteral("/Vanto/latest.meta.info.sig: malformed statement: "
                                                                       "the expiry \"2020-01-01\" is not a UTC time")};
    QTest::newRow("meta information changed after signing")
        << key << QStringLiteral("change meta information") << 1
        << QStringList{QStringLiteral("/Vanto/latest.meta.info.sig: ") + noKey};
    QTest::newRow("not a key") << QStringLiteral("abc") << QString() << 2
                               << QStringList{QStringLiteral("--public-key takes the base64 of Ed25519 public keys")};
}

void tst_Publish::checkVerifiesStatements()
{
    QFETCH(QString, keys);
    QFETCH(QString, damage);
    QFETCH(int, exitCode);
    QFETCH(QStringList, reported);

    const QString output = newOutput();
    QCOMPARE(runPublisher(publishArguments(output) << QStringLiteral("--signing-key") << m_key.pemPath()).exitCode, 0);
    const QString metaInfo = output + QStringLiteral("/Vanto/latest.meta.info");
    const QString statement = metaInfo + QStringLiteral(".sig");
    if (damage == QLatin1String("remove statement")) {
        QVERIFY(QFile::remove(statement));
    } else if (damage == QLatin1String("change meta information")) {
        // A line feed after the JSON changes none of its values, but the signature covers the
        // bytes of the file.
        QVERIFY(TestFiles::write(metaInfo, TestFiles::read(metaInfo) + '\n'));
    } else if (!damage.isEmpty()) {
        // A statement signed by the right key, saying another path or another expiry.
        const bool path = damage.startsWith(QLatin1Char('/'));
        // The other terms are good ones, so that the path or the expiry is the one thing wrong and
        // the signature itself holds.
        const QByteArray head = TestSigningKey::statementHead(path ? damage : QStringLiteral("/Vanto/latest.meta.info"), 1,
                                                              path ? QStringLiteral("2030-01-01T00:00:00Z") : damage);
        QVERIFY(TestFiles::write(statement, m_key.statementFile(head, TestFiles::read(metaInfo))));
    }

    const Run check = runPublisher({QStringLiteral("check"), QStringLiteral("--public-key"), keys, output});
    QCOMPARE(check.exitCode, exitCode);
    QCOMPARE(check.errorOutput.count(QLatin1Char('\n')), reported.size());
    for (const QString &line : reported)
        QVERIFY2(check.errorOutput.contains(QStringLiteral("vanto-publish: ") + line), qPrintable(check.errorOutput));
}

void tst_Publish::publishRefusesNamesTheLauncherCannotFetch_data()
{
    QTest::addColumn<QStringList>("names"); // files of the build besides a good one
    QTest::addColumn<QStringList>("lines"); // what is said, "@" standing for the build folder

    const QString folder = QStringLiteral("/Vanto/") + QLatin1String(buildFolderVersion);
    const auto changedRequest = [&folder](const QString &name, const QString &requested) {
        return QStringLiteral("@/%1: the launcher would ask the update host for \"%2/%3\" instead of \"%2/%1\"")
            .arg(name, folder, requested);
    };
    const auto windowsName = [](const QString &name) {
        return QStringLiteral("@/%1: a name in its path that Windows changes, refuses or opens as a device").arg(name);
    };
    // What follows "#" in a URL is its fragment, which is not sent to the host.
    QTest::newRow("fragment") << QStringList{"a#b.dll"} << QStringList{changedRequest("a#b.dll", "a")};
    // "?" makes a query of the request too, but Windows refuses it in a name first.
    QTest::newRow("query") << QStringList{"a?b.dll"} << QStringList{windowsName("a?b.dll")};
    // %41 is the escape for "A", and %2F in the next row the one for a slash, which would even
    // name a file in another folder.
    QTest::newRow("escape") << QStringList{"a%41.dll"} << QStringList{changedRequest("a%41.dll", "aA.dll")};
    QTest::newRow("escaped separator") << QStringList{"sub%2Fa.dll"} << QStringList{changedRequest("sub%2Fa.dll", "sub/a.dll")};
    QTest::newRow("letter case")
        << QStringList{"locales/en-US.pak", "locales/EN-us.pak"}
        << QStringList{"@/locales/en-US.pak: one file with @/locales/EN-us.pak on Windows, where letter case does not count"};
    // Compressing or splitting "data" could produce data_z, data.part2 or data_z.part1, which
    // would clash with files that have these names already. DATA.part2 is caught too, so letter
    // case does not count here. The rule applies to data_z in turn, whose own first part would be
    // data_z.part1.
    QTest::newRow("served-name endings")
        << QStringList{"data", "data_z", "DATA.part2", "data_z.part1"}
        << QStringList{"@/DATA.part2: its name may be the \"_z\" or \".partN\" name that @/data is served under",
                       "@/data_z: its name may be the \"_z\" or \".partN\" name that @/data is served under",
                       "@/data_z.part1: its name may be the \"_z\" or \".partN\" name that @/data_z is served under"};
    QTest::newRow("each offending file")
        << QStringList{"a#b.dll", "c?d.dll", "ok.dll"}
        << QStringList{changedRequest("a#b.dll", "a"), windowsName("c?d.dll")};
    // Names that Windows strips, refuses or opens as a device; the stripped one would be
    // one file with its neighbour there.
    QTest::newRow("names Windows changes")
        << QStringList{"a<b>.dll", "Aux.dat", "icu.dat", "icu.dat.", "locales/con/x.pak", "locales/nul", "pipe|.dll",
                       "readme ", "tab\t.txt", "x:y.dll"}
        << QStringList{windowsName("Aux.dat"), windowsName("a<b>.dll"), windowsName("icu.dat."),
                       windowsName("locales/con/x.pak"), windowsName("locales/nul"), windowsName("pipe|.dll"),
                       windowsName("readme "), windowsName("tab\t.txt"), windowsName("x:y.dll")};
}

void tst_Publish::publishRefusesNamesTheLauncherCannotFetch()
{
#ifdef Q_OS_WIN
    QSKIP("Windows file names hold no \"?\" and ignore letter case, so these builds cannot be made there; "
          "the refusal is the same code on every platform");
#endif
    QFETCH(QStringList, names);
    QFETCH(QStringList, lines);

    const QString build = m_dir.filePath(QStringLiteral("names/%1").arg(QLatin1String(QTest::currentDataTag())));
    QVERIFY(TestFiles::write(build + QStringLiteral("/browser/Vanto.exe"), repeatedText(1000)));
    for (const QString &name : names)
        QVERIFY(TestFiles::write(build + QLatin1Char('/') + name, name.toUtf8()));

    const QString output = newOutput();
    QStringList arguments = publishArguments(output);
    arguments[arguments.indexOf(QStringLiteral("--build")) + 1] = build;
    const Run run = runPublisher(arguments);
    QCOMPARE(run.exitCode, 2);
    QStringList expected;
    for (const QString &line : lines)
        expected << QStringLiteral("vanto-publish: ") + QString(line).replace(QLatin1Char('@'), build);
    // Compared as a list, so the number and the order of the lines count too; the order is by
    // character code, which puts "DATA.part2" and "Aux.dat" ahead of the lower-case names.
    QCOMPARE(run.errorOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    QVERIFY(!QFileInfo::exists(output));
}

// Blanks, a "%" that starts no escape and letters beyond ASCII reach the host as they are: such
// a build publishes, and the launcher's own requests fetch every served name of it, parts
// included, from a folder whose path holds "%1" and "%2" besides.
void tst_Publish::launcherFetchesOddNamesAsPublished()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    const QString build = m_dir.filePath(QStringLiteral("odd names"));
    // None of these has a "%" followed by two hexadecimal digits: "%.d", "%2y" and "%1." are not
    // escapes. "%1" and "%2" are also the placeholders of QString::arg(), which must not be filled
    // in on the way.
    const QStringList names{"/with blank.dat", "/100%.dat", "/x%2y%1.dat", "/Straße/ü.txt"};
    // Random bytes do not shrink, so each file is served as it is, in 3 parts; different seeds
    // make a mix-up of names show in the content.
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(TestFiles::write(build + names.at(i), TestFiles::randomBytes(40000, quint32(10 + i))));
    // Here "%2B" would be a true escape, for "+", but it has to stay as it is, because this is a
    // local folder and not a URL.
    const QString output = m_dir.filePath(QStringLiteral("C%2B%1/tree"));
    QStringList arguments = publishArguments(output);
    arguments[arguments.indexOf(QStringLiteral("--build")) + 1] = build;
    const Run run = runPublisher(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorOutput));
    const Run check = runPublisher({QStringLiteral("check"), output});
    QVERIFY2(check.exitCode == 0, qPrintable(check.errorOutput));

    NginxHost nginx(output);
    QVERIFY2(nginx.start(), qPrintable(nginx.errorString()));
    const QString hostName = QStringLiteral("127.0.0.1:%1").arg(nginx.port());
    // The update host, pointed at the local nginx. The test's URLs come from makeUpdateRequest()
    // with this host, so the program's own code decides how odd names are written in a request.
    const KaUpdateHost host{QStringLiteral("https://") + hostName, hostName};
    const QJsonArray files = QJsonDocument::fromJson(TestFiles::read(output + QStringLiteral("/Vanto/latest.meta.info")))
                                 .object().value(QStringLiteral("Files")).toArray();
    QCOMPARE(files.size(), names.size());
    for (const QJsonValue &value : files) {
        const QJsonObject file = value.toObject();
        const QString path = file.value(QStringLiteral("Path")).toString();
        QVERIFY2(names.contains(path), qPrintable(path));
        const QString name = QStringLiteral("/Vanto/") + QLatin1String(buildFolderVersion) + path;
        const int count = file.value(QStringLiteral("Count")).toInt();
        QCOMPARE(count, 3);
        QByteArray stream;
        for (int part = 1; part <= count; ++part) {
            // The part name is joined with + and not with arg(), because the path may hold "%1".
            // Just the URL is taken from the request; fetch() adds the TLS settings that trust the
            // test certificate.
            const Fetched fetched = fetch(makeUpdateRequest(host, name + QStringLiteral(".part") + QString::number(part)).url());
            QVERIFY2(fetched.error == QNetworkReply::NoError, qPrintable(name));
            stream += fetched.body;
        }
        QCOMPARE(stream, TestFiles::read(build + path));
    }
}

void tst_Publish::nginxServesPublishedTreeOverTls()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    const QString output = newOutput();
    QCOMPARE(runPublisher(publishArguments(output)).exitCode, 0);

    NginxHost host(output);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    const QMap<QString, QByteArray> tree = treeContent(output);
    QStringList paths;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString path = QLatin1Char('/') + it.key();
        const Fetched fetched = fetch(host.url(path));
        QCOMPARE(fetched.error, QNetworkReply::NoError);
        QCOMPARE(fetched.body, it.value());
        paths.append(path);
    }
    // A file that is not there has to be answered with 404, and the request is recorded all the
    // same.
    QCOMPARE(fetch(host.url(QStringLiteral("/Flash/none"))).status, 404);
    paths.append(QStringLiteral("/Flash/none"));

    // Retried for a while, because the record of a request may reach the test later than its
    // reply. The paths must appear in the order in which they were fetched.
    QTRY_COMPARE(host.requestedPaths(), paths);
    const HostRequest first = host.requests().first();
    QCOMPARE(first.host, QStringLiteral("127.0.0.1:%1").arg(host.port()));
    QCOMPARE(first.userAgent, QStringLiteral("tst_publish"));
}

void tst_Publish::untrustedCertificateFails_data()
{
    QTest::addColumn<bool>("nginx");
    QTest::addColumn<bool>("untrustedCertificate");
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("nginx, test CA trusted") << true << false << true << true;
    QTest::newRow("nginx, untrusted certificate") << true << true << true << false;
    // The certificate is the good one; here the client lacks the test CA.
    QTest::newRow("nginx, system store only") << true << false << false << false;
    QTest::newRow("fault host, test CA trusted") << false << false << true << true;
    QTest::newRow("fault host, untrusted certificate") << false << true << true << false;
}

void tst_Publish::untrustedCertificateFails()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    QFETCH(bool, nginx);
    QFETCH(bool, untrustedCertificate);
    QFETCH(bool, trustTestCa);
    QFETCH(bool, succeeds);

    QDir(m_dir.path()).mkpath(QStringLiteral("tls"));
    QFile file(m_dir.filePath(QStringLiteral("tls/file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("content");
    file.close();

    const TestPki::ServerCertificate certificate =
        untrustedCertificate ? TestPki::ServerCertificate::Untrusted : TestPki::ServerCertificate::Trusted;
    NginxHost nginxHost(m_dir.filePath(QStringLiteral("tls")), 0, certificate);
    FaultHost faultHost(0, certificate);
    faultHost.serveFile(QStringLiteral("/file"), file.fileName());
    // The cast gives both branches of the conditional a common type, as two different host classes
    // would not convert to each other. A reference is bound, so no host is copied.
    HostProcess &host = nginx ? static_cast<HostProcess &>(nginxHost) : faultHost;
    QVERIFY2(host.start(), qPrintable(host.errorString()));

    const Fetched fetched = fetch(host.url(QStringLiteral("/file")),
                                  trustTestCa ? TestPki::trustingConfiguration() : QSslConfiguration::defaultConfiguration());
    // A failed handshake ends the request before any HTTP is spoken, so no body may arrive.
    QCOMPARE(fetched.error, succeeds ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(fetched.body, succeeds ? QByteArray("content") : QByteArray());
}

void tst_Publish::faultHostPlaysFault_data()
{
    QTest::addColumn<FaultHost::Fault>("fault");
    // Its meaning depends on the fault: for a stall or a cut the bytes sent before it, for Status
    // the code, for Garbage the size of the body.
    QTest::addColumn<qint64>("argument");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("status");
    // -1 stands for a body without end, which the test cuts off.
    QTest::addColumn<qint64>("bodySize");

    // The content is 1000 bytes; see faultHostPlaysFault.
    QTest::newRow("stall") << FaultHost::Fault::Stall << qint64(300) << QNetworkReply::OperationCanceledError << 200 << qint64(300);
    QTest::newRow("cut") << FaultHost::Fault::Cut << qint64(300) << QNetworkReply::RemoteHostClosedError << 200 << qint64(300);
    QTest::newRow("status") << FaultHost::Fault::Status << qint64(503) << QNetworkReply::ServiceUnavailableError << 503 << qint64(6);
    QTest::newRow("garbage") << FaultHost::Fault::Garbage << qint64(5000) << QNetworkReply::NoError << 200 << qint64(5000);
    // Each byte comes alone, long after the one before; all of them arrive.
    QTest::newRow("drip") << FaultHost::Fault::Drip << qint64(2) << QNetworkReply::NoError << 200 << qint64(1000);
    QTest::newRow("endless") << FaultHost::Fault::Endless << qint64(0) << QNetworkReply::OperationCanceledError << 200 << qint64(-1);
}

void tst_Publish::faultHostPlaysFault()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    QFETCH(FaultHost::Fault, fault);
    QFETCH(qint64, argument);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, status);
    QFETCH(qint64, bodySize);

    // The alphabet over and over, 1000 bytes in all. Its first 26 bytes are "a" to "z", a run that
    // the garbage check below looks for.
    QByteArray content;
    for (int i = 0; i < 1000; ++i)
        content.append(static_cast<char>('a' + i % 26));
    FaultHost host;
    host.serveData(QStringLiteral("/file"), content);
    host.fail(QStringLiteral("/file"), fault, argument);
    QVERIFY2(host.start(), qPrintable(host.errorString()));

    // Well below fetch()'s usual 64 MiB, since the endless body runs until this limit aborts it.
    const qint64 endlessLimit = 8 * 1024 * 1024;
    const Fetched fetched = fetch(host.url(QStringLiteral("/file")), TestPki::trustingConfiguration(), endlessLimit);
    QCOMPARE(fetched.error, error);
    QCOMPARE(fetched.status, status);
    if (bodySize < 0) {
        QVERIFY(fetched.body.size() >= endlessLimit);
        QCOMPARE(fetched.announcedLength, 0); // no Content-Length
    } else {
        QCOMPARE(fetched.body.size(), bodySize);
    }
    if (fault == FaultHost::Fault::Stall || fault == FaultHost::Fault::Cut) {
        // The host announces all 1000 bytes although 300 arrive, which is how a client can tell
        // that the body is incomplete.
        QCOMPARE(fetched.announcedLength, content.size());
        QCOMPARE(fetched.body, content.left(int(argument)));
    }
    if (fault == FaultHost::Fault::Drip) {
        QCOMPARE(fetched.body, content);
        // Bytes sent one by one may still be read a few at a time, so the bound is far below 1000,
        // yet too high for a body that came in a few large pieces.
        QVERIFY2(fetched.readyReads > 100, qPrintable(QString::number(fetched.readyReads)));
    }
    if (fault == FaultHost::Fault::Garbage)
        QVERIFY(!fetched.body.contains(content.left(26)));
    QCOMPARE(host.requestedPaths(), QStringList(QStringLiteral("/file")));
}

void tst_Publish::faultHostFailsFirstRequestsOnly()
{
    VANTO_REQUIRE_TEST_UPDATE_HOSTS();
    FaultHost host;
    host.serveData(QStringLiteral("/part"), "whole part");
    // The last argument limits the fault to the first two requests for this path; the third gets
    // the data.
    host.fail(QStringLiteral("/part"), FaultHost::Fault::Status, 500, 2);
    QVERIFY2(host.start(), qPrintable(host.errorString()));

    QCOMPARE(fetch(host.url(QStringLiteral("/part"))).status, 500);
    QCOMPARE(fetch(host.url(QStringLiteral("/part"))).status, 500);
    const Fetched third = fetch(host.url(QStringLiteral("/part")));
    QCOMPARE(third.status, 200);
    QCOMPARE(third.body, QByteArray("whole part"));
    // A path that was given no data gets 404, and it still counts among the four recorded
    // requests.
    QCOMPARE(fetch(host.url(QStringLiteral("/other"))).status, 404);

    const QList<HostRequest> requests = host.requests();
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests.last().path, QStringLiteral("/other"));
    QCOMPARE(requests.last().host, QStringLiteral("127.0.0.1:%1").arg(host.port()));
    QCOMPARE(requests.last().userAgent, QStringLiteral("tst_publish"));
}

// Runs with a QCoreApplication, which provides the event loop for the network and needs no
// display. The moc file is included because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_Publish)
#include "tst_publish.moc"
