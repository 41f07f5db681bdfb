#include "common/kopath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// KoPath computes its folders once per process, so every case runs in a child process of
// this test binary with its own temporary folder (TMPDIR, on Windows TMP and TEMP) and data
// folder: on Linux its own HOME, XDG_DATA_HOME and XDG_CACHE_HOME, on Windows the user's
// %LOCALAPPDATA%, a known folder that no environment variable moves (the test process is a user
// of its own, see tests/isolate-wine).
static const char printPathsArgument[] = "--print-paths";
// Where downloads in progress are kept: the user's own temporary folder on Windows, the user's
// cache folder elsewhere, never the shared temporary folder.
#ifdef Q_OS_WIN
static const QString stagingRoot = QStringLiteral("tmp");
#else
static const QString stagingRoot = QStringLiteral("cache");
#endif

class tst_KoPath : public QObject
{
    Q_OBJECT

private slots:
    void folders_data();
    void folders();
    void presentEntriesAreLeftAlone();
    void stagingFolderPrivate_data();
    void stagingFolderPrivate();

private:
    // The folder of a case path: "data/..." lies in the data folder, the rest in root.
    static QString casePath(const QString &root, const QString &path);
    // The child's paths; on Linux with root/cache as XDG_CACHE_HOME unless cacheHomeSet is false.
    QStringList runChild(const QTemporaryDir &root, bool cacheHomeSet = true);
};

QString tst_KoPath::casePath(const QString &root, const QString &path)
{
#ifdef Q_OS_WIN
    const QLatin1String data("data");
    if (path.startsWith(data))
        return QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA")) + path.mid(data.size());
#endif
    return QStringLiteral("%1/%2").arg(root, path);
}

QStringList tst_KoPath::runChild(const QTemporaryDir &root, bool cacheHomeSet)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString tempDir = QDir::toNativeSeparators(casePath(root.path(), QStringLiteral("tmp")));
#ifdef Q_OS_WIN
    Q_UNUSED(cacheHomeSet)
    environment.insert(QStringLiteral("TMP"), tempDir);
    environment.insert(QStringLiteral("TEMP"), tempDir);
#else
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), casePath(root.path(), QStringLiteral("data")));
    if (cacheHomeSet)
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    else
        environment.remove(QStringLiteral("XDG_CACHE_HOME"));
    environment.insert(QStringLiteral("TMPDIR"), tempDir);
#endif
    QProcess child;
    child.setProcessEnvironment(environment);
    // Text mode: a Windows program ends its lines with "\r\n".
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(printPathsArgument)},
                QIODevice::ReadWrite | QIODevice::Text);
    if (!child.waitForFinished(10000) || child.exitCode() != 0)
        return {};
    return QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void tst_KoPath::folders_data()
{
    QTest::addColumn<QString>("blocker");  // a plain file placed before the start, or empty
    QTest::addColumn<QStringList>("created"); // folders that exist afterwards
    QTest::addColumn<QStringList>("missing"); // folders that do not

    const QString staging = stagingRoot + QStringLiteral("/Vanto");
    const QStringList all{"data/Vanto", "data/Vanto/Application", "data/Vanto/Flash", staging};
    // Nothing is kept in the shared temporary folder where it is not the user's own.
    const QStringList sharedTemp = stagingRoot == QLatin1String("tmp") ? QStringList() : QStringList{"tmp/Vanto"};
    QTest::newRow("fresh") << QString() << all << sharedTemp;
    // A plain file counts as present: nothing is created in its place and later folders are.
    QTest::newRow("file named Application")
        << "data/Vanto/Application" << QStringList{"data/Vanto", "data/Vanto/Flash", staging}
        << QStringList();
    // A path below a plain file cannot be created: creation stops there.
    QTest::newRow("data dir below a file")
        << "data" << QStringList() << all;
    QTest::newRow("staging dir below a file")
        << stagingRoot << QStringList{"data/Vanto", "data/Vanto/Application", "data/Vanto/Flash"}
        << QStringList{staging};
}

void tst_KoPath::folders()
{
    QFETCH(QString, blocker);
    QFETCH(QStringList, created);
    QFETCH(QStringList, missing);

#ifdef Q_OS_WIN
    if (blocker == QLatin1String("data"))
        QSKIP("The data folder lies in %LOCALAPPDATA%, the user's profile: no plain file can take its place");
    QVERIFY(QDir(casePath(QString(), QStringLiteral("data/Vanto"))).removeRecursively());
#endif
    QTemporaryDir root;
    QVERIFY(root.isValid());
    if (!blocker.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(casePath(root.path(), blocker)).path()));
        QFile file(casePath(root.path(), blocker));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The system's temporary folder and the cache folder exist unless a case puts a file in
    // their place.
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("tmp")) || blocker == QLatin1String("tmp"));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("cache")) || blocker == QLatin1String("cache"));

    const QStringList paths = runChild(root);
    // Every path is set, whatever was created.
    QCOMPARE(paths, (QStringList{casePath(root.path(), "data/Vanto"), casePath(root.path(), "data/Vanto/Application"),
                                 casePath(root.path(), "data/Vanto/Flash"),
                                 casePath(root.path(), stagingRoot + QStringLiteral("/Vanto"))}));
    for (const QString &folder : created)
        QVERIFY2(QFileInfo::exists(casePath(root.path(), folder)), qPrintable(folder));
    for (const QString &folder : missing)
        QVERIFY2(!QFileInfo(casePath(root.path(), folder)).isDir(), qPrintable(folder));
}

void tst_KoPath::presentEntriesAreLeftAlone()
{
    // When everything is present (a plain file counts), nothing on disk changes.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dataDir = casePath(root.path(), QStringLiteral("data/Vanto"));
    QVERIFY(QDir(dataDir).removeRecursively());
    QVERIFY(QDir().mkpath(dataDir));
    QFile blocker(dataDir + QStringLiteral("/Application"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(QDir().mkpath(dataDir + QStringLiteral("/Flash")));
    QVERIFY(QDir(root.path()).mkpath(stagingRoot + QStringLiteral("/Vanto")));
    const QDateTime before = QFileInfo(dataDir).lastModified();

    QCOMPARE(runChild(root).size(), 4);
    QCOMPARE(QFileInfo(dataDir).lastModified(), before);
    QVERIFY(QFileInfo(dataDir + QStringLiteral("/Application")).isFile());
}

void tst_KoPath::stagingFolderPrivate_data()
{
    QTest::addColumn<bool>("cacheHomeSet");
    QTest::addColumn<QString>("staging");

    QTest::newRow("XDG_CACHE_HOME") << true << "cache/Vanto";
    QTest::newRow("default cache folder") << false << "home/.cache/Vanto";
}

void tst_KoPath::stagingFolderPrivate()
{
#ifdef Q_OS_WIN
    QSKIP("Windows keeps downloads in the user's own temporary folder");
#endif
    QFETCH(bool, cacheHomeSet);
    QFETCH(QString, staging);
    QTemporaryDir root;
    QVERIFY(root.isValid());

    const QStringList paths = runChild(root, cacheHomeSet);
    QCOMPARE(paths.size(), 4);
    QCOMPARE(paths.last(), root.filePath(staging));
    // Only its user can reach what is verified there before it is installed.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther;
    const QFileInfo folder(paths.last());
    QVERIFY(folder.isDir());
    QCOMPARE(folder.permissions() & (others | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vanto"));
    if (application.arguments().contains(QString::fromLatin1(printPathsArgument))) {
        const KoPath *path = KoPath::instance();
        QTextStream(stdout) << path->dataDir() << '\n' << path->applicationDir() << '\n'
                            << path->flashDir() << '\n' << path->tempDir() << '\n';
        return 0;
    }
    tst_KoPath test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kopath.moc"
