// Feeds arbitrary bytes to the EDID decoder, as an output property of any
// length would reach it. A decoded record has terminated texts, a detailed
// timing count within its table and a three-letter maker code.

#include "FuzzSupport.h"

#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_EDID.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using TAVFuzz::Check;

namespace {

bool Terminated(const char* text, size_t size)
{
    return std::memchr(text, '\0', size) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TAVFuzz::StartKernel();

    // Exactly sized, so a read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    TAV::EDIDInfo* info = TAV::EDID::Decode(bytes.data(), bytes.size());
    if (!info)
        return 0;
    Check(size >= TAV::EDID::BlockSize);
    Check(Terminated(info->Manufacturer, sizeof(info->Manufacturer)));
    Check(std::strlen(info->Manufacturer) == 3);
    Check(Terminated(info->SerialText, sizeof(info->SerialText)));
    Check(Terminated(info->MonitorName, sizeof(info->MonitorName)));
    Check(Terminated(info->DescriptorText, sizeof(info->DescriptorText)));
    Check(info->DetailedTimingCount >= 0 && info->DetailedTimingCount <= 4);
    Check(info->ChecksumSum < 256);
    delete info;
    return 0;
}
