// Frame time of the distortion pass plus buffer swap at the headset's
// resolution, against a bare clear and swap of the same window. Needs an X
// display (run under xvfb-run); with Mesa's software GL both are CPU bound.

#include <benchmark/benchmark.h>

#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_CAPI_HMDState.h"

#include "HmdRuntime/TAV_CAPI_GL_DistortionRenderer.h"

#include <X11/Xutil.h>

#include <cstring>
#include <vector>

namespace {

using namespace TAV;

// Owns the X display connection, the window and the GLX context. Each handle is stored as soon as
// it exists, so a failed Open leaves behind only what the destructor can release.
struct Window
{
    Display*   Dpy = nullptr;
    ::Window   Win = 0;
    GLXContext Ctx = nullptr;

    // Returns false if there is no display, no double-buffered RGBA visual with 8 bits per
    // channel, or no context that can be made current. On success the context is current on this
    // thread for the rest of the benchmark.
    bool Open(int w, int h)
    {
        Dpy = XOpenDisplay(nullptr);
        if (!Dpy)
            return false;
        // The attribute list must end with None.
        int attribs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        XVisualInfo* vi = glXChooseVisual(Dpy, DefaultScreen(Dpy), attribs);
        if (!vi)
            return false;
        XSetWindowAttributes wa;
        std::memset(&wa, 0, sizeof(wa));
        wa.colormap = XCreateColormap(Dpy, RootWindow(Dpy, vi->screen), vi->visual, AllocNone);
        Win = XCreateWindow(Dpy, RootWindow(Dpy, vi->screen), 0, 0, w, h, 0, vi->depth, InputOutput, vi->visual,
                            CWColormap, &wa);
        XMapWindow(Dpy, Win);
        // The visual info is still needed here, so XFree comes only after the context is created.
        // True asks for direct rendering.
        Ctx = glXCreateContext(Dpy, vi, nullptr, True);
        XFree(vi);
        return Ctx && glXMakeCurrent(Dpy, Win, Ctx);
    }
    // Unbinds the context before destroying it. Nothing is done when the display never opened.
    ~Window()
    {
        if (Dpy)
        {
            glXMakeCurrent(Dpy, None, nullptr);
            if (Ctx)
                glXDestroyContext(Dpy, Ctx);
            if (Win)
                XDestroyWindow(Dpy, Win);
            XCloseDisplay(Dpy);
        }
    }
};

// The headset state is created on the first call only, after System::Init, and both benchmarks
// share it. It is never destroyed here.
CAPI::HMDState* DebugHmd()
{
    static CAPI::HMDState* hmd = [] {
        System::Init();
        return CAPI::HMDState::CreateDebug(3);
    }();
    return hmd;
}

// Builds a size x size RGBA8 texture from a byte pattern that wraps at 256 (0, 7, 14, ..., 252, 3,
// ...). The texture is left bound. A linear min filter is needed because the default min filter
// samples mipmaps and only level 0 is uploaded.
GLuint EyeTexture(int size)
{
    std::vector<unsigned char> texels(size_t(size) * size * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = (unsigned char)(i * 7);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return tex;
}

void BM_ClearAndSwap(benchmark::State& state)
{
    CAPI::HMDState* hmd = DebugHmd();
    // The window takes the panel's resolution, so the plain clear covers the same pixels as the
    // distortion pass.
    const int w = hmd->HmdInfo.Resolution.w, h = hmd->HmdInfo.Resolution.h;
    Window win;
    if (!win.Open(w, h))
    {
        state.SkipWithError("no GLX window");
        return;
    }
    // glFinish after the swap makes each iteration wait for the GPU work, not just queue it, and
    // UseRealTime reports the wall-clock time of that wait.
    for (auto _ : state)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glXSwapBuffers(win.Dpy, win.Win);
        glFinish();
    }
}
BENCHMARK(BM_ClearAndSwap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DistortionAndSwap(benchmark::State& state)
{
    CAPI::HMDState* hmd = DebugHmd();
    const int w = hmd->HmdInfo.Resolution.w, h = hmd->HmdInfo.Resolution.h;
    Window win;
    if (!win.Open(w, h))
    {
        state.SkipWithError("no GLX window");
        return;
    }
    // The argument picks the distortion caps: none, vignette plus timewarp, or those plus
    // overdrive.
    const UInt32 caps = UInt32(state.range(0));
    // Eye render descriptions and caps go into RenderState before Initialize, which receives that
    // state.
    for (int eye = 0; eye < 2; ++eye)
        hmd->RenderState.EyeRenderDesc[eye] =
            CAPI::MakeEyeRenderDesc(hmd->RenderState, eye, hmd->HmdDesc->RecommendedFov[eye]);
    hmd->RenderState.DistortionCaps = caps;

    Ptr<CAPI::DistortionRenderer> renderer = *CAPI::GL::DistortionRenderer::Create();
    tavGLConfig config;
    // Zeroed so every field not set below is zero. Only the API, the back buffer size and the
    // display are filled in.
    std::memset(&config, 0, sizeof(config));
    config.OGL.Header.API = tavRenderAPI_OpenGL;
    config.OGL.Header.BackBufferSize = tavSizei{w, h};
    config.OGL.Disp = win.Dpy;
    if (!renderer->Initialize(&config.Config, &hmd->TrackingReader, &hmd->TimeManager, &hmd->RenderState))
    {
        state.SkipWithError("configuration failed");
        return;
    }
    const int eyeSize = 1024;
    GLuint tex[2] = {EyeTexture(eyeSize), EyeTexture(eyeSize)};
    uint32_t frame = 0;
    for (auto _ : state)
    {
        for (int eye = 0; eye < 2; ++eye)
        {
            // The texture description is rebuilt for each eye on every frame. Its viewport covers
            // the whole 1024x1024 texture.
            tavGLTexture t;
            std::memset(&t, 0, sizeof(t));
            t.OGL.Header.API = tavRenderAPI_OpenGL;
            t.OGL.Header.TextureSize = tavSizei{eyeSize, eyeSize};
            t.OGL.Header.RenderViewport = tavRecti{0, 0, eyeSize, eyeSize};
            t.OGL.TexId = tex[eye];
            renderer->SetEyeTexture(eye, &t.Texture);
        }
        // The frame index is pre-incremented, so the first frame passed is 1.
        renderer->EndFrame(++frame, true);
        glFinish();
    }
    // The renderer and the textures are released while the window's context is still current. The
    // window is destroyed only when the function returns.
    renderer.Clear();
    glDeleteTextures(2, tex);
}
BENCHMARK(BM_DistortionAndSwap)
    ->Arg(0)
    ->Arg(tavDistortionCap_Vignette | tavDistortionCap_Timewarp)
    ->Arg(tavDistortionCap_Vignette | tavDistortionCap_Timewarp | tavDistortionCap_Overdrive)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
