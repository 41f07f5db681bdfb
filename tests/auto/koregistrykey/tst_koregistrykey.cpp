#include "common/koregistrykey.h"

#include "userstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>


class tst_KoRegistryKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void valuesPersistAcrossInstances();
    void keyNamesIgnoreCase();
    void runKeyIsAutostart();
    void registryValuesAreSharedWithOtherPrograms();
    void runKeyIsRegistryValue();

private:
    QString m_configHome;
};

void tst_KoRegistryKey::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vanto"));
    m_configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QVERIFY(m_configHome.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
}

void tst_KoRegistryKey::valuesPersistAcrossInstances()
{
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto\\Vanto-Launcher.exe");
    {
        KoRegistryKey writer(key);
        writer.setValue(QStringLiteral("1700000000002"), QStringLiteral("/b/Vanto-Launcher.exe"));
        writer.setValue(QStringLiteral("1700000000001"), QStringLiteral("/a/Vanto-Launcher.exe"));
        writer.setValue(QStringLiteral("1700000000003"), QString());
    }
    KoRegistryKey reader(key);
    QCOMPARE(reader.valueNames(),
             (QStringList{"1700000000001", "1700000000002", "1700000000003"}));
    QCOMPARE(reader.value(QStringLiteral("1700000000001")).toString(), QStringLiteral("/a/Vanto-Launcher.exe"));
    QVERIFY(reader.contains(QStringLiteral("1700000000003")));
    QCOMPARE(reader.value(QStringLiteral("missing"), 7).toInt(), 7);

    reader.remove(QStringLiteral("1700000000002"));
    QCOMPARE(KoRegistryKey(key).valueNames(), (QStringList{"1700000000001", "1700000000003"}));
#ifdef Q_OS_WIN
    QCOMPARE(UserStore::registryValue(key, QStringLiteral("1700000000001")), QStringLiteral("REG_SZ /a/Vanto-Launcher.exe"));
    QCOMPARE(UserStore::registryValue(key, QStringLiteral("1700000000002")), QString());
#else
    QVERIFY(QFile::exists(m_configHome + QStringLiteral("/Vanto/registry/software/vanto/vanto-launcher.exe.ini")));
#endif
}

void tst_KoRegistryKey::keyNamesIgnoreCase()
{
    KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto")).setValue(QStringLiteral("no-sandbox"), 0);
    KoRegistryKey other(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Vanto"));
    QVERIFY(other.contains(QStringLiteral("no-sandbox")));
    QCOMPARE(other.value(QStringLiteral("no-sandbox")).toInt(), 0);
}

void tst_KoRegistryKey::runKeyIsAutostart()
{
#ifdef Q_OS_WIN
    QSKIP("Autostart entries stand in for the Run key on Linux only");
#endif
    const QString value = QStringLiteral("/home/user/.local/share/Vanto/VantoRun.exe");
    KoRegistryKey run(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    QVERIFY(!run.contains(QStringLiteral("Vanto_Run")));
    QCOMPARE(run.value(QStringLiteral("Vanto_Run"), QString()).toString(), QString());

    run.setValue(QStringLiteral("Vanto_Run"), value);
    QFile entry(m_configHome + QStringLiteral("/autostart/Vanto_Run.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    QVERIFY(text.contains("\nExec=" + value.toUtf8() + '\n'));

    QCOMPARE(run.value(QStringLiteral("Vanto_Run")).toString(), value);
    QVERIFY(run.valueNames().contains(QStringLiteral("Vanto_Run")));
    run.remove(QStringLiteral("Vanto_Run"));
    QVERIFY(!entry.exists());
}

// The browser and the user's tools write the launcher's settings with the registry's own types;
// the launcher's writes must be plain registry values that they read back.
void tst_KoRegistryKey::registryValuesAreSharedWithOtherPrograms()
{
#ifndef Q_OS_WIN
    QSKIP("The Windows registry exists on Windows only");
#else
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto\\GPUSwitcher");
    QVERIFY(UserStore::setRegistryValue(key, QStringLiteral("GpuSwitcherMode"), QStringLiteral("REG_DWORD"), QStringLiteral("2")));
    QCOMPARE(KoRegistryKey(key).value(QStringLiteral("GpuSwitcherMode")).toInt(), 2);

    const QString productKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto");
    QVERIFY(UserStore::setRegistryValue(productKey, QStringLiteral("no-sandbox"), QStringLiteral("REG_SZ"), QString()));
    QVERIFY(KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\VANTO")).contains(QStringLiteral("no-sandbox")));

    KoRegistryKey(productKey).setValue(QStringLiteral("dev-log-download-url"), 1);
    QCOMPARE(UserStore::registryValue(productKey, QStringLiteral("dev-log-download-url")), QStringLiteral("REG_DWORD 0x1"));
#endif
}

void tst_KoRegistryKey::runKeyIsRegistryValue()
{
#ifndef Q_OS_WIN
    QSKIP("The Run key is the registry's on Windows only");
#else
    // Logon runs the value as a command line: it must be a plain string, blanks and all.
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    const QString value = QStringLiteral("C:\\Users\\Ann Lee\\AppData\\Local\\Vanto\\VantoRun.exe");
    KoRegistryKey run(key);
    QVERIFY(!run.contains(QStringLiteral("Vanto_Run")));
    run.setValue(QStringLiteral("Vanto_Run"), value);
    QVERIFY(UserStore::isLauncherRunEntry(UserStore::runEntry(), value));
    QCOMPARE(KoRegistryKey(key).value(QStringLiteral("Vanto_Run")).toString(), value);
    run.remove(QStringLiteral("Vanto_Run"));
    QCOMPARE(UserStore::runEntry(), QString());
#endif
}

QTEST_GUILESS_MAIN(tst_KoRegistryKey)
#include "tst_koregistrykey.moc"
