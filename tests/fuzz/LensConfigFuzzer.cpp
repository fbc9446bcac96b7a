// Feeds arbitrary bytes to the packed-lens reader, as the headset's stored
// lens record would reach it. An accepted lens is finite where it is used,
// and packing it again gives back the bytes it came from.

#include "FuzzSupport.h"

#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_LensConfig.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using TAVFuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TAVFuzz::StartKernel();

    std::vector<uint8_t> bytes(data, data + size);
    TAV::LensConfig lens;
    if (!TAV::UnpackLensConfig(&lens, bytes.data(), bytes.size()))
        return 0;

    const size_t packed = TAV::LensConfigPackedSize();
    Check(size >= packed);
    Check(lens.MaxR > 0.0f && lens.MaxInvR > 0.0f);
    for (int i = 0; i <= 8; ++i)
    {
        const float r = lens.MaxR * float(i) / 8.0f;
        Check(std::isfinite(lens.DistortionScale(r * r)));
        const TAV::DistortionScaleRGB rgb = lens.DistortionScaleChroma(r * r);
        Check(std::isfinite(rgb.Red) && std::isfinite(rgb.Green) && std::isfinite(rgb.Blue));
        Check(std::isfinite(lens.DistortionInverseApprox(lens.MaxInvR * float(i) / 8.0f)));
    }

    std::vector<uint8_t> again(packed);
    Check(TAV::PackLensConfig(again.data(), again.size(), lens));
    Check(std::memcmp(again.data(), bytes.data(), packed) == 0);
    return 0;
}
