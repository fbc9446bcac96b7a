// TGA pixel reader: true-colour images, plain or run-length encoded.

#include "HmdRuntime/TAV_CAPI_GL_HSWDisplay.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_File.h"

#include <string.h>

namespace TAV {

namespace {

// Large enough for any overlay picture; keeps a hostile header from asking
// for gigabytes.
const int MaxTgaDimension = 4096;

// True only when all count bytes arrived, so a short file fails here.
bool ReadExact(File* f, UInt8* dst, int count)
{
    return f->Read(dst, count) == count;
}

bool ReadU8(File* f, int& out)
{
    UInt8 b;
    if (!ReadExact(f, &b, 1))
        return false;
    out = b;
    return true;
}

bool ReadU16(File* f, int& out)
{
    UInt8 b[2];
    if (!ReadExact(f, b, 2))
        return false;
    // Little-endian: the bytes 0x20 then 0x03 give 0x0320, which is 800.
    out = b[0] | (b[1] << 8);
    return true;
}

// Skips by reading, so that streams which cannot seek are handled and a
// short file is noticed.
bool SkipBytes(File* f, int count)
{
    UInt8 scratch[256];
    while (count > 0)
    {
        // Reads in chunks of at most 256 bytes; for example, 600 is consumed as 256, 256 and 88.
        int n = count < (int)sizeof(scratch) ? count : (int)sizeof(scratch);
        if (!ReadExact(f, scratch, n))
            return false;
        count -= n;
    }
    return true;
}

// One file pixel (BGR or BGRA) as RGBA.
bool ReadPixel(File* f, int bytesPerPixel, UInt8 defaultAlpha, UInt8 out[4])
{
    UInt8 p[4];
    if (!ReadExact(f, p, bytesPerPixel))
        return false;
    // The file stores blue, green, red and optional alpha; they are reordered to RGBA.
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
    out[3] = bytesPerPixel == 4 ? p[3] : defaultAlpha;
    return true;
}

} // namespace

// Returns an allocator-owned buffer of width * height * 4 RGBA bytes, to be freed through the
// Allocator. The output sizes are zeroed first, so on any failure they stay 0 and null is
// returned.
unsigned char* ReadTgaPixels(File* f, unsigned char defaultAlpha, int& outWidth, int& outHeight)
{
    outWidth = 0;
    outHeight = 0;
    if (!f || !f->IsValid())
        return nullptr;

    int idLength, colorMapType, imageType, colorMapFirst, colorMapLength, colorMapBits;
    int xOrigin, yOrigin, width, height, bitsPerPixel, descriptor;
    // Reads the fixed header field by field, in file order.
    if (!ReadU8(f, idLength) || !ReadU8(f, colorMapType) || !ReadU8(f, imageType) ||
        !ReadU16(f, colorMapFirst) || !ReadU16(f, colorMapLength) || !ReadU8(f, colorMapBits) ||
        !ReadU16(f, xOrigin) || !ReadU16(f, yOrigin) || !ReadU16(f, width) || !ReadU16(f, height) ||
        !ReadU8(f, bitsPerPixel) || !ReadU8(f, descriptor))
        return nullptr;
    (void)colorMapType;
    (void)colorMapFirst;
    (void)xOrigin;
    (void)yOrigin;
    (void)descriptor;

    // Accepts only the two true-colour types: 2 (uncompressed) and 10 (run-length encoded).
    if (imageType != 2 && imageType != 10)
        return nullptr;
    if (bitsPerPixel != 24 && bitsPerPixel != 32)
        return nullptr;
    // The u16 fields cannot be negative, so this rejects 0 and anything above 4096.
    if (width <= 0 || height <= 0 || width > MaxTgaDimension || height > MaxTgaDimension)
        return nullptr;

    // Skips the image ID and any colour map. For example, 256 entries of 24 bits skip 256 * 3 =
    // 768 bytes.
    if (!SkipBytes(f, idLength) || !SkipBytes(f, colorMapLength * ((colorMapBits + 7) / 8)))
        return nullptr;

    Allocator* allocator = Allocator::GetInstance();
    if (!allocator)
        return nullptr;
    // The multiplication is done in size_t; at the 4096 limit the buffer is 4096 * 4096 * 4 bytes,
    // which is 64 MiB.
    const size_t pixelCount = (size_t)width * (size_t)height;
    UInt8* pixels = (UInt8*)allocator->Alloc(pixelCount * 4);
    if (!pixels)
        return nullptr;

    // Pixels are stored in file order; the origin bits of the descriptor are not applied.
    const int bytesPerPixel = bitsPerPixel / 8;
    bool ok = true;
    if (imageType == 2)
    {
        for (size_t i = 0; ok && i < pixelCount; ++i)
            ok = ReadPixel(f, bytesPerPixel, defaultAlpha, pixels + i * 4);
    }
    else
    {
        // A packet that runs past a row end carries on into the next row;
        // one that runs past the last pixel is cut there.
        size_t i = 0;
        while (ok && i < pixelCount)
        {
            int header;
            if (!ReadU8(f, header))
            {
                ok = false;
                break;
            }
            // The low seven bits plus one give a count from 1 to 128, and the high bit marks a
            // repeat. For example, 0x85 gives six copies of one pixel, and 0x05 gives six literal
            // pixels.
            size_t run = (size_t)(header & 0x7f) + 1;
            if (run > pixelCount - i)
                run = pixelCount - i;
            if (header & 0x80)
            {
                UInt8 px[4];
                ok = ReadPixel(f, bytesPerPixel, defaultAlpha, px);
                for (size_t k = 0; ok && k < run; ++k, ++i)
                    memcpy(pixels + i * 4, px, 4);
            }
            else
            {
                for (size_t k = 0; ok && k < run; ++k, ++i)
                    ok = ReadPixel(f, bytesPerPixel, defaultAlpha, pixels + i * 4);
            }
        }
    }

    if (!ok)
    {
        // A partial image is discarded rather than returned.
        allocator->Free(pixels);
        return nullptr;
    }
    outWidth = width;
    outHeight = height;
    return pixels;
}

} // namespace TAV
