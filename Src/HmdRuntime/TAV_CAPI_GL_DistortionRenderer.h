// Distortion renderer: the lens-distortion pass at the end of each frame, and its OpenGL form.
#pragma once

#include <stdint.h>

#include "Foundation/TAV_RefCount.h"
#include "HmdRuntime/TAV_CAPI.h"

struct _XDisplay;

namespace TAV {

class TrackingStateReader;

namespace CAPI {

class FrameTimeManager;
struct HMDRenderState;

namespace GL {
class Texture;
class Buffer;
class ShaderSet;
} // namespace GL

// Graphics state saved and restored around a frame by the HMD state; no
// renderer here creates one.
class GraphicsState : public RefCountBase<GraphicsState>
{
public:
    virtual ~GraphicsState() {}
    virtual void Save() = 0;
    virtual void Restore() = 0;
};

// What the HMD state drives: eye textures in, a distorted frame out.
class DistortionRenderer : public RefCountBase<DistortionRenderer>
{
public:
    DistortionRenderer();
    virtual ~DistortionRenderer();

    virtual void SetEyeTexture(int eyeId, const tavTexture* eyeTexture) = 0;
    virtual void SetEyeTextureWithDepth(int eyeId, const tavTexture* eyeTexture,
                                        const tavTexture* depthTexture) = 0;
    virtual void EndFrame(uint32_t frameIndex, bool swapBuffers) = 0;
    virtual bool ConfigureApi(const tavRenderAPIConfig* apiConfig) = 0;

    // False when any argument is null; otherwise stores them and configures.
    bool Initialize(const tavRenderAPIConfig* apiConfig, TrackingStateReader* tracker,
                    FrameTimeManager* timing, HMDRenderState* renderState);

    void SetLatencyTestColor(const unsigned char* color);
    void SetLatencyTest2Color(const unsigned char* color);

    static void GetOverdriveScales(float& outRiseScale, float& outFallScale);

    // Busy-waits (pause loop, no sleep) until the runtime clock reaches t;
    // returns the seconds waited.
    static double SpinWaitUntil(double t);
    // Empties the GL queue first when there is anything to wait for.
    static double FinishAndWaitUntil(double t);

    int32_t OverdriveIndex;
    bool    LatencyTestActive;
    unsigned char LatencyTestDrawColor[3];
    bool    LatencyTest2Active;
    unsigned char LatencyTest2DrawColor[3];
    int32_t RenderAPI;

    TrackingStateReader* Tracker;
    FrameTimeManager*    Timing;
    HMDRenderState*      RenderState;

    Ptr<GraphicsState>     GraphicsStateRef;
    tavPostDistortionCallback PostDistortionCallback;
};

// One creator per tavRenderAPIType; only OpenGL has one.
typedef DistortionRenderer* (*DistortionRendererCreateFunc)();
extern DistortionRendererCreateFunc RendererCreators[tavRenderAPI_Count];

namespace GL {

struct RenderParams;

} // namespace GL
} // namespace CAPI
} // namespace TAV
