// TGA and DDS files to textures on the OpenGL device, from small files
// built here: pixel order and alpha rules, clamp-to-edge names, and the
// refusal of malformed, truncated and oversized files.

#include "RenderGLTestSupport.h"

#include "Render/Render_TextureLoaders.h"

#include <string>
#include <vector>

using namespace TAV;
using namespace TAV::Render;
using namespace TAV::Render::Testing;

namespace {

typedef std::vector<UInt8> Bytes;

// Appends v as two little-endian bytes: 0x0102 pushes 0x02, then 0x01. Bits above 16 are dropped.
void Put16(Bytes& b, int v) {
    b.push_back(UInt8(v));
    b.push_back(UInt8(v >> 8));
}

// Overwrites four bytes at offset at, lowest byte first, so b must already be at least at + 4
// bytes long. Dds ensures this by starting from 128 zero bytes.
void Put32(Bytes& b, size_t at, UInt32 v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = UInt8(v >> (8 * i));
}

// A TGA header followed by idLength bytes of ID and the pixels as given (b, g, r[, a]).
Bytes Tga(int type, int w, int h, int depth, const Bytes& pixels, int idLength = 0, int mapLength = 0,
          int mapBits = 0) {
    // This is the 18-byte header. In order: ID length, colour-map type (1 only when a map is
    // announced), image type, map start, map length and entry bits, origins left at 0, width,
    // height, depth, and a descriptor byte of 0.
    Bytes b;
    b.push_back(UInt8(idLength));
    b.push_back(mapLength ? 1 : 0);
    b.push_back(UInt8(type));
    Put16(b, 0);
    Put16(b, mapLength);
    b.push_back(UInt8(mapBits));
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, w);
    Put16(b, h);
    b.push_back(UInt8(depth));
    b.push_back(0);
    // These are filler bytes that the loader must skip. Map entries round up to whole bytes, so an
    // idLength of 3 with two 24-bit entries gives 3 + 2 * 3 = 9 bytes of 0xee.
    b.insert(b.end(), size_t(idLength) + size_t(mapLength) * size_t((mapBits + 7) / 8), 0xee);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// "DDS " and a 124-byte header, then the data.
Bytes Dds(UInt32 w, UInt32 h, UInt32 mips, const char* fourCC, const Bytes& data) {
    // The header fields sit at offsets 4 (size), 12 (height), 16 (width) and 28 (mip count). With
    // a FourCC, the pixel-format flags at 80 get 4 and the code goes at 84. Without one, both stay
    // 0 and the tests supply 4 bytes per texel.
    Bytes b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    Put32(b, 4, 124);
    Put32(b, 12, h);
    Put32(b, 16, w);
    Put32(b, 28, mips);
    if (fourCC) {
        Put32(b, 80, 4);
        std::memcpy(&b[84], fourCC, 4);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class TextureLoaderTest : public RenderGLFixture {
protected:
    // The path is passed through because the expected wrap mode depends on the name: names ending
    // in _c are expected to clamp.
    Texture* LoadTga(const Bytes& b, int alpha = 255, bool premultiply = false, const char* path = "t.tga") {
        Ptr<MemoryFile> file = *new MemoryFile(path, b.data(), int(b.size()));
        return LoadTextureTga(Device, file, alpha, premultiply);
    }
    Texture* LoadDds(const Bytes& b, const char* path = "t.dds") {
        Ptr<MemoryFile> file = *new MemoryFile(path, b.data(), int(b.size()));
        return LoadTextureDDS(Device, file);
    }

    // Reads a level back as tightly packed RGBA, w * h * 4 bytes. Pack alignment 1 keeps GL from
    // padding rows past that buffer. The texture is left bound, and Param does the same.
    static Bytes Level(Texture* t, int level) {
        glBindTexture(GL_TEXTURE_2D, static_cast<GL::Texture*>(t)->GetName());
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
        Bytes texels(size_t(w) * size_t(h) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        return texels;
    }
    static GLint Param(Texture* t, GLenum param) {
        glBindTexture(GL_TEXTURE_2D, static_cast<GL::Texture*>(t)->GetName());
        GLint v = -1;
        glGetTexParameteriv(GL_TEXTURE_2D, param, &v);
        return v;
    }
};

TEST_F(TextureLoaderTest, TgaRowsAreFlippedIntoMemoryOrder) {
    // File rows, top first: A B / C D (pixels as b, g, r, a).
    const Bytes pixels = {1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255};
    Ptr<Texture> t = *LoadTga(Tga(2, 2, 2, 32, pixels), 255);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetWidth(), 2);
    // Offsets 2, 6, 10 and 14 are the blue bytes of texels 0 to 3. Each file pixel starts with its
    // blue byte, 1 to 4 for A to D, so reading 3, 4, 1, 2 shows the rows swapped.
    const Bytes texels = Level(t, 0);
    // Memory rows: C D / A B; red carries the file's blue byte's neighbour.
    EXPECT_EQ(texels[2], 3);
    EXPECT_EQ(texels[6], 4);
    EXPECT_EQ(texels[10], 1);
    EXPECT_EQ(texels[14], 2);
    // A 2 x 2 texture is expected to carry two levels, 2 x 2 and 1 x 1, so the top level is 1.
    EXPECT_EQ(Param(t, GL_TEXTURE_MAX_LEVEL), 1);
    EXPECT_EQ(Param(t, GL_TEXTURE_WRAP_S), GL_REPEAT);
}

TEST_F(TextureLoaderTest, TgaAlphaAndPremultiplication) {
    // Across the cases, a file alpha of 255 is replaced by the alpha argument and any other file
    // alpha is kept. Premultiplying scales the colour by the file's own alpha: 30 * 128 / 255
    // gives 15, 20 gives 10 and 10 gives 5. A 24-bit file takes the argument as its alpha, and its
    // colour is left alone.
    struct Case {
        int depth;
        Bytes pixel;
        int alpha;
        bool premultiply;
        Bytes want;
    } cases[] = {
        {32, {10, 20, 30, 128}, 255, true, {15, 10, 5, 128}},
        {32, {10, 20, 30, 255}, 77, true, {30, 20, 10, 77}},
        {32, {10, 20, 30, 128}, 77, false, {30, 20, 10, 128}},
        {32, {10, 20, 30, 0}, 77, true, {0, 0, 0, 0}},
        {24, {10, 20, 30}, 200, false, {30, 20, 10, 200}},
        {24, {10, 20, 30}, 200, true, {30, 20, 10, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pixel) + " alpha " + std::to_string(c.alpha));
        Ptr<Texture> t = *LoadTga(Tga(2, 1, 1, c.depth, c.pixel), c.alpha, c.premultiply);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(Level(t, 0), c.want);
    }
}

TEST_F(TextureLoaderTest, TgaSkipsIdAndColourMapAndClampsNamedFiles) {
    const Bytes pixel = {5, 6, 7};
    // Nine filler bytes come before the pixel, so reading 7, 6, 5 shows they were skipped. The _c
    // name asks for clamping, while wall.tga keeps repeat.
    Ptr<Texture> t = *LoadTga(Tga(2, 1, 1, 24, pixel, 3, 2, 24), 255, false, "wall_c.tga");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Level(t, 0), (Bytes{7, 6, 5, 255}));
    EXPECT_EQ(Param(t, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(Param(t, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    Ptr<Texture> plain = *LoadTga(Tga(2, 1, 1, 24, pixel), 255, false, "wall.tga");
    EXPECT_EQ(Param(plain, GL_TEXTURE_WRAP_S), GL_REPEAT);
}

TEST_F(TextureLoaderTest, TgaRefusesWhatItCannotReadWhole) {
    // Sixteen bytes are exactly the four 32-bit pixels of a 2 x 2 image. The 15-byte case is one
    // short, and 17 header bytes are one short of 18.
    const Bytes four(16, 9);
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"run-length encoded", Tga(10, 2, 2, 32, four)},
        {"colour-mapped", Tga(1, 2, 2, 32, four)},
        {"16-bit", Tga(2, 2, 2, 16, four)},
        {"pixels missing", Tga(2, 2, 2, 32, Bytes(15, 9))},
        {"header cut", Bytes(17, 2)},
        {"zero width", Tga(2, 0, 2, 32, four)},
        {"larger than the cap", Tga(2, 65535, 65535, 32, four)},
        {"empty", Bytes()},
    };
    // A colour map the header announces but the file lacks.
    Bytes cut = Tga(2, 2, 2, 32, four, 0, 4, 32);
    // The header counts 16 map bytes followed by 16 pixel bytes, and cutting 4 leaves 28 of the
    // 32.
    cut.resize(cut.size() - 4);
    // The cap case would need 65535 * 65535 * 4 = 17,179,344,900 pixel bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoadTga(c.file), nullptr);
    }
    EXPECT_EQ(LoadTga(cut), nullptr);
    EXPECT_EQ(LoadTextureTga(Device, nullptr), nullptr);
}

TEST_F(TextureLoaderTest, DdsCompressedChains) {
    struct Case {
        const char* fourCC;
        int blockBytes;
    } cases[] = {{"DXT1", 8}, {"DXT2", 16}, {"DXT3", 16}, {"DXT4", 16}, {"DXT5", 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fourCC);
        // 8 x 8 with 4 levels: 4 blocks, then one block each.
        const Bytes data(size_t(c.blockBytes) * 7, 0x33);
        // Each block covers 4 x 4 texels, and a level smaller than that still takes a whole block.
        // That makes 4 + 1 + 1 + 1 = 7 blocks: 56 bytes for DXT1 and 112 for the others.
        Ptr<Texture> t = *LoadDds(Dds(8, 8, 4, c.fourCC, data));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetWidth(), 8);
        EXPECT_EQ(Param(t, GL_TEXTURE_MAX_LEVEL), 3);
        GLint w = 0;
        // There is no bind here because Param has just left t bound.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH, &w);
        EXPECT_EQ(w, 1);
    }
    // The error flag is checked once, after all five loads.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextureLoaderTest, DdsUncompressedLevelsAreAllUploaded) {
    // At 4 bytes per texel, the data is 64 bytes of 10 for 4 x 4, 16 of 20 for 2 x 2 and 4 of 30
    // for 1 x 1. Each level should start with its own value.
    Bytes data(4 * 4 * 4, 10);
    data.insert(data.end(), 2 * 2 * 4, 20);
    data.insert(data.end(), 4, 30);
    Ptr<Texture> t = *LoadDds(Dds(4, 4, 3, nullptr, data), "sky_c.dds");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Param(t, GL_TEXTURE_MAX_LEVEL), 2);
    EXPECT_EQ(Level(t, 0)[0], 10);
    EXPECT_EQ(Level(t, 1)[0], 20);
    EXPECT_EQ(Level(t, 2)[0], 30);
    EXPECT_EQ(Param(t, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);

    // Mip count 0: one level.
    Ptr<Texture> one = *LoadDds(Dds(2, 2, 0, nullptr, Bytes(16, 40)));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(Param(one, GL_TEXTURE_MAX_LEVEL), 0);
    EXPECT_EQ(Level(one, 0)[0], 40);
    // A count past the chain is cut to the chain (2 x 2: two levels).
    Ptr<Texture> cut = *LoadDds(Dds(2, 2, 9, nullptr, Bytes(20, 50)));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(Param(cut, GL_TEXTURE_MAX_LEVEL), 1);
}

TEST_F(TextureLoaderTest, DdsRefusesShortChainsAndBadHeaders) {
    // Byte 3 is the space in "DDS ", and changing it spoils only the magic.
    Bytes badMagic = Dds(4, 4, 1, "DXT1", Bytes(8, 0));
    Bytes cutHeader = Dds(4, 4, 1, "DXT1", Bytes());
    cutHeader.resize(100);
    badMagic[3] = 'X';
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"magic", badMagic},
        {"FourCC", Dds(4, 4, 1, "ATI2", Bytes(16, 0))},
        {"header cut", cutHeader},
        {"no data", Dds(4, 4, 1, "DXT1", Bytes())},
        // One DXT5 level of 8 x 8 needs 64 bytes; the second 16 more.
        {"first level short", Dds(8, 8, 1, "DXT5", Bytes(63, 0))},
        {"chain short", Dds(8, 8, 2, "DXT5", Bytes(79, 0))},
        {"uncompressed short", Dds(4, 4, 3, nullptr, Bytes(4 * 4 * 4 + 2 * 2 * 4 + 3, 0))},
        {"zero height", Dds(4, 0, 1, nullptr, Bytes(64, 0))},
        {"sides past the cap", Dds(0x40000000, 0x40000000, 1, nullptr, Bytes(64, 0))},
        {"width wraps a 32-bit product", Dds(0x80000000u, 2, 1, nullptr, Bytes(64, 0))},
    };
    // The uncompressed case has 64 + 16 + 3 = 83 bytes of the 84 needed. In the wrap case,
    // 0x80000000 * 2 * 4 is 2^34, which is 0 in 32 bits, so 64 bytes would seem enough.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoadDds(c.file), nullptr);
    }
    EXPECT_EQ(LoadTextureDDS(Device, nullptr), nullptr);
}

} // namespace
