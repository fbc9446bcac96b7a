/*
 * Keeps the lighting record the lit shaders read. Update bumps Version and moves the first
 * GetLightCount world positions into view space. Set uploads the ambient term, the clamped count
 * and that many positions and colours. Scene::Render calls Update just before handing the record
 * to the device.
 */
#include "Render/Render_Lighting.h"

#include "Render/Render_Fill.h"

namespace TAV { namespace Render {

int LightingParams::GetLightCount() const {
    // NaN and negative counts mean no lights.
    if (!(LightCount > 0))
        return 0;
    if (LightCount >= float(MaxLights))
        return MaxLights;
    return int(LightCount);
}

void LightingParams::Update(const Matrix4f& view, const Vector3f* worldPositions) {
    ++Version;
    int count = GetLightCount();
    for (int i = 0; i < count; ++i) {
        const Vector3f& p = worldPositions[i];
        float v[4];
        for (int r = 0; r < 4; ++r)
            v[r] = view.M[r][0] * p.x + view.M[r][1] * p.y + view.M[r][2] * p.z + view.M[r][3];
        LightPos[i][0] = v[0] / v[3];
        LightPos[i][1] = v[1] / v[3];
        LightPos[i][2] = v[2] / v[3];
        LightPos[i][3] = 1.0f;
    }
}

void LightingParams::Set(ShaderSet* shaders) const {
    if (!shaders)
        return;
    int count = GetLightCount();
    // The shaders loop up to this value, so they get the clamped count too.
    float countValue = float(count);
    shaders->SetUniform("Ambient", 4, Ambient);
    shaders->SetUniform("LightCount", 1, &countValue);
    shaders->SetUniform("LightPos", count * 4, &LightPos[0][0]);
    shaders->SetUniform("LightColor", count * 4, &LightColor[0][0]);
}

}} // namespace TAV::Render
