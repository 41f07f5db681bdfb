#include "common/kopath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// KoPath computes its folders once per process, so every case runs in a child process of
// this test binary with its own HOME, XDG_DATA_HOME, XDG_CACHE_HOME and TMPDIR.
static const char printPathsArgument[] = "--print-paths";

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
    // The child's paths with the folders of root: root/home, root/data, root/cache (unless
    // cacheHomeSet is false) and root/tmp.
    QStringList runChild(const QString &root, bool cacheHomeSet = true);
};

QStringList tst_KoPath::runChild(const QString &root, bool cacheHomeSet)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    if (cacheHomeSet)
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    else
        environment.remove(QStringLiteral("XDG_CACHE_HOME"));
    environment.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(printPathsArgument)});
    if (!child.waitForFinished(10000) || child.exitCode() != 0)
        return {};
    return QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void tst_KoPath::folders_data()
{
    QTest::addColumn<QString>("blocker");  // a plain file placed before the start, or empty
    QTest::addColumn<QStringList>("created"); // folders that exist afterwards
    QTest::addColumn<QStringList>("missing"); // folders that do not

    const QStringList all{"data/Vanto", "data/Vanto/Application", "data/Vanto/Flash", "cache/Vanto"};
    // Downloads in progress are kept in the user's cache folder, never in the shared
    // temporary folder.
    QTest::newRow("fresh") << QString() << all << QStringList{"tmp/Vanto"};
    // A plain file counts as present: nothing is created in its place and later folders are.
    QTest::newRow("file named Application")
        << "data/Vanto/Application" << QStringList{"data/Vanto", "data/Vanto/Flash", "cache/Vanto"}
        << QStringList();
    // A path below a plain file cannot be created: creation stops there.
    QTest::newRow("data dir below a file")
        << "data" << QStringList() << all;
    QTest::newRow("staging dir below a file")
        << "cache" << QStringList{"data/Vanto", "data/Vanto/Application", "data/Vanto/Flash"}
        << QStringList{"cache/Vanto"};
}

void tst_KoPath::folders()
{
    QFETCH(QString, blocker);
    QFETCH(QStringList, created);
    QFETCH(QStringList, missing);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    if (!blocker.isEmpty()) {
        QVERIFY(QDir(root.path()).mkpath(QFileInfo(root.filePath(blocker)).path()));
        QFile file(root.filePath(blocker));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The system's temporary folder and the cache folder exist unless a case puts a file in
    // their place.
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("tmp")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("cache")) || blocker == QLatin1String("cache"));

    const QStringList paths = runChild(root.path());
    // Every path is set, whatever was created.
    QCOMPARE(paths, (QStringList{root.filePath("data/Vanto"), root.filePath("data/Vanto/Application"),
                                 root.filePath("data/Vanto/Flash"), root.filePath("cache/Vanto")}));
    for (const QString &folder : created)
        QVERIFY2(QFileInfo::exists(root.filePath(folder)), qPrintable(folder));
    for (const QString &folder : missing)
        QVERIFY2(!QFileInfo(root.filePath(folder)).isDir(), qPrintable(folder));
}

void tst_KoPath::presentEntriesAreLeftAlone()
{
    // When everything is present (a plain file counts), nothing on disk changes.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("data/Vanto")));
    QFile blocker(root.filePath(QStringLiteral("data/Vanto/Application")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("data/Vanto/Flash")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("cache/Vanto")));
    const QDateTime before = QFileInfo(root.filePath(QStringLiteral("data/Vanto"))).lastModified();

    QCOMPARE(runChild(root.path()).size(), 4);
    QCOMPARE(QFileInfo(root.filePath(QStringLiteral("data/Vanto"))).lastModified(), before);
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("data/Vanto/Application"))).isFile());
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

    const QStringList paths = runChild(root.path(), cacheHomeSet);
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
