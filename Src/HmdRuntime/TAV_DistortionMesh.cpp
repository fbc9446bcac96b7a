/*
 * Builds the distortion mesh of one eye and releases its arrays. CreateDistortionMesh lays a 65 by
 * 65 grid over the eye's render target in NDC, turns each point into a tan angle for the field of
 * view and then into distorted screen NDC, and clamps it. MakeVertex then derives the chromatic
 * tan angles, scan-out fraction, edge fade and panel position for that point. Indices list the 64
 * by 64 quads in Morton order, two triangles each. Both arrays come from the global Allocator and
 * go back through FreeDistortionMeshArrays.
 */
#include "HmdRuntime/TAV_DistortionMesh.h"

#include "Foundation/TAV_Allocator.h"

#include <cmath>

namespace TAV {

namespace {

float Clamp1(float v)
{
    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
}

void MakeVertex(DistortionMeshVertex& v, const HmdRenderInfo& info,
                const DistortionRenderDesc& distortion, const ScaleAndOffset2D& sourceMap,
                bool rightEye, float x, float y)
{
    Vector2<float> screen;
    screen.x = x;
    screen.y = y;
    ScreenNdcToTanAngleChroma(distortion, screen, &v.TanAngleRed, &v.TanAngleGreen,
                              &v.TanAngleBlue);

    // A top-to-bottom shutter maps y -1..1 to 0..1. Left-to-right gives the left eye 0..0.5 and
    // the right eye 0.5..1 across x. Right-to-left runs the other way, e.g. the left eye at x=-1
    // gives 0.75+0.25=1.
    switch (info.Shutter.Type)
    {
    case Shutter_Global:
        v.TimewarpFraction = 0.0f;
        break;
    case Shutter_RollingTopToBottom:
        v.TimewarpFraction = y * 0.5f + 0.5f;
        break;
    case Shutter_RollingLeftToRight:
        v.TimewarpFraction = x * 0.25f + 0.25f + (rightEye ? 0.5f : 0.0f);
        break;
    case Shutter_RollingRightToLeft:
        v.TimewarpFraction = 0.75f - x * 0.25f - (rightEye ? 0.5f : 0.0f);
        break;
    default:
        v.TimewarpFraction = 0.0f;
        break;
    }

    // Fade out towards the edges of the render target and of the panel half.
    Vector2<float> s = TanAngleToTargetNdc(sourceMap, v.TanAngleGreen);
    // Mirroring x for the right eye lets both eyes weight the +x target edge with a and the other
    // target edges with b.
    if (rightEye)
        s.x = -s.x;
    float a, b, bias;
    if (info.HmdType == HmdType_Zeph1)
    {
        a = 0.075f;
        b = 0.3f;
        bias = 0.25f;
    }
    else
    {
        a = 0.1f;
        b = 0.1f;
        bias = 0.6f;
    }
    // Each term is the distance to an edge divided by its weight. E.g. with weights 0.1 and bias
    // 0.6, s.x=0.95 gives 0.5+0.6, capped at 1, while s.x=1 gives 0.6 if the other terms are
    // larger. Points past an edge fall below the bias, with no lower limit.
    float edge = (1.0f - s.x) / a;
    edge = std::fmin(edge, (1.0f + s.x) / b);
    edge = std::fmin(edge, (1.0f - s.y) / b);
    edge = std::fmin(edge, (1.0f + s.y) / b);
    edge = std::fmin(edge, (1.0f - std::fmax(std::fabs(x), std::fabs(y))) / a);
    v.Vignette = std::fmin(edge + bias, 1.0f);

    // u puts the left eye in -1..0 and the right eye in 0..1 of the panel width. Rotations other
    // than 0, 90, 180 and 270 collapse every vertex onto the origin.
    const float u = rightEye ? x * 0.5f + 0.5f : x * 0.5f - 0.5f;
    switch (info.DisplayRotation)
    {
    case 0:
        v.ScreenPos.x = u;
        v.ScreenPos.y = -y;
        break;
    case 90:
        v.ScreenPos.x = -y;
        v.ScreenPos.y = -u;
        break;
    case 180:
        v.ScreenPos.x = -u;
        v.ScreenPos.y = y;
        break;
    case 270:
        v.ScreenPos.x = y;
        v.ScreenPos.y = u;
        break;
    default:
        v.ScreenPos.x = 0.0f;
        v.ScreenPos.y = 0.0f;
        break;
    }
}

// Row from the even bits of q, column from the odd bits.
void MortonToRowColumn(int q, int* row, int* column)
{
    // Six bits per axis cover rows and columns 0..63, enough for q below 64*64; e.g. q=6 (binary
    // 110) gives row 2, column 1.
    int r = 0, c = 0;
    for (int bit = 0; bit < 6; ++bit)
    {
        r |= ((q >> (2 * bit)) & 1) << bit;
        c |= ((q >> (2 * bit + 1)) & 1) << bit;
    }
    *row = r;
    *column = c;
}

} // namespace

bool CreateDistortionMesh(const HmdRenderInfo& info, const DistortionRenderDesc& distortion,
                          StereoEye eye, UInt32, DistortionMesh* pMesh, const FovTangents& fov)
{
    if (!pMesh)
        return false;

    const ScaleAndOffset2D sourceMap = NdcScaleAndOffsetFromFov(fov);
    const bool rightEye = (eye == StereoEye_Right);

    pMesh->pVertexData = nullptr;
    pMesh->pIndexData = nullptr;
    pMesh->VertexCount = 0;
    pMesh->IndexCount = 0;

    Allocator* alloc = Allocator::GetInstance();
    if (!alloc)
        return false;
    auto* vertices = static_cast<DistortionMeshVertex*>(
        alloc->Alloc(sizeof(DistortionMeshVertex) * DistortionMeshVertexCount));
    auto* indices =
        static_cast<UInt16*>(alloc->Alloc(sizeof(UInt16) * DistortionMeshIndexCount));
    // If only one allocation succeeded, it goes back to the allocator before false is returned.
    if (!vertices || !indices)
    {
        if (vertices)
            alloc->Free(vertices);
        if (indices)
            alloc->Free(indices);
        return false;
    }

    const int n = DistortionMeshGridSize;
    const int stride = n + 1;
    for (int i = 0; i <= n; ++i)
    {
        for (int j = 0; j <= n; ++j)
        {
            Vector2<float> src;
            src.x = static_cast<float>(j) / static_cast<float>(n) * 2.0f - 1.0f;
            src.y = static_cast<float>(i) / static_cast<float>(n) * 2.0f - 1.0f;
            const Vector2<float> tan = TargetNdcToTanAngle(sourceMap, src);
            // Row i follows y and column j follows x, so vertex i*stride+j holds where target
            // point (j, i) lands on screen after distortion.
            const Vector2<float> screen = TanAngleToScreenNdc(distortion, tan, false);
            MakeVertex(vertices[i * stride + j], info, distortion, sourceMap, rightEye,
                       Clamp1(screen.x), Clamp1(screen.y));
        }
    }

    // Quads in Morton order; each quadrant's diagonals point to the centre.
    UInt16* out = indices;
    // Quads whose row and column lie on the same side of 31 split along b+1..b+stride, the others
    // along b..b+stride+1; e.g. quad (0,0) gives triangles 0,1,65 and 1,66,65.
    const int half = n / 2 - 1;
    for (int q = 0; q < n * n; ++q)
    {
        int row, column;
        MortonToRowColumn(q, &row, &column);
        // The largest index reached is 63*65+63+66 = 4224, within UInt16.
        const UInt16 b = static_cast<UInt16>(row * stride + column);
        if ((column <= half) == (row <= half))
        {
            out[0] = b;
            out[1] = static_cast<UInt16>(b + 1);
            out[2] = static_cast<UInt16>(b + stride);
            out[3] = static_cast<UInt16>(b + 1);
            out[4] = static_cast<UInt16>(b + stride + 1);
            out[5] = static_cast<UInt16>(b + stride);
        }
        else
        {
            out[0] = b;
            out[1] = static_cast<UInt16>(b + 1);
            out[2] = static_cast<UInt16>(b + stride + 1);
            out[3] = static_cast<UInt16>(b + stride + 1);
            out[4] = static_cast<UInt16>(b + stride);
            out[5] = b;
        }
        out += 6;
    }

    pMesh->pVertexData = vertices;
    pMesh->pIndexData = indices;
    pMesh->VertexCount = DistortionMeshVertexCount;
    pMesh->IndexCount = DistortionMeshIndexCount;
    return true;
}

void FreeDistortionMeshArrays(DistortionMeshVertex* pVertexData, UInt16* pIndexData)
{
    Allocator* alloc = Allocator::GetInstance();
    // Without an allocator instance nothing is freed; null arrays are skipped.
    if (!alloc)
        return;
    if (pVertexData)
        alloc->Free(pVertexData);
    if (pIndexData)
        alloc->Free(pIndexData);
}

} // namespace TAV
