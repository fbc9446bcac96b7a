// X side of the in-headset view tests: a private X server whose one output
// carries a headset's EDID, and pixels read back from the view's window.

// The HMD state before any X header: Xlib defines Status as a macro.
#include "HmdRuntime/TAV_CAPI_HMDState.h"

#include "HMDViewTestSupport.h"

#include "DisplayTestSupport.h"
#include "GL/VisualQueryCounter.h"

#include "HmdRuntime/TAV_CAPI_GL_DistortionRenderer.h"
#include "HmdRuntime/TAV_SDKWindow.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

ViewTest::Swaps SwapsSoFar;

} // namespace

// Defined by the test program, this takes the place of the GL library's
// swap for every caller in the process (the runtime and Qt alike) and
// passes each call on to it.
extern "C" void glXSwapBuffers(::Display* display, GLXDrawable drawable)
{
    typedef void (*SwapBuffers)(::Display*, GLXDrawable);
    static const SwapBuffers library = reinterpret_cast<SwapBuffers>(::dlsym(RTLD_NEXT, "glXSwapBuffers"));
    ++SwapsSoFar.Count;
    if (display != ::glXGetCurrentDisplay())
        ++SwapsSoFar.OnOtherDisplay;
    if (library)
        library(display, drawable);
}

namespace ViewTest {

namespace {

DisplayTest::PrivateXServer Server;
::Display* Connection = nullptr;
RROutput Output = 0;
RRCrtc Crtc = 0;

// The GL driver keeps what its first frames allocate in its own static data
// and frees none of it when it is unloaded, which closing the last display
// connection using it does. A context on a connection that stays open for
// the whole run keeps it loaded, so those allocations stay reachable.
void KeepDriverLoaded()
{
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
    XVisualInfo* visual = ::glXChooseVisual(Connection, DefaultScreen(Connection), attributes);
    if (!visual)
        return;
    const GLXContext context = ::glXCreateContext(Connection, visual, nullptr, True);
    XSetWindowAttributes wa = {};
    wa.colormap = ::XCreateColormap(Connection, DefaultRootWindow(Connection), visual->visual, AllocNone);
    const Window window = ::XCreateWindow(Connection, DefaultRootWindow(Connection), 0, 0, 8, 8, 0, visual->depth,
                                          InputOutput, visual->visual, CWColormap, &wa);
    if (context && ::glXMakeCurrent(Connection, window, context))
        ::glXMakeCurrent(Connection, None, nullptr);
    ::XFree(visual);
}

} // namespace

bool StartServer()
{
    if (!Server.Start("1920x1080x24"))
        return false;
    ::setenv("DISPLAY", Server.DisplayName().c_str(), 1);
    Connection = ::XOpenDisplay(nullptr);
    if (!Connection)
        return false;
    XRRScreenResources* res = ::XRRGetScreenResources(Connection, DefaultRootWindow(Connection));
    if (!res)
        return false;
    const bool found = res->noutput > 0 && res->ncrtc > 0;
    if (found)
    {
        Output = res->outputs[0];
        Crtc = res->crtcs[0];
    }
    ::XRRFreeScreenResources(res);
    KeepDriverLoaded();
    return found;
}

void StopServer()
{
    // The connection stays open: it keeps the GL driver loaded to the end.
    Server.Stop();
}

std::string AttachHeadsetEdid(int productCode)
{
    std::vector<uint8_t> bytes = DisplayTest::MakeBaseBlock("TAV", productCode);
    ::XRRChangeOutputProperty(Connection, Output, ::XInternAtom(Connection, "EDID", False), XA_INTEGER, 8,
                              PropModeReplace, bytes.data(), int(bytes.size()));
    ::XSync(Connection, False);
    return DisplayIdFor(productCode);
}

std::string DisplayIdFor(int productCode)
{
    char id[32];
    TAV::SDKWindow::FormatDisplayId(productCode, TAV::UInt64(Crtc), id, sizeof(id));
    return id;
}

Pixel ReadBackPixel(int x, int yFromTop, int windowHeight)
{
    Pixel p;
    ::glFinish();
    ::glReadBuffer(GL_BACK);
    ::glReadPixels(x, windowHeight - 1 - yFromTop, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p.R);
    return p;
}

Swaps TakeSwaps()
{
    const Swaps swaps = SwapsSoFar;
    SwapsSoFar = Swaps();
    return swaps;
}

_XDisplay* RendererDisplay(const tavHmdDesc* hmd)
{
    const auto* state = hmd ? static_cast<const TAV::CAPI::HMDState*>(hmd->State) : nullptr;
    if (!state || !state->Renderer || state->Renderer->RenderAPI != tavRenderAPI_OpenGL)
        return nullptr;
    return static_cast<const TAV::CAPI::GL::DistortionRenderer*>(state->Renderer.GetPtr())->Params.Disp;
}

namespace {

std::unique_ptr<TAVTest::VisualQueryCounter> VisualQueries;

} // namespace

void StartCountingVisualQueries()
{
    VisualQueries.reset();
    VisualQueries.reset(new TAVTest::VisualQueryCounter);
}

int StopCountingVisualQueries()
{
    const int count = VisualQueries ? VisualQueries->Count() : -1;
    VisualQueries.reset();
    return count;
}

} // namespace ViewTest
