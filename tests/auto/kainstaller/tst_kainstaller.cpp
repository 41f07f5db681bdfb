/*
 * Checks that installing a version puts its run executable at the path KoSettings gives, and that
 * a failing install leaves what stood there as it was. The table-driven test lays out a source and
 * a target entry, calls install() directly, then compares the signals, the contents and the data
 * folder's listing. A second test runs the install in a worker thread and checks which thread
 * receives the result.
 */
#include "launching/kainstaller.h"

#include "common/kaversion.h"
#include "common/kopath.h"
#include "common/kosettings.h"
#include "fakeproducts.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

enum class Entry { None, File, Folder };

const QByteArray oldContent("old run executable");
const QString markerName = QStringLiteral("marker");

// A file that cannot be opened reads as empty, just like a file without content.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // The parent folders must exist before the open, which creates only the file. The destructor
    // closes the file on return, so later readers see all of it.
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
           && file.write(content) == content.size();
}

// A plain file, or a folder holding a marker file, where the path points.
bool makeEntry(Entry entry, const QString &path, const QByteArray &content)
{
    switch (entry) {
    case Entry::None:
        return true;
    case Entry::File:
        return writeFile(path, content);
    case Entry::Folder:
        // The folder itself comes into being as the marker's parent in writeFile().
        return writeFile(QStringLiteral("%1/%2").arg(path, markerName), content);
    }
    return false;
}

} // namespace

// Lets Entry travel through the test table by addColumn and QFETCH. The macro has to stand at
// global scope, outside the namespace above.
Q_DECLARE_METATYPE(Entry)

class tst_KaInstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void install_data();
    void install();
    void installInWorkerThread();
};

void tst_KaInstaller::initTestCase()
{
    FakeProducts::useProductNames();
}

// Qt Test calls this before each row of install() too. Rows with Entry::None count on an empty
// place, as makeEntry() removes nothing.
void tst_KaInstaller::init()
{
    FakeProducts::clearUserState();
}

void tst_KaInstaller::install_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<Entry>("source");
    QTest::addColumn<Entry>("target");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("fresh install") << "2.2.8.5" << Entry::File << Entry::None << true;
    QTest::newRow("replacement") << "2.2.8.5" << Entry::File << Entry::File << true;
    QTest::newRow("missing source, no target") << "2.2.8.5" << Entry::None << Entry::None << false;
    QTest::newRow("missing source, old target") << "2.2.8.5" << Entry::None << Entry::File << false;
    // The source is present here, so only the version itself can make the install fail.
    QTest::newRow("version 0.0.0.0") << "0.0.0.0" << Entry::File << Entry::File << false;
    // The copy fails after the target's place was taken in hand: the old file must survive.
    QTest::newRow("unreadable source, old target") << "2.2.8.5" << Entry::Folder << Entry::File << false;
    QTest::newRow("folder at the target") << "2.2.8.5" << Entry::File << Entry::Folder << false;
}

void tst_KaInstaller::install()
{
    QFETCH(QString, version);
    QFETCH(Entry, source);
    QFETCH(Entry, target);
    QFETCH(bool, succeeds);

    const KoSettings *settings = KoSettings::instance();
    // The source lies in the version folder even for 0.0.0.0, whose path the installer
    // must not form.
    const QString sourcePath = QStringLiteral("%1/%2/%3")
                                   .arg(KoPath::instance()->applicationDir(), version, settings->runExecutable());
    const QString targetPath = settings->runExecutablePath();
    // makeEntry() sets no execute permission, but the rows that succeed need an executable target.
    if (source == Entry::File)
        QVERIFY(FakeProducts::place(sourcePath));
    else
        QVERIFY(makeEntry(source, sourcePath, "not a program"));
    QVERIFY(makeEntry(target, targetPath, oldContent));
    const QStringList dataDirBefore = QDir(KoPath::instance()->dataDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    KaInstaller installer{KaVersion(version)};
    QSignalSpy succeedSpy(&installer, &KaInstaller::succeed);
    QSignalSpy failedSpy(&installer, &KaInstaller::failed);
    installer.install();

    // install() is called directly and no event loop runs before this check, so exactly one signal
    // must have been emitted by the time it returns.
    QCOMPARE(succeedSpy.count() + failedSpy.count(), 1);
    QCOMPARE(succeedSpy.count(), succeeds ? 1 : 0);

    if (succeeds) {
        QCOMPARE(contentOf(targetPath), contentOf(sourcePath));
        QVERIFY(QFileInfo(targetPath).isExecutable());
    } else if (target == Entry::File) {
        QCOMPARE(contentOf(targetPath), oldContent);
    } else if (target == Entry::Folder) {
        QCOMPARE(contentOf(QStringLiteral("%1/%2").arg(targetPath, markerName)), oldContent);
    } else {
        QVERIFY(!QFile::exists(targetPath));
    }
    // No temporary file is left beside the target.
    QStringList dataDirAfter = QDir(KoPath::instance()->dataDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The executable is taken out of both lists because a fresh install adds it: [a] before and
    // [a, run] after both become [a]. Where it is absent, removeOne() changes nothing.
    dataDirAfter.removeOne(settings->runExecutable());
    QStringList expected = dataDirBefore;
    expected.removeOne(settings->runExecutable());
    QCOMPARE(dataDirAfter, expected);
}

void tst_KaInstaller::installInWorkerThread()
{
    const KaVersion version(QStringLiteral("2.2.8.5"));
    const KoSettings *settings = KoSettings::instance();
    QVERIFY(FakeProducts::place(settings->versionFilePath(settings->runExecutable(), version)));

    // Wired as the install flow wires it: install() runs in the worker thread, the result
    // reaches the main thread queued and ends the worker thread.
    KaInstaller installer(version);
    QThread thread;
    installer.moveToThread(&thread);
    connect(&thread, &QThread::started, &installer, &KaInstaller::install);
    connect(&installer, &KaInstaller::succeed, &thread, &QThread::quit);
    connect(&installer, &KaInstaller::failed, &thread, &QThread::quit);
    // Lives in the main thread, so as context object it brings both lambdas there, and the
    // counters are touched by one thread only.
    QObject receiver;
    int succeeded = 0;
    int failed = 0;
    QThread *receivingThread = nullptr;
    connect(&installer, &KaInstaller::succeed, &receiver, [&] {
        ++succeeded;
        receivingThread = QThread::currentThread();
    });
    connect(&installer, &KaInstaller::failed, &receiver, [&] { ++failed; });
    thread.start();

    // Runs the event loop, which the queued calls need. The quit() was connected before the
    // counting lambda and is delivered first, so wait() below, which handles no events, can
    // return.
    QTRY_COMPARE(succeeded, 1);
    QVERIFY(thread.wait(5000));
    QCOMPARE(receivingThread, QThread::currentThread());
    QCOMPARE(failed, 0);
    QCOMPARE(contentOf(settings->runExecutablePath()), contentOf(FakeProducts::program(settings->runExecutable())));
}

QTEST_GUILESS_MAIN(tst_KaInstaller)
#include "tst_kainstaller.moc"
