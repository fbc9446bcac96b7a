/*
 * Turns the headset's lens, eye and panel description into per-eye rendering parameters.
 * FovFromRenderInfo gets a field of view from eye position and lens size and clamps it to what the
 * panel shows through the lens. IdealRenderTargetSize turns those tangents into pixels,
 * NdcScaleAndOffsetFromFov and UvScaleAndOffsetFromNdc map tan-angles to NDC and texture space,
 * and ProjectionFromFov and OrthoSubProjection build matrices from the same mapping. Every
 * function is pure and takes all its inputs as arguments.
 */
#include "HmdRuntime/TAV_Stereo.h"

#include <climits>
#include <cmath>

namespace TAV {

namespace {

// Rounds to int without overflowing the conversion on absurd inputs.
int RoundPixels(float v)
{
    // Adding 0.5 and truncating rounds half up for positive values (1.5 gives 2), but a negative
    // value moves toward zero (-1.7 gives -1). 2147483648 is 2^31, exact in float, so the checks
    // come before the conversion could overflow. NaN gives 0.
    const float r = v + 0.5f;
    if (std::isnan(r))
        return 0;
    if (r >= 2147483648.0f)
        return INT_MAX;
    if (r <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(r); // integer part
}

void SetRow(Matrix4f& m, int row, float a, float b, float c, float d)
{
    // Sets entries M[row][0..3]; the first index is the row.
    m.M[row][0] = a;
    m.M[row][1] = b;
    m.M[row][2] = c;
    m.M[row][3] = d;
}

} // namespace

FovTangents FovFromEyePosition(float eyeRelief, float offsetToRight, float offsetDownwards,
                               float lensDiameter, float extraEyeRotation)
{
    // Each tangent is the lens half-width, widened or narrowed by the pupil's offset, over the
    // relief. Example: diameter 0.04, relief 0.02, offsetToRight 0.002 gives Left 1.1 and Right
    // 0.9.
    const float h = lensDiameter * 0.5f;
    const float r = eyeRelief;
    const float up = h + offsetDownwards;
    const float down = h - offsetDownwards;
    const float left = h + offsetToRight;
    const float right = h - offsetToRight;

    FovTangents fov;
    fov.Up = up / r;
    fov.Down = down / r;
    fov.Left = left / r;
    fov.Right = right / r;

    float a = extraEyeRotation;
    // Only a positive rotation widens the view; zero or negative returns the plain tangents.
    if (a > 0.0f)
    {
        // An eyeball of radius 13.5 mm turning by a moves the pupil sideways
        // and back.
        float sinA, cosA;
        if (a > MaxExtraEyeRotation)
        {
            // At the clamp, sin and cos of 30 degrees are used exactly (0.5 and sqrt(3)/2) instead
            // of being computed.
            a = MaxExtraEyeRotation;
            sinA = 0.5f;
            cosA = 0.8660254f;
        }
        else
        {
            sinA = std::sin(a);
            cosA = std::cos(a);
        }
        // The pupil moves sideways by 0.0135 sin a, plus up to 1 mm more at the maximum rotation.
        // It moves back by 0.0135 (1 - cos a), which lengthens the relief. fmax keeps each tangent
        // at least its unrotated value.
        const float shift = 0.0135f * sinA + 0.001f * a / MaxExtraEyeRotation;
        const float r2 = r + 0.0135f * (1.0f - cosA);
        fov.Up = std::fmax(fov.Up, (up + shift) / r2);
        fov.Down = std::fmax(fov.Down, (down + shift) / r2);
        fov.Left = std::fmax(fov.Left, (left + shift) / r2);
        fov.Right = std::fmax(fov.Right, (right + shift) / r2);
    }
    return fov;
}

FovTangents PhysicalScreenFov(StereoEye, const DistortionRenderDesc& distortion)
{
    const float cx = distortion.LensCenter.x;
    const float cy = distortion.LensCenter.y;
    FovTangents fov = {0.0f, 0.0f, 0.0f, 0.0f};
    // Ten evenly spaced points, t = 0, 1/9, ..., 1, run from the lens centre to each NDC edge at
    // -1 and +1. Each is mapped to tan-angle space and the largest reach is kept. The zero start
    // keeps every result non-negative. Left and up negate the tangent because it is negative on
    // those sides.
    for (int i = 0; i < 10; ++i)
    {
        const float t = static_cast<float>(i) / 9.0f;
        Vector2<float> p;

        p.x = cx + t * (-1.0f - cx);
        p.y = cy;
        fov.Left = std::fmax(fov.Left, -ScreenNdcToTanAngle(distortion, p).x);

        p.x = cx + t * (1.0f - cx);
        fov.Right = std::fmax(fov.Right, ScreenNdcToTanAngle(distortion, p).x);

        p.x = cx;
        p.y = cy + t * (-1.0f - cy);
        fov.Up = std::fmax(fov.Up, -ScreenNdcToTanAngle(distortion, p).y);

        p.y = cy + t * (1.0f - cy);
        fov.Down = std::fmax(fov.Down, ScreenNdcToTanAngle(distortion, p).y);
    }
    return fov;
}

FovTangents ClampToPhysicalScreenFov(StereoEye eye, const DistortionRenderDesc& distortion,
                                     const FovTangents& fov)
{
    const FovTangents phys = PhysicalScreenFov(eye, distortion);
    FovTangents out;
    // Each side is clamped on its own, so a view wider than the panel on one side only is cut
    // there alone.
    out.Up = std::fmin(fov.Up, phys.Up);
    out.Down = std::fmin(fov.Down, phys.Down);
    out.Left = std::fmin(fov.Left, phys.Left);
    out.Right = std::fmin(fov.Right, phys.Right);
    return out;
}

FovTangents FovFromRenderInfo(StereoEye eye, const DistortionRenderDesc& distortion,
                              const HmdRenderInfo& info, float extraEyeRotation)
{
    float relief, offsetToRight;
    // offsetToRight is how far the pupil sits outward from the lens centre, e.g. NoseToPupil 0.032
    // with separation 0.0635 gives 0.00025. For the left eye outward is leftward, hence the
    // negation.
    if (eye == StereoEye_Right)
    {
        relief = info.EyeRight.Relief;
        offsetToRight = info.EyeRight.NoseToPupil - info.LensSeparation * 0.5f;
    }
    else
    {
        relief = info.EyeLeft.Relief;
        offsetToRight = -(info.EyeLeft.NoseToPupil - info.LensSeparation * 0.5f);
    }
    // Closer than 6 mm the tangents grow without bound.
    relief = std::fmax(relief, 0.006f);
    // No vertical pupil offset is modelled, so up and down differ only through the physical clamp.
    const FovTangents fov =
        FovFromEyePosition(relief, offsetToRight, 0.0f, info.LensDiameter, extraEyeRotation);
    return ClampToPhysicalScreenFov(eye, distortion, fov);
}

Size<int> IdealRenderTargetSize(StereoEye, const DistortionRenderDesc& distortion,
                                const FovTangents& fov, float pixelsPerDisplayPixel)
{
    const Vector2<float>& p = distortion.PixelsPerTanAngleAtCenter;
    Size<int> size;
    // The width is pixels per tangent at the lens centre, times the density factor, times the
    // total horizontal tangent; e.g. 500 x 1.0 x (1 + 1) gives 1000.
    size.w = RoundPixels(p.x * pixelsPerDisplayPixel * (fov.Left + fov.Right));
    size.h = RoundPixels(p.y * pixelsPerDisplayPixel * (fov.Up + fov.Down));
    return size;
}

Rect<int> EyeViewport(StereoEye eye, const HmdRenderInfo& info)
{
    Rect<int> vp;
    // With an odd panel width the middle column belongs to neither eye, e.g. 1081 gives the left
    // eye 0..539 and the right eye 541..1080.
    vp.x = (eye == StereoEye_Right) ? (info.Resolution.w + 1) / 2 : 0;
    vp.y = 0;
    vp.w = info.Resolution.w / 2;
    vp.h = info.Resolution.h;
    return vp;
}

ScaleAndOffset2D NdcScaleAndOffsetFromFov(const FovTangents& fov)
{
    ScaleAndOffset2D m;
    // NDC = Scale x tan + Offset, which maps tangent -Left to -1 and +Right to +1 (likewise -Up to
    // -1 and +Down to +1). A symmetric view with both tangents 1 gives scale 1 and offset 0.
    m.Scale.x = 2.0f / (fov.Left + fov.Right);
    m.Scale.y = 2.0f / (fov.Up + fov.Down);
    m.Offset.x = (fov.Left - fov.Right) * m.Scale.x * 0.5f;
    m.Offset.y = (fov.Up - fov.Down) * m.Scale.y * 0.5f;
    return m;
}

ScaleAndOffset2D UvScaleAndOffsetFromNdc(const ScaleAndOffset2D& ndcMap,
                                         const Vector2<int>& viewportPos,
                                         const Size<int>& viewportSize,
                                         const Size<int>& textureSize)
{
    const float x = static_cast<float>(viewportPos.x);
    const float y = static_cast<float>(viewportPos.y);
    const float w = static_cast<float>(viewportSize.w);
    const float h = static_cast<float>(viewportSize.h);
    const float tw = static_cast<float>(textureSize.w);
    const float th = static_cast<float>(textureSize.h);

    ScaleAndOffset2D uv;
    // NDC -1..1 becomes 0..1 over the viewport, scaled to its share of the texture and shifted by
    // its origin. Example: a viewport at x 0, 1000 wide in a 2000-wide texture, with symmetric
    // tangents 1, gives scale 0.25 and offset 0.25, so the lens axis lands at u 0.25.
    uv.Scale.x = ndcMap.Scale.x * 0.5f * w / tw;
    uv.Scale.y = ndcMap.Scale.y * 0.5f * h / th;
    uv.Offset.x = x / tw + w / tw * (ndcMap.Offset.x * 0.5f + 0.5f);
    uv.Offset.y = y / th + h / th * (ndcMap.Offset.y * 0.5f + 0.5f);
    return uv;
}

Matrix4f ProjectionFromFov(bool rightHanded, bool openGLClipRange, StereoEye, bool flipZ,
                           bool farAtInfinity, const FovTangents& fov, float zNear, float zFar)
{
    const ScaleAndOffset2D so = NdcScaleAndOffsetFromFov(fov);
    // Right-handed views look down -z, so k = -1 makes w = -z in row 3 and flips the sign of the
    // offset column.
    const float k = rightHanded ? -1.0f : 1.0f;
    const float n = zNear;
    const float f = zFar;

    float a, b;
    // Reversed depth with an infinite far plane gives depth n / (k z), which is 1 at the near
    // plane and falls toward 0. The clip range does not change it.
    if (flipZ && farAtInfinity)
    {
        a = 0.0f;
        b = n;
    }
    else if (openGLClipRange)
    {
        if (flipZ)
        {
            // The OpenGL range sends near to -1 and far to +1, e.g. z = n gives (a n + b) / n =
            // -1. flipZ swaps the two ends.
            a = -k * (n + f) / (f - n);
            b = 2.0f * f * n / (f - n);
        }
        else
        {
            a = k * (n + f) / (f - n);
            b = -2.0f * f * n / (f - n);
        }
    }
    else
    {
        if (flipZ)
        {
            // The 0..1 range sends near to 0 and far to 1 when not flipped, e.g. z = f gives (f^2
            // - f n) / (f - n) / f = 1. flipZ swaps the two ends.
            a = k * n / (n - f);
            b = -f * n / (n - f);
        }
        else
        {
            a = -k * f / (n - f);
            b = f * n / (n - f);
        }
    }

    Matrix4f m;
    SetRow(m, 0, so.Scale.x, 0.0f, so.Offset.x * k, 0.0f);
    // Row 1 uses the negated vertical offset, while row 0 uses the horizontal offset as it is,
    // each scaled by k.
    SetRow(m, 1, 0.0f, so.Scale.y, -so.Offset.y * k, 0.0f);
    SetRow(m, 2, 0.0f, 0.0f, a, b);
    SetRow(m, 3, 0.0f, 0.0f, k, 0.0f);
    return m;
}

Matrix4f OrthoSubProjection(StereoEye eye, const Matrix4f& projection, bool flipZ,
                            bool farAtInfinity, float orthoScaleX, float orthoScaleY,
                            float unitsX, float unitsY, float orthoDistance,
                            float eyeViewAdjustX, float zNear, float zFar)
{
    // Each eye's content is shifted by half of eyeViewAdjustX at orthoDistance, in opposite
    // directions. Any other eye value gets no shift.
    const float o = eyeViewAdjustX * 0.5f / orthoDistance;
    float s = 0.0f;
    if (eye == StereoEye_Left)
        s = o;
    else if (eye == StereoEye_Right)
        s = -o;

    Matrix4f m;
    SetRow(m, 0, 1.0f, 0.0f, 0.0f, 0.0f);
    SetRow(m, 1, 0.0f, 1.0f, 0.0f, 0.0f);
    SetRow(m, 2, 0.0f, 0.0f, 1.0f, 0.0f);
    SetRow(m, 3, 0.0f, 0.0f, 0.0f, 1.0f);

    const float (*p)[4] = projection.M;
    // Scale and centre are taken from the perspective projection so the flat content lines up with
    // the 3D view. The vertical scale is negated.
    m.M[0][0] = 2.0f * orthoScaleX / unitsX * p[0][0];
    m.M[0][3] = s * p[0][0] - p[0][2];
    m.M[1][1] = -p[1][1] * 2.0f * orthoScaleY / unitsY;
    m.M[1][3] = -p[1][2];

    // With near and far less than 0.001 apart every depth becomes one constant: near when flipped,
    // far otherwise.
    if (std::fabs(zNear - zFar) < 0.001f)
    {
        m.M[2][2] = 0.0f;
        m.M[2][3] = flipZ ? zNear : zFar;
    }
    else if (flipZ && farAtInfinity)
    {
        m.M[2][2] = 0.0f;
        m.M[2][3] = zNear;
    }
    else
    {
        // d = near - far. Flipped, near maps to 1 and far to 0; otherwise near maps to 0 and far
        // to 1. The input here is z itself, with no divide by w.
        const float d = zNear - zFar;
        if (flipZ)
        {
            m.M[2][2] = zNear / d;
            m.M[2][3] = -zNear * zFar / d;
        }
        else
        {
            m.M[2][2] = zFar / d;
            m.M[2][3] = zNear * zFar / d;
        }
    }
    return m;
}

Vector3<float> HmdToEyeOffset(const HmdRenderInfo& info, StereoEye eye, bool zero)
{
    Vector3<float> v;
    v.x = 0.0f;
    v.y = 0.0f;
    v.z = 0.0f;
    if (zero)
        return v;
    // Depth is measured from the mean relief, so equal reliefs give z 0. Example: reliefs 0.012
    // and 0.014 give the left eye +0.001 and the right eye -0.001.
    const float mean = 0.5f * (info.EyeLeft.Relief + info.EyeRight.Relief);
    if (eye == StereoEye_Left)
    {
        v.x = info.EyeLeft.NoseToPupil;
        v.z = mean - info.EyeLeft.Relief;
    }
    else if (eye == StereoEye_Right)
    {
        // The two eyes lie on opposite sides of the nose, so the right eye's x is negated. Any eye
        // value but left and right stays all zero.
        v.x = -info.EyeRight.NoseToPupil;
        v.z = mean - info.EyeRight.Relief;
    }
    return v;
}

} // namespace TAV
