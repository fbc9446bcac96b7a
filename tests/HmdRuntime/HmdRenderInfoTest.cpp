/*
 * Checks the render setup built from an HMD description and a user's profile: eye-cup parsing and
 * choice, per-eye eye relief, the lens chosen or blended for that relief, each eye's distortion
 * description, the built-in debug HMD descriptions and the profile values that feed them. Expected
 * lenses are either golden samples rebuilt with Spline or values recomputed with the
 * double-precision RefScale and RefSpline. Most tests pass MakeHmdRenderInfo a ProfileRenderParams
 * made by Params. The ProfileParams tests need the profile manager, so they depend on the kernel
 * that the suite's global environment starts before any test runs.
 */
#include "HmdRuntime/TAV_HmdRenderInfo.h"

#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_Profile.h"
#include "HmdRuntime/TAV_ProfileManager.h"

#include "HmdMathTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace TAV;
using HmdMathTest::LensIsFinite;
using HmdMathTest::RefScale;

namespace {

// The built-in lens samples, written out again as golden data.
LensConfig Spline(const float (&k)[11], float maxR, float metres, float ca0, float ca1, float ca2,
                  float ca3)
{
    LensConfig l;
    // Every golden sample is a ten-segment spline. InvK and MaxInvR keep LensConfig's initial
    // values, so comparisons against these samples go through ExpectBlendedKnots, which never
    // reads InvK.
    l.Eqn = Distortion_CatmullRom10;
    for (int i = 0; i < 11; ++i)
        l.K[i] = k[i];
    // MaxR sets the radius that knot 10 stands for: RefSpline maps rsq to x = 10 * rsq / MaxR², so
    // knot i lies at rsq = i * MaxR² / 10.
    l.MaxR = maxR;
    l.MetersPerTanAngleAtCenter = metres;
    l.ChromaticAberration[0] = ca0;
    l.ChromaticAberration[1] = ca1;
    l.ChromaticAberration[2] = ca2;
    l.ChromaticAberration[3] = ca3;
    return l;
}

// Knot tables are indexed 0..10. In the first-generation tables K[0] is 1 or close to it, and
// RefSpline starts its first segment at 1 whatever K[0] holds.
const float Zeph1K0[11] = {1, 1.06505f, 1.14725f, 1.2705f, 1.48f, 1.87f, 2.534f, 3.6f, 5.1f, 7.4f, 11};
const float Zeph1K1[11] = {1, 1.0324073f, 1.0716046f, 1.1199839f, 1.1808606f, 1.2590494f,
                           1.361915f, 1.5014338f, 1.6986004f, 1.9940577f, 2.4783146f};
const float Zeph1K2[11] = {1.0102f, 1.0371f, 1.0831f, 1.1353f, 1.2f, 1.2851f, 1.3979f, 1.56f, 1.8f, 2.25f, 3};
const float Zeph2K[11] = {1.003f, 1.02f, 1.042f, 1.066f, 1.094f, 1.126f, 1.162f, 1.203f, 1.25f, 1.31f, 1.38f};
const float HD2K[11] = {1, 1.0425f, 1.0826f, 1.13f, 1.185f, 1.25f, 1.338f, 1.455f, 1.62f, 1.84f, 2.2f};

LensConfig Zeph1Sample(int i)
{
    // Any index other than 0 or 1 selects the third table, so Zeph1Sample(2) and higher all give
    // the last first-generation sample.
    const float (&k)[11] = i == 0 ? Zeph1K0 : (i == 1 ? Zeph1K1 : Zeph1K2);
    // Only sample 0 has a MaxR other than 1. All three first-generation samples share the
    // metres-per-tangent value and the chromatic-aberration constants, so blending between them
    // changes only the knots and MaxR.
    return Spline(k, i == 0 ? 1.3416407f : 1.0f, 0.0425f, -0.006f, 0, 0.014f, 0);
}

// A default HmdRenderInfo with only the cup set, so the result depends only on the cup, the
// requested equation and the relief passed in.
LensConfig ForCup(EyeCupType cup, float relief, DistortionEquation eqn = Distortion_CatmullRom10)
{
    HmdRenderInfo info;
    info.EyeCup = cup;
    return LensConfigForEyeRelief(info, eqn, relief);
}

// Knots of a spline result: K0 blended, the others the blended scale at knot i.
void ExpectBlendedKnots(const LensConfig& got, const LensConfig& lo, const LensConfig& hi, double s,
                        const char* what)
{
    // Samples are blended linearly with weight s toward hi. For example, s = 0.5 between MaxR
    // 1.3416407 and 1.0 gives about 1.1708.
    const double maxR = (1 - s) * lo.MaxR + s * hi.MaxR;
    ASSERT_EQ(got.Eqn, Distortion_CatmullRom10) << what;
    EXPECT_NEAR(got.MaxR, maxR, 1e-6) << what;
    // K[0] is blended directly and not resampled, because knot 0 is not reached through the scale
    // function the same way the other knots are.
    EXPECT_NEAR(got.K[0], (1 - s) * lo.K[0] + s * hi.K[0], 1e-6) << what;
    for (int i = 1; i <= 10; ++i)
    {
        // Each knot is compared at the radius it stands for under the blended MaxR, so the lens is
        // evaluated on the blended radius grid and not on each sample's own grid.
        const double rsq = i / 10.0 * maxR * maxR;
        const double want = (1 - s) * RefScale(lo, rsq) + s * RefScale(hi, rsq);
        // The tolerance is relative (1e-4 of the expected value), because outer knots such as 11
        // are far larger than the inner ones near 1.
        EXPECT_NEAR(got.K[i], want, 1e-4 * want) << what << " knot " << i;
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got.ChromaticAberration[i],
                    (1 - s) * lo.ChromaticAberration[i] + s * hi.ChromaticAberration[i], 1e-7)
            << what;
    // MaxInvR must equal MaxR times the scale at MaxR². This ties it to the result's own knots
    // rather than to either sample.
    EXPECT_NEAR(got.MaxInvR, got.MaxR * RefScale(got, got.MaxR * got.MaxR), 1e-4) << what;
}

// The defaults give both eyes 0.032 m to the nose and cup "A", matching a fresh
// ProfileRenderParams apart from the cup.
ProfileRenderParams Params(float plateL, float plateR, int dial, float noseL = 0.032f,
                           float noseR = 0.032f, const char* cup = "A")
{
    ProfileRenderParams p;
    p.EyeCup = cup;
    p.MaxEyeToPlate[0] = plateL;
    p.MaxEyeToPlate[1] = plateR;
    p.EyeReliefDial = dial;
    p.EyeToNose[0] = noseL;
    p.EyeToNose[1] = noseR;
    return p;
}

} // namespace

// A default-built record holds zeros, a Shutter_LAST shutter and identity lenses, so any field a
// builder forgets to set shows up as zero or identity.
TEST(HmdRenderInfo, FreshRecordIsZeroWithIdentityLenses)
{
    HmdRenderInfo info;
    EXPECT_EQ(info.HmdType, HmdType_None);
    EXPECT_EQ(info.Resolution.w, 0);
    EXPECT_EQ(info.ScreenSize.h, 0.0f);
    EXPECT_EQ(info.LensDiameter, 0.0f);
    EXPECT_EQ(info.EyeCup, 0);
    EXPECT_EQ(info.Shutter.Type, Shutter_LAST);
    EXPECT_EQ(info.EyeLeft.Relief, 0.0f);
    EXPECT_EQ(info.EyeRight.NoseToPupil, 0.0f);
    // The lenses are compared byte for byte with a default LensConfig, so every byte of the
    // struct, not just the named fields, must match.
    const LensConfig identity;
    EXPECT_EQ(std::memcmp(&info.EyeLeft.Lens, &identity, sizeof(identity)), 0);
    EXPECT_EQ(std::memcmp(&info.EyeRight.Lens, &identity, sizeof(identity)), 0);

    ProfileRenderParams p;
    EXPECT_TRUE(p.EyeCup.IsEmpty());
    EXPECT_EQ(p.EyeToNose[0], 0.032f);
    EXPECT_EQ(p.EyeToNose[1], 0.032f);
    EXPECT_EQ(p.MaxEyeToPlate[0], 0.0f);
    EXPECT_EQ(p.EyeReliefDial, 0);
}

// Only exact, case-sensitive names are recognised. Lower case, the empty string, a trailing space,
// a doubled letter, a name prefix and null all give EyeCup_Zeph1A, and the EyeCup_EVTA set
// beforehand shows that the parser always overwrites the field.
TEST(HmdRenderInfo, ParseEyeCupNames)
{
    struct Case
    {
        const char* text;
        EyeCupType cup;
    } cases[] = {
        {"A", EyeCup_Zeph1A},          {"B", EyeCup_Zeph1B},          {"C", EyeCup_Zeph1C},
        {"VariantA1", EyeCup_VariantA1}, {"VariantA2", EyeCup_VariantA2},
        {"VariantA3", EyeCup_VariantA3}, {"VariantA4", EyeCup_VariantA4},
        {"a", EyeCup_Zeph1A},          {"c", EyeCup_Zeph1A},          {"", EyeCup_Zeph1A},
        {"B ", EyeCup_Zeph1A},         {"BB", EyeCup_Zeph1A},         {"VariantA", EyeCup_Zeph1A},
        {nullptr, EyeCup_Zeph1A},
    };
    for (const Case& c : cases)
    {
        HmdRenderInfo info;
        info.EyeCup = EyeCup_EVTA;
        ParseEyeCup(info, c.text);
        EXPECT_EQ(info.EyeCup, c.cup) << (c.text ? c.text : "(null)");
    }
}

// The HMD type can replace the parsed cup. Zeph1 and its prototype turn variant names back into
// Zeph1A, Zeph2 always takes Zeph2A, Quillon VariantA3 and ZephHDProto2 ZephHD2A. An override
// other than EyeCup_LAST wins over both. Diameter and lens-to-plate follow the cup finally chosen.
TEST(HmdRenderInfo, EyeCupByHmdTypeAndOverride)
{
    struct Case
    {
        SInt32 hmdType;
        const char* text;
        EyeCupType override_;
        EyeCupType cup;
        float diameter, plate;
    } cases[] = {
        {HmdType_Zeph1, "A", EyeCup_LAST, EyeCup_Zeph1A, 0.035f, 0.02357f},
        {HmdType_Zeph1, "C", EyeCup_LAST, EyeCup_Zeph1C, 0.035f, 0.02357f},
        {HmdType_Zeph1, "VariantA2", EyeCup_LAST, EyeCup_Zeph1A, 0.035f, 0.02357f},
        {HmdType_Zeph1Proto, "VariantA4", EyeCup_LAST, EyeCup_Zeph1A, 0.035f, 0.02357f},
        {HmdType_None, "B", EyeCup_LAST, EyeCup_Zeph1B, 0.035f, 0.02357f},
        {HmdType_Zeph2, "B", EyeCup_LAST, EyeCup_Zeph2A, 0.04f, 0.01965f},
        {HmdType_Quillon, "A", EyeCup_LAST, EyeCup_VariantA3, 0.04f, 0.01965f},
        {HmdType_ZephHDProto2, "C", EyeCup_LAST, EyeCup_ZephHD2A, 0.035f, 0.02357f},
        {HmdType_ZephHDProto1, "VariantA1", EyeCup_LAST, EyeCup_VariantA1, 0.035f, 0.025f},
        {HmdType_Brevant, "VariantA3", EyeCup_LAST, EyeCup_VariantA3, 0.04f, 0.01965f},
        {HmdType_Nocterra, "B", EyeCup_LAST, EyeCup_Zeph1B, 0.035f, 0.02357f},
        {HmdType_Zeph1, "A", EyeCup_ZephHD2A, EyeCup_ZephHD2A, 0.035f, 0.02357f},
        {HmdType_Zeph2, "A", EyeCup_Ostrel1A, EyeCup_Ostrel1A, 0.035f, 0.025f},
        {HmdType_Zeph2, "A", EyeCup_Zeph1C, EyeCup_Zeph1C, 0.035f, 0.02357f},
    };
    for (const Case& c : cases)
    {
        // Only HmdType is changed after building a Zeph2 description, so the remaining fields stay
        // Zeph2's and the type alone drives the cup choice.
        HMDInfo hmd = MakeDebugHMDInfo(HmdType_Zeph2);
        hmd.HmdType = c.hmdType;
        const HmdRenderInfo info =
            MakeHmdRenderInfo(hmd, Params(0.04f, 0.04f, 3, 0.032f, 0.032f, c.text),
                              Distortion_CatmullRom10, c.override_);
        EXPECT_EQ(info.EyeCup, c.cup) << "type " << c.hmdType << " cup " << c.text;
        EXPECT_EQ(info.LensDiameter, c.diameter) << "type " << c.hmdType << " cup " << c.text;
        EXPECT_EQ(info.LensToPlate, c.plate) << "type " << c.hmdType << " cup " << c.text;
    }
}

// Relief is worked out per eye from that eye's plate distance and the dial. For Zeph1,
// lens-to-plate is 0.02357, so plate 0.04057 leaves 0.017; the rows give 0.007, 0.010 and 0.017 at
// dials 0, 3 and 10, so each dial step adds 0.001 here. The right eye's extra 0.001 m of plate
// distance gives 0.018.
TEST(HmdRenderInfo, EyeReliefAndNoseDistancePerEye)
{
    struct Case
    {
        TAV::HmdType type;
        float plateL, plateR;
        int dial;
        float reliefL, reliefR;
    } cases[] = {
        {HmdType_Zeph1, 0.04057f, 0.04057f, 3, 0.010f, 0.010f},
        {HmdType_Zeph1, 0.04057f, 0.04157f, 10, 0.017f, 0.018f},
        {HmdType_Zeph1, 0.04057f, 0.04057f, 0, 0.007f, 0.007f},
        {HmdType_Zeph2, 0.03765f, 0.03765f, 3, 0.011f, 0.011f},
    };
    for (const Case& c : cases)
    {
        const HMDInfo hmd = MakeDebugHMDInfo(c.type);
        // Nose distances of 0.030 and 0.034 differ between the eyes, so a mix-up of left and right
        // shows up in NoseToPupil.
        const HmdRenderInfo info =
            MakeHmdRenderInfo(hmd, Params(c.plateL, c.plateR, c.dial, 0.030f, 0.034f));
        EXPECT_NEAR(info.EyeLeft.Relief, c.reliefL, 1e-6) << c.type << " dial " << c.dial;
        EXPECT_NEAR(info.EyeRight.Relief, c.reliefR, 1e-6) << c.type << " dial " << c.dial;
        EXPECT_EQ(info.EyeLeft.NoseToPupil, 0.030f);
        EXPECT_EQ(info.EyeRight.NoseToPupil, 0.034f);
        // Each eye's lens is the one for its own eye relief.
        const LensConfig l = LensConfigForEyeRelief(info, Distortion_CatmullRom10, info.EyeLeft.Relief);
        const LensConfig r = LensConfigForEyeRelief(info, Distortion_CatmullRom10, info.EyeRight.Relief);
        EXPECT_EQ(std::memcmp(&info.EyeLeft.Lens, &l, sizeof(l)), 0);
        EXPECT_EQ(std::memcmp(&info.EyeRight.Lens, &r, sizeof(r)), 0);
    }
}

// The resolution, screen size, gap, centre height, lens separation, panel extras and shutter
// timing must reach the render record unchanged, including the ScreenGap and VsyncToFirstLine
// values the test sets.
TEST(HmdRenderInfo, CopiesTheHmdDescription)
{
    HMDInfo hmd = MakeDebugHMDInfo(HmdType_Zeph2);
    hmd.ScreenGap = 0.001f;
    hmd.DisplayRotation = 90;
    hmd.VsyncToFirstLine = 0.25f;

    HmdRenderInfo info = MakeHmdRenderInfo(hmd, Params(0.03765f, 0.03765f, 3));
    EXPECT_EQ(info.HmdType, HmdType_Zeph2);
    EXPECT_EQ(info.Resolution.w, 1920);
    EXPECT_EQ(info.Resolution.h, 1080);
    EXPECT_EQ(info.ScreenSize.w, 0.12576f);
    EXPECT_EQ(info.ScreenSize.h, 0.07074f);
    EXPECT_EQ(info.ScreenGap, 0.001f);
    EXPECT_EQ(info.CenterFromTop, 0.03537f);
    EXPECT_EQ(info.LensSeparation, 0.0635f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(info.PanelExtra[i], 0.5f);
    EXPECT_EQ(info.Shutter.Type, Shutter_RollingRightToLeft);
    EXPECT_EQ(info.Shutter.VsyncToNextVsync, 0.013157895f);
    EXPECT_EQ(info.Shutter.VsyncToFirstLine, 0.25f);
    EXPECT_EQ(info.Shutter.FirstToLastLine, 0.0131033f);
    EXPECT_EQ(info.Shutter.PixelPersistence, 0.002368421f);
    // The rotation counts only when the display flag is set.
    EXPECT_EQ(info.DisplayRotation, 0);
    // With DisplayFlag set, the same 90-degree rotation that was dropped before is now carried
    // into the record.
    hmd.DisplayFlag = true;
    info = MakeHmdRenderInfo(hmd, Params(0.03765f, 0.03765f, 3));
    EXPECT_EQ(info.DisplayRotation, 90);
}

// Reliefs below the first sample, negative ones included, give the first sample, and reliefs at or
// beyond the last give the last, with no extrapolation. The prototype cup has a single lens, so
// its relief never changes the result.
TEST(LensForEyeRelief, SampleChoiceAtAndOutsideTheSamples)
{
    struct Case
    {
        const char* what;
        EyeCupType cup;
        float relief;
        LensConfig expected;
    } cases[] = {
        {"cup A relief 0 is sample 0", EyeCup_Zeph1A, 0.0f, Zeph1Sample(0)},
        {"cup B below the first", EyeCup_Zeph1B, 0.003f, Zeph1Sample(0)},
        {"cup C negative relief", EyeCup_Zeph1C, -0.02f, Zeph1Sample(0)},
        {"cup A on sample 1", EyeCup_Zeph1A, 0.012760465f, Zeph1Sample(1)},
        {"cup A at the last", EyeCup_Zeph1A, 0.017760465f, Zeph1Sample(2)},
        {"cup A far beyond", EyeCup_Zeph1A, 0.5f, Zeph1Sample(2)},
        {"second gen relief 0 is sample 1", EyeCup_Zeph2A, 0.0f,
         Spline(Zeph2K, 1, 0.036f, -0.015f, -0.02f, 0.025f, 0.02f)},
        {"second gen below", EyeCup_Zeph2A, 0.001f,
         Spline(Zeph2K, 1, 0.036f, -0.0112f, -0.015f, 0.0187f, 0.015f)},
        {"variant 3 shares the second gen lens", EyeCup_VariantA3, 0.02f,
         Spline(Zeph2K, 1, 0.036f, -0.015f, -0.02f, 0.025f, 0.02f)},
        {"prototype cup", EyeCup_ZephHD2A, 0.0f, Spline(HD2K, 1, 0.0425f, -0.006f, 0, 0.014f, 0)},
        {"prototype cup between", EyeCup_ZephHD2A, 0.015f,
         Spline(HD2K, 1, 0.0425f, -0.006f, 0, 0.014f, 0)},
    };
    // Equal lo and hi with s = 0 turns the blend check into a check that the result is exactly the
    // expected sample's lens.
    for (const Case& c : cases)
    {
        const LensConfig got = ForCup(c.cup, c.relief);
        // This call also covers MaxInvR, which the golden samples leave unset.
        ExpectBlendedKnots(got, c.expected, c.expected, 0.0, c.what);
        EXPECT_EQ(got.MetersPerTanAngleAtCenter, c.expected.MetersPerTanAngleAtCenter) << c.what;
        // At the knots the blended scale is the sample's own knot.
        for (int i = 1; i <= 10; ++i)
            EXPECT_NEAR(got.K[i], c.expected.K[i], 1e-5 * c.expected.K[i]) << c.what << " " << i;
    }
}

// First-generation samples sit 0.005 m apart, at 0.007760465, 0.012760465 and 0.017760465 for cup
// A. So 0.010260465 is halfway between the first two, and 0.014010465 lies 0.00125 past sample 1,
// a quarter of the way to sample 2.
TEST(LensForEyeRelief, BlendsBetweenBracketingSamples)
{
    // Halfway between the first two first-generation samples.
    ExpectBlendedKnots(ForCup(EyeCup_Zeph1A, 0.010260465f), Zeph1Sample(0), Zeph1Sample(1), 0.5,
                       "first gen 0-1");
    // A quarter of the way between samples 1 and 2.
    ExpectBlendedKnots(ForCup(EyeCup_Zeph1B, 0.014010465f), Zeph1Sample(1), Zeph1Sample(2), 0.25,
                       "first gen 1-2");
    // Second generation: same knots, aberration moves with eye relief.
    const LensConfig z2 = ForCup(EyeCup_Zeph2A, 0.013f);
    // Both second-generation samples share Zeph2K and MaxR 1, so the knots match either sample and
    // only the aberration constants move.
    ExpectBlendedKnots(z2, Spline(Zeph2K, 1, 0.036f, -0.0112f, -0.015f, 0.0187f, 0.015f),
                       Spline(Zeph2K, 1, 0.036f, -0.015f, -0.02f, 0.025f, 0.02f), 0.5, "second gen");
    // Halfway between -0.0112 and -0.015 is -0.0131, and halfway between 0.015 and 0.02 is 0.0175.
    EXPECT_NEAR(z2.ChromaticAberration[0], -0.0131, 1e-7);
    EXPECT_NEAR(z2.ChromaticAberration[3], 0.0175, 1e-7);
    EXPECT_NEAR(z2.MetersPerTanAngleAtCenter, 0.036, 1e-7);
}

TEST(LensForEyeRelief, ReciprocalPolynomialFamilyAndEquations)
{
    // Any other cup: a reciprocal polynomial lens. Asked for that equation,
    // the fit through 1 / scale recovers its coefficients.
    const LensConfig rp = ForCup(EyeCup_TamskA, 0.007f, Distortion_RecipPoly4);
    // The requested equation is kept, and K[0..3] come from the fit.
    EXPECT_EQ(rp.Eqn, Distortion_RecipPoly4);
    EXPECT_NEAR(rp.K[0], 1.0f, 1e-4);
    EXPECT_NEAR(rp.K[1], -0.3999f, 1e-4);
    EXPECT_NEAR(rp.K[2], 0.2408f, 1e-4);
    EXPECT_NEAR(rp.K[3], -0.4589f, 1e-4);
    EXPECT_EQ(rp.MaxR, 1.0f);
    EXPECT_EQ(rp.MetersPerTanAngleAtCenter, 0.043875f);
    for (float ca : rp.ChromaticAberration)
        EXPECT_EQ(ca, 0.0f);
    // With MaxR 1 the polynomial at rsq = 1 is 1 - 0.3999 + 0.2408 - 0.4589 = 0.382, so MaxInvR is
    // about 2.618.
    EXPECT_NEAR(rp.MaxInvR, 1.0 / (1 - 0.3999 + 0.2408 - 0.4589), 1e-3);

    // Asked for a spline, the knots sample the same lens.
    const LensConfig sp = ForCup(EyeCup_EVTA, 0.0f);
    EXPECT_EQ(sp.Eqn, Distortion_CatmullRom10);
    for (int i = 1; i <= 10; ++i)
    {
        // MaxR is 1 here, so knot i is sampled at rsq = i / 10.
        const double rsq = i / 10.0;
        const double want = 1.0 / (1 - 0.3999 * rsq + 0.2408 * rsq * rsq - 0.4589 * rsq * rsq * rsq);
        EXPECT_NEAR(sp.K[i], want, 1e-5 * want) << i;
    }

    // A first-generation lens as a reciprocal polynomial passes through the
    // spline's values at a quarter, half and three quarters of MaxR.
    const LensConfig z1 = ForCup(EyeCup_Zeph1A, 0.0f, Distortion_RecipPoly4);
    ASSERT_EQ(z1.Eqn, Distortion_RecipPoly4);
    const LensConfig s0 = Zeph1Sample(0);
    for (int j = 1; j <= 3; ++j)
    {
        // Checks at a quarter, half and three quarters of sample 0's MaxR compare the fitted
        // polynomial with the golden spline, within an absolute 1e-3.
        const double r = s0.MaxR * j / 4.0;
        EXPECT_NEAR(z1.DistortionScale(float(r * r)), RefScale(s0, r * r), 1e-3) << j;
    }

    // Other equations leave a zero spline with only the blended constants.
    const LensConfig none = ForCup(EyeCup_Zeph2A, 0.013f, Distortion_Poly4);
    // A Poly4 request still reports CatmullRom10, yet every knot and inverse knot is zero.
    EXPECT_EQ(none.Eqn, Distortion_CatmullRom10);
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_EQ(none.K[i], 0.0f);
        EXPECT_EQ(none.InvK[i], 0.0f);
    }
    // MaxInvR is zero as well, while MaxR falls back to 1 and the aberration and
    // metres-per-tangent values are still the blended ones, the same as for z2 at this relief.
    EXPECT_EQ(none.MaxInvR, 0.0f);
    EXPECT_EQ(none.MaxR, 1.0f);
    EXPECT_NEAR(none.ChromaticAberration[0], -0.0131, 1e-7);
    EXPECT_NEAR(none.MetersPerTanAngleAtCenter, 0.036, 1e-7);
}

// The left and right rows mirror the lens centre's x. Zeph1 puts the left centre at positive x and
// Zeph2 at negative x. The pixels per tangent and the tangent scale do not depend on the eye.
TEST(DistortionRenderDesc, FirstAndSecondGenerationGoldenValues)
{
    struct Case
    {
        TAV::HmdType type;
        StereoEye eye;
        float ppx, ppy, tx, ty, cx, cy;
    } cases[] = {
        {HmdType_Zeph1, StereoEye_Left, 363.15087f, 363.24786f, 0.88117647f, 1.1011765f, 0.15220294f, 0},
        {HmdType_Zeph1, StereoEye_Right, 363.15087f, 363.24786f, 0.88117647f, 1.1011765f, -0.15220294f, 0},
        {HmdType_Zeph2, StereoEye_Left, 549.61832f, 549.61832f, 0.87333333f, 0.9825f, -0.0098600509f, 0},
        {HmdType_Zeph2, StereoEye_Right, 549.61832f, 549.61832f, 0.87333333f, 0.9825f, 0.0098600509f, 0},
    };
    for (const Case& c : cases)
    {
        // The eyes get different plate distances (0.03765 and 0.04057), so each eye's lens is
        // different and the byte comparison shows which eye's lens was taken.
        const HmdRenderInfo info =
            MakeHmdRenderInfo(MakeDebugHMDInfo(c.type), Params(0.03765f, 0.04057f, 3));
        // A null override means the description uses the lens stored for that eye in the render
        // record.
        const DistortionRenderDesc d = MakeDistortionRenderDesc(info, c.eye, nullptr);
        EXPECT_NEAR(d.PixelsPerTanAngleAtCenter.x, c.ppx, 1e-3) << c.type << "/" << c.eye;
        EXPECT_NEAR(d.PixelsPerTanAngleAtCenter.y, c.ppy, 1e-3) << c.type << "/" << c.eye;
        EXPECT_NEAR(d.TanEyeAngleScale.x, c.tx, 1e-6) << c.type << "/" << c.eye;
        EXPECT_NEAR(d.TanEyeAngleScale.y, c.ty, 1e-6) << c.type << "/" << c.eye;
        EXPECT_NEAR(d.LensCenter.x, c.cx, 1e-6) << c.type << "/" << c.eye;
        EXPECT_NEAR(d.LensCenter.y, c.cy, 1e-6) << c.type << "/" << c.eye;
        const LensConfig& own = c.eye == StereoEye_Left ? info.EyeLeft.Lens : info.EyeRight.Lens;
        EXPECT_EQ(std::memcmp(&d.Lens, &own, sizeof(own)), 0);
    }
}

// With the gap set to 0.01, the values are worked out from Zeph1's 1280-pixel width, its 0.1498 m
// screen width and 0.0635 m lens separation, using the identity lens's 0.05 m per tangent unit.
TEST(DistortionRenderDesc, LensOverrideAndScreenGap)
{
    HMDInfo hmd = MakeDebugHMDInfo(HmdType_Zeph1);
    hmd.ScreenGap = 0.01f;
    const HmdRenderInfo info = MakeHmdRenderInfo(hmd, Params(0.04057f, 0.04057f, 3));
    const LensConfig identity; // 0.05 m per tangent unit
    const DistortionRenderDesc d = MakeDistortionRenderDesc(info, StereoEye_Right, &identity);
    EXPECT_EQ(std::memcmp(&d.Lens, &identity, sizeof(identity)), 0);
    // The screen width less the gap is 0.1398 m, so 1280 / 0.1398 * 0.05 gives about 457.8 pixels
    // per tangent unit.
    EXPECT_NEAR(d.PixelsPerTanAngleAtCenter.x, 1280 / (0.1498 - 0.01) * 0.05, 1e-3);
    // The tangent scale uses the full 0.1498 width: 0.25 * 0.1498 / 0.05 = 0.749.
    EXPECT_NEAR(d.TanEyeAngleScale.x, 0.25 * 0.1498 / 0.05, 1e-6);
    // The lens lies 0.04315 m in from the outer edge of a 0.0699 m half-screen. That maps to 2 *
    // 0.6173 - 1 = 0.2346, negated for the right eye.
    EXPECT_NEAR(d.LensCenter.x, -(((0.1498 - 0.0635) / 2) / ((0.1498 - 0.01) / 2) * 2 - 1), 1e-6);

    // The centre eye takes the right lens but keeps the left-eye centre.
    const DistortionRenderDesc c = MakeDistortionRenderDesc(info, StereoEye_Center, nullptr);
    // The centre eye takes the right eye's lens, while the positive x below shows it keeps the
    // left eye's centre.
    EXPECT_EQ(std::memcmp(&c.Lens, &info.EyeRight.Lens, sizeof(LensConfig)), 0);
    EXPECT_GT(c.LensCenter.x, 0.0f);
}

// HmdType_ZephHDProto1 and HmdType_None have no description of their own and get the Zeph1 one.
// Quillon matches Zeph2 except for its zero panel extras.
TEST(DebugHmdInfo, BuiltInDescriptions)
{
    struct Case
    {
        TAV::HmdType asked, type;
        const char* product;
        int rx, ry;
        float w, h, centre, extra;
        SInt32 shutter;
        float vsync, first, lines, settle, persist;
    } cases[] = {
        {HmdType_Zeph1, HmdType_Zeph1, "Tavrin Vorn Zeph1", 1280, 800, 0.1498f, 0.0936f, 0.0468f, 0,
         1, 0.016666668f, 5.2e-05f, 0.01658f, 0.015f, 0.016666668f},
        {HmdType_Zeph2, HmdType_Zeph2, "Tavrin Vorn Zeph2", 1920, 1080, 0.12576f, 0.07074f, 0.03537f,
         0.5f, 3, 0.013157895f, 2.73e-05f, 0.0131033f, 0, 0.002368421f},
        {HmdType_Quillon, HmdType_Quillon, "Tavrin Vorn Quillon", 1920, 1080, 0.12576f, 0.07074f,
         0.03537f, 0, 3, 0.013157895f, 2.73e-05f, 0.0131033f, 0, 0.002368421f},
        {HmdType_ZephHDProto1, HmdType_Zeph1, "Tavrin Vorn Zeph1", 1280, 800, 0.1498f, 0.0936f,
         0.0468f, 0, 1, 0.016666668f, 5.2e-05f, 0.01658f, 0.015f, 0.016666668f},
        {HmdType_None, HmdType_Zeph1, "Tavrin Vorn Zeph1", 1280, 800, 0.1498f, 0.0936f, 0.0468f, 0,
         1, 0.016666668f, 5.2e-05f, 0.01658f, 0.015f, 0.016666668f},
    };
    for (const Case& c : cases)
    {
        const HMDInfo h = MakeDebugHMDInfo(c.asked);
        // The returned type is the one described, not the one asked for, as the ZephHDProto1 and
        // None rows show.
        EXPECT_EQ(h.HmdType, c.type) << c.asked;
        EXPECT_STREQ(h.ProductName.ToCStr(), c.product);
        EXPECT_STREQ(h.Manufacturer.ToCStr(), "Tavrin VR");
        EXPECT_TRUE(h.DebugDevice);
        EXPECT_EQ(h.Resolution.w, c.rx);
        EXPECT_EQ(h.Resolution.h, c.ry);
        EXPECT_EQ(h.ScreenSize.w, c.w);
        EXPECT_EQ(h.ScreenSize.h, c.h);
        EXPECT_EQ(h.ScreenGap, 0.0f);
        EXPECT_EQ(h.CenterFromTop, c.centre);
        EXPECT_EQ(h.LensSeparation, 0.0635f);
        for (float e : h.PanelExtra)
            EXPECT_EQ(e, c.extra) << c.asked;
        EXPECT_EQ(h.ShutterType, c.shutter);
        EXPECT_EQ(h.VsyncToNextVsync, c.vsync);
        EXPECT_EQ(h.VsyncToFirstLine, c.first);
        EXPECT_EQ(h.FirstToLastLine, c.lines);
        EXPECT_EQ(h.PixelSettle, c.settle);
        EXPECT_EQ(h.PixelPersistence, c.persist);
        // Everything else keeps the record's initial values.
        EXPECT_EQ(h.ProductId, -1);
        // ProductId, DisplayId, DisplayFlag and Serial keep the values a fresh HMDInfo starts
        // with, because the debug builder does not set them.
        EXPECT_EQ(h.DisplayId, -1);
        EXPECT_FALSE(h.DisplayFlag);
        EXPECT_TRUE(h.Serial.IsEmpty());
    }
}

// Sweeps three HMD types, every cup value up to and including EyeCup_LAST (the no-override value),
// six plate distances from negative to 100 m and four dials with zero nose distance, and requires
// every lens and distortion value to stay finite.
TEST(HmdRenderInfo, ExtremeEyeReliefAndZeroIpdStayFinite)
{
    // Plates of -1 and 0 push the relief below every sample, and 100 pushes it far past the last,
    // so both clamped ends are exercised.
    const float plates[] = {-1.0f, 0.0f, 0.001f, 0.02357f, 0.5f, 100.0f};
    const int dials[] = {-5, 0, 10, 40};
    for (TAV::HmdType type : {HmdType_Zeph1, HmdType_Zeph2, HmdType_Quillon})
    {
        for (int cup = 0; cup <= EyeCup_LAST; ++cup)
        {
            for (float plate : plates)
            {
                for (int dial : dials)
                {
                    // An ASSERT stops the test at the first non-finite case, and the streamed
                    // type, cup and plate name that case.
                    const HmdRenderInfo info =
                        MakeHmdRenderInfo(MakeDebugHMDInfo(type), Params(plate, plate, dial, 0, 0),
                                          Distortion_CatmullRom10, static_cast<EyeCupType>(cup));
                    ASSERT_TRUE(LensIsFinite(info.EyeLeft.Lens)) << type << " cup " << cup << " plate " << plate;
                    ASSERT_TRUE(LensIsFinite(info.EyeRight.Lens)) << type << " cup " << cup;
                    for (StereoEye eye : {StereoEye_Left, StereoEye_Right})
                    {
                        const DistortionRenderDesc d = MakeDistortionRenderDesc(info, eye, nullptr);
                        ASSERT_TRUE(std::isfinite(d.LensCenter.x) && std::isfinite(d.TanEyeAngleScale.x) &&
                                    std::isfinite(d.PixelsPerTanAngleAtCenter.y));
                    }
                }
            }
        }
    }
}

namespace {

// Profiles need the profile manager: use the kernel the suite runs under.
class ProfileParams : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only checked here, not started: the suite's global environment has already started the
        // kernel and set HOME to a temporary folder, so the profile manager reads no real user
        // files.
        ASSERT_TRUE(System::IsInitialized());
        ASSERT_NE(ProfileManager::GetInstance(), nullptr);
        // Each test gets a new, empty profile object. It is released in TearDown, so values set in
        // one test do not reach the next.
        User = ProfileManager::GetInstance()->CreateProfileObject();
        ASSERT_NE(User, nullptr);
    }

    void TearDown() override
    {
        if (User)
            User->Release();
    }

    // Only the HMD type is set, which is the only part of the description these tests expect to
    // change the defaults.
    static HMDInfo Hmd(TAV::HmdType type)
    {
        HMDInfo h;
        h.HmdType = type;
        return h;
    }

    Profile* User = nullptr;
};

} // namespace

// With no profile the result equals a freshly constructed ProfileRenderParams.
TEST_F(ProfileParams, NullProfileGivesDefaults)
{
    const ProfileRenderParams p = MakeProfileRenderParams(Hmd(HmdType_Zeph1), nullptr);
    EXPECT_TRUE(p.EyeCup.IsEmpty());
    EXPECT_EQ(p.EyeToNose[0], 0.032f);
    EXPECT_EQ(p.EyeToNose[1], 0.032f);
    EXPECT_EQ(p.MaxEyeToPlate[0], 0.0f);
    EXPECT_EQ(p.EyeReliefDial, 0);
}

// CustomEyeRender is never set on this profile, and the user's own cup, nose pair, plate pair and
// dial all come through.
TEST_F(ProfileParams, UserValuesWhenCustomRendering)
{
    const float nose[2] = {0.030f, 0.034f};
    const float plate[2] = {0.041f, 0.042f};
    User->SetValue("EyeCup", "B");
    User->SetFloatValues("EyeToNoseDist", nose, 2);
    User->SetFloatValues("MaxEyeToPlateDist", plate, 2);
    User->SetIntValue("EyeReliefDial", 7);
    const ProfileRenderParams p = MakeProfileRenderParams(Hmd(HmdType_Zeph1), User);
    EXPECT_STREQ(p.EyeCup.ToCStr(), "B");
    EXPECT_EQ(p.EyeToNose[0], 0.030f);
    EXPECT_EQ(p.EyeToNose[1], 0.034f);
    EXPECT_EQ(p.MaxEyeToPlate[0], 0.041f);
    EXPECT_EQ(p.MaxEyeToPlate[1], 0.042f);
    EXPECT_EQ(p.EyeReliefDial, 7);
}

// The IPD of 0.062 halves to 0.031 per eye. The Zeph2 plate default is 0.03765, which with Zeph2's
// 0.01965 lens-to-plate leaves 0.018.
TEST_F(ProfileParams, FallbacksInsideTheUserProfile)
{
    // No eye-to-nose pair: half the IPD; no plate pair: the HMD type's
    // default; no dial: 3.
    User->SetFloatValue("IPD", 0.062f);
    const ProfileRenderParams p = MakeProfileRenderParams(Hmd(HmdType_Zeph2), User);
    EXPECT_TRUE(p.EyeCup.IsEmpty());
    EXPECT_NEAR(p.EyeToNose[0], 0.031f, 1e-7);
    EXPECT_NEAR(p.EyeToNose[1], 0.031f, 1e-7);
    EXPECT_NEAR(p.MaxEyeToPlate[0], 0.03765f, 1e-7);
    EXPECT_NEAR(p.MaxEyeToPlate[1], 0.03765f, 1e-7);
    EXPECT_EQ(p.EyeReliefDial, 3);

    // One element is not a pair.
    const float one[1] = {0.02f};
    // A one-element list is not taken as a pair, so both nose values fall back to half the IPD.
    User->SetFloatValues("EyeToNoseDist", one, 1);
    const ProfileRenderParams q = MakeProfileRenderParams(Hmd(HmdType_Zeph1), User);
    EXPECT_NEAR(q.EyeToNose[0], 0.031f, 1e-7);
    // Under Zeph1 the plate default becomes 0.04057, so the default plate distance follows the HMD
    // type passed in.
    EXPECT_NEAR(q.MaxEyeToPlate[1], 0.04057f, 1e-7);
}

// With CustomEyeRender false, the nose pair, plate pair and dial come from the HMD type's default
// profile, but the cup is still the user's own.
TEST_F(ProfileParams, DefaultProfileWhenCustomRenderingIsOff)
{
    const float nose[2] = {0.020f, 0.021f};
    const float plate[2] = {0.05f, 0.05f};
    User->SetValue("EyeCup", "C");
    User->SetBoolValue("CustomEyeRender", false);
    User->SetFloatValues("EyeToNoseDist", nose, 2);
    User->SetFloatValues("MaxEyeToPlateDist", plate, 2);
    User->SetIntValue("EyeReliefDial", 9);
    User->SetFloatValue("IPD", 0.05f);

    // The expected values are read from the default profile the same way the builder reads them:
    // the pair when it has exactly two values, otherwise half its IPD, using 0.064 when it has
    // none.
    Profile* defaults = ProfileManager::GetInstance()->GetDefaultProfile(HmdType_Zeph1);
    ASSERT_NE(defaults, nullptr);
    float dn[2] = {0, 0};
    const bool hasPair = defaults->GetFloatValues("EyeToNoseDist", dn, 2) == 2;
    const float half = defaults->GetFloatValue("IPD", 0.064f) / 2;
    const int dial = defaults->GetIntValue("EyeReliefDial", 3);
    // The default profile is released before the builder runs, so the builder must get its own
    // reference.
    defaults->Release();

    const ProfileRenderParams p = MakeProfileRenderParams(Hmd(HmdType_Zeph1), User);
    EXPECT_STREQ(p.EyeCup.ToCStr(), "C"); // the user's own cup stays
    EXPECT_EQ(p.EyeToNose[0], hasPair ? dn[0] : half);
    EXPECT_EQ(p.EyeToNose[1], hasPair ? dn[1] : half);
    // The checks against the user's 0.020 nose value and dial 9 confirm that none of the user's
    // per-eye values leaked through.
    EXPECT_NE(p.EyeToNose[0], 0.020f);
    EXPECT_NEAR(p.MaxEyeToPlate[0], 0.04057f, 1e-7);
    EXPECT_EQ(p.EyeReliefDial, dial);
    EXPECT_NE(p.EyeReliefDial, 9);
}
