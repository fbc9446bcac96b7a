// The HMD state's rendering side: the distortion renderer and the warning
// overlay it owns, driven at set-up and at the end of every frame.

#include "HmdRuntime/TAV_CAPI_HMDState.h"

#include "HmdRuntime/TAV_CAPI_GL_DistortionRenderer.h"
#include "HmdRuntime/TAV_CAPI_GL_HSWDisplay.h"

#include <cstring>

namespace TAV {
namespace CAPI {

namespace {

// Bit of EnabledHmdCaps that EndFrame and GetZeph2LatencyDrawColor test before passing
// LatencyTest2DrawColor to the renderer.
const UInt32 HmdCap_LatencyTest2 = 0x0200;

} // namespace

void HMDState::CreateOverlay(int api, const tavRenderAPIConfig* apiConfig)
{
    // Without HmdDesc, or when Create returns null, HSWDisplay keeps its previous value. Create
    // receives the address of RenderState, which ConfigureRendering fills.
    if (!HmdDesc)
        return;
    CAPI::HSWDisplay* overlay = CAPI::HSWDisplay::Create(api, HmdDesc, &RenderState);
    if (!overlay)
        return;
    HSWDisplay = *overlay;
    if (apiConfig)
        HSWDisplay->Initialize(apiConfig);
}

// Only a renderer that already exists receives the callback, so register after ConfigureRendering
// creates one, and again after an API change replaces it.
void HMDState::RegisterPostDistortionCallback(tavPostDistortionCallback callback)
{
    if (Renderer)
        Renderer->PostDistortionCallback = callback;
}

void HMDState::GetHSWDisplayState(tavHSWDisplayState* stateOut)
{
    if (HSWDisplay && stateOut)
        HSWDisplay->Update(stateOut, false);
}

bool HMDState::DismissHSWDisplay()
{
    return HSWDisplay ? HSWDisplay->Dismiss() : false;
}

void HMDState::ReleaseOverlay()
{
    // Shutdown runs while the overlay is still held; Clear then drops it, so later calls find no
    // overlay.
    if (HSWDisplay)
    {
        HSWDisplay->Shutdown();
        HSWDisplay.Clear();
    }
}

bool HMDState::ConfigureRendering(tavEyeRenderDesc eyeRenderDescOut[2], const tavFovTangents fov[2],
                                  const tavRenderAPIConfig* apiConfig, UInt32 distortionCaps)
{
    // A null config tears rendering down and still returns true.
    if (!apiConfig)
    {
        ReleaseOverlay();
        Renderer.Clear();
        RenderingConfigured = false;
        return true;
    }
    if (!fov || !eyeRenderDescOut)
        return false;

    const int api = apiConfig->Header.API;
    // A renderer of another API is dropped together with its overlay, so that a matching pair is
    // built below.
    if (Renderer && Renderer->RenderAPI != api)
    {
        ReleaseOverlay();
        Renderer.Clear();
    }

    RenderState.EnabledHmdCaps = EnabledHmdCaps;
    // Requested caps are masked by the offered ones, e.g. 0x0B against 0x03 keeps 0x03; with no
    // HmdDesc every cap is cleared.
    RenderState.DistortionCaps = distortionCaps & (HmdDesc ? HmdDesc->OfferedDistortionCaps : 0u);
    for (int eye = 0; eye < 2; ++eye)
    {
        RenderState.EyeRenderDesc[eye] = MakeEyeRenderDesc(RenderState, eye, fov[eye]);
        eyeRenderDescOut[eye] = RenderState.EyeRenderDesc[eye];
    }
    RenderingConfigured = true;

    if (!Renderer)
    {
        // An API value outside 0..tavRenderAPI_Count-1, or an empty creator slot, fails the call
        // with no renderer stored and RenderingConfigured reset.
        DistortionRendererCreateFunc create =
            (api >= 0 && api < tavRenderAPI_Count) ? RendererCreators[api] : nullptr;
        DistortionRenderer* renderer = create ? create() : nullptr;
        if (!renderer)
        {
            RenderingConfigured = false;
            return false;
        }
        Renderer = *renderer;
    }
    // Initialize runs on every call, for a reused renderer too.
    if (!Renderer->Initialize(apiConfig, &TrackingReader, &TimeManager, &RenderState))
    {
        RenderingConfigured = false;
        return false;
    }

    // An overlay of the same API is re-initialized in place; otherwise the old one, if any, is
    // shut down and a new one is made for this API.
    if (HSWDisplay && HSWDisplay->ApiType == api)
    {
        HSWDisplay->Initialize(apiConfig);
        return true;
    }
    ReleaseOverlay();
    CreateOverlay(api, apiConfig);
    return true;
}

void HMDState::SetEyeTextures(const tavPosef renderPoses[2], const tavTexture textures[2],
                              const tavTexture* depthTextures)
{
    if (renderPoses)
    {
        RenderState.EyeRenderPoses[0] = renderPoses[0];
        RenderState.EyeRenderPoses[1] = renderPoses[1];
    }
    if (!Renderer || !textures)
        return;
    for (int eye = 0; eye < 2; ++eye)
    {
        if (depthTextures)
            Renderer->SetEyeTextureWithDepth(eye, &textures[eye], &depthTextures[eye]);
        else
            Renderer->SetEyeTexture(eye, &textures[eye]);
    }
}

void HMDState::EndFrame(const tavPosef renderPoses[2], const tavTexture textures[2])
{
    SetEyeTextures(renderPoses, textures, nullptr);

    if (Renderer)
    {
        Renderer->SetLatencyTestColor(LatencyTestActive ? LatencyTestDrawColor : nullptr);
        Renderer->SetLatencyTest2Color((EnabledHmdCaps & HmdCap_LatencyTest2) ? LatencyTest2DrawColor
                                                                              : nullptr);
        Ptr<GraphicsState> graphics = Renderer->GfxState;
        // State is saved and restored around the overlay and distortion work unless NoStateRestore
        // survived the masking in ConfigureRendering.
        const bool restore = graphics && !(RenderState.DistortionCaps & tavDistortionCap_NoStateRestore);
        if (restore)
            graphics->Save();
        if (HSWDisplay)
        {
            HSWDisplay->Update(nullptr, true);
            // While the overlay is displayed, it renders with each eye's texture before the
            // renderer's EndFrame.
            if (HSWDisplay->Displayed && textures)
            {
                HSWDisplay->Render(0, &textures[0]);
                HSWDisplay->Render(1, &textures[1]);
            }
        }
        Renderer->EndFrame(FrameIndex, true);
        if (restore)
            graphics->Restore();
    }

    // This bookkeeping runs even without a renderer: FrameIndex advances and the BeginFrame
    // markers are reset.
    EndFrameTiming();
    ++FrameIndex;
    BeginFrameThreadId = 0;
    BeginFrameCalled = false;
}

bool HMDState::GetZeph2LatencyDrawColor(UInt8 rgb[3])
{
    // With the cap clear, the renderer's colour is cleared as well, rgb is left untouched and
    // false is returned.
    if (!(EnabledHmdCaps & HmdCap_LatencyTest2))
    {
        if (Renderer)
            Renderer->SetLatencyTest2Color(nullptr);
        return false;
    }
    const bool available = LatencyTracker.IsLatencyTimingAvailable();
    // Red comes from the tracker, and green and blue show timing availability, e.g. available
    // gives (c, 255, 0) and unavailable gives (c, 0, 255).
    LatencyTest2DrawColor[0] = LatencyTracker.GetNextDrawColor();
    LatencyTest2DrawColor[1] = available ? 255 : 0;
    LatencyTest2DrawColor[2] = available ? 0 : 255;
    if (rgb)
        std::memcpy(rgb, LatencyTest2DrawColor, 3);
    if (Renderer)
        Renderer->SetLatencyTest2Color(LatencyTest2DrawColor);
    return true;
}

} // namespace CAPI
} // namespace TAV
