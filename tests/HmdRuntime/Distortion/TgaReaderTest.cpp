// The warning overlay's TGA reader: supported formats, run-length packets,
// and damaged or hostile files that must give null without reading or
// writing out of bounds.

#include <gtest/gtest.h>

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_File.h"
#include "HmdRuntime/TAV_CAPI_GL_HSWDisplay.h"
#include "HmdRuntime/TAV_CAPI_GL_HSWImage.h"

#include <cstdint>
#include <vector>

namespace {

// Checks the TGA reader used by the warning overlay against small files built in memory. TgaHeader
// fills the 18-byte header from its fields, and Read runs ReadTgaPixels over a memory file and
// copies the RGBA result into a Decoded record. Each test then compares bytes or expects a
// refusal. The cases cover uncompressed and run-length 24- and 32-bit pixels, id and colour-map
// fields that must be skipped, packets that overrun the image, truncated or unsupported files, and
// the embedded warning picture.
typedef std::vector<std::uint8_t> Bytes;

// The fields go in header order: id length, colour-map flag, image type, map origin 0, map length
// as two little-endian bytes, map entry bits, x and y origin 0, width and height as two
// little-endian bytes, bits per pixel and a fixed descriptor byte. Sides above 65535 are cut to 16
// bits.
Bytes TgaHeader(int type, int bpp, int w, int h, int idLength = 0, int mapLength = 0, int mapBits = 0)
{
    return Bytes{std::uint8_t(idLength), std::uint8_t(mapLength ? 1 : 0), std::uint8_t(type),
                 0, 0,
                 std::uint8_t(mapLength & 0xff), std::uint8_t(mapLength >> 8),
                 std::uint8_t(mapBits),
                 0, 0, 0, 0,
                 std::uint8_t(w & 0xff), std::uint8_t(w >> 8),
                 std::uint8_t(h & 0xff), std::uint8_t(h >> 8),
                 std::uint8_t(bpp), 0x08};
}

// Each value is cut to one byte.
void Append(Bytes& b, std::initializer_list<int> values)
{
    for (int v : values)
        b.push_back(std::uint8_t(v));
}

// Decoded pixels, or empty when the reader refused the data.
struct Decoded
{
    // Ok stays false and Rgba empty when the reader returned null.
    bool Ok = false;
    int W = 0, H = 0;
    std::vector<std::uint8_t> Rgba;
};

Decoded Read(const Bytes& file, std::uint8_t defaultAlpha = 255)
{
    Decoded d;
    // The memory file reads straight from the caller's vector, which outlives it.
    TAV::Ptr<TAV::MemoryFile> f = *new TAV::MemoryFile("", file.data(), int(file.size()));
    unsigned char* px = TAV::ReadTgaPixels(f, defaultAlpha, d.W, d.H);
    if (px)
    {
        d.Ok = true;
        // The reader's buffer holds W x H x 4 bytes; it is copied and then returned to the
        // allocator it came from.
        d.Rgba.assign(px, px + size_t(d.W) * size_t(d.H) * 4);
        TAV::Allocator::GetInstance()->Free(px);
    }
    return d;
}

} // namespace

TEST(HmdDistortionTga, UncompressedTwentyFourBitsTakeDefaultAlpha)
{
    Bytes f = TgaHeader(2, 24, 2, 1);
    Append(f, {10, 20, 30, 40, 50, 60}); // BGR BGR
    // Pixels are stored as BGR, and the reader gives RGB plus the default alpha, so 10, 20, 30
    // becomes 30, 20, 10, 77.
    const Decoded d = Read(f, 77);
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ(2, d.W);
    EXPECT_EQ(1, d.H);
    EXPECT_EQ((std::vector<std::uint8_t>{30, 20, 10, 77, 60, 50, 40, 77}), d.Rgba);
}

TEST(HmdDistortionTga, RunLengthPacketsAndSkippedIdAndColourMap)
{
    // Two bytes of image id and a three-entry 24-bit colour map precede the pixels.
    Bytes f = TgaHeader(10, 32, 3, 2, 2, 3, 24);
    Append(f, {0xEE, 0xEE});
    // Three 3-byte map entries make 9 bytes, which type 10 skips together with the 2 id bytes.
    Append(f, {1, 1, 1, 2, 2, 2, 3, 3, 3});
    // A packet byte with the top bit set is a run of (0x82 & 0x7F) + 1 = 3 copies of one pixel;
    // 0x01, with the bit clear, is followed by 1 + 1 = 2 literal pixels.
    Append(f, {0x82, 1, 2, 3, 4});                   // run of 3 (BGRA 1,2,3,4)
    Append(f, {0x01, 5, 6, 7, 8, 9, 10, 11, 12});    // 2 literals
    Append(f, {0x80, 13, 14, 15, 16});               // run of 1
    const Decoded d = Read(f);
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ((std::vector<std::uint8_t>{3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1, 4,
                                         7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}),
              d.Rgba);
}

TEST(HmdDistortionTga, PacketsCrossingRowsContinueAndStopAtTheLastPixel)
{
    // 2 x 2 image: one run of 3 crosses the row end, then a run of 4 asks
    // for more pixels than are left.
    Bytes f = TgaHeader(10, 24, 2, 2);
    // The first run fills 3 of the 4 pixels, so the run of 4 that follows has room for only one
    // copy.
    Append(f, {0x82, 1, 2, 3});
    Append(f, {0x83, 4, 5, 6});
    const Decoded d = Read(f);
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ((std::vector<std::uint8_t>{3, 2, 1, 255, 3, 2, 1, 255, 3, 2, 1, 255, 6, 5, 4, 255}), d.Rgba);

    // The same with a literal packet of 5 pixels for a 2 x 1 image.
    Bytes g = TgaHeader(10, 24, 2, 1);
    // 0x04 is a literal packet of 5 pixels; only the first 2 fit, and the remaining bytes are
    // never read.
    Append(g, {0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    const Decoded e = Read(g);
    ASSERT_TRUE(e.Ok);
    EXPECT_EQ((std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}), e.Rgba);
}

TEST(HmdDistortionTga, RefusedFiles)
{
    struct Case
    {
        const char* What;
        Bytes File;
    };
    Bytes truncatedHeader = TgaHeader(2, 24, 1, 1);
    // 10 bytes, short of the 18-byte header.
    truncatedHeader.resize(10);
    Bytes truncatedPixels = TgaHeader(2, 32, 2, 2);
    // A 2 x 2 image at 4 bytes per pixel needs 16 bytes, and only 7 are given.
    Append(truncatedPixels, {1, 2, 3, 4, 5, 6, 7});
    Bytes truncatedRun = TgaHeader(10, 32, 4, 1);
    // The first run covers 2 of the 4 pixels; the second run's header is followed by only 1 of its
    // 4 bytes.
    Append(truncatedRun, {0x81, 1, 2, 3, 4, 0x81, 1});
    Bytes missingPacket = TgaHeader(10, 24, 4, 1);
    // A run of 2 leaves 2 pixels with no packet to fill them.
    Append(missingPacket, {0x81, 1, 2, 3});
    Bytes truncatedId = TgaHeader(2, 24, 1, 1, 200);
    Append(truncatedId, {1, 2, 3});
    // 65535 map entries of 32 bits would need 262140 bytes.
    Bytes hugeMap = TgaHeader(2, 24, 1, 1, 0, 0xFFFF, 32);
    Append(hugeMap, {1, 2, 3});
    Bytes colourMapped = TgaHeader(1, 24, 1, 1);
    Append(colourMapped, {1, 2, 3});
    Bytes sixteenBits = TgaHeader(2, 16, 1, 1);
    Append(sixteenBits, {1, 2});
    Bytes grey = TgaHeader(3, 24, 1, 1);
    Append(grey, {1, 2, 3});
    Bytes zeroWidth = TgaHeader(2, 24, 0, 4);
    // 65535 x 65535 sides, above the reader's cap, followed by a single 128-pixel run.
    Bytes tooWide = TgaHeader(10, 32, 65535, 65535);
    Append(tooWide, {0xFF, 1, 2, 3, 4});
    Bytes noHeight = TgaHeader(10, 32, 16, 0);

    const Case cases[] = {
        {"empty file", Bytes{}},
        {"header cut short", truncatedHeader},
        {"pixels cut short", truncatedPixels},
        {"run pixel cut short", truncatedRun},
        {"packets end early", missingPacket},
        {"image id longer than the file", truncatedId},
        {"colour map longer than the file", hugeMap},
        {"colour-mapped image", colourMapped},
        {"16 bits per pixel", sixteenBits},
        {"grey-scale image", grey},
        {"zero width", zeroWidth},
        {"sides above the cap", tooWide},
        {"zero height", noHeight},
    };
    for (const Case& c : cases)
    {
        const Decoded d = Read(c.File);
        EXPECT_FALSE(d.Ok) << c.What;
    }
}

TEST(HmdDistortionTga, NullOrInvalidFile)
{
    // Starting at -1 shows that the reader writes 0 to both sides on failure.
    int w = -1, h = -1;
    EXPECT_EQ(nullptr, TAV::ReadTgaPixels(nullptr, 255, w, h));
    EXPECT_EQ(0, w);
    EXPECT_EQ(0, h);
    TAV::Ptr<TAV::MemoryFile> f = *new TAV::MemoryFile("", nullptr, 0);
    EXPECT_EQ(nullptr, TAV::ReadTgaPixels(f, 255, w, h));
}

TEST(HmdDistortionTga, EmbeddedWarningPictureDecodes)
{
    Bytes f(TAV::CAPI::GL::HSWWarningImage, TAV::CAPI::GL::HSWWarningImage + TAV::CAPI::GL::HSWWarningImageSize);
    // Offset 2 of the header is the image type and offset 16 the bits per pixel.
    ASSERT_GE(f.size(), 18u);
    EXPECT_EQ(10, f[2]);
    EXPECT_EQ(32, f[16]);
    // A default alpha of 0 means the alphas checked below come from the file itself.
    const Decoded d = Read(f, 0);
    ASSERT_TRUE(d.Ok);
    EXPECT_EQ(1024, d.W);
    EXPECT_EQ(512, d.H);
    // The border is opaque, the background translucent, and there is text.
    EXPECT_EQ(255, d.Rgba[3]);
    // The texel at row 256, column 20 of the decoded rows.
    const size_t centre = (size_t(256) * 1024 + 20) * 4;
    EXPECT_GT(d.Rgba[centre + 3], 100);
    EXPECT_LT(d.Rgba[centre + 3], 255);
    size_t bright = 0;
    for (size_t i = 0; i < d.Rgba.size(); i += 4)
        if (d.Rgba[i] > 200 && d.Rgba[i + 1] > 200 && d.Rgba[i + 2] > 200)
            ++bright;
    EXPECT_GT(bright, 5000u);
}
