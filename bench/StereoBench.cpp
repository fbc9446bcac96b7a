// Building the distortion meshes when rendering is configured, and the lens
// inverse the mesh evaluates at every grid point.

#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_DistortionMesh.h"

#include <benchmark/benchmark.h>

using namespace TAV;

namespace {

// Per-eye render description and field of view, worked out once before the timed loop so that only
// building and freeing the mesh is measured.
struct Eye
{
    DistortionRenderDesc Desc;
    FovTangents Fov;
};

// Builds the render info from the debug device info for the given type, with fixed profile values
// (eye cup "A", the same maximum eye-to-plate distance for both eyes, relief dial 3), so every run
// of a type gets the same meshes.
HmdRenderInfo RenderInfoFor(TAV::HmdType type)
{
    ProfileRenderParams params;
    params.EyeCup = "A";
    params.MaxEyeToPlate[0] = params.MaxEyeToPlate[1] = 0.04057f;
    params.EyeReliefDial = 3;
    return MakeHmdRenderInfo(MakeDebugHMDInfo(type), params);
}

// The render info and eyes sit in an inner scope so they are destroyed before System::Destroy.
// Items count both eyes, e.g. 10 iterations give 20 × DistortionMeshVertexCount vertices.
void BothEyeMeshes(benchmark::State& state)
{
    System::Init();
    {
        const HmdRenderInfo info = RenderInfoFor(static_cast<TAV::HmdType>(state.range(0)));
        Eye eyes[2];
        for (int e = 0; e < 2; ++e)
        {
            const StereoEye eye = e == 0 ? StereoEye_Left : StereoEye_Right;
            eyes[e].Desc = MakeDistortionRenderDesc(info, eye, nullptr);
            eyes[e].Fov = FovFromRenderInfo(eye, eyes[e].Desc, info, MaxExtraEyeRotation);
        }
        for (auto _ : state)
        {
            for (int e = 0; e < 2; ++e)
            {
                DistortionMesh mesh;
                const bool ok = CreateDistortionMesh(info, eyes[e].Desc,
                                                     e == 0 ? StereoEye_Left : StereoEye_Right, 0,
                                                     &mesh, eyes[e].Fov);
                benchmark::DoNotOptimize(ok);
                benchmark::DoNotOptimize(mesh.pVertexData);
                // Freed in the same iteration so allocations do not pile up across iterations; the
                // free is part of the timed work.
                FreeDistortionMeshArrays(mesh.pVertexData, mesh.pIndexData);
            }
        }
        state.SetItemsProcessed(state.iterations() * 2 * DistortionMeshVertexCount);
    }
    System::Destroy();
}

// r steps by 0.001 per iteration and drops back to 0 once it passes MaxInvR, so neither inverse is
// ever asked for a radius above MaxInvR. range(0) picks the approximate inverse when non-zero and
// the exact one when zero.
void LensInverse(benchmark::State& state)
{
    HmdRenderInfo info;
    info.EyeCup = EyeCup_Zeph2A;
    const LensConfig lens = LensConfigForEyeRelief(info, Distortion_CatmullRom10, 0.012f);
    const bool approx = state.range(0) != 0;
    float r = 0.0f;
    for (auto _ : state)
    {
        r += 0.001f;
        if (r > lens.MaxInvR)
            r = 0.0f;
        benchmark::DoNotOptimize(approx ? lens.DistortionInverseApprox(r) : lens.DistortionInverse(r));
    }
}

} // namespace

// The arguments are HmdType values, cast back in BothEyeMeshes through state.range(0).
BENCHMARK(BothEyeMeshes)->Arg(HmdType_Zeph1)->Arg(HmdType_Zeph2)->Unit(benchmark::kMillisecond);
BENCHMARK(LensInverse)->Arg(0)->Arg(1);
