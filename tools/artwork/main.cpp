// Draws the product logo, a red folded "V" on a white disc inside a dark grey ring, as PNG
// pictures with a transparent background:
// - into the window's resource folder, the banner (450 x 259) and the window icon (32 x 32),
//   each also for screens scaled beyond 100 % (banner@2x.png, Vanto_Icon@2x.png), which Qt
//   picks there: the icon at twice the size, the logo of the banner too, but on a canvas of
//   twice the banner's whole area (768 x 350), the logo centred as the style sheet centres
//   the picture. Qt 5 takes the scale of a style sheet picture from how much of the banner it
//   covers at that scale; a picture that covers less is drawn enlarged, past the banner;
// - into the program icon folder, the sizes that the program's .ico holds beside those two
//   (16, 24, 48 and 256 pixels).
// Usage: vanto-artwork <window resource folder> <program icon folder>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cstdio>

namespace {

// Below this diameter the soft shadow and the bevel lines only blur the picture.
constexpr qreal detailedDiameter = 64;
constexpr qreal innerRadiusRatio = 0.78;

void paintShadow(QPainter &painter, QPointF centre, qreal radius)
{
    const qreal spread = radius * 0.12;
    QRadialGradient shadow(centre + QPointF(0, radius * 0.04), radius + spread);
    shadow.setColorAt(0, QColor(0, 0, 0, 90));
    shadow.setColorAt((radius - spread) / (radius + spread), QColor(0, 0, 0, 90));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(shadow.center(), radius + spread, radius + spread);
}

void paintRing(QPainter &painter, QPointF centre, qreal radius, bool detailed)
{
    const qreal innerRadius = radius * innerRadiusRatio;
    QPainterPath ring;
    ring.addEllipse(centre, radius, radius);
    ring.addEllipse(centre, innerRadius, innerRadius);
    QLinearGradient metal(centre.x(), centre.y() - radius, centre.x(), centre.y() + radius);
    metal.setColorAt(0, QColor(0x5d, 0x60, 0x64));
    metal.setColorAt(1, QColor(0x26, 0x28, 0x2b));
    painter.setPen(Qt::NoPen);
    painter.fillPath(ring, metal);

    QRadialGradient disc(centre - QPointF(0, innerRadius * 0.35), innerRadius * 1.4);
    disc.setColorAt(0, QColor(0xff, 0xff, 0xff));
    disc.setColorAt(1, QColor(0xe2, 0xe3, 0xe5));
    painter.setBrush(disc);
    painter.drawEllipse(centre, innerRadius, innerRadius);

    if (!detailed)
        return;
    // A light rim on the outer edge and a dark one on the inner edge give the ring depth.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 70), radius * 0.012));
    painter.drawEllipse(centre, radius - radius * 0.01, radius - radius * 0.01);
    painter.setPen(QPen(QColor(0, 0, 0, 80), radius * 0.02));
    painter.drawEllipse(centre, innerRadius, innerRadius);
}

// The emblem: a "V" whose left arm is lit and whose right arm lies in shade, like a folded
// ribbon, clipped to the disc.
void paintEmblem(QPainter &painter, QPointF centre, qreal radius)
{
    const qreal r = radius * innerRadiusRatio;
    const auto at = [&](qreal x, qreal y) { return centre + QPointF(x * r, y * r); };

    QPainterPath stroke;
    stroke.moveTo(at(-0.50, -0.75));
    stroke.lineTo(at(0, 0.52));
    stroke.lineTo(at(0.50, -0.75));
    QPainterPathStroker stroker;
    stroker.setWidth(r * 0.30);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setMiterLimit(4);
    stroker.setCapStyle(Qt::FlatCap);
    QPainterPath emblem = stroker.createStroke(stroke).simplified();

    // Flat tops on one line, well inside the disc.
    QPainterPath below;
    below.addRect(QRectF(at(-1, -0.46), at(1, 1)));
    emblem = emblem.intersected(below);

    QLinearGradient red(at(-0.6, 0), at(0.6, 0));
    red.setColorAt(0, QColor(0xf0, 0x3e, 0x3e));
    red.setColorAt(0.4999, QColor(0xd9, 0x1c, 0x24));
    red.setColorAt(0.5, QColor(0xa8, 0x10, 0x1a));
    red.setColorAt(1, QColor(0xc2, 0x14, 0x1f));
    painter.fillPath(emblem, red);
}

QImage drawLogo(QSize size, qreal diameter)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const qreal radius = diameter / 2;
    const bool detailed = diameter >= detailedDiameter;
    if (detailed)
        paintShadow(painter, centre, radius);
    paintRing(painter, centre, radius, detailed);
    paintEmblem(painter, centre, radius);
    painter.end();
    // Saved as 8-bit RGBA with straight alpha.
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool save(const QImage &image, const QDir &folder, const QString &fileName)
{
    const QString path = folder.filePath(fileName);
    if (image.save(path, "PNG"))
        return true;
    QTextStream(stderr) << "vanto-artwork: cannot write " << path << '\n';
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Plain raster painting without text: no window system is needed.
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        QTextStream(stderr) << "usage: vanto-artwork <window resource folder> <program icon folder>\n";
        return 2;
    }
    const QDir resources(arguments.at(1));
    const QDir programIcon(arguments.at(2));
    // The logo fills the icon but for a pixel's margin at 32 pixels, in proportion at every size.
    const auto icon = [](int size) { return drawLogo(QSize(size, size), size * 31.0 / 32.0); };
    bool saved = save(drawLogo(QSize(450, 259), 216), resources, QStringLiteral("banner.png"))
        && save(drawLogo(QSize(1536, 700), 432), resources, QStringLiteral("banner@2x.png"))
        && save(icon(32), resources, QStringLiteral("Vanto_Icon.png"))
        && save(icon(64), resources, QStringLiteral("Vanto_Icon@2x.png"));
    for (const int size : {16, 24, 48, 256})
        saved = saved && save(icon(size), programIcon, QStringLiteral("Vanto-Launcher-%1.png").arg(size));
    return saved ? 0 : 1;
}
