// Model factories: vertex and index counts, colours, closure and windings.

#include "RenderTestSupport.h"

#include <cmath>
#include <vector>

using namespace TAV;
using namespace TAV::Render;
using namespace TAV::Render::Testing;

namespace {

// Keeps only the position, so the winding and length checks below work on plain vectors.
Vector3f P(const Vertex& v) { return Vector3f(v.x, v.y, v.z); }

// Counts the triangles whose (b - a) x (c - a) points to the inside of a
// convex mesh around `centre` (clockwise when seen from outside, the front
// faces of the device) and those that point outwards; degenerate ones are
// left out.
struct Windings {
    int inward = 0, outward = 0, degenerate = 0;
};
// Walks the index list three at a time and ignores a trailing group of fewer than three indices,
// so 36 indices give exactly 12 triangles.
Windings CountWindings(const Model& m, const Vector3f& centre) {
    Windings w;
    for (UPInt i = 0; i + 2 < m.Indices.GetSize(); i += 3) {
        const Vector3f a = P(m.Vertices[m.Indices[i]]), b = P(m.Vertices[m.Indices[i + 1]]),
                       c = P(m.Vertices[m.Indices[i + 2]]);
        const Vector3f n = (b - a).Cross(c - a);
        // A normal shorter than 1e-6 belongs to a zero-area triangle, whose direction means
        // nothing, so it is counted apart rather than as inward or outward.
        if (n.Length() < 1e-6f) {
            ++w.degenerate;
            continue;
        }
        const Vector3f mid = (a + b + c) / 3.0f;
        // The side is decided by the sign of the normal against the direction from the centre to
        // the triangle's centroid. For example, on a box around the origin a triangle on the z = 3
        // face has mid - centre along +z, so a normal along -z gives a negative dot and counts as
        // inward.
        if (n.Dot(mid - centre) < 0)
            ++w.inward;
        else
            ++w.outward;
    }
    return w;
}

::testing::AssertionResult IndicesInRange(const Model& m) {
    // Reports the first index at or past the vertex count, with its position; a model with no
    // indices passes.
    for (UPInt i = 0; i < m.Indices.GetSize(); ++i)
        if (m.Indices[i] >= m.Vertices.GetSize())
            return ::testing::AssertionFailure() << "index " << i << " = " << m.Indices[i];
    return ::testing::AssertionSuccess();
}

using RenderFactoryTest = RenderFixture;

TEST_F(RenderFactoryTest, BoxColoursItsFacePairs) {
    const Color x(255, 0, 0, 255), y(0, 255, 0, 255), z(0, 0, 255, 255);
    // The bounds come as x, y and z pairs, as vertices 8 and 0 below show (x -1, y 2).
    Ptr<Model> box = *Model::CreateBox(x, y, z, -1, 1, -2, 2, -3, 3);
    ASSERT_EQ(box->Vertices.GetSize(), 24u);
    ASSERT_EQ(box->Indices.GetSize(), 36u);
    EXPECT_EQ(box->Type, Prim_Triangles);
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        // Colours go by face pair in the order y, x, z: vertices 0-7 take the second colour, 8-15
        // the first and 16-23 the third.
        const Color expected = i < 8 ? y : (i < 16 ? x : z);
        EXPECT_EQ(Packed(box->Vertices[i].C), Packed(expected));
        // The box sets neither field, so Nx 1 and U 0 are what the test expects the Vertex
        // constructor to leave.
        EXPECT_FLOAT_EQ(box->Vertices[i].Nx, 1) << "vertex defaults";
        EXPECT_FLOAT_EQ(box->Vertices[i].U, 0);
    }
    // The y2 face, then the x1 face.
    EXPECT_FLOAT_EQ(box->Vertices[0].y, 2);
    EXPECT_FLOAT_EQ(box->Vertices[4].y, -2);
    EXPECT_FLOAT_EQ(box->Vertices[8].x, -1);
    EXPECT_FLOAT_EQ(box->Vertices[8].z, 3);
    EXPECT_FLOAT_EQ(box->Vertices[20].z, 3);

    // Each face uses its own four vertices 4k..4k+3. The second face of each pair uses the pattern
    // 1,0,2 / 2,0,3 instead of 0,1,3 / 3,1,2, so opposite faces both turn clockwise when seen from
    // outside.
    const UInt16 expected[36] = {0,  1,  3,  3,  1,  2,  5,  4,  6,  6,  4,  7,  8,  9,  11, 11, 9,  10,
                                 13, 12, 14, 14, 12, 15, 16, 17, 19, 19, 17, 18, 21, 20, 22, 22, 20, 23};
    EXPECT_EQ(std::memcmp(box->Indices.GetDataPtr(), expected, sizeof(expected)), 0);
    // The origin lies inside the box, so all 12 triangles must count as inward.
    const Windings w = CountWindings(*box, Vector3f(0, 0, 0));
    EXPECT_EQ(w.inward, 12) << "every face is clockwise from outside";

    // Bounds given high-to-low must yield byte-identical vertices, so the factory orders each pair
    // itself.
    Ptr<Model> swapped = *Model::CreateBox(x, y, z, 1, -1, 2, -2, 3, -3);
    EXPECT_EQ(std::memcmp(box->Vertices.GetDataPtr(), swapped->Vertices.GetDataPtr(), 24 * sizeof(Vertex)), 0);
}

TEST_F(RenderFactoryTest, SolidBoxAppendsAroundItsCentre) {
    const Color c(5, 6, 7, 8);
    Ptr<Model> m = *new Model;
    // The third argument is the full size: centre (1, 2, 3) with size (2, 4, 6) spans x 0..2, y
    // 0..4 and z 0..6, which gives the corner values checked below.
    m->AddSolidBox(c, Vector3f(1, 2, 3), Vector3f(2, 4, 6));
    ASSERT_EQ(m->Vertices.GetSize(), 24u);
    ASSERT_EQ(m->Indices.GetSize(), 36u);
    // Back face corner (L, T, K) with texture (1, 0), normal -z.
    const Vertex& v0 = m->Vertices[0];
    EXPECT_FLOAT_EQ(v0.x, 0);
    EXPECT_FLOAT_EQ(v0.y, 4);
    EXPECT_FLOAT_EQ(v0.z, 0);
    EXPECT_FLOAT_EQ(v0.U, 1);
    EXPECT_FLOAT_EQ(v0.V2, 0);
    EXPECT_FLOAT_EQ(v0.Nz, -1);
    // Right face corner (R, T, K) with texture (1, 1), normal +x.
    const Vertex& v12 = m->Vertices[12];
    EXPECT_FLOAT_EQ(v12.x, 2);
    EXPECT_FLOAT_EQ(v12.U2, 1);
    EXPECT_FLOAT_EQ(v12.V, 1);
    EXPECT_FLOAT_EQ(v12.Nx, 1);
    EXPECT_EQ(Packed(v12.C), Packed(c));
    // The windings are judged about the box's own centre, which lies inside it.
    EXPECT_EQ(CountWindings(*m, Vector3f(1, 2, 3)).inward, 12);

    // A second call appends rather than replaces: its 24 vertices follow the first 24, and its
    // indices are shifted by that count.
    m->AddSolidBox(c, Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    ASSERT_EQ(m->Vertices.GetSize(), 48u);
    ASSERT_EQ(m->Indices.GetSize(), 72u);
    for (int i = 36; i < 72; ++i)
        EXPECT_GE(m->Indices[i], 24) << i;
    // 26 is the second box's local index 2 plus the 24 vertices already present.
    EXPECT_EQ(m->Indices[36], 26);
    EXPECT_TRUE(IndicesInRange(*m));
}

TEST_F(RenderFactoryTest, SolidBoxFactoryPlacesTheNode) {
    // The factory builds the box around the origin and carries the centre in the node's transform.
    // The symmetric corners therefore sum to zero, while the translation column holds 5 and 7 as
    // checked.
    Ptr<Model> m = *Model::CreateSolidBox(Color(), Vector3f(5, 6, 7), Vector3f(2, 2, 2));
    float sum[3] = {0, 0, 0};
    for (const Vertex& v : m->Vertices) {
        sum[0] += v.x;
        sum[1] += v.y;
        sum[2] += v.z;
    }
    EXPECT_NEAR(sum[0], 0, 1e-4);
    EXPECT_NEAR(sum[1], 0, 1e-4);
    EXPECT_NEAR(sum[2], 0, 1e-4);
    EXPECT_FLOAT_EQ(m->GetMatrix().M[0][3], 5);
    EXPECT_FLOAT_EQ(m->GetMatrix().M[2][3], 7);
}

TEST_F(RenderFactoryTest, ConeClosesItsLoop) {
    const int n = 6;
    // With n segments the test expects one shared base-centre vertex plus three vertices per
    // segment, and two triangles per segment: 19 vertices and 36 indices for n = 6.
    Ptr<Model> cone = *Model::CreateCone(Color(1, 2, 3, 4), n, Vector3f(0, 1, 0), 2, 1);
    ASSERT_EQ(cone->Vertices.GetSize(), UPInt(1 + 3 * n));
    ASSERT_EQ(cone->Indices.GetSize(), UPInt(6 * n));
    EXPECT_TRUE(IndicesInRange(*cone));
    EXPECT_FLOAT_EQ(cone->GetPosition().y, 1);
    // Vertex 0 is the shared base centre, at z -1 facing -z; index 2 is segment 0's copy of the
    // apex at z 1.
    EXPECT_FLOAT_EQ(cone->Vertices[0].z, -1);
    EXPECT_FLOAT_EQ(cone->Vertices[0].Nz, -1);
    const Vertex& apex = cone->Vertices[2];
    EXPECT_FLOAT_EQ(apex.z, 1);
    EXPECT_FLOAT_EQ(apex.U, 1);
    EXPECT_FLOAT_EQ(apex.U2, 1);
    EXPECT_FLOAT_EQ(apex.V, 0);
    // Side normal of segment 0: cross product of the rim directions.
    const float t1 = 6.2831855f / n;
    EXPECT_NEAR(apex.Nx, -1 * (0 - std::sin(t1)), 1e-5);
    EXPECT_NEAR(apex.Ny, -1 * (std::cos(t1) - 1), 1e-5);
    EXPECT_NEAR(apex.Nz, std::sin(t1), 1e-5);

    // The last segment's triangles reach back to segment 0.
    const UPInt last = 6 * (n - 1);
    EXPECT_EQ(cone->Indices[last + 0], 0);
    EXPECT_EQ(cone->Indices[last + 1], 1 + 3 * (n - 1));
    EXPECT_EQ(cone->Indices[last + 2], 1);
    EXPECT_EQ(cone->Indices[last + 4], 3);

    // (0, 0, -0.5) lies between base and apex, so with both counts checked all 2n triangles are
    // inward and none is degenerate.
    const Windings w = CountWindings(*cone, Vector3f(0, 0, -0.5f));
    EXPECT_EQ(w.inward, 2 * n);
    EXPECT_EQ(w.outward, 0);
}

TEST_F(RenderFactoryTest, SphereCountsByRing) {
    struct Case {
        int n;
        UPInt vertices, indices;
    };
    // The counts fit n/2 - 1 rings of n points plus two poles. For n = 8, 3 rings give 26
    // vertices, and 8 north-cap, 32 band and 8 south-cap triangles give 144 indices. For n = 2 or
    // 3 only the poles remain, and below 2 nothing is built.
    const Case cases[] = {
        {8, 26, 144}, {10, 42, 240}, {4, 6, 12}, {5, 7, 15}, {3, 2, 0}, {2, 2, 0}, {1, 0, 0}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Ptr<Model> sphere = *Model::CreateSphere(Color(), UInt16(c.n), Vector3f(1, 2, 3), 2);
        EXPECT_EQ(sphere->Vertices.GetSize(), c.vertices);
        EXPECT_EQ(sphere->Indices.GetSize(), c.indices);
        EXPECT_TRUE(IndicesInRange(*sphere));
        EXPECT_FLOAT_EQ(sphere->GetPosition().z, 3);
        // With n 4 or 5 there is a single ring, joined only to the north pole (the 4 or 5
        // triangles in the table), so vertex 1, the south pole, must appear in no index.
        if (c.n == 4 || c.n == 5) {
            for (UPInt i = 0; i < sphere->Indices.GetSize(); ++i)
                EXPECT_NE(sphere->Indices[i], 1) << "a single ring leaves the south pole unconnected";
        }
        // Vertices stay local to the node, so the origin is the centre even though the sphere is
        // placed at (1, 2, 3).
        if (c.indices) {
            const Windings w = CountWindings(*sphere, Vector3f(0, 0, 0));
            EXPECT_EQ(w.outward, 0);
            EXPECT_EQ(UPInt(w.inward), c.indices / 3);
        }
    }
}

TEST_F(RenderFactoryTest, SpherePolesAndRingPoints) {
    Ptr<Model> sphere = *Model::CreateSphere(Color(), 8, Vector3f(), 2);
    // Vertex 0 is the north pole at +radius and vertex 1 the south pole at -radius; ring points
    // follow from index 2.
    EXPECT_FLOAT_EQ(sphere->Vertices[0].z, 2);
    EXPECT_FLOAT_EQ(sphere->Vertices[0].Nz, 1);
    EXPECT_FLOAT_EQ(sphere->Vertices[1].z, -2);
    EXPECT_FLOAT_EQ(sphere->Vertices[1].U, 1);
    EXPECT_FLOAT_EQ(sphere->Vertices[1].V2, 1);
    for (UPInt i = 2; i < sphere->Vertices.GetSize(); ++i) {
        const Vertex& v = sphere->Vertices[i];
        EXPECT_NEAR(P(v).Length(), 2, 1e-5) << i;
        // The normal is the position divided by the radius 2; only its x part is compared.
        EXPECT_NEAR(v.Nx * 2, v.x, 1e-5) << i;
        EXPECT_FLOAT_EQ(v.V, 1);
    }
    // Ring 1 (polar angle pi / 4) starts at index 2 on the x axis.
    EXPECT_NEAR(sphere->Vertices[2].x, 2 * std::sin(0.78539819f), 1e-5);
    EXPECT_NEAR(sphere->Vertices[2].y, 0, 1e-5);
}

TEST_F(RenderFactoryTest, CylinderCapsAndSide) {
    const int n = 5;
    Ptr<Model> cyl = *Model::CreateCylinder(Color(), n, Vector3f(0, 0, 4), 2, 1);
    // Each segment k owns four vertices: 4k on the top cap, 4k + 1 on the bottom cap, and 4k + 2
    // and 4k + 3 at the top and bottom of the side, as the checks on vertices 0 to 3 show.
    ASSERT_EQ(cyl->Vertices.GetSize(), UPInt(4 * n));
    // For n = 5 that is 20 vertices and 18 triangles: 2 (n - 1) for the caps and 2n for the side.
    ASSERT_EQ(cyl->Indices.GetSize(), UPInt(3 * (2 * (n - 1) + 2 * n)));
    EXPECT_TRUE(IndicesInRange(*cyl));
    EXPECT_FLOAT_EQ(cyl->GetPosition().z, 4);

    const Vertex& top = cyl->Vertices[0];
    EXPECT_FLOAT_EQ(top.z, 1);
    EXPECT_FLOAT_EQ(top.Nz, 1);
    EXPECT_FLOAT_EQ(top.U, 2); // cos 0 + 1
    EXPECT_FLOAT_EQ(cyl->Vertices[1].Nz, -1);
    EXPECT_FLOAT_EQ(cyl->Vertices[1].U, 1);
    EXPECT_FLOAT_EQ(cyl->Vertices[2].Nx, 1);
    EXPECT_FLOAT_EQ(cyl->Vertices[3].z, -1);

    // The side's last quad joins the first segment.
    bool closes = false;
    // The closing triangle joins the top and bottom side vertices of segment n - 1 (18 and 19 for
    // n = 5) with segment 0's top side vertex 2.
    for (UPInt i = 0; i + 2 < cyl->Indices.GetSize(); i += 3)
        if (cyl->Indices[i] == 4 * (n - 1) + 2 && cyl->Indices[i + 1] == 2 && cyl->Indices[i + 2] == 4 * (n - 1) + 3)
            closes = true;
    EXPECT_TRUE(closes);

    const Windings w = CountWindings(*cyl, Vector3f(0, 0, 0));
    EXPECT_EQ(w.outward, 0);
    // Cap triangles may be degenerate, so only their sum with the inward ones is fixed; none may
    // face outwards.
    EXPECT_EQ(w.inward + w.degenerate, 2 * (n - 1) + 2 * n);
}

TEST_F(RenderFactoryTest, MeshesPastSixteenBitIndicesAreRefused) {
    // Indices are 16-bit, so a mesh needing more than 65536 vertices is refused with null. The
    // cylinder would need 4 x 20000 = 80000 vertices, the cone 1 + 3 x 30000, and the sphere 499
    // rings of 1000 plus two poles.
    EXPECT_EQ(Model::CreateCylinder(Color(), 20000, Vector3f(), 1, 1), nullptr);
    EXPECT_EQ(Model::CreateCone(Color(), 30000, Vector3f(), 1, 1), nullptr);
    EXPECT_EQ(Model::CreateSphere(Color(), 1000, Vector3f(), 1), nullptr);
    // 16384 segments give exactly 65536 vertices, whose highest index 65535 still fits.
    Ptr<Model> largest = *Model::CreateCylinder(Color(), 16384, Vector3f(), 1, 1);
    ASSERT_NE(largest.GetPtr(), nullptr);
    EXPECT_TRUE(IndicesInRange(*largest));
}

} // namespace
