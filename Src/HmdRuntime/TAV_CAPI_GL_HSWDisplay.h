// Health-and-safety warning overlay: show/dismiss logic, per-user record, and its OpenGL form.
#pragma once

#include <stdint.h>

#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_String.h"
#include "HmdRuntime/TAV_CAPI.h"

namespace TAV {

class File;

namespace CAPI {

struct HMDRenderState;
class HMDState;

class HSWDisplay : public RefCountBase<HSWDisplay>
{
public:
    HSWDisplay(int apiType, tavHmd hmd, const HMDRenderState* renderState);
    virtual ~HSWDisplay();

    virtual bool Initialize(const tavRenderAPIConfig* apiConfig) { (void)apiConfig; return true; }
    virtual void Shutdown() {}
    virtual void Render(int eye, const tavTexture* eyeTexture) { DrawOverlay(eye, eyeTexture); }
    virtual void OnShow() {}
    virtual void OnDismiss() {}
    virtual void DrawOverlay(int eye, const tavTexture* eyeTexture) { (void)eye; (void)eyeTexture; }
    virtual void ReleaseGraphics() {}
    virtual void CreateGraphics() {}

    // Type 0 the base overlay, type 1 OpenGL, anything else null.
    static HSWDisplay* Create(int apiType, tavHmd hmd, const HMDRenderState* renderState);

    bool Enable(bool enable);
    bool Dismiss();
    bool Update(tavHSWDisplayState* stateOut, bool allowGraphicsUnload);

    int32_t GetLastDisplayedTime();
    void    SetLastDisplayedTime(int32_t t);

    bool   Enabled;
    bool   Displayed;
    bool   DismissRequested;
    bool   UnloadGraphicsRequested;
    double StartTime;
    double DismissibleTime;
    double LastPollTime;
    tavHmd Hmd;
    bool   FirstPollDone;
    int32_t ApiType;
    const HMDRenderState* RenderState;
    String  LastUser;
    int32_t LastUserDisplayedTime;
};

} // namespace CAPI

// RGBA pixels of a type 2 or 10 TGA with 24 or 32 bits per pixel, or null.
unsigned char* ReadTgaPixels(File* f, unsigned char defaultAlpha, int& outWidth, int& outHeight);

} // namespace TAV
