/*
 * Checks the executable names, the display name and the run path that the shared KoSettings object
 * gives out. names() collects the six names in a fixed order, so that a whole set is compared at
 * once, before init() and again after it for the data rows. The tests work on that one object and
 * do not reset it, so what one of them sets is still there for the next.
 */
#include "common/kopath.h"
#include "common/kosettings.h"

#include <QCoreApplication>
#include <QtTest>

class tst_KoSettings : public QObject
{
    Q_OBJECT

private slots:
    // Has to stay the first test: Qt Test runs the slots in the order of their declaration, and
    // nothing here undoes the init() calls that follow.
    void namesBeforeInit();
    void initNames_data();
    void initNames();
    void displayName();
    void runExecutablePath();
};

using Names = QStringList; // run, maintenance service, service, launcher, downloader, browser

static Names names()
{
    const KoSettings *s = KoSettings::instance();
    return {s->runExecutable(), s->maintenanceServiceExecutable(), s->serviceExecutable(),
            s->launcherExecutable(), s->downloaderExecutable(), s->browserExecutable()};
}

void tst_KoSettings::namesBeforeInit()
{
    QCOMPARE(names(), (Names{"Run.exe", "Maintenanceservice.exe", "Service.exe", "-Launcher.exe",
                             "Downloader.exe", "Vanto.exe"}));
}

void tst_KoSettings::initNames_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<Names>("expected");

    // The browser's name takes the suffix but not the prefix, which is why "%2" in the last row
    // does not show up in "Vanto%1.exe".
    QTest::newRow("product") << "Vanto" << QString()
                             << Names{"VantoRun.exe", "VantoMaintenanceservice.exe", "VantoService.exe",
                                      "Vanto-Launcher.exe", "VantoDownloader.exe", "Vanto.exe"};
    QTest::newRow("suffix") << "Vanto" << "2"
                            << Names{"VantoRun2.exe", "VantoMaintenanceservice2.exe", "VantoService2.exe",
                                     "Vanto-Launcher2.exe", "VantoDownloader2.exe", "Vanto2.exe"};
    // A placeholder inside a name is never substituted a second time.
    QTest::newRow("percent") << "%2" << "%1"
                             << Names{"%2Run%1.exe", "%2Maintenanceservice%1.exe", "%2Service%1.exe",
                                      "%2-Launcher%1.exe", "%2Downloader%1.exe", "Vanto%1.exe"};
}

void tst_KoSettings::initNames()
{
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    QFETCH(Names, expected);

    KoSettings::instance()->init(prefix, suffix);
    QCOMPARE(names(), expected);
}

void tst_KoSettings::displayName()
{
    // No display name has been set up to here, so the application name is expected in its place.
    QCoreApplication::setApplicationName(QStringLiteral("Vanto"));
    QCOMPARE(KoSettings::instance()->displayName(), QStringLiteral("Vanto"));
    KoSettings::instance()->setDisplayName(QStringLiteral("万拓"));
    QCOMPARE(KoSettings::instance()->displayName(), QStringLiteral("万拓"));
}

void tst_KoSettings::runExecutablePath()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vanto"));
    // The last row of initNames() leaves "%2" and "%1" in the shared object; without this call the
    // path would end in "%2Run%1.exe".
    KoSettings::instance()->init(QStringLiteral("Vanto"), QString());
    QCOMPARE(KoSettings::instance()->runExecutablePath(),
             KoPath::instance()->dataDir() + QStringLiteral("/VantoRun.exe"));
}

QTEST_GUILESS_MAIN(tst_KoSettings)
#include "tst_kosettings.moc"
