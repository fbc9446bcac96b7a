// Health-and-safety warning overlay: show/dismiss logic, per-user record, and its OpenGL form.
#pragma once

#include <stdint.h>

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_String.h"
#include "HmdRuntime/TAV_CAPI.h"
#include "HmdRuntime/TAV_CAPI_GL_DistortionRenderer.h"
#include "HmdRuntime/TAV_CAPI_GL_Util.h"

namespace TAV {

class File;

namespace CAPI {

struct HMDRenderState;

class HSWDisplay : public RefCountBase<HSWDisplay>
{
public:
    // What the overlay needs of its HMD and of the clocks. The default one
    // reaches the HMD state behind the handle; tests hand in their own.
    class Environment : public NewOverrideBase
    {
    public:
        virtual ~Environment() {}
        // Runtime clock (tav_GetTimeInSeconds).
        virtual double Now() = 0;
        // Wall clock, whole seconds since 1970.
        virtual int32_t SystemTimeSeconds() = 0;
        virtual bool HasHmdState() = 0;
        virtual uint32_t OfferedHmdCaps() = 0;
        virtual bool HasProfile() = 0;
        // False without a profile or without the value.
        virtual bool GetProfileUser(String& user) = 0;
        virtual bool GetProfileBool(const char* name, bool defaultValue) = 0;
        virtual int  GetInt(const char* key, int defaultValue) = 0;
        virtual bool SetInt(const char* key, int value) = 0;
        virtual tavTrackingState GetTrackingState(double absTime) = 0;
    };

    // env: null for the HMD state behind hmd; otherwise the caller's, which
    // must outlive the overlay.
    HSWDisplay(int apiType, tavHmd hmd, const HMDRenderState* renderState, Environment* env = nullptr);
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
    static HSWDisplay* Create(int apiType, tavHmd hmd, const HMDRenderState* renderState,
                              Environment* env = nullptr);

    // Disabling a displayed warning asks for its dismissal and returns that result.
    bool Enable(bool enable);
    bool Dismiss();
    // The per-frame step; true when the warning has just been shown.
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

protected:
    void Show();
    Environment* Env;
    bool         OwnsEnv;
};

namespace GL {

class HSWDisplay : public CAPI::HSWDisplay
{
public:
    HSWDisplay(int apiType, tavHmd hmd, const HMDRenderState* renderState, Environment* env = nullptr);
    ~HSWDisplay() override;

    bool Initialize(const tavRenderAPIConfig* apiConfig) override;
    void Shutdown() override;
    void OnShow() override {}
    void OnDismiss() override;
    void DrawOverlay(int eye, const tavTexture* eyeTexture) override;
    void ReleaseGraphics() override;
    void CreateGraphics() override;

    // One vertex of the overlay quad (24 bytes).
    struct QuadVertex
    {
        float         Pos[3];
        unsigned char Col[4];
        float         Tex[2];
    };

    GL::RenderParams    RenderParams;
    GL::Context         Context;
    GLuint              FrameBuffer;
    Ptr<Texture>        WarningTexture;
    Ptr<ShaderSet>      Shaders;
    Ptr<VertexShader>   VShader;
    Ptr<FragmentShader> FShader;
    Ptr<Buffer>         QuadBuffer;
    GLuint              VertexArray;
    bool                VertexArrayReady;
    Matrix4f            OverlayProjection[2];

private:
    void LoadGraphics();
    void ComputeOverlayProjections();
};

// The image as a texture, or null for a file that is not a supported TGA.
Texture* LoadTextureFromTgaFile(RenderParams* params, int sampleMode, File* f, unsigned char defaultAlpha);
Texture* LoadTextureFromTgaMemory(RenderParams* params, int sampleMode, const unsigned char* data,
                                  int size, unsigned char defaultAlpha);

} // namespace GL
} // namespace CAPI

// RGBA pixels of a type 2 or 10 TGA with 24 or 32 bits per pixel, rows in
// file order, from the SDK allocator; null for anything else, for a
// truncated file or for sides above 4096.
unsigned char* ReadTgaPixels(File* f, unsigned char defaultAlpha, int& outWidth, int& outHeight);

} // namespace TAV
