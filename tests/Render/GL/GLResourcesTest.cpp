// OpenGL resources: texture creation with its format word, generated and
// compressed mip chains (with the placeholder when S3TC is hidden),
// sampler modes, shader sets and their uniform table, buffers.

#include "RenderGLTestSupport.h"

#include "HmdRuntime/TAV_CAPI.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace TAV;
using namespace TAV::Render;
using TAV::Render::GL::ShaderPrologueFor;
using namespace TAV::Render::Testing;

namespace {

// Fixture for the GL resource tests; each helper below reads state from whatever texture is
// currently bound to GL_TEXTURE_2D, so a test must call Bind before querying.
class GLResourcesTest : public RenderGLFixture {
protected:
    // Casts to GL::Texture, so the texture must have been made by the GL device; binding leaves
    // the texture bound for the level and parameter queries that follow.
    static void Bind(Texture* t) { glBindTexture(GL_TEXTURE_2D, static_cast<GL::Texture*>(t)->GetName()); }

    // Starts at -1 so that a query GL rejects, which leaves the output untouched, shows up as -1
    // rather than a plausible value.
    static GLint LevelParam(int level, GLenum param) {
        GLint value = -1;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, param, &value);
        return value;
    }

    static GLint TexParam(GLenum param) {
        GLint value = -1;
        glGetTexParameteriv(GL_TEXTURE_2D, param, &value);
        return value;
    }

    // RGBA texels of one level of the bound texture.
    static std::vector<UInt8> LevelTexels(int level) {
        // A level that was never specified reports width and height 0, which gives an empty vector
        // rather than a read error.
        const int w = LevelParam(level, GL_TEXTURE_WIDTH), h = LevelParam(level, GL_TEXTURE_HEIGHT);
        std::vector<UInt8> texels(size_t(w) * size_t(h) * 4);
        // Tight packing keeps the read-back layout exactly w * h * 4 bytes, matching the size of
        // the vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        return texels;
    }

    // A program from two sources in the context's dialect; null when the
    // compilation failed.
    Ptr<GL::ShaderSet> Program(const char* vertexSource, const char* fragmentSource) {
        // The prologue is prepended to both sources, so test shaders can use the dialect macros
        // such as _VS_IN and _FRAGCOLOR without knowing the context's GLSL version.
        const std::string prologue = ShaderPrologueFor(Device->GetVersionInfo().Version);
        Ptr<GL::Shader> vs = *new GL::Shader(Device, Shader_Vertex);
        Ptr<GL::Shader> fs = *new GL::Shader(Device, Shader_Fragment);
        // Either shader failing returns null before a ShaderSet exists, so callers check for null
        // before using the program.
        if (!vs->Compile((prologue + vertexSource).c_str()) || !fs->Compile((prologue + fragmentSource).c_str()))
            return nullptr;
        Ptr<GL::ShaderSet> set = *new GL::ShaderSet;
        set->SetShader(vs);
        set->SetShader(fs);
        return set;
    }
};

// Pass-through vertex shader shared by the program tests; _VS_IN comes from the prologue added by
// Program.
const char* const PassVertex = "_VS_IN vec4 Position;\nvoid main() { gl_Position = Position; }\n";

// The generated mip chain must halve each side down to one texel and fill every level completely.
TEST_F(GLResourcesTest, GeneratedChainGoesDownToOneTexel) {
    struct Case {
        int w, h, maxLevel;
    } cases[] = {{256, 256, 8}, {1, 1, 1}, {8, 2, 3}, {3, 5, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        std::vector<UInt8> texels(size_t(c.w) * size_t(c.h) * 4, 200);
        // Only the exact format word 0x40100 with one supplied level asks the device to build the
        // chain, as the later test with 0x40101 shows.
        Ptr<Texture> t = *Device->CreateTexture(0x40100, c.w, c.h, texels.data(), 1);
        Bind(t);
        EXPECT_EQ(TexParam(GL_TEXTURE_MAX_LEVEL), c.maxLevel);
        int w = c.w, h = c.h;
        for (int level = 0; level <= c.maxLevel; ++level) {
            EXPECT_EQ(LevelParam(level, GL_TEXTURE_WIDTH), w) << "level " << level;
            EXPECT_EQ(LevelParam(level, GL_TEXTURE_HEIGHT), h) << "level " << level;
            // A flat image stays flat at every level: no texel is left unwritten.
            for (UInt8 v : LevelTexels(level))
                ASSERT_EQ(v, 200) << "level " << level;
            // Each side is halved independently and clamped at 1, so a side that has already
            // reached 1 stays 1 while the other keeps shrinking.
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
    }
}

// Checks the exact integer box filter: four texels are averaged with a right shift by 2, and a
// one-wide or one-high level averages pairs with a shift by 1.
TEST_F(GLResourcesTest, BoxFilterAveragesBlocksRowsAndColumns) {
    // 4 x 2: two 2 x 2 blocks.
    const UInt8 wide[4 * 2 * 4] = {0,  0,  0,  0, 4,  4,  4,  4, 100, 0, 0, 0, 200, 0, 0, 0,
                                   8,  8,  8,  8, 12, 12, 12, 12, 100, 0, 0, 0, 203, 0, 0, 0};
    Ptr<Texture> t = *Device->CreateTexture(0x40100, 4, 2, wide, 1);
    Bind(t);
    std::vector<UInt8> level1 = LevelTexels(1);
    ASSERT_EQ(level1.size(), 8u);
    EXPECT_EQ(level1[0], 6);   // (0 + 4 + 8 + 12) >> 2
    EXPECT_EQ(level1[4], 150); // (100 + 200 + 100 + 203) >> 2
    std::vector<UInt8> level2 = LevelTexels(2);
    ASSERT_EQ(level2.size(), 4u);
    EXPECT_EQ(level2[0], 78); // the single row: (6 + 150) >> 1

    // 1 x 4: a single column averages pairs of rows.
    const UInt8 column[4 * 4] = {10, 0, 0, 255, 30, 0, 0, 255, 100, 0, 0, 255, 200, 0, 0, 255};
    // A 1 x 4 column has levels 1 x 4, 1 x 2 and 1 x 1, so the top level is 2.
    Ptr<Texture> c = *Device->CreateTexture(0x40100, 1, 4, column, 1);
    Bind(c);
    EXPECT_EQ(TexParam(GL_TEXTURE_MAX_LEVEL), 2);
    level1 = LevelTexels(1);
    ASSERT_EQ(level1.size(), 8u);
    // Level 1 averages rows in pairs: (10 + 30) >> 1 = 20, (100 + 200) >> 1 = 150, and alpha (255
    // + 255) >> 1 stays 255.
    EXPECT_EQ(level1[0], 20);
    EXPECT_EQ(level1[4], 150);
    EXPECT_EQ(level1[3], 255);
    // Level 2 averages the two level-1 texels: (20 + 150) >> 1 = 85.
    EXPECT_EQ(LevelTexels(2)[0], 85);
}

// Tests the CPU helpers directly, with no GL context: FilterMipLevel, MipLevelCount and
// TextureLevelSize.
TEST(TextureLevelsTest, FilterMatchesTheBlockMeanAndWorksInPlace) {
    // An odd last column is not sampled when there are two or more.
    const UInt8 src[3 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99, 99, 9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99};
    UInt8 dst[4] = {};
    // A 3 x 2 source yields one texel built only from the first two columns; the 99 column is
    // skipped, so it never reaches the mean.
    FilterMipLevel(src, 3, 2, dst);
    EXPECT_EQ(dst[0], (1 + 5 + 9 + 13) >> 2);
    EXPECT_EQ(dst[3], (4 + 8 + 12 + 16) >> 2);

    UInt8 buffer[2 * 2 * 4] = {0, 0, 0, 0, 8, 8, 8, 8, 16, 16, 16, 16, 24, 24, 24, 24};
    // Source and destination may be the same buffer: (0 + 8 + 16 + 24) >> 2 = 12 lands in the
    // first texel.
    FilterMipLevel(buffer, 2, 2, buffer);
    EXPECT_EQ(buffer[0], 12);
    UInt8 one[4] = {7, 8, 9, 10}, out[4] = {};
    // A 1 x 1 source is copied through unchanged.
    FilterMipLevel(one, 1, 1, out);
    EXPECT_EQ(std::vector<UInt8>(out, out + 4), std::vector<UInt8>(one, one + 4));

    EXPECT_EQ(MipLevelCount(1, 1), 1);
    // 4 x 4 gives 4, 2 and 1, which is three levels; 256 x 256 gives 256 down to 1, which is nine.
    EXPECT_EQ(MipLevelCount(4, 4), 3);
    EXPECT_EQ(MipLevelCount(256, 256), 9);
    // Block sizes round up to whole 4 x 4 blocks: 5 x 5 is 2 x 2 blocks at 8 bytes each, so 32
    // bytes.
    EXPECT_EQ(TextureLevelSize(Texture_DXT1, 5, 5), 32u);
    // Even a 1 x 1 level takes one whole DXT5 block of 16 bytes.
    EXPECT_EQ(TextureLevelSize(Texture_DXT5, 1, 1), 16u);
    // The Texture_Compressed flag does not change the size: 8 x 4 is 2 x 1 blocks at 16 bytes
    // each, so 32 bytes.
    EXPECT_EQ(TextureLevelSize(Texture_DXT3 | Texture_Compressed, 8, 4), 32u);
    EXPECT_EQ(TextureLevelSize(Texture_RGBA, 3, 2), 24u);
    EXPECT_EQ(TextureLevelSize(Texture_R, 3, 2), 6u);
    // A depth format reports 0 bytes, so there is no client data size for it.
    EXPECT_EQ(TextureLevelSize(Texture_Depth, 3, 2), 0u);
    // 64-bit: no wrap for the largest sides.
    EXPECT_EQ(TextureLevelSize(Texture_RGBA, 65535, 65535), UInt64(65535) * 65535 * 4);
}

// Any format word other than exactly 0x40100 keeps the level count the caller passed, with no
// generated chain.
TEST_F(GLResourcesTest, OtherFormatWordsKeepTheCallersLevelCount) {
    std::vector<UInt8> texels(16 * 16 * 4, 1);
    // Not exactly 0x40100: no generated levels.
    Ptr<Texture> t = *Device->CreateTexture(0x40101, 16, 16, texels.data(), 1);
    Bind(t);
    EXPECT_EQ(TexParam(GL_TEXTURE_MAX_LEVEL), 0);
    // Level 1 was never created, so its width reads as 0.
    EXPECT_EQ(LevelParam(1, GL_TEXTURE_WIDTH), 0);
    EXPECT_EQ(TexParam(GL_TEXTURE_WRAP_S), GL_REPEAT);
    // The default sampler state is repeat addressing with trilinear minification, even though only
    // one level exists.
    EXPECT_EQ(TexParam(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);

    // Unrecognised format words return null rather than a texture.
    EXPECT_EQ(Device->CreateTexture(0x300, 4, 4, nullptr, 1), nullptr);
    EXPECT_EQ(Device->CreateTexture(0, 4, 4, nullptr, 1), nullptr);

    // With no texel data the storage is still allocated; 0x80100 is expected to give an sRGB
    // internal format.
    Ptr<Texture> srgb = *Device->CreateTexture(0x80100, 4, 4, nullptr, 1);
    Bind(srgb);
    EXPECT_EQ(LevelParam(0, GL_TEXTURE_INTERNAL_FORMAT), GL_SRGB8_ALPHA8);
    Ptr<Texture> depth = *Device->CreateTexture(0x18001, 4, 4, nullptr, 1);
    Bind(depth);
    EXPECT_GT(LevelParam(0, GL_TEXTURE_DEPTH_SIZE), 0);
    EXPECT_EQ(depth->GetSamples(), 1);
}

// A caller-supplied uncompressed chain is read level after level from one buffer, each level
// directly following the one before.
TEST_F(GLResourcesTest, UncompressedChainUploadsEveryLevel) {
    // 4 x 4, 2 x 2 and 1 x 1 levels one after the other.
    std::vector<UInt8> chain;
    for (int level = 0, side = 4; level < 3; ++level, side /= 2)
        chain.insert(chain.end(), size_t(side) * size_t(side) * 4, UInt8(50 * (level + 1)));
    Ptr<Texture> t = *Device->CreateTexture(Texture_RGBA, 4, 4, chain.data(), 3);
    Bind(t);
    EXPECT_EQ(TexParam(GL_TEXTURE_MAX_LEVEL), 2);
    for (int level = 0; level < 3; ++level) {
        std::vector<UInt8> texels = LevelTexels(level);
        ASSERT_FALSE(texels.empty()) << "level " << level;
        EXPECT_EQ(texels[0], 50 * (level + 1)) << "level " << level;
    }
}

// Checks that a compressed chain is either stored compressed with the exact block sizes or,
// without S3TC, replaced by a single grey RED chain of the same dimensions.
TEST_F(GLResourcesTest, CompressedChainOrGreyPlaceholder) {
    // Three DXT1 levels of 8 x 8: 32, 8 and 8 bytes.
    std::vector<UInt8> chain(48, 0x55);
    Ptr<Texture> t = *Device->CreateTexture(Texture_DXT1 | Texture_Compressed, 8, 8, chain.data(), 3);
    ASSERT_NE(t, nullptr);
    Bind(t);
    EXPECT_EQ(TexParam(GL_TEXTURE_MAX_LEVEL), 2);
    const bool s3tc = GLLoaderContext::GetCurrent()->HasEXTTextureCompressionS3TC;
    const char* hidden = std::getenv("MESA_EXTENSION_OVERRIDE");
    // When Mesa is told to hide S3TC through this variable, the loader must also report the
    // extension as missing, so the placeholder branch is exercised.
    if (hidden && std::strstr(hidden, "-GL_EXT_texture_compression_s3tc")) {
        EXPECT_FALSE(s3tc);
    }
    int side = 8;
    for (int level = 0; level < 3; ++level, side /= 2) {
        SCOPED_TRACE("level " + std::to_string(level));
        EXPECT_EQ(LevelParam(level, GL_TEXTURE_WIDTH), side);
        if (s3tc) {
            EXPECT_EQ(LevelParam(level, GL_TEXTURE_COMPRESSED), GL_TRUE);
            // The stored compressed size must match TextureLevelSize: 32 bytes at 8 x 8, then 8
            // bytes at 4 x 4 and at 2 x 2.
            EXPECT_EQ(LevelParam(level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), int(TextureLevelSize(Texture_DXT1, side, side)));
        } else {
            EXPECT_EQ(LevelParam(level, GL_TEXTURE_COMPRESSED), GL_FALSE);
            EXPECT_EQ(LevelParam(level, GL_TEXTURE_INTERNAL_FORMAT), GL_RED);
            // One grey value between 64 and 255 for the whole chain.
            std::vector<UInt8> texels = LevelTexels(level);
            EXPECT_GE(texels[0], 64);
            // Every level must carry the same grey as level 0, not a filtered or zero value.
            EXPECT_EQ(texels[0], LevelTexels(0)[0]);
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Formats 0x18004 and 0x10104 ask for four samples, which is only granted when
// ARB_texture_multisample is present; otherwise the texture falls back to one sample.
TEST_F(GLResourcesTest, SampleCountNeedsTheMultisampleExtension) {
    Ptr<Texture> depth = *Device->CreateTexture(0x18004, 8, 8, nullptr, 1);
    Ptr<Texture> color = *Device->CreateTexture(0x10104, 8, 8, nullptr, 1);
    const bool multisample = GLLoaderContext::GetCurrent()->HasARBTextureMultisample;
    EXPECT_EQ(depth->GetSamples(), multisample ? 4 : 1);
    EXPECT_EQ(color->GetSamples(), multisample ? 4 : 1);
    if (!multisample) {
        Bind(depth);
        // In the fallback the depth texture is an ordinary 2D texture, so its level-0 width can be
        // queried through GL_TEXTURE_2D.
        EXPECT_EQ(LevelParam(0, GL_TEXTURE_WIDTH), 8);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Each case sets a mode and checks that filtering and both wrap axes match the expected GL values.
TEST_F(GLResourcesTest, SampleModesSetFilterAndAddressing) {
    Ptr<Texture> t = *Device->CreateTexture(0x100, 4, 4, nullptr, 1);
    struct Case {
        int mode;
        GLint min, mag, wrap;
    } cases[] = {
        {4, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE},
        {1, GL_NEAREST, GL_NEAREST, GL_REPEAT},
        {8 | 2, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER},
        {12 | 3, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER}, // both unchanged
    };
    // The cases run in order on one texture, and the last one relies on the state left by the one
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        t->SetSampleMode(c.mode);
        Bind(t);
        EXPECT_EQ(TexParam(GL_TEXTURE_MIN_FILTER), c.min);
        EXPECT_EQ(TexParam(GL_TEXTURE_MAG_FILTER), c.mag);
        EXPECT_EQ(TexParam(GL_TEXTURE_WRAP_S), c.wrap);
        EXPECT_EQ(TexParam(GL_TEXTURE_WRAP_T), c.wrap);
    }
    if (GLLoaderContext::GetCurrent()->HasEXTTextureFilterAnisotropic) {
        GLfloat aniso = 0;
        // Mode 2 is expected to set maximum anisotropy to 4 when the extension exists;
        // SetSampleMode leaves the texture bound for the query.
        t->SetSampleMode(2);
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
        EXPECT_EQ(aniso, 4.0f);
    }

    tavGLTexture desc = {};
    // GetTextureDesc fills the shared header with the API, the texture size, the viewport and the
    // GL texture name.
    t->GetTextureDesc(&desc.Texture);
    EXPECT_EQ(desc.OGL.Header.API, tavRenderAPI_OpenGL);
    EXPECT_EQ(desc.OGL.Header.TextureSize.w, 4);
    EXPECT_EQ(desc.OGL.Header.RenderViewport.h, 4);
    EXPECT_EQ(desc.OGL.TexId, static_cast<GL::Texture*>(t.GetPtr())->GetName());
}

// Covers how the uniform table is built after linking: names, array sizes, element counts, name
// truncation, sampler exclusion, partial array uploads, matrix transposition and texture-unit
// assignment.
TEST_F(GLResourcesTest, UniformTableNamesSizesAndUploads) {
    Ptr<GL::ShaderSet> set = Program(PassVertex,
                                     "uniform vec4 LightPos[8];\n"
                                     "uniform float LightCount;\n"
                                     "uniform vec3 Tint;\n"
                                     "uniform mat4 Frame;\n"
                                     "uniform mat3 Turn;\n"
                                     "uniform vec4 AUniformWithAVeryLongNameIndeedThat;\n"
                                     "uniform sampler2D Texture0;\n"
                                     "uniform sampler2D Texture2;\n"
                                     "_FRAGCOLOR_DECLARATION\n"
                                     "void main() { _FRAGCOLOR = LightPos[7] * LightCount + vec4(Tint, 1.0)"
                                     " + Frame[1] + vec4(Turn[2], 0.0) + AUniformWithAVeryLongNameIndeedThat"
                                     " + _TEXTURE(Texture0, vec2(0.5)) + _TEXTURE(Texture2, vec2(0.5)); }\n");
    ASSERT_NE(set, nullptr);
    std::vector<std::string> names;
    // Elements counts floats per array element: vec4 gives 4, mat4 gives 16, and mat3 gives 12
    // because it is stored as three rows of four.
    for (const GL::ShaderSet::Uniform& u : set->GetUniforms()) {
        names.push_back(u.Name.ToCStr());
        if (names.back() == "LightPos") {
            EXPECT_EQ(u.Size, 8);
            EXPECT_EQ(u.Elements, 4);
        }
        if (names.back() == "Turn") {
            EXPECT_EQ(u.Elements, 12);
        }
        if (names.back() == "Frame") {
            EXPECT_EQ(u.Elements, 16);
        }
    }
    auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    EXPECT_TRUE(has("LightPos"));
    EXPECT_TRUE(has("LightCount"));
    EXPECT_TRUE(has("Tint"));
    // The 36-character name is cut to its first 31 characters, so lookups must use the truncated
    // form.
    EXPECT_TRUE(has("AUniformWithAVeryLongNameIndeed")); // cut to 31 characters
    EXPECT_FALSE(has("Texture0")); // samplers get no entry
    EXPECT_TRUE(set->UsesLighting());

    // Eight floats on a vec4 array: two elements.
    GLLoaderContext* gl = GLLoaderContext::GetCurrent();
    const GLint element2 = gl->glGetUniformLocation(set->GetProgram(), "LightPos[2]");
    const float four[4] = {7, 7, 7, 7};
    gl->glUseProgram(set->GetProgram());
    // Element 2 is preset to 7 so the next upload can be checked not to reach past the floats it
    // was given.
    gl->glUniform4fv(element2, 1, four);
    const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight floats cover only elements 0 and 1 of the vec4 array: LightPos[1].w becomes 8 and
    // LightPos[2] keeps its 7.
    EXPECT_TRUE(set->SetUniform("LightPos", 8, values));
    float read[4] = {};
    gl->glGetUniformfv(set->GetProgram(), gl->glGetUniformLocation(set->GetProgram(), "LightPos[1]"), read);
    EXPECT_EQ(read[3], 8.0f);
    gl->glGetUniformfv(set->GetProgram(), element2, read);
    EXPECT_EQ(read[0], 7.0f);
    // Lookup is case-sensitive, and samplers have no table entry, so both of these calls fail.
    EXPECT_FALSE(set->SetUniform("lightpos", 8, values));
    EXPECT_FALSE(set->SetUniform("Texture0", 1, values));

    // Row-major matrices go up transposed; three rows of four become a mat3.
    const Matrix4f frame(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_TRUE(set->SetUniform4x4f("Frame", frame));
    float m[16] = {};
    gl->glGetUniformfv(set->GetProgram(), gl->glGetUniformLocation(set->GetProgram(), "Frame"), m);
    EXPECT_EQ(m[1], 5.0f); // column 0, row 1
    // Each row is padded to four floats; t3[1] is column 0, row 1, which is 4, and t3[8] is the
    // last diagonal element, 9.
    const float rows[12] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    EXPECT_TRUE(set->SetUniform3x3f("Turn", rows));
    float t3[9] = {};
    gl->glGetUniformfv(set->GetProgram(), gl->glGetUniformLocation(set->GetProgram(), "Turn"), t3);
    EXPECT_EQ(t3[1], 4.0f);
    EXPECT_EQ(t3[8], 9.0f);

    // Texture0 gets unit 0; without a Texture1 the search stops.
    EXPECT_GE(set->GetTexLoc(0), 0);
    EXPECT_LT(set->GetTexLoc(1), 0);
    GLint unit = -1;
    gl->glGetUniformiv(set->GetProgram(), set->GetTexLoc(0), &unit);
    EXPECT_EQ(unit, 0);
    // Texture2 is never assigned because the search ends at the missing Texture1, so it keeps GL's
    // default of unit 0.
    gl->glGetUniformiv(set->GetProgram(), gl->glGetUniformLocation(set->GetProgram(), "Texture2"), &unit);
    EXPECT_EQ(unit, 0);
}

TEST_F(GLResourcesTest, ReplacingAShaderRelinksWithTheNewOne) {
    const std::string prologue = ShaderPrologueFor(Device->GetVersionInfo().Version);
    Ptr<GL::ShaderSet> set = Program(PassVertex, "uniform vec4 First;\n_FRAGCOLOR_DECLARATION\n"
                                                 "void main() { _FRAGCOLOR = First; }\n");
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->SetUniform("First", 4, std::vector<float>(4, 1.0f).data()));
    Ptr<GL::Shader> second = *new GL::Shader(Device, Shader_Fragment);
    ASSERT_TRUE(second->Compile(
        (prologue + "uniform vec4 Second;\n_FRAGCOLOR_DECLARATION\nvoid main() { _FRAGCOLOR = Second; }\n").c_str()));
    // SetShaderAndLink replaces the fragment shader in its slot and relinks, which rebuilds the
    // uniform table from the new program.
    EXPECT_TRUE(set->SetShaderAndLink(second));
    // First belonged only to the replaced shader, so it has dropped out of the rebuilt table.
    EXPECT_FALSE(set->SetUniform("First", 4, std::vector<float>(4, 1.0f).data()));
    EXPECT_TRUE(set->SetUniform("Second", 4, std::vector<float>(4, 1.0f).data()));
    // Unsetting clears the slot; GetShader then reports null for that stage.
    set->UnsetShader(Shader_Fragment);
    EXPECT_EQ(set->GetShader(Shader_Fragment), nullptr);
}

TEST_F(GLResourcesTest, CompileAndLinkFailuresAreLoggedWithTheirLogs) {
    // Clearing the log capture first makes the counts below refer only to this test.
    Captured.Clear();
    Ptr<GL::Shader> broken = *new GL::Shader(Device, Shader_Fragment);
    EXPECT_FALSE(broken->Compile("#version 110\nvoid main() { this is not glsl }\n"));
    ASSERT_EQ(Captured.Count("GL shader compilation failed: "), 1);
    // The logged line must be longer than its prefix, meaning the compiler's info log is appended
    // to it.
    EXPECT_GT(Captured.Texts().back().size(), std::string("GL shader compilation failed: ").size());

    // A fragment shader without main compiles but does not link.
    Ptr<GL::ShaderSet> set = Program(PassVertex, "_FRAGCOLOR_DECLARATION\nvec4 Unused() { return vec4(1.0); }\n");
    (void)set;
    EXPECT_EQ(Captured.Count("GL program link failed: "), 1) << ::testing::PrintToString(Captured.Texts());
}

// A buffer's GL target is chosen by the usage given to Data; a new buffer has size 0.
TEST_F(GLResourcesTest, BuffersTakeTheirTargetFromTheUsage) {
    Ptr<Render::Buffer> vertices = *Device->CreateBuffer();
    Ptr<Render::Buffer> indices = *Device->CreateBuffer();
    EXPECT_EQ(vertices->GetSize(), 0u);
    const UInt16 idx[3] = {0, 1, 2};
    EXPECT_TRUE(indices->Data(Buffer_Index | Buffer_Static, idx, sizeof(idx)));
    EXPECT_EQ(static_cast<GL::Buffer*>(indices.GetPtr())->GetTarget(), GLenum(GL_ELEMENT_ARRAY_BUFFER));
    // Uniform usage is expected to land on GL_ARRAY_BUFFER, and passing null data with a size
    // still allocates 64 bytes.
    EXPECT_TRUE(vertices->Data(Buffer_Uniform, nullptr, 64));
    EXPECT_EQ(static_cast<GL::Buffer*>(vertices.GetPtr())->GetTarget(), GLenum(GL_ARRAY_BUFFER));

    // The map covers the whole 64 bytes, and Unmap must accept the pointer Map returned.
    auto* mapped = static_cast<UInt8*>(vertices->Map(0, 64, 1));
    ASSERT_NE(mapped, nullptr);
    std::memset(mapped, 0xab, 64);
    EXPECT_TRUE(vertices->Unmap(mapped));
    UInt8 back[64] = {};
    // Reads back through GL_ARRAY_BUFFER, relying on the buffer still being bound there after
    // Unmap.
    GLLoaderContext::GetCurrent()->glGetBufferSubData(GL_ARRAY_BUFFER, 0, 64, back);
    EXPECT_EQ(back[63], 0xab);
    GLint usage = 0;
    GLLoaderContext::GetCurrent()->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    // Buffer_Uniform without Buffer_Static is expected to allocate with GL_DYNAMIC_DRAW usage.
    EXPECT_EQ(usage, GL_DYNAMIC_DRAW);

    // A renderbuffer gets a real GL name and keeps the width it was given.
    Ptr<GL::RBuffer> rb = *new GL::RBuffer(GL_DEPTH_COMPONENT24, 8, 4);
    EXPECT_NE(rb->GetName(), 0u);
    EXPECT_EQ(rb->GetWidth(), 8);
}

} // namespace
