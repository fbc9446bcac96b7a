#pragma once
// The OpenGL device on Linux/X11: the factory the in-headset view uses and
// the API configuration handed to the HMD runtime.

#include "Render/Render_GL_Device.h"

struct _XDisplay;

namespace TAV { namespace Render { namespace GL { namespace Linux {

class RenderDevice : public GL::RenderDevice {
public:
    RenderDevice() = default;
    ~RenderDevice() override;

    // With the window's GL context current. The device starts with the
    // default parameter record; SetParams replaces it. One reference for
    // the caller.
    static Render::RenderDevice* CreateDevice(const RenderParams& params, void* window);

    // Closes the display connection the API configuration handed out and
    // releases the GL objects.
    void Shutdown() override;
    // OpenGL, the window size as back buffer, the Multisample parameter,
    // and one X connection of this device (window 0).
    void GetRenderAPIConfig(tavRenderAPIConfig* config) const override;

private:
    void CloseDisplay();

    // Opened by the first GetRenderAPIConfig and kept until Shutdown, so
    // repeated queries do not pile up connections.
    mutable _XDisplay* ConfigDisplay = nullptr;
};

}}}} // namespace TAV::Render::GL::Linux
