#pragma once
// Sizes and CPU filtering of texture levels, shared by the device's
// texture creation and the texture loaders.

#include "Foundation/TAV_Types.h"

namespace TAV { namespace Render {

// Bytes of one level of a texture type: blocks of 8 (DXT1) or 16 (DXT3,
// DXT5) bytes per 4 x 4 texels, 4 bytes per RGBA texel, 1 per R8 texel.
// Computed in 64 bits: a side of up to 2^31 cannot overflow.
UInt64 TextureLevelSize(int format, int width, int height);
// Levels of a mipmap chain: 1 for 1 x 1, else 2 plus one per halving
// until both sides are below 4 (4 x 4 has 3, 256 x 256 has 9).
int MipLevelCount(int width, int height);
// Halves a 4-byte-per-texel image: each texel the mean of its 2 x 2 block;
// a single row or column is averaged along the other axis, and a 1 x 1
// source is copied. dest may be source (filtered in place).
void FilterMipLevel(const UInt8* source, int width, int height, UInt8* dest);

}} // namespace TAV::Render
