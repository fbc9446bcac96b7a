// The distortion pass: eye textures through the lens meshes, timewarp,
// vignette and overdrive, latency patches, post-distortion callback, swap.

// The HMD state first: X11's headers define a macro named Status, which
// would break the tracking records' field of that name.
#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "HmdRuntime/TAV_CAPI_GL_DistortionRenderer.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Timer.h"
#include "HmdRuntime/TAV_CAPI_GL_Shaders.h"
#include "HmdRuntime/TAV_DistortionMesh.h"
#include "HmdRuntime/TAV_FrameTiming.h"
#include "HmdRuntime/TAV_Stereo.h"
#include "HmdRuntime/TAV_Timewarp.h"
#include "HmdRuntime/TAV_TrackingStateReader.h"

#include <math.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Hints to the CPU that the thread is spin-waiting; other targets get a no-op, so the wait loop
// just polls the timer.
#define TAV_CPU_PAUSE() _mm_pause()
#else
#define TAV_CPU_PAUSE() do {} while (0)
#endif

namespace TAV { namespace CAPI {

namespace {

enum
{
    // Same value as tavHmdCap_NoVSync, tested against the render state's enabled HMD caps.
    HmdCap_NoVSync = 0x1000
};

// A square covering all of NDC in triangle-strip order with z 0. The latency shaders' Scale and
// PositionOffset uniforms size and place it.
const float QuadVertexData[4][3] = {
    {-1.0f, -1.0f, 0.0f},
    {-1.0f, 1.0f, 0.0f},
    {1.0f, -1.0f, 0.0f},
    {1.0f, 1.0f, 0.0f},
};

inline GLLoaderContext* GLCalls() { return GLLoaderContext::GetCurrent(); }

// Maps 0..1 to a byte by truncating v*255.99: 1.0 gives 255, 0.5 gives 127, and zero, negatives
// and NaN give 0. Results of 255 or more clamp to 255.
inline unsigned char UnitToByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    float b = v * 255.99f;
    return b >= 255.0f ? 255 : (unsigned char)b;
}

// Copies the four tangents into the runtime's own field-of-view type.
FovTangents ToFov(const tavFovTangents& f)
{
    FovTangents fov;
    fov.Up = f.Up;
    fov.Down = f.Down;
    fov.Left = f.Left;
    fov.Right = f.Right;
    return fov;
}

} // namespace

// ------------------------------------------------------------- base renderer

const DistortionRendererCreateFunc RendererCreators[tavRenderAPI_Count] = {
    nullptr, &GL::DistortionRenderer::Create, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

// OverdriveIndex -1 marks overdrive as unused until CreateOverdriveTargets sets it to 0.
DistortionRenderer::DistortionRenderer()
    : OverdriveIndex(-1), LatencyTestActive(false), LatencyTestDrawColor{0, 0, 0},
      LatencyTest2Active(false), LatencyTest2DrawColor{0, 0, 0}, RenderAPI(tavRenderAPI_None),
      Tracker(nullptr), Timing(nullptr), RenderState(nullptr), PostDistortionCallback(nullptr)
{
}

DistortionRenderer::~DistortionRenderer() {}

// Needs all four inputs. If any is null it returns false before storing anything; otherwise the
// API-specific ConfigureApi decides the result.
bool DistortionRenderer::Initialize(const tavRenderAPIConfig* apiConfig, TrackingStateReader* tracker,
                                    FrameTimeManager* timing, HMDRenderState* renderState)
{
    if (!apiConfig || !tracker || !timing || !renderState)
        return false;
    RenderAPI = apiConfig->Header.API;
    Tracker = tracker;
    Timing = timing;
    RenderState = renderState;
    return ConfigureApi(apiConfig);
}

// A null colour only turns the test off, leaving the last colour in place; otherwise it copies
// three bytes and turns the test on.
void DistortionRenderer::SetLatencyTestColor(const unsigned char* color)
{
    LatencyTestActive = color != nullptr;
    if (color)
        memcpy(LatencyTestDrawColor, color, 3);
}

void DistortionRenderer::SetLatencyTest2Color(const unsigned char* color)
{
    LatencyTest2Active = color != nullptr;
    if (color)
        memcpy(LatencyTest2DrawColor, color, 3);
}

// Fixed rise and fall scales, passed to the distortion shader when overdrive is in use.
void DistortionRenderer::GetOverdriveScales(float& outRiseScale, float& outFallScale)
{
    outRiseScale = 0.1f;
    outFallScale = 0.05f;
}

// Busy-waits until the timer reaches t and returns the seconds spent, or 0 if t has already
// passed. It polls after every five pause hints.
double DistortionRenderer::SpinWaitUntil(double t)
{
    const double start = Timer::GetSeconds();
    if (t <= start)
        return 0.0;
    double now = start;
    while (now < t)
    {
        for (int i = 0; i < 5; ++i)
            TAV_CPU_PAUSE();
        now = Timer::GetSeconds();
    }
    return now - start;
}

// The deadline is checked before glFinish, so a deadline already past costs neither the finish nor
// the wait.
double DistortionRenderer::FinishAndWaitUntil(double t)
{
    if (t <= Timer::GetSeconds())
        return 0.0;
    glFinish();
    return SpinWaitUntil(t);
}

namespace GL {

// ------------------------------------------------------------ OpenGL renderer

CAPI::DistortionRenderer* DistortionRenderer::Create()
{
    // Loads GL entry points before any renderer exists, since its methods call through GLCalls().
    InitGLLoader();
    return new DistortionRenderer();
}

DistortionRenderer::DistortionRenderer()
    : MeshVAOs{0, 0}, QuadVAO(0), OverdriveFramebuffer(0)
{
    // Zeroed eye records give zero UV scale and offset until SetEyeTexture fills them.
    memset(Eyes, 0, sizeof(Eyes));
}

DistortionRenderer::~DistortionRenderer()
{
    // Whatever context the caller had current is restored at the end.
    Context saved;
    saved.SaveCurrent();
    const bool haveOwn = DistortionContext.GLContext != nullptr;
    if (haveOwn)
        DistortionContext.Bind();

    // Everything goes while the own context is current: vertex arrays and
    // framebuffers exist only there, and the shared objects need some
    // context of the share group.
    GLLoaderContext* gl = GLCalls();
    if (haveOwn)
    {
        for (int eye = 0; eye < 2; ++eye)
        {
            if (MeshVAOs[eye])
                gl->glDeleteVertexArrays(1, &MeshVAOs[eye]);
            MeshVAOs[eye] = 0;
        }
        if (QuadVAO)
            gl->glDeleteVertexArrays(1, &QuadVAO);
        QuadVAO = 0;
        if (OverdriveFramebuffer)
            gl->glDeleteFramebuffers(1, &OverdriveFramebuffer);
        OverdriveFramebuffer = 0;
    }
    // Buffers, textures and shaders are released even when there is no own context; that happens
    // in whatever context is current.
    for (int eye = 0; eye < 2; ++eye)
    {
        MeshVertices[eye].Clear();
        MeshIndices[eye].Clear();
        EyeTextures[eye].Clear();
        OverdriveTextures[eye].Clear();
    }
    DistortionShaders.Clear();
    QuadVertices.Clear();
    QuadShaders.Clear();
    QuadGammaShaders.Clear();
    OverdriveOutput.Clear();
    GfxState.Clear();

    // Puts back the caller's context, or leaves none current if there was none.
    if (haveOwn)
    {
        if (saved.GLContext)
            saved.Bind();
        else
            DistortionContext.Unbind();
    }
    DistortionContext.Destroy();
}

bool DistortionRenderer::ConfigureApi(const tavRenderAPIConfig* apiConfig)
{
    // A null config resets to an unconfigured state, clearing eye textures and parameters, and
    // still counts as success.
    if (!apiConfig)
    {
        EyeTextures[0].Clear();
        EyeTextures[1].Clear();
        Params = RenderParams();
        return true;
    }

    // The generic config is read as its OpenGL form.
    const tavGLConfigData& config = reinterpret_cast<const tavGLConfig*>(apiConfig)->OGL;
    Params.BackBufferSize = config.Header.BackBufferSize;
    Params.Multisample = config.Header.Multisample;
    // The display comes from the config if it has one, then from an earlier configuration, then
    // from the current GLX display.
    if (config.Disp)
        Params.Disp = config.Disp;
    else if (!Params.Disp)
        Params.Disp = GetCurrentDisplay();
    if (!Params.Disp)
        return false;

    // The caller's visual is needed only to make the own context.
    Context saved;
    // FillCount 0 marks the first configuration: the own context is created, sharing objects with
    // the caller's current context. Later configurations reuse it.
    if (DistortionContext.FillCount != 0)
        saved.SaveCurrent();
    else
    {
        saved.InitFromCurrent();
        // Without the caller's visual GLX cannot make a matching context.
        if (!saved.GLContext || !saved.Visual.visual)
            return false;
        DistortionContext.CreateShared(saved);
    }
    // On failure the caller's context is rebound before returning, as on every exit past this
    // point.
    if (!DistortionContext.GLContext || !DistortionContext.Bind())
    {
        saved.Bind();
        return false;
    }

    // Vertex arrays and framebuffers are not shared: they belong to this
    // context, and the previous configuration's are deleted here.
    DeleteFrameObjects();

    // Placeholder eye textures with size 0; SetEyeTexture later points them at the application's
    // textures.
    for (int eye = 0; eye < 2; ++eye)
        EyeTextures[eye] = *new Texture(&Params, 0, 0);

    // Overdrive targets are made only after meshes and shaders succeed, and while the own context
    // is still bound.
    const bool ok = InitBuffersAndShaders();
    if (ok)
        CreateOverdriveTargets();

    saved.Bind();
    return ok;
}

// Deletes the per-context objects. It has to run with the own context current, since vertex arrays
// and framebuffers exist only there.
void DistortionRenderer::DeleteFrameObjects()
{
    GLLoaderContext* gl = GLCalls();
    for (int eye = 0; eye < 2; ++eye)
    {
        if (MeshVAOs[eye])
            gl->glDeleteVertexArrays(1, &MeshVAOs[eye]);
        MeshVAOs[eye] = 0;
    }
    if (QuadVAO)
        gl->glDeleteVertexArrays(1, &QuadVAO);
    QuadVAO = 0;
    if (OverdriveFramebuffer)
        gl->glDeleteFramebuffers(1, &OverdriveFramebuffer);
    OverdriveFramebuffer = 0;
}

// Builds each eye's mesh from the render state, converts it to the renderer's vertex layout, and
// uploads vertices and 16-bit indices into GL buffers. Then it builds the shaders. Any allocation
// or mesh failure returns false.
bool DistortionRenderer::InitBuffersAndShaders()
{
    Allocator* allocator = Allocator::GetInstance();
    if (!allocator || !RenderState)
        return false;

    const UInt32 caps = RenderState->DistortionCaps;
    for (int eye = 0; eye < 2; ++eye)
    {
        const tavEyeRenderDesc& desc = RenderState->EyeRenderDesc[eye];
        DistortionMesh mesh;
        memset(&mesh, 0, sizeof(mesh));
        // Eye 0 of the render description selects the left-eye mesh; any other value selects the
        // right.
        if (!CreateDistortionMesh(RenderState->RenderInfo, RenderState->Distortion[eye],
                                  desc.Eye == 0 ? StereoEye_Left : StereoEye_Right, caps, &mesh,
                                  ToFov(desc.Fov)))
            return false;

        MeshVertex* vertices = (MeshVertex*)allocator->Alloc(sizeof(MeshVertex) * mesh.VertexCount);
        if (!vertices)
        {
            FreeDistortionMeshArrays(mesh.pVertexData, mesh.pIndexData);
            return false;
        }
        for (UInt32 i = 0; i < mesh.VertexCount; ++i)
        {
            const DistortionMeshVertex& src = mesh.pVertexData[i];
            MeshVertex& dst = vertices[i];
            dst.Pos[0] = src.ScreenPos.x;
            dst.Pos[1] = src.ScreenPos.y;
            dst.TexR[0] = src.TanAngleRed.x;
            dst.TexR[1] = src.TanAngleRed.y;
            dst.TexG[0] = src.TanAngleGreen.x;
            dst.TexG[1] = src.TanAngleGreen.y;
            dst.TexB[0] = src.TanAngleBlue.x;
            dst.TexB[1] = src.TanAngleBlue.y;
            // Without the vignette cap every vertex gets full brightness, 255.
            unsigned char level = 255;
            if (caps & tavDistortionCap_Vignette)
            {
                float vignette = src.Vignette;
                // With sRGB the vignette is raised to about the 2.1 power: 0.5 becomes about
                // 0.233, which packs to byte 59.
                if ((caps & tavDistortionCap_Srgb) && vignette > 0.0f)
                    vignette = powf(vignette, 2.0999999046325684f);
                level = UnitToByte(vignette);
            }
            dst.Col[0] = dst.Col[1] = dst.Col[2] = level;
            // Alpha carries the timewarp fraction, which the mesh attribute table reads as
            // normalised colour.
            dst.Col[3] = UnitToByte(src.TimewarpFraction);
        }

        // After upload the temporary vertex array and the mesh arrays are no longer needed and are
        // freed below.
        MeshVertices[eye] = *new Buffer(&Params);
        MeshVertices[eye]->Data(Buffer_Vertex | Buffer_ReadOnly, vertices,
                                sizeof(MeshVertex) * mesh.VertexCount);
        MeshIndices[eye] = *new Buffer(&Params);
        MeshIndices[eye]->Data(Buffer_Index | Buffer_ReadOnly, mesh.pIndexData,
                               sizeof(UInt16) * mesh.IndexCount);

        allocator->Free(vertices);
        FreeDistortionMeshArrays(mesh.pVertexData, mesh.pIndexData);
    }

    InitShaders();
    return true;
}

void DistortionRenderer::InitShaders()
{
    BuildShaders(&Params, RenderState->DistortionCaps, DistortionShaders, QuadShaders, QuadGammaShaders);
}

// Creates one framebuffer and three textures the size of the back buffer. Textures 0 and 1
// alternate as the previous and the current overdrive frame; the third receives the output that is
// blitted to the screen.
void DistortionRenderer::CreateOverdriveTargets()
{
    const UInt32 caps = RenderState->DistortionCaps;
    if (!(caps & tavDistortionCap_Overdrive))
    {
        OverdriveIndex = -1;
        return;
    }

    GLLoaderContext* gl = GLCalls();
    // Index 0 makes the first frame read texture 0 and write texture 1.
    OverdriveIndex = 0;
    gl->glGenFramebuffers(1, &OverdriveFramebuffer);

    const int w = Params.BackBufferSize.w;
    const int h = Params.BackBufferSize.h;
    // Textures match the output's colour space, so sRGB frames store sRGB values.
    const GLint internalFormat = (caps & tavDistortionCap_Srgb) ? GL_SRGB_ALPHA : GL_RGBA;
    // Each texture is attached and cleared to opaque black, so the first frame reads a defined
    // previous image.
    for (int i = 0; i < 3; ++i)
    {
        Ptr<Texture> texture = *new Texture(&Params, w, h);
        glBindTexture(GL_TEXTURE_2D, texture->TexId);
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        texture->SetSampleMode(Sample_Linear | Sample_ClampBorder);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);

        gl->glBindFramebuffer(GL_FRAMEBUFFER, OverdriveFramebuffer);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->TexId, 0);
        gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
        gl->glDrawBuffers(1, &drawBuffer);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);

        if (i < 2)
            OverdriveTextures[i] = texture;
        else
            OverdriveOutput = texture;
    }
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Ignores a null texture, an eye outside 0..1 and a missing render state. Otherwise it stores the
// texture's size and viewport, derives that eye's UV scale and offset from its field of view and
// viewport, and points the eye texture at the application's GL texture.
void DistortionRenderer::SetEyeTexture(int eyeId, const tavTexture* eyeTexture)
{
    if (!eyeTexture || eyeId < 0 || eyeId > 1 || !RenderState)
        return;

    const tavGLTextureData& texture = reinterpret_cast<const tavGLTexture*>(eyeTexture)->OGL;
    EyeRecord& record = Eyes[eyeId];
    record.TextureSize = texture.Header.TextureSize;
    record.RenderViewport = texture.Header.RenderViewport;
    // Mirrors the viewport vertically within the texture: y becomes TextureSize.h - h - y.
    record.RenderViewport.y = record.TextureSize.h - record.RenderViewport.h - record.RenderViewport.y;

    const ScaleAndOffset2D ndc = NdcScaleAndOffsetFromFov(ToFov(RenderState->EyeRenderDesc[eyeId].Fov));
    const ScaleAndOffset2D uv = UvScaleAndOffsetFromNdc(
        ndc, Vector2<int>(record.RenderViewport.x, record.RenderViewport.y),
        Size<int>(record.RenderViewport.w, record.RenderViewport.h),
        Size<int>(record.TextureSize.w, record.TextureSize.h));
    record.UVScale.x = uv.Scale.x;
    record.UVScale.y = uv.Scale.y;
    record.UVOffset.x = uv.Offset.x;
    record.UVOffset.y = uv.Offset.y;
    // Unless NoVFlip is set, v is flipped: the scale is negated and the offset becomes 1 - offset,
    // so an offset of 0.25 turns into 0.75.
    if (!(RenderState->DistortionCaps & tavDistortionCap_NoVFlip))
    {
        record.UVScale.y = -record.UVScale.y;
        record.UVOffset.y = 1.0f - record.UVOffset.y;
    }

    if (EyeTextures[eyeId])
        EyeTextures[eyeId]->SetExternalTexture(texture.TexId,
                                               Size<int>(record.TextureSize.w, record.TextureSize.h));
}

// The depth texture is accepted and ignored.
void DistortionRenderer::SetEyeTextureWithDepth(int eyeId, const tavTexture* eyeTexture,
                                                const tavTexture* depthTexture)
{
    (void)depthTexture;
    SetEyeTexture(eyeId, eyeTexture);
}

// Runs one frame's distortion in the renderer's own context, adds the latency quad if that test is
// on, and swaps if asked. The caller's context is current again on return.
void DistortionRenderer::EndFrame(uint32_t frameIndex, bool swapBuffers)
{
    if (!Timing || !RenderState)
        return;
    Timing->BeginFrame((SInt32)frameIndex, 0);

    Context saved;
    saved.SaveCurrent();

    // A renderer whose configuration failed has no context of its own; it
    // must not draw into the application's.
    const bool canDraw = DistortionContext.GLContext != nullptr;

    const UInt32 caps = RenderState->DistortionCaps;
    // Applies only when TimedStart and Timewarp are both set and NoWaits is clear.
    if ((caps & (tavDistortionCap_TimedStart | tavDistortionCap_Timewarp | tavDistortionCap_NoWaits)) ==
        (tavDistortionCap_TimedStart | tavDistortionCap_Timewarp))
    {
        // While the timing history is not yet full, the pass is bracketed by glFinish calls and
        // its duration recorded. A time is recorded even when nothing can be drawn.
        if (!Timing->DistortionTimes.IsFull())
        {
            glFinish();
            const double start = Timer::GetSeconds();
            if (canDraw)
            {
                DistortionContext.Bind();
                Distort();
            }
            glFinish();
            Timing->AddDistortionTimeMeasurement(Timer::GetSeconds() - start);
        }
        else
        {
            // Once the history is full, the pass waits for the timewarp point before distorting.
            FinishAndWaitUntil(Timing->TimewarpWaitTime);
            if (canDraw)
            {
                DistortionContext.Bind();
                Distort();
            }
        }
    }
    else if (canDraw)
    {
        DistortionContext.Bind();
        Distort();
    }

    if (canDraw && LatencyTestActive)
        RenderLatencyQuad(LatencyTestDrawColor);

    // Without its own context the renderer neither draws nor swaps.
    if (swapBuffers && canDraw)
        SwapWithInterval();

    saved.Bind();
}

void DistortionRenderer::SwapWithInterval()
{
    GLLoaderContext* gl = GLCalls();
    // Interval 1 syncs to vertical blank; with NoVSync enabled the frame swaps at interval 0.
    const int wanted = (RenderState->EnabledHmdCaps & HmdCap_NoVSync) ? 0 : 1;
    int current = 0;

    // The display the renderer's context is current on: the configured one
    // may be another connection (the render device opens its own), on which
    // this drawable cannot be presented and the swap only leaves an error.
    Display* display = GetCurrentDisplay();
    // The drawable current in the renderer's context, which is the one that gets swapped.
    const GLXDrawable drawable = glXGetCurrentDrawable();
    // Mesa's own extension first where both exist: Mesa's software GLX
    // advertises the EXT one but crashes when its interval is queried.
    const bool mesa = gl->HasGLXMESASwapControl;
    // Only one extension is ever used: MESA when present, otherwise EXT, otherwise the interval is
    // left alone.
    const bool ext = !mesa && gl->HasGLXEXTSwapControl;
    if (mesa)
    {
        current = gl->glXGetSwapIntervalMESA();
        if (current != wanted)
            gl->glXSwapIntervalMESA(wanted);
    }
    else if (ext)
    {
        unsigned int value = 0;
        gl->glXQueryDrawable(display, drawable, GLX_SWAP_INTERVAL_EXT, &value);
        current = (int)value;
        if (current != wanted)
            gl->glXSwapIntervalEXT(display, drawable, wanted);
    }

    glXSwapBuffers(display, drawable);

    // After a swap to the headset display, glFinish blocks until the GL work completes, unless
    // NoWaits is set.
    if (RenderState->HMDInfo.DisplayFlag && !(RenderState->DistortionCaps & tavDistortionCap_NoWaits))
        glFinish();

    // Puts back the interval that was in effect before, so the change lasts only for this swap.
    if (current != wanted)
    {
        if (mesa)
            gl->glXSwapIntervalMESA(current);
        else if (ext)
            gl->glXSwapIntervalEXT(display, drawable, current);
    }
}

// Order per frame: both eyes are distorted, then the application's callback runs, then the second
// latency test's pixel is drawn on top.
void DistortionRenderer::Distort()
{
    RenderDistortion(EyeTextures[0], EyeTextures[1]);

    if (PostDistortionCallback)
        PostDistortionCallback(nullptr);

    if (LatencyTest2Active)
        RenderLatencyPixel(LatencyTest2DrawColor);
}

// Draws both eye meshes with the distortion shader into the back buffer, or into the overdrive
// targets when overdrive is active. Timewarp rotations are computed from the tracker just before
// each eye is drawn.
void DistortionRenderer::RenderDistortion(Texture* leftEyeTexture, Texture* rightEyeTexture)
{
    GLLoaderContext* gl = GLCalls();
    const UInt32 caps = RenderState->DistortionCaps;
    const bool srgb = (caps & tavDistortionCap_Srgb) != 0;
    const int w = Params.BackBufferSize.w;
    const int h = Params.BackBufferSize.h;

    // Overdrive needs a set-up index, vertical sync, a framebuffer and an output texture. If it is
    // off this frame, next stays -1 and OverdriveIndex becomes -1, so later frames skip overdrive
    // until CreateOverdriveTargets runs again.
    const bool overdrive = OverdriveIndex >= 0 && !(RenderState->EnabledHmdCaps & HmdCap_NoVSync) &&
                           OverdriveFramebuffer && OverdriveOutput;
    int next = -1;
    if (overdrive)
    {
        // Alternates between 0 and 1: an index of 0 writes texture 1, an index of 1 writes texture
        // 0.
        next = (OverdriveIndex + 1) & 1;
        gl->glBindFramebuffer(GL_FRAMEBUFFER, OverdriveFramebuffer);
        const GLenum drawBuffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        // Attachment 0 receives the frame to be read back next time, attachment 1 the displayed
        // output.
        gl->glDrawBuffers(2, drawBuffers);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   OverdriveTextures[next]->TexId, 0);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D,
                                   OverdriveOutput->TexId, 0);
        gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    }
    else
    {
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    glViewport(0, 0, w, h);

    if (srgb)
        glEnable(GL_FRAMEBUFFER_SRGB);
    else
        glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    if (gl->HasEXTDrawBuffers2)
    {
        gl->glDisablei(GL_BLEND, 0);
        gl->glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    }
    else
    {
        glDisable(GL_BLEND);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    }
    glDisable(GL_DITHER);
    glDisable(GL_RASTERIZER_DISCARD);
    if (gl->GLVersion > 301)
        glDisable(GL_SAMPLE_MASK);

    // Clearing first leaves pixels outside the meshes in the render state's clear colour.
    glClearColor(RenderState->ClearColor[0], RenderState->ClearColor[1], RenderState->ClearColor[2],
                 RenderState->ClearColor[3]);
    glClear(GL_COLOR_BUFFER_BIT);

    if (DistortionShaders)
    {
        for (int eye = 0; eye < 2; ++eye)
        {
            // An eye without mesh buffers is skipped, so the other eye can still be drawn.
            if (!MeshVertices[eye] || !MeshIndices[eye])
                continue;
            ShaderFill fill(DistortionShaders.GetPtr());
            fill.SetTexture(0, eye == 0 ? leftEyeTexture : rightEyeTexture);

            if (overdrive)
            {
                fill.SetTexture(1, OverdriveTextures[OverdriveIndex]);
                float rise, fall;
                GetOverdriveScales(rise, fall);
                // The third value is 1 for sRGB and -1 for linear; all three are -1 when overdrive
                // is off.
                const float scales[3] = {rise, fall, srgb ? 1.0f : -1.0f};
                DistortionShaders->SetUniform("OverdriveScales_IsSrgb", 3, scales);
            }
            else
            {
                const float off[3] = {-1.0f, -1.0f, -1.0f};
                DistortionShaders->SetUniform("OverdriveScales_IsSrgb", 3, off);
            }

            const float uvScale[2] = {Eyes[eye].UVScale.x, Eyes[eye].UVScale.y};
            const float uvOffset[2] = {Eyes[eye].UVOffset.x, Eyes[eye].UVOffset.y};
            DistortionShaders->SetUniform("EyeToSourceUVScale", 2, uvScale);
            DistortionShaders->SetUniform("EyeToSourceUVOffset", 2, uvOffset);

            // The eye's start and end timewarp times sit at EyeTimewarpTimes[2*eye] and [2*eye+1].
            // Without a tracker the sample time written back is 0.
            if (caps & tavDistortionCap_Timewarp)
            {
                const tavQuatf& o = RenderState->EyeRenderPoses[eye].Orientation;
                Matrix4f matrices[2];
                double sampleTime = 0;
                if (Tracker)
                    TimewarpMatricesFromTracking(Quat<float>(o.x, o.y, o.z, o.w), *Tracker,
                                                 Timing->EyeTimewarpTimes[eye * 2],
                                                 Timing->EyeTimewarpTimes[eye * 2 + 1], matrices,
                                                 &sampleTime);
                Timing->TimewarpPointTime = sampleTime;
                DistortionShaders->SetUniform4x4f("EyeRotationStart", matrices[0].Transposed());
                DistortionShaders->SetUniform4x4f("EyeRotationEnd", matrices[1].Transposed());
            }

            // The buffer size is in bytes and each index takes 2, so 1200 bytes draw 600 indices.
            RenderPrimitives(&fill, MeshVertices[eye], MeshIndices[eye], 0,
                             MeshIndices[eye]->GetSize() / 2, Prim_Triangles, &MeshVAOs[eye], true);
        }
    }

    // Becomes the texture that the next frame reads as the previous image.
    OverdriveIndex = next;

    // Copies the output texture to the default framebuffer at the same size, since the mesh pass
    // drew into the overdrive targets.
    if (overdrive)
    {
        const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
        gl->glDrawBuffers(1, &drawBuffer);
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, OverdriveFramebuffer);
        gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   OverdriveOutput->TexId, 0);
        gl->glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        gl->glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Reads one pending GL error, so it is not reported to the application's next glGetError.
        glGetError();
    }
}

// Draws indexed when indices are given, otherwise as plain arrays. An unknown primitive type draws
// nothing.
void DistortionRenderer::RenderPrimitives(const ShaderFill* fill, Buffer* vertices, Buffer* indices,
                                          size_t offset, size_t count, PrimitiveType primitive,
                                          GLuint* vao, bool isDistortionMesh)
{
    GLenum mode;
    switch (primitive)
    {
    case Prim_Triangles: mode = GL_TRIANGLES; break;
    case Prim_Lines: mode = GL_LINES; break;
    case Prim_TriangleStrip: mode = GL_TRIANGLE_STRIP; break;
    default: return;
    }

    GLLoaderContext* gl = GLCalls();
    fill->Set(primitive);

    // The vertex array is built once, on first use, with the attribute locations of the program
    // then bound; later calls only rebind it.
    if (*vao == 0)
    {
        gl->glGenVertexArrays(1, vao);
        gl->glBindVertexArray(*vao);
        gl->glBindBuffer(GL_ARRAY_BUFFER, vertices->GLBuffer);
        if (indices)
            gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices->GLBuffer);

        const GLuint program = fill->GetShaders()->Program;
        struct Attribute
        {
            const char* Name;
            GLint       Components;
            GLenum      Type;
            GLboolean   Normalized;
            size_t      Offset;
        };
        // Offsets follow the vertex layout: Pos, TexR, TexG and TexB as two floats each at 0, 8,
        // 16 and 24, then four colour bytes at 32.
        static const Attribute meshAttributes[] = {
            {"Position", 2, GL_FLOAT, GL_FALSE, 0},
            {"Color", 4, GL_UNSIGNED_BYTE, GL_TRUE, 32},
            {"TexCoord0", 2, GL_FLOAT, GL_FALSE, 8},
            {"TexCoord1", 2, GL_FLOAT, GL_FALSE, 16},
            {"TexCoord2", 2, GL_FLOAT, GL_FALSE, 24},
        };
        static const Attribute quadAttributes[] = {
            {"Position", 3, GL_FLOAT, GL_FALSE, 0},
        };
        const Attribute* attributes = isDistortionMesh ? meshAttributes : quadAttributes;
        const int attributeCount = isDistortionMesh ? 5 : 1;
        const GLsizei stride = isDistortionMesh ? (GLsizei)sizeof(MeshVertex) : (GLsizei)(3 * sizeof(float));
        for (int i = 0; i < attributeCount; ++i)
        {
            // The linker may drop an input the program does not read.
            const GLint location = gl->glGetAttribLocation(program, attributes[i].Name);
            if (location < 0)
                continue;
            gl->glVertexAttribPointer((GLuint)location, attributes[i].Components, attributes[i].Type,
                                      attributes[i].Normalized, stride,
                                      reinterpret_cast<const void*>(offset + attributes[i].Offset));
            gl->glEnableVertexAttribArray((GLuint)location);
        }
    }
    else
    {
        gl->glBindVertexArray(*vao);
    }

    // Indices are read as 16-bit values from the element buffer bound in the vertex array.
    if (indices)
        glDrawElements(mode, (GLsizei)count, GL_UNSIGNED_SHORT, nullptr);
    else
        glDrawArrays(mode, 0, (GLsizei)count);

    // Unbinding keeps later GL calls from changing this vertex array.
    gl->glBindVertexArray(0);
}

// Creates the shared quad buffer on first use; the quad and pixel draws both use it.
void DistortionRenderer::SetLatencyQuadShaders()
{
    if (!QuadVertices)
    {
        QuadVertices = *new Buffer(&Params);
        QuadVertices->Data(Buffer_Vertex, QuadVertexData, sizeof(QuadVertexData));
    }
}

void DistortionRenderer::RenderLatencyQuad(const unsigned char* latencyTesterDrawColor)
{
    SetLatencyQuadShaders();
    // sRGB output uses the gamma variant of the quad shaders. With neither shader set built,
    // nothing is drawn.
    ShaderSet* shaders = (RenderState->DistortionCaps & tavDistortionCap_Srgb) ? QuadGammaShaders.GetPtr()
                                                                              : QuadShaders.GetPtr();
    if (!shaders)
        return;
    ShaderFill fill(shaders);

    glViewport(0, 0, Params.BackBufferSize.w, Params.BackBufferSize.h);
    const float scale[2] = {0.3f, 0.3f};
    shaders->SetUniform("Scale", 2, scale);
    // Only the first colour byte is used, as grey on all three channels: 128 gives about 0.5.
    const float grey = latencyTesterDrawColor[0] / 255.99f;
    const float color[4] = {grey, grey, grey, 1.0f};
    shaders->SetUniform("Color", 4, color);

    // One 0.3-scaled quad is drawn in each half of the screen, centred at x = -0.5 and x = 0.5.
    const float offsets[2][2] = {{-0.5f, 0.0f}, {0.5f, 0.0f}};
    for (int i = 0; i < 2; ++i)
    {
        shaders->SetUniform("PositionOffset", 2, offsets[i]);
        RenderPrimitives(&fill, QuadVertices, nullptr, 0, 4, Prim_TriangleStrip, &QuadVAO, false);
    }
}

void DistortionRenderer::RenderLatencyPixel(const unsigned char* latencyTesterPixelColor)
{
    SetLatencyQuadShaders();
    ShaderSet* shaders = (RenderState->DistortionCaps & tavDistortionCap_Srgb) ? QuadGammaShaders.GetPtr()
                                                                              : QuadShaders.GetPtr();
    if (!shaders)
        return;
    ShaderFill fill(shaders);

    const float w = (float)Params.BackBufferSize.w;
    const float h = (float)Params.BackBufferSize.h;
    // A zero-sized back buffer draws nothing, which also keeps the 1/w and 1/h below finite.
    if (!(w > 0) || !(h > 0))
        return;
    glViewport(0, 0, Params.BackBufferSize.w, Params.BackBufferSize.h);
    const float grey = latencyTesterPixelColor[0] / 255.99f;
    const float color[4] = {grey, grey, grey, 1.0f};
    shaders->SetUniform("Color", 4, color);

    const float scale[2] = {1.0f / w, 1.0f / h};
    shaders->SetUniform("Scale", 2, scale);

    // The offset sits 1/w and 1/h inside the top-right NDC corner. For w = 1920 the x offset is 1
    // - 1/1920.
    float position[2] = {1.0f - 1.0f / w, 1.0f - 1.0f / h};
    // The display rotation moves the offset to another corner: 90 negates y, 180 negates both, 270
    // negates x.
    switch (RenderState->RenderInfo.DisplayRotation)
    {
    case 90: position[1] = -position[1]; break;
    case 180: position[0] = -position[0]; position[1] = -position[1]; break;
    case 270: position[0] = -position[0]; break;
    default: break;
    }
    shaders->SetUniform("PositionOffset", 2, position);
    RenderPrimitives(&fill, QuadVertices, nullptr, 0, 4, Prim_TriangleStrip, &QuadVAO, false);
}

}}} // namespace TAV::CAPI::GL
