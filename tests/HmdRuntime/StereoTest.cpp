/*
 * Checks the stereo helpers against values worked out by hand. It covers tangent fields of view
 * mapped to target NDC and UV, fields of view from eye position, lens and panel, render-target
 * sizing, viewport splitting, perspective and orthographic projections, and per-eye offsets. Small
 * builders make the inputs: Fov fills a FovTangents, FlatDesc sets lens centre and tangent scale
 * with a fixed 500 pixels-per-tangent density, and PeakedDesc switches that lens to a polynomial.
 * ExpectFov compares all four tangents under a label. Project applies a 4x4 matrix to a point and
 * divides by w, so the projection tests can check NDC directly.
 */
#include "HmdRuntime/TAV_Stereo.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TAV;

namespace {

FovTangents Fov(float up, float down, float left, float right)
{
    FovTangents f;
    f.Up = up;
    f.Down = down;
    f.Left = left;
    f.Right = right;
    return f;
}

// Reports each side separately, tagged with the case name and side, so a failure names the edge
// that drifted.
void ExpectFov(const FovTangents& got, const FovTangents& want, double tol, const char* what)
{
    EXPECT_NEAR(got.Up, want.Up, tol) << what << " Up";
    EXPECT_NEAR(got.Down, want.Down, tol) << what << " Down";
    EXPECT_NEAR(got.Left, want.Left, tol) << what << " Left";
    EXPECT_NEAR(got.Right, want.Right, tol) << what << " Right";
}

// A lens that does not distort: screen NDC maps linearly to tan-angles.
DistortionRenderDesc FlatDesc(Vector2f centre, Vector2f scale)
{
    DistortionRenderDesc d;
    d.Lens.Eqn = Distortion_LAST;
    d.LensCenter = centre;
    d.TanEyeAngleScale = scale;
    d.PixelsPerTanAngleAtCenter = Vector2f(500.0f, 500.0f);
    return d;
}

// scale(r^2) = 1 - r^2: the tangent t (1 - t^2) peaks inside the panel.
DistortionRenderDesc PeakedDesc()
{
    // Centre at the origin and unit scale, so only the polynomial bends the mapping.
    DistortionRenderDesc d = FlatDesc(Vector2f(0, 0), Vector2f(1, 1));
    d.Lens.Eqn = Distortion_Poly4;
    // With K = {1, -1, 0, 0} the scale is 1 - r^2; at r = 1 the edge tangent falls back to 0, so
    // the widest point lies inside the panel.
    d.Lens.K[0] = 1.0f;
    d.Lens.K[1] = -1.0f;
    d.Lens.K[2] = 0.0f;
    d.Lens.K[3] = 0.0f;
    return d;
}

struct Ndc
{
    double x, y, z;
};

// Multiplies the row-major M by (x, y, z, 1) and divides by the clip w; the tests only project
// points in front of the eye, where w is nonzero.
Ndc Project(const Matrix4f& m, double x, double y, double z)
{
    double c[4];
    for (int r = 0; r < 4; ++r)
        c[r] = m.M[r][0] * x + m.M[r][1] * y + m.M[r][2] * z + m.M[r][3];
    return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

} // namespace

// The rows match scale 2 / (Left + Right) and offset (Left - Right) / (Left + Right): left 1 and
// right 0.5 give 4/3 and 1/3, and up 2 with down 0.5 give 2 / 2.5 = 0.8 and 1.5 / 2.5 = 0.6.
TEST(Stereo, NdcScaleAndOffsetFromFov)
{
    struct Case
    {
        FovTangents fov;
        float sx, sy, ox, oy;
    } cases[] = {
        {Fov(1, 1, 1, 1), 1, 1, 0, 0},
        {Fov(1, 1, 1, 0.5f), 4.0f / 3, 1, 1.0f / 3, 0},
        {Fov(2, 0.5f, 1, 1), 1, 0.8f, 0, 0.6f},
    };
    for (const Case& c : cases)
    {
        const ScaleAndOffset2D m = NdcScaleAndOffsetFromFov(c.fov);
        EXPECT_FLOAT_EQ(m.Scale.x, c.sx);
        EXPECT_FLOAT_EQ(m.Scale.y, c.sy);
        EXPECT_NEAR(m.Offset.x, c.ox, 1e-6);
        EXPECT_NEAR(m.Offset.y, c.oy, 1e-6);
    }

    // The edges of the field of view land on the edges of the target.
    const FovTangents fov = Fov(1.3f, 0.9f, 1.1f, 0.7f);
    const ScaleAndOffset2D m = NdcScaleAndOffsetFromFov(fov);
    // Tangent y grows downwards here, so (-Left, -Up) is the top-left corner. With left 1.1 and
    // right 0.7, -1.1 × 2/1.8 + 0.4/1.8 = -1.
    const Vector2f topLeft = TanAngleToTargetNdc(m, Vector2f(-fov.Left, -fov.Up));
    const Vector2f bottomRight = TanAngleToTargetNdc(m, Vector2f(fov.Right, fov.Down));
    EXPECT_NEAR(topLeft.x, -1, 1e-6);
    EXPECT_NEAR(topLeft.y, -1, 1e-6);
    EXPECT_NEAR(bottomRight.x, 1, 1e-6);
    EXPECT_NEAR(bottomRight.y, 1, 1e-6);
}

TEST(Stereo, UvScaleAndOffsetMapsFovEdgesToViewportEdges)
{
    // A symmetric field has NDC scale 1 and offset 0. In a 640x800 viewport at (0,0) of a 1280x800
    // target, half-width 320 over 1280 gives scale 0.25 and the viewport centre 320/1280 gives
    // offset 0.25; vertically 400/800 gives 0.5 for both.
    const ScaleAndOffset2D ndc = NdcScaleAndOffsetFromFov(Fov(1, 1, 1, 1));
    const ScaleAndOffset2D uv =
        UvScaleAndOffsetFromNdc(ndc, Vector2i(0, 0), Sizei(640, 800), Sizei(1280, 800));
    EXPECT_FLOAT_EQ(uv.Scale.x, 0.25f);
    EXPECT_FLOAT_EQ(uv.Scale.y, 0.5f);
    EXPECT_FLOAT_EQ(uv.Offset.x, 0.25f);
    EXPECT_FLOAT_EQ(uv.Offset.y, 0.5f);

    // The viewport is off-centre and the field asymmetric, yet the field's corners must still land
    // on the viewport's corners in target UV.
    const FovTangents fov = Fov(1.2f, 0.8f, 1.0f, 0.5f);
    const ScaleAndOffset2D m = UvScaleAndOffsetFromNdc(NdcScaleAndOffsetFromFov(fov), Vector2i(640, 100),
                                                       Sizei(640, 600), Sizei(1280, 800));
    const Vector2f a = TanAngleToTargetNdc(m, Vector2f(-fov.Left, -fov.Up));
    const Vector2f b = TanAngleToTargetNdc(m, Vector2f(fov.Right, fov.Down));
    EXPECT_NEAR(a.x, 640.0 / 1280, 1e-6);
    EXPECT_NEAR(a.y, 100.0 / 800, 1e-6);
    EXPECT_NEAR(b.x, 1280.0 / 1280, 1e-6);
    EXPECT_NEAR(b.y, 700.0 / 800, 1e-6);
}

// The eye sits 0.01 m from a 0.035 m lens, 0.002 m right of and 0.001 m below its centre.
// Unrotated, Up = (0.0175 + 0.001) / 0.01 = 1.85 and Left = (0.0175 + 0.002) / 0.01 = 1.95, while
// the opposite sides shrink by the same amounts to 1.65 and 1.55.
TEST(Stereo, FovFromEyePosition)
{
    struct Case
    {
        const char* what;
        float rotation;
        FovTangents want;
    } cases[] = {
        {"no rotation", 0.0f, Fov(1.85f, 1.65f, 1.95f, 1.55f)},
        {"negative rotation", -0.3f, Fov(1.85f, 1.65f, 1.95f, 1.55f)},
        {"0.2 rad", 0.2f, Fov(2.0998924f, 1.9051334f, 2.1972719f, 1.8077539f)},
        {"30 degrees", 0.5235988f, Fov(2.2229454f, 2.0535781f, 2.3076290f, 1.9688945f)},
        {"beyond the cap", 1.0f, Fov(2.2229454f, 2.0535781f, 2.3076290f, 1.9688945f)},
    };
    // A negative rotation gives the unrotated result and 1 rad gives the same as 30 degrees, so
    // only rotations between 0 and about 0.5236 rad change the field.
    for (const Case& c : cases)
        ExpectFov(FovFromEyePosition(0.01f, 0.002f, 0.001f, 0.035f, c.rotation), c.want, 1e-5, c.what);
}

// With centre (0.2, -0.1) and scale (1, 2), the panel edges at NDC ±1 give Left 1 + 0.2, Right 1 -
// 0.2, Up 2 × 0.9 and Down 2 × 1.1.
TEST(Stereo, PhysicalScreenFovWalksTenPointsPerEdge)
{
    // Without distortion the panel edge is the widest point.
    ExpectFov(PhysicalScreenFov(StereoEye_Left, FlatDesc(Vector2f(0.2f, -0.1f), Vector2f(1, 2))),
              Fov(1.8f, 2.2f, 1.2f, 0.8f), 1e-6, "flat");

    // With t (1 - t^2) the largest of the ten samples t = i / 9 is i = 5.
    const float peak = 280.0f / 729.0f;
    // i = 5 gives 5/9 × 56/81 = 280/729, above i = 6 at 270/729 and i = 4 at 260/729, so the true
    // maximum near t = 0.577 is never sampled.
    ExpectFov(PhysicalScreenFov(StereoEye_Right, PeakedDesc()), Fov(peak, peak, peak, peak), 1e-6, "peaked");

    // Each side is the smaller of the request and the panel bound: 0.1 and 0.3 stand, while 5 and
    // 0.5 drop to 280/729.
    ExpectFov(ClampToPhysicalScreenFov(StereoEye_Left, PeakedDesc(), Fov(0.1f, 5, 0.3f, 0.5f)),
              Fov(0.1f, peak, 0.3f, peak), 1e-6, "clamped");
}

TEST(Stereo, FovFromRenderInfoPerEyeWithMinimumRelief)
{
    // The relief of 0.001 is raised to 0.006 m, so each tangent is (0.0175 ± offset) / 0.006. Up =
    // 0.0175 / 0.006 ≈ 2.9167 because the vertical offset is zero.
    HmdRenderInfo info;
    info.LensSeparation = 0.0635f;
    info.LensDiameter = 0.035f;
    info.EyeLeft.Relief = 0.001f; // closer than 6 mm counts as 6 mm
    info.EyeRight.Relief = 0.001f;
    info.EyeLeft.NoseToPupil = 0.032f;
    info.EyeRight.NoseToPupil = 0.030f;
    // Scale 100 puts the panel bounds far outside the eye-position field, so the panel only limits
    // the result in the PeakedDesc case below.
    const DistortionRenderDesc wide = FlatDesc(Vector2f(0, 0), Vector2f(100, 100));

    // Left eye: the pupil at 0.032 against half the lens separation, 0.03175, gives a horizontal
    // offset of -0.00025 m. So Left = 0.01725 / 0.006 = 2.875 and Right = 0.01775 / 0.006 ≈
    // 2.9583.
    ExpectFov(FovFromRenderInfo(StereoEye_Left, wide, info, 0.0f), Fov(2.9166667f, 2.9166667f, 2.875f, 2.9583333f),
              1e-5, "left");
    // Right eye: 0.030 - 0.03175 = -0.00175 m, giving Left = 0.01575 / 0.006 = 2.625 and Right =
    // 0.01925 / 0.006 ≈ 3.2083.
    ExpectFov(FovFromRenderInfo(StereoEye_Right, wide, info, 0.0f),
              Fov(2.9166667f, 2.9166667f, 2.625f, 3.2083333f), 1e-5, "right");

    info.EyeLeft.Relief = 0.006f;
    // At relief 0.006 the result must equal FovFromEyePosition with the derived -0.00025 m
    // horizontal offset, zero vertical offset and the rotation passed through.
    ExpectFov(FovFromRenderInfo(StereoEye_Left, wide, info, 0.3f),
              FovFromEyePosition(0.006f, -0.00025f, 0, 0.035f, 0.3f), 1e-5, "rotated");

    // The physical panel bounds the result.
    const float peak = 280.0f / 729.0f;
    ExpectFov(FovFromRenderInfo(StereoEye_Left, PeakedDesc(), info, 0.0f), Fov(peak, peak, peak, peak), 1e-6,
              "bounded");
}

// Each axis is density × (near + far tangent) × pixel density, rounded half up. With tangents
// summing to 1, 1119.5 becomes 1120 and 1119.4 becomes 1119; at density 2, 2239 and 2238.8 both
// become 2239.
TEST(Stereo, IdealRenderTargetSizeRoundsHalfUp)
{
    DistortionRenderDesc d = FlatDesc(Vector2f(0, 0), Vector2f(1, 1));
    d.PixelsPerTanAngleAtCenter = Vector2f(1119.5f, 1119.4f);
    const FovTangents fov = Fov(0.5f, 0.5f, 0.5f, 0.5f);
    const Sizei s = IdealRenderTargetSize(StereoEye_Left, d, fov, 1.0f);
    EXPECT_EQ(s.w, 1120);
    EXPECT_EQ(s.h, 1119);
    const Sizei s2 = IdealRenderTargetSize(StereoEye_Right, d, fov, 2.0f);
    EXPECT_EQ(s2.w, 2239);
    EXPECT_EQ(s2.h, 2239);
    // A degenerate field of view gives no pixels rather than a wrapped size.
    const Sizei z = IdealRenderTargetSize(StereoEye_Left, d, Fov(0, 0, 0, 0), 1.0f);
    EXPECT_EQ(z.w, 0);
    EXPECT_EQ(z.h, 0);
    // A NaN height yields 0, and a 1e30 width yields a positive width instead of a wrapped or
    // negative one.
    const Sizei n = IdealRenderTargetSize(StereoEye_Left, d, Fov(NAN, NAN, 1e30f, 1e30f), 1.0f);
    EXPECT_EQ(n.h, 0);
    EXPECT_GT(n.w, 0);
}

// An odd width of 1281 gives each eye 640 columns, with the right eye starting at 641 = 1281 -
// 640; the centre eye takes the left half.
TEST(Stereo, EyeViewportSplitsThePanel)
{
    struct Case
    {
        int rx, ry;
        StereoEye eye;
        Recti want;
    } cases[] = {
        {1281, 800, StereoEye_Left, Recti(0, 0, 640, 800)},
        {1281, 800, StereoEye_Right, Recti(641, 0, 640, 800)},
        {1920, 1080, StereoEye_Left, Recti(0, 0, 960, 1080)},
        {1920, 1080, StereoEye_Right, Recti(960, 0, 960, 1080)},
        {1920, 1080, StereoEye_Center, Recti(0, 0, 960, 1080)},
    };
    for (const Case& c : cases)
    {
        HmdRenderInfo info;
        info.Resolution = Sizei(c.rx, c.ry);
        EXPECT_EQ(EyeViewport(c.eye, info), c.want) << c.rx << " eye " << c.eye;
    }
}

TEST(Stereo, ProjectionMapsFovAndDepthRange)
{
    // In every convention the near top-left corner must reach NDC (-1, 1) and the far bottom-right
    // (1, -1). Depth runs -1..1 for OpenGL and 0..1 otherwise, reversed by flipZ; with both flipZ
    // and farAtInfinity the far plane lands at near / far = 0.001 instead of 0.
    const FovTangents fov = Fov(1.2f, 0.9f, 1.1f, 0.8f);
    const float n = 0.1f, f = 100.0f;
    struct Case
    {
        bool rightHanded, openGL, flipZ, farAtInfinity;
        double zNear, zFar;
    } cases[] = {
        {true, true, false, false, -1, 1},   {true, true, true, false, 1, -1},
        {true, false, false, false, 0, 1},   {true, false, true, false, 1, 0},
        {false, true, false, false, -1, 1},  {false, false, true, false, 1, 0},
        {true, true, true, true, 1, n / f},  {false, false, true, true, 1, n / f},
        {true, true, false, true, -1, 1},    {false, false, false, true, 0, 1},
    };
    for (const Case& c : cases)
    {
        const Matrix4f m =
            ProjectionFromFov(c.rightHanded, c.openGL, StereoEye_Left, c.flipZ, c.farAtInfinity, fov, n, f);
        // Right-handed views look down -Z and left-handed down +Z, so the test points are placed
        // in front of the eye for each.
        const double fwd = c.rightHanded ? -1.0 : 1.0;
        // Top-left corner of the near plane, bottom-right of the far plane (y up in view space).
        const Ndc a = Project(m, -fov.Left * n, fov.Up * n, fwd * n);
        const Ndc b = Project(m, fov.Right * f, -fov.Down * f, fwd * f);
        const std::string what = std::string(c.rightHanded ? "RH" : "LH") + (c.openGL ? " GL" : " 01") +
                                 (c.flipZ ? " flip" : "") + (c.farAtInfinity ? " inf" : "");
        EXPECT_NEAR(a.x, -1, 1e-5) << what;
        EXPECT_NEAR(a.y, 1, 1e-5) << what;
        EXPECT_NEAR(b.x, 1, 1e-5) << what;
        EXPECT_NEAR(b.y, -1, 1e-5) << what;
        EXPECT_NEAR(a.z, c.zNear, 1e-4) << what;
        EXPECT_NEAR(b.z, c.zFar, 1e-4) << what;
    }
    // farAtInfinity alone changes nothing.
    EXPECT_EQ(ProjectionFromFov(true, true, StereoEye_Left, false, true, fov, n, f),
              ProjectionFromFov(true, true, StereoEye_Right, false, false, fov, n, f));
}

TEST(Stereo, OrthoSubProjection)
{
    const float c = 0.9163311f;
    const FovTangents fov = Fov(1, 1, 1, 0.5f);
    // For this asymmetric field p has M[0][0] = 2 / 1.5 = 4/3 and M[0][2] = -1/3. The horizontal
    // offset is therefore shift × 4/3 + 1/3: about 0.3867 for the left eye, 0.28 for the right and
    // 1/3 for the centre.
    const Matrix4f p = ProjectionFromFov(true, true, StereoEye_Left, false, false, fov, 0.01f, 10000.0f);
    struct EyeCase
    {
        StereoEye eye;
        float shift;
    } eyes[] = {{StereoEye_Left, 0.04f}, {StereoEye_Right, -0.04f}, {StereoEye_Center, 0.0f}};
    for (const EyeCase& e : eyes)
    {
        // Eye separation 0.064 at 0.8 m: o = 0.064 / 2 / 0.8 = 0.04.
        const Matrix4f m = OrthoSubProjection(e.eye, p, false, false, c, c, 2, 2, 0.8f, 0.064f, 0, 0);
        EXPECT_NEAR(m.M[0][0], c * p.M[0][0], 1e-6) << e.eye;
        EXPECT_NEAR(m.M[0][3], e.shift * p.M[0][0] - p.M[0][2], 1e-6) << e.eye;
        EXPECT_NEAR(m.M[0][3], e.shift * 4 / 3 + 1.0 / 3, 1e-6) << e.eye;
        // The y scale is negated, so the vertical axis is flipped against the perspective one.
        EXPECT_NEAR(m.M[1][1], -p.M[1][1] * c, 1e-6) << e.eye;
        EXPECT_NEAR(m.M[1][3], -p.M[1][2], 1e-6) << e.eye;
        // This loop passes near and far both 0, so the whole depth row is zero.
        EXPECT_EQ(m.M[2][2], 0.0f);
        EXPECT_EQ(m.M[2][3], 0.0f);
        EXPECT_EQ(m.M[3][3], 1.0f);
        EXPECT_EQ(m.M[3][2], 0.0f);
        EXPECT_EQ(m.M[0][1], 0.0f);
        EXPECT_EQ(m.M[1][0], 0.0f);
    }

    struct DepthCase
    {
        bool flipZ, farAtInfinity;
        float n, f, m22, m23;
    } depths[] = {
        {false, false, 1.0f, 1.0005f, 0.0f, 1.0005f},
        {true, false, 1.0f, 1.0005f, 0.0f, 1.0f},
        {true, true, 0.1f, 100.0f, 0.0f, 0.1f},
        {false, false, 0.1f, 100.0f, 100.0f / (0.1f - 100.0f), 10.0f / (0.1f - 100.0f)},
        {false, true, 0.1f, 100.0f, 100.0f / (0.1f - 100.0f), 10.0f / (0.1f - 100.0f)},
        {true, false, 0.1f, 100.0f, 0.1f / (0.1f - 100.0f), -10.0f / (0.1f - 100.0f)},
    };
    // A range of only 0.0005 collapses depth to a constant: far without flip, near with flip.
    // Otherwise m22 = f / (n - f) and m23 = n f / (n - f), or n / (n - f) and -n f / (n - f) when
    // flipped. farAtInfinity only changes the flipped case, where the row becomes the constant
    // near.
    for (const DepthCase& d : depths)
    {
        const Matrix4f m = OrthoSubProjection(StereoEye_Left, p, d.flipZ, d.farAtInfinity, c, c, 2, 2, 0.8f,
                                              0.064f, d.n, d.f);
        EXPECT_NEAR(m.M[2][2], d.m22, 1e-6) << d.flipZ << d.farAtInfinity << " " << d.n << "-" << d.f;
        EXPECT_NEAR(m.M[2][3], d.m23, 1e-5) << d.flipZ << d.farAtInfinity << " " << d.n << "-" << d.f;
    }
}

// z is half the relief difference, (0.014 - 0.010) / 2 = 0.002, positive for the left eye and
// negative for the right. x is each eye's NoseToPupil, positive for the left and negative for the
// right. The centre eye or the zero flag gives the zero vector.
TEST(Stereo, HmdToEyeOffset)
{
    HmdRenderInfo info;
    info.EyeLeft.Relief = 0.010f;
    info.EyeRight.Relief = 0.014f;
    info.EyeLeft.NoseToPupil = 0.031f;
    info.EyeRight.NoseToPupil = 0.033f;
    struct Case
    {
        StereoEye eye;
        bool zero;
        Vector3f want;
    } cases[] = {
        {StereoEye_Left, false, Vector3f(0.031f, 0, 0.002f)},
        {StereoEye_Right, false, Vector3f(-0.033f, 0, -0.002f)},
        {StereoEye_Center, false, Vector3f(0, 0, 0)},
        {StereoEye_Left, true, Vector3f(0, 0, 0)},
        {StereoEye_Right, true, Vector3f(0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        const Vector3f v = HmdToEyeOffset(info, c.eye, c.zero);
        EXPECT_NEAR(v.x, c.want.x, 1e-7) << c.eye << c.zero;
        EXPECT_EQ(v.y, 0.0f);
        EXPECT_NEAR(v.z, c.want.z, 1e-7) << c.eye << c.zero;
    }
}
