/*
 * Helpers for building mip chains: the byte size of one level by format family, the level count
 * from the two sides, and a 2 x 2 box filter that halves a 4-byte-per-texel image.
 */
#include "Render/Render_TextureLevels.h"
#include "Render/Render_Types.h"

#include <cstring>

namespace TAV { namespace Render {

namespace {

int Half(int side) { return side > 1 ? side / 2 : 1; }

} // namespace

UInt64 TextureLevelSize(int format, int width, int height) {
    if (width <= 0 || height <= 0)
        return 0;
    const UInt64 w = UInt64(width), h = UInt64(height);
    // Sides round up to whole 4 x 4 blocks. A 5 x 3 DXT1 level is 2 x 1 blocks, which makes 16
    // bytes.
    const UInt64 blocks = ((w + 3) / 4) * ((h + 3) / 4);
    const int type = format & Texture_TypeMask;
    if (type >= Texture_DXT1 && type < Texture_DXT3)
        return blocks * 8;
    if (type >= Texture_DXT3 && type < 0x1400)
        return blocks * 16;
    if (type >= Texture_RGBA && type < Texture_R)
        return w * h * 4;
    if (type >= Texture_R && type < 0x300)
        return w * h;
    return 0;
}

int MipLevelCount(int width, int height) {
    if (height < 2 && width <= 1)
        return 1;
    int count = 2;
    // A 256 x 256 image halves seven times to 2 x 2, adding 7 to the starting 2.
    while (width >= 4 || height >= 4) {
        width /= 2;
        height /= 2;
        ++count;
    }
    return count;
}

void FilterMipLevel(const UInt8* source, int width, int height, UInt8* dest) {
    const int dw = Half(width), dh = Half(height);
    // A single row or column is paired with itself, so each axis averages
    // what it has and a 1 x 1 source is copied.
    const bool twoRows = height > 1, twoCols = width > 1;
    const size_t stride = size_t(width) * 4;
    for (int y = 0; y < dh; ++y) {
        const UInt8* row0 = source + size_t(twoRows ? 2 * y : 0) * stride;
        const UInt8* row1 = twoRows ? row0 + stride : row0;
        for (int x = 0; x < dw; ++x) {
            const size_t x0 = size_t(twoCols ? 2 * x : 0) * 4;
            const size_t x1 = twoCols ? x0 + 4 : x0;
            // All four read before the write: dest may be source.
            UInt8 texel[4];
            for (int c = 0; c < 4; ++c)
                texel[c] = UInt8((row0[x0 + c] + row0[x1 + c] + row1[x0 + c] + row1[x1 + c]) >> 2);
            // Filtering in place works because each write lands at or before the first source byte
            // read for it.
            std::memcpy(dest + (size_t(y) * size_t(dw) + size_t(x)) * 4, texel, 4);
        }
    }
}

}} // namespace TAV::Render
