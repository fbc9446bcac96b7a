// Feeds arbitrary bytes to the render framework's DDS loader. Whatever it
// accepts has sides within the cap and data for every level of its chain,
// which the device reads whole.

#include <cstdint>
#include <cstring>

#include "Foundation/TAV_File.h"
#include "Render/Render_TextureLoaders.h"

#include "FuzzRenderDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TAVFuzz::InstallAllocator();
    if (size > (1u << 24))
        return 0;
    TAVFuzz::ExactCopy input(data, size);
    const uint8_t* copy = input.Bytes;

    TAVFuzz::FuzzRenderDevice* device = new TAVFuzz::FuzzRenderDevice;
    TAV::Ptr<TAV::MemoryFile> file = *new TAV::MemoryFile("fuzz.dds", copy, int(size));
    if (TAV::Render::Texture* t = TAV::Render::LoadTextureDDS(device, file)) {
        TAVFuzz::Check(size > 128 && std::memcmp(copy, "DDS ", 4) == 0);
        TAVFuzz::Check(t->GetWidth() <= TAV::Render::MaxLoadedTextureSide &&
                       t->GetHeight() <= TAV::Render::MaxLoadedTextureSide);
        TAVFuzz::Check(device->LastMipCount <= 15);
        t->Release();
    }
    device->Release();
    return 0;
}
