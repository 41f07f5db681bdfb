/*
 * Checks which locales bring in the zh-cn catalogue and what the user then reads. The locale
 * choice is tested from outside: a child process gets the catalogue's source texts as arguments,
 * and its output is compared line by line. The other two tests stay in this process and install
 * the catalogue themselves, for the download failure text and for texts supplied by Qt. Both
 * depend on initTestCase having registered the resources first, and the settings object is shared
 * between rows.
 */
#include "common/kosettings.h"
#include "ui/translation.h"
#include "ui/uiresources.h"
#include "vantobuildconfig.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTranslator>
#include <QtTest>

namespace {

// Both texts are UTF-8 and keep their placeholders unfilled. The probe's output is split at line
// feeds, so neither text may contain one.
struct CatalogueEntry
{
    const char *source;
    const char *translation;
};

// Every text of the program with its zh-cn translation.
const CatalogueEntry catalogue[] = {
    {"Vanto", "万拓"},
    {"Another %1 is already running, please try again later.", "%1已经执行，请稍后再试"},
    {"Connect to host...", "正在连接至网路..."},
    {"Downloading...", "下载中..."},
    {"Download failed!!", "下载失败!!"},
    {"Download failed!!<br/>Please retry later or download latest version <a href=\"%1/%2/%3\">%4</a>",
     "下载失败!!<br/>请稍后再试或下载最新版本<a href=\"%1/%2/%3\">%4</a>"},
    {"Download failed: not enough disk space!!", "下载失败：磁盘空间不足!!"},
    {"Connection problem, trying again (%1)...", "连接出现问题，正在重试 (%1)..."},
    {"Try again", "重试"},
    {"Download succeed!!", "下载完成!!"},
    {"Failed to start %1...", "启动 %1 失败..."},
    {"Start %1...", "启动 %1..."},
    {"The latest %1 is already downloaed", "已经下载最新版本的%1"},
};

const QString catalogueResource = QStringLiteral(":/translations/launcher-zh-cn.qm");

} // namespace

class tst_Translation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void languageChoice_data();
    void languageChoice();
    void failureTextWithDownloadLink_data();
    void failureTextWithDownloadLink();
    void qtTextsOnScreen_data();
    void qtTextsOnScreen();
};

void tst_Translation::initTestCase()
{
    initUiResources();
    QCoreApplication::setApplicationName(QStringLiteral("Vanto"));
    KoSettings::instance()->init(QStringLiteral("Vanto"), QString());
}

// Locales other than English expect the zh-cn texts, whatever their language: the German row
// expects "万拓" for "Vanto", while the en_GB row expects "Vanto" back.
void tst_Translation::languageChoice_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("loaded");

    QTest::newRow("German") << "de_DE.UTF-8" << true;
    QTest::newRow("Chinese") << "zh_CN.UTF-8" << true;
    QTest::newRow("French, no territory") << "fr" << true;
    QTest::newRow("English (US)") << "en_US.UTF-8" << false;
    QTest::newRow("English (UK)") << "en_GB.UTF-8" << false;
}

// The system locale is read once per process, so the choice runs in a child process that
// carries the locale in its environment.
void tst_Translation::languageChoice()
{
    QFETCH(QString, locale);
    QFETCH(bool, loaded);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LANGUAGE can outrank LC_ALL when Qt picks the interface language on Unix, so a value
    // inherited from the developer's session could override the row's locale.
    for (const char *name : {"LANGUAGE", "LC_MESSAGES", "LC_NUMERIC"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANG"), locale);

    QStringList sources;
    // The probe reports the load result first, then one line per argument in argument order, so
    // both lists are filled in the same loop.
    QStringList expected{loaded ? QStringLiteral("loaded") : QStringLiteral("not loaded")};
    for (const CatalogueEntry &entry : catalogue) {
        sources << QString::fromUtf8(entry.source);
        expected << QString::fromUtf8(loaded ? entry.translation : entry.source);
    }

    QProcess probe;
    probe.setProcessEnvironment(environment);
    // Text mode: a Windows program ends its lines with "\r\n".
    probe.start(QStringLiteral(TRANSLATION_PROBE), sources, QIODevice::ReadWrite | QIODevice::Text);
    QVERIFY2(probe.waitForFinished(), qPrintable(probe.errorString()));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);

    QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The output ends with a line feed, so splitting leaves an empty last element: "loaded\n万拓\n"
    // gives "loaded", "万拓" and "". Taking it off also proves that the last line was complete.
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines, expected);
}

void tst_Translation::failureTextWithDownloadLink_data()
{
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QString>("expected");

    // The link's path keeps "Vanto" in both rows; just the visible name, filled in through %1, is
    // translated.
    const QString link = QStringLiteral("<a href=\"" VANTO_DOWNLOAD_PAGE_URL "/Vanto/Vanto-Launcher.exe\">%1</a>");
    QTest::newRow("English")
        << false
        << QStringLiteral("Download failed!!<br/>Please retry later or download latest version ")
            + link.arg(QStringLiteral("Vanto"));
    QTest::newRow("zh-cn") << true
                           << QStringLiteral("下载失败!!<br/>请稍后再试或下载最新版本")
            + link.arg(QStringLiteral("万拓"));
}

void tst_Translation::failureTextWithDownloadLink()
{
    QFETCH(bool, translated);
    QFETCH(QString, expected);

    // The destructor removes the translator from the application, so a translated row does not
    // leak into later tests.
    QTranslator translator;
    if (translated) {
        QVERIFY(translator.load(catalogueResource));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }
    // tr() looks the text up when called, so this has to follow the installation. Setting the name
    // in each row also replaces the one left by the row before.
    KoSettings::instance()->setDisplayName(QObject::tr("Vanto"));

    // The leading :: selects the launcher's function; without it the name would mean this test
    // slot.
    QCOMPARE(::failureTextWithDownloadLink(), expected);
}

namespace {

// The text of the OK button of a message box such as the launcher's alert box.
QString messageBoxButtonText()
{
    const QMessageBox box(QMessageBox::Warning, QStringLiteral("Vanto"), QStringLiteral("text"), QMessageBox::Ok);
    return box.button(QMessageBox::Ok)->text();
}

// The entries of the context menu of a status text that is a link, as the installing window's
// status text is after a failure.
QString linkMenuText()
{
    QLabel label(QStringLiteral("<a href=\"https://example.invalid/\">a link wide enough to be hit</a>"));
    label.setContentsMargins(0, 0, 0, 0);
    label.show();
    // QVERIFY cannot be used in a function that returns a value, so failures come back as texts
    // that match no expected menu.
    if (!QTest::qWaitForWindowExposed(&label))
        return QStringLiteral("label not shown");
    const QPoint onLink(4, label.height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, onLink, label.mapToGlobal(onLink));
    QCoreApplication::sendEvent(&label, &event);
    // QLabel opens its menu without blocking, so it is already the active popup when sendEvent
    // returns.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu)
        return QStringLiteral("no menu");
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    // The texts are copied before this because QLabel's menu is deleted once closed.
    menu->close();
    // A single entry yields no separator, so an additional menu entry would make the comparison
    // fail.
    return texts.join(QLatin1Char('|'));
}

} // namespace

void tst_Translation::qtTextsOnScreen_data()
{
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QString>("okButton");
    QTest::addColumn<QString>("linkMenu");

    QTest::newRow("English") << false << "OK" << "Copy &Link Location";
    QTest::newRow("zh-cn") << true << "确定" << "复制链接地址(&L)";
}

// Texts that Qt puts on the launcher's windows come from the catalogue too.
void tst_Translation::qtTextsOnScreen()
{
    QFETCH(bool, translated);

    QTranslator translator;
    if (translated) {
        QVERIFY(translator.load(catalogueResource));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }

    QTEST(messageBoxButtonText(), "okButton");
    QTEST(linkMenuText(), "linkMenu");
}

QTEST_MAIN(tst_Translation)
#include "tst_translation.moc"
