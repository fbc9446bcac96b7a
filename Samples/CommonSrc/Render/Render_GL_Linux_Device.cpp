/*
 * Creates the X11 variant of the GL device and fills the runtime's render API configuration with
 * the window size, the multisample setting and an X display connection. The connection is opened
 * lazily by GetRenderAPIConfig and closed by both Shutdown and the destructor.
 */
#include "Render/Render_GL_Linux_Device.h"

#include "HmdRuntime/TAV_CAPI.h"

#include <X11/Xlib.h>

namespace TAV { namespace Render { namespace GL { namespace Linux {

// Both arguments are ignored; the loader is initialised here and again by the base constructor.
Render::RenderDevice* RenderDevice::CreateDevice(const RenderParams& params, void* window) {
    (void)params;
    (void)window;
    InitLoader();
    return new RenderDevice;
}

RenderDevice::~RenderDevice() {
    CloseDisplay();
}

void RenderDevice::Shutdown() {
    CloseDisplay();
    // The debug callback leaves with the device's use, not only with its memory.
    GL::RenderDevice::Shutdown();
}

void RenderDevice::CloseDisplay() {
    if (ConfigDisplay)
        XCloseDisplay(ConfigDisplay);
    // Null after closing, so the destructor's call after Shutdown does nothing.
    ConfigDisplay = nullptr;
}

void RenderDevice::GetRenderAPIConfig(tavRenderAPIConfig* config) const {
    if (!config)
        return;
    // XOpenDisplay(nullptr) opens the display named by DISPLAY; if that fails Disp is null and the
    // next query tries again.
    if (!ConfigDisplay)
        ConfigDisplay = XOpenDisplay(nullptr);
    tavGLConfig gl = {};
    gl.OGL.Header.API = tavRenderAPI_OpenGL;
    gl.OGL.Header.BackBufferSize.w = WindowWidth;
    gl.OGL.Header.BackBufferSize.h = WindowHeight;
    gl.OGL.Header.Multisample = Params.Multisample;
    gl.OGL.Disp = ConfigDisplay;
    gl.OGL.Win = 0;
    *config = gl.Config;
}

}}}} // namespace TAV::Render::GL::Linux
