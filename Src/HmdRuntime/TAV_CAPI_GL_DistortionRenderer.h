// Distortion renderer: the lens-distortion pass at the end of each frame, and its OpenGL form.
#pragma once

#include <stdint.h>

#include "Foundation/TAV_RefCount.h"
#include "HmdRuntime/TAV_CAPI.h"
#include "HmdRuntime/TAV_CAPI_GL_Util.h"

namespace TAV {

class TrackingStateReader;

namespace CAPI {

class FrameTimeManager;
struct HMDRenderState;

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

    // A null colour switches the test's drawing off for the frame.
    void SetLatencyTestColor(const unsigned char* color);
    void SetLatencyTest2Color(const unsigned char* color);

    static void GetOverdriveScales(float& outRiseScale, float& outFallScale);

    // Busy-waits (pause loop, no sleep) until the runtime clock reaches t;
    // returns the seconds waited.
    static double SpinWaitUntil(double t);
    // Empties the GL queue first when there is anything to wait for.
    static double FinishAndWaitUntil(double t);

    int32_t       OverdriveIndex;
    bool          LatencyTestActive;
    unsigned char LatencyTestDrawColor[3];
    bool          LatencyTest2Active;
    unsigned char LatencyTest2DrawColor[3];
    int32_t       RenderAPI;

    TrackingStateReader* Tracker;
    FrameTimeManager*    Timing;
    HMDRenderState*      RenderState;

    Ptr<GraphicsState>        GfxState;
    tavPostDistortionCallback PostDistortionCallback;
};

typedef DistortionRenderer* (*DistortionRendererCreateFunc)();

// One creator per tavRenderAPIType; only OpenGL has one.
extern const DistortionRendererCreateFunc RendererCreators[tavRenderAPI_Count];

namespace GL {

// X display, back-buffer size and multisample count of a configuration.
struct RenderParams
{
    Display* Disp;
    tavSizei BackBufferSize;
    int32_t  Multisample;

    RenderParams() : Disp(nullptr), BackBufferSize{0, 0}, Multisample(0) {}
};

class DistortionRenderer : public CAPI::DistortionRenderer
{
public:
    // Initialises the runtime's GL loader first.
    static CAPI::DistortionRenderer* Create();

    DistortionRenderer();
    ~DistortionRenderer() override;

    void SetEyeTexture(int eyeId, const tavTexture* eyeTexture) override;
    void SetEyeTextureWithDepth(int eyeId, const tavTexture* eyeTexture,
                                const tavTexture* depthTexture) override;
    void EndFrame(uint32_t frameIndex, bool swapBuffers) override;
    bool ConfigureApi(const tavRenderAPIConfig* apiConfig) override;

    struct EyeRecord
    {
        tavVector2f UVScale;
        tavVector2f UVOffset;
        tavSizei    TextureSize;
        tavRecti    RenderViewport; // origin at the bottom
    };

    // The 36-byte vertex of the distortion vertex buffers.
    struct MeshVertex
    {
        float         Pos[2];
        float         TexR[2];
        float         TexG[2];
        float         TexB[2];
        unsigned char Col[4];
    };

    EyeRecord    Eyes[2];
    Ptr<Texture> OverdriveTextures[2];
    Ptr<Texture> OverdriveOutput;
    RenderParams Params;
    Context      DistortionContext;
    Ptr<Texture> EyeTextures[2];
    Ptr<Buffer>  MeshVertices[2];
    Ptr<Buffer>  MeshIndices[2];
    GLuint       MeshVAOs[2];
    Ptr<ShaderSet> DistortionShaders;
    GLuint       QuadVAO;
    Ptr<Buffer>  QuadVertices;
    Ptr<ShaderSet> QuadShaders;
    Ptr<ShaderSet> QuadGammaShaders;
    GLuint       OverdriveFramebuffer;

private:
    bool InitBuffersAndShaders();
    void InitShaders();
    void CreateOverdriveTargets();
    void DeleteFrameObjects();
    void Distort();
    void RenderDistortion(Texture* leftEyeTexture, Texture* rightEyeTexture);
    void RenderPrimitives(const ShaderFill* fill, Buffer* vertices, Buffer* indices,
                          size_t offset, size_t count, PrimitiveType primitive,
                          GLuint* vao, bool isDistortionMesh);
    void SetLatencyQuadShaders();
    void RenderLatencyQuad(const unsigned char* latencyTesterDrawColor);
    void RenderLatencyPixel(const unsigned char* latencyTesterPixelColor);
    void SwapWithInterval();
};

} // namespace GL
} // namespace CAPI
} // namespace TAV
