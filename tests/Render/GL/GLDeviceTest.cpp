// The OpenGL device: construction, built-in shaders and their dialect,
// render targets and the depth cache, MSAA resolve, drawing paths and the
// API configuration handed to the runtime.

#include "RenderGLTestSupport.h"

#include "HmdRuntime/TAV_CAPI.h"

#include <X11/Xlib.h>
#include <fcntl.h>

#include <cstring>
#include <string>

using namespace TAV;
using namespace TAV::Render;
using TAV::Render::GL::BuiltinFragmentShaderSources;
using TAV::Render::GL::BuiltinVertexShaderSources;
using TAV::Render::GL::FShader_Count;
using TAV::Render::GL::ShaderPrologue110;
using TAV::Render::GL::ShaderPrologue150;
using TAV::Render::GL::ShaderPrologueFor;
using TAV::Render::GL::VShader_Count;
using namespace TAV::Render::Testing;

namespace {

using GLDeviceTest = RenderGLFixture;

// Reads back the source GL keeps for the shader. The reported length counts the terminating null,
// and the buffer has at least one byte so &text[0] is valid when the length is 0; the resize drops
// the null.
std::string CompiledSource(Render::Shader* shader) {
    GLuint name = static_cast<GL::Shader*>(shader)->GetName();
    GLint length = 0;
    GLLoaderContext::GetCurrent()->glGetShaderiv(name, GL_SHADER_SOURCE_LENGTH, &length);
    std::string text(size_t(length > 0 ? length : 1), '\0');
    GLLoaderContext::GetCurrent()->glGetShaderSource(name, length, nullptr, &text[0]);
    text.resize(std::strlen(text.c_str()));
    return text;
}

TEST(GLShaderPrologueTest, ProloguesAreTheTwoDialectsWord_for_word) {
    EXPECT_EQ(std::strlen(ShaderPrologue150), 205u);
    EXPECT_EQ(std::strlen(ShaderPrologue110), 254u);
    EXPECT_STREQ(ShaderPrologueFor(301), ShaderPrologue110);
    EXPECT_STREQ(ShaderPrologueFor(302), ShaderPrologue150);
    EXPECT_STREQ(ShaderPrologueFor(201), ShaderPrologue110);
    EXPECT_STREQ(ShaderPrologueFor(405), ShaderPrologue150);
    // The shared texts are one and the same.
    EXPECT_EQ(BuiltinVertexShaderSources[4], BuiltinVertexShaderSources[6]);
    EXPECT_EQ(BuiltinFragmentShaderSources[9], BuiltinFragmentShaderSources[12]);
}

TEST_F(GLDeviceTest, BuiltinShadersCompileInTheContextsDialect) {
    const int version = Device->GetVersionInfo().Version;
    const char* prologue = ShaderPrologueFor(version);
    GLLoaderContext* gl = GLLoaderContext::GetCurrent();
    // Stage 0 is taken as the vertex stage and 2 as the fragment stage, each checked over its
    // whole builtin table.
    for (int stage : {0, 2}) {
        const int count = stage == 0 ? VShader_Count : FShader_Count;
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE("stage " + std::to_string(stage) + " index " + std::to_string(i));
            Render::Shader* shader = Device->LoadBuiltinShader(ShaderStage(stage), i);
            ASSERT_NE(shader, nullptr);
            EXPECT_EQ(shader->GetStage(), stage);
            GLint ok = 0;
            gl->glGetShaderiv(static_cast<GL::Shader*>(shader)->GetName(), GL_COMPILE_STATUS, &ok);
            EXPECT_TRUE(ok);
            const std::string text = CompiledSource(shader);
            const char* source = stage == 0 ? BuiltinVertexShaderSources[i] : BuiltinFragmentShaderSources[i];
            // The compiled text must be exactly the prologue followed by the table source, with
            // nothing between.
            EXPECT_EQ(text, std::string(prologue) + source);
        }
    }
    const std::string fragment = CompiledSource(Device->LoadBuiltinShader(Shader_Fragment, 1));
    // rfind at position 0 tests only whether the text starts with the given prefix.
    if (version >= 302) {
        EXPECT_EQ(fragment.rfind("#version 150\n#define _FRAGCOLOR_DECLARATION out vec4 FragColor;\n", 0), 0u);
    } else {
        EXPECT_EQ(fragment.rfind("#version 110\n", 0), 0u);
        EXPECT_NE(fragment.find("#define _FRAGCOLOR gl_FragColor\n"), std::string::npos);
    }
    // No log line containing "failed" may appear while the shaders load.
    EXPECT_EQ(Captured.Count("failed"), 0) << ::testing::PrintToString(Captured.Texts());
}

// Stages without builtins and indices outside either table, including -1, yield null rather than
// an error.
TEST_F(GLDeviceTest, OtherStagesAndIndicesHaveNoBuiltinShader) {
    EXPECT_EQ(Device->LoadBuiltinShader(Shader_Geometry, 0), nullptr);
    EXPECT_EQ(Device->LoadBuiltinShader(Shader_Compute, 0), nullptr);
    EXPECT_EQ(Device->LoadBuiltinShader(Shader_Vertex, VShader_Count), nullptr);
    EXPECT_EQ(Device->LoadBuiltinShader(Shader_Fragment, FShader_Count), nullptr);
    EXPECT_EQ(Device->LoadBuiltinShader(Shader_Fragment, -1), nullptr);
}

// Fill indices 0 and 1 give the same object. Its shaders must be the very objects
// LoadBuiltinShader returns, so builtins are cached, and its linked program must expose both the
// projection and the view uniform.
TEST_F(GLDeviceTest, DefaultFillIsTheLinkedVertexColourPair) {
    auto* fill = static_cast<ShaderFill*>(Device->GetSimpleFill(1));
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill, Device->GetSimpleFill(0));
    auto* shaders = static_cast<GL::ShaderSet*>(fill->GetShaders());
    EXPECT_EQ(shaders->GetShader(Shader_Vertex), Device->LoadBuiltinShader(Shader_Vertex, 1));
    EXPECT_EQ(shaders->GetShader(Shader_Fragment), Device->LoadBuiltinShader(Shader_Fragment, 1));
    GLint linked = 0;
    GLLoaderContext::GetCurrent()->glGetProgramiv(shaders->GetProgram(), GL_LINK_STATUS, &linked);
    EXPECT_TRUE(linked);
    EXPECT_GE(shaders->GetProjLoc(), 0);
    EXPECT_GE(shaders->GetViewLoc(), 0);
}

// Depth textures are cached by size and sample count. The second 16x16 target reuses the first
// one's, the 8x16 target adds one, and a 4-sample 16x16 target adds a third.
TEST_F(GLDeviceTest, RenderTargetsShareOneDepthTexturePerSizeAndSampleCount) {
    Ptr<Texture> a = *Device->CreateTexture(0x10101, 16, 16, nullptr, 1);
    Ptr<Texture> b = *Device->CreateTexture(0x10101, 16, 16, nullptr, 1);
    Ptr<Texture> c = *Device->CreateTexture(0x10101, 8, 16, nullptr, 1);
    Device->SetRenderTarget(a);
    Device->SetRenderTarget(b);
    EXPECT_EQ(Device->GetDepthBufferCount(), 1u);
    EXPECT_EQ(GLLoaderContext::GetCurrent()->glCheckFramebufferStatus(GL_FRAMEBUFFER),
              GLenum(GL_FRAMEBUFFER_COMPLETE));
    Device->SetRenderTarget(c);
    EXPECT_EQ(Device->GetDepthBufferCount(), 2u);

    Ptr<Texture> ms = *Device->CreateTexture(0x10104, 16, 16, nullptr, 1);
    // The multisample step runs only when the driver really gave four samples.
    if (ms->GetSamples() == 4) {
        Device->SetRenderTarget(ms);
        EXPECT_EQ(Device->GetDepthBufferCount(), 3u);
        EXPECT_EQ(GLLoaderContext::GetCurrent()->glCheckFramebufferStatus(GL_FRAMEBUFFER),
                  GLenum(GL_FRAMEBUFFER_COMPLETE));
    }

    // Given a depth texture, the cache is not asked.
    Ptr<Texture> depth = *Device->CreateTexture(0x18001, 32, 32, nullptr, 1);
    Ptr<Texture> big = *Device->CreateTexture(0x10101, 32, 32, nullptr, 1);
    const UPInt cached = Device->GetDepthBufferCount();
    // With an explicit depth texture no cached one is made, so the count must not change.
    Device->SetRenderTarget(big, depth);
    EXPECT_EQ(Device->GetDepthBufferCount(), cached);
}

TEST_F(GLDeviceTest, NullTargetReturnsToTheWindowAndDropsTheReference) {
    Ptr<Texture> t = *Device->CreateTexture(0x10101, 16, 16, nullptr, 1);
    Device->SetRenderTarget(t);
    EXPECT_EQ(Device->GetRenderTarget(), t.GetPtr());
    // A bound target holds one reference, which SetRenderTarget(nullptr) gives back; framebuffer
    // binding 0 is the window's default framebuffer.
    EXPECT_EQ(t->GetRefCount(), 2);
    Device->SetRenderTarget(nullptr);
    EXPECT_EQ(Device->GetRenderTarget(), nullptr);
    EXPECT_EQ(t->GetRefCount(), 1);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(GLDeviceTest, DisablingTheDepthTestLeavesTheMask) {
    Device->SetDepthMode(true, false, RenderDevice::Compare_Greater);
    GLint func = 0;
    GLboolean mask = GL_TRUE;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(func, GL_GREATER);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    // Turning the test off ignores the write flag: the mask stays false from the previous call
    // even though true is passed.
    Device->SetDepthMode(false, true);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_FALSE);
    Device->SetDepthMode(true, true, RenderDevice::Compare_Always);
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(func, GL_ALWAYS);
}

TEST_F(GLDeviceTest, MultisampledTargetResolvesIntoASingleSampledOne) {
    Ptr<Texture> ms = *Device->CreateTexture(0x10104, Size, Size, nullptr, 1);
    if (ms->GetSamples() < 2)
        GTEST_SKIP() << "the driver offers no multisample textures";
    Device->SetRenderTarget(ms);
    Device->Clear(0, 0, 0, 1);
    Device->FillRect(-1, -1, 1, 1, Color(30, 60, 90, 255));
    // BindTarget clears the single-sampled target to transparent black, so the colour read back
    // can only come from the resolve.
    BindTarget(Color(0, 0, 0, 0));
    Device->ResolveMsaa(ms, Target);
    Device->SetRenderTarget(Target);
    EXPECT_TRUE(PixelNear(Pixel(), 30, 60, 90, 255));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLDeviceTest, ModelsDrawWithTheirFillOrTheDefaultAndKeepTheirBuffers) {
    BindTarget(Color(0, 0, 0, 0));
    Device->BeginScene();
    Device->SetDepthMode(false, false);
    Ptr<Model> model = *new Model(Prim_Triangles);
    // Clockwise on screen, as the device's front face.
    model->AddVertex(Vertex(-1, 1, 0, Color(0, 0, 250, 255)));
    model->AddVertex(Vertex(1, 1, 0, Color(0, 0, 250, 255)));
    model->AddVertex(Vertex(1, -1, 0, Color(0, 0, 250, 255)));
    model->AddVertex(Vertex(-1, -1, 0, Color(0, 0, 250, 255)));
    model->AddTriangle(0, 1, 2);
    model->AddTriangle(0, 2, 3);
    // The model's vertex buffer is made on the first draw and reused on later ones, as the pointer
    // comparison shows.
    Device->RenderModel(Matrix4f(), model);
    EXPECT_TRUE(PixelNear(Pixel(), 0, 0, 250, 255));
    Render::Buffer* vertices = model->VertexBuffer;
    ASSERT_NE(vertices, nullptr);
    Device->RenderModel(Matrix4f(), model);
    EXPECT_EQ(model->VertexBuffer.GetPtr(), vertices);

    // Changed vertices show after ReleaseBuffers only.
    model->Vertices[0].C = model->Vertices[1].C = model->Vertices[2].C = model->Vertices[3].C = Color(250, 0, 0, 255);
    // Without ReleaseBuffers the old blue upload is still drawn; after it the buffer is rebuilt
    // from the red vertices.
    Device->RenderModel(Matrix4f(), model);
    EXPECT_TRUE(PixelNear(Pixel(), 0, 0, 250, 255));
    model->ReleaseBuffers();
    Device->RenderModel(Matrix4f(), model);
    EXPECT_TRUE(PixelNear(Pixel(), 250, 0, 0, 255));

    // No indices: count 0, nothing drawn, no error.
    Ptr<Model> empty = *new Model(Prim_Triangles);
    empty->AddVertex(Vertex(0, 0, 0));
    Device->RenderModel(Matrix4f(), empty);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    Device->FinishScene();
}

TEST_F(GLDeviceTest, ViewAndProjectionReachTheSceneShader) {
    BindTarget(Color(0, 0, 0, 0));
    // A small quad moved to the right half by the view and mirrored by the projection.
    Matrix4f proj(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    // The projection only negates x, so it mirrors the quad left to right.
    Device->SetProjection(proj);
    Matrix4f view = Matrix4f::Translation(Vector3f(0.5f, 0, 0));
    Device->FillRect(-0.4f, -1, 0.4f, 1, Color(255, 255, 0, 255), &view);
    // Moved to x 0.1..0.9, then mirrored to -0.9..-0.1: the left half.
    EXPECT_TRUE(PixelNear(Pixel(4, 8), 255, 255, 0, 255));
    EXPECT_TRUE(PixelNear(Pixel(12, 8), 0, 0, 0, 0));
}

// Mesh_Quad tells the device to read the 20-byte, five-value vertices. Fragment shader 0 takes its
// colour from the "Color" uniform, which is set on the shader set before the draw.
TEST_F(GLDeviceTest, QuadMeshDrawsFromTwentyByteVertices) {
    BindTarget(Color(0, 0, 0, 0));
    Render::ShaderSet* shaders = Device->CreateShaderSet();
    shaders->SetShader(Device->LoadBuiltinShader(Shader_Vertex, 1));
    shaders->SetShader(Device->LoadBuiltinShader(Shader_Fragment, 0));
    Ptr<ShaderFill> fill = *new ShaderFill(*shaders);
    const float green[4] = {0, 1, 0, 1};
    shaders->SetUniform("Color", 4, green);
    const QuadVertex quad[4] = {{-1, -1, 0, 0, 0}, {1, -1, 1, 0, 0}, {-1, 1, 0, 1, 0}, {1, 1, 1, 1, 0}};
    Ptr<Render::Buffer> buffer = *Device->CreateBuffer();
    buffer->Data(Buffer_Vertex | Buffer_Static, quad, sizeof(quad));
    // The four-vertex strip spans the whole viewport, so the sampled pixel must be green.
    Device->Render(fill, buffer, nullptr, Matrix4f(), 0, 4, Prim_TriangleStrip, Mesh_Quad);
    EXPECT_TRUE(PixelNear(Pixel(), 0, 255, 0, 255));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLDeviceTest, ApiConfigurationKeepsOneDisplayConnectionUntilShutdown) {
    Device->SetWindowSize(640, 480);
    tavGLConfig first = {}, second = {};
    // Both queries must give the same Display pointer, so one connection is opened and reused. No
    // window is given, so Win is 0, and Multisample follows the params set later.
    Device->GetRenderAPIConfig(&first.Config);
    Device->GetRenderAPIConfig(&second.Config);
    EXPECT_EQ(first.OGL.Header.API, tavRenderAPI_OpenGL);
    EXPECT_EQ(first.OGL.Header.BackBufferSize.w, 640);
    EXPECT_EQ(first.OGL.Header.BackBufferSize.h, 480);
    EXPECT_EQ(first.OGL.Header.Multisample, 1);
    EXPECT_EQ(first.OGL.Win, 0ul);
    ASSERT_NE(first.OGL.Disp, nullptr);
    EXPECT_EQ(second.OGL.Disp, first.OGL.Disp);

    RenderParams params;
    params.Multisample = 4;
    Device->SetParams(params);
    Device->GetRenderAPIConfig(&second.Config);
    EXPECT_EQ(second.OGL.Header.Multisample, 4);

    // The connection's file descriptor stays valid until Shutdown and is closed by it, which fcntl
    // then reports with -1.
    const int fd = XConnectionNumber(first.OGL.Disp);
    ASSERT_NE(fcntl(fd, F_GETFD), -1);
    Device->Shutdown();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the connection is closed at shutdown";
}

// A core context has no default vertex array: the device's own must be
// bound before the first immediate-mode draw.
class GLCoreDeviceTest : public RenderGLFixture {
protected:
    // A driver held to an older version by the run has no such context.
    bool MakeContext(int forced, bool) override { return forced == 0 && Context.Create(Size, Size, 3, 3, true); }
};

// The profile mask proves the context is core, and the device must already hold a vertex array
// before anything is drawn.
TEST_F(GLCoreDeviceTest, ImmediateModeDrawsBeforeAnyModel) {
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    ASSERT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
    ASSERT_NE(Device->GetVertexArray(), 0u);
    BindTarget(Color(0, 0, 0, 0));
    // Clears any pending error, so the check after FillRect sees only the draw's own.
    glGetError();
    Device->FillRect(-1, -1, 1, 1, Color(120, 130, 140, 255));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(PixelNear(Pixel(), 120, 130, 140, 255));
    EXPECT_EQ(Captured.Count("[GL Error]"), 0) << ::testing::PrintToString(Captured.Texts());
}

} // namespace
