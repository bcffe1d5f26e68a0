// Draws the pictures embedded in the installer: the icon strip (language
// flags and a folder icon), the no-connection picture and the check-box and
// radio-button indicators, and the program's icon. Usage: mkimages OUTPUT_DIR

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

const QRectF flagRect(1, 6, 30, 20);

void stripes(QPainter &p, const QList<QColor> &colors, bool vertical, const QList<qreal> &weights = {})
{
    qreal total = 0;
    for (int i = 0; i < colors.size(); ++i)
        total += weights.isEmpty() ? 1 : weights.at(i);
    qreal pos = 0;
    for (int i = 0; i < colors.size(); ++i) {
        const qreal w = (weights.isEmpty() ? 1 : weights.at(i)) / total;
        QRectF r = flagRect;
        if (vertical)
            r = QRectF(flagRect.left() + pos * flagRect.width(), flagRect.top(), w * flagRect.width(), flagRect.height());
        else
            r = QRectF(flagRect.left(), flagRect.top() + pos * flagRect.height(), flagRect.width(), w * flagRect.height());
        p.fillRect(r, colors.at(i));
        pos += w;
    }
}

QPolygonF star(QPointF centre, qreal outer, qreal inner)
{
    QPolygonF poly;
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2) ? inner : outer;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        poly << QPointF(centre.x() + r * qCos(a), centre.y() + r * qSin(a));
    }
    return poly;
}

void drawFlag(QPainter &p, int tile)
{
    const QColor red(206, 17, 38), white(Qt::white), blue(0, 56, 168), green(0, 146, 70), yellow(255, 206, 0);
    p.save();
    p.setClipRect(flagRect);
    switch (tile) {
    case 0: { // United Kingdom
        p.fillRect(flagRect, QColor(1, 33, 105));
        p.setPen(QPen(white, 5));
        p.drawLine(flagRect.topLeft(), flagRect.bottomRight());
        p.drawLine(flagRect.bottomLeft(), flagRect.topRight());
        p.setPen(QPen(red, 2));
        p.drawLine(flagRect.topLeft(), flagRect.bottomRight());
        p.drawLine(flagRect.bottomLeft(), flagRect.topRight());
        p.fillRect(QRectF(13, 6, 6, 20), white);
        p.fillRect(QRectF(1, 13, 30, 6), white);
        p.fillRect(QRectF(14.5, 6, 3, 20), red);
        p.fillRect(QRectF(1, 14.5, 30, 3), red);
        break;
    }
    case 1: stripes(p, {blue, white, red}, true); break;                                   // France
    case 2: stripes(p, {Qt::black, QColor(221, 0, 0), yellow}, false); break;              // Germany
    case 3: stripes(p, {QColor(174, 28, 40), white, QColor(33, 70, 139)}, false); break;   // Netherlands
    case 4: stripes(p, {QColor(170, 21, 27), QColor(241, 191, 0), QColor(170, 21, 27)}, false, {1, 2, 1}); break; // Spain
    case 5: stripes(p, {green, white, red}, true); break;                                  // Italy
    case 6: { // Brazil
        p.fillRect(flagRect, QColor(0, 156, 59));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 223, 0));
        p.drawPolygon(QPolygonF({QPointF(16, 8), QPointF(29, 16), QPointF(16, 24), QPointF(3, 16)}));
        p.setBrush(QColor(0, 39, 118));
        p.drawEllipse(QPointF(16, 16), 5, 5);
        break;
    }
    case 7: { // Czech Republic
        stripes(p, {white, QColor(215, 20, 26)}, false);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(17, 69, 126));
        p.drawPolygon(QPolygonF({QPointF(1, 6), QPointF(16, 16), QPointF(1, 26)}));
        break;
    }
    case 8: stripes(p, {white, QColor(220, 20, 60)}, false); break;                        // Poland
    case 9: stripes(p, {white, QColor(0, 57, 166), QColor(213, 43, 30)}, false); break;    // Russia
    case 10: { // China
        p.fillRect(flagRect, QColor(238, 28, 37));
        p.setPen(Qt::NoPen);
        p.setBrush(yellow);
        p.drawPolygon(star(QPointF(7, 11), 3.5, 1.4));
        for (const QPointF c : {QPointF(12, 8), QPointF(14, 10.5), QPointF(14, 13.5), QPointF(12, 16)})
            p.drawPolygon(star(c, 1.2, 0.5));
        break;
    }
    case 11: { // Korea
        p.fillRect(flagRect, white);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(205, 46, 58));
        p.drawPie(QRectF(11, 11, 10, 10), 0, 180 * 16);
        p.setBrush(QColor(0, 71, 160));
        p.drawPie(QRectF(11, 11, 10, 10), 180 * 16, 180 * 16);
        p.setPen(QPen(Qt::black, 1.2));
        for (const QLineF l : {QLineF(4, 10, 8, 7), QLineF(24, 7, 28, 10), QLineF(4, 22, 8, 25), QLineF(24, 25, 28, 22)})
            p.drawLine(l);
        break;
    }
    case 12: { // Japan
        p.fillRect(flagRect, white);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(188, 0, 45));
        p.drawEllipse(QPointF(16, 16), 6, 6);
        break;
    }
    case 13: { // Greece
        const QColor greekBlue(13, 94, 175);
        QList<QColor> colors;
        for (int i = 0; i < 9; ++i)
            colors << (i % 2 ? white : greekBlue);
        stripes(p, colors, false);
        p.fillRect(QRectF(1, 6, 12, 11.1), greekBlue);
        p.fillRect(QRectF(5.6, 6, 2.6, 11.1), white);
        p.fillRect(QRectF(1, 10.2, 12, 2.6), white);
        break;
    }
    default:
        break;
    }
    p.restore();
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(flagRect.adjusted(-0.5, -0.5, 0.5, 0.5));
}

void drawFolder(QPainter &p)
{
    QPainterPath back;
    back.moveTo(3, 8);
    back.lineTo(12, 8);
    back.lineTo(15, 11);
    back.lineTo(29, 11);
    back.lineTo(29, 26);
    back.lineTo(3, 26);
    back.closeSubpath();
    p.setPen(QPen(QColor(150, 105, 20), 1));
    p.setBrush(QColor(230, 170, 50));
    p.drawPath(back);
    QPainterPath front;
    front.moveTo(3, 26);
    front.lineTo(7, 14);
    front.lineTo(31, 14);
    front.lineTo(28, 26);
    front.closeSubpath();
    p.setBrush(QColor(250, 205, 90));
    p.drawPath(front);
}

QImage iconStrip()
{
    QImage image(320, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int tile = 0; tile < 15; ++tile) {
        p.save();
        p.translate((tile % 10) * 32, (tile / 10) * 32);
        if (tile < 10)
            drawFlag(p, tile);
        else if (tile == 10)
            drawFlag(p, 10); // China
        else if (tile == 11)
            drawFlag(p, 11); // Korea
        else if (tile == 12)
            drawFlag(p, 12); // Japan
        else if (tile == 13)
            drawFlag(p, 13); // Greece
        else
            drawFolder(p);
        p.restore();
    }
    return image;
}

QImage noInternet()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF globe(6, 6, 52, 52);
    p.setPen(QPen(QColor(30, 90, 160), 2.5));
    p.setBrush(QColor(120, 180, 235));
    p.drawEllipse(globe);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(20, 6, 24, 52));
    p.drawLine(QPointF(32, 6), QPointF(32, 58));
    p.drawLine(QPointF(6, 32), QPointF(58, 32));
    p.drawLine(QPointF(10, 19), QPointF(54, 19));
    p.drawLine(QPointF(10, 45), QPointF(54, 45));
    p.setPen(QPen(QColor(210, 30, 30), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QRectF(5, 5, 54, 54));
    p.drawLine(QPointF(14, 14), QPointF(50, 50));
    return image;
}

QImage indicator(bool radio, bool checked)
{
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A light face with a dark rim reads as empty on dark and light brands.
    p.setPen(QPen(QColor(70, 70, 70), 1.5));
    p.setBrush(QColor(245, 245, 245));
    const QRectF box(2, 2, 16, 16);
    if (radio)
        p.drawEllipse(box);
    else
        p.drawRoundedRect(box, 3, 3);
    if (!checked)
        return image;
    const QColor mark(20, 150, 40);
    if (radio) {
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        p.drawEllipse(QRectF(6, 6, 8, 8));
    } else {
        p.setPen(QPen(mark, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(5.5, 10.5), QPointF(8.5, 13.5), QPointF(14.5, 6.5)}));
    }
    return image;
}

} // namespace

// The program's icon (the Windows executable's, 256 pixels; smaller sizes
// are made from it): a spotlight on a stand throwing its beam.
QImage appIcon()
{
    QImage img(256, 256, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient disc(128, 128, 124);
    disc.setColorAt(0, QColor(44, 52, 72));
    disc.setColorAt(1, QColor(18, 22, 34));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(4, 4, 248, 248));
    // The beam, widening towards the lower right.
    QPainterPath beam;
    beam.moveTo(104, 100);
    beam.lineTo(262, 118);
    beam.lineTo(262, 236);
    beam.lineTo(112, 134);
    beam.closeSubpath();
    QLinearGradient light(110, 110, 240, 190);
    light.setColorAt(0, QColor(255, 236, 150, 235));
    light.setColorAt(1, QColor(255, 200, 60, 40));
    p.setClipPath([] { QPainterPath c; c.addEllipse(QRectF(4, 4, 248, 248)); return c; }());
    p.setBrush(light);
    p.drawPath(beam);
    p.setClipping(false);
    // Stand and yoke.
    p.setBrush(QColor(150, 158, 176));
    p.drawRect(QRectF(70, 118, 12, 92));
    p.drawRoundedRect(QRectF(40, 204, 72, 14), 6, 6);
    // The lamp head, tilted towards the beam.
    p.save();
    p.translate(84, 112);
    p.rotate(24);
    p.setBrush(QColor(210, 216, 228));
    p.drawRoundedRect(QRectF(-46, -30, 72, 60), 10, 10);
    p.setBrush(QColor(255, 244, 190));
    p.drawEllipse(QRectF(16, -26, 20, 52));
    p.restore();
    return img;
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkimages OUTPUT_DIR\n");
        return 1;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    const struct {
        const char *name;
        QImage image;
    } images[] = {
        {"Icons_32x32.png", iconStrip()},
        {"NoInternet.png", noInternet()},
        {"CheckBoxUncheck.png", indicator(false, false)},
        {"CheckBoxChecked.png", indicator(false, true)},
        {"RadioUncheck.png", indicator(true, false)},
        {"RadioChecked.png", indicator(true, true)},
        {"AppIcon.png", appIcon()},
    };
    for (const auto &entry : images) {
        if (!entry.image.save(dir + QLatin1String(entry.name), "PNG")) {
            std::fprintf(stderr, "mkimages: cannot write %s\n", entry.name);
            return 1;
        }
    }
    return 0;
}
