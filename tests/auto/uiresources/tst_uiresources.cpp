#include "ui/uiresources.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QResource>
#include <QtEndian>
#include <QtTest>

class tst_UiResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void collections_data();
    void collections();
    void styleSheetLayout();
    void pictures_data();
    void pictures();
};

void tst_UiResources::initTestCase()
{
    initUiResources();
    // A second call must not register anything twice.
    initUiResources();
}

void tst_UiResources::collections_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("interface") << ":/interface"
                               << QStringList{"Vanto_Icon.png", "Vanto_Icon@2x.png", "banner.png", "banner@2x.png",
                                              "launcher.qss"};
    QTest::newRow("translations") << ":/translations" << QStringList{"launcher-zh-cn.qm"};
}

void tst_UiResources::collections()
{
    QFETCH(QString, prefix);
    QFETCH(QStringList, files);

    QCOMPARE(QDir(prefix).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), files);
    for (const QString &file : files) {
        const QResource resource(prefix + QLatin1Char('/') + file);
        QVERIFY2(resource.isValid(), qPrintable(resource.fileName()));
        QVERIFY(resource.size() > 0);
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    }
}

// The style sheet is kept byte for byte: UTF-8 without byte-order mark, CRLF line ends,
// four rules with properties indented by four blanks and gradient stops by eight.
void tst_UiResources::styleSheetLayout()
{
    QFile file(QStringLiteral(":/interface/launcher.qss"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(!bytes.contains('\0'));
    QVERIFY(bytes.endsWith("}\r\n"));
    QCOMPARE(bytes.count('\r'), bytes.count('\n'));
    QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));

    const QByteArray expected =
        "QProgressBar {\n"
        "    border: 0px;\n"
        "    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,\n"
        "        stop: 0 #fff,\n"
        "        stop: 0.4999 #eee,\n"
        "        stop: 0.5 #ddd,\n"
        "        stop: 1 #eee);\n"
        "    height: 5px;\n"
        "}\n"
        "\n"
        "QProgressBar::chunk {\n"
        "    background: #15c487;\n"
        "}\n"
        "\n"
        "QLabel#banner {\n"
        "    background-color: #949596;\n"
        "    min-height: 350px;\n"
        "    image: url(:/interface/banner.png);\n"
        "    image-position: center;\n"
        "}\n"
        "\n"
        "QLabel#infoPanel {\n"
        "    background-color: #ffffff;\n"
        "    font-size: 20px;\n"
        "    spacing: 5px;\n"
        "    padding: 5px;\n"
        "    color: #545454;\n"
        "    font: bold;\n"
        "}\n";
    QCOMPARE(QByteArray(bytes).replace("\r\n", "\n"), expected);
}

void tst_UiResources::pictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    QTest::newRow("banner") << ":/interface/banner.png" << QSize(450, 259);
    QTest::newRow("icon") << ":/interface/Vanto_Icon.png" << QSize(32, 32);
    // For screens scaled beyond 100 %: the icon at twice the size, the banner's logo too, on a
    // canvas of twice the banner's whole area (see tools/artwork).
    QTest::newRow("banner at 2x") << ":/interface/banner@2x.png" << QSize(1536, 700);
    QTest::newRow("icon at 2x") << ":/interface/Vanto_Icon@2x.png" << QSize(64, 64);
}

// PNG, 8-bit RGBA, transparent around the logo: a red emblem inside a dark grey ring.
void tst_UiResources::pictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.read(26);
    QVERIFY(header.startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(header.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(int(qFromBigEndian<quint32>(header.constData() + 16)), size.width());
    QCOMPARE(int(qFromBigEndian<quint32>(header.constData() + 20)), size.height());
    QCOMPARE(int(header.at(24)), 8); // bit depth
    QCOMPARE(int(header.at(25)), 6); // colour type: RGB with alpha

    const QImage image(path);
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    const int right = size.width() - 1;
    const int bottom = size.height() - 1;
    for (const QPoint &corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)})
        QCOMPARE(image.pixelColor(corner).alpha(), 0);

    // Down the middle column, the first opaque pixel belongs to the ring; past its light rim,
    // which is thicker in the larger pictures, the ring is dark.
    const int middle = size.width() / 2;
    int y = 0;
    while (y < size.height() && image.pixelColor(middle, y).alpha() < 255)
        ++y;
    QVERIFY(y < size.height() / 2);
    const QColor ring = image.pixelColor(middle, y + 1 + size.height() / 100);
    QVERIFY2(ring.value() < 0x70 && ring.saturation() < 0x20, qPrintable(ring.name()));

    bool red = false;
    for (int x = 0; x < size.width() && !red; ++x) {
        for (int row = 0; row < size.height() && !red; ++row) {
            const QColor colour = image.pixelColor(x, row);
            red = colour.alpha() == 255 && colour.red() > 0xa0 && colour.green() < 0x40 && colour.blue() < 0x40;
        }
    }
    QVERIFY(red);
}

QTEST_GUILESS_MAIN(tst_UiResources)
#include "tst_uiresources.moc"
