#pragma once
// The distortion mesh: a 65 x 65 grid that warps one rendered eye image onto
// its half of the panel, with per-vertex scan-out time and edge fade.

#include "Foundation/TAV_Types.h"
#include "Foundation/TAV_Math.h"
#include "HmdRuntime/TAV_HmdRenderInfo.h"
#include "HmdRuntime/TAV_HmdTypes.h"
#include "HmdRuntime/TAV_LensConfig.h"
#include "HmdRuntime/TAV_Stereo.h"

namespace TAV {

// Vertex layout shared with the renderer's vertex buffers: ten floats.
struct DistortionMeshVertex
{
    Vector2<float> ScreenPos;        // whole-panel NDC; the left eye uses the left half
    float          TimewarpFraction; // 0..1 through the frame's scan-out
    float          Vignette;         // edge fade, at most 1
    Vector2<float> TanAngleRed;
    Vector2<float> TanAngleGreen;
    Vector2<float> TanAngleBlue;
};

// Arrays come from the global allocator; free them with
// FreeDistortionMeshArrays.
struct DistortionMesh
{
    DistortionMeshVertex* pVertexData;
    UInt16*               pIndexData;
    UInt32                VertexCount;
    UInt32                IndexCount;
};

enum
{
    DistortionMeshGridSize = 64, // quads per side
    DistortionMeshVertexCount = (DistortionMeshGridSize + 1) * (DistortionMeshGridSize + 1),
    DistortionMeshIndexCount = DistortionMeshGridSize * DistortionMeshGridSize * 6
};

// Builds the mesh of one eye for the given field of view. False, with an
// empty mesh, when pMesh is null or allocation fails. distortionCaps is
// accepted for the caller's convenience and not consulted.
bool CreateDistortionMesh(const HmdRenderInfo& info, const DistortionRenderDesc& distortion,
                          StereoEye eye, UInt32 distortionCaps, DistortionMesh* pMesh,
                          const FovTangents& fov);

void FreeDistortionMeshArrays(DistortionMeshVertex* pVertexData, UInt16* pIndexData);

} // namespace TAV
