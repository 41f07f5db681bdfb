// The installing window on screens scaled to 100 %, 150 % and 200 %, the user's "LogPixels"
// setting, shown by the Windows platform on the test's X server: the screenshot program renders
// it in a process of its own for each setting, which Windows reads when a process starts.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include <windows.h>

namespace {

const QSize windowSize(768, 450);
const QSize bannerSize(768, 350);
const QRgb chunkColour = qRgb(0x15, 0xc4, 0x87);
const QRgb bannerColour = qRgb(0x94, 0x95, 0x96);
// The state whose picture is compared: the bar at 42 %.
const QString pictureName = QStringLiteral("downloading.png");

bool setLogPixels(DWORD dpi)
{
    return RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof dpi)
        == ERROR_SUCCESS;
}

// The first row from the top in which the column has the bar's colour, or -1.
int firstChunkRow(const QImage &image, int x)
{
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(x, y) == chunkColour)
            return y;
    }
    return -1;
}

// The width of the bar's coloured part along the row.
int chunkWidth(const QImage &image, int y)
{
    int x = 0;
    while (x < image.width() && image.pixel(x, y) == chunkColour)
        ++x;
    return x;
}

// How far the part of the window at the given place differs from the picture laid on the
// banner's colour: the mean of the absolute channel differences.
double pictureDifference(const QImage &window, const QImage &picture, QPoint at)
{
    QImage expected(picture.size(), QImage::Format_RGB32);
    expected.fill(bannerColour);
    {
        QPainter painter(&expected);
        painter.drawImage(0, 0, picture);
    }
    const QImage shown = window.copy(QRect(at, picture.size())).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = expected.pixel(x, y);
            const QRgb b = shown.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    }
    return sum / (3.0 * expected.width() * expected.height());
}

// The smallest difference with the picture centred in the banner, give or take a pixel for
// rounding.
double centredDifference(const QImage &window, const QImage &picture, qreal scale)
{
    const QSize banner = bannerSize * scale;
    const QPoint centred((banner.width() - picture.width()) / 2, (banner.height() - picture.height()) / 2);
    double best = 1e9;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx)
            best = qMin(best, pictureDifference(window, picture, centred + QPoint(dx, dy)));
    }
    return best;
}

} // namespace

class tst_WindowScaling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scaledWindow_data();
    void scaledWindow();
    void sameLayout_data();
    void sameLayout();

private:
    QTemporaryDir m_dir;
    QHash<int, QImage> m_pictures; // by percent
};

void tst_WindowScaling::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (const int percent : {100, 150, 200}) {
        QVERIFY(setLogPixels(DWORD(96 * percent / 100)));
        const QString folder = m_dir.filePath(QString::number(percent));
        QVERIFY(QDir().mkpath(folder));
        QProcess screenshot;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(VANTO_QT_PLUGINS));
        screenshot.setProcessEnvironment(environment);
        screenshot.setProcessChannelMode(QProcess::ForwardedChannels);
        // Wine's GDI gives the default font about four times its height at 100 % (and Qt asks
        // GDI only when it does not scale), which would squeeze the banner there; FreeType
        // measures the fonts alike at every scale.
        screenshot.start(QStringLiteral(SCREENSHOT_PROGRAM),
                         {folder, QStringLiteral("-platform"), QStringLiteral("windows:fontengine=freetype")});
        QVERIFY2(screenshot.waitForFinished(120000), qPrintable(screenshot.errorString()));
        QCOMPARE(screenshot.exitStatus(), QProcess::NormalExit);
        QCOMPARE(screenshot.exitCode(), 0);
        const QImage picture(QStringLiteral("%1/%2").arg(folder, pictureName));
        QVERIFY(!picture.isNull());
        m_pictures.insert(percent, picture);
    }
}

void tst_WindowScaling::scaledWindow_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<QSize>("size"); // in screen pixels

    QTest::newRow("100 %") << 100 << windowSize;
    QTest::newRow("150 %") << 150 << QSize(1152, 675);
    QTest::newRow("200 %") << 200 << QSize(1536, 900);
}

// The window covers as much of a scaled screen as of one at 100 %.
void tst_WindowScaling::scaledWindow()
{
    QFETCH(int, percent);
    QTEST(m_pictures.value(percent).size(), "size");
}

void tst_WindowScaling::sameLayout_data()
{
    QTest::addColumn<int>("percent");
    QTest::newRow("150 %") << 150;
    QTest::newRow("200 %") << 200;
}

// Banner, bar and status text sit where they sit at 100 %, in proportion; the banner shows its
// picture drawn for the scale (banner@2x.png) rather than the 100 % one enlarged.
void tst_WindowScaling::sameLayout()
{
    QFETCH(int, percent);
    const qreal scale = percent / 100.0;
    const QImage plain = m_pictures.value(100);
    const QImage scaled = m_pictures.value(percent);
    QCOMPARE(scaled.size(), windowSize * scale);

    // The bar starts below the banner and is filled to 42 %.
    const int barTop = firstChunkRow(plain, 10);
    QVERIFY(barTop > 0);
    QVERIFY(qAbs(firstChunkRow(scaled, int(10 * scale)) - barTop * scale) <= 1);
    const int plainWidth = chunkWidth(plain, barTop + 1);
    QVERIFY(plainWidth > 0);
    QVERIFY(qAbs(chunkWidth(scaled, int((barTop + 1) * scale)) - plainWidth * scale) <= 2);

    // banner@2x.png covers the whole banner at twice its size; the 100 % picture is centred.
    const QImage picture(QStringLiteral(VANTO_INTERFACE_PICTURES "/banner.png"));
    QImage twice(QStringLiteral(VANTO_INTERFACE_PICTURES "/banner@2x.png"));
    QVERIFY(!picture.isNull() && !twice.isNull());
    // Compared pixel for pixel: the "@2x" name made it a picture of half the size.
    twice.setDevicePixelRatio(1);
    QVERIFY(centredDifference(plain, picture, 1) < 1);
    const double fromTwice = pictureDifference(
        scaled, twice.scaled(bannerSize * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), QPoint(0, 0));
    const double enlarged = centredDifference(
        scaled, picture.scaled(picture.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), scale);
    // Drawn from banner@2x.png the banner matches it all but exactly; the 100 % picture
    // enlarged comes about six times as far off.
    QVERIFY2(fromTwice < 0.1,
             qPrintable(QStringLiteral("%1 from the 2x picture, %2 from the 1x").arg(fromTwice).arg(enlarged)));
}

QTEST_MAIN(tst_WindowScaling)
#include "tst_windowscaling.moc"
