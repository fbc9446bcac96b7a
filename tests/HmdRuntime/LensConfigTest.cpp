/*
 * Tests the lens distortion model: the radial scale for each equation, the Catmull-Rom knot spline
 * checked against a reference, the exact and approximate inverses, the four-point cubic fit, the
 * 36-byte packed form and the chain of pixel, screen, tan-angle and target transforms. Lenses come
 * from two helpers: a hand-built second-generation lens, and LensConfigForEyeRelief for a given
 * eye cup. Most checks compare against RefSpline and RefScale from the test support header. A
 * lens's inverse tables depend on its forward knots and MaxInvR, so a hand-built lens must set
 * those before calling SetUpInverseApprox. The pack and unpack tests also check that a refused
 * call leaves its output untouched.
 */
#include "HmdRuntime/TAV_LensConfig.h"
#include "HmdRuntime/TAV_HmdRenderInfo.h"

#include "HmdMathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace TAV;
using HmdMathTest::RefScale;
using HmdMathTest::RefSpline;

namespace {

// The second-generation lens: one knot set, every value inside the packed range.
LensConfig SecondGenLens()
{
    // Every knot lies between 1.003 and 1.38, well under the limit of 4 for packed knots, so this
    // lens packs; the first-generation default lens does not.
    static const float k[11] = {1.003f, 1.02f, 1.042f, 1.066f, 1.094f, 1.126f,
                                1.162f, 1.203f, 1.25f, 1.31f, 1.38f};
    LensConfig l;
    l.Eqn = Distortion_CatmullRom10;
    for (int i = 0; i < 11; ++i)
        l.K[i] = k[i];
    l.MaxR = 1.0f;
    l.MetersPerTanAngleAtCenter = 0.036f;
    l.ChromaticAberration[0] = -0.0112f;
    l.ChromaticAberration[1] = -0.015f;
    l.ChromaticAberration[2] = 0.0187f;
    l.ChromaticAberration[3] = 0.015f;
    // MaxInvR is the distorted radius at the lens edge: MaxR times the scale at rsq = MaxR
    // squared, which is 1 here. SetUpInverseApprox reads MaxInvR, so MaxInvR has to be set first.
    l.MaxInvR = l.MaxR * l.DistortionScale(1.0f);
    l.SetUpInverseApprox();
    return l;
}

// Only EyeCup is set, so every other render-info field keeps its default when the eye-relief
// lookup runs.
LensConfig LensForCup(EyeCupType cup, float eyeRelief, DistortionEquation eqn = Distortion_CatmullRom10)
{
    HmdRenderInfo info;
    info.EyeCup = cup;
    return LensConfigForEyeRelief(info, eqn, eyeRelief);
}

} // namespace

// The default lens is RecipPoly4 with K0 = 1 and all other terms 0, so the scale is 1 / 1 for any
// rsq and the approximate inverse returns its input.
TEST(LensConfig, IdentityLensHasNoDistortion)
{
    LensConfig l;
    EXPECT_EQ(l.Eqn, Distortion_RecipPoly4);
    EXPECT_EQ(l.K[0], 1.0f);
    EXPECT_EQ(l.InvK[0], 1.0f);
    for (int i = 1; i < 11; ++i)
    {
        EXPECT_EQ(l.K[i], 0.0f);
        EXPECT_EQ(l.InvK[i], 0.0f);
    }
    EXPECT_EQ(l.MaxR, 1.0f);
    EXPECT_EQ(l.MaxInvR, 1.0f);
    EXPECT_EQ(l.MetersPerTanAngleAtCenter, 0.05f);
    for (float rsq : {0.0f, 0.5f, 2.0f})
    {
        EXPECT_FLOAT_EQ(l.DistortionScale(rsq), 1.0f);
        EXPECT_FLOAT_EQ(l.DistortionInverseApprox(std::sqrt(rsq)), std::sqrt(rsq));
    }
}

TEST(LensConfig, DistortionScaleByEquation)
{
    struct Case
    {
        // Kept as SInt32 rather than the enum so that the out-of-range equations 3 and -1 can be
        // stored.
        SInt32 eqn;
        float rsq;
        float expected;
    } cases[] = {
        // K = 1, 0.5, 0.25, 0.125: 1 + 2 (0.5 + 2 (0.25 + 2 x 0.125)) = 4.
        {Distortion_Poly4, 2.0f, 4.0f},
        {Distortion_Poly4, 0.0f, 1.0f},
        {Distortion_RecipPoly4, 2.0f, 0.25f},
        {Distortion_RecipPoly4, 1.0f, 1.0f / 1.875f},
        // Unknown equations do not distort.
        {3, 2.0f, 1.0f},
        {-1, 2.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        LensConfig l;
        l.Eqn = c.eqn;
        l.K[0] = 1.0f;
        l.K[1] = 0.5f;
        l.K[2] = 0.25f;
        l.K[3] = 0.125f;
        // RecipPoly4 takes the reciprocal of the same polynomial: at rsq = 1 it is 1 / (1 + 0.5 +
        // 0.25 + 0.125) = 1 / 1.875, and at rsq = 2 it is 1 / 4 = 0.25.
        EXPECT_FLOAT_EQ(l.DistortionScale(c.rsq), c.expected) << "eqn " << c.eqn << " rsq " << c.rsq;
    }
}

// The spline argument is a knot index, so x = k returns K[k] for k from 1 to 10. At x = 0 the
// value is 1 whatever K0 holds.
TEST(LensConfig, SplineHitsKnotsButStartsAtOne)
{
    const float K[11] = {2.0f, 1.1f, 1.3f, 1.2f, 1.7f, 2.1f, 2.0f, 2.6f, 3.3f, 3.9f, 4.4f};
    EXPECT_FLOAT_EQ(EvaluateLensSpline(K, 0.0f), 1.0f); // not K0
    for (int k = 1; k <= 10; ++k)
        EXPECT_FLOAT_EQ(EvaluateLensSpline(K, static_cast<float>(k)), K[k]) << k;
}

TEST(LensConfig, SplineLinearKnotsHandValues)
{
    // K[i] = i: interior segments reproduce the line, the first segment runs
    // from 1 to 1 with unit tangents, and beyond 10 the line goes on.
    float K[11];
    for (int i = 0; i < 11; ++i)
        K[i] = static_cast<float>(i);
    struct Case
    {
        float x, expected;
    } cases[] = {
        {1.5f, 1.5f}, {4.25f, 4.25f}, {9.75f, 9.75f}, {10.5f, 10.5f}, {12.5f, 12.5f},
        // s = t = 0.5: 0.25 (2 x 1 + 0.5) + 0.25 (2 x 1 - 0.5) = 1.
        {0.5f, 1.0f},
        // t = -0.5 continues the first cubic: 2.25 (0 - 0.5) + 0.25 (4 - 1.5) = -0.5.
        {-0.5f, -0.5f},
    };
    // The tolerance of 1e-5 allows for float rounding in the cubic terms.
    for (const Case& c : cases)
        EXPECT_NEAR(EvaluateLensSpline(K, c.x), c.expected, 1e-5) << "x " << c.x;
}

TEST(LensConfig, SplineMatchesReferenceAcrossRange)
{
    const LensConfig first = LensForCup(EyeCup_Zeph1A, 0.0f);
    const LensConfig second = SecondGenLens();
    for (const LensConfig* l : {&first, &second})
    {
        for (int i = -10; i <= 130; ++i)
        {
            // Multiplying the index rather than adding 0.1 repeatedly avoids drift. The range runs
            // from -1.0 to 13.0, covering the extrapolation below 0 and past knot 10.
            const float x = i * 0.1f;
            const double ref = RefSpline(l->K, x);
            // The tolerance is absolute for small values and relative once the reference exceeds 1
            // in magnitude.
            EXPECT_NEAR(EvaluateLensSpline(l->K, x), ref, 1e-4 * std::fmax(1.0, std::fabs(ref)))
                << "x " << x;
        }
    }
}

// Green is the plain scale; red multiplies it by 1 + CA0 + rsq CA1 and blue by 1 + CA2 + rsq CA3.
// At rsq 0.49 that gives about 0.98145 for red and 1.02605 for blue.
TEST(LensConfig, ChromaFactorsFollowAberrationTerms)
{
    LensConfig l = SecondGenLens();
    const float rsq = 0.49f;
    const DistortionScaleRGB s = l.DistortionScaleChroma(rsq);
    const double g = RefScale(l, rsq);
    EXPECT_NEAR(s.Green, g, 1e-5);
    EXPECT_NEAR(s.Red, g * (1 - 0.0112 + rsq * -0.015), 1e-5);
    EXPECT_NEAR(s.Blue, g * (1 + 0.0187 + rsq * 0.015), 1e-5);
}

TEST(LensConfig, InverseOfForwardAcrossLensRadius)
{
    struct Lens
    {
        const char* name;
        LensConfig lens;
    } lenses[] = {
        {"first-gen cup A default", LensForCup(EyeCup_Zeph1A, 0.0f)},
        {"first-gen cup B 11mm", LensForCup(EyeCup_Zeph1B, 0.011f)},
        {"first-gen cup C far", LensForCup(EyeCup_Zeph1C, 0.03f)},
        {"second-gen", SecondGenLens()},
        {"prototype cup", LensForCup(EyeCup_ZephHD2A, 0.015f)},
        {"reciprocal poly", LensForCup(EyeCup_TamskA, 0.007f, Distortion_RecipPoly4)},
    };
    for (const Lens& c : lenses)
    {
        const LensConfig& l = c.lens;
        for (int i = 0; i <= 20; ++i)
        {
            // There are 21 undistorted radii d from 0 to MaxR. Each is pushed forward to r = d
            // scale(d squared), and the inverse must land within 0.1% of MaxR.
            const float d = l.MaxR * i / 20.0f;
            const float r = d * l.DistortionScale(d * d);
            EXPECT_NEAR(l.DistortionInverse(r), d, 1e-3f * l.MaxR) << c.name << " d " << d;
        }
    }
    // Zero must map back to exactly zero, not merely to something near it.
    EXPECT_EQ(SecondGenLens().DistortionInverse(0.0f), 0.0f);
}

TEST(LensConfig, ApproxInverseAgreesWithSearchAtItsKnots)
{
    for (const LensConfig& l : {SecondGenLens(), LensForCup(EyeCup_Zeph1A, 0.0f),
                                LensForCup(EyeCup_ZephHD2A, 0.0f)})
    {
        ASSERT_EQ(l.Eqn, Distortion_CatmullRom10);
        EXPECT_EQ(l.InvK[0], 1.0f);
        for (int i = 1; i <= 10; ++i)
        {
            // The inverse knots sit evenly in r squared: r squared over MaxInvR squared is i / 10.
            // At these points the approximation must match the search to 1e-4 of MaxInvR.
            const float r = std::sqrt(i / 10.0f) * l.MaxInvR;
            EXPECT_NEAR(l.DistortionInverseApprox(r), l.DistortionInverse(r), 1e-4f * l.MaxInvR) << i;
        }
    }
    // Where the knots are dense the approximation is usable between them too.
    const LensConfig l = SecondGenLens();
    // Between knots only the second-generation lens is held to 1e-3, since its inverse knots are
    // dense enough.
    for (int i = 0; i <= 20; ++i)
    {
        const float d = i / 20.0f;
        const float r = d * l.DistortionScale(d * d);
        EXPECT_NEAR(l.DistortionInverseApprox(r), d, 1e-3f) << d;
    }
}

TEST(LensConfig, RecipPolyApproxInverseFitsFourSamples)
{
    // The eye-relief path must honour the requested reciprocal-polynomial equation, or the fit
    // below is never exercised.
    LensConfig l = LensForCup(EyeCup_TamskA, 0.0f, Distortion_RecipPoly4);
    ASSERT_EQ(l.Eqn, Distortion_RecipPoly4);
    // The fit passes through r = 0.4, 0.8 and 1.5 x MaxInvR exactly.
    for (float f : {0.4f, 0.8f, 1.5f})
    {
        const float r = f * l.MaxInvR;
        EXPECT_NEAR(l.DistortionInverseApprox(r), l.DistortionInverse(r), 1e-4f) << f;
    }
}

TEST(LensConfig, SetUpInverseApproxLeavesInvKWhenItCannot)
{
    // Unknown equation: nothing touched.
    LensConfig l;
    l.Eqn = 5;
    for (int i = 0; i < 11; ++i)
        l.InvK[i] = 0.5f + i;
    // An unknown equation leaves InvK as it was, and the approximate inverse then returns its
    // input unchanged, here 0.7.
    l.SetUpInverseApprox();
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(l.InvK[i], 0.5f + i);
    EXPECT_FLOAT_EQ(l.DistortionInverseApprox(0.7f), 0.7f);

    // Reciprocal polynomial with MaxInvR 0: the fit sees four equal x and fails.
    LensConfig p;
    // The default Eqn is RecipPoly4, so this exercises the polynomial fit with every sample radius
    // at 0.
    p.MaxInvR = 0.0f;
    for (int i = 0; i < 11; ++i)
        p.InvK[i] = 2.0f + i;
    p.SetUpInverseApprox();
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(p.InvK[i], 2.0f + i);

    // Spline with MaxInvR 0 must not fill InvK with 0 / 0.
    LensConfig s = SecondGenLens();
    s.MaxInvR = 0.0f;
    s.SetUpInverseApprox();
    // A failed spline setup may change InvK but must not leave NaN or infinity in it.
    EXPECT_TRUE(HmdMathTest::AllFinite(s.InvK, 11));
}

TEST(LensConfig, FitCubicThroughPoints)
{
    // y = 2 - x + 0.5 x^2 + 0.25 x^3.
    const float x[4] = {0.0f, 1.0f, 2.0f, 3.0f};
    float y[4];
    for (int i = 0; i < 4; ++i)
        y[i] = 2.0f - x[i] + 0.5f * x[i] * x[i] + 0.25f * x[i] * x[i] * x[i];
    // Coefficients come back low order first, with c[i] multiplying x to the power i.
    float c[4] = {};
    ASSERT_TRUE(FitCubicThroughPoints(c, x, y));
    EXPECT_NEAR(c[0], 2.0f, 1e-5);
    EXPECT_NEAR(c[1], -1.0f, 1e-5);
    EXPECT_NEAR(c[2], 0.5f, 1e-5);
    EXPECT_NEAR(c[3], 0.25f, 1e-5);

    // Unordered, non-integer abscissae through a line.
    const float x2[4] = {0.3f, -1.2f, 2.5f, 0.9f};
    float y2[4];
    for (int i = 0; i < 4; ++i)
        y2[i] = 3.0f * x2[i] - 1.0f;
    // A cubic through four points of a line must have zero quadratic and cubic terms, whatever
    // order the x values come in.
    ASSERT_TRUE(FitCubicThroughPoints(c, x2, y2));
    EXPECT_NEAR(c[0], -1.0f, 1e-5);
    EXPECT_NEAR(c[1], 3.0f, 1e-5);
    EXPECT_NEAR(c[2], 0.0f, 1e-5);
    EXPECT_NEAR(c[3], 0.0f, 1e-5);

    // A repeated abscissa makes the fit fail. It reuses y from the first case, and the output
    // array must keep its old values.
    const float dup[4] = {0.0f, 1.0f, 1.0f, 3.0f};
    float keep[4] = {7.0f, 8.0f, 9.0f, 10.0f};
    EXPECT_FALSE(FitCubicThroughPoints(keep, dup, y));
    EXPECT_EQ(keep[0], 7.0f);
    EXPECT_EQ(keep[3], 10.0f);
}

TEST(LensConfig, PackedBytesHandValues)
{
    // The packed form holds 18 little-endian 16-bit words: version, 11 knots, MaxR, metres per tan
    // angle and four aberration terms.
    ASSERT_EQ(LensConfigPackedSize(), 36u);
    const LensConfig l = SecondGenLens();
    UInt8 buf[36];
    ASSERT_TRUE(PackLensConfig(buf, sizeof(buf), l));
    // Reads a little-endian 16-bit word at a byte offset.
    auto u16 = [&](int off) { return buf[off] | (buf[off + 1] << 8); };
    EXPECT_EQ(u16(0), 1);                        // version
    EXPECT_EQ(u16(2), 16433);                    // 1.003 x 2^14 = 16433.15
    EXPECT_EQ(u16(22), 22610);                   // 1.38 x 2^14 = 22609.92
    EXPECT_EQ(u16(24), 16384);                   // MaxR 1
    // Metres use a 2^19 scale, so the largest value that fits is under 65536 / 524288 = 0.125,
    // which is why 0.2 is refused later.
    EXPECT_EQ(u16(26), 18874);                   // 0.036 x 2^19 = 18874.37
    // Aberration terms are stored offset by 32768 on a 2^19 scale and rounded to nearest, so a
    // signed term in about plus or minus 0.0625 fits.
    EXPECT_EQ(u16(28), 26896);                   // 32768.5 - 0.0112 x 2^19
    EXPECT_EQ(u16(30), 24904);                   // 32768.5 - 0.015 x 2^19
    EXPECT_EQ(u16(32), 42572);                   // 32768.5 + 0.0187 x 2^19 = 42572.6
    EXPECT_EQ(u16(34), 40632);                   // 32768.5 + 0.015 x 2^19
}

TEST(LensConfig, PackUnpackRoundTrip)
{
    for (const LensConfig& in : {SecondGenLens(), LensForCup(EyeCup_ZephHD2A, 0.012f),
                                 LensForCup(EyeCup_Zeph1A, 0.0177f)})
    {
        // A buffer larger than 36 bytes is accepted for both packing and unpacking.
        UInt8 buf[40];
        ASSERT_TRUE(PackLensConfig(buf, sizeof(buf), in));
        LensConfig out;
        ASSERT_TRUE(UnpackLensConfig(&out, buf, sizeof(buf)));
        EXPECT_EQ(out.Eqn, Distortion_CatmullRom10);
        for (int i = 0; i < 11; ++i)
            EXPECT_NEAR(out.K[i], in.K[i], 1.0 / 16384) << i;
        EXPECT_NEAR(out.MaxR, in.MaxR, 1.0 / 16384);
        EXPECT_NEAR(out.MetersPerTanAngleAtCenter, in.MetersPerTanAngleAtCenter, 1.0 / 524288);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(out.ChromaticAberration[i], in.ChromaticAberration[i], 1.0 / 524288) << i;
        // The inverse is rebuilt for the unpacked knots.
        EXPECT_NEAR(out.MaxInvR, out.MaxR * RefScale(out, out.MaxR * out.MaxR), 1e-4);
        EXPECT_EQ(out.InvK[0], 1.0f);
        const float r = std::sqrt(0.5f) * out.MaxInvR; // a knot of the inverse
        EXPECT_NEAR(out.DistortionInverseApprox(r), out.DistortionInverse(r), 1e-4);
    }

    // Packing ignores the equation: a polynomial lens comes back as a spline.
    LensConfig poly = SecondGenLens();
    poly.Eqn = Distortion_Poly4;
    UInt8 buf[36];
    ASSERT_TRUE(PackLensConfig(buf, sizeof(buf), poly));
    LensConfig out;
    ASSERT_TRUE(UnpackLensConfig(&out, buf, sizeof(buf)));
    EXPECT_EQ(out.Eqn, Distortion_CatmullRom10);
}

TEST(LensConfig, UnpackRefusesBadBuffersAndLeavesOutput)
{
    UInt8 good[36];
    ASSERT_TRUE(PackLensConfig(good, sizeof(good), SecondGenLens()));

    struct Case
    {
        const char* name;
        std::vector<UInt8> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"35 bytes", std::vector<UInt8>(good, good + 35)});
    cases.push_back({"1 byte", std::vector<UInt8>(good, good + 1)});
    cases.push_back({"empty", {}});
    std::vector<UInt8> v2(good, good + 36);
    v2[0] = 2;
    cases.push_back({"version 2", v2});
    std::vector<UInt8> v0(good, good + 36);
    v0[0] = 0;
    cases.push_back({"version 0", v0});
    std::vector<UInt8> zeroR(good, good + 36);
    // Bytes 24 and 25 hold MaxR.
    zeroR[24] = zeroR[25] = 0;
    cases.push_back({"MaxR 0", zeroR});
    // Knots all 0 except K0: the lens collapses and its inverse cannot be built.
    std::vector<UInt8> flat(good, good + 36);
    // Bytes 4 to 23 hold knots K1 to K10; K0 in bytes 2 and 3 is kept.
    for (int i = 4; i < 24; ++i)
        flat[i] = 0;
    cases.push_back({"collapsed knots", flat});

    for (const Case& c : cases)
    {
        LensConfig out;
        // Non-default values make any partial write by a failed unpack show up in the byte
        // comparison.
        out.K[5] = 123.0f;
        out.MaxR = 7.0f;
        LensConfig before = out;
        // The empty case passes a null pointer with size 0.
        EXPECT_FALSE(UnpackLensConfig(&out, c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size()))
            << c.name;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0) << c.name;
    }
    LensConfig out;
    EXPECT_FALSE(UnpackLensConfig(&out, nullptr, 36));
    EXPECT_FALSE(UnpackLensConfig(nullptr, good, 36));
}

TEST(LensConfig, PackRefusesValuesOutsideThePackedRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        // Selects which lens value to overwrite before packing.
        int field; // 0..10 K, 11 MaxR, 12 metres, 13..16 aberration
        float value;
        bool ok;
    } cases[] = {
        {"K just below 4", 3, 3.9999f, true},
        {"K at 4 wraps", 3, 4.0f, false},
        {"K 4.67", 10, 4.67f, false},
        {"K 11", 10, 11.0f, false},
        {"K negative", 2, -0.01f, false},
        {"K NaN", 0, nan, false},
        {"MaxR 5", 11, 5.0f, false},
        {"MaxR inf", 11, inf, false},
        {"metres 0.2", 12, 0.2f, false},
        {"metres negative", 12, -0.001f, false},
        {"aberration -0.0625", 13, -0.0625f, true},
        {"aberration 0.07", 14, 0.07f, false},
        {"aberration -0.07", 16, -0.07f, false},
        {"aberration NaN", 15, nan, false},
    };
    for (const Case& c : cases)
    {
        LensConfig l = SecondGenLens();
        if (c.field <= 10)
            l.K[c.field] = c.value;
        else if (c.field == 11)
            l.MaxR = c.value;
        else if (c.field == 12)
            l.MetersPerTanAngleAtCenter = c.value;
        else
            l.ChromaticAberration[c.field - 13] = c.value;
        UInt8 buf[36];
        // The 0xAB fill exposes any byte that a refused pack writes.
        std::memset(buf, 0xAB, sizeof(buf));
        EXPECT_EQ(PackLensConfig(buf, sizeof(buf), l), c.ok) << c.name;
        if (!c.ok)
        {
            for (UInt8 b : buf)
                ASSERT_EQ(b, 0xAB) << c.name << ": refused pack wrote to the buffer";
        }
    }

    // The first-generation default lens has knots above 4.
    UInt8 buf[36];
    EXPECT_FALSE(PackLensConfig(buf, sizeof(buf), LensForCup(EyeCup_Zeph1A, 0.0f)));
    // A 35-byte buffer is one byte short and must be refused, as must a null buffer.
    EXPECT_FALSE(PackLensConfig(buf, 35, SecondGenLens()));
    EXPECT_FALSE(PackLensConfig(nullptr, 36, SecondGenLens()));
}

TEST(LensConfig, ScreenAndTanAngleTransforms)
{
    DistortionRenderDesc desc;
    desc.Lens = SecondGenLens();
    desc.LensCenter = Vector2f(-0.1f, 0.05f);
    desc.TanEyeAngleScale = Vector2f(0.87f, 0.98f);

    // The lens centre looks straight ahead, and straight ahead maps back to it.
    const Vector2f t0 = ScreenNdcToTanAngle(desc, desc.LensCenter);
    EXPECT_EQ(t0.x, 0.0f);
    EXPECT_EQ(t0.y, 0.0f);
    // Both the exact and the approximate inverse must send straight ahead back to LensCenter
    // exactly.
    for (bool approx : {false, true})
    {
        const Vector2f c = TanAngleToScreenNdc(desc, Vector2f(0.0f, 0.0f), approx);
        EXPECT_EQ(c.x, desc.LensCenter.x);
        EXPECT_EQ(c.y, desc.LensCenter.y);
    }

    // Hand value: ndc (0.5, 0.5) -> v = (0.6 x 0.87, 0.45 x 0.98), scaled by the lens.
    const Vector2f t = ScreenNdcToTanAngle(desc, Vector2f(0.5f, 0.5f));
    const double vx = 0.6 * 0.87, vy = 0.45 * 0.98;
    const double s = RefScale(desc.Lens, vx * vx + vy * vy);
    EXPECT_NEAR(t.x, vx * s, 1e-5);
    EXPECT_NEAR(t.y, vy * s, 1e-5);

    Vector2f red, green, blue;
    ScreenNdcToTanAngleChroma(desc, Vector2f(0.5f, 0.5f), &red, &green, &blue);
    EXPECT_NEAR(green.x, t.x, 1e-6);
    EXPECT_NEAR(green.y, t.y, 1e-6);
    // Both red aberration terms are negative, so red scales by less than 1 relative to green, and
    // blue by more.
    EXPECT_LT(std::fabs(red.x), std::fabs(green.x)); // red bends less than green
    EXPECT_GT(std::fabs(blue.x), std::fabs(green.x));

    // Round trip over the eye's half of the panel.
    for (int i = -4; i <= 4; ++i)
    {
        for (int j = -4; j <= 4; ++j)
        {
            const Vector2f ndc(i * 0.2f, j * 0.2f);
            const Vector2f back = TanAngleToScreenNdc(desc, ScreenNdcToTanAngle(desc, ndc), false);
            EXPECT_NEAR(back.x, ndc.x, 2e-3) << i << "," << j;
            EXPECT_NEAR(back.y, ndc.y, 2e-3) << i << "," << j;
        }
    }
}

TEST(LensConfig, TargetNdcAndPixelTransforms)
{
    ScaleAndOffset2D map;
    map.Scale = Vector2f(0.8f, 1.25f);
    map.Offset = Vector2f(0.1f, -0.2f);
    const Vector2f tan(0.3f, -0.7f);
    // Target NDC is tan angle times Scale plus Offset, and TargetNdcToTanAngle undoes it.
    const Vector2f ndc = TanAngleToTargetNdc(map, tan);
    EXPECT_FLOAT_EQ(ndc.x, 0.3f * 0.8f + 0.1f);
    EXPECT_FLOAT_EQ(ndc.y, -0.7f * 1.25f - 0.2f);
    const Vector2f back = TargetNdcToTanAngle(map, ndc);
    EXPECT_NEAR(back.x, tan.x, 1e-6);
    EXPECT_NEAR(back.y, tan.y, 1e-6);

    // The rectangle is x, y, width and height, covering pixels 640 to 1280 across and 0 to 800
    // down.
    const Rect<int> rightEye(640, 0, 640, 800);
    struct Case
    {
        float px, py, nx, ny;
    } cases[] = {
        {640.0f, 0.0f, -1.0f, -1.0f},
        {960.0f, 400.0f, 0.0f, 0.0f},
        {1280.0f, 800.0f, 1.0f, 1.0f},
        {800.0f, 600.0f, -0.5f, 0.5f},
    };
    // Pixel to NDC is 2 (p - origin) / size - 1 with y not flipped. For 800 across that gives 2 x
    // 160 / 640 - 1 = -0.5, and for 600 down 2 x 600 / 800 - 1 = 0.5.
    for (const Case& c : cases)
    {
        const Vector2f n = ScreenPixelToScreenNdc(rightEye, Vector2f(c.px, c.py));
        EXPECT_FLOAT_EQ(n.x, c.nx);
        EXPECT_FLOAT_EQ(n.y, c.ny);
    }

    DistortionRenderDesc desc;
    desc.Lens = SecondGenLens();
    desc.LensCenter = Vector2f(0.0f, 0.0f);
    desc.TanEyeAngleScale = Vector2f(0.87f, 0.98f);
    const Vector2f a = ScreenPixelToTanAngle(rightEye, desc, Vector2f(800.0f, 600.0f));
    const Vector2f b = ScreenNdcToTanAngle(desc, Vector2f(-0.5f, 0.5f));
    // The pixel form must equal pixel to NDC followed by NDC to tan angle bit for bit, hence
    // EXPECT_EQ.
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    const Vector2f centre = ScreenPixelToTanAngle(rightEye, desc, Vector2f(960.0f, 400.0f));
    EXPECT_EQ(centre.x, 0.0f);
    EXPECT_EQ(centre.y, 0.0f);
}
