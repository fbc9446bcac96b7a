// Writes the in-headset view's files into a folder of the build tree: the
// pointer, the close-button cross and the dark logo as uncompressed
// true-colour TGA files (32-bit, rows bottom-up), and the demo's two scene
// descriptions with their textures: a furnished desk on a wooden floor
// with its office chair, and a sky dome. The build runs it before the
// resources are compiled.
//
// Scene files: positions in centimetres with y up, the viewer seated at
// z = +60 looking towards -z. The reader turns the file a quarter about
// the vertical and the demo turns it back, so positions are written as
// they are meant; a normal (x, y, z) is written as (z, y, x) because the
// reader maps normals differently from positions. Triangles are written
// counter-clockwise seen from the side they face; the reader stores them
// in reverse order.

#include "asset-output.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using AssetOutput::SavePng;

bool WriteFile(const char* name, const QByteArray& bytes)
{
    const QString path = AssetOutput::PathOf(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Type 2, 32 bits with 8 alpha bits, top row first (origin bit set). The
// render framework's loader ignores the origin bit and takes the first row
// as the top of the texture, so pictures are written the way it reads them.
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
    bytes[17] = 8 | 0x20;
    bytes.reserve(18 + image.width() * image.height() * 4);
    for (int y = 0; y < image.height(); ++y)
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

// ---- Scene geometry ----

struct Vec3 {
    float x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 Normalized(Vec3 a)
{
    const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return l > 0 ? a * (1.0f / l) : Vec3{0, 1, 0};
}

// A rectangle of a texture atlas in pixels, mapped from local (s, t) in
// [0, 1]^2 with t running down the picture.
struct Region {
    int x, y, w, h;
};

struct Mesh {
    struct V {
        Vec3 p, n;
        float u, v;
    };
    std::vector<V> verts;
    std::vector<int> indices;
    int atlasSize = 1;

    int Add(Vec3 p, Vec3 n, const Region& r, float s, float t)
    {
        const float u = (r.x + s * r.w) / atlasSize;
        const float v = 1.0f - (r.y + t * r.h) / atlasSize; // the loader mirrors rows
        verts.push_back({p, n, u, v});
        return int(verts.size()) - 1;
    }
    void Tri(int a, int b, int c)
    {
        indices.push_back(a);
        indices.push_back(b);
        indices.push_back(c);
    }
    // Corners counter-clockwise seen from the front.
    void Quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, const Region& r)
    {
        const Vec3 n = Normalized(Cross(b - a, d - a));
        const int i0 = Add(a, n, r, 0, 1), i1 = Add(b, n, r, 1, 1), i2 = Add(c, n, r, 1, 0), i3 = Add(d, n, r, 0, 0);
        Tri(i0, i1, i2);
        Tri(i0, i2, i3);
    }
    // An axis-aligned box, 24 vertices.
    void Box(Vec3 lo, Vec3 hi, const Region& r)
    {
        const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
        Quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, r); // front (+z)
        Quad({x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, r); // back
        Quad({x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, r); // right
        Quad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, r); // left
        Quad({x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}, r); // top
        Quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, r); // bottom
    }
    // A level bar of the given width from a to b (x and z), 24 vertices.
    void Bar(Vec3 a, Vec3 b, float width, float y0, float y1, const Region& r)
    {
        const Vec3 along = Normalized({b.x - a.x, 0, b.z - a.z});
        const Vec3 side = Vec3{-along.z, 0, along.x} * (width * 0.5f);
        const Vec3 up{0, y1 - y0, 0};
        const Vec3 p0 = Vec3{a.x, y0, a.z} - side, p1 = Vec3{b.x, y0, b.z} - side;
        const Vec3 p2 = Vec3{b.x, y0, b.z} + side, p3 = Vec3{a.x, y0, a.z} + side;
        // Bottom corners p0..p3 run clockwise seen from above.
        const bool clockwise = Cross(p1 - p0, p3 - p0).y < 0;
        const Vec3 q0 = clockwise ? p0 : p3, q1 = clockwise ? p1 : p2, q2 = clockwise ? p2 : p1,
                   q3 = clockwise ? p3 : p0;
        Quad(q3 + up, q2 + up, q1 + up, q0 + up, r); // top
        Quad(q0, q1, q2, q3, r);                     // bottom
        const Vec3 c[4] = {q0, q1, q2, q3};
        for (int i = 0; i < 4; ++i)
        {
            const Vec3 e0 = c[i], e1 = c[(i + 3) % 4];
            Quad(e0, e1, e1 + up, e0 + up, r);
        }
    }
    // The side of an upright cylinder, 2 (segments + 1) vertices.
    void Tube(Vec3 base, float radius, float height, int segments, const Region& r, bool inward = false)
    {
        const int first = int(verts.size());
        for (int i = 0; i <= segments; ++i)
        {
            const float a = 2.0f * float(M_PI) * i / segments;
            const Vec3 d{std::cos(a), 0, -std::sin(a)};
            const Vec3 n = inward ? d * -1.0f : d;
            Add(base + d * radius, n, r, float(i) / segments, 1);
            Add(base + d * radius + Vec3{0, height, 0}, n, r, float(i) / segments, 0);
        }
        for (int i = 0; i < segments; ++i)
        {
            const int a = first + 2 * i;
            if (inward)
            {
                Tri(a, a + 1, a + 3);
                Tri(a, a + 3, a + 2);
            }
            else
            {
                Tri(a, a + 2, a + 3);
                Tri(a, a + 3, a + 1);
            }
        }
    }
    // A flat disk facing up (or down): centre and rim, rim + 1 vertices.
    void Disk(Vec3 centre, float radius, int rim, const Region& r, bool down = false)
    {
        const Vec3 n{0, down ? -1.0f : 1.0f, 0};
        const int c = Add(centre, n, r, 0.5f, 0.5f);
        for (int i = 0; i < rim; ++i)
        {
            const float a = 2.0f * float(M_PI) * i / rim;
            Add(centre + Vec3{std::cos(a) * radius, 0, -std::sin(a) * radius}, n, r, 0.5f + 0.5f * std::cos(a),
                0.5f - 0.5f * std::sin(a));
        }
        for (int i = 0; i < rim; ++i)
        {
            const int a = c + 1 + i, b = c + 1 + (i + 1) % rim;
            if (down)
                Tri(c, b, a);
            else
                Tri(c, a, b);
        }
    }
    // An ellipsoid, (segments + 1) (rings + 1) vertices.
    void Ellipsoid(Vec3 centre, Vec3 radii, int segments, int rings, const Region& r)
    {
        const int first = int(verts.size());
        for (int j = 0; j <= rings; ++j)
        {
            const float phi = float(M_PI) * j / rings;
            for (int i = 0; i <= segments; ++i)
            {
                const float a = 2.0f * float(M_PI) * i / segments;
                const Vec3 d{std::sin(phi) * std::cos(a), std::cos(phi), -std::sin(phi) * std::sin(a)};
                const Vec3 p{centre.x + d.x * radii.x, centre.y + d.y * radii.y, centre.z + d.z * radii.z};
                const Vec3 n = Normalized({d.x / radii.x, d.y / radii.y, d.z / radii.z});
                Add(p, n, r, float(i) / segments, float(j) / rings);
            }
        }
        const int row = segments + 1;
        for (int j = 0; j < rings; ++j)
            for (int i = 0; i < segments; ++i)
            {
                const int a = first + j * row + i;
                Tri(a, a + row, a + row + 1);
                Tri(a, a + row + 1, a + 1);
            }
    }
    // A flat grid facing up over [x0, x1] x [z0, z1], cols x rows vertices.
    void Grid(float x0, float x1, float z0, float z1, float y, int cols, int rows, const Region& r)
    {
        const int first = int(verts.size());
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cols; ++i)
            {
                const float s = float(i) / (cols - 1), t = float(j) / (rows - 1);
                Add({x0 + (x1 - x0) * s, y, z0 + (z1 - z0) * t}, {0, 1, 0}, r, s, t);
            }
        for (int j = 0; j + 1 < rows; ++j)
            for (int i = 0; i + 1 < cols; ++i)
            {
                const int a = first + j * cols + i;
                Tri(a, a + cols, a + cols + 1);
                Tri(a, a + cols + 1, a + 1);
            }
    }
};

// Atlas of the desk scene (1024 x 1024).
const int DeskAtlas = 1024;
const Region FloorRegion{0, 0, 512, 512};
const Region WoodRegion{512, 0, 256, 256};
const Region MetalRegion{768, 0, 128, 128};
const Region PlasticRegion{896, 0, 128, 128};
const Region ScreenRegion{512, 256, 256, 160};
const Region KeyRegion{768, 128, 64, 64};
const Region CeramicRegion{832, 128, 64, 64};
const Region LeafRegion{896, 128, 128, 128};
const Region FabricRegion{768, 256, 128, 128};
const Region PaperRegion{896, 256, 128, 128};
const Region BookRegions[3] = {{512, 416, 256, 32}, {512, 448, 256, 32}, {512, 480, 256, 32}};
const Region RugRegion{0, 512, 512, 512};

const int DeskVertices = 45906;
const int ChairVertices = 392;

// Everything but the floor; the floor takes what is left of the count.
void Furnish(Mesh& m)
{
    // Desk: 160 x 70 cm top at 75 cm on four legs, a drawer unit on the right.
    m.Box({-80, 72, -45}, {80, 75, 25}, WoodRegion);
    for (float x : {-76.0f, 71.0f})
        for (float z : {-41.0f, 16.0f})
            m.Box({x, 0, z}, {x + 5, 72, z + 5}, MetalRegion);
    m.Box({-76, 40, -44}, {76, 70, -42}, WoodRegion); // back panel
    m.Box({30, 8, -40}, {70, 70, 18}, WoodRegion);
    for (int d = 0; d < 3; ++d)
    {
        const float y0 = 10 + d * 20.0f;
        m.Box({31, y0, 18}, {69, y0 + 18, 19}, WoodRegion);
        m.Tube({50 - 6, y0 + 12, 20.5f}, 0.6f, 0.01f, 8, MetalRegion);
        m.Box({44, y0 + 11.5f, 19}, {56, y0 + 12.5f, 21}, MetalRegion);
    }

    // Monitor: base, neck, a 60 x 36 cm panel and its picture.
    m.Ellipsoid({0, 75.6f, -30}, {11, 0.6f, 8}, 32, 6, PlasticRegion);
    m.Box({-2.5f, 75, -33}, {2.5f, 92, -30}, PlasticRegion);
    m.Box({-31, 88, -34}, {31, 125, -31}, PlasticRegion);
    m.Quad({-29.5f, 89.5f, -30.95f}, {29.5f, 89.5f, -30.95f}, {29.5f, 123.5f, -30.95f}, {-29.5f, 123.5f, -30.95f},
           ScreenRegion);

    // Keyboard: a tray and 6 rows of keys, each key a cap of 20 vertices.
    m.Box({-23, 75, -2}, {23, 76.6f, 14}, PlasticRegion);
    const int rowKeys[6] = {15, 15, 15, 14, 13, 8};
    for (int row = 0; row < 6; ++row)
    {
        const float z = -0.8f + row * 2.4f;
        const float width = 44.0f / rowKeys[row];
        for (int k = 0; k < rowKeys[row]; ++k)
        {
            const float x0 = -22 + k * width + 0.2f, x1 = x0 + width - 0.4f;
            const float zf = z + 2.1f, y0 = 76.6f, y1 = 77.6f, inset = 0.3f;
            const Vec3 a{x0, y0, zf}, b{x1, y0, zf}, c{x1, y0, z}, d{x0, y0, z};
            const Vec3 ta{x0 + inset, y1, zf - inset}, tb{x1 - inset, y1, zf - inset}, tc{x1 - inset, y1, z + inset},
                td{x0 + inset, y1, z + inset};
            m.Quad(ta, tb, tc, td, KeyRegion);
            m.Quad(a, b, tb, ta, KeyRegion);
            m.Quad(b, c, tc, tb, KeyRegion);
            m.Quad(c, d, td, tc, KeyRegion);
            m.Quad(d, a, ta, td, KeyRegion);
        }
    }

    // Mouse on its pad.
    m.Box({30, 75, -2}, {52, 75.3f, 18}, FabricRegion);
    m.Ellipsoid({40, 76.6f, 8}, {3.2f, 1.8f, 5.5f}, 24, 12, PlasticRegion);

    // Mug: outside, inside, rim, bottom and a handle ring.
    m.Tube({-45, 75, 0}, 4.2f, 9.5f, 48, CeramicRegion);
    m.Tube({-45, 75.6f, 0}, 3.8f, 8.9f, 48, CeramicRegion, true);
    m.Disk({-45, 75.6f, 0}, 3.8f, 48, CeramicRegion);
    for (int i = 0; i < 16; ++i)
    {
        const float a = float(M_PI) * (i / 15.0f - 0.5f);
        m.Ellipsoid({-45 - 4.2f - 1.8f * std::cos(a), 80 + 3.2f * std::sin(a), 0}, {0.6f, 0.6f, 0.6f}, 8, 4,
                    CeramicRegion);
    }

    // A stack of three books and a few sheets of paper.
    for (int b = 0; b < 3; ++b)
    {
        const float y0 = 75 + b * 3.2f, shift = b * 1.5f;
        m.Box({-72 + shift, y0, -20 + shift}, {-48 + shift, y0 + 3.1f, -3 + shift}, BookRegions[b]);
    }
    m.Box({-38, 75, 2}, {-17, 75.2f, 18}, PaperRegion);

    // Pen holder with pens.
    m.Tube({-60, 75, 10}, 3.5f, 10, 32, MetalRegion);
    m.Disk({-60, 75.3f, 10}, 3.4f, 32, PlasticRegion);
    for (int p = 0; p < 6; ++p)
    {
        const float a = p * 1.05f;
        m.Tube({-60 + 1.8f * std::cos(a), 75.3f, 10 + 1.8f * std::sin(a)}, 0.45f, 14, 12, PlasticRegion);
    }

    // Desk lamp: round base, two arms, a shade.
    m.Tube({65, 75, -30}, 7, 1.5f, 48, MetalRegion);
    m.Disk({65, 76.5f, -30}, 7, 48, MetalRegion);
    m.Box({64, 76.5f, -31}, {66, 110, -29}, MetalRegion);
    m.Box({40, 108, -31}, {66, 110, -29}, MetalRegion);
    m.Ellipsoid({40, 106, -30}, {7, 5, 7}, 32, 16, MetalRegion);

    // A plant in a pot at the back left.
    m.Tube({-66, 75, -36}, 5, 9, 32, CeramicRegion);
    m.Ellipsoid({-66, 90, -36}, {9, 8, 9}, 48, 24, LeafRegion);
    for (int l = 0; l < 24; ++l)
    {
        const float a = l * 0.7f, h = 86 + (l % 6) * 2.0f;
        m.Ellipsoid({-66 + 8 * std::cos(a), h, -36 + 8 * std::sin(a)}, {3, 1, 2}, 12, 6, LeafRegion);
    }
}

Mesh BuildDesk()
{
    Mesh m;
    m.atlasSize = DeskAtlas;
    Furnish(m);
    // The floor is a grid under a round rug: the rug takes the remainder so
    // the count comes out exact.
    const int left = DeskVertices - int(m.verts.size());
    const int minRug = 97;
    int cols = 0, rows = 0;
    for (int c = 160; c >= 120 && !cols; --c)
    {
        const int r = (left - minRug) / c;
        if (r >= 120)
            cols = c, rows = r;
    }
    m.Grid(-300, 300, -300, 300, 0, cols, rows, FloorRegion);
    const int rug = DeskVertices - int(m.verts.size());
    m.Disk({0, 0.3f, 40}, 110, rug - 1, RugRegion);
    return m;
}

Mesh BuildChair()
{
    Mesh m;
    m.atlasSize = DeskAtlas;
    const float cz = 65;
    m.Box({-24, 42, cz - 22}, {24, 48, cz + 22}, FabricRegion);         // seat
    m.Box({-22, 55, cz + 20}, {22, 100, cz + 25}, FabricRegion);        // back
    m.Box({-3, 44, cz + 19}, {3, 60, cz + 23}, MetalRegion);            // back support
    for (int leg = 0; leg < 5; ++leg)                                    // star base
    {
        const float a = leg * 2.0f * float(M_PI) / 5;
        const float x = 20 * std::cos(a), z = cz + 20 * std::sin(a);
        m.Bar({0, 0, cz}, {x, 0, z}, 3, 5, 8, MetalRegion);
        m.Ellipsoid({x, 2.5f, z}, {2.5f, 2.5f, 2.5f}, 6, 4, PlasticRegion); // caster
    }
    m.Tube({0, 8, cz}, 2.5f, 34, 8, MetalRegion);                        // gas spring
    const int cap = ChairVertices - int(m.verts.size());
    m.Disk({0, 8, cz}, 2.5f, cap - 1, MetalRegion, true);
    return m;
}

// Sky dome: 12 segments, 25 bands, one vertex at each pole; seen from inside.
Mesh BuildSky()
{
    Mesh m;
    m.atlasSize = 512;
    const int segments = 12, bands = 25;
    const float radius = 2500;
    const Region whole{0, 0, 512, 512};
    const int top = m.Add({0, radius, 0}, {0, -1, 0}, whole, 0.5f, 0);
    for (int j = 1; j < bands; ++j)
    {
        const float phi = float(M_PI) * j / bands;
        for (int i = 0; i <= segments; ++i)
        {
            const float a = 2.0f * float(M_PI) * i / segments;
            const Vec3 d{std::sin(phi) * std::cos(a), std::cos(phi), -std::sin(phi) * std::sin(a)};
            m.Add(d * radius, d * -1.0f, whole, float(i) / segments, float(j) / bands);
        }
    }
    const int bottom = m.Add({0, -radius, 0}, {0, 1, 0}, whole, 0.5f, 1);
    const int row = segments + 1;
    for (int i = 0; i < segments; ++i)
    {
        // Inward-facing: the reverse of an outward winding.
        m.Tri(top, top + 1 + i + 1, top + 1 + i);
        const int last = top + 1 + (bands - 2) * row;
        m.Tri(bottom, last + i, last + i + 1);
    }
    for (int j = 0; j + 2 < bands; ++j)
        for (int i = 0; i < segments; ++i)
        {
            const int a = top + 1 + j * row + i;
            m.Tri(a, a + row + 1, a + row);
            m.Tri(a, a + 1, a + row + 1);
        }
    return m;
}

void AppendNumber(std::string& out, float value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g ", double(value));
    out += buffer;
}

void AppendModel(std::string& out, const char* name, const Mesh& m)
{
    out += "<model name=\"";
    out += name;
    out += "\" isCollisionModel=\"0\">\n<vertices>";
    for (const Mesh::V& v : m.verts)
    {
        AppendNumber(out, v.p.x);
        AppendNumber(out, v.p.y);
        AppendNumber(out, v.p.z);
    }
    out += "</vertices>\n<material name=\"diffuse\"><texture index=\"0\">";
    for (const Mesh::V& v : m.verts)
    {
        AppendNumber(out, v.u);
        AppendNumber(out, v.v);
    }
    out += "</texture></material>\n<material name=\"lightmap\"><texture index=\"-1\"></texture></material>\n<normals>";
    for (const Mesh::V& v : m.verts)
    {
        AppendNumber(out, v.n.z);
        AppendNumber(out, v.n.y);
        AppendNumber(out, v.n.x);
    }
    out += "</normals>\n<indices>";
    for (int i : m.indices)
        out += std::to_string(i) + " ";
    out += "</indices>\n</model>\n";
}

bool SaveScene(const char* name, const char* texture, const std::vector<std::pair<const char*, Mesh>>& models)
{
    std::string out = "<scene>\n<textures count=\"1\">\n<texture fileName=\"";
    out += texture;
    out += "\"/>\n</textures>\n<models count=\"" + std::to_string(models.size()) + "\">\n";
    for (const auto& model : models)
    {
        if (model.second.verts.size() > 65536)
        {
            std::fprintf(stderr, "%s: model %s has too many vertices\n", name, model.first);
            return false;
        }
        AppendModel(out, model.first, model.second);
    }
    out += "</models>\n<collisionModels count=\"0\"/>\n<groundCollisionModels count=\"0\"/>\n<lights/>\n</scene>\n";
    return WriteFile(name, QByteArray(out.data(), int(out.size())));
}

// ---- Scene textures ----

void Noise(QPainter& p, const QRect& r, const QColor& base, int count, int spread, unsigned seed)
{
    p.fillRect(r, base);
    for (int i = 0; i < count; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        const int x = r.x() + int((seed >> 8) % unsigned(r.width()));
        seed = seed * 1103515245u + 12345u;
        const int y = r.y() + int((seed >> 8) % unsigned(r.height()));
        seed = seed * 1103515245u + 12345u;
        const int d = int((seed >> 8) % unsigned(2 * spread + 1)) - spread;
        p.setPen(QColor(qBound(0, base.red() + d, 255), qBound(0, base.green() + d, 255), qBound(0, base.blue() + d, 255)));
        p.drawPoint(x, y);
    }
}

QRect Rect(const Region& r) { return QRect(r.x, r.y, r.w, r.h); }

QImage DeskTexture()
{
    QImage image(DeskAtlas, DeskAtlas, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    QPainter p(&image);

    // Floor planks with the desk's soft shadow (the grid covers 6 x 6 m).
    const QRect floor = Rect(FloorRegion);
    for (int plank = 0; plank < 32; ++plank)
    {
        const QColor c = QColor(150 + (plank * 37) % 30, 105 + (plank * 17) % 20, 65 + (plank * 11) % 15);
        Noise(p, QRect(floor.x(), floor.y() + plank * 16, floor.width(), 16), c, 1500, 12, 7u + plank);
        p.setPen(QColor(90, 60, 35));
        p.drawLine(floor.x(), floor.y() + plank * 16, floor.right(), floor.y() + plank * 16);
        for (int joint = (plank * 53) % 128; joint < floor.width(); joint += 128)
            p.drawLine(floor.x() + joint, floor.y() + plank * 16, floor.x() + joint, floor.y() + plank * 16 + 15);
    }
    QRadialGradient shadow(QPointF(floor.center().x(), floor.y() + floor.height() * (300.0 - 10) / 600), 90);
    shadow.setColorAt(0, QColor(0, 0, 0, 110));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(floor, shadow);

    // Wood grain.
    const QRect wood = Rect(WoodRegion);
    Noise(p, wood, QColor(176, 128, 82), 6000, 14, 3u);
    p.setPen(QColor(150, 105, 65, 120));
    for (int line = 0; line < wood.height(); line += 7)
        p.drawLine(wood.x(), wood.y() + line, wood.right(), wood.y() + line + (line % 3) - 1);

    Noise(p, Rect(MetalRegion), QColor(170, 172, 178), 3000, 18, 5u);
    Noise(p, Rect(PlasticRegion), QColor(38, 38, 42), 2000, 6, 9u);
    Noise(p, Rect(FabricRegion), QColor(45, 60, 95), 5000, 16, 11u);
    Noise(p, Rect(PaperRegion), QColor(245, 245, 238), 800, 6, 13u);
    Noise(p, Rect(CeramicRegion), QColor(60, 150, 150), 600, 10, 17u);
    Noise(p, Rect(LeafRegion), QColor(60, 130, 55), 4000, 30, 19u);

    // Key caps: light top, darker rim.
    const QRect key = Rect(KeyRegion);
    p.fillRect(key, QColor(70, 70, 75));
    p.fillRect(key.adjusted(10, 10, -10, -10), QColor(215, 215, 220));

    // Monitor picture: a desktop with two windows.
    const QRect screen = Rect(ScreenRegion);
    QLinearGradient sky(screen.topLeft(), screen.bottomLeft());
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(120, 180, 230));
    p.fillRect(screen, sky);
    p.fillRect(screen.adjusted(20, 20, -130, -50), QColor(240, 240, 240));
    p.fillRect(screen.adjusted(20, 20, -130, -120), QColor(60, 60, 70));
    p.fillRect(screen.adjusted(140, 60, -20, -20), QColor(250, 250, 250));
    p.fillRect(screen.adjusted(140, 60, -20, -88), QColor(200, 80, 50));
    p.fillRect(QRect(screen.x(), screen.bottom() - 10, screen.width(), 11), QColor(30, 30, 35));

    const QColor spines[3] = {QColor(150, 40, 40), QColor(40, 90, 60), QColor(200, 170, 60)};
    for (int b = 0; b < 3; ++b)
    {
        Noise(p, Rect(BookRegions[b]), spines[b], 600, 10, 23u + b);
        p.fillRect(Rect(BookRegions[b]).adjusted(0, 13, 0, -13), QColor(240, 235, 220));
    }

    // Rug: rings of colour.
    const QRect rug = Rect(RugRegion);
    for (int ring = 0; ring < 8; ++ring)
    {
        p.setPen(Qt::NoPen);
        p.setBrush(ring % 2 ? QColor(150, 45, 40) : QColor(200, 170, 120));
        const int inset = ring * 30;
        p.drawEllipse(rug.adjusted(inset, inset, -inset, -inset));
    }
    return image;
}

QImage SkyTexture()
{
    QImage image(512, 512, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 512);
    sky.setColorAt(0.0, QColor(30, 70, 150));
    sky.setColorAt(0.48, QColor(150, 195, 235));
    sky.setColorAt(0.5, QColor(200, 215, 220));
    sky.setColorAt(0.52, QColor(95, 110, 80));
    sky.setColorAt(1.0, QColor(50, 60, 45));
    p.fillRect(image.rect(), sky);
    // Clouds above the horizon; the band wraps, so none crosses the seam.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    unsigned seed = 29u;
    for (int c = 0; c < 40; ++c)
    {
        seed = seed * 1103515245u + 12345u;
        const int x = 30 + int((seed >> 8) % 452u);
        seed = seed * 1103515245u + 12345u;
        const int y = 120 + int((seed >> 8) % 110u);
        p.setBrush(QColor(255, 255, 255, 90));
        p.drawEllipse(QPointF(x, y), 26, 7);
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (!AssetOutput::TakeFolder(argc, argv))
        return 2;

    bool ok = true;
    ok &= SaveTga(Cursor(), "cursor.tga");
    ok &= SaveTga(DeleteCross(), "delete.tga");
    ok &= SaveTga(LogoBlack(), "TavrinLogoBlack.tga");
    ok &= SavePng(DeskTexture(), "ConfigUtilDeskScene.png");
    ok &= SavePng(SkyTexture(), "ConfigUtilSkybox.png");
    ok &= SaveScene("ConfigUtilDeskScene.xml", "ConfigUtilDeskScene.png",
                    {{"Desk", BuildDesk()}, {"Chair", BuildChair()}});
    ok &= SaveScene("ConfigUtilSkybox.xml", "ConfigUtilSkybox.png", {{"Sky", BuildSky()}});
    return ok ? 0 : 1;
}
