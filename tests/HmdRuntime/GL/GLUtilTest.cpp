// The GL object layer on a real llvmpipe context: a textured quad drawn
// through it and read back, the uniform table of linked programs, buffers,
// textures and sample modes, fills, and the context record.

// gtest before the X headers: X defines None and Bool as macros.
#include <gtest/gtest.h>

#include "HmdRuntime/TAV_CAPI_GL_Util.h"

#include "GLTestContext.h"
#include "VisualQueryCounter.h"

#include <cstring>
#include <string>
#include <vector>

using namespace TAV::CAPI::GL;
using TAV::GLLoaderContext;
using TAV::Ptr;

namespace {

// Dereferenced without a check; valid only after SetUp has created a context and run InitGLLoader.
GLLoaderContext& GL()
{
    return *GLLoaderContext::GetCurrent();
}

class HmdGLUtil : public ::testing::Test
{
protected:
    // The context is created and made current before InitGLLoader runs; the loop then drains every
    // error left by setup, so TearDown's check sees only errors raised by the test.
    void SetUp() override
    {
        ASSERT_TRUE(Gl.Create(64, 64));
        InitGLLoader();
        ASSERT_TRUE(GL().IsInitialized());
        while (glGetError() != GL_NO_ERROR)
        {
        }
    }

    // Every test must leave no pending GL error, which also catches faults in calls whose results
    // a test ignores.
    void TearDown() override { EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)); }

    // A linked set from two GLSL 1.10 sources; null when either stage fails.
    static Ptr<ShaderSet> MakeSet(const char* vertexSource, const char* fragmentSource)
    {
        Ptr<VertexShader>   vs = *new VertexShader(nullptr);
        Ptr<FragmentShader> fs = *new FragmentShader(nullptr);
        // Short-circuit: the fragment source is not compiled when the vertex stage fails.
        if (!vs->Compile(vertexSource) || !fs->Compile(fragmentSource))
            return nullptr;
        Ptr<ShaderSet> set = *new ShaderSet;
        EXPECT_TRUE(set->SetShader(vs)); // not linked yet
        // This second stage completes the set and triggers the link, so a link failure returns
        // null here.
        if (!set->SetShader(fs))
            return nullptr;
        return set;
    }

    TAVTest::GLTestContext Gl;
};

// ------------------------------------------------------------- drawing

const char QuadVS[] = R"(#version 110
attribute vec2 Position;
attribute vec2 TexCoord;
varying vec2 uv;
void main() { uv = TexCoord; gl_Position = vec4(Position, 0.0, 1.0); }
)";

const char QuadFS[] = R"(#version 110
uniform sampler2D Texture0;
uniform vec4 Tint;
varying vec2 uv;
void main() { gl_FragColor = texture2D(Texture0, uv) * Tint; }
)";

// A full-viewport quad samples a 2 x 2 texture, so each 32 x 32 quadrant of the 64 x 64 window
// shows one texel times the tint; green 255 times 0.5 is 127.5, which may round to 127 or 128.
TEST_F(HmdGLUtil, TexturedQuadReadBack)
{
    Ptr<ShaderSet> set = MakeSet(QuadVS, QuadFS);
    ASSERT_TRUE(set);
    // Texture0 is used by the fragment shader, so its sampler location must be found.
    EXPECT_GE(set->TextureLocations[0], 0);

    // A 2 x 2 texture, one colour per quadrant (rows from the bottom).
    const unsigned char texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    Ptr<Texture> tex = *new Texture(nullptr, 2, 2);
    ASSERT_NE(tex->TexId, 0u);
    glBindTexture(GL_TEXTURE_2D, tex->TexId);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // Nearest filtering gives each quadrant exactly one texel colour; clamping keeps edge
    // coordinates from wrapping to the opposite texel.
    tex->SetSampleMode(Sample_Nearest | Sample_Clamp);

    // Four floats per vertex, position then texture coordinate, in strip order bottom left, bottom
    // right, top left, top right; 16 floats make 64 bytes.
    const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    Ptr<Buffer> vb = *new Buffer(nullptr);
    EXPECT_TRUE(vb->Data(Buffer_Vertex | Buffer_ReadOnly, quad, sizeof(quad)));
    EXPECT_EQ(vb->GetSize(), sizeof(quad));

    GLint pos = GL().glGetAttribLocation(set->Program, "Position");
    GLint uv = GL().glGetAttribLocation(set->Program, "TexCoord");
    ASSERT_GE(pos, 0);
    ASSERT_GE(uv, 0);

    // Set makes the program current and binds the held textures, so the Tint uniform is set after
    // it.
    ShaderFill fill(set);
    fill.SetTexture(0, tex);
    fill.Set(Prim_TriangleStrip);
    const float tint[4] = {1.0f, 0.5f, 1.0f, 1.0f};
    EXPECT_TRUE(set->SetUniform("Tint", 4, tint));

    // The viewport covers the whole 64 x 64 window the quadrants are measured against.
    glViewport(0, 0, 64, 64);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    GL().glBindBuffer(GL_ARRAY_BUFFER, vb->GLBuffer);
    GL().glEnableVertexAttribArray(GLuint(pos));
    GL().glEnableVertexAttribArray(GLuint(uv));
    // Stride is four floats; the texture coordinate starts two floats in, passed as a byte offset
    // into the bound buffer.
    GL().glVertexAttribPointer(GLuint(pos), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    GL().glVertexAttribPointer(GLuint(uv), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                               reinterpret_cast<const void*>(2 * sizeof(float)));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    GL().glDisableVertexAttribArray(GLuint(pos));
    GL().glDisableVertexAttribArray(GLuint(uv));
    // glFinish makes sure the draw is complete before the pixels are read.
    glFinish();

    // The context is double-buffered and never swapped, so the drawing is still in the back
    // buffer.
    glReadBuffer(GL_BACK);
    // Probes sit at quadrant centres; (48, 16) maps to a texture coordinate near (0.76, 0.26), the
    // bottom right texel, green 255 halved.
    struct Probe
    {
        int           X, Y;
        unsigned char R, G, B;
    } probes[] = {
        {16, 16, 255, 0, 0},   // bottom left texel
        {48, 16, 0, 128, 0},   // bottom right, green halved by the tint
        {16, 48, 0, 0, 255},   // top left
        {48, 48, 255, 128, 255},
    };
    for (const Probe& p : probes)
    {
        std::vector<unsigned char> px = Gl.ReadPixels(p.X, p.Y, 1, 1);
        SCOPED_TRACE(testing::Message() << "at " << p.X << "," << p.Y);
        // A tolerance of 1 absorbs the rounding of 127.5.
        EXPECT_NEAR(px[0], p.R, 1);
        EXPECT_NEAR(px[1], p.G, 1);
        EXPECT_NEAR(px[2], p.B, 1);
    }
}

// ------------------------------------------------------------- uniform table

const char TableVS[] = R"(#version 110
uniform vec2 Offsets[3];
uniform mat3 Rot;
uniform mat4 Proj;
uniform mat4 View;
uniform float LightCount;
attribute vec2 Position;
void main()
{
    vec3 p = Rot * vec3(Position + Offsets[0] + Offsets[1] + Offsets[2], LightCount);
    gl_Position = Proj * View * vec4(p, 1.0);
}
)";

const char TableFS[] = R"(#version 110
uniform sampler2D Texture0;
uniform sampler2D Texture2;
uniform vec3 Unused3;
void main() { gl_FragColor = texture2D(Texture0, vec2(0.5)) + texture2D(Texture2, vec2(0.5)) + vec4(Unused3, 0.0); }
)";

// The test expects a mat3 to count 12 floats rather than 9, and a mat4 16.
TEST_F(HmdGLUtil, LinkRecordsTheUniformTable)
{
    Ptr<ShaderSet> set = MakeSet(TableVS, TableFS);
    ASSERT_TRUE(set);

    struct Expected
    {
        const char* Name;
        int         ArraySize;
        int         Floats;
    } expected[] = {
        {"Offsets", 3, 2}, // recorded without the bracketed suffix
        {"Rot", 1, 12},
        {"Proj", 1, 16},
        {"View", 1, 16},
        {"LightCount", 1, 1},
        {"Unused3", 1, 3},
    };
    for (const Expected& e : expected)
    {
        const ShaderSet::Uniform* u = set->FindUniform(e.Name);
        ASSERT_NE(u, nullptr) << e.Name;
        EXPECT_EQ(u->ArraySize, e.ArraySize) << e.Name;
        EXPECT_EQ(u->Floats, e.Floats) << e.Name;
        EXPECT_GE(u->Location, 0) << e.Name;
    }
    // Samplers are not recorded.
    EXPECT_EQ(set->FindUniform("Texture0"), nullptr);
    // Exactly the six non-sampler uniforms are recorded, so both samplers are absent from the
    // count.
    EXPECT_EQ(set->Uniforms.GetSize(), sizeof(expected) / sizeof(expected[0]));
    // The test expects the lighting flag for a program that declares LightCount.
    EXPECT_TRUE(set->UsesLighting);
    EXPECT_GE(set->ProjLocation, 0);
    EXPECT_GE(set->ViewLocation, 0);

    // Sampler 0 bound to unit 0; the search stops at the missing sampler 1,
    // so sampler 2 keeps its default unit.
    EXPECT_GE(set->TextureLocations[0], 0);
    // No sampler named Texture1 exists, so slot 1 has no location.
    EXPECT_LT(set->TextureLocations[1], 0);
    EXPECT_EQ(set->TextureLocations[2], -1);
    GLint unit = -1;
    // Texture2 is never assigned a unit, so GL reports its default of 0.
    GL().glGetUniformiv(set->Program, GL().glGetUniformLocation(set->Program, "Texture2"), &unit);
    EXPECT_EQ(unit, 0);

    // A vec2 uniform with a count of 4 takes two elements.
    const float values[6] = {1, 2, 3, 4, 5, 6};
    // A count of 4 on a vec2 sends four floats, two elements: Offsets[0] becomes (1, 2),
    // Offsets[1] becomes (3, 4), and Offsets[2] keeps its default of zero, although values holds
    // six floats.
    EXPECT_TRUE(set->SetUniform("Offsets", 4, values));
    float readBack[2];
    const char* elements[3] = {"Offsets[0]", "Offsets[1]", "Offsets[2]"};
    const float expectedElements[3][2] = {{1, 2}, {3, 4}, {0, 0}};
    for (int i = 0; i < 3; ++i)
    {
        GL().glGetUniformfv(set->Program, GL().glGetUniformLocation(set->Program, elements[i]), readBack);
        EXPECT_EQ(readBack[0], expectedElements[i][0]) << elements[i];
        EXPECT_EQ(readBack[1], expectedElements[i][1]) << elements[i];
    }

    // A row-major matrix arrives as the same matrix (GL reads it back column by column).
    TAV::Matrix4f m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_TRUE(set->SetUniform4x4f("Proj", m));
    float glMatrix[16];
    GL().glGetUniformfv(set->Program, set->ProjLocation, glMatrix);
    // The flat readback must match m.M index for index: glMatrix[4] is compared with m.M[1][0],
    // which holds 5.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(glMatrix[c * 4 + r], m.M[c][r]);

    // An unknown name and a sampler are both missing from the table, so SetUniform rejects them.
    EXPECT_FALSE(set->SetUniform("Missing", 1, values));
    EXPECT_FALSE(set->SetUniform("Texture0", 1, values));
}

TEST_F(HmdGLUtil, ReplacingAStageRelinksAndUnsetDetaches)
{
    Ptr<ShaderSet> set = MakeSet(QuadVS, QuadFS);
    ASSERT_TRUE(set);
    Ptr<FragmentShader> other = *new FragmentShader(nullptr);
    ASSERT_TRUE(other->Compile("#version 110\nuniform vec4 Flat;\nvoid main() { gl_FragColor = Flat; }\n"));
    // Replacing the fragment stage relinks: the table is rebuilt, so Flat appears and Tint is
    // gone, and the old fragment shader is detached, leaving two attached.
    EXPECT_TRUE(set->SetShader(other));
    EXPECT_NE(set->FindUniform("Flat"), nullptr);
    EXPECT_EQ(set->FindUniform("Tint"), nullptr);
    GLint attached = 0;
    GL().glGetProgramiv(set->Program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 2);

    // Unsetting detaches the stage from the program and empties its slot.
    set->UnsetShader(Shader_Fragment);
    GL().glGetProgramiv(set->Program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 1);
    EXPECT_FALSE(set->Shaders[Shader_Fragment]);
    set->UnsetShader(Shader_Fragment); // nothing there any more
    // An index past the stages and a repeated unset must be harmless; TearDown's error check
    // catches any GL error they raise.
    set->UnsetShader(7);
}

TEST_F(HmdGLUtil, FailedCompileAndLinkReportFalse)
{
    Ptr<VertexShader> broken = *new VertexShader(nullptr);
    EXPECT_FALSE(broken->Compile("#version 110\nvoid main() { this is not glsl }\n"));
    // A null source is rejected like bad source.
    EXPECT_FALSE(broken->Compile(nullptr));

    // The set does not notice the failed compile; its link fails.
    Ptr<FragmentShader> fs = *new FragmentShader(nullptr);
    ASSERT_TRUE(fs->Compile(QuadFS));
    Ptr<ShaderSet> set = *new ShaderSet;
    // With a single stage no link happens, so the failed compile goes unnoticed until the fragment
    // stage arrives.
    set->SetShader(broken);
    EXPECT_FALSE(set->SetShader(fs));
}

// ------------------------------------------------------------- per-shader block

TEST_F(HmdGLUtil, ShaderUniformBlock)
{
    // Entries give name, offset and byte size: Offset takes bytes 0 to 8, Matrix 8 to 72, Color 72
    // to 88, so the block is 72 + 16 = 88 bytes.
    static const UniformDesc table[] = {
        {"Offset", 0, 0, 8},
        {"Matrix", 0, 8, 64},
        {"Color", 0, 72, 16},
    };
    Ptr<VertexShader> vs = *new VertexShader(nullptr);
    vs->SetUniformTable(table, 3);
    EXPECT_EQ(vs->UniformBlockSize, 88);
    ASSERT_NE(vs->UniformBlock, nullptr);

    const float two[2] = {1.5f, -2.0f};
    // Two floats are copied to the entry's offset, here the start of the block.
    EXPECT_TRUE(vs->SetUniform("Offset", 2, two));
    float stored[2];
    std::memcpy(stored, vs->UniformBlock, sizeof(stored));
    EXPECT_EQ(stored[0], 1.5f);
    EXPECT_EQ(stored[1], -2.0f);

    // More floats than the entry holds stop at the entry's end.
    std::vector<float> many(64, 7.0f);
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    EXPECT_TRUE(vs->SetUniform("Color", 4, color));
    // Matrix holds 64 bytes, 16 floats; 64 floats would run past Color and the block's end. Color
    // is written first and checked after, which shows the copy stops at 16 floats.
    EXPECT_TRUE(vs->SetUniform("Matrix", 64, many.data()));
    float colorStored[4];
    std::memcpy(colorStored, vs->UniformBlock + 72, sizeof(colorStored));
    EXPECT_EQ(colorStored[0], 0.25f);
    EXPECT_EQ(colorStored[3], 1.0f);

    const unsigned char raw[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // A count of 1 fills the whole 16-byte Color entry with the raw bytes.
    EXPECT_TRUE(vs->SetUniformRaw("Color", 1, raw));
    EXPECT_EQ(std::memcmp(vs->UniformBlock + 72, raw, 16), 0);

    // The lookup needs the exact name, so a different spelling is rejected by both setters.
    EXPECT_FALSE(vs->SetUniform("Colour", 4, color));
    EXPECT_FALSE(vs->SetUniformRaw("Colour", 1, raw));

    // A null table frees the block and empties the count, so later sets find nothing.
    vs->SetUniformTable(nullptr, 0);
    EXPECT_EQ(vs->UniformBlock, nullptr);
    EXPECT_EQ(vs->UniformCount, 0);
    EXPECT_FALSE(vs->SetUniform("Offset", 2, two));

    // The plain shader has no table at all.
    Shader plain(Shader_Geometry);
    EXPECT_FALSE(plain.SetUniform("Offset", 2, two));
    EXPECT_FALSE(plain.SetUniformRaw("Offset", 2, two));
}

// ------------------------------------------------------------- buffers

TEST_F(HmdGLUtil, BufferUploadsMapsAndReplaces)
{
    // Buffer_Vertex selects the array target and Buffer_Index the element array target;
    // Buffer_ReadOnly selects static usage, and without it the usage is dynamic.
    struct UseCase
    {
        int    Use;
        GLenum Target;
        GLenum Usage;
    } cases[] = {
        {Buffer_Vertex, GL_ARRAY_BUFFER, GL_DYNAMIC_DRAW},
        {Buffer_Vertex | Buffer_ReadOnly, GL_ARRAY_BUFFER, GL_STATIC_DRAW},
        {Buffer_Index | Buffer_ReadOnly, GL_ELEMENT_ARRAY_BUFFER, GL_STATIC_DRAW},
        {Buffer_Index, GL_ELEMENT_ARRAY_BUFFER, GL_DYNAMIC_DRAW},
    };
    for (const UseCase& c : cases)
    {
        SCOPED_TRACE(c.Use);
        Ptr<Buffer> b = *new Buffer(nullptr);
        const unsigned char first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_TRUE(b->Data(c.Use, first, sizeof(first)));
        GLuint name = b->GLBuffer;
        ASSERT_NE(name, 0u);
        EXPECT_EQ(b->Use, c.Target);

        GLint size = 0, usage = 0;
        // These queries read the buffer bound to the target, so they rely on Data leaving the
        // buffer bound.
        GL().glGetBufferParameteriv(c.Target, GL_BUFFER_SIZE, &size);
        GL().glGetBufferParameteriv(c.Target, GL_BUFFER_USAGE, &usage);
        EXPECT_EQ(size, 8);
        EXPECT_EQ(GLenum(usage), c.Usage);

        // A second upload keeps the name and replaces the storage; null data reserves only.
        EXPECT_TRUE(b->Data(c.Use, nullptr, 32));
        EXPECT_EQ(b->GLBuffer, name);
        EXPECT_EQ(b->GetSize(), 32u);
        GL().glGetBufferParameteriv(c.Target, GL_BUFFER_SIZE, &size);
        EXPECT_EQ(size, 32);

        // The whole 32 bytes are mapped and filled with 100 to 131, then read back through GL
        // after unmapping.
        unsigned char* mapped = static_cast<unsigned char*>(b->Map(0, 32));
        ASSERT_NE(mapped, nullptr);
        for (int i = 0; i < 32; ++i)
            mapped[i] = static_cast<unsigned char>(100 + i);
        EXPECT_TRUE(b->Unmap(mapped));
        unsigned char back[32] = {};
        // The buffer is bound explicitly for the readback, then unbound so the next case starts
        // with no binding.
        GL().glBindBuffer(c.Target, name);
        GL().glGetBufferSubData(c.Target, 0, 32, back);
        EXPECT_EQ(back[0], 100);
        EXPECT_EQ(back[31], 131);
        GL().glBindBuffer(c.Target, 0);
    }
}

TEST_F(HmdGLUtil, BufferReleasesItsName)
{
    // A buffer gets its GL name only on its first upload and gives it up when its last reference
    // goes at the end of this scope.
    GLuint name = 0;
    {
        Ptr<Buffer> b = *new Buffer(nullptr);
        EXPECT_EQ(b->GLBuffer, 0u);
        b->Data(Buffer_Vertex, "abcd", 4);
        name = b->GLBuffer;
        EXPECT_TRUE(GL().glIsBuffer(name));
    }
    EXPECT_FALSE(GL().glIsBuffer(name));
}

// ------------------------------------------------------------- textures

TEST_F(HmdGLUtil, ExternalTexturesAreNeverDeleted)
{
    GLuint external = 0;
    glGenTextures(1, &external);
    glBindTexture(GL_TEXTURE_2D, external);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);

    Ptr<Texture> tex = *new Texture(nullptr, 16, 16);
    GLuint own = tex->TexId;
    ASSERT_NE(own, 0u);
    glBindTexture(GL_TEXTURE_2D, own);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);

    tex->SetExternalTexture(external, TAV::Size<int>(4, 4));
    EXPECT_FALSE(glIsTexture(own));
    EXPECT_EQ(tex->TexId, external);
    EXPECT_TRUE(tex->IsExternal);
    EXPECT_EQ(tex->GetWidth(), 4);
    EXPECT_EQ(tex->GetHeight(), 4);
    // Adopting again (every frame) deletes nothing.
    tex->SetExternalTexture(external, TAV::Size<int>(4, 4));
    EXPECT_TRUE(glIsTexture(external));
    tex.Clear();
    EXPECT_TRUE(glIsTexture(external));
    glDeleteTextures(1, &external);

    // A zero width creates no GL name.
    Ptr<Texture> empty = *new Texture(nullptr, 0, 16);
    EXPECT_EQ(empty->TexId, 0u);
}

// Cases run in order on one texture, and the mask rows rely on it: the fifth keeps the linear
// filter and border wrap of the fourth, and the sixth changes only the filter. A linear filter
// gives a mipmapped minification filter; only anisotropic mode raises anisotropy to 8, checked
// only when the extension exists.
TEST_F(HmdGLUtil, SampleModes)
{
    Ptr<Texture> tex = *new Texture(nullptr, 4, 4);
    struct ModeCase
    {
        int   Mode;
        GLint Min, Mag, Wrap;
        float Anisotropy;
    } cases[] = {
        {Sample_Linear | Sample_Repeat, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, 1.0f},
        {Sample_Nearest | Sample_Clamp, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, 1.0f},
        {Sample_Anisotropic | Sample_ClampBorder, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, 8.0f},
        {Sample_Linear | Sample_ClampBorder, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, 1.0f},
        // Both "leave" values keep what the previous mode set.
        {Sample_FilterMask | Sample_AddressMask, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_BORDER, 1.0f},
        {Sample_Nearest | Sample_AddressMask, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_BORDER, 1.0f},
    };
    for (const ModeCase& c : cases)
    {
        SCOPED_TRACE(c.Mode);
        tex->SetSampleMode(c.Mode);
        GLint min = 0, mag = 0, wrapS = 0, wrapT = 0;
        // The texture is bound here so the queries do not depend on what SetSampleMode left bound.
        glBindTexture(GL_TEXTURE_2D, tex->TexId);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
        EXPECT_EQ(min, c.Min);
        EXPECT_EQ(mag, c.Mag);
        EXPECT_EQ(wrapS, c.Wrap);
        EXPECT_EQ(wrapT, c.Wrap);
        if (GL().HasEXTTextureFilterAnisotropic)
        {
            GLfloat aniso = 0;
            glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
            EXPECT_EQ(aniso, c.Anisotropy);
        }
    }
}

TEST_F(HmdGLUtil, FillBindsEveryHeldUnit)
{
    Ptr<ShaderSet> set = MakeSet(QuadVS, QuadFS);
    ASSERT_TRUE(set);
    Ptr<Texture> a = *new Texture(nullptr, 2, 2);
    Ptr<Texture> b = *new Texture(nullptr, 2, 2);
    ShaderFill fill(set);
    fill.SetTexture(0, a);
    fill.SetTexture(2, b); // unit 1 stays empty
    fill.SetTexture(8, a); // ignored
    fill.SetTexture(-1, a);
    // Slots 3 to the end must still be empty, so the out-of-range units 8 and -1 wrote nowhere.
    for (int i = 3; i < ShaderFill::MaxTextures; ++i)
        EXPECT_FALSE(fill.Textures[i]);

    // Unit 1 is cleared first, so its expected 0 holds whether Set skips an empty slot or binds 0
    // there.
    GL().glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    fill.Set();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), set->Program);
    const GLuint expected[3] = {a->TexId, 0, b->TexId};
    for (int unit = 0; unit < 3; ++unit)
    {
        GLint bound = -1;
        GL().glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(GLuint(bound), expected[unit]) << "unit " << unit;
    }
    // Unit 0 and program 0 are restored so later GL state is the default.
    GL().glActiveTexture(GL_TEXTURE0);
    GL().glUseProgram(0);
}

// ------------------------------------------------------------- context record

TEST_F(HmdGLUtil, ContextTakesOverCreatesBindsAndRestores)
{
    GLXContext appContext = glXGetCurrentContext();
    Context saved;
    EXPECT_FALSE(saved.Initialized);
    // An empty record has nothing to bind, so Bind returns 0.
    EXPECT_EQ(saved.Bind(), 0); // no context yet

    saved.InitFromCurrent();
    EXPECT_TRUE(saved.Initialized);
    EXPECT_FALSE(saved.Owned);
    EXPECT_EQ(saved.FillCount, 1);
    EXPECT_EQ(saved.GLContext, appContext);
    EXPECT_EQ(saved.Drawable, GLXDrawable(Gl.Win));
    EXPECT_NE(saved.Visual.visual, nullptr);

    Context own;
    own.CreateShared(saved);
    ASSERT_TRUE(own.Initialized);
    EXPECT_TRUE(own.Owned);
    ASSERT_NE(own.GLContext, nullptr);
    EXPECT_NE(own.GLContext, appContext);

    EXPECT_TRUE(own.Bind());
    EXPECT_EQ(glXGetCurrentContext(), own.GLContext);
    EXPECT_EQ(glXGetCurrentDrawable(), GLXDrawable(Gl.Win));
    // Objects are shared with the application's context.
    GLuint shared = 0;
    glGenTextures(1, &shared);
    glBindTexture(GL_TEXTURE_2D, shared);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();

    EXPECT_TRUE(saved.Bind());
    EXPECT_EQ(glXGetCurrentContext(), appContext);
    EXPECT_TRUE(glIsTexture(shared));
    glDeleteTextures(1, &shared);

    // Taken-over records never destroy the caller's context.
    saved.Destroy();
    EXPECT_FALSE(saved.Initialized);
    // MakeCurrent succeeding shows the application's context survived the record's Destroy.
    EXPECT_TRUE(Gl.MakeCurrent());
    EXPECT_EQ(glXGetCurrentContext(), appContext);

    // Destroying the owned record clears its context, so Bind then fails and the current context
    // is unchanged.
    own.Destroy();
    EXPECT_EQ(own.GLContext, nullptr);
    EXPECT_EQ(own.Bind(), 0);
    EXPECT_EQ(glXGetCurrentContext(), appContext);

    // Creating from a record that describes nothing does nothing.
    Context empty, fromEmpty;
    fromEmpty.CreateShared(empty);
    EXPECT_FALSE(fromEmpty.Initialized);
    EXPECT_EQ(fromEmpty.FillCount, 0);
}

// Both records were filled on the first window; Bind must use the drawable current at the call, so
// after the application moves, both bind to the second window.
TEST_F(HmdGLUtil, ContextBindsToTheDrawableCurrentAtTheCall)
{
    Context saved;
    saved.InitFromCurrent();
    Context own;
    own.CreateShared(saved);
    ASSERT_NE(own.GLContext, nullptr);

    // The application moves to a new window of the same visual after the records were filled.
    XSetWindowAttributes wa = {};
    // The second window reuses the first window's colormap and the recorded visual, so the
    // application's context can be made current on it.
    wa.colormap = Gl.Cmap;
    ::Window second = XCreateWindow(Gl.Dpy, RootWindow(Gl.Dpy, saved.Visual.screen), 0, 0, 32, 32, 0,
                                  saved.Visual.depth, InputOutput, saved.Visual.visual, CWColormap, &wa);
    ASSERT_TRUE(glXMakeCurrent(Gl.Dpy, second, glXGetCurrentContext()));

    EXPECT_TRUE(own.Bind());
    EXPECT_EQ(glXGetCurrentDrawable(), GLXDrawable(second));
    EXPECT_TRUE(saved.Bind());
    EXPECT_EQ(glXGetCurrentDrawable(), GLXDrawable(second));
    EXPECT_EQ(glXGetCurrentContext(), saved.GLContext);

    // The owned context is destroyed and the first window made current again before the second
    // window is destroyed.
    own.Destroy();
    EXPECT_TRUE(Gl.MakeCurrent());
    XDestroyWindow(Gl.Dpy, second);
}

// A record that is only bound again is filled without asking for the
// visual (GLX round trips), and binds the caller's context back all the same.
TEST_F(HmdGLUtil, SavedRecordSkipsTheVisualAndBindsBack)
{
    GLXContext appContext = glXGetCurrentContext();
    Context own;
    {
        // The owned context outlives the record it was shared from, which goes out of scope here.
        Context shareFrom;
        shareFrom.InitFromCurrent();
        own.CreateShared(shareFrom);
    }
    ASSERT_NE(own.GLContext, nullptr);

    // Earlier messages are discarded so the log check below sees only what SaveCurrent logs.
    TAVTest::TakeLog();
    TAVTest::VisualQueryCounter queries;
    Context saved;
    // SaveCurrent records display, drawable and context but makes no visual query and leaves the
    // visual null.
    saved.SaveCurrent();
    EXPECT_EQ(queries.Count(), 0);
    EXPECT_TRUE(saved.Initialized);
    EXPECT_FALSE(saved.Owned);
    EXPECT_EQ(saved.FillCount, 1);
    EXPECT_EQ(saved.Display, Gl.Dpy);
    EXPECT_EQ(saved.Drawable, GLXDrawable(Gl.Win));
    EXPECT_EQ(saved.GLContext, appContext);
    EXPECT_EQ(saved.Visual.visual, nullptr);
    EXPECT_EQ(TAVTest::TakeLog().find("Unable to obtain"), std::string::npos) << "no visual asked, none missed";

    EXPECT_TRUE(own.Bind());
    EXPECT_TRUE(saved.Bind());
    EXPECT_EQ(glXGetCurrentContext(), appContext);
    saved.Destroy();
    EXPECT_EQ(glXGetCurrentContext(), appContext) << "a saved record never destroys the caller's context";

    // Filled again over an earlier visual, the record forgets it.
    saved.InitFromCurrent();
    EXPECT_EQ(queries.Count(), 1);
    ASSERT_NE(saved.Visual.visual, nullptr);
    saved.SaveCurrent();
    EXPECT_EQ(saved.Visual.visual, nullptr);
    EXPECT_EQ(saved.FillCount, 3);
    own.Destroy();
}

TEST(HmdGLUtilNoContext, RecordWithoutVisualLogsAndCreatesNothing)
{
    TAVTest::TakeLog();
    // This test has no fixture, so whatever an earlier test left current is released; a null
    // display when nothing is current is ignored.
    TAVTest::GLTestContext::ReleaseCurrent(glXGetCurrentDisplay());
    Context saved;
    // With no current context the record is still marked initialized, but it has no visual and
    // logs the failure.
    saved.InitFromCurrent();
    EXPECT_TRUE(saved.Initialized);
    EXPECT_EQ(saved.Visual.visual, nullptr);
    EXPECT_NE(TAVTest::TakeLog().find("[Context] Unable to obtain x11 visual from context"), std::string::npos);

    // A sharing context needs a visual; without one there is none (and no crash in GLX).
    Context own;
    // Without a visual CreateShared makes no context, so Bind returns 0 and Destroy has nothing to
    // free.
    own.CreateShared(saved);
    EXPECT_EQ(own.GLContext, nullptr);
    EXPECT_EQ(own.Bind(), 0);
    own.Destroy();
}

} // namespace
