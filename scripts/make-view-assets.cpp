// Draws the in-headset view's images into a folder of the build tree: the
// pointer, the close-button cross and the dark logo as uncompressed
// true-colour TGA files (32-bit, rows bottom-up). The build runs it before
// the resources are compiled.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

QString OutputDir;

bool WriteFile(const char* name, const QByteArray& bytes)
{
    const QString path = OutputDir + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Type 2, 32 bits with 8 alpha bits, origin at the lower left.
bool SaveTga(const QImage& picture, const char* name)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    QByteArray bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = char(image.width() & 0xff);
    bytes[13] = char(image.width() >> 8);
    bytes[14] = char(image.height() & 0xff);
    bytes[15] = char(image.height() >> 8);
    bytes[16] = 32;
    bytes[17] = 8;
    bytes.reserve(18 + image.width() * image.height() * 4);
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x)
        {
            const QRgb c = image.pixel(x, y);
            const char bgra[4] = {char(qBlue(c)), char(qGreen(c)), char(qRed(c)), char(qAlpha(c))};
            bytes.append(bgra, 4);
        }
    return WriteFile(name, bytes);
}

// An arrow pointer on a transparent ground, tip at the upper left.
QImage Cursor()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(2, 2);
    arrow.lineTo(2, 26);
    arrow.lineTo(8.5, 20);
    arrow.lineTo(13, 30);
    arrow.lineTo(17, 28);
    arrow.lineTo(12.5, 18.5);
    arrow.lineTo(21, 18.5);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    return image;
}

// A cross on a dark square, every texel opaque: the loader's alpha
// argument then gives the button its normal and focused looks.
QImage DeleteCross()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(60, 60, 64));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(235, 235, 235), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 9), QPointF(23, 23));
    p.drawLine(QPointF(23, 9), QPointF(9, 23));
    return image;
}

// The program's mark and name in black on white, for the menu panel.
QImage LogoBlack()
{
    QImage image(256, 64, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(8, 16, 56, 32), 10, 10);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(24, 32), 7, 7);
    p.drawEllipse(QPointF(48, 32), 7, 7);
    QFont font = p.font();
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(74, 0, 182, 64), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tavrin VR"));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    OutputDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir(OutputDir).exists())
    {
        std::fprintf(stderr, "no folder %s\n", argv[1]);
        return 2;
    }

    bool ok = true;
    ok &= SaveTga(Cursor(), "cursor.tga");
    ok &= SaveTga(DeleteCross(), "delete.tga");
    ok &= SaveTga(LogoBlack(), "TavrinLogoBlack.tga");
    return ok ? 0 : 1;
}
