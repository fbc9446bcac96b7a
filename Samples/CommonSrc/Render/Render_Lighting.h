#pragma once
// The lighting record the lit shaders read. The base device uploads it
// whole as a uniform buffer, so its layout is fixed.

#include "Foundation/TAV_Math.h"

#include <cstddef>

namespace TAV { namespace Render {

class ShaderSet;

struct LightingParams {
    static constexpr int MaxLights = 8;

    float Ambient[4] = {0, 0, 0, 0};
    float LightPos[MaxLights][4] = {};   // view space, w = 1
    float LightColor[MaxLights][4] = {};
    float LightCount = 0;
    int Version = 0;                     // bumped by every Update

    // LightCount as a usable index bound: truncated, and clamped to
    // 0..MaxLights so that a bad count cannot run past the arrays.
    int GetLightCount() const;

    // Moves the first LightCount world positions into view space.
    void Update(const Matrix4f& view, const Vector3f* worldPositions);
    // Hands the record to a shader set as uniforms.
    void Set(ShaderSet* shaders) const;
};

static_assert(sizeof(LightingParams) == 280, "lighting record is 280 bytes");
static_assert(offsetof(LightingParams, LightPos) == 16, "LightPos at 16");
static_assert(offsetof(LightingParams, LightColor) == 144, "LightColor at 144");
static_assert(offsetof(LightingParams, LightCount) == 272, "LightCount at 272");
static_assert(offsetof(LightingParams, Version) == 276, "version at 276");

}} // namespace TAV::Render
