// Rendering through the C API: the warning overlay every HMD state starts
// with, and OpenGL distortion rendering into a window on the X server.

#include "CapiTestSupport.h"

#include "HmdRuntime/TAV_CAPI_HMDState.h"
// After the state: the GL headers bring Xlib's macros.
#include "HmdRuntime/TAV_CAPI_GL_DistortionRenderer.h"
#include "HmdRuntime/TAV_CAPI_GL_HSWDisplay.h"

#include "GL/GLTestContext.h"

#include <GL/gl.h>
#include <GL/glx.h>

#include <cstring>
#include <string>
#include <vector>

using CapiTest::CapiFixture;
using TAV::CAPI::HMDState;

namespace {

void CountCallback(void*) {}

// The driver keeps what its first frames allocate in its own static data
// and frees none of it when it is unloaded, which closing the last display
// of a frame test does: the leak checker then finds blocks no module holds
// and cannot name their library. One display with a context open for the
// whole run keeps the driver loaded, so its allocations stay reachable and
// named (and suppressed by library name like the other GL suites').
class KeepGLDriverLoaded : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static TAVTest::GLTestContext* keep = new TAVTest::GLTestContext;
        if (keep->Create(8, 8))
            TAVTest::GLTestContext::ReleaseCurrent(keep->Dpy);
    }
};

::testing::Environment* const DriverEnvironment = ::testing::AddGlobalTestEnvironment(new KeepGLDriverLoaded);

// A window with a current GLX context on the default display.
class GLWindow
{
public:
    ~GLWindow()
    {
        if (Dpy)
        {
            glXMakeCurrent(Dpy, 0, nullptr);
            if (Ctx)
                glXDestroyContext(Dpy, Ctx);
            if (Win)
                XDestroyWindow(Dpy, Win);
            if (Cmap)
                XFreeColormap(Dpy, Cmap);
            XCloseDisplay(Dpy);
        }
    }

    bool Create(int w, int h)
    {
        Dpy = XOpenDisplay(nullptr);
        if (!Dpy)
            return false;
        int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                       GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, 0};
        XVisualInfo* vi = glXChooseVisual(Dpy, DefaultScreen(Dpy), attrs);
        if (!vi)
            return false;
        Cmap = XCreateColormap(Dpy, RootWindow(Dpy, vi->screen), vi->visual, AllocNone);
        XSetWindowAttributes swa = {};
        swa.colormap = Cmap;
        Win = XCreateWindow(Dpy, RootWindow(Dpy, vi->screen), 0, 0, unsigned(w), unsigned(h), 0,
                            vi->depth, InputOutput, vi->visual, CWColormap, &swa);
        XMapWindow(Dpy, Win);
        Ctx = glXCreateContext(Dpy, vi, nullptr, True);
        XFree(vi);
        return Ctx && glXMakeCurrent(Dpy, Win, Ctx);
    }

    // The runtime's OpenGL configuration for rendering into this window.
    tavGLConfig RenderConfig(int w, int h) const
    {
        tavGLConfig config;
        std::memset(&config, 0, sizeof(config));
        config.OGL.Header.API = tavRenderAPI_OpenGL;
        config.OGL.Header.BackBufferSize.w = w;
        config.OGL.Header.BackBufferSize.h = h;
        config.OGL.Header.Multisample = 1;
        config.OGL.Disp = Dpy;
        config.OGL.Win = Win;
        return config;
    }

    GLuint MakeTexture(int w, int h)
    {
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        return tex;
    }

    Display*   Dpy = nullptr;
    Window     Win = 0;
    Colormap   Cmap = 0;
    GLXContext Ctx = nullptr;
};

class CapiRender : public CapiFixture
{
protected:
    void SetUp() override
    {
        CapiFixture::SetUp();
        TAV::Service::NetClient::SetServicePort(CapiTest::UnusedPort());
        tavInitParams params = Params(tavInit_Debug | tavInit_ServerOptional);
        ASSERT_TRUE(tav_Initialize(&params));
    }

    static HMDState* StateOf(tavHmd hmd) { return static_cast<HMDState*>(hmd->State); }
};

TEST_F(CapiRender, EveryStateStartsWithTheBaseOverlay)
{
    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    HMDState* state = StateOf(hmd);
    ASSERT_TRUE(state->HSWDisplay);
    EXPECT_EQ(state->HSWDisplay->ApiType, tavRenderAPI_None);
    // A debug device never shows the warning on its own.
    EXPECT_FALSE(state->HSWDisplay->Enabled);
    tavHSWDisplayState hsw = {true, -1.0, -1.0};
    tavHmd_GetHSWDisplayState(hmd, &hsw);
    EXPECT_FALSE(hsw.Displayed);
    tavHmd_GetHSWDisplayState(hmd, nullptr);

    // Enabled, it shows at the next poll and cannot be dismissed at once.
    state->HSWDisplay->Enable(true);
    tavHmd_GetHSWDisplayState(hmd, &hsw);
    EXPECT_TRUE(hsw.Displayed);
    EXPECT_GT(hsw.DismissibleTime, hsw.StartTime);
    EXPECT_FALSE(tavHmd_DismissHSWDisplay(hmd));

    // Shutting rendering down lets the overlay go.
    EXPECT_TRUE(tavHmd_ConfigureRendering(hmd, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(state->HSWDisplay);
    EXPECT_FALSE(tavHmd_DismissHSWDisplay(hmd));
    tavHmd_Destroy(hmd);
}

TEST_F(CapiRender, OpenGLRendererSetUpAndShutDown)
{
    GLWindow window;
    ASSERT_TRUE(window.Create(960, 540)) << "no GLX window on this display";

    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    HMDState* state = StateOf(hmd);

    const tavGLConfig config = window.RenderConfig(960, 540);
    const tavFovTangents fov[2] = {hmd->RecommendedFov[0], hmd->RecommendedFov[1]};
    tavEyeRenderDesc eyes[2];
    const uint32_t caps = tavDistortionCap_Timewarp | tavDistortionCap_Vignette | 0x1;
    ASSERT_TRUE(tavHmd_ConfigureRendering(hmd, &config.Config, caps, fov, eyes));
    EXPECT_TRUE(state->RenderingConfigured);
    ASSERT_TRUE(state->Renderer);
    EXPECT_EQ(state->Renderer->RenderAPI, tavRenderAPI_OpenGL);
    EXPECT_EQ(state->RenderState.DistortionCaps, caps & ~0x1u) << "0x1 is never offered";
    ASSERT_TRUE(state->HSWDisplay);
    EXPECT_EQ(state->HSWDisplay->ApiType, tavRenderAPI_OpenGL);
    TAV::CAPI::DistortionRenderer* renderer = state->Renderer;

    // The same API again keeps the renderer and the overlay.
    TAV::CAPI::HSWDisplay* overlay = state->HSWDisplay;
    ASSERT_TRUE(tavHmd_ConfigureRendering(hmd, &config.Config, caps, fov, eyes));
    EXPECT_EQ(state->Renderer.GetPtr(), renderer);
    EXPECT_EQ(state->HSWDisplay.GetPtr(), overlay);

    tavHmd_RegisterPostDistortionCallback(hmd, CountCallback);
    EXPECT_EQ(state->Renderer->PostDistortionCallback, &CountCallback);
    EXPECT_EQ(glXGetCurrentContext(), window.Ctx) << "the application's context is bound again";

    EXPECT_TRUE(tavHmd_ConfigureRendering(hmd, nullptr, 0, fov, eyes));
    EXPECT_FALSE(state->Renderer);
    EXPECT_FALSE(state->HSWDisplay);
    EXPECT_FALSE(state->RenderingConfigured);
    tavHmd_Destroy(hmd);
}

// The whole way through the driver: three frames from the HMD state's
// begin and end through the OpenGL renderer and the warning overlay into
// the window, then shut down with nothing left behind.
TEST_F(CapiRender, ThreeFramesThroughTheOpenGLRenderer)
{
    GLWindow window;
    ASSERT_TRUE(window.Create(960, 540)) << "no GLX window on this display";

    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    HMDState* state = StateOf(hmd);

    const tavGLConfig config = window.RenderConfig(960, 540);
    const tavFovTangents fov[2] = {hmd->RecommendedFov[0], hmd->RecommendedFov[1]};
    tavEyeRenderDesc eyes[2];
    const uint32_t caps = tavDistortionCap_Timewarp | tavDistortionCap_Vignette;
    ASSERT_TRUE(tavHmd_ConfigureRendering(hmd, &config.Config, caps, fov, eyes));
    ASSERT_TRUE(state->Renderer);
    ASSERT_TRUE(state->HSWDisplay);
    state->HSWDisplay->Displayed = true;

    // Each eye renders into half of one shared texture.
    tavGLTexture textures[2];
    std::memset(textures, 0, sizeof(textures));
    const GLuint tex = window.MakeTexture(960, 540);
    for (int eye = 0; eye < 2; ++eye)
    {
        textures[eye].OGL.Header.API = tavRenderAPI_OpenGL;
        textures[eye].OGL.Header.TextureSize.w = 960;
        textures[eye].OGL.Header.TextureSize.h = 540;
        textures[eye].OGL.Header.RenderViewport = {eye * 480, 0, 480, 540};
        textures[eye].OGL.TexId = tex;
    }
    const tavTexture eyeTextures[2] = {textures[0].Texture, textures[1].Texture};
    const tavPosef poses[2] = {{{0, 0, 0, 1}, {0, 0, 0}}, {{0, 0, 0, 1}, {0, 0, 0}}};

    for (uint32_t frame = 1; frame <= 3; ++frame)
    {
        tavHmd_BeginFrame(hmd, frame);
        tavHmd_EndFrame(hmd, poses, eyeTextures);
        EXPECT_EQ(state->FrameIndex, frame + 1);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "frame " << frame;
        EXPECT_EQ(glXGetCurrentContext(), window.Ctx) << "the application's context is bound again";
    }

    glDeleteTextures(1, &tex);
    EXPECT_TRUE(tavHmd_ConfigureRendering(hmd, nullptr, 0, fov, eyes));
    tavHmd_Destroy(hmd);
}

// Records what the HMD state asks of its renderer at the end of a frame.
struct Calls
{
    std::vector<std::string> Log;
    void Add(const std::string& s) { Log.push_back(s); }
};

class FakeGraphicsState : public TAV::CAPI::GraphicsState
{
public:
    explicit FakeGraphicsState(Calls* calls) : C(calls) {}
    void Save() override { C->Add("save"); }
    void Restore() override { C->Add("restore"); }
    Calls* C;
};

class FakeRenderer : public TAV::CAPI::DistortionRenderer
{
public:
    explicit FakeRenderer(Calls* calls) : C(calls) { RenderAPI = tavRenderAPI_OpenGL; }
    void SetEyeTexture(int eye, const tavTexture* t) override
    {
        C->Add("texture " + std::to_string(eye) + " " + std::to_string(t->Header.TextureSize.w));
    }
    void SetEyeTextureWithDepth(int eye, const tavTexture*, const tavTexture*) override
    {
        C->Add("depth " + std::to_string(eye));
    }
    void EndFrame(uint32_t frameIndex, bool swap) override
    {
        C->Add("end " + std::to_string(frameIndex) + (swap ? " swap" : ""));
        C->Add(std::string("latency1 ") + (LatencyTestActive ? "on" : "off"));
        C->Add(std::string("latency2 ") + (LatencyTest2Active ? "on" : "off"));
    }
    bool ConfigureApi(const tavRenderAPIConfig*) override { return true; }
    Calls* C;
};

class CountingOverlay : public TAV::CAPI::HSWDisplay
{
public:
    CountingOverlay(tavHmd hmd, const TAV::CAPI::HMDRenderState* rs, Calls* calls)
        : TAV::CAPI::HSWDisplay(tavRenderAPI_OpenGL, hmd, rs), C(calls)
    {
    }
    void Render(int eye, const tavTexture*) override { C->Add("overlay " + std::to_string(eye)); }
    Calls* C;
};

TEST_F(CapiRender, EndOfFrameDrivesRendererOverlayAndGraphicsState)
{
    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    HMDState* state = StateOf(hmd);
    Calls calls;
    state->Renderer = *new FakeRenderer(&calls);
    state->Renderer->GfxState = *new FakeGraphicsState(&calls);
    state->HSWDisplay = *new CountingOverlay(hmd, &state->RenderState, &calls);
    state->HSWDisplay->Displayed = true;

    tavTexture textures[2];
    std::memset(textures, 0, sizeof(textures));
    textures[0].Header.TextureSize.w = 11;
    textures[1].Header.TextureSize.w = 22;
    const tavPosef poses[2] = {{{0, 0, 0, 1}, {0, 0, 0}}, {{0, 0, 0, 1}, {0, 0, 0}}};

    tavHmd_BeginFrame(hmd, 7);
    tavHmd_EndFrame(hmd, poses, textures);
    const std::vector<std::string> expected = {"texture 0 11", "texture 1 22", "save", "overlay 0",
                                               "overlay 1", "end 7 swap", "latency1 off",
                                               "latency2 off", "restore"};
    EXPECT_EQ(calls.Log, expected);
    EXPECT_EQ(state->FrameIndex, 8u);

    // With the second-generation latency test on, its colour goes along;
    // without state restore, the graphics state is left alone; a hidden
    // overlay draws nothing.
    calls.Log.clear();
    tavHmd_SetEnabledCaps(hmd, 0x200);
    uint8_t rgb[3] = {0, 0, 0};
    EXPECT_TRUE(tavHmd_GetZeph2LatencyDrawColor(hmd, rgb));
    EXPECT_EQ(rgb[0], 16) << "colour code 0";
    EXPECT_EQ(rgb[2], 255) << "no results yet";
    state->RenderState.DistortionCaps = tavDistortionCap_NoStateRestore;
    state->HSWDisplay->Displayed = false;
    state->HSWDisplay->Enabled = false;
    tavHmd_EndFrame(hmd, poses, textures);
    const std::vector<std::string> expected2 = {"texture 0 11", "texture 1 22", "end 8 swap",
                                                "latency1 off", "latency2 on"};
    EXPECT_EQ(calls.Log, expected2);

    // Turning the test off clears the renderer's colour.
    tavHmd_SetEnabledCaps(hmd, 0);
    EXPECT_FALSE(tavHmd_GetZeph2LatencyDrawColor(hmd, rgb));
    EXPECT_FALSE(state->Renderer->LatencyTest2Active);

    tavHmd_RegisterPostDistortionCallback(hmd, CountCallback);
    EXPECT_EQ(state->Renderer->PostDistortionCallback, &CountCallback);
    tavHmd_Destroy(hmd);
}

} // namespace
