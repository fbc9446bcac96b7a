// Ready-made meshes built on the scene vertex layout.

#include "Render/Render_Scene.h"

#include <cmath>
#include <utility>

namespace TAV { namespace Render {

namespace {

// Pi and TwoPi as the float closest to each.
constexpr float TwoPi = 6.2831855f;
constexpr float Pi = 3.1415927f;

// Two triangles per face of a 24-vertex box; the faces at 4, 12 and 20 are
// wound the other way round.
const UInt16 BoxIndices[36] = {0,  1,  3,  3,  1,  2,  5,  4,  6,  6,  4,  7,  8,  9,  11, 11, 9,  10,
                               13, 12, 14, 14, 12, 15, 16, 17, 19, 19, 17, 18, 21, 20, 22, 22, 20, 23};

// Only the position and colour are set; every other field keeps the Vertex default.
Vertex ColorVertex(float x, float y, float z, Color c) {
    Vertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.C = c;
    return v;
}

// Uses the nine-argument constructor, which takes one texture pair, then sets U2 and V2 as the
// second pair.
Vertex FullVertex(const Vector3f& p, Color c, float u, float v, float u2, float v2, const Vector3f& n) {
    Vertex out(p.x, p.y, p.z, c, u, v, n.x, n.y, n.z);
    out.U2 = u2;
    out.V2 = v2;
    return out;
}

// Angle of segment i of n; the last segment ends exactly at 2 pi.
float SegmentAngle(int i, int n) {
    // On its last segment CreateCone asks for i + 1 = n, and this returns the constant rather than
    // n x TwoPi / n, so that angle does not depend on float rounding.
    return i >= n ? TwoPi : float(i) * TwoPi / float(n);
}

} // namespace

void Model::AddBox(Color c, float x1, float y1, float z1, float x2, float y2, float z2) {
    // Sorting each pair makes x1, y1, z1 the low corner. The face normals below are fixed, so they
    // point outward only with this order.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (z1 > z2) std::swap(z1, z2);

    struct Corner {
        float x, y, z, u, v;
    };
    struct Face {
        float nx, ny, nz;
        Corner corners[4];
    };
    // Texture coordinates are model coordinates: a texture repeats once per unit.
    const Face faces[6] = {
        {0, 1, 0, {{x1, y2, z1, z1, x1}, {x2, y2, z1, z1, x2}, {x2, y2, z2, z2, x2}, {x1, y2, z2, z2, x1}}},
        {0, -1, 0, {{x1, y1, z1, z1, x1}, {x2, y1, z1, z1, x2}, {x2, y1, z2, z2, x2}, {x1, y1, z2, z2, x1}}},
        {-1, 0, 0, {{x1, y1, z2, z2, y1}, {x1, y1, z1, z1, y1}, {x1, y2, z1, z1, y2}, {x1, y2, z2, z2, y2}}},
        {1, 0, 0, {{x2, y1, z2, z2, y1}, {x2, y1, z1, z1, y1}, {x2, y2, z1, z1, y2}, {x2, y2, z2, z2, y2}}},
        {0, 0, -1, {{x1, y1, z1, x1, y1}, {x2, y1, z1, x2, y1}, {x2, y2, z1, x2, y2}, {x1, y2, z1, x1, y2}}},
        {0, 0, 1, {{x1, y1, z2, x1, y1}, {x2, y1, z2, x2, y1}, {x2, y2, z2, x2, y2}, {x1, y2, z2, x1, y2}}},
    };

    // Indices are offset by the current vertex count, so the box can follow earlier geometry in
    // the same model. For example, with 24 vertices already present, the first triangle is 24, 25,
    // 27.
    UInt16 base = UInt16(Vertices.GetSize());
    for (const Face& f : faces)
        for (const Corner& k : f.corners)
            Vertices.PushBack(Vertex(k.x, k.y, k.z, c, k.u, k.v, f.nx, f.ny, f.nz));
    for (UInt16 i : BoxIndices)
        Indices.PushBack(UInt16(base + i));
}

// Each axis comes as a low/high pair (x1, x2, then y, then z), unlike the two corners AddBox
// takes. A face takes the colour of its normal's axis: both Y faces get yColor, and so on.
Model* Model::CreateBox(Color xColor, Color yColor, Color zColor, float x1, float x2, float y1, float y2, float z1,
                        float z2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (z1 > z2) std::swap(z1, z2);

    Model* m = new Model(Prim_Triangles);
    if (!m)
        return nullptr;
    const struct {
        Color c;
        float p[4][3];
    } faces[6] = {
        {yColor, {{x1, y2, z1}, {x2, y2, z1}, {x2, y2, z2}, {x1, y2, z2}}},
        {yColor, {{x1, y1, z1}, {x2, y1, z1}, {x2, y1, z2}, {x1, y1, z2}}},
        {xColor, {{x1, y1, z2}, {x1, y1, z1}, {x1, y2, z1}, {x1, y2, z2}}},
        {xColor, {{x2, y1, z2}, {x2, y1, z1}, {x2, y2, z1}, {x2, y2, z2}}},
        {zColor, {{x1, y1, z1}, {x2, y1, z1}, {x2, y2, z1}, {x1, y2, z1}}},
        {zColor, {{x1, y1, z2}, {x2, y1, z2}, {x2, y2, z2}, {x1, y2, z2}}},
    };
    // The vertex order matches AddBox's faces, so the shared BoxIndices apply unchanged. No offset
    // is needed because the model starts empty.
    for (const auto& f : faces)
        for (const auto& p : f.p)
            m->Vertices.PushBack(ColorVertex(p[0], p[1], p[2], f.c));
    for (UInt16 i : BoxIndices)
        m->Indices.PushBack(i);
    return m;
}

Model* Model::CreateCone(Color c, int segments, const Vector3f& position, float height, float radius) {
    // A negative segment count becomes 0, which leaves only the base centre and no triangles.
    const int n = segments > 0 ? segments : 0;
    // One base centre plus three vertices per segment: 21845 segments make exactly 65536 and pass,
    // while 21846 fail.
    if (1 + 3 * UPInt(n) > MaxVertices)
        return nullptr;
    Model* m = new Model(Prim_Triangles);
    if (!m)
        return nullptr;
    const float z0 = -height / 2;
    const Vector3f down(0, 0, -1);
    // Vertex 0 is the base centre. Segment i owns 1 + 3i (rim, base normal), 2 + 3i (apex) and 3 +
    // 3i (rim, side normal), so the rim carries separate base and side normals.
    m->AddVertex(FullVertex(Vector3f(0, 0, z0), c, 0, 0, 0, 0, down));
    for (int i = 0; i < n; ++i) {
        const float t = SegmentAngle(i, n), t1 = SegmentAngle(i + 1, n);
        const Vector3f rim(radius * std::cos(t), radius * std::sin(t), z0);
        // Cross product of the unit-radius rim directions at t and t1.
        const Vector3f side(z0 * (std::sin(t) - std::sin(t1)), z0 * (std::cos(t1) - std::cos(t)), std::sin(t1 - t));
        m->AddVertex(FullVertex(rim, c, 0, 0, 0, 0, down));
        // Each segment has its own apex copy carrying that segment's face normal, so the sides
        // shade flat.
        m->AddVertex(FullVertex(Vector3f(0, 0, height / 2), c, 1, 0, 1, 0, side));
        m->AddVertex(FullVertex(rim, c, 0, 0, 0, 0, side));
    }
    for (int i = 0; i < n; ++i) {
        // Wraps the last segment to the first. With n = 8, segment 7 gives the base triangle 0,
        // 22, 1 and the side triangle 23, 3, 24.
        const int j = (i + 1) % n;
        m->AddTriangle(0, UInt16(1 + 3 * i), UInt16(1 + 3 * j));
        m->AddTriangle(UInt16(2 + 3 * i), UInt16(3 + 3 * j), UInt16(3 + 3 * i));
    }
    // The mesh spans z from -height/2 to height/2 around the origin; the position goes into the
    // node matrix, not into the vertices.
    m->SetPosition(position);
    return m;
}

Model* Model::CreateSphere(Color c, UInt16 segments, const Vector3f& position, float radius) {
    const int n = segments;
    const int half = n / 2;
    // Rings sit strictly between the poles at polar angles k x Pi / half. With n = 8, half is 4,
    // the rings lie at 45, 90 and 135 degrees, and there are 2 + 3 x 8 = 26 vertices.
    const int rings = half > 1 ? half - 1 : 0;
    if (2 + UPInt(rings) * UPInt(n) > MaxVertices)
        return nullptr;
    Model* m = new Model(Prim_Triangles);
    if (!m)
        return nullptr;
    m->SetPosition(position);
    // Fewer than two segments give an empty model that still has its position.
    if (n < 2)
        return m;

    // The poles are vertex 0 (+z) and vertex 1 (-z); ring vertices follow from index 2.
    m->AddVertex(FullVertex(Vector3f(0, 0, radius), c, 0, 0, 0, 0, Vector3f(0, 0, 1)));
    m->AddVertex(FullVertex(Vector3f(0, 0, -radius), c, 1, 1, 1, 1, Vector3f(0, 0, -1)));
    for (int k = 1; k <= rings; ++k) {
        const float p = float(k) * Pi / float(half);
        for (int j = 0; j < n; ++j) {
            const float t = float(j) * TwoPi / float(n);
            const Vector3f dir(std::sin(p) * std::cos(t), std::sin(p) * std::sin(t), std::cos(p));
            m->AddVertex(FullVertex(dir * radius, c, 0, 1, 0, 1, dir));
        }
    }

    // Ring k, column j is at 2 + (k - 1) x n + j. For example, with n = 8, ring 2 column 3 is 13.
    auto R = [n](int k, int j) { return UInt16(2 + (k - 1) * n + j); };
    for (int k = 1; k <= rings; ++k) {
        for (int j = 0; j < n; ++j) {
            const int j1 = (j + 1) % n;
            // The first ring fans to the top pole and the last ring to the bottom pole. Each later
            // ring joins the ring above it with two triangles per column.
            if (k == 1) {
                m->AddTriangle(0, R(1, j1), R(1, j));
                continue;
            }
            if (k == rings)
                m->AddTriangle(1, R(k, j), R(k, j1));
            m->AddTriangle(R(k, j), R(k - 1, j), R(k, j1));
            m->AddTriangle(R(k - 1, j), R(k - 1, j1), R(k, j1));
        }
    }
    return m;
}

Model* Model::CreateCylinder(Color c, int segments, const Vector3f& position, float height, float radius) {
    const int n = segments > 0 ? segments : 0;
    // Four vertices per segment allow up to 16384 segments.
    if (4 * UPInt(n) > MaxVertices)
        return nullptr;
    Model* m = new Model(Prim_Triangles);
    if (!m)
        return nullptr;
    const Vector3f up(0, 0, 1), down(0, 0, -1);
    for (int i = 0; i < n; ++i) {
        const float t = float(i) * TwoPi / float(n);
        const float ct = std::cos(t), st = std::sin(t);
        const Vector3f top(radius * ct, radius * st, height / 2), bottom(radius * ct, radius * st, -height / 2);
        const Vector3f radial(ct, st, 0);
        // Segment i owns 4i (top cap), 4i + 1 (bottom cap), and 4i + 2 and 4i + 3 (side top and
        // bottom, with radial normals). Caps and side use separate copies so each keeps its own
        // normal.
        m->AddVertex(FullVertex(top, c, ct + 1, st, ct + 1, st, up));
        m->AddVertex(FullVertex(bottom, c, ct, st, ct, st, down));
        m->AddVertex(FullVertex(top, c, ct + 1, st, ct + 1, st, radial));
        m->AddVertex(FullVertex(bottom, c, ct, st, ct, st, radial));
    }
    for (int i = 0; i < n; ++i) {
        // The caps are fans around the first segment's cap vertices 0 and 1, joining each pair of
        // neighbouring segments. The side quad below wraps from the last segment to the first
        // through the modulo.
        if (i < n - 1) {
            m->AddTriangle(0, UInt16(4 * i + 4), UInt16(4 * i));
            m->AddTriangle(1, UInt16(4 * i + 1), UInt16(4 * i + 5));
        }
        const int j = (i + 1) % n;
        m->AddTriangle(UInt16(4 * i + 2), UInt16(4 * j + 2), UInt16(4 * i + 3));
        m->AddTriangle(UInt16(4 * i + 3), UInt16(4 * j + 2), UInt16(4 * j + 3));
    }
    m->SetPosition(position);
    return m;
}

void Model::AddSolidBox(Color c, const Vector3f& centre, const Vector3f& size) {
    // L/R, B/T and K/F are the low/high x, y and z of the box. For example, centre 0 and size 2
    // give -1 and 1 on each axis.
    const float L = centre.x - size.x / 2, R = centre.x + size.x / 2;
    const float T = centre.y + size.y / 2, B = centre.y - size.y / 2;
    const float K = centre.z - size.z / 2, F = centre.z + size.z / 2;
    // Faces are -Z, +Z, -X, +X, -Y, +Y. Each face's u and v run from 0 to 1 across the face,
    // unlike AddBox's model coordinates.
    const struct {
        Vector3f n;
        float corners[4][5]; // x, y, z, u, v
    } faces[6] = {
        {Vector3f(0, 0, -1), {{L, T, K, 1, 0}, {R, T, K, 0, 0}, {R, B, K, 0, 1}, {L, B, K, 1, 1}}},
        {Vector3f(0, 0, 1), {{R, T, F, 1, 0}, {L, T, F, 0, 0}, {L, B, F, 0, 1}, {R, B, F, 1, 1}}},
        {Vector3f(-1, 0, 0), {{L, T, K, 1, 0}, {L, T, F, 1, 1}, {L, B, F, 0, 1}, {L, B, K, 0, 0}}},
        {Vector3f(1, 0, 0), {{R, T, K, 1, 1}, {R, B, K, 0, 1}, {R, B, F, 0, 0}, {R, T, F, 1, 0}}},
        {Vector3f(0, -1, 0), {{L, B, F, 0, 0}, {R, B, F, 1, 0}, {R, B, K, 1, 1}, {L, B, K, 0, 1}}},
        {Vector3f(0, 1, 0), {{L, T, K, 0, 0}, {R, T, K, 1, 0}, {R, T, F, 1, 1}, {L, T, F, 0, 1}}},
    };
    // Face k uses vertices 4k to 4k + 3, each face with its own winding.
    static const UInt16 faceIndices[36] = {2,  1,  0,  0,  3,  2,  6,  5,  4,  4,  7,  6,
                                           10, 11, 8,  8,  9,  10, 14, 15, 12, 12, 13, 14,
                                           18, 19, 16, 16, 17, 18, 20, 21, 22, 22, 23, 20};
    // Offset as in AddBox, so several boxes can share one model; a second box's indices start at
    // 24.
    const UInt16 base = UInt16(Vertices.GetSize());
    for (const auto& f : faces)
        for (const auto& k : f.corners)
            Vertices.PushBack(FullVertex(Vector3f(k[0], k[1], k[2]), c, k[3], k[4], k[3], k[4], f.n));
    for (UInt16 i : faceIndices)
        Indices.PushBack(UInt16(base + i));
}

Model* Model::CreateSolidBox(Color c, const Vector3f& position, const Vector3f& size) {
    Model* m = new Model(Prim_Triangles);
    if (!m)
        return nullptr;
    // Built around the origin, so the position lives in the node matrix and SetPosition or Move
    // can change it later.
    m->AddSolidBox(c, Vector3f(0, 0, 0), size);
    m->SetPosition(position);
    return m;
}

Model* CreateGridModel(int countA, int countB, int majorStep, Color minorColor, Color majorColor,
                       const Vector3f& axisA, const Vector3f& axisB) {
    if (countA < 0 || countB < 0)
        return nullptr;
    // Two vertices per line, 2 x count + 1 lines per direction.
    const UPInt lines = 2 * UPInt(countA) + 1 + 2 * UPInt(countB) + 1;
    // For example, countA = countB = 10 gives 21 + 21 = 42 lines and 84 vertices.
    if (2 * lines > Model::MaxVertices)
        return nullptr;
    Model* m = new Model(Prim_Lines);
    if (!m)
        return nullptr;

    auto addLine = [&](const Vector3f& positiveEnd, const Vector3f& negativeEnd, int i) {
        const bool major = majorStep > 0 && i % majorStep == 0;
        const Color c = major ? majorColor : minorColor;
        // u runs from 1 at the positive end to 0 at the negative end, with v fixed at 0.5.
        const UInt16 a = m->AddVertex(Vertex(positiveEnd.x, positiveEnd.y, positiveEnd.z, c, 1, 0.5f));
        const UInt16 b = m->AddVertex(Vertex(negativeEnd.x, negativeEnd.y, negativeEnd.z, c, 0, 0.5f));
        m->AddLine(a, b);
    };
    for (int i = 0; i <= countB; ++i) {
        addLine(axisA * float(countA) + axisB * float(i), axisA * float(-countA) + axisB * float(i), i);
        // The centre line is added once; for i > 0 its mirror on the negative side is added as
        // well.
        if (i > 0)
            addLine(axisA * float(countA) - axisB * float(i), axisA * float(-countA) - axisB * float(i), i);
    }
    for (int i = 0; i <= countA; ++i) {
        addLine(axisB * float(countB) + axisA * float(i), axisB * float(-countB) + axisA * float(i), i);
        if (i > 0)
            addLine(axisB * float(countB) - axisA * float(i), axisB * float(-countB) - axisA * float(i), i);
    }
    return m;
}

}} // namespace TAV::Render
