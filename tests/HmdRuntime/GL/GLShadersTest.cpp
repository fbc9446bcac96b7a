// The distortion programs on llvmpipe: both dialects compile and link, the
// builder's programs and tables, and pixels drawn through the distortion
// program into two colour outputs (per-channel coordinates, vignette,
// overdrive, timewarp).

// gtest before the X headers: X defines None and Bool as macros.
#include <gtest/gtest.h>

#include "HmdRuntime/TAV_CAPI_GL_Shaders.h"

#include "GLTestContext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace TAV::CAPI::GL;
using TAV::GLLoaderContext;
using TAV::Ptr;

namespace {

// Every loader call in this file goes through the context that is current at the moment of the
// call. Switching contexts with SetCurrent therefore changes which entry points and which
// GLVersion are used.
GLLoaderContext& GL()
{
    return *GLLoaderContext::GetCurrent();
}

// Joins the prologue and the body with MakeShaderSource, compiles the result as one stage, and
// frees the joined source on both paths.
bool CompileStage(GLenum type, const char* prologue, const char* body)
{
    char* source = MakeShaderSource(prologue, body);
    bool ok = false;
    if (type == GL_VERTEX_SHADER)
    {
        Ptr<VertexShader> s = *new VertexShader(nullptr);
        ok = s->Compile(source);
    }
    else
    {
        Ptr<FragmentShader> s = *new FragmentShader(nullptr);
        ok = s->Compile(source);
    }
    FreeShaderSource(source);
    return ok;
}

// A null set counts as unlinked. Otherwise the driver's GL_LINK_STATUS is checked.
bool Linked(const ShaderSet* set)
{
    if (!set)
        return false;
    GLint ok = 0;
    GL().glGetProgramiv(set->Program, GL_LINK_STATUS, &ok);
    return ok == GL_TRUE;
}

// Whether the prologue offers texelFetch (always with GLSL 1.50; with 1.10 only through GL_EXT_gpu_shader4).
bool HasTexelFetch(const char* prologue)
{
    // The probe body stops with #error unless the prologue defines _TEXELFETCHDECL. A successful
    // compile therefore means the prologue offers texelFetch.
    return CompileStage(GL_FRAGMENT_SHADER, prologue,
                        "_FRAGCOLOR_DECLARATION\n#ifndef _TEXELFETCHDECL\n#error no texelFetch\n#endif\n"
                        "void main() { _FRAGCOLOR = vec4(1.0); }\n");
}

TEST(HmdGLShaderTables, PrologueChoiceAndUniformTables)
{
    // The dialect switches at 302. Version 301 still gets the 1.10 prologue, while 302 and above
    // get the 1.50 prologue.
    EXPECT_EQ(ShaderPrologue(301), GLSL110Prologue);
    EXPECT_EQ(ShaderPrologue(210), GLSL110Prologue);
    EXPECT_EQ(ShaderPrologue(302), GLSL150Prologue);
    EXPECT_EQ(ShaderPrologue(450), GLSL150Prologue);
    EXPECT_EQ(std::strncmp(GLSL150Prologue, "#version 150\n", 13), 0);
    EXPECT_EQ(std::strncmp(GLSL110Prologue, "#version 110\n", 13), 0);

    EXPECT_NE(DistortionVertexShaders[0].ShaderData, nullptr);
    // Slots 1 and 3 hold no vertex shader.
    EXPECT_EQ(DistortionVertexShaders[1].ShaderData, nullptr);
    EXPECT_NE(DistortionVertexShaders[2].ShaderData, nullptr);
    EXPECT_EQ(DistortionVertexShaders[3].ShaderData, nullptr);
    // ShaderSize counts the characters only, without the terminating zero.
    EXPECT_EQ(DistortionVertexShaders[0].ShaderSize, std::strlen(DistortionVertexShaders[0].ShaderData));

    // Each offset is the previous offset plus its size: two vec2 of 8 bytes each, then two mat4 of
    // 64 bytes each, giving 0, 8, 16 and 16 + 64 = 80.
    ASSERT_EQ(DistortionVertexShaders[2].ReflectionSize, 4u);
    const UniformDesc* tw = DistortionVertexShaders[2].ReflectionData;
    const UniformDesc expected[4] = {{"EyeToSourceUVScale", 0, 0, 8},
                                     {"EyeToSourceUVOffset", 0, 8, 8},
                                     {"EyeRotationStart", 0, 16, 64},
                                     {"EyeRotationEnd", 0, 80, 64}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(tw[i].Name, expected[i].Name);
        EXPECT_EQ(tw[i].Type, 0);
        EXPECT_EQ(tw[i].Offset, expected[i].Offset);
        EXPECT_EQ(tw[i].Size, expected[i].Size);
    }
    ASSERT_EQ(DistortionVertexShaders[0].ReflectionSize, 2u);
    EXPECT_STREQ(QuadVertexShaderRefl[1].Name, "Scale");
    EXPECT_EQ(QuadVertexShaderRefl[1].Offset, 8);
    EXPECT_EQ(ColorFragmentShaderRefl[0].Size, 16);

    // MakeShaderSource concatenates the two strings exactly, with no separator of its own. A null
    // prologue makes it return null.
    char* source = MakeShaderSource("ab\n", "cd");
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source, "ab\ncd");
    FreeShaderSource(source);
    EXPECT_EQ(MakeShaderSource(nullptr, "x"), nullptr);
}

class HmdGLShaders : public ::testing::Test
{
protected:
    // A 16 x 16 context is created and the runtime loader is initialised for it. GL() then returns
    // the context that InitGLLoader left current, and it must be initialised.
    void SetUp() override
    {
        ASSERT_TRUE(Gl.Create(16, 16));
        InitGLLoader();
        ASSERT_TRUE(GL().IsInitialized());
    }
    TAVTest::GLTestContext Gl;
};

TEST_F(HmdGLShaders, BothDialectsCompileAndLink)
{
    // The default context is a compatibility one: it takes both dialects.
    const char* prologues[2] = {GLSL150Prologue, GLSL110Prologue};
    const char* vertexBodies[3] = {DistortionVertexShaders[0].ShaderData, DistortionVertexShaders[2].ShaderData,
                                   QuadVertexShaderSrc};
    const char* fragmentBodies[3] = {DistortionFragmentShaderSrc, ColorFragmentShaderSrc,
                                     GammaColorFragmentShaderSrc};
    for (const char* prologue : prologues)
    {
        SCOPED_TRACE(prologue == GLSL150Prologue ? "GLSL 1.50" : "GLSL 1.10");
        for (int v = 0; v < 3; ++v)
            EXPECT_TRUE(CompileStage(GL_VERTEX_SHADER, prologue, vertexBodies[v])) << "vertex " << v;
        for (int f = 0; f < 3; ++f)
            EXPECT_TRUE(CompileStage(GL_FRAGMENT_SHADER, prologue, fragmentBodies[f])) << "fragment " << f;
    }
    // Only the 1.50 prologue is required to offer texelFetch.
    EXPECT_TRUE(HasTexelFetch(GLSL150Prologue));
}

// Builds the three programs for caps and checks their uniforms, attributes and outputs. Caps bit 2
// selects the rotation variant, so EyeRotationStart is expected to exist exactly when that bit is
// set.
void ExpectBuiltPrograms(unsigned caps)
{
    Ptr<ShaderSet> distortion, quad, quadGamma;
    BuildShaders(nullptr, caps, distortion, quad, quadGamma);
    ASSERT_TRUE(Linked(distortion));
    ASSERT_TRUE(Linked(quad));
    ASSERT_TRUE(Linked(quadGamma));
    // The plain quad and the gamma quad are separate sets.
    EXPECT_NE(quad.GetPtr(), quadGamma.GetPtr());

    EXPECT_NE(distortion->FindUniform("EyeToSourceUVScale"), nullptr);
    EXPECT_NE(distortion->FindUniform("EyeToSourceUVOffset"), nullptr);
    EXPECT_NE(distortion->FindUniform("OverdriveScales_IsSrgb"), nullptr);
    EXPECT_EQ(distortion->FindUniform("EyeRotationStart") != nullptr, (caps & 2) != 0);
    EXPECT_GE(distortion->TextureLocations[0], 0);
    EXPECT_GE(distortion->TextureLocations[1], 0);
    for (const char* attribute : {"Position", "Color", "TexCoord0", "TexCoord1", "TexCoord2"})
        EXPECT_GE(GL().glGetAttribLocation(distortion->Program, attribute), 0) << attribute;
    // Output locations are checked only from 3.2 on. FragData0 at 0 and FragData1 at 1 feed the
    // two colour attachments used by DistortionDraw.
    if (GL().GLVersion >= 302)
    {
        EXPECT_EQ(GL().glGetFragDataLocation(distortion->Program, "FragData0"), 0);
        EXPECT_EQ(GL().glGetFragDataLocation(distortion->Program, "FragData1"), 1);
    }
    EXPECT_NE(quad->FindUniform("PositionOffset"), nullptr);
    EXPECT_NE(quad->FindUniform("Scale"), nullptr);
    EXPECT_NE(quadGamma->FindUniform("Color"), nullptr);

    // A rebuild replaces every set.
    ShaderSet* old = distortion;
    // keep holds a reference to the old set, so its address cannot be reused by the rebuilt one.
    // That makes the inequality that follows meaningful.
    Ptr<ShaderSet> keep = distortion;
    BuildShaders(nullptr, caps, distortion, quad, quadGamma);
    EXPECT_NE(distortion.GetPtr(), old);
    EXPECT_TRUE(Linked(distortion));
}

TEST_F(HmdGLShaders, BuilderMakesLinkedPrograms)
{
    // 0x1136A also has bit 2 set, so it expects the rotation uniforms as well.
    for (unsigned caps : {0u, 2u, 0x1136Au})
    {
        SCOPED_TRACE(caps);
        ExpectBuiltPrograms(caps);
    }
}

// ------------------------------------------------------------- drawing

struct DistortionVertex
{
    // The layout is 2 + 4 + 6 floats, a 48-byte stride. Pos is at offset 0, Color at 8, and the
    // three Tc pairs at 24, 32 and 40, which are the offsets Draw passes to glVertexAttribPointer.
    float Pos[2];
    float Color[4];
    float Tc[3][2];
};

// Draws the distortion program over a 16 x 16 target with two colour
// outputs. Every vertex carries the same colour and coordinates.
class DistortionDraw
{
public:
    // Builds the distortion program for caps and creates two 16 x 16 RGBA8 targets on colour
    // attachments 0 and 1 of a framebuffer that stays bound. Eye and History start as placeholders
    // that SetEye and SetHistory refill.
    explicit DistortionDraw(unsigned caps) : Caps(caps)
    {
        Ptr<ShaderSet> quad, quadGamma;
        BuildShaders(nullptr, caps, Program, quad, quadGamma);
        GLLoaderContext& gl = GL();
        for (GLuint& t : Targets)
        {
            glGenTextures(1, &t);
            glBindTexture(GL_TEXTURE_2D, t);
            // Nearest filtering on both axes keeps these single-level textures complete and makes
            // each read return one exact texel.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        gl.glGenFramebuffers(1, &Fbo);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Targets[0], 0);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, Targets[1], 0);
        // A vertex array object is created only from 3.0 on, and only when the entry point was
        // loaded. A core profile needs one bound before attribute arrays can be used.
        if (gl.GLVersion >= 300 && gl.glGenVertexArrays)
        {
            gl.glGenVertexArrays(1, &Vao);
            gl.glBindVertexArray(Vao);
        }
        Eye = *new Texture(nullptr, 1, 1);
        History = *new Texture(nullptr, 16, 16);
    }

    // Deletes the framebuffer, the targets and the vertex array object, and unbinds the program,
    // so the next DistortionDraw starts from default bindings.
    ~DistortionDraw()
    {
        GLLoaderContext& gl = GL();
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.glDeleteFramebuffers(1, &Fbo);
        glDeleteTextures(2, Targets);
        if (Vao)
        {
            gl.glBindVertexArray(0);
            gl.glDeleteVertexArrays(1, &Vao);
        }
        gl.glUseProgram(0);
    }

    bool Complete() const
    {
        // Checks the framebuffer currently bound, which is the one the constructor bound.
        return Linked(Program) && GL().glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    // Uploads a single row width texels wide. The texel centres lie at u = (i + 0.5) / width: with
    // a width of 2, u = 0.25 reads texel 0 and u = 0.75 reads texel 1.
    void SetEye(int width, const std::vector<unsigned char>& rgba)
    {
        glBindTexture(GL_TEXTURE_2D, Eye->TexId);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        Eye->SetSampleMode(Sample_Nearest | Sample_Clamp);
    }

    void SetHistory(const unsigned char rgb[3])
    {
        // Every texel gets the same colour with alpha 255, so the history value read does not
        // depend on where the shader samples.
        std::vector<unsigned char> px(16 * 16 * 4);
        for (size_t i = 0; i < px.size(); i += 4)
        {
            px[i] = rgb[0];
            px[i + 1] = rgb[1];
            px[i + 2] = rgb[2];
            px[i + 3] = 255;
        }
        glBindTexture(GL_TEXTURE_2D, History->TexId);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        History->SetSampleMode(Sample_Nearest | Sample_Clamp);
    }

    // Draws and returns the centre pixel of both outputs.
    void Draw(const float color[4], const float tc[3][2], const float overdrive[3], unsigned char out0[4],
              unsigned char out1[4])
    {
        GLLoaderContext& gl = GL();
        // The four corners are in triangle-strip order, so the two triangles cover the whole 16 x
        // 16 viewport.
        DistortionVertex v[4];
        const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i)
        {
            v[i].Pos[0] = corners[i][0];
            v[i].Pos[1] = corners[i][1];
            std::memcpy(v[i].Color, color, sizeof(v[i].Color));
            std::memcpy(v[i].Tc, tc, sizeof(v[i].Tc));
        }
        // A new vertex buffer is built for each draw.
        Ptr<Buffer> vb = *new Buffer(nullptr);
        vb->Data(Buffer_Vertex, v, sizeof(v));

        ShaderFill fill(Program);
        // The eye image is bound to texture slot 0 and the history to slot 1.
        fill.SetTexture(0, Eye);
        fill.SetTexture(1, History);
        fill.Set(Prim_TriangleStrip);
        // The overdrive scales are set on every draw. NoOverdrive's -1 values make both outputs
        // equal, as the tests expect.
        Program->SetUniform("OverdriveScales_IsSrgb", 3, overdrive);

        const char* names[5] = {"Position", "Color", "TexCoord0", "TexCoord1", "TexCoord2"};
        const int sizes[5] = {2, 4, 2, 2, 2};
        const size_t offsets[5] = {0, 8, 24, 32, 40};
        GLint locations[5];
        gl.glBindBuffer(GL_ARRAY_BUFFER, vb->GLBuffer);
        for (int i = 0; i < 5; ++i)
        {
            locations[i] = gl.glGetAttribLocation(Program->Program, names[i]);
            // A failed ASSERT returns from Draw at once, before anything is drawn or read back.
            ASSERT_GE(locations[i], 0) << names[i];
            gl.glEnableVertexAttribArray(GLuint(locations[i]));
            gl.glVertexAttribPointer(GLuint(locations[i]), sizes[i], GL_FLOAT, GL_FALSE, sizeof(DistortionVertex),
                                     reinterpret_cast<const void*>(offsets[i]));
        }
        const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        // Both attachments receive output, FragData0 into colour attachment 0 and FragData1 into
        // attachment 1.
        gl.glDrawBuffers(2, buffers);
        glViewport(0, 0, 16, 16);
        glDisable(GL_DEPTH_TEST);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        for (int i = 0; i < 5; ++i)
            gl.glDisableVertexAttribArray(GLuint(locations[i]));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        // Reads the pixel at (8, 8), near the centre. With uniform vertex data, every pixel should
        // hold the same value.
        glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out0);
        glReadBuffer(GL_COLOR_ATTACHMENT1);
        glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out1);
        // Leaves texture unit 0 active, so the glBindTexture calls in SetEye and SetHistory apply
        // to unit 0.
        gl.glActiveTexture(GL_TEXTURE0);
    }

    unsigned       Caps;
    Ptr<ShaderSet> Program;
    Ptr<Texture>   Eye, History;
    GLuint         Targets[2] = {0, 0};
    GLuint         Fbo = 0;
    GLuint         Vao = 0;
};

const float NoOverdrive[3] = {-1, -1, -1};
// The alpha of 0 is the timewarp fraction, so it selects EyeRotationStart.
const float White[4] = {1, 1, 1, 0};
// All three channels sample the middle of the eye texture.
const float Centre[3][2] = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};

// The eye texels are (200, 10, 30) on the left and (20, 220, 90) on the right. Each channel is
// multiplied by the matching vertex colour channel: red 20 * 1 = 20, green 10 * 0.5 = 5, blue 90 *
// 1 = 90.
TEST_F(HmdGLShaders, ChannelsSampleTheirOwnCoordinatesAndVignette)
{
    DistortionDraw d(0);
    ASSERT_TRUE(d.Complete());
    d.Program->SetUniform("EyeToSourceUVScale", 2, std::vector<float>{1, 1}.data());
    d.Program->SetUniform("EyeToSourceUVOffset", 2, std::vector<float>{0, 0}.data());
    d.SetEye(2, {200, 10, 30, 255, 20, 220, 90, 255});
    const unsigned char old[3] = {0, 0, 0};
    d.SetHistory(old);

    // Red from the right texel, green from the left, blue from the right.
    const float tc[3][2] = {{0.75f, 0.5f}, {0.25f, 0.5f}, {0.75f, 0.5f}};
    const float vignette[4] = {1.0f, 0.5f, 1.0f, 0.0f};
    unsigned char out0[4], out1[4];
    d.Draw(vignette, tc, NoOverdrive, out0, out1);
    EXPECT_NEAR(out0[0], 20, 1);
    EXPECT_NEAR(out0[1], 5, 1);
    EXPECT_NEAR(out0[2], 90, 1);
    EXPECT_EQ(out0[3], 255);
    // Overdrive off: both outputs equal.
    EXPECT_EQ(std::memcmp(out0, out1, 4), 0);
}

struct OverdriveCase
{
    unsigned char New[3];
    unsigned char Old[3];
    float         Rise, Fall, Srgb;
};

float Reference(float n, float o, float rise, float fall, float srgb)
{
    // Rise applies when the new value is above the old one, and fall otherwise. With equal values
    // the difference is zero, so the choice does not matter.
    float s = n > o ? rise : fall;
    // A positive srgb value converts both values with the 1/2.2 power, applies the step there,
    // clamps, and converts back with the 2.2 power.
    if (srgb > 0)
    {
        float ns = std::pow(n, 1 / 2.2f), os = std::pow(o, 1 / 2.2f);
        return std::pow(std::min(1.0f, std::max(0.0f, ns + (ns - os) * s)), 2.2f);
    }
    // Clamped to 0 to 1. In the clamped case, 230/255 = 0.902 against an old value of 0.098 with a
    // scale of 1 gives 1.706, which clamps to 1, that is 255.
    return std::min(1.0f, std::max(0.0f, n + (n - o) * s));
}

// Output 0 must always equal the new value. Output 1 must equal the Reference result when
// overdrive is available, and the new value otherwise.
void RunOverdriveCases(DistortionDraw& d, bool overdriveAvailable)
{
    d.Program->SetUniform("EyeToSourceUVScale", 2, std::vector<float>{1, 1}.data());
    d.Program->SetUniform("EyeToSourceUVOffset", 2, std::vector<float>{0, 0}.data());
    const OverdriveCase cases[] = {
        {{153, 153, 153}, {128, 128, 128}, 0.1f, 0.05f, -1}, // 0.6 over 0.5: 0.61
        {{102, 102, 102}, {128, 128, 128}, 0.1f, 0.05f, -1}, // 0.4 under 0.5: 0.395
        {{153, 102, 200}, {128, 128, 128}, 0.1f, 0.05f, -1}, // rising and falling channels at once
        {{230, 20, 128}, {25, 240, 128}, 1.0f, 1.0f, -1},    // clamped at both ends
        {{153, 102, 200}, {128, 128, 60}, 0.3f, 0.2f, 1},    // in sRGB space
    };
    for (const OverdriveCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "new " << int(c.New[0]) << " old " << int(c.Old[0]) << " srgb "
                                        << c.Srgb);
        // A 1 x 1 eye image, so any coordinate reads the new colour.
        d.SetEye(1, {c.New[0], c.New[1], c.New[2], 255});
        d.SetHistory(c.Old);
        const float scales[3] = {c.Rise, c.Fall, c.Srgb};
        unsigned char out0[4], out1[4];
        d.Draw(White, Centre, scales, out0, out1);
        for (int ch = 0; ch < 3; ++ch)
        {
            EXPECT_NEAR(out0[ch], c.New[ch], 1) << "channel " << ch;
            float expected = overdriveAvailable
                                 ? Reference(c.New[ch] / 255.0f, c.Old[ch] / 255.0f, c.Rise, c.Fall, c.Srgb) * 255
                                 : c.New[ch];
            // Output 1 gets a wider tolerance of 1.5, against 1 for output 0.
            EXPECT_NEAR(out1[ch], expected, 1.5) << "channel " << ch;
        }
        // Overdrive off leaves both outputs equal whatever the history holds.
        d.Draw(White, Centre, NoOverdrive, out0, out1);
        EXPECT_EQ(std::memcmp(out0, out1, 4), 0);
    }
}

TEST_F(HmdGLShaders, OverdriveAgainstTheHistoryTexture)
{
    DistortionDraw d(0);
    ASSERT_TRUE(d.Complete());
    // Overdrive is expected only if the prologue chosen for this context's version offers
    // texelFetch.
    RunOverdriveCases(d, HasTexelFetch(ShaderPrologue(GL().GLVersion)));
}

TEST_F(HmdGLShaders, OverdriveOfTheOlderDialect)
{
    // The older dialect on a context that would take either.
    GL().GLVersion = 210;
    DistortionDraw d(0);
    // The real version is restored before the ASSERT that follows, so a failure cannot leave the
    // shared context reporting 210.
    GL().GLVersion = GL().GLMajor * 100 + GL().GLMinor;
    ASSERT_TRUE(d.Complete());
    RunOverdriveCases(d, HasTexelFetch(GLSL110Prologue));
}

TEST_F(HmdGLShaders, TimewarpWithIdentityMatchesThePlainProgramApartFromVignette)
{
    const float tc[3][2] = {{0.75f, 0.5f}, {0.25f, 0.5f}, {0.75f, 0.5f}};
    const std::vector<unsigned char> eye = {200, 10, 30, 255, 20, 220, 90, 255};
    const unsigned char old[3] = {0, 0, 0};
    const float color[4] = {0.5f, 1.0f, 1.0f, 0.3f};
    unsigned char plain0[4], plain1[4], warp0[4], warp1[4];
    {
        DistortionDraw d(0);
        ASSERT_TRUE(d.Complete());
        d.Program->SetUniform("EyeToSourceUVScale", 2, std::vector<float>{1, 1}.data());
        d.Program->SetUniform("EyeToSourceUVOffset", 2, std::vector<float>{0, 0}.data());
        d.SetEye(2, eye);
        d.SetHistory(old);
        d.Draw(color, tc, NoOverdrive, plain0, plain1);
    }
    {
        DistortionDraw d(2);
        ASSERT_TRUE(d.Complete());
        d.Program->SetUniform("EyeToSourceUVScale", 2, std::vector<float>{1, 1}.data());
        d.Program->SetUniform("EyeToSourceUVOffset", 2, std::vector<float>{0, 0}.data());
        // With identity rotations, the timewarp program samples the same texels as the plain
        // program.
        EXPECT_TRUE(d.Program->SetUniform4x4f("EyeRotationStart", TAV::Matrix4f::Identity()));
        EXPECT_TRUE(d.Program->SetUniform4x4f("EyeRotationEnd", TAV::Matrix4f::Identity()));
        d.SetEye(2, eye);
        d.SetHistory(old);
        d.Draw(color, tc, NoOverdrive, warp0, warp1);
    }
    // Same texels; the plain program dims only red, timewarp dims every channel by the red level.
    EXPECT_NEAR(plain0[0], 10, 1);
    EXPECT_NEAR(plain0[1], 10, 1);
    EXPECT_NEAR(plain0[2], 90, 1);
    EXPECT_NEAR(warp0[0], 10, 1);
    EXPECT_NEAR(warp0[1], 5, 1);
    EXPECT_NEAR(warp0[2], 45, 1);
}

TEST_F(HmdGLShaders, TimewarpBlendsStartAndEndByTheVertexFraction)
{
    DistortionDraw d(2);
    ASSERT_TRUE(d.Complete());
    // uv = flattened direction * 0.25 + 0.5 over four texels.
    d.Program->SetUniform("EyeToSourceUVScale", 2, std::vector<float>{0.25f, 0.25f}.data());
    d.Program->SetUniform("EyeToSourceUVOffset", 2, std::vector<float>{0.5f, 0.5f}.data());
    d.SetEye(4, {10, 0, 0, 255, 60, 0, 0, 255, 110, 0, 0, 255, 160, 0, 0, 255});
    const unsigned char old[3] = {0, 0, 0};
    d.SetHistory(old);

    // 0.785398 radians is the 45 degrees of the yaw.
    const float c = std::cos(0.785398f), s = std::sin(0.785398f);
    // Row-major yaw by +45 degrees acting on column vectors.
    TAV::Matrix4f yaw(c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1);
    EXPECT_TRUE(d.Program->SetUniform4x4f("EyeRotationStart", TAV::Matrix4f::Identity()));
    EXPECT_TRUE(d.Program->SetUniform4x4f("EyeRotationEnd", yaw));

    // Direction (0.1, 0, 1): unrotated it lands on texel 2 (uv 0.525). The
    // shader multiplies by the uploaded matrix as GL holds it, which is the
    // transpose of the row-major argument: yaw by -45 degrees, x/z = -0.818,
    // uv 0.295, texel 1.
    const float tc[3][2] = {{0.1f, 0.0f}, {0.1f, 0.0f}, {0.1f, 0.0f}};
    struct
    {
        float         Fraction;
        unsigned char Red;
    } cases[] = {{0.0f, 110}, {1.0f, 60}};
    for (const auto& k : cases)
    {
        // The colour's alpha carries the fraction: 0 selects the start rotation, and 1 selects the
        // end rotation.
        const float color[4] = {1, 1, 1, k.Fraction};
        unsigned char out0[4], out1[4];
        d.Draw(color, tc, NoOverdrive, out0, out1);
        EXPECT_NEAR(out0[0], k.Red, 1) << "fraction " << k.Fraction;
    }
}

// Runs only under the CTest entries that force an older GL version.
TEST(HmdGLShadersForced, BuildAndDrawOnTheForcedVersion)
{
    bool core = false;
    const int version = TAVTest::ForcedGLVersion(&core);
    if (!version)
        GTEST_SKIP() << "no forced version";
    TAVTest::GLTestContext gl;
    ASSERT_TRUE(gl.CreateForced(16, 16, version, core));
    GLLoaderContext::SetCurrent(&GetLoaderContext());
    auto fresh = std::make_unique<GLLoaderContext>();
    // fresh is made current before Init, so the GL() calls in ExpectBuiltPrograms and
    // DistortionDraw use the entry points and version loaded for the forced context.
    GLLoaderContext::SetCurrent(fresh.get());
    fresh->Init();
    ASSERT_EQ(fresh->GLVersion, version);

    const char* prologue = ShaderPrologue(version);
    // The same 302 threshold as ShaderPrologue applies to the forced version.
    EXPECT_EQ(prologue, version >= 302 ? GLSL150Prologue : GLSL110Prologue);
    ExpectBuiltPrograms(0);
    ExpectBuiltPrograms(2);
    {
        // Kept in its own block, so its GL objects are deleted while fresh is still current.
        DistortionDraw d(0);
        ASSERT_TRUE(d.Complete());
        RunOverdriveCases(d, HasTexelFetch(prologue));
    }
    // Puts the runtime context back as current, because fresh is destroyed when the function
    // returns.
    GLLoaderContext::SetCurrent(&GetLoaderContext());
}

} // namespace
