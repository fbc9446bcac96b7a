/*
 * Turns the service's HMD description and the user's profile values into what the renderer needs.
 * MakeHmdRenderInfo copies panel and shutter values and picks the eye cup, first from the
 * profile's name, then from the HMD type, then from an optional override. From that cup it sets
 * lens diameter and lens-to-plate distance. For each eye it then computes eye relief and calls
 * LensConfigForEyeRelief, which blends the cup's built-in lens samples from GetLensFamily.
 * MakeDistortionRenderDesc turns one eye's lens and the panel geometry into screen-to-tan-angle
 * scales and a lens centre. MakeDebugHMDInfo supplies fixed descriptions for three headset types.
 */
#include "HmdRuntime/TAV_HmdRenderInfo.h"

#include "Foundation/TAV_Log.h"

#include <cstring>

namespace TAV {

namespace {

// One built-in lens measured at one eye relief, in metres.
struct LensSample
{
    float      EyeRelief;
    LensConfig Config;
};

// Up to three samples of one lens family, in increasing eye relief.
struct LensFamily
{
    LensSample Samples[3];
    // Count is the number of Samples filled; DefaultIndex is the sample chosen when eye relief is
    // exactly 0.
    int        Count;
    int        DefaultIndex;
};

// Fills a spline lens but leaves InvK and MaxInvR unset. Samples are only read through MaxR,
// DistortionScale, aberration and scale, and none of these use InvK or MaxInvR.
void SetSpline(LensConfig& lens, const float k[11], float maxR, float metersPerTan,
               float ca0, float ca1, float ca2, float ca3)
{
    lens.Eqn = Distortion_CatmullRom10;
    for (int i = 0; i < LensConfig::NumCoefficients; ++i)
        lens.K[i] = k[i];
    lens.MaxR = maxR;
    lens.MetersPerTanAngleAtCenter = metersPerTan;
    lens.ChromaticAberration[0] = ca0;
    lens.ChromaticAberration[1] = ca1;
    lens.ChromaticAberration[2] = ca2;
    lens.ChromaticAberration[3] = ca3;
}

// Any cup not listed in a case, including VariantA1, VariantA2 and VariantA4, falls to the default
// reciprocal-polynomial family.
void GetLensFamily(EyeCupType cup, LensFamily& family)
{
    switch (cup)
    {
    case EyeCup_Zeph1A:
    case EyeCup_Zeph1B:
    case EyeCup_Zeph1C:
    {
        static const float k0[11] = {1.0f, 1.06505f, 1.14725f, 1.2705f, 1.48f, 1.87f,
                                     2.534f, 3.6f, 5.1f, 7.4f, 11.0f};
        static const float k1[11] = {1.0f, 1.0324073f, 1.0716046f, 1.1199839f, 1.1808606f,
                                     1.2590494f, 1.361915f, 1.5014338f, 1.6986004f,
                                     1.9940577f, 2.4783146f};
        static const float k2[11] = {1.0102f, 1.0371f, 1.0831f, 1.1353f, 1.2f, 1.2851f,
                                     1.3979f, 1.56f, 1.8f, 2.25f, 3.0f};
        family.Count = 3;
        family.DefaultIndex = 0;
        family.Samples[0].EyeRelief = 0.007760465f;
        SetSpline(family.Samples[0].Config, k0, 1.3416407f, 0.0425f, -0.006f, 0.0f, 0.014f, 0.0f);
        family.Samples[1].EyeRelief = 0.012760465f;
        SetSpline(family.Samples[1].Config, k1, 1.0f, 0.0425f, -0.006f, 0.0f, 0.014f, 0.0f);
        family.Samples[2].EyeRelief = 0.017760465f;
        SetSpline(family.Samples[2].Config, k2, 1.0f, 0.0425f, -0.006f, 0.0f, 0.014f, 0.0f);
        break;
    }
    case EyeCup_Zeph2A:
    case EyeCup_VariantA3:
    {
        static const float k[11] = {1.003f, 1.02f, 1.042f, 1.066f, 1.094f, 1.126f,
                                    1.162f, 1.203f, 1.25f, 1.31f, 1.38f};
        family.Count = 2;
        // With DefaultIndex 1, an eye relief of 0 picks the 0.018 sample.
        family.DefaultIndex = 1;
        family.Samples[0].EyeRelief = 0.008f;
        // Both samples share the knots, MaxR and scale and differ only in chromatic aberration.
        // Interpolating between them therefore changes only the colour fringing.
        SetSpline(family.Samples[0].Config, k, 1.0f, 0.036f, -0.0112f, -0.015f, 0.0187f, 0.015f);
        family.Samples[1].EyeRelief = 0.018f;
        SetSpline(family.Samples[1].Config, k, 1.0f, 0.036f, -0.015f, -0.02f, 0.025f, 0.02f);
        break;
    }
    case EyeCup_ZephHD2A:
    {
        static const float k[11] = {1.0f, 1.0425f, 1.0826f, 1.13f, 1.185f, 1.25f,
                                    1.338f, 1.455f, 1.62f, 1.84f, 2.2f};
        family.Count = 2;
        family.DefaultIndex = 0;
        family.Samples[0].EyeRelief = 0.01f;
        // The two HD2A samples are identical in every field, so eye relief has no effect on this
        // cup's lens.
        SetSpline(family.Samples[0].Config, k, 1.0f, 0.0425f, -0.006f, 0.0f, 0.014f, 0.0f);
        family.Samples[1].EyeRelief = 0.02f;
        SetSpline(family.Samples[1].Config, k, 1.0f, 0.0425f, -0.006f, 0.0f, 0.014f, 0.0f);
        break;
    }
    default:
    {
        family.Count = 2;
        family.DefaultIndex = 0;
        for (int s = 0; s < 2; ++s)
        {
            LensConfig& lens = family.Samples[s].Config;
            // Scale is 1 / (1 - 0.3999 rsq + 0.2408 rsq^2 - 0.4589 rsq^3), the same in both
            // samples.
            lens.Eqn = Distortion_RecipPoly4;
            for (int i = 0; i < LensConfig::NumCoefficients; ++i)
                lens.K[i] = 0.0f;
            lens.K[0] = 1.0f;
            lens.K[1] = -0.3999f;
            lens.K[2] = 0.2408f;
            lens.K[3] = -0.4589f;
            lens.MaxR = 1.0f;
            lens.MetersPerTanAngleAtCenter = 0.043875f;
            for (int i = 0; i < 4; ++i)
                lens.ChromaticAberration[i] = 0.0f;
        }
        family.Samples[0].EyeRelief = 0.005f;
        family.Samples[1].EyeRelief = 0.01f;
        break;
    }
    }
}

} // namespace

HmdRenderInfo::HmdRenderInfo()
    : HmdType(HmdType_None),
      ScreenGap(0.0f),
      DisplayRotation(0),
      CenterFromTop(0.0f),
      LensSeparation(0.0f),
      LensDiameter(0.0f),
      LensToPlate(0.0f),
      EyeCup(EyeCup_Zeph1A)
{
    Resolution.w = 0;
    Resolution.h = 0;
    ScreenSize.w = 0.0f;
    ScreenSize.h = 0.0f;
    for (int i = 0; i < 4; ++i)
        PanelExtra[i] = 0.0f;
    // Shutter_LAST marks the shutter type as not set.
    Shutter.Type = Shutter_LAST;
    Shutter.VsyncToNextVsync = 0.0f;
    Shutter.VsyncToFirstLine = 0.0f;
    Shutter.FirstToLastLine = 0.0f;
    Shutter.PixelSettle = 0.0f;
    Shutter.PixelPersistence = 0.0f;
    EyeLeft.Relief = 0.0f;
    EyeLeft.NoseToPupil = 0.0f;
    EyeLeft.Lens.MakeIdentity();
    // The right eye starts as a copy of the left, including the identity lens.
    EyeRight = EyeLeft;
}

ProfileRenderParams::ProfileRenderParams() : EyeReliefDial(0)
{
    EyeToNose[0] = 0.032f;
    EyeToNose[1] = 0.032f;
    MaxEyeToPlate[0] = 0.0f;
    MaxEyeToPlate[1] = 0.0f;
}

// The match is exact and case-sensitive through strcmp. Only these seven names are recognised;
// cups such as Zeph2A or ZephHD2A are set from the HMD type in MakeHmdRenderInfo instead.
void ParseEyeCup(HmdRenderInfo& info, const char* eyeCupName)
{
    static const struct
    {
        const char* Name;
        EyeCupType  Cup;
    } names[] = {
        {"A", EyeCup_Zeph1A},          {"B", EyeCup_Zeph1B},
        {"C", EyeCup_Zeph1C},          {"VariantA1", EyeCup_VariantA1},
        {"VariantA2", EyeCup_VariantA2}, {"VariantA3", EyeCup_VariantA3},
        {"VariantA4", EyeCup_VariantA4},
    };
    // Reset before matching, so a null or unknown name never keeps an earlier cup.
    info.EyeCup = EyeCup_Zeph1A;
    if (!eyeCupName)
        return;
    for (const auto& n : names)
    {
        if (std::strcmp(eyeCupName, n.Name) == 0)
        {
            info.EyeCup = n.Cup;
            return;
        }
    }
}

HmdRenderInfo MakeHmdRenderInfo(const HMDInfo& hmdInfo, const ProfileRenderParams& params,
                                DistortionEquation eqn, EyeCupType eyeCupOverride)
{
    HmdRenderInfo info;

    info.HmdType = static_cast<TAV::HmdType>(hmdInfo.HmdType);
    info.Resolution.w = hmdInfo.Resolution.w;
    info.Resolution.h = hmdInfo.Resolution.h;
    info.ScreenSize.w = hmdInfo.ScreenSize.w;
    info.ScreenSize.h = hmdInfo.ScreenSize.h;
    info.ScreenGap = hmdInfo.ScreenGap;
    for (int i = 0; i < 4; ++i)
        info.PanelExtra[i] = hmdInfo.PanelExtra[i];
    info.CenterFromTop = hmdInfo.CenterFromTop;
    info.LensSeparation = hmdInfo.LensSeparation;
    info.Shutter.Type = static_cast<ShutterType>(hmdInfo.ShutterType);
    info.Shutter.VsyncToNextVsync = hmdInfo.VsyncToNextVsync;
    info.Shutter.VsyncToFirstLine = hmdInfo.VsyncToFirstLine;
    info.Shutter.FirstToLastLine = hmdInfo.FirstToLastLine;
    info.Shutter.PixelSettle = hmdInfo.PixelSettle;
    info.Shutter.PixelPersistence = hmdInfo.PixelPersistence;
    // The description's rotation is used only when DisplayFlag is set; otherwise the rotation is
    // 0.
    info.DisplayRotation = hmdInfo.DisplayFlag ? hmdInfo.DisplayRotation : 0;

    // These defaults remain only for cups outside the second switch below.
    info.LensDiameter = 0.035f;
    info.LensToPlate = 0.025f;

    ParseEyeCup(info, params.EyeCup.ToCStr());
    // Zeph1-family types keep a profile cup only among A to C, and any other parsed name falls
    // back to A. HD proto 2, Quillon and Zeph2 force their own cup. Types in the default branch
    // keep whatever the name gave.
    switch (info.HmdType)
    {
    case HmdType_None:
    case HmdType_Zeph1Proto:
    case HmdType_Zeph1:
        if (info.EyeCup > EyeCup_Zeph1C)
            info.EyeCup = EyeCup_Zeph1A;
        break;
    case HmdType_ZephHDProto2:
        info.EyeCup = EyeCup_ZephHD2A;
        break;
    case HmdType_Quillon:
        info.EyeCup = EyeCup_VariantA3;
        break;
    case HmdType_Zeph2:
        info.EyeCup = EyeCup_Zeph2A;
        break;
    default:
        break;
    }
    // The override beats both the profile name and the HMD type.
    if (eyeCupOverride != EyeCup_LAST)
        info.EyeCup = eyeCupOverride;

    switch (info.EyeCup)
    {
    case EyeCup_Zeph1A:
    case EyeCup_Zeph1B:
    case EyeCup_Zeph1C:
    case EyeCup_ZephHD2A:
        info.LensDiameter = 0.035f;
        info.LensToPlate = 0.02357f;
        break;
    case EyeCup_Zeph2A:
    case EyeCup_VariantA3:
        info.LensDiameter = 0.04f;
        info.LensToPlate = 0.01965f;
        break;
    default:
        break;
    }

    // Each dial step is 1 mm: dial 10 gives 0 and dial 0 gives 0.010 m. For example, MaxEyeToPlate
    // 0.03, LensToPlate 0.02357 and dial 7 give relief 0.03 - 0.02357 - 0.003 = 0.00343 m.
    const float dialOffset = static_cast<float>(10 - params.EyeReliefDial) * 0.001f;
    HmdRenderInfo::EyeConfig* eyes[2] = {&info.EyeLeft, &info.EyeRight};
    for (int e = 0; e < 2; ++e)
    {
        eyes[e]->Relief = params.MaxEyeToPlate[e] - info.LensToPlate - dialOffset;
        eyes[e]->NoseToPupil = params.EyeToNose[e];
        eyes[e]->Lens = LensConfigForEyeRelief(info, eqn, eyes[e]->Relief);
    }
    return info;
}

// Finds the pair of samples around eyeRelief, then builds one lens from both. Spline knots are
// resampled at common radii, a reciprocal polynomial is fitted through blended values, and the
// remaining fields are blended linearly by weight s.
LensConfig LensConfigForEyeRelief(const HmdRenderInfo& info, DistortionEquation eqn,
                                  float eyeRelief)
{
    LensFamily family;
    GetLensFamily(info.EyeCup, family);

    int lower = family.DefaultIndex;
    int upper = family.DefaultIndex;
    float s = 0.0f;
    if (eyeRelief != 0.0f)
    {
        bool found = false;
        for (int i = 1; i < family.Count; ++i)
        {
            float r0 = family.Samples[i - 1].EyeRelief;
            float r1 = family.Samples[i].EyeRelief;
            // Intervals are half-open. For example, Zeph1 with relief 0.01 lies between
            // 0.007760465 and 0.012760465, so s = 0.002239535 / 0.005 ≈ 0.4479.
            if (r0 <= eyeRelief && eyeRelief < r1)
            {
                lower = i - 1;
                upper = i;
                s = (eyeRelief - r0) / (r1 - r0);
                found = true;
                break;
            }
        }
        if (!found)
        {
            // Relief outside the samples, or exactly equal to the last one, clamps to the first or
            // last sample with s = 0; there is no extrapolation.
            lower = upper = (eyeRelief < family.Samples[0].EyeRelief) ? 0 : family.Count - 1;
        }
    }

    const LensConfig& lo = family.Samples[lower].Config;
    const LensConfig& hi = family.Samples[upper].Config;
    const float ls = 1.0f - s;

    LensConfig result;
    result.Eqn = Distortion_CatmullRom10;
    for (int i = 0; i < LensConfig::NumCoefficients; ++i)
    {
        result.K[i] = 0.0f;
        result.InvK[i] = 0.0f;
    }
    for (int i = 0; i < 4; ++i)
        result.ChromaticAberration[i] = 0.0f;
    result.MaxInvR = 0.0f;
    result.MaxR = ls * lo.MaxR + s * hi.MaxR;
    const float maxRsq = result.MaxR * result.MaxR;

    if (eqn == Distortion_CatmullRom10)
    {
        // Knot i sits at rsq = i/10 of the blended MaxR squared, and each sample's own curve is
        // evaluated there. This way, samples with different MaxR are compared at the same radius.
        // For example, blending MaxR 1.3416407 and 1.0 at s = 0.5 gives MaxR 1.17082, and knot 5
        // falls at rsq 0.68541.
        result.K[0] = ls * lo.K[0] + s * hi.K[0];
        for (int i = 1; i < LensConfig::NumCoefficients; ++i)
        {
            float rsq = static_cast<float>(i) / 10.0f * maxRsq;
            result.K[i] = ls * lo.DistortionScale(rsq) + s * hi.DistortionScale(rsq);
        }
        result.Eqn = Distortion_CatmullRom10;
    }
    else if (eqn == Distortion_RecipPoly4)
    {
        // Fits a cubic in rsq through the blended reciprocal of the scale at r = 0, MaxR/4, MaxR/2
        // and 3MaxR/4. K then holds the denominator that DistortionScale divides by. The four x
        // values are distinct whenever MaxR is nonzero.
        float x[4], y[4];
        x[0] = 0.0f;
        y[0] = 1.0f;
        for (int j = 1; j <= 3; ++j)
        {
            float r = result.MaxR * static_cast<float>(j) / 4.0f;
            x[j] = r * r;
            y[j] = 1.0f / (ls * lo.DistortionScale(r * r) + s * hi.DistortionScale(r * r));
        }
        FitCubicThroughPoints(result.K, x, y);
        result.Eqn = Distortion_RecipPoly4;
    }
    if (eqn == Distortion_CatmullRom10 || eqn == Distortion_RecipPoly4)
    {
        // MaxInvR is the distorted radius at the lens edge, and SetUpInverseApprox reads it. It
        // must therefore be set before the call.
        result.MaxInvR = result.MaxR * result.DistortionScale(maxRsq);
        result.SetUpInverseApprox();
    }

    for (int i = 0; i < 4; ++i)
        result.ChromaticAberration[i] =
            ls * lo.ChromaticAberration[i] + s * hi.ChromaticAberration[i];
    result.MetersPerTanAngleAtCenter =
        ls * lo.MetersPerTanAngleAtCenter + s * hi.MetersPerTanAngleAtCenter;
    return result;
}

// The example below uses the debug Zeph1 with scale 0.0425. PixelsPerTanAngle.x is 1280 / 0.1498 ×
// 0.0425 ≈ 363.2. TanEyeAngleScale is (0.8812, 1.1012). The lens centre is (0.1522, 0) for the
// left eye and (-0.1522, 0) for the right.
DistortionRenderDesc MakeDistortionRenderDesc(const HmdRenderInfo& info, StereoEye eye,
                                              const LensConfig* pLensOverride)
{
    DistortionRenderDesc desc;
    if (pLensOverride)
        desc.Lens = *pLensOverride;
    else
        desc.Lens = (eye == StereoEye_Left) ? info.EyeLeft.Lens : info.EyeRight.Lens;

    const float w = info.ScreenSize.w;
    const float h = info.ScreenSize.h;
    const float gap = info.ScreenGap;
    const float m = desc.Lens.MetersPerTanAngleAtCenter;

    desc.PixelsPerTanAngleAtCenter.x = static_cast<float>(info.Resolution.w) / (w - gap) * m;
    desc.PixelsPerTanAngleAtCenter.y = static_cast<float>(info.Resolution.h) / h * m;
    // One eye covers half the panel width and two NDC units, so w/4 metres span one NDC unit
    // horizontally and h/2 vertically. Dividing by metres per tan angle gives tan angle per NDC
    // unit.
    desc.TanEyeAngleScale.x = 0.25f * w / m;
    desc.TanEyeAngleScale.y = 0.5f * h / m;

    // The distance from the panel's outer edge to the lens axis, (w - separation)/2, is taken as a
    // fraction of one eye's half, (w - gap)/2, and mapped from 0..1 to -1..1. The right eye
    // mirrors it.
    float cx = ((w - info.LensSeparation) * 0.5f) / ((w - gap) * 0.5f) * 2.0f - 1.0f;
    desc.LensCenter.x = (eye == StereoEye_Right) ? -cx : cx;
    desc.LensCenter.y = info.CenterFromTop / h * 2.0f - 1.0f;
    return desc;
}

// Unsupported types are logged and replaced by Zeph1. Quillon and Zeph2 share one panel
// description and differ only in product name and PanelExtra.
HMDInfo MakeDebugHMDInfo(TAV::HmdType hmdType)
{
    if (hmdType != HmdType_Zeph1 && hmdType != HmdType_Quillon && hmdType != HmdType_Zeph2)
    {
        LogText("Debug HMDInfo - HmdType not supported. Defaulting to Zeph1.\n");
        hmdType = HmdType_Zeph1;
    }

    HMDInfo info;
    info.HmdType = hmdType;
    info.Manufacturer = "Tavrin VR";
    info.DebugDevice = true;
    info.ScreenGap = 0.0f;
    info.LensSeparation = 0.0635f;

    if (hmdType == HmdType_Zeph1)
    {
        info.ProductName = "Tavrin Vorn Zeph1";
        info.Resolution.w = 1280;
        info.Resolution.h = 800;
        info.ScreenSize.w = 0.1498f;
        info.ScreenSize.h = 0.0936f;
        info.CenterFromTop = 0.0468f;
        for (int i = 0; i < 4; ++i)
            info.PanelExtra[i] = 0.0f;
        info.ShutterType = Shutter_RollingTopToBottom;
        info.VsyncToNextVsync = 0.016666668f;
        info.VsyncToFirstLine = 5.2e-05f;
        info.FirstToLastLine = 0.01658f;
        info.PixelSettle = 0.015f;
        info.PixelPersistence = 0.016666668f;
    }
    else
    {
        const bool zeph2 = (hmdType == HmdType_Zeph2);
        info.ProductName = zeph2 ? "Tavrin Vorn Zeph2" : "Tavrin Vorn Quillon";
        info.Resolution.w = 1920;
        info.Resolution.h = 1080;
        info.ScreenSize.w = 0.12576f;
        info.ScreenSize.h = 0.07074f;
        info.CenterFromTop = 0.03537f;
        for (int i = 0; i < 4; ++i)
            info.PanelExtra[i] = zeph2 ? 0.5f : 0.0f;
        info.ShutterType = Shutter_RollingRightToLeft;
        info.VsyncToNextVsync = 0.013157895f;
        info.VsyncToFirstLine = 2.73e-05f;
        info.FirstToLastLine = 0.0131033f;
        info.PixelSettle = 0.0f;
        info.PixelPersistence = 0.002368421f;
    }
    return info;
}

} // namespace TAV
