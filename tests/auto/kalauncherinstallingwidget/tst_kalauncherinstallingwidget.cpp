/*
 * Checks the launcher's installing window on its own, without a controller: its fixed size, its
 * layout and style, and how the status text and the progress bar answer the setters. Each case
 * works on a new window that init creates and cleanup deletes, so no text or bar value carries
 * over. The children are looked up in the widget tree and compared with what the user would see.
 * In the last case real mouse clicks search for the download link, and a UrlRecorder receives the
 * address in place of the browser.
 */
#include "ui/kalauncherinstallingwidget.h"

#include "common/kosettings.h"
#include "ui/translation.h"
#include "ui/uiresources.h"
#include "vantobuildconfig.h"

#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>

// Stands in for the desktop's web browser: records every URL handed to it.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // In order of arrival and with duplicates, so a link that opened twice would show.
    QList<QUrl> urls;

public slots:
    // Has to be a slot taking a QUrl, because QDesktopServices calls its handler by name through
    // the meta-object.
    void open(const QUrl &url) { urls << url; }
};

class tst_KaLauncherInstallingWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowProperties();
    void cannotBeResized();
    void childrenStackWithoutSpacing();
    void styleSheetIsTheResourceText();
    void styleSheetIsApplied();
    void progressValue_data();
    void progressValue();
    void infoTextReplacesAppendedProgress();
    void linkOpensDownloadPage_data();
    void linkOpensDownloadPage();

private:
    // The children are looked up on each call because the window is replaced between cases. A
    // child that is missing gives null.
    QLabel *infoPanel() const { return m_widget->findChild<QLabel *>(QStringLiteral("infoPanel")); }
    QLabel *banner() const { return m_widget->findChild<QLabel *>(QStringLiteral("banner")); }
    QProgressBar *progressBar() const { return m_widget->findChild<QProgressBar *>(); }

    // Owned by the test and valid only between init and cleanup.
    KaLauncherInstallingWidget *m_widget = nullptr;
};

void tst_KaLauncherInstallingWidget::initTestCase()
{
    // Comes before the first window, since the style sheet and the translations are read from
    // resource paths.
    initUiResources();
    QCoreApplication::setApplicationName(QStringLiteral("Vanto"));
    KoSettings::instance()->init(QStringLiteral("Vanto"), QString());
}

void tst_KaLauncherInstallingWidget::init()
{
    m_widget = new KaLauncherInstallingWidget;
}

// QtTest calls this after a failed case too, so the window is deleted even when a check returned
// early.
void tst_KaLauncherInstallingWidget::cleanup()
{
    delete m_widget;
    m_widget = nullptr;
}

void tst_KaLauncherInstallingWidget::windowProperties()
{
    QVERIFY(m_widget->isWindow());
    // Only the close button is asked for; the framework fills in the title bar itself.
    const Qt::WindowFlags flags = m_widget->windowFlags();
    // The mask removes the button hints and leaves only the window type to compare.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(m_widget->windowTitle().isEmpty());
    QVERIFY(m_widget->isHidden());
    QVERIFY(m_widget->windowIcon().availableSizes().contains(QSize(32, 32)));
    QCOMPARE(m_widget->metaObject()->className(), "KaLauncherInstallingWidget");
}

// Minimum and maximum size are equal, so Qt bounds each resize to that one size: 1000x700 is cut
// down and 300x200 raised to 768x450.
void tst_KaLauncherInstallingWidget::cannotBeResized()
{
    QCOMPARE(m_widget->minimumSize(), QSize(768, 450));
    QCOMPARE(m_widget->maximumSize(), QSize(768, 450));
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget));
    QCOMPARE(m_widget->size(), QSize(768, 450));
    m_widget->resize(1000, 700);
    QCOMPARE(m_widget->size(), QSize(768, 450));
    m_widget->resize(300, 200);
    QCOMPARE(m_widget->size(), QSize(768, 450));
}

void tst_KaLauncherInstallingWidget::childrenStackWithoutSpacing()
{
    auto *layout = qobject_cast<QVBoxLayout *>(m_widget->layout());
    QVERIFY(layout);
    QCOMPARE(layout->spacing(), 0);
    QCOMPARE(layout->contentsMargins(), QMargins());
    QCOMPARE(layout->count(), 3);
    QCOMPARE(layout->itemAt(0)->widget(), banner());
    QCOMPARE(layout->itemAt(1)->widget(), progressBar());
    QCOMPARE(layout->itemAt(2)->widget(), infoPanel());
    QVERIFY(banner()->text().isEmpty());
    QVERIFY(!progressBar()->isTextVisible());
    QCOMPARE(infoPanel()->contentsMargins(), QMargins(35, 0, 0, 0));

    // The geometry is reliable only once the window is shown and the layout has placed its
    // children.
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget));
    const QRect bannerRect = banner()->geometry();
    const QRect barRect = progressBar()->geometry();
    const QRect panelRect = infoPanel()->geometry();
    QCOMPARE(bannerRect.topLeft(), QPoint(0, 0));
    QVERIFY(bannerRect.height() >= 350);
    // QRect::bottom() is the last row inside the rectangle, so a neighbour without a gap starts
    // one below it. A banner 350 high ends at row 349 and the bar starts at 350; in a window 450
    // high the last row is 449.
    QCOMPARE(barRect.top(), bannerRect.bottom() + 1);
    QCOMPARE(panelRect.top(), barRect.bottom() + 1);
    QCOMPARE(panelRect.bottom(), 449);
    for (const QRect &rect : {bannerRect, barRect, panelRect})
        QCOMPARE(rect.width(), 768);
}

void tst_KaLauncherInstallingWidget::styleSheetIsTheResourceText()
{
    QFile file(QStringLiteral(":/interface/launcher.qss"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Makes sure that the resource has real content, as two empty texts would also compare equal.
    QVERIFY(text.startsWith(QLatin1String("QProgressBar {")));
    QCOMPARE(m_widget->styleSheet(), text);
}

// The rendered window shows the style sheet's colours and the banner picture.
void tst_KaLauncherInstallingWidget::styleSheetIsApplied()
{
    // Half of the 768 pixels are filled, up to about x = 384. The bar is therefore probed at 10,
    // inside the filled part, and at 700, well outside it.
    m_widget->setProgressValue(50);
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget));
    const QImage image = m_widget->grab().toImage();

    // The corner shows the plain background colour and the point near the banner's middle must
    // differ from it, which proves that the picture is drawn. The coordinates are image pixels and
    // match widget positions only at a device pixel ratio of 1.
    QCOMPARE(image.pixelColor(0, 0), QColor(0x94, 0x95, 0x96));
    QVERIFY(image.pixelColor(384, 175) != QColor(0x94, 0x95, 0x96));
    const int barMiddle = progressBar()->geometry().center().y();
    QCOMPARE(image.pixelColor(10, barMiddle), QColor(0x15, 0xc4, 0x87));
    QVERIFY(image.pixelColor(700, barMiddle) != QColor(0x15, 0xc4, 0x87));
    QCOMPARE(image.pixelColor(767, 449), QColor(Qt::white));
}

// Each call appends the bar's own text to whatever the label holds. With 42 and then 150 the bar
// stays at 42 and its text is added again, which gives "42%42%". The value -1 is what a
// QProgressBar reports before it has been given a value in range.
void tst_KaLauncherInstallingWidget::progressValue_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedBarValue");

    const QString downloading = QStringLiteral("Downloading...");
    QTest::newRow("42") << downloading << QList<int>{42} << "Downloading...42%" << 42;
    QTest::newRow("0") << downloading << QList<int>{0} << "Downloading...0%" << 0;
    QTest::newRow("100") << downloading << QList<int>{100} << "Downloading...100%" << 100;
    QTest::newRow("zh-cn") << QStringLiteral("下载中...") << QList<int>{42}
                           << QStringLiteral("下载中...42%") << 42;
    QTest::newRow("two calls append twice")
        << downloading << QList<int>{42, 43} << "Downloading...42%43%" << 43;
    // The bar ignores a value outside 0..100 but its text is appended all the same; before
    // any value in range that text is empty.
    QTest::newRow("150 before any value") << downloading << QList<int>{150} << "Downloading..." << -1;
    QTest::newRow("-5 before any value") << downloading << QList<int>{-5} << "Downloading..." << -1;
    QTest::newRow("150 after 42") << downloading << QList<int>{42, 150} << "Downloading...42%42%" << 42;
    QTest::newRow("-5 after 42") << downloading << QList<int>{42, -5} << "Downloading...42%42%" << 42;
}

void tst_KaLauncherInstallingWidget::progressValue()
{
    QFETCH(QString, status);
    QFETCH(QList<int>, values);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedBarValue);

    // The status comes first because setInfoText replaces the whole label, including percentages
    // already appended.
    m_widget->setInfoText(status);
    for (int value : values)
        m_widget->setProgressValue(value);
    QCOMPARE(infoPanel()->text(), expectedText);
    QCOMPARE(progressBar()->value(), expectedBarValue);
}

// A new status text drops the percentage from the label but leaves the bar where it was.
void tst_KaLauncherInstallingWidget::infoTextReplacesAppendedProgress()
{
    m_widget->setInfoText(QStringLiteral("Downloading..."));
    m_widget->setProgressValue(100);
    m_widget->setInfoText(QStringLiteral("Download succeed!!"));
    QCOMPARE(infoPanel()->text(), QStringLiteral("Download succeed!!"));
    QCOMPARE(progressBar()->value(), 100);
}

void tst_KaLauncherInstallingWidget::linkOpensDownloadPage_data()
{
    QTest::addColumn<bool>("translated");
    QTest::newRow("English") << false;
    QTest::newRow("zh-cn") << true;
}

// A real click on the link of the failure text: the page goes to the desktop's browser and
// the window stays as it was.
void tst_KaLauncherInstallingWidget::linkOpensDownloadPage()
{
    QFETCH(bool, translated);

    // A QTranslator removes itself from the application when it is destroyed, so the translation
    // ends with this row.
    QTranslator translator;
    if (translated) {
        QVERIFY(translator.load(QStringLiteral(":/translations/launcher-zh-cn.qm")));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }
    // Comes after the translator is installed, because tr() looks the name up at the moment of the
    // call. The settings object outlives the row, so each row sets the name again.
    KoSettings::instance()->setDisplayName(QObject::tr("Vanto"));

    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    // Unregisters the handler even when a check returns early. The guard is declared after the
    // recorder and so runs before the recorder is destroyed. Only https addresses are caught, so
    // the download page must use that scheme.
    const auto unsetHandler = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });

    const QString text = failureTextWithDownloadLink();
    // Set before the text, as the percentage would otherwise be appended to the link text and the
    // comparison at the end would fail.
    m_widget->setProgressValue(99);
    m_widget->setInfoText(text);
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget));

    // The link sits somewhere in the panel's text; click across the panel until it is hit.
    QLabel *panel = infoPanel();
    bool clicked = false;
    // Goes from the bottom row upwards in steps of 4 pixels both ways, a grid fine enough to meet
    // a line of text. The recorder is checked after each click, so the search stops at the first
    // hit and the link is opened only once.
    for (int y = panel->height() - 2; y > 0 && !clicked; y -= 4) {
        for (int x = 2; x < panel->width() && !clicked; x += 4) {
            QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
            clicked = !browser.urls.isEmpty();
        }
    }
    QVERIFY2(clicked, "no link found in the status text");

    // Exactly one address is expected, so a link that fires twice for one click fails here.
    QCOMPARE(browser.urls, QList<QUrl>{QUrl(QStringLiteral(VANTO_DOWNLOAD_PAGE_URL "/Vanto/Vanto-Launcher.exe"))});
    QVERIFY(m_widget->isVisible());
    // Following the link must change neither text, progress nor size, since the user may come back
    // to the window.
    QCOMPARE(panel->text(), text);
    QCOMPARE(progressBar()->value(), 99);
    QCOMPARE(m_widget->size(), QSize(768, 450));
}

QTEST_MAIN(tst_KaLauncherInstallingWidget)
#include "tst_kalauncherinstallingwidget.moc"
