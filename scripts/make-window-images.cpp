// Draws the program's pictures into a folder of the build tree: the
// headset pictures, the eye-relief dial strip and front plate, the banner,
// logos and button icons, the measurement pictures, the magnetometer
// sliders' needle and the in-headset view's logo, screen overlay and
// heads-up picture. The build runs it before the resources are compiled.

#include "asset-output.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>

namespace {

const auto Save = AssetOutput::SavePng;

QImage Canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// A headset seen from the front, filling a w x h picture.
void DrawHeadset(QPainter& p, int w, int h, const QColor& body, const QColor& strap, const QString& label,
                 bool trackingDots, bool dashed)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF visor(w * 0.14, h * 0.22, w * 0.72, h * 0.46);
    QPen outline(body.darker(160), 2.0);
    if (dashed)
        outline.setStyle(Qt::DashLine);

    // Strap behind the visor.
    p.setPen(QPen(strap, h * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(w * 0.05, h * 0.45), QPointF(w * 0.95, h * 0.45));

    p.setPen(outline);
    p.setBrush(dashed ? QBrush(Qt::NoBrush) : QBrush(body));
    p.drawRoundedRect(visor, h * 0.1, h * 0.1);

    // Nose cut-out.
    QPainterPath nose;
    nose.moveTo(w * 0.44, visor.bottom());
    nose.quadTo(w * 0.5, visor.bottom() - h * 0.16, w * 0.56, visor.bottom());
    p.setBrush(dashed ? QBrush(Qt::NoBrush) : QBrush(QColor(245, 245, 245)));
    p.drawPath(nose);

    if (trackingDots && !dashed)
    {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(170, 220, 255));
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 6; ++col)
                p.drawEllipse(QPointF(visor.left() + visor.width() * (0.15 + 0.14 * col),
                                      visor.top() + visor.height() * (0.28 + 0.3 * row)),
                              2.2, 2.2);
    }

    QFont font = p.font();
    font.setPixelSize(int(h * 0.13));
    font.setBold(true);
    p.setFont(font);
    p.setPen(dashed ? QColor(120, 120, 120) : QColor(60, 60, 60));
    p.drawText(QRectF(0, h * 0.74, w, h * 0.22), Qt::AlignCenter, label);
}

QImage Headset(const QColor& body, const QColor& strap, const QString& label, bool dots, bool dashed = false)
{
    QImage image(181, 120, QImage::Format_ARGB32);
    image.fill(QColor(250, 250, 250));
    QPainter p(&image);
    DrawHeadset(p, image.width(), image.height(), body, strap, label, dots, dashed);
    return image;
}

// One frame of the relief dial: a ridged wheel whose mark turns with the value.
void DrawDialFrame(QPainter& p, const QRectF& cell, int value)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = cell.center();
    const qreal r = cell.width() * 0.44;

    QRadialGradient shade(c, r);
    shade.setColorAt(0.0, QColor(120, 120, 125));
    shade.setColorAt(1.0, QColor(55, 55, 60));
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    p.setBrush(shade);
    p.drawEllipse(c, r, r);

    // Ridges around the rim turn with the wheel.
    const qreal turn = -135.0 + 27.0 * value;
    p.setPen(QPen(QColor(160, 160, 165), 1.2));
    for (int i = 0; i < 24; ++i)
    {
        const qreal a = qDegreesToRadians(turn + i * 15.0);
        p.drawLine(QPointF(c.x() + qSin(a) * r * 0.82, c.y() - qCos(a) * r * 0.82),
                   QPointF(c.x() + qSin(a) * r * 0.97, c.y() - qCos(a) * r * 0.97));
    }

    // The mark.
    const qreal a = qDegreesToRadians(turn);
    p.setPen(QPen(QColor(255, 200, 40), 3.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() + qSin(a) * r * 0.2, c.y() - qCos(a) * r * 0.2),
               QPointF(c.x() + qSin(a) * r * 0.75, c.y() - qCos(a) * r * 0.75));

    QFont font = p.font();
    font.setPixelSize(int(cell.height() * 0.22));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(c.x() - r, c.y() - r * 0.05, 2 * r, r * 0.9), Qt::AlignCenter, QString::number(value));
}

QImage DialStrip()
{
    QImage image = Canvas(64 * 11, 64);
    QPainter p(&image);
    for (int i = 0; i < 11; ++i)
        DrawDialFrame(p, QRectF(64 * i, 0, 64, 64), i);
    return image;
}

// The headset's front plate seen from the side; the dial sits left of it.
QImage FrontPlate()
{
    QImage image = Canvas(24, 56);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(90, 90, 95));
    p.drawRoundedRect(QRectF(4, 2, 16, 52), 4, 4);
    p.setBrush(QColor(150, 190, 230));
    p.drawRect(QRectF(4, 18, 5, 20));
    return image;
}

QImage CloseIcon()
{
    QImage image = Canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
    return image;
}

QImage ArticleIcon()
{
    QImage image = Canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 80, 160), 1.0));
    p.setBrush(QColor(225, 235, 255));
    p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 1.5, 1.5);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(2, 1, 12, 14), Qt::AlignCenter, QStringLiteral("?"));
    return image;
}

QImage FolderIcon()
{
    QImage image = Canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 110, 20), 1.0));
    p.setBrush(QColor(240, 200, 90));
    QPainterPath path;
    path.moveTo(1.5, 4.5);
    path.lineTo(6, 4.5);
    path.lineTo(7.5, 6);
    path.lineTo(14.5, 6);
    path.lineTo(14.5, 13.5);
    path.lineTo(1.5, 13.5);
    path.closeSubpath();
    p.drawPath(path);
    return image;
}

// The side of a headset with its relief dial and an arrow to "all the way out".
QImage DialInstruction(const QColor& body, const QString& label)
{
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(QColor(250, 250, 250));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(body.darker(160), 2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(14, 40, 80, 44), 10, 10);
    DrawDialFrame(p, QRectF(40, 34, 56, 56), 0);
    p.setPen(QPen(QColor(200, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(100, 62), QPointF(122, 62));
    p.drawLine(QPointF(122, 62), QPointF(115, 55));
    p.drawLine(QPointF(122, 62), QPointF(115, 69));
    QFont font = p.font();
    font.setPixelSize(14);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRectF(0, 96, 128, 24), Qt::AlignCenter, label);
    return image;
}

// The program's mark: a rounded visor with two lenses.
void DrawMark(QPainter& p, const QRectF& box, const QColor& ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(box, box.height() * 0.3, box.height() * 0.3);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    const qreal r = box.height() * 0.22;
    p.drawEllipse(QPointF(box.left() + box.width() * 0.3, box.center().y()), r, r);
    p.drawEllipse(QPointF(box.left() + box.width() * 0.7, box.center().y()), r, r);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

QImage TrayIcon()
{
    QImage image = Canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawMark(p, QRectF(0.5, 3.5, 15, 9), QColor(40, 110, 200));
    return image;
}

// The mark and the name in one colour on a transparent ground. Drawn
// without smoothing, so every texel is either clear or the ink and the
// picture survives a premultiplied pixmap unchanged.
QImage Logo(int w, int h, const QColor& ink, const QString& name)
{
    QImage image = Canvas(w, h);
    QPainter p(&image);
    DrawMark(p, QRectF(h * 0.1, h * 0.25, h * 0.9, h * 0.5), ink);
    QFont font = p.font();
    font.setStyleStrategy(QFont::NoAntialias);
    font.setPixelSize(int(h * 0.55));
    font.setBold(true);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(h * 1.15, 0, w - h * 1.15, h), Qt::AlignVCenter | Qt::AlignLeft, name);
    return image;
}

// The handle of the magnetometer dialog's sliders: a red needle across the
// 12-pixel groove, standing out 4 pixels above and below it, with a small
// point at each end.
QImage SliderNeedle()
{
    QImage image = Canvas(9, 20);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(200, 40, 40);
    p.setPen(QPen(ink.darker(140), 1.0));
    p.setBrush(ink);
    p.drawRect(QRectF(3.5, 2.5, 2, 15));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(0.5, 0), QPointF(8.5, 0), QPointF(4.5, 5)}));
    p.drawPolygon(QPolygonF({QPointF(0.5, 20), QPointF(8.5, 20), QPointF(4.5, 15)}));
    return image;
}

// A headset turning about the vertical axis: the magnetometer dialog's picture.
QImage RotateHeadset()
{
    QImage image = Canvas(64, 64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(70, 70, 75));
    p.drawRoundedRect(QRectF(14, 24, 36, 18), 5, 5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(200, 60, 40), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(6, 8, 52, 48), 30 * 16, 300 * 16);
    p.drawLine(QPointF(52, 18), QPointF(57, 11));
    p.drawLine(QPointF(52, 18), QPointF(44, 16));
    return image;
}

// Drawn over the mirrored desktop in the demo: a dim frame.
QImage ScreenOverlay()
{
    QImage image(256, 128, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 0, 0));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 160), 4));
    p.drawRect(QRectF(2, 2, 252, 124));
    return image;
}

// Shown over the corrected picture: a small level with a centre mark.
QImage HeadsUp()
{
    QImage image = Canvas(128, 128);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 230, 120, 220), 3));
    p.drawEllipse(QPointF(64, 64), 40, 40);
    p.drawLine(QPointF(8, 64), QPointF(36, 64));
    p.drawLine(QPointF(92, 64), QPointF(120, 64));
    p.drawLine(QPointF(64, 56), QPointF(64, 72));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (!AssetOutput::TakeFolder(argc, argv))
        return 2;

    bool ok = true;
    ok &= Save(Headset(QColor(200, 200, 200), QColor(120, 120, 120), QStringLiteral("No Headset"), false, true), "NoHMD.png");
    ok &= Save(Headset(QColor(70, 70, 75), QColor(40, 40, 40), QStringLiteral("Zeph1"), false), "VornZeph1.png");
    ok &= Save(Headset(QColor(60, 70, 90), QColor(40, 40, 40), QStringLiteral("Zeph HD"), false), "VornZephHD.png");
    ok &= Save(Headset(QColor(35, 35, 40), QColor(70, 70, 70), QStringLiteral("Zeph2"), true), "VornZeph2.png");
    ok &= Save(Headset(QColor(110, 110, 120), QColor(70, 70, 70), QStringLiteral("Headset"), false), "VornGeneric.png");
    ok &= Save(Headset(QColor(40, 60, 50), QColor(30, 40, 35), QStringLiteral("BV"), true), "VornBV.png");
    ok &= Save(DialStrip(), "ReliefDial.png");
    ok &= Save(FrontPlate(), "ReliefDialFront.png");
    ok &= Save(CloseIcon(), "CloseLogo.png");
    ok &= Save(ArticleIcon(), "KB.png");
    ok &= Save(FolderIcon(), "Folder.png");
    ok &= Save(DialInstruction(QColor(70, 70, 75), QStringLiteral("Zeph1: dial out")), "Zeph1Dial.png");
    ok &= Save(DialInstruction(QColor(35, 35, 40), QStringLiteral("Zeph2: dial out")), "Zeph2Dial.png");
    ok &= Save(TrayIcon(), "Tavrin16.png");
    // For a white ground (the About box), so dark ink.
    ok &= Save(Logo(209, 60, QColor(30, 30, 35), QStringLiteral("Tavrin")), "TavrinLogoWhite.png");
    ok &= Save(Logo(256, 64, Qt::white, QStringLiteral("Tavrin VR")), "TavrinVR_logo_White.png");
    ok &= Save(RotateHeadset(), "hmd_rotate.png");
    ok &= Save(SliderNeedle(), "SliderNeedle.png");
    ok &= Save(ScreenOverlay(), "ConfigScene_ScreenOverlay.png");
    ok &= Save(HeadsUp(), "HeadsUp.png");
    return ok ? 0 : 1;
}
