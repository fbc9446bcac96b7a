#pragma once
// Image files to device textures: uncompressed true-colour TGA and DDS with
// DXT-compressed or 32-bit texels, read through the kernel's file
// interface (the file is not closed). A path containing "_c." gets
// clamp-to-edge addressing. Malformed, truncated or oversized files give
// null and upload nothing.

#include "Foundation/TAV_File.h"
#include "Render/Render_Device.h"

namespace TAV { namespace Render {

// Largest side a loader accepts, and the largest texel count of a TGA.
const int MaxLoadedTextureSide = 16384;
const UInt64 MaxLoadedTgaTexels = UInt64(1) << 26;
// Largest DDS texel data read.
const int MaxLoadedDdsBytes = 1 << 28;

// 24-bit texels get the alpha argument; 32-bit texels keep the file's alpha
// unless it is 255 (then the argument). With premultiply, colour is scaled
// by the file's alpha. Generated mipmaps. One reference for the caller.
Texture* LoadTextureTga(RenderDevice* device, File* file, int alpha = 255, bool premultiply = false);
// DXT1-5 chains, or 32-bit texels without a FourCC. One reference for the caller.
Texture* LoadTextureDDS(RenderDevice* device, File* file);

}} // namespace TAV::Render
