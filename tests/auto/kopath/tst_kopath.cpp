#include "common/kopath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// KoPath computes its folders once per process, so every case runs in a child process of
// this test binary with its own XDG_DATA_HOME and TMPDIR.
static const char printPathsArgument[] = "--print-paths";

class tst_KoPath : public QObject
{
    Q_OBJECT

private slots:
    void folders_data();
    void folders();
    void presentEntriesAreLeftAlone();

private:
    QStringList runChild(const QString &dataHome, const QString &tempDir);
};

QStringList tst_KoPath::runChild(const QString &dataHome, const QString &tempDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    environment.insert(QStringLiteral("TMPDIR"), tempDir);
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

    const QStringList all{"data/Vanto", "data/Vanto/Application", "data/Vanto/Flash", "tmp/Vanto"};
    QTest::newRow("fresh") << QString() << all << QStringList();
    // A plain file counts as present: nothing is created in its place and later folders are.
    QTest::newRow("file named Application")
        << "data/Vanto/Application" << QStringList{"data/Vanto", "data/Vanto/Flash", "tmp/Vanto"}
        << QStringList();
    // A path below a plain file cannot be created: creation stops there.
    QTest::newRow("data dir below a file")
        << "data" << QStringList() << all;
    QTest::newRow("temp dir below a file")
        << "tmp" << QStringList{"data/Vanto", "data/Vanto/Application", "data/Vanto/Flash"}
        << QStringList{"tmp/Vanto"};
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
    // The system's temporary folder exists unless a case puts a file in its place.
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("tmp")) || blocker == QLatin1String("tmp"));

    const QStringList paths = runChild(root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("tmp")));
    // Every path is set, whatever was created.
    QCOMPARE(paths, (QStringList{root.filePath("data/Vanto"), root.filePath("data/Vanto/Application"),
                                 root.filePath("data/Vanto/Flash"), root.filePath("tmp/Vanto")}));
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
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("tmp/Vanto")));
    const QDateTime before = QFileInfo(root.filePath(QStringLiteral("data/Vanto"))).lastModified();

    QCOMPARE(runChild(root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("tmp"))).size(), 4);
    QCOMPARE(QFileInfo(root.filePath(QStringLiteral("data/Vanto"))).lastModified(), before);
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("data/Vanto/Application"))).isFile());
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
