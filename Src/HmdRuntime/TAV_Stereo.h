#pragma once
// Stateless stereo functions: each eye's field of view, render-target size,
// viewport, tan-angle to NDC and texture mappings, projections and the eye's
// offset from the head centre.

#include "Foundation/TAV_Types.h"
#include "Foundation/TAV_Math.h"
#include "HmdRuntime/TAV_HmdRenderInfo.h"
#include "HmdRuntime/TAV_HmdTypes.h"
#include "HmdRuntime/TAV_LensConfig.h"

namespace TAV {

// Tangents of the half-angles of a field of view, positive outwards.
struct FovTangents
{
    float Up;
    float Down;
    float Left;
    float Right;
};

// Per-view stereo set-up.
struct StereoRenderConfig
{
    enum StereoMode : SInt32
    {
        Stereo_None = 0,
        Stereo_LeftRight = 1
    };

    StereoMode    Mode = Stereo_None;
    HmdRenderInfo RenderInfo;
    float         NearPlane = 0.01f;
    float         FarPlane = 10000.0f;

    StereoRenderConfig() = default;
    explicit StereoRenderConfig(StereoMode mode) : Mode(mode) {}
};

// Extra eye rotation at which the eyeball model stops turning (30 degrees).
const float MaxExtraEyeRotation = 0.5235988f;

FovTangents FovFromEyePosition(float eyeRelief, float offsetToRight, float offsetDownwards,
                               float lensDiameter, float extraEyeRotation);

// How far the panel reaches from the lens axis, seen through the lens.
FovTangents PhysicalScreenFov(StereoEye eye, const DistortionRenderDesc& distortion);

FovTangents ClampToPhysicalScreenFov(StereoEye eye, const DistortionRenderDesc& distortion,
                                     const FovTangents& fov);

FovTangents FovFromRenderInfo(StereoEye eye, const DistortionRenderDesc& distortion,
                              const HmdRenderInfo& info, float extraEyeRotation);

Size<int> IdealRenderTargetSize(StereoEye eye, const DistortionRenderDesc& distortion,
                                const FovTangents& fov, float pixelsPerDisplayPixel);

// The eye's half of the panel.
Rect<int> EyeViewport(StereoEye eye, const HmdRenderInfo& info);

// Tan-angle space to the render target's NDC.
ScaleAndOffset2D NdcScaleAndOffsetFromFov(const FovTangents& fov);

// Tan-angle space to texture coordinates of a viewport inside a texture.
ScaleAndOffset2D UvScaleAndOffsetFromNdc(const ScaleAndOffset2D& ndcMap,
                                         const Vector2<int>& viewportPos,
                                         const Size<int>& viewportSize,
                                         const Size<int>& textureSize);

Matrix4f ProjectionFromFov(bool rightHanded, bool openGLClipRange, StereoEye eye, bool flipZ,
                           bool farAtInfinity, const FovTangents& fov, float zNear, float zFar);

// 2D projection for flat content orthoDistance in front of the eye; the
// horizontal and vertical scales are 2 * orthoScaleX / unitsX and
// 2 * orthoScaleY / unitsY.
Matrix4f OrthoSubProjection(StereoEye eye, const Matrix4f& projection, bool flipZ,
                            bool farAtInfinity, float orthoScaleX, float orthoScaleY,
                            float unitsX, float unitsY, float orthoDistance,
                            float eyeViewAdjustX, float zNear, float zFar);

// The eye's offset from the head centre; all zero when zero is set.
Vector3<float> HmdToEyeOffset(const HmdRenderInfo& info, StereoEye eye, bool zero);

} // namespace TAV
