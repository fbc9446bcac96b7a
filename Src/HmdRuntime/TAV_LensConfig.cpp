/*
 * Implements the lens model and its coordinate chains. DistortionScale maps a squared tan-angle
 * radius to a scale through a polynomial, a reciprocal polynomial or an 11-knot spline.
 * DistortionInverse solves the inverse numerically, and SetUpInverseApprox fits InvK from it so
 * that DistortionInverseApprox can invert cheaply. Pack and Unpack convert a spline lens to and
 * from 18 little-endian 16-bit fields, and Unpack rebuilds the inverse data. The remaining
 * functions go from screen pixel to screen NDC to tan angle and back, plus linear maps between tan
 * angle and render-target NDC.
 */
#include "HmdRuntime/TAV_LensConfig.h"

#include <cmath>

namespace TAV {

namespace {

Vector2<float> MakeV2(float x, float y)
{
    Vector2<float> v;
    v.x = x;
    v.y = y;
    return v;
}

// Packed layout: version, K[11], MaxR, MetersPerTanAngleAtCenter, aberration[4].
const UPInt PackedSize = 36;
const UInt16 PackedVersion = 1;
// K and MaxR are stored in 1/16384 steps, so only values from 0 to about 3.99994 fit; 1.5, for
// example, packs as 24576.
const double KScale = 16384.0;       // 2^14
// Metres per tan angle are stored in 2^-19 m steps over 0 to 0.125. Aberration gets a 32768 bias,
// giving about ±0.0625. For example, -0.006 packs as floor(32768.5 - 3145.728) = 29622 and reads
// back as -0.0060005.
const double MetersScale = 524288.0; // 2^19
const double AberrationBias = 32768.0;

// The range test runs on the floating-point value so that nothing out of
// range ever reaches the integer conversion and wraps.
bool EncodeField(double value, double scale, double bias, UInt16* out)
{
    // floor(x + 0.5) rounds halves up. A NaN fails both comparisons and is refused.
    double e = std::floor(bias + 0.5 + value * scale);
    if (!(e >= 0.0 && e <= 65535.0))
        return false;
    *out = static_cast<UInt16>(e);
    return true;
}

// Low byte first, so the packed record is little-endian on any host.
void PutU16(UInt8* p, UInt16 v)
{
    p[0] = static_cast<UInt8>(v & 0xFF);
    p[1] = static_cast<UInt8>(v >> 8);
}

UInt16 GetU16(const UInt8* p)
{
    return static_cast<UInt16>(p[0] | (p[1] << 8));
}

bool IsFiniteLens(const LensConfig& l)
{
    for (int i = 0; i < LensConfig::NumCoefficients; ++i)
        if (!std::isfinite(l.K[i]) || !std::isfinite(l.InvK[i]))
            return false;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(l.ChromaticAberration[i]))
            return false;
    return std::isfinite(l.MaxR) && std::isfinite(l.MaxInvR) &&
           std::isfinite(l.MetersPerTanAngleAtCenter);
}

} // namespace

void LensConfig::MakeIdentity()
{
    Eqn = Distortion_RecipPoly4;
    for (int i = 0; i < NumCoefficients; ++i)
    {
        K[i] = 0.0f;
        InvK[i] = 0.0f;
    }
    K[0] = 1.0f;
    InvK[0] = 1.0f;
    MaxR = 1.0f;
    MaxInvR = 1.0f;
    for (int i = 0; i < 4; ++i)
        ChromaticAberration[i] = 0.0f;
    MetersPerTanAngleAtCenter = 0.05f;
}

// A spline argument of 10 rsq / MaxR^2 puts rsq = MaxR^2 on knot 10. An unknown equation returns
// 1, meaning no distortion.
float LensConfig::DistortionScale(float rsq) const
{
    switch (Eqn)
    {
    case Distortion_Poly4:
        return K[0] + rsq * (K[1] + rsq * (K[2] + rsq * K[3]));
    case Distortion_RecipPoly4:
        return 1.0f / (K[0] + rsq * (K[1] + rsq * (K[2] + rsq * K[3])));
    case Distortion_CatmullRom10:
        return EvaluateLensSpline(K, 10.0f * rsq / (MaxR * MaxR));
    default:
        return 1.0f;
    }
}

DistortionScaleRGB LensConfig::DistortionScaleChroma(float rsq) const
{
    float s = DistortionScale(rsq);
    DistortionScaleRGB out;
    // Green is the reference. With aberration {-0.006, 0, 0.014, 0}, red scales by 0.994 s and
    // blue by 1.014 s at every radius.
    out.Red = s * (1.0f + ChromaticAberration[0] + rsq * ChromaticAberration[1]);
    out.Green = s;
    out.Blue = s * (1.0f + ChromaticAberration[2] + rsq * ChromaticAberration[3]);
    return out;
}

// Pattern search for u with u × DistortionScale(u^2) ≈ r. It starts at u = r/4 with step r/4,
// moves to whichever neighbour lowers the error, and otherwise halves the step, for 20 rounds. An
// input of r = 0 returns 0.
float LensConfig::DistortionInverse(float r) const
{
    float step = r * 0.25f;
    float guess = step;
    float best = std::fabs(r - guess * DistortionScale(guess * guess));
    for (int i = 0; i < 20; ++i)
    {
        float up = guess + step;
        float down = guess - step;
        float errUp = std::fabs(r - up * DistortionScale(up * up));
        float errDown = std::fabs(r - down * DistortionScale(down * down));
        if (errUp < best)
        {
            best = errUp;
            guess = up;
        }
        else if (errDown < best)
        {
            best = errDown;
            guess = down;
        }
        else
        {
            step *= 0.5f;
        }
    }
    return guess;
}

float LensConfig::DistortionInverseApprox(float r) const
{
    // Poly4 has no InvK form and, like any other equation, returns r unchanged.
    float rsq = r * r;
    switch (Eqn)
    {
    case Distortion_RecipPoly4:
        return r / (InvK[0] + rsq * (InvK[1] + rsq * (InvK[2] + rsq * InvK[3])));
    case Distortion_CatmullRom10:
        return r * EvaluateLensSpline(InvK, 10.0f * rsq / (MaxInvR * MaxInvR));
    default:
        return r;
    }
}

// For RecipPoly4, it samples the true inverse at 0, 0.4, 0.8 and 1.5 times MaxInvR and fits r /
// inverse(r) as a cubic in r^2. If the fit fails because MaxInvR is 0, InvK keeps its earlier
// values. For the spline, knot i lands at r = sqrt(i/10) × MaxInvR, which matches the argument
// DistortionInverseApprox evaluates.
void LensConfig::SetUpInverseApprox()
{
    switch (Eqn)
    {
    case Distortion_RecipPoly4:
    {
        const float f[4] = {0.0f, 0.4f, 0.8f, 1.5f};
        float x[4], y[4];
        for (int i = 0; i < 4; ++i)
        {
            float r = f[i] * MaxInvR;
            x[i] = r * r;
            y[i] = (i == 0) ? 1.0f : r / DistortionInverse(r);
        }
        float c[4];
        if (FitCubicThroughPoints(c, x, y))
        {
            for (int i = 0; i < 4; ++i)
                InvK[i] = c[i];
        }
        break;
    }
    case Distortion_CatmullRom10:
        for (int i = 1; i < NumCoefficients; ++i)
        {
            float r = std::sqrt(static_cast<float>(i) * MaxInvR * MaxInvR / 10.0f);
            // At r = 0 the ratio tends to 1 / DistortionScale(0) = 1 (the
            // spline starts at 1); dividing would give 0 / 0.
            InvK[i] = (r > 0.0f) ? DistortionInverse(r) / r : 1.0f;
        }
        InvK[0] = 1.0f;
        break;
    default:
        break;
    }
}

float EvaluateLensSpline(const float K[LensConfig::NumCoefficients], float x)
{
    float f = std::floor(x);
    if (!(f >= 0.0f))
        f = 0.0f;
    if (f > 10.0f)
        f = 10.0f;
    float t = x - f;
    int k = static_cast<int>(f);

    float p0, p1, m0, m1;
    switch (k)
    {
    case 0:
        p0 = 1.0f;
        m0 = K[1] - K[0];
        p1 = K[1];
        m1 = 0.5f * (K[2] - K[0]);
        break;
    case 9:
        p0 = K[9];
        m0 = 0.5f * (K[10] - K[8]);
        p1 = K[10];
        m1 = K[10] - K[9];
        break;
    case 10:
        p0 = K[10];
        m0 = K[10] - K[9];
        p1 = K[10] + m0;
        m1 = m0;
        break;
    default:
        p0 = K[k];
        m0 = 0.5f * (K[k + 1] - K[k - 1]);
        p1 = K[k + 1];
        m1 = 0.5f * (K[k + 2] - K[k]);
        break;
    }
    float s = 1.0f - t;
    return s * s * ((1.0f + 2.0f * t) * p0 + t * m0) + t * t * ((1.0f + 2.0f * s) * p1 - s * m1);
}

// Lagrange interpolation expanded into ascending powers: w[i] = y[i] / Π(x[i] - x[j]), and each
// basis product is expanded through the sums and products of the other three x. Two equal x values
// return false and leave c untouched.
bool FitCubicThroughPoints(float c[4], const float x[4], const float y[4])
{
    double w[4];
    for (int i = 0; i < 4; ++i)
    {
        double prod = 1.0;
        for (int j = 0; j < 4; ++j)
            if (j != i)
                prod *= static_cast<double>(x[i]) - static_cast<double>(x[j]);
        if (prod == 0.0)
            return false;
        w[i] = y[i] / prod;
    }

    double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        double o[3];
        int n = 0;
        for (int j = 0; j < 4; ++j)
            if (j != i)
                o[n++] = x[j];
        c3 += w[i];
        c2 -= w[i] * (o[0] + o[1] + o[2]);
        c1 += w[i] * (o[0] * o[1] + o[0] * o[2] + o[1] * o[2]);
        c0 -= w[i] * (o[0] * o[1] * o[2]);
    }
    c[0] = static_cast<float>(c0);
    c[1] = static_cast<float>(c1);
    c[2] = static_cast<float>(c2);
    c[3] = static_cast<float>(c3);
    return true;
}

UPInt LensConfigPackedSize()
{
    return PackedSize;
}

// Stores version, K, MaxR, scale and aberration. Eqn, InvK and MaxInvR are not stored, so the
// reader assumes a spline lens and recomputes the inverse.
bool PackLensConfig(UInt8* buffer, UPInt size, const LensConfig& lens)
{
    if (!buffer || size < PackedSize)
        return false;

    // Encode everything first so a refused lens leaves the buffer as it was.
    UInt16 fields[18];
    fields[0] = PackedVersion;
    for (int i = 0; i < LensConfig::NumCoefficients; ++i)
        if (!EncodeField(lens.K[i], KScale, 0.0, &fields[1 + i]))
            return false;
    if (!EncodeField(lens.MaxR, KScale, 0.0, &fields[12]))
        return false;
    if (!EncodeField(lens.MetersPerTanAngleAtCenter, MetersScale, 0.0, &fields[13]))
        return false;
    for (int i = 0; i < 4; ++i)
        if (!EncodeField(lens.ChromaticAberration[i], MetersScale, AberrationBias, &fields[14 + i]))
            return false;

    for (int i = 0; i < 18; ++i)
        PutU16(buffer + 2 * i, fields[i]);
    return true;
}

bool UnpackLensConfig(LensConfig* out, const UInt8* buffer, UPInt size)
{
    // Two bytes are needed to read the version, and the full 36 bytes only once the version
    // matches.
    if (!out || !buffer || size < 2)
        return false;
    if (GetU16(buffer) != PackedVersion || size < PackedSize)
        return false;

    // The lens is built locally, so *out changes only on success.
    LensConfig lens;
    lens.Eqn = Distortion_CatmullRom10;
    for (int i = 0; i < LensConfig::NumCoefficients; ++i)
    {
        // K occupies bytes 2–23, MaxR bytes 24–25, scale bytes 26–27 and aberration bytes 28–35.
        lens.K[i] = static_cast<float>(GetU16(buffer + 2 + 2 * i) / KScale);
        lens.InvK[i] = 0.0f;
    }
    lens.MaxR = static_cast<float>(GetU16(buffer + 24) / KScale);
    lens.MetersPerTanAngleAtCenter = static_cast<float>(GetU16(buffer + 26) / MetersScale);
    for (int i = 0; i < 4; ++i)
        lens.ChromaticAberration[i] =
            static_cast<float>((GetU16(buffer + 28 + 2 * i) - AberrationBias) / MetersScale);

    // A zero MaxR would divide by zero in every spline lookup.
    if (!(lens.MaxR > 0.0f))
        return false;

    // A lens whose edge tangent is not positive has no usable inverse.
    lens.MaxInvR = lens.MaxR * lens.DistortionScale(lens.MaxR * lens.MaxR);
    if (!(lens.MaxInvR > 0.0f))
        return false;
    lens.SetUpInverseApprox();
    // Checked after the inverse setup, because the search and the fit can still produce non-finite
    // InvK from finite fields.
    if (!IsFiniteLens(lens))
        return false;

    *out = lens;
    return true;
}

// Offsets from the lens centre, scales to tan-angle units, then applies the lens. A point at
// LensCenter maps to (0, 0).
Vector2<float> ScreenNdcToTanAngle(const DistortionRenderDesc& desc, const Vector2<float>& ndc)
{
    float vx = (ndc.x - desc.LensCenter.x) * desc.TanEyeAngleScale.x;
    float vy = (ndc.y - desc.LensCenter.y) * desc.TanEyeAngleScale.y;
    float s = desc.Lens.DistortionScale(vx * vx + vy * vy);
    return MakeV2(vx * s, vy * s);
}

// Any null output pointer is skipped; the others are still written.
void ScreenNdcToTanAngleChroma(const DistortionRenderDesc& desc, const Vector2<float>& ndc,
                               Vector2<float>* red, Vector2<float>* green, Vector2<float>* blue)
{
    float vx = (ndc.x - desc.LensCenter.x) * desc.TanEyeAngleScale.x;
    float vy = (ndc.y - desc.LensCenter.y) * desc.TanEyeAngleScale.y;
    DistortionScaleRGB s = desc.Lens.DistortionScaleChroma(vx * vx + vy * vy);
    if (red)
        *red = MakeV2(vx * s.Red, vy * s.Red);
    if (green)
        *green = MakeV2(vx * s.Green, vy * s.Green);
    if (blue)
        *blue = MakeV2(vx * s.Blue, vy * s.Blue);
}

// useApprox picks the fitted InvK over the 20-round search. At r = 0 the direction is undefined,
// so the point maps straight to LensCenter without dividing d by r.
Vector2<float> TanAngleToScreenNdc(const DistortionRenderDesc& desc, const Vector2<float>& tan,
                                   bool useApprox)
{
    float r = std::sqrt(tan.x * tan.x + tan.y * tan.y);
    float d = useApprox ? desc.Lens.DistortionInverseApprox(r) : desc.Lens.DistortionInverse(r);
    float vx = tan.x;
    float vy = tan.y;
    if (r > 0.0f)
    {
        vx = tan.x * (d / r);
        vy = tan.y * (d / r);
    }
    return MakeV2(vx / desc.TanEyeAngleScale.x + desc.LensCenter.x,
                  vy / desc.TanEyeAngleScale.y + desc.LensCenter.y);
}

Vector2<float> TanAngleToTargetNdc(const ScaleAndOffset2D& map, const Vector2<float>& tan)
{
    return MakeV2(tan.x * map.Scale.x + map.Offset.x, tan.y * map.Scale.y + map.Offset.y);
}

Vector2<float> TargetNdcToTanAngle(const ScaleAndOffset2D& map, const Vector2<float>& ndc)
{
    // Exact inverse of TanAngleToTargetNdc for a map with nonzero scale.
    return MakeV2((ndc.x - map.Offset.x) / map.Scale.x, (ndc.y - map.Offset.y) / map.Scale.y);
}

Vector2<float> ScreenPixelToScreenNdc(const Rect<int>& viewport, const Vector2<float>& pixel)
{
    // The viewport's left and top pixel edges map to -1 and the far edges to +1, with no flip. For
    // example, x = 640, w = 640 sends pixel 960 to 0.
    float x = (pixel.x - static_cast<float>(viewport.x)) / static_cast<float>(viewport.w) * 2.0f - 1.0f;
    float y = (pixel.y - static_cast<float>(viewport.y)) / static_cast<float>(viewport.h) * 2.0f - 1.0f;
    return MakeV2(x, y);
}

Vector2<float> ScreenPixelToTanAngle(const Rect<int>& viewport, const DistortionRenderDesc& desc,
                                     const Vector2<float>& pixel)
{
    return ScreenNdcToTanAngle(desc, ScreenPixelToScreenNdc(viewport, pixel));
}

} // namespace TAV
