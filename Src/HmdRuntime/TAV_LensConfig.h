#pragma once
// Lens distortion model: the screen-radius to tan-angle mapping of one lens
// for the three colours, its inverse, the packed exchange form, and the
// per-eye distortion description with the coordinate transforms built on it.
//
// Spaces: tan-angle (tangent of the viewing angle from the lens axis, x
// right, y down), screen NDC (one eye's half of the panel, -1..1, y down) and
// target NDC (the eye's undistorted render target, -1..1).

#include "Foundation/TAV_Types.h"
#include "Foundation/TAV_Math.h"

namespace TAV {

enum DistortionEquation : SInt32
{
    Distortion_Poly4 = 0,       // K0 + K1 r^2 + K2 r^4 + K3 r^6
    Distortion_RecipPoly4 = 1,  // 1 / (K0 + K1 r^2 + K2 r^4 + K3 r^6)
    Distortion_CatmullRom10 = 2, // spline through 11 knots, even in r^2
    Distortion_LAST
};

// Red, green and blue factors of one radius.
struct DistortionScaleRGB
{
    float Red;
    float Green;
    float Blue;
};

class LensConfig
{
public:
    enum { NumCoefficients = 11 };

    SInt32 Eqn;                         // DistortionEquation; others: no distortion
    float  K[NumCoefficients];          // coefficients (0 and 1) or knots (2)
    float  MaxR;                        // screen radius of the last knot
    float  MetersPerTanAngleAtCenter;
    float  ChromaticAberration[4];      // red const, red slope, blue const, blue slope
    float  InvK[NumCoefficients];       // fast approximate inverse
    float  MaxInvR;                     // tan radius of the inverse's last knot

    // A fresh lens is the identity lens.
    LensConfig() { MakeIdentity(); }

    void MakeIdentity();

    // Factor turning a screen radius r (rsq = r^2) into the tangent seen, green.
    float DistortionScale(float rsq) const;
    DistortionScaleRGB DistortionScaleChroma(float rsq) const;

    // Screen radius whose distorted tangent radius is r: exact search,
    // and the cheap form from InvK.
    float DistortionInverse(float r) const;
    float DistortionInverseApprox(float r) const;

    // Fills InvK from the exact inverse; MaxInvR must be set first.
    void SetUpInverseApprox();
};

// Cubic through 11 knots placed at x = 0..10; linear beyond the last knot.
float EvaluateLensSpline(const float K[LensConfig::NumCoefficients], float x);

// Coefficients c0..c3 of the cubic through four points; false (c untouched)
// when two x values are equal.
bool FitCubicThroughPoints(float c[4], const float x[4], const float y[4]);

// Packed lens: 36 bytes of little-endian 16-bit fields.
UPInt LensConfigPackedSize();
// Fails (buffer untouched) when it is too small or a value does not fit its
// packed range: K and MaxR 0..4, MetersPerTanAngleAtCenter 0..0.125,
// aberration terms +-0.0625.
bool PackLensConfig(UInt8* buffer, UPInt size, const LensConfig& lens);
// Fails (out untouched) on a short buffer, an unknown version, a MaxR or an
// edge tangent that is not positive, or a record with non-finite values.
bool UnpackLensConfig(LensConfig* out, const UInt8* buffer, UPInt size);

// Maps p to p * Scale + Offset, per component.
struct ScaleAndOffset2D
{
    Vector2<float> Scale;
    Vector2<float> Offset;
};

// One eye's lens tied to its half of the panel.
struct DistortionRenderDesc
{
    LensConfig     Lens;
    Vector2<float> LensCenter;                // lens axis in screen NDC
    Vector2<float> TanEyeAngleScale;          // screen radius per screen NDC unit
    Vector2<float> PixelsPerTanAngleAtCenter; // panel pixels per tangent unit
};

Vector2<float> ScreenNdcToTanAngle(const DistortionRenderDesc& desc, const Vector2<float>& ndc);
void ScreenNdcToTanAngleChroma(const DistortionRenderDesc& desc, const Vector2<float>& ndc,
                               Vector2<float>* red, Vector2<float>* green, Vector2<float>* blue);
Vector2<float> TanAngleToScreenNdc(const DistortionRenderDesc& desc, const Vector2<float>& tan,
                                   bool useApprox);
Vector2<float> TanAngleToTargetNdc(const ScaleAndOffset2D& map, const Vector2<float>& tan);
Vector2<float> TargetNdcToTanAngle(const ScaleAndOffset2D& map, const Vector2<float>& ndc);
Vector2<float> ScreenPixelToScreenNdc(const Rect<int>& viewport, const Vector2<float>& pixel);
// Tangent of the viewing direction of a panel pixel through the eye's lens.
Vector2<float> ScreenPixelToTanAngle(const Rect<int>& viewport, const DistortionRenderDesc& desc,
                                     const Vector2<float>& pixel);

} // namespace TAV
