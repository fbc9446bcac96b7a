/*
 * Turns TGA and DDS image files into device textures: each loader checks the header, refuses sizes
 * past the limits in the header, copies texel data into a block from the SDK allocator, and hands
 * that block to RenderDevice::CreateTexture. A 32-bit TGA is converted to RGBA with its rows
 * flipped; DDS data is passed through as read. After a texture is made, ClampWhenNamed switches it
 * to clamped sampling when the file path contains "_c.". Every failure returns null before
 * anything is uploaded, and the block is freed on every path.
 */
#include "Render/Render_TextureLoaders.h"

#include "Foundation/TAV_Allocator.h"
#include "Render/Render_TextureLevels.h"

#include <cstring>

namespace TAV { namespace Render {

namespace {

// Little-endian field readers: bytes 0x00 0x04 give 1024.
UInt16 Le16(const UInt8* p) { return UInt16(p[0] | (p[1] << 8)); }
UInt32 Le32(const UInt8* p) { return UInt32(p[0]) | (UInt32(p[1]) << 8) | (UInt32(p[2]) << 16) | (UInt32(p[3]) << 24); }

// A short read counts as failure, so a truncated file ends the load instead of leaving stale bytes
// in the buffer.
bool ReadExactly(File* file, UInt8* buffer, int count) { return file->Read(buffer, count) == count; }

// For example "floor_c.tga" gets linear filtering with clamped addressing; other paths keep the
// texture's default mode.
void ClampWhenNamed(File* file, Texture* texture) {
    const char* path = file->GetPath();
    if (texture && path && std::strstr(path, "_c."))
        texture->SetSampleMode(Sample_Linear | Sample_Clamp);
}

// Frees a block of the SDK allocator when the scope ends.
class ScopedBlock {
public:
    // A zero size is raised to 1, so only a failed allocation gives a null block.
    explicit ScopedBlock(size_t size) : Block(static_cast<UInt8*>(Allocator::GetInstance()->Alloc(size ? size : 1))) {}
    ~ScopedBlock() {
        if (Block)
            Allocator::GetInstance()->Free(Block);
    }
    // Copying is disabled so the block is freed exactly once.
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;

    UInt8* Get() const { return Block; }

private:
    UInt8* Block;
};

const int TgaHeaderSize = 18;
const int DdsHeaderSize = 124;

} // namespace

Texture* LoadTextureTga(RenderDevice* device, File* file, int alpha, bool premultiply) {
    if (!device || !file)
        return nullptr;
    // Rewinds first, so the header is read from the start wherever the file was left.
    file->Seek(0);
    UInt8 header[TgaHeaderSize];
    if (!ReadExactly(file, header, TgaHeaderSize))
        return nullptr;
    const int idLength = header[0];
    const int imageType = header[2];
    const int colorMapLength = Le16(header + 5);
    const int colorMapEntryBits = header[7];
    const int width = Le16(header + 12);
    const int height = Le16(header + 14);
    const int depth = header[16];

    // Only TGA image type 2 (uncompressed true colour) at 24 or 32 bits per pixel is accepted.
    if (imageType != 2 || (depth != 24 && depth != 32))
        return nullptr;
    // The product is taken in 64 bits. A 16384 x 16384 file passes the side check, but its 2^28
    // texels exceed the 2^26 limit.
    const UInt64 texels = UInt64(width) * UInt64(height);
    if (width == 0 || height == 0 || width > MaxLoadedTextureSide || height > MaxLoadedTextureSide ||
        texels > MaxLoadedTgaTexels)
        return nullptr;

    // The file must hold every pixel the header announces.
    const int pixelBytes = depth / 8;
    // Skips the image ID field and the colour map. For example, 256 entries of 24 bits take 768
    // bytes.
    const int skip = idLength + colorMapLength * ((colorMapEntryBits + 7) / 8);
    const int available = file->BytesAvailable();
    // For example, a 64 x 64 file at 32 bits with no ID or map needs 16384 bytes after the header.
    if (available < 0 || UInt64(available) < UInt64(skip) + texels * UInt64(pixelBytes))
        return nullptr;
    if (file->Seek(TgaHeaderSize + skip) != TgaHeaderSize + skip)
        return nullptr;

    // Four bytes per texel at either depth, because 24-bit pixels are widened to RGBA.
    ScopedBlock buffer{size_t(texels) * 4};
    if (!buffer.Get())
        return nullptr;
    // The file's first row is the texture's last.
    for (int y = 0; y < height; ++y) {
        // With height 4, file row 0 lands in buffer row 3.
        UInt8* row = buffer.Get() + size_t(height - 1 - y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            UInt8 px[4];
            if (!ReadExactly(file, px, pixelBytes))
                return nullptr;
            UInt8* t = row + size_t(x) * 4;
            if (depth == 24) {
                // TGA stores blue, green, red; they are swapped into RGBA order.
                t[0] = px[2];
                t[1] = px[1];
                t[2] = px[0];
                t[3] = UInt8(alpha);
                continue;
            }
            const int fileAlpha = px[3];
            UInt8 r = px[2], g = px[1], b = px[0];
            if (premultiply) {
                // Scaled and truncated: red 200 at alpha 128 becomes 100.
                r = UInt8(int(float(r) * float(fileAlpha) / 255.0f));
                g = UInt8(int(float(g) * float(fileAlpha) / 255.0f));
                b = UInt8(int(float(b) * float(fileAlpha) / 255.0f));
            }
            t[0] = r;
            t[1] = g;
            t[2] = b;
            // With alpha argument 200, a file alpha of 255 stores 200 and a file alpha of 10
            // stores 10.
            t[3] = UInt8(fileAlpha == 255 ? alpha : fileAlpha);
        }
    }

    Texture* texture = device->CreateTexture(Texture_GenMipmaps | Texture_RGBA, width, height, buffer.Get(), 1);
    ClampWhenNamed(file, texture);
    return texture;
}

Texture* LoadTextureDDS(RenderDevice* device, File* file) {
    if (!device || !file)
        return nullptr;
    UInt8 magic[4];
    // The first four bytes must be the "DDS " magic.
    if (!ReadExactly(file, magic, 4) || std::memcmp(magic, "DDS ", 4) != 0)
        return nullptr;
    UInt8 header[DdsHeaderSize];
    if (!ReadExactly(file, header, DdsHeaderSize))
        return nullptr;
    // Offsets in the file less the four magic bytes.
    const UInt32 height = Le32(header + 8);
    const UInt32 width = Le32(header + 12);
    UInt32 mipCount = Le32(header + 24);
    const UInt32 pixelFlags = Le32(header + 76);
    const UInt8* fourCC = header + 80;

    int format = Texture_RGBA;
    // Bit 4 of the pixel-format flags marks a FourCC code. DXT2 is loaded as DXT3 and DXT4 as
    // DXT5; any other code is refused. Without the flag the data is taken as RGBA.
    if (pixelFlags & 4) {
        if (std::memcmp(fourCC, "DXT1", 4) == 0)
            format = Texture_DXT1;
        else if (std::memcmp(fourCC, "DXT2", 4) == 0 || std::memcmp(fourCC, "DXT3", 4) == 0)
            format = Texture_DXT3;
        else if (std::memcmp(fourCC, "DXT4", 4) == 0 || std::memcmp(fourCC, "DXT5", 4) == 0)
            format = Texture_DXT5;
        else
            return nullptr;
        format |= Texture_Compressed;
    }
    if (width == 0 || height == 0 || width > UInt32(MaxLoadedTextureSide) || height > UInt32(MaxLoadedTextureSide))
        return nullptr;
    // A count past the full chain down to 1 x 1 names levels that cannot exist.
    int fullChain = 1;
    // Counts levels down to 1 x 1: a 256 x 64 image has 9.
    for (UInt32 side = width > height ? width : height; side > 1; side /= 2)
        ++fullChain;
    // A count of 0 means one level, and a count past the full chain is cut back to it, so 12
    // becomes 9 for 256 x 64.
    if (mipCount == 0)
        mipCount = 1;
    if (mipCount > UInt32(fullChain))
        mipCount = UInt32(fullChain);

    const int available = file->BytesAvailable();
    if (available <= 0 || available > MaxLoadedDdsBytes)
        return nullptr;
    // The data must hold every level of the chain before anything is uploaded.
    UInt64 needed = 0;
    // Sums every level's size from TextureLevelSize, halving each side but never below 1.
    for (UInt32 i = 0, w = width, h = height; i < mipCount; ++i) {
        needed += TextureLevelSize(format, int(w), int(h));
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    if (UInt64(available) < needed)
        return nullptr;

    // Reads everything left in the file, which may be more than the chain needs.
    ScopedBlock buffer{size_t(available)};
    if (!buffer.Get() || !ReadExactly(file, buffer.Get(), available))
        return nullptr;
    Texture* texture = device->CreateTexture(format, int(width), int(height), buffer.Get(), int(mipCount));
    ClampWhenNamed(file, texture);
    return texture;
}

}} // namespace TAV::Render
