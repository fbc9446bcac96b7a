// Feeds arbitrary bytes to the warning overlay's TGA reader. Whatever it
// accepts has sides within the cap and a pixel array of exactly that size;
// an uncompressed image is only accepted when the file holds all its pixels.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_File.h"
#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_CAPI_GL_HSWDisplay.h"

namespace {

const unsigned MaxFuzzPixels = 256 * 256;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        TAV::System::Init();
        return true;
    }();
    (void)started;
    if (size > (1u << 24))
        return 0;
    // A few run-length bytes can claim a picture of 64 MB, which takes the
    // reader long enough to stall the search: keep the pictures small. Sides
    // beyond the reader's own limit still go through, to see them refused.
    if (size >= 16)
    {
        const unsigned w = data[12] | (data[13] << 8), h = data[14] | (data[15] << 8);
        if (w <= 4096 && h <= 4096 && w * h > MaxFuzzPixels)
            return 0;
    }

    // Exactly sized, so a read past the end is caught.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(copy, data, size);

    for (unsigned char alpha : {0, 255})
    {
        TAV::Ptr<TAV::MemoryFile> file = *new TAV::MemoryFile("", copy, int(size));
        int w = -1, h = -1;
        unsigned char* px = TAV::ReadTgaPixels(file, alpha, w, h);
        if (!px)
        {
            Check(w == 0 && h == 0);
            continue;
        }
        Check(size >= 18);
        Check(w > 0 && h > 0 && w <= 4096 && h <= 4096);
        const int type = copy[2];
        const int bpp = copy[16];
        Check(type == 2 || type == 10);
        Check(bpp == 24 || bpp == 32);
        if (type == 2)
            Check(size >= 18 + size_t(copy[0]) + size_t(w) * size_t(h) * size_t(bpp / 8));
        // Touch every byte: the array must be as large as the sides say.
        unsigned sum = 0;
        for (size_t i = 0; i < size_t(w) * size_t(h) * 4; ++i)
            sum += px[i];
        if (bpp == 24)
            for (size_t i = 3; i < size_t(w) * size_t(h) * 4; i += 4)
                Check(px[i] == alpha);
        (void)sum;
        TAV::Allocator::GetInstance()->Free(px);
    }
    std::free(copy);
    return 0;
}
