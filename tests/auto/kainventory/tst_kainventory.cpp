/*
 * Fills the application and Flash folders with small files and checks which versions the inventory
 * functions report for them. Data rows name the folders or files to make, the test functions
 * create them through makeVersion() and touch(), and the versions found are compared, as text and
 * in order, with the expected list. Both folders are shared by the tests, so cleanup() empties
 * them after each row. The last test also prunes the Flash folder and looks at what stays on disk.
 */
#include "common/filereplacement.h"
#include "common/kopath.h"
#include "common/kosettings.h"
#include "launching/flashfolder.h"
#include "launching/kainventory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QtTest>

class tst_KaInventory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void installedVersions_data();
    void installedVersions();
    void flashVersions_data();
    void flashVersions();
    void copyLeftoverNeverTakenForAPlugin();

private:
    static void touch(const QString &path);
    static void makeVersion(const QString &folder, const QString &except = QString());
};

static const QStringList executables{"browser/Vanto.exe", "VantoService.exe", "VantoMaintenanceservice.exe",
                                     "VantoDownloader.exe", "Vanto-Launcher.exe", "VantoRun.exe"};

void tst_KaInventory::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vanto"));
    KoSettings::instance()->init(QStringLiteral("Vanto"), QString());
    // Nothing in this function makes the folder, so it must already be on disk by now.
    QVERIFY(QFileInfo(KoPath::instance()->applicationDir()).isDir());
}

void tst_KaInventory::cleanup()
{
    // Runs after each data row. A version left behind would turn up in the list of the next row,
    // and the folders are made again because they are expected to exist.
    for (const QString &dir : {KoPath::instance()->applicationDir(), KoPath::instance()->flashDir()}) {
        QVERIFY(QDir(dir).removeRecursively());
        QVERIFY(QDir().mkpath(dir));
    }
}

void tst_KaInventory::touch(const QString &path)
{
    // A failing QVERIFY leaves only this helper: the failure is recorded, but the calling test
    // goes on.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void tst_KaInventory::makeVersion(const QString &folder, const QString &except)
{
    for (const QString &executable : executables) {
        // A null except equals none of the names, so the default makes a complete version.
        if (executable != except)
            touch(QStringLiteral("%1/%2/%3").arg(KoPath::instance()->applicationDir(), folder, executable));
    }
}

void tst_KaInventory::installedVersions_data()
{
    QTest::addColumn<QStringList>("complete");   // folders holding all six executables
    QTest::addColumn<QStringList>("incomplete"); // folder:missing executable
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("none") << QStringList() << QStringList() << QStringList();
    QTest::newRow("two, listed by name") << QStringList{"2.2.8.5", "2.2.7.201"} << QStringList()
                                         << QStringList{"2.2.7.201", "2.2.8.5"};
    for (const QString &executable : executables) {
        QTest::addRow("missing %s", qPrintable(executable))
            << QStringList{"2.2.7.201"} << QStringList{"2.2.8.5:" + executable} << QStringList{"2.2.7.201"};
    }
    // The hidden folder's name reads as 0.2.2.8, whose complete folder is listed once; listing
    // the hidden one too would list that version twice.
    QTest::newRow("hidden folder") << QStringList{".2.2.8", "0.2.2.8", "2.2.7.201"} << QStringList()
                                   << QStringList{"0.2.2.8", "2.2.7.201"};
    // Both rejected folders hold the six executables, so their names alone keep them out.
    QTest::newRow("not a version") << QStringList{"tmp", "0.0.0.3", "2.2.7.201"} << QStringList()
                                   << QStringList{"2.2.7.201"};
    // 2.2.7 is looked for as 2.2.7.0, which does not exist.
    QTest::newRow("short name") << QStringList{"2.2.7"} << QStringList() << QStringList();
}

void tst_KaInventory::installedVersions()
{
    QFETCH(QStringList, complete);
    QFETCH(QStringList, incomplete);
    QFETCH(QStringList, expected);

    for (const QString &folder : complete)
        makeVersion(folder);
    for (const QString &entry : incomplete)
        makeVersion(entry.section(QLatin1Char(':'), 0, 0), entry.section(QLatin1Char(':'), 1));
    // The name is a valid version and is present in every row, so counting files would break even
    // the rows that expect an empty list.
    touch(KoPath::instance()->applicationDir() + QStringLiteral("/3.0.0.0")); // a plain file

    QStringList found;
    // The leading :: is needed, since the test function of the same name hides the free function
    // here.
    for (const KaVersion &version : ::installedVersions())
        found << version.toString();
    QCOMPARE(found, expected);
    QCOMPARE(hasInstalledVersion(), !expected.isEmpty());
    QVERIFY(!isVersionComplete(KaVersion()));
}

void tst_KaInventory::flashVersions_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << QStringList() << QStringList();
    // Covers a suffix in capitals and the order: the files are made newest first and listed oldest
    // first.
    QTest::newRow("plug-ins") << QStringList{"21.0.0.242.DLL", "20.0.0.306.dll"}
                              << QStringList{"20.0.0.306", "21.0.0.242"};
    QTest::newRow("no suffix") << QStringList{"flash"} << QStringList();
    // A suffix other than dll does not keep a file out; a name that is no version is listed as
    // 0.0.0.0.
    QTest::newRow("not a version") << QStringList{"notes.txt"} << QStringList{"0.0.0.0"};
}

void tst_KaInventory::flashVersions()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);

    for (const QString &file : files)
        touch(KoPath::instance()->flashDir() + QLatin1Char('/') + file);
    QVERIFY(QDir(KoPath::instance()->flashDir()).mkdir(QStringLiteral("22.0.0.1.dll"))); // folders do not count

    QStringList found;
    for (const KaVersion &version : ::flashVersions())
        found << version.toString();
    QCOMPARE(found, expected);
}

// What a copy of the newest plug-in leaves when the process ends midway: pruning keeps the real
// plug-in, never the leftover, and removes the leftover with the older plug-ins.
void tst_KaInventory::copyLeftoverNeverTakenForAPlugin()
{
    const QString flashDir = KoPath::instance()->flashDir();
    const QString plugin = flashDir + QStringLiteral("/22.0.0.209.dll");
    touch(plugin);
    touch(flashDir + QStringLiteral("/21.0.0.242.dll"));
    {
        QTemporaryFile leftover(copyTemplate(plugin));
        QVERIFY(leftover.open());
        leftover.write("part of a plug-in");
        // Named as the copy names it before its rename (Qt may create it without a name).
        QVERIFY(!leftover.fileName().isEmpty());
        // Otherwise the destructor would delete the file, and there would be no leftover to test.
        leftover.setAutoRemove(false);
        // Its handle goes with it (close() keeps it open on Windows).
    }

    QStringList found;
    for (const KaVersion &version : ::flashVersions())
        found << version.toString();
    // Three files are on disk, two are listed. The extra parentheses keep the comma in the braces
    // from splitting the macro's arguments.
    QCOMPARE(found, (QStringList{QStringLiteral("21.0.0.242"), QStringLiteral("22.0.0.209")}));

    pruneFlashDir();
    // Hidden files are listed too, so a leftover with a hidden name could not slip through.
    QCOMPARE(QDir(flashDir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("22.0.0.209.dll")});
}

QTEST_GUILESS_MAIN(tst_KaInventory)
#include "tst_kainventory.moc"
