/*
 * Checks that KoRegistryKey keeps values under registry-style key names on both platforms: in the
 * real registry on Windows, in ini files on Linux, where the Run key is mapped to a desktop
 * autostart entry instead. Cases for one platform skip themselves on the other. The store is
 * shared by the cases and outlives each of them. The two cases that first expect no Run value
 * therefore remove theirs at the end, and the quoting cases overwrite the same autostart entry row
 * by row.
 */
#include "common/koregistrykey.h"

#include "fakeproducts.h"
#include "testfiles.h"
#include "userstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString runKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString runValueName = QStringLiteral("Vanto_Run");

} // namespace

// Qt Test runs the slots in the order they are declared. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row.
class tst_KoRegistryKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void valuesPersistAcrossInstances();
    void keyNamesIgnoreCase();
    void runKeyIsAutostart();
    void autostartExecIsQuoted_data();
    void autostartExecIsQuoted();
    void autostartExecReadBack_data();
    void autostartExecReadBack();
    void autostartEntryStartsTheProgram_data();
    void autostartEntryStartsTheProgram();
    void registryValuesAreSharedWithOtherPrograms();
    void runKeyIsRegistryValue();

private:
    // The name of the Run value becomes the file name of the entry, so this path must change
    // together with runValueName.
    QString autostartEntry() const { return m_configHome + QStringLiteral("/autostart/Vanto_Run.desktop"); }

    QString m_configHome;
    // Holds the fake programs and the file in which they record their starts.
    QTemporaryDir m_dir;
};

void tst_KoRegistryKey::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vanto"));
    m_configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // On Linux the location follows XDG_CONFIG_HOME. The check makes sure that the entries written
    // and removed below land in the folder that variable names.
    QVERIFY(m_configHome.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    QVERIFY(m_dir.isValid());
}

void tst_KoRegistryKey::valuesPersistAcrossInstances()
{
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto\\Vanto-Launcher.exe");
    {
        // The writer goes out of scope before the reader is made, so the reader can find the
        // values only in the store itself.
        KoRegistryKey writer(key);
        writer.setValue(QStringLiteral("1700000000002"), QStringLiteral("/b/Vanto-Launcher.exe"));
        writer.setValue(QStringLiteral("1700000000001"), QStringLiteral("/a/Vanto-Launcher.exe"));
        writer.setValue(QStringLiteral("1700000000003"), QString());
    }
    KoRegistryKey reader(key);
    // The names were written in the order 2, 1, 3 and come back sorted. The extra parentheses keep
    // the commas in the braces from splitting the macro's arguments.
    QCOMPARE(reader.valueNames(),
             (QStringList{"1700000000001", "1700000000002", "1700000000003"}));
    QCOMPARE(reader.value(QStringLiteral("1700000000001")).toString(), QStringLiteral("/a/Vanto-Launcher.exe"));
    // A value that holds an empty string still exists; contains() has to tell it from a missing
    // one.
    QVERIFY(reader.contains(QStringLiteral("1700000000003")));
    QCOMPARE(reader.value(QStringLiteral("missing"), 7).toInt(), 7);

    reader.remove(QStringLiteral("1700000000002"));
    // A new instance must see the removal while the reader that made it is still alive.
    QCOMPARE(KoRegistryKey(key).valueNames(), (QStringList{"1700000000001", "1700000000003"}));
#ifdef Q_OS_WIN
    // A string is stored as REG_SZ, and the removed value reads as an empty result.
    QCOMPARE(UserStore::registryValue(key, QStringLiteral("1700000000001")), QStringLiteral("REG_SZ /a/Vanto-Launcher.exe"));
    QCOMPARE(UserStore::registryValue(key, QStringLiteral("1700000000002")), QString());
#else
    // The key's path without its root name, in lower case, gives the folders and the file name.
    // The lower case is what makes differently written key names meet in one file.
    QVERIFY(QFile::exists(m_configHome + QStringLiteral("/Vanto/registry/software/vanto/vanto-launcher.exe.ini")));
#endif
}

void tst_KoRegistryKey::keyNamesIgnoreCase()
{
    KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto")).setValue(QStringLiteral("no-sandbox"), 0);
    KoRegistryKey other(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Vanto"));
    // contains() is needed beside the check of the value: a missing value would also turn into 0
    // with toInt().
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
    // Needs a store without the entry, so this case comes before the others that write it and
    // removes its own below.
    QVERIFY(!run.contains(QStringLiteral("Vanto_Run")));
    QCOMPARE(run.value(QStringLiteral("Vanto_Run"), QString()).toString(), QString());

    run.setValue(QStringLiteral("Vanto_Run"), value);
    QFile entry(m_configHome + QStringLiteral("/autostart/Vanto_Run.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    // The line feeds on both sides make this match a whole line: a plain path is written without
    // quotes or arguments.
    QVERIFY(text.contains("\nExec=" + value.toUtf8() + '\n'));

    QCOMPARE(run.value(QStringLiteral("Vanto_Run")).toString(), value);
    QVERIFY(run.valueNames().contains(QStringLiteral("Vanto_Run")));
    run.remove(QStringLiteral("Vanto_Run"));
    // The file is still open for reading here. Linux removes it all the same, and exists() looks
    // at the path, not at the open handle.
    QVERIFY(!entry.exists());
}

void tst_KoRegistryKey::autostartExecIsQuoted_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("exec"); // the Exec line as it lies in the file

    QTest::newRow("plain") << "/home/ann/.local/share/Vanto/VantoRun.exe"
                           << QByteArray("Exec=/home/ann/.local/share/Vanto/VantoRun.exe");
    QTest::newRow("blank") << "/home/Ann Lee/.local/share/Vanto/VantoRun.exe"
                           << QByteArray("Exec=\"/home/Ann Lee/.local/share/Vanto/VantoRun.exe\"");
    // Two layers of escaping apply. Quoting for Exec turns a"b into a\"b, and the escaping of
    // desktop-entry strings then doubles the backslash: a\\"b. The raw literals show the bytes as
    // they lie in the file.
    QTest::newRow("double quote") << "/home/a\"b/VantoRun.exe" << QByteArray(R"(Exec="/home/a\\"b/VantoRun.exe")");
    QTest::newRow("dollar") << "/home/$USER/VantoRun.exe" << QByteArray(R"(Exec="/home/\\$USER/VantoRun.exe")");
    QTest::newRow("backtick") << "/home/a`b/VantoRun.exe" << QByteArray(R"(Exec="/home/a\\`b/VantoRun.exe")");
    // The path holds one backslash. Quoting makes it two and the string layer four.
    QTest::newRow("backslash") << "/home/a\\b/VantoRun.exe" << QByteArray(R"(Exec="/home/a\\\\b/VantoRun.exe")");
    // A single "%" would start a field code, so it is doubled. That alone needs no quotes, unlike
    // the blank in the next row.
    QTest::newRow("percent") << "/home/100%/VantoRun.exe" << QByteArray("Exec=/home/100%%/VantoRun.exe");
    QTest::newRow("percent in quotes") << "/home/a b%U/VantoRun.exe" << QByteArray(R"(Exec="/home/a b%%U/VantoRun.exe")");
    // A single quote forces the double quotes but needs no backslash inside them.
    QTest::newRow("single quote") << "/home/o'neil/VantoRun.exe" << QByteArray(R"(Exec="/home/o'neil/VantoRun.exe")");
    // Line feed and tab are escaped by the string layer alone, hence one backslash each. A raw
    // line feed would end the Exec line.
    QTest::newRow("line feed and tab") << "/home/a\nb\tc/VantoRun.exe" << QByteArray(R"(Exec="/home/a\nb\tc/VantoRun.exe")");
    QTest::newRow("beyond ASCII") << QStringLiteral("/home/Zoë/VantoRun.exe") << QByteArray("Exec=/home/Zo\xc3\xab/VantoRun.exe");
}

// The entry runs the Run value's program whatever its path holds, and reads back as the value.
void tst_KoRegistryKey::autostartExecIsQuoted()
{
#ifdef Q_OS_WIN
    QSKIP("Autostart entries stand in for the Run key on Linux only");
#endif
    QFETCH(QString, value);
    QFETCH(QByteArray, exec);

    KoRegistryKey run(runKey);
    run.setValue(runValueName, value);
    // Splitting into lines compares the whole Exec line, so additional text before or after it
    // would fail.
    QVERIFY(TestFiles::read(autostartEntry()).split('\n').contains(exec));
    // Reads through a new instance, which has to undo both layers and the doubled "%" to get the
    // value back.
    QCOMPARE(KoRegistryKey(runKey).value(runValueName).toString(), value);
}

void tst_KoRegistryKey::autostartExecReadBack_data()
{
    QTest::addColumn<QByteArray>("exec");
    QTest::addColumn<QString>("value"); // "(none)": no Run value maps to the line

    const QString none = QStringLiteral("(none)");
    QTest::newRow("quoted without need") << QByteArray(R"(Exec="/home/ann/VantoRun.exe")") << "/home/ann/VantoRun.exe";
    // "\s" is the string layer's escape for a blank; inside the quotes the blank belongs to the
    // path.
    QTest::newRow("blank escaped") << QByteArray(R"(Exec="/home/a\sb/VantoRun.exe")") << "/home/a b/VantoRun.exe";
    // What earlier launchers wrote for a path with a blank: it starts /home/Ann.
    QTest::newRow("unquoted blank") << QByteArray("Exec=/home/Ann Lee/VantoRun.exe") << none;
    // The Run value stands for a program path alone, so a line with further arguments has no
    // counterpart.
    QTest::newRow("arguments") << QByteArray(R"(Exec="/home/a b/VantoRun.exe" --minimized)") << none;
    QTest::newRow("field code") << QByteArray("Exec=/home/ann/VantoRun.exe%U") << none;
    QTest::newRow("unquoted dollar") << QByteArray("Exec=/home/$USER/VantoRun.exe") << none;
    QTest::newRow("open quote") << QByteArray(R"(Exec="/home/a b/VantoRun.exe)") << none;
    // The string layer turns the two backslashes into one, which then stands before "b". Within
    // quotes a backslash may precede only a double quote, a backtick, a dollar sign or another
    // backslash.
    QTest::newRow("backslash before a plain letter") << QByteArray(R"(Exec="/home/a\\b/VantoRun.exe")") << none;
    QTest::newRow("unknown string escape") << QByteArray(R"(Exec=/home/a\qb/VantoRun.exe)") << none;
    QTest::newRow("empty") << QByteArray("Exec=") << none;
}

void tst_KoRegistryKey::autostartExecReadBack()
{
#ifdef Q_OS_WIN
    QSKIP("Autostart entries stand in for the Run key on Linux only");
#endif
    QFETCH(QByteArray, exec);
    QFETCH(QString, value);

    // Writes the entry directly instead of through setValue(), since setValue() would not produce
    // most of these lines.
    QVERIFY(TestFiles::write(autostartEntry(), "[Desktop Entry]\nType=Application\nName=Vanto_Run\n" + exec + '\n'));
    // "(none)" is passed as the default, so a line that maps to no Run value reads just like a
    // missing one.
    QCOMPARE(KoRegistryKey(runKey).value(runValueName, QStringLiteral("(none)")).toString(), value);
}

void tst_KoRegistryKey::autostartEntryStartsTheProgram_data()
{
    QTest::addColumn<QString>("folder");

    // GLib, which starts the autostart entries of many desktops, looks for the program before
    // it undoes "%%", so a "%" in the path is left out here.
    QTest::newRow("blank") << "Ann Lee";
    QTest::newRow("quotes") << "say \"hi\" 'there'";
    // If the text reached a shell or had its variables expanded, the path started would differ
    // from the one placed.
    QTest::newRow("dollar and backtick") << "$HOME`id`";
    // The folder name holds one single and one double backslash, so a layer undone once too often
    // or too seldom changes the path.
    QTest::newRow("backslash") << "a\\b\\\\c";
    QTest::newRow("shell characters") << "a;b&c|d<e>f*g?h#i~j";
}

// Starts the entry as a desktop session does at logon, through GLib's desktop-entry launcher.
void tst_KoRegistryKey::autostartEntryStartsTheProgram()
{
#ifdef Q_OS_WIN
    QSKIP("Autostart entries stand in for the Run key on Linux only");
#endif
    QFETCH(QString, folder);

    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        QSKIP("gio (Debian package libglib2.0-bin) is not installed");
    const QString program = m_dir.filePath(folder + QStringLiteral("/VantoRun.exe"));
    QVERIFY(FakeProducts::place(program));
    FakeProducts::setRecordFile(m_dir.filePath(QStringLiteral("records.jsonl")));

    KoRegistryKey(runKey).setValue(runValueName, program);
    QCOMPARE(QProcess::execute(gio, {QStringLiteral("launch"), autostartEntry()}), 0);
    // gio may return before the started program has written its record, so this polls until the
    // record is there or the time runs out.
    QTRY_COMPARE(FakeProducts::records().size(), 1);
    QCOMPARE(FakeProducts::records().first().value(QStringLiteral("path")).toString(), program);
    // The list holds one empty argument list: the program was started once and without arguments.
    // A path split at its blank would have failed here or in the path check.
    QCOMPARE(FakeProducts::recordedArguments(QStringLiteral("VantoRun.exe")), QList<QStringList>{{}});
}

// The browser and the user's tools write the launcher's settings with the registry's own types;
// the launcher's writes must be plain registry values that they read back.
void tst_KoRegistryKey::registryValuesAreSharedWithOtherPrograms()
{
#ifndef Q_OS_WIN
    // The rest is left to the preprocessor, not just skipped at run time, so the registry calls
    // are compiled on Windows alone.
    QSKIP("The Windows registry exists on Windows only");
#else
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto\\GPUSwitcher");
    QVERIFY(UserStore::setRegistryValue(key, QStringLiteral("GpuSwitcherMode"), QStringLiteral("REG_DWORD"), QStringLiteral("2")));
    QCOMPARE(KoRegistryKey(key).value(QStringLiteral("GpuSwitcherMode")).toInt(), 2);

    const QString productKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Vanto");
    QVERIFY(UserStore::setRegistryValue(productKey, QStringLiteral("no-sandbox"), QStringLiteral("REG_SZ"), QString()));
    // Present with an empty string, and found although the key is written in capitals here.
    QVERIFY(KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\VANTO")).contains(QStringLiteral("no-sandbox")));

    KoRegistryKey(productKey).setValue(QStringLiteral("dev-log-download-url"), 1);
    // An integer has to be stored as REG_DWORD, not as text, so that other programs read it as a
    // number.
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
    // Reads the entry past KoRegistryKey, so that a mistake made alike in writing and reading
    // cannot hide.
    QVERIFY(UserStore::isLauncherRunEntry(UserStore::runEntry(), value));
    QCOMPARE(KoRegistryKey(key).value(QStringLiteral("Vanto_Run")).toString(), value);
    // Leaves no Run entry behind, as the check at the start of this case expects none.
    run.remove(QStringLiteral("Vanto_Run"));
    QCOMPARE(UserStore::runEntry(), QString());
#endif
}

QTEST_GUILESS_MAIN(tst_KoRegistryKey)
#include "tst_koregistrykey.moc"
