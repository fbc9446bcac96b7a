// Feeds arbitrary bytes to the render framework's TGA loader. Whatever it
// accepts is an uncompressed 24- or 32-bit image within the caps whose
// pixels the file holds whole; the device reads every texel it is given.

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
    for (bool premultiply : {false, true}) {
        TAV::Ptr<TAV::MemoryFile> file = *new TAV::MemoryFile("fuzz_c.tga", copy, int(size));
        TAV::Render::Texture* t = TAV::Render::LoadTextureTga(device, file, 200, premultiply);
        if (!t)
            continue;
        TAVFuzz::Check(size >= 18 && copy[2] == 2 && (copy[16] == 24 || copy[16] == 32));
        const size_t w = size_t(copy[12] | (copy[13] << 8)), h = size_t(copy[14] | (copy[15] << 8));
        TAVFuzz::Check(size_t(t->GetWidth()) == w && size_t(t->GetHeight()) == h);
        TAVFuzz::Check(w * h <= TAV::Render::MaxLoadedTgaTexels);
        const size_t map = size_t(copy[5] | (copy[6] << 8)) * size_t((copy[7] + 7) / 8);
        TAVFuzz::Check(size >= 18 + size_t(copy[0]) + map + w * h * size_t(copy[16] / 8));
        TAVFuzz::Check(static_cast<TAVFuzz::FuzzTexture*>(t)->Mode == 4);
        t->Release();
    }
    device->Release();
    return 0;
}
