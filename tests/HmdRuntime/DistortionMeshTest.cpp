/*
 * Tests the distortion mesh builder on debug headsets of both types. MakeEye turns profile values
 * into render info, a distortion description and a field of view. Mesh builds and frees one eye's
 * 65 x 65 vertex grid and its index list, and ScreenPointOf recomputes, from the same lens
 * functions, where a grid point lands on the screen. The tests compare built vertices against
 * those functions and check the vertex layout, index order, vignette, scan-out fraction by
 * shutter, display rotation, refusals and finite output for extreme eye relief.
 */
#include "HmdRuntime/TAV_DistortionMesh.h"

#include "Foundation/TAV_Allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

using namespace TAV;

namespace {

// One eye of a built-in headset with the recommended field of view.
struct EyeSetup
{
    HmdRenderInfo Info;
    DistortionRenderDesc Desc;
    FovTangents Fov;
    StereoEye Eye;
};

// plate and nose set both eyes' eye-to-plate and eye-to-nose distances; tests vary them to push
// the lens maths to its limits.
EyeSetup MakeEye(TAV::HmdType type, StereoEye eye, float plate = 0.04057f, float nose = 0.032f)
{
    ProfileRenderParams params;
    params.EyeCup = "A";
    params.MaxEyeToPlate[0] = params.MaxEyeToPlate[1] = plate;
    params.EyeToNose[0] = params.EyeToNose[1] = nose;
    params.EyeReliefDial = 3;
    EyeSetup s;
    s.Info = MakeHmdRenderInfo(MakeDebugHMDInfo(type), params);
    s.Desc = MakeDistortionRenderDesc(s.Info, eye, nullptr);
    // The field of view leaves room for MaxExtraEyeRotation.
    s.Fov = FovFromRenderInfo(eye, s.Desc, s.Info, MaxExtraEyeRotation);
    s.Eye = eye;
    return s;
}

// Owns the arrays of one mesh.
struct Mesh
{
    // Starts empty, so the destructor frees only nulls after a failed Build.
    DistortionMesh M = {nullptr, nullptr, 0, 0};
    Mesh() = default;
    // Copies are deleted so that two owners never free the same arrays.
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    ~Mesh() { FreeDistortionMeshArrays(M.pVertexData, M.pIndexData); }
    bool Build(const EyeSetup& s)
    {
        return CreateDistortionMesh(s.Info, s.Desc, s.Eye, 0, &M, s.Fov);
    }
    // Each row holds 65 vertices, 64 quads plus the closing edge, so row 1, column 0 is vertex 65.
    const DistortionMeshVertex& V(int row, int column) const { return M.pVertexData[row * 65 + column]; }
};

float Clamp1(float v)
{
    return v < -1 ? -1 : (v > 1 ? 1 : v);
}

// Screen point of a grid point, from the lens transforms.
Vector2f ScreenPointOf(const EyeSetup& s, int row, int column)
{
    const ScaleAndOffset2D map = NdcScaleAndOffsetFromFov(s.Fov);
    // Grid index 0..64 maps to target NDC -1..1 by i / 32 - 1; column 48 gives 0.5.
    const Vector2f tan = TargetNdcToTanAngle(map, Vector2f(column / 32.0f - 1, row / 32.0f - 1));
    const Vector2f p = TanAngleToScreenNdc(s.Desc, tan, false);
    // Clamped to -1..1, the range the built positions are compared against.
    return Vector2f(Clamp1(p.x), Clamp1(p.y));
}

} // namespace

TEST(DistortionMesh, LayoutIsTenFloats)
{
    // Ten floats with no padding: position, scan-out fraction, vignette, then three tangent pairs;
    // the finite check at the end walks them as a float array starting at ScreenPos.x.
    EXPECT_EQ(sizeof(DistortionMeshVertex), 40u);
    EXPECT_EQ(offsetof(DistortionMeshVertex, ScreenPos), 0u);
    EXPECT_EQ(offsetof(DistortionMeshVertex, TimewarpFraction), 8u);
    EXPECT_EQ(offsetof(DistortionMeshVertex, Vignette), 12u);
    EXPECT_EQ(offsetof(DistortionMeshVertex, TanAngleRed), 16u);
    EXPECT_EQ(offsetof(DistortionMeshVertex, TanAngleGreen), 24u);
    EXPECT_EQ(offsetof(DistortionMeshVertex, TanAngleBlue), 32u);
}

TEST(DistortionMesh, CountsAndIndexOrder)
{
    Mesh mesh;
    ASSERT_TRUE(mesh.Build(MakeEye(HmdType_Zeph2, StereoEye_Left)));
    // 65 x 65 = 4225 vertices; 64 x 64 = 4096 quads of two triangles with 6 indices each gives
    // 24576 indices.
    ASSERT_EQ(mesh.M.VertexCount, 4225u);
    ASSERT_EQ(mesh.M.IndexCount, 24576u);
    const UInt16* idx = mesh.M.pIndexData;

    // The listed quads fit an interleaved order, where bit 2k of the quad number is bit k of the
    // row and bit 2k+1 is bit k of the column, so quad 1024 is row 32 and quad 2048 is column 32;
    // the quad at row 0, column 32 is cut along the other diagonal.
    struct Quad
    {
        int q;
        UInt16 i[6];
    } quads[] = {
        {0, {0, 1, 65, 1, 66, 65}},                       // row 0, column 0
        {1, {65, 66, 130, 66, 131, 130}},                 // row 1, column 0
        {2, {1, 2, 66, 2, 67, 66}},                       // row 0, column 1
        {2048, {32, 33, 98, 98, 97, 32}},                 // row 0, column 32: other diagonal
        {1024, {2080, 2081, 2146, 2146, 2145, 2080}},     // row 32, column 0
        {3072, {2112, 2113, 2177, 2113, 2178, 2177}},     // row 32, column 32
        {4095, {4158, 4159, 4223, 4159, 4224, 4223}},     // row 63, column 63
    };
    for (const Quad& q : quads)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(idx[q.q * 6 + k], q.i[k]) << "quad " << q.q << " index " << k;

    // Every quad of the grid appears once, as two triangles covering it.
    std::set<int> seen;
    for (int q = 0; q < 4096; ++q)
    {
        const UInt16* t = idx + q * 6;
        // base starts above any valid index, so the minimum finds the quad's lowest corner.
        int base = 65 * 65;
        for (int k = 0; k < 6; ++k)
        {
            ASSERT_LT(t[k], 4225);
            base = std::min(base, int(t[k]));
        }
        const std::set<int> corners(t, t + 6);
        // These are the four corners of the quad whose top-left vertex is base; the check ignores
        // which diagonal splits it.
        const std::set<int> want = {base, base + 1, base + 65, base + 66};
        EXPECT_EQ(corners, want) << "quad " << q;
        // A base in the last column would join vertex 64 of one row to vertex 0 of the next row.
        EXPECT_NE(base % 65, 64) << "quad " << q << " wraps a row";
        seen.insert(base);
    }
    // 4096 distinct bases means no quad is listed twice.
    EXPECT_EQ(seen.size(), 4096u);
}

TEST(DistortionMesh, GreenTangentsFollowTheTargetGrid)
{
    for (TAV::HmdType type : {HmdType_Zeph1, HmdType_Zeph2})
    {
        for (StereoEye eye : {StereoEye_Left, StereoEye_Right})
        {
            const EyeSetup s = MakeEye(type, eye);
            Mesh mesh;
            ASSERT_TRUE(mesh.Build(s));
            const ScaleAndOffset2D map = NdcScaleAndOffsetFromFov(s.Fov);
            int unclamped = 0;
            for (int row = 0; row <= 64; row += 4)
            {
                for (int column = 0; column <= 64; column += 4)
                {
                    const Vector2f p = TanAngleToScreenNdc(
                        s.Desc, TargetNdcToTanAngle(map, Vector2f(column / 32.0f - 1, row / 32.0f - 1)), false);
                    // Points whose screen position reaches the panel edge get clamped, so their
                    // tangent no longer comes from the grid point, and they are skipped.
                    if (std::fabs(p.x) >= 1 || std::fabs(p.y) >= 1)
                        continue;
                    ++unclamped;
                    // Rendering samples the tangent the grid point was made from.
                    const Vector2f want = TargetNdcToTanAngle(map, Vector2f(column / 32.0f - 1, row / 32.0f - 1));
                    const Vector2f got = mesh.V(row, column).TanAngleGreen;
                    // The tolerance grows with the tangent, for example 0.006 at a tangent of 1.
                    EXPECT_NEAR(got.x, want.x, 3e-3 * (1 + std::fabs(want.x))) << type << "/" << eye << " " << row << "," << column;
                    EXPECT_NEAR(got.y, want.y, 3e-3 * (1 + std::fabs(want.y))) << type << "/" << eye << " " << row << "," << column;
                }
            }
            // More than 100 of the 17 x 17 = 289 sampled points must fall inside the panel.
            EXPECT_GT(unclamped, 100) << type << "/" << eye;

            // Row 0 is the top of the target, column 64 its right edge.
            EXPECT_LT(mesh.V(0, 32).TanAngleGreen.y, 0.0f);
            EXPECT_GT(mesh.V(64, 32).TanAngleGreen.y, 0.0f);
            EXPECT_LT(mesh.V(32, 0).TanAngleGreen.x, 0.0f);
            EXPECT_GT(mesh.V(32, 64).TanAngleGreen.x, 0.0f);
        }
    }
}

TEST(DistortionMesh, CentreAndCornerVertices)
{
    for (TAV::HmdType type : {HmdType_Zeph1, HmdType_Zeph2})
    {
        for (StereoEye eye : {StereoEye_Left, StereoEye_Right})
        {
            const EyeSetup s = MakeEye(type, eye);
            Mesh mesh;
            ASSERT_TRUE(mesh.Build(s));
            const bool right = eye == StereoEye_Right;
            const std::string what = std::to_string(type) + "/" + std::to_string(eye);

            const ScaleAndOffset2D map = NdcScaleAndOffsetFromFov(s.Fov);
            for (int row : {0, 6, 32, 58, 64})
            {
                for (int column : {0, 6, 32, 58, 64})
                {
                    const DistortionMeshVertex& v = mesh.V(row, column);
                    const Vector2f p = ScreenPointOf(s, row, column);
                    // Position on the whole panel: the eye's half, y up.
                    EXPECT_NEAR(v.ScreenPos.x, p.x / 2 + (right ? 0.5f : -0.5f), 1e-6) << what;
                    EXPECT_NEAR(v.ScreenPos.y, -p.y, 1e-6) << what;
                    Vector2f red, green, blue;
                    // The colour tangents come from the clamped screen point.
                    ScreenNdcToTanAngleChroma(s.Desc, p, &red, &green, &blue);
                    EXPECT_NEAR(v.TanAngleRed.x, red.x, 1e-6) << what;
                    EXPECT_NEAR(v.TanAngleGreen.y, green.y, 1e-6) << what;
                    EXPECT_NEAR(v.TanAngleBlue.x, blue.x, 1e-6) << what;
                    // Fade: the outer edge (away from the nose) is steeper on
                    // the first generation.
                    Vector2f t = TanAngleToTargetNdc(map, v.TanAngleGreen);
                    // Mirrored for the right eye so that one formula serves both eyes.
                    if (right)
                        t.x = -t.x;
                    const bool z1 = type == HmdType_Zeph1;
                    const double outer = z1 ? 0.075 : 0.1, inner = z1 ? 0.3 : 0.1, bias = z1 ? 0.25 : 0.6;
                    // The fade is the smallest distance to a target edge or to the screen edge,
                    // each divided by its width, plus the bias and capped at 1. For the first
                    // generation with t.x = 0.97 and every other term larger, it is 0.03 / 0.075 +
                    // 0.25 = 0.65.
                    double fade = std::min({(1 - t.x) / outer, (1 + t.x) / inner, (1 - t.y) / inner,
                                            (1 + t.y) / inner,
                                            (1 - std::max(std::fabs(p.x), std::fabs(p.y))) / outer});
                    fade = std::min(fade + bias, 1.0);
                    EXPECT_NEAR(v.Vignette, fade, 1e-5) << what << " " << row << "," << column;
                    EXPECT_LE(v.Vignette, 1.0f) << what;
                }
            }

            // The target centre looks along its own axis and is not faded.
            const Vector2f axis = TargetNdcToTanAngle(map, Vector2f(0, 0));
            EXPECT_NEAR(mesh.V(32, 32).TanAngleGreen.x, axis.x, 2e-3) << what;
            EXPECT_NEAR(mesh.V(32, 32).TanAngleGreen.y, axis.y, 2e-3) << what;
            // The centre sits far enough from every edge that the cap gives exactly 1.
            EXPECT_EQ(mesh.V(32, 32).Vignette, 1.0f) << what;

            // Corners of the target are at the fade's floor, the bias.
            const float bias = type == HmdType_Zeph1 ? 0.25f : 0.6f;
            for (int row : {0, 64})
                for (int column : {0, 64})
                    EXPECT_NEAR(mesh.V(row, column).Vignette, bias, 0.05f) << what << " " << row << "," << column;
        }
    }
}

TEST(DistortionMesh, ScanOutFractionByShutter)
{
    // Shutter_LAST and 9 lie outside the known shutter types and give 0, the same as a global
    // shutter.
    struct Case
    {
        SInt32 shutter;
        StereoEye eye;
        int kind; // 0 zero, 1 y/2+0.5, 2 x/4+0.25(+0.5), 3 0.75-x/4(-0.5)
    } cases[] = {
        {Shutter_Global, StereoEye_Left, 0},
        {Shutter_RollingTopToBottom, StereoEye_Left, 1},
        {Shutter_RollingTopToBottom, StereoEye_Right, 1},
        {Shutter_RollingLeftToRight, StereoEye_Left, 2},
        {Shutter_RollingLeftToRight, StereoEye_Right, 2},
        {Shutter_RollingRightToLeft, StereoEye_Left, 3},
        {Shutter_RollingRightToLeft, StereoEye_Right, 3},
        {Shutter_LAST, StereoEye_Left, 0},
        {9, StereoEye_Right, 0},
    };
    for (const Case& c : cases)
    {
        EyeSetup s = MakeEye(HmdType_Zeph2, c.eye);
        // The shutter is overridden after the render info is built, so only this field differs.
        s.Info.Shutter.Type = static_cast<ShutterType>(c.shutter);
        Mesh mesh;
        ASSERT_TRUE(mesh.Build(s));
        const bool right = c.eye == StereoEye_Right;
        for (int row : {0, 20, 64})
        {
            for (int column : {0, 40, 64})
            {
                const Vector2f p = ScreenPointOf(s, row, column);
                float want = 0;
                // Expected fractions come from the clamped point p. Top-to-bottom gives p.y / 2 +
                // 0.5. Left-to-right spreads each eye over a quarter of the range, so p.x = -1
                // gives 0 for the left eye and 0.5 for the right. Right-to-left mirrors that.
                switch (c.kind)
                {
                case 1: want = p.y / 2 + 0.5f; break;
                case 2: want = p.x / 4 + 0.25f + (right ? 0.5f : 0.0f); break;
                case 3: want = 0.75f - p.x / 4 - (right ? 0.5f : 0.0f); break;
                default: break;
                }
                EXPECT_NEAR(mesh.V(row, column).TimewarpFraction, want, 1e-6)
                    << "shutter " << c.shutter << " eye " << c.eye << " " << row << "," << column;
            }
        }
    }
    // Top to bottom: the first row is lit before the last.
    EyeSetup s = MakeEye(HmdType_Zeph1, StereoEye_Left);
    Mesh mesh;
    ASSERT_TRUE(mesh.Build(s));
    // With a top-to-bottom shutter, the first row gets the smaller fraction.
    EXPECT_LT(mesh.V(0, 32).TimewarpFraction, mesh.V(64, 32).TimewarpFraction);
}

TEST(DistortionMesh, DisplayRotationTurnsPositions)
{
    EyeSetup s = MakeEye(HmdType_Zeph2, StereoEye_Right);
    Mesh base;
    ASSERT_TRUE(base.Build(s));
    struct Case
    {
        int rotation;
        int ax, ay; // new (x, y) as signed picks of the old (a, b): 1 = a, 2 = b
    } cases[] = {
        {90, 2, -1},
        {180, -1, -2},
        {270, -2, 1},
    };
    for (const Case& c : cases)
    {
        // Only the rotation changes from the base setup, so positions can be compared for exact
        // equality; swapping and negating floats loses nothing, and 90 degrees gives (y, -x).
        s.Info.DisplayRotation = c.rotation;
        Mesh mesh;
        ASSERT_TRUE(mesh.Build(s));
        // Every 97th vertex, 44 samples spread over the grid.
        for (int i = 0; i < 4225; i += 97)
        {
            const Vector2f a = base.M.pVertexData[i].ScreenPos;
            auto pick = [&](int sel) { return (sel < 0 ? -1.0f : 1.0f) * (std::abs(sel) == 1 ? a.x : a.y); };
            EXPECT_EQ(mesh.M.pVertexData[i].ScreenPos.x, pick(c.ax)) << c.rotation << " vertex " << i;
            EXPECT_EQ(mesh.M.pVertexData[i].ScreenPos.y, pick(c.ay)) << c.rotation << " vertex " << i;
        }
    }
    // 45 is not a quarter turn; the build still succeeds but sets every position to 0.
    s.Info.DisplayRotation = 45;
    Mesh odd;
    ASSERT_TRUE(odd.Build(s));
    for (int i = 0; i < 4225; ++i)
    {
        ASSERT_EQ(odd.M.pVertexData[i].ScreenPos.x, 0.0f);
        ASSERT_EQ(odd.M.pVertexData[i].ScreenPos.y, 0.0f);
    }
}

TEST(DistortionMesh, EyesUseTheirHalfOfThePanel)
{
    for (StereoEye eye : {StereoEye_Left, StereoEye_Right})
    {
        Mesh mesh;
        ASSERT_TRUE(mesh.Build(MakeEye(HmdType_Zeph1, eye)));
        // Left-eye vertices must stay in x -1..0 and right-eye vertices in 0..1.
        for (UInt32 i = 0; i < mesh.M.VertexCount; ++i)
        {
            const Vector2f p = mesh.M.pVertexData[i].ScreenPos;
            if (eye == StereoEye_Left)
                ASSERT_TRUE(p.x >= -1 && p.x <= 0) << i;
            else
                ASSERT_TRUE(p.x >= 0 && p.x <= 1) << i;
            ASSERT_TRUE(p.y >= -1 && p.y <= 1) << i;
        }
    }
}

TEST(DistortionMesh, RefusesWithoutRecordOrAllocator)
{
    const EyeSetup s = MakeEye(HmdType_Zeph1, StereoEye_Left);
    // A null output mesh is refused.
    EXPECT_FALSE(CreateDistortionMesh(s.Info, s.Desc, s.Eye, 0, nullptr, s.Fov));

    Allocator* saved = Allocator::GetInstance();
    ASSERT_NE(saved, nullptr);
    // Filled with dummy values to show that a failed build resets all four fields.
    DistortionMesh m = {reinterpret_cast<DistortionMeshVertex*>(16), reinterpret_cast<UInt16*>(32), 7, 9};
    // With no allocator the arrays cannot be made; the instance is restored before any check, so a
    // failing assertion still leaves later tests with their allocator.
    Allocator::SetInstance(nullptr);
    const bool built = CreateDistortionMesh(s.Info, s.Desc, s.Eye, 0, &m, s.Fov);
    Allocator::SetInstance(saved);
    EXPECT_FALSE(built);
    EXPECT_EQ(m.pVertexData, nullptr);
    EXPECT_EQ(m.pIndexData, nullptr);
    EXPECT_EQ(m.VertexCount, 0u);
    EXPECT_EQ(m.IndexCount, 0u);
    // Freeing two nulls is accepted, which is what the Mesh destructor does after a failed Build.
    FreeDistortionMeshArrays(nullptr, nullptr);
}

TEST(DistortionMesh, ExtremeEyeReliefAndZeroIpdStayFinite)
{
    // Eye-to-plate distances from negative to far beyond the lens, each run with the eye at the
    // nose (0).
    const float plates[] = {-1.0f, 0.0f, 0.02f, 0.5f, 100.0f};
    for (TAV::HmdType type : {HmdType_Zeph1, HmdType_Zeph2})
    {
        for (float plate : plates)
        {
            for (StereoEye eye : {StereoEye_Left, StereoEye_Right})
            {
                const EyeSetup s = MakeEye(type, eye, plate, 0.0f);
                const float* f = &s.Fov.Up;
                for (int k = 0; k < 4; ++k)
                    ASSERT_TRUE(std::isfinite(f[k])) << type << " plate " << plate;
                // With the pupil at the nose one side may lie beyond the axis,
                // but the view keeps an area.
                EXPECT_GT(s.Fov.Left + s.Fov.Right, 0.0f) << type << " plate " << plate;
                EXPECT_GT(s.Fov.Up + s.Fov.Down, 0.0f) << type << " plate " << plate;
                const Sizei size = IdealRenderTargetSize(eye, s.Desc, s.Fov, 1.0f);
                // An eye far behind the lens sees a sliver: small, never negative.
                EXPECT_GE(size.w, 0);
                EXPECT_GE(size.h, 0);
                // Beyond 1 the sliver may round down to 0 pixels, so a positive area is required
                // only for nearer plates.
                if (plate < 1.0f)
                {
                    EXPECT_GT(size.w * size.h, 0) << type << " plate " << plate;
                }
                Mesh mesh;
                ASSERT_TRUE(mesh.Build(s));
                for (UInt32 i = 0; i < mesh.M.VertexCount; ++i)
                {
                    const float* v = &mesh.M.pVertexData[i].ScreenPos.x;
                    // Checks all 10 floats of each vertex, relying on the layout tested above.
                    for (int k = 0; k < 10; ++k)
                        ASSERT_TRUE(std::isfinite(v[k])) << type << " plate " << plate << " vertex " << i;
                }
            }
        }
    }
}
