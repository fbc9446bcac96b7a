// The health-and-safety warning: when it shows, when it may go, the per-user
// record at the service, and the OpenGL overlay that draws it into the eye
// textures.

// The HMD state first: X11's headers define a macro named Status, which
// would break the tracking records' field of that name.
#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "HmdRuntime/TAV_CAPI_GL_HSWDisplay.h"

#include "Foundation/TAV_File.h"
#include "Foundation/TAV_Timer.h"
#include "HmdRuntime/TAV_CAPI_GL_HSWImage.h"
#include "HmdRuntime/TAV_CAPI_GL_Shaders.h"
#include "HmdRuntime/TAV_Stereo.h"

#include <string.h>
#include <time.h>

// Xlib's macro of that name would hide the tracking state's field.
#ifdef Status
#undef Status
#endif

namespace TAV { namespace CAPI {

namespace {

// Seconds from showing until a dismissal is accepted; Show picks this one when the per-user record
// reads 0, e.g. shown at Now 100 means dismissible from 115.
const double FirstDismissDelay = 15.0;  // the first time a user sees the warning
// Used instead when the user already has a nonzero record, so the same showing at 100 becomes
// dismissible from 106.
const double RepeatDismissDelay = 6.0;  // later showings
// Minimum gap in runtime seconds between two polls that may show the warning while it is hidden.
const double PollInterval = 0.4;
// Compared against the squared length of head linear acceleration, so no square root is taken; the
// threshold magnitude is about 18.7 m/s^2.
const float  TapAccelerationSq = 350.0f; // (m/s^2)^2

// The per-user key is this prefix followed directly by the profile's user name, read and written
// through the environment's GetInt and SetInt.
const char LastDisplayedKeyPrefix[] = "server:HASWLastDisplayedTime:";

enum
{
    // When the HMD offers this capability bit, the constructor turns the warning off entirely.
    HmdCap_DebugDevice = 0x10
};

// The overlay's view of the HMD state behind a handle.
class HMDStateEnvironment : public HSWDisplay::Environment
{
public:
    // Holds only the handle; every query goes through State(), so a handle without a state gives
    // the defaults below.
    explicit HMDStateEnvironment(tavHmd hmd) : Hmd(hmd) {}

    double  Now() override { return Timer::GetSeconds(); }
    int32_t SystemTimeSeconds() override { return (int32_t)time(nullptr); }

    bool HasHmdState() override { return State() != nullptr; }
    // A null handle offers no capabilities, so the debug-device check in the constructor cannot
    // fire.
    uint32_t OfferedHmdCaps() override { return Hmd ? Hmd->OfferedHmdCaps : 0; }
    bool HasProfile() override { return State() && State()->UserProfile; }
    bool GetProfileUser(String& user) override
    {
        if (!HasProfile())
            return false;
        // A profile without a User value counts the same as no profile, so no per-user record is
        // read or written.
        const char* value = State()->UserProfile->GetValue("User");
        if (!value)
            return false;
        user = value;
        return true;
    }
    bool GetProfileBool(const char* name, bool defaultValue) override
    {
        return HasProfile() ? State()->UserProfile->GetBoolValue(name, defaultValue) : defaultValue;
    }
    int GetInt(const char* key, int defaultValue) override
    {
        return State() ? State()->GetInt(key, defaultValue) : defaultValue;
    }
    bool SetInt(const char* key, int value) override { return State() ? State()->SetInt(key, value) : false; }
    // With no HMD state the result is all zeros, so Status lacks the orientation bit and Update
    // never sees a tap.
    tavTrackingState GetTrackingState(double absTime) override
    {
        if (State())
            return State()->GetTrackingState(absTime);
        tavTrackingState none;
        memset(&none, 0, sizeof(none));
        return none;
    }

private:
    // Both the handle and its State pointer may be null; each caller checks the result before use.
    HMDState* State() const { return Hmd ? static_cast<HMDState*>(Hmd->State) : nullptr; }
    tavHmd Hmd;
};

// Builds the record key for one user; callers return early when there is no user, so the key
// always ends in a name read from the profile.
String LastDisplayedKey(const String& user)
{
    String key(LastDisplayedKeyPrefix);
    key += user;
    return key;
}

} // namespace

// ------------------------------------------------------------------ overlay

HSWDisplay* HSWDisplay::Create(int apiType, tavHmd hmd, const HMDRenderState* renderState, Environment* env)
{
    // Only the two listed types get an overlay; the base class draws nothing and only keeps the
    // show and dismiss state.
    switch (apiType)
    {
    case tavRenderAPI_None: return new HSWDisplay(apiType, hmd, renderState, env);
    case tavRenderAPI_OpenGL: return new GL::HSWDisplay(apiType, hmd, renderState, env);
    default: return nullptr;
    }
}

HSWDisplay::HSWDisplay(int apiType, tavHmd hmd, const HMDRenderState* renderState, Environment* env)
    : Enabled(true), Displayed(false), DismissRequested(false), UnloadGraphicsRequested(false),
      StartTime(0), DismissibleTime(0), LastPollTime(0), Hmd(hmd), FirstPollDone(false),
      ApiType(apiType), RenderState(renderState), LastUser(), LastUserDisplayedTime(0),
      Env(env), OwnsEnv(false)
{
    // Without a caller's environment the overlay makes and owns one over the handle; the
    // destructor deletes only that one.
    if (!Env)
    {
        Env = new HMDStateEnvironment(hmd);
        OwnsEnv = true;
    }
    if (Env && Env->HasHmdState())
    {
        // A debug device switches the warning off; otherwise the profile's HSW flag decides,
        // defaulting to on when the flag is absent.
        if (Env->OfferedHmdCaps() & HmdCap_DebugDevice)
            Enabled = false;
        else if (Env->HasProfile())
            Enable(Env->GetProfileBool("HSW", true));
    }
}

HSWDisplay::~HSWDisplay()
{
    if (OwnsEnv)
        delete Env;
}

// Disabling a shown warning goes through Dismiss, so it is still held until DismissibleTime; the
// request flag left by Dismiss makes Update retry each frame.
bool HSWDisplay::Enable(bool enable)
{
    Enabled = enable;
    if (!enable && Displayed)
        return Dismiss();
    return false;
}

bool HSWDisplay::Dismiss()
{
    // The request is recorded even when refused, so a refusal before DismissibleTime is retried by
    // Update, and a request made while hidden is applied after the next showing.
    DismissRequested = true;
    if (!Displayed)
        return false;
    if (Env->Now() < DismissibleTime)
        return false;
    // The subclass hook runs before Displayed clears; the OpenGL form only marks its graphics for
    // a later unload.
    OnDismiss();
    Displayed = false;
    DismissRequested = false;
    return true;
}

void HSWDisplay::Show()
{
    OnShow();
    Displayed = true;
    StartTime = Env->Now();
    // The record is read before it is overwritten on the next line; reversed, every showing would
    // find a nonzero time and use the shorter delay.
    DismissibleTime = StartTime + (GetLastDisplayedTime() != 0 ? RepeatDismissDelay : FirstDismissDelay);
    // Stores wall-clock seconds, not runtime time, so the record stays meaningful after the
    // runtime restarts.
    SetLastDisplayedTime(Env->SystemTimeSeconds());
}

bool HSWDisplay::Update(tavHSWDisplayState* stateOut, bool allowGraphicsUnload)
{
    const double now = Env->Now();
    bool shown = false;

    // While shown, the pending dismissal is retried first, and the tap test runs only if the
    // warning is still up.
    if (Displayed)
    {
        if (DismissRequested)
            Dismiss();
        if (Displayed)
        {
            // A tap on the headset shows up as a short spike of linear acceleration.
            const tavTrackingState ts = Env->GetTrackingState(now);
            const tavVector3f& a = ts.Head.LinearAcceleration;
            // The tap counts only when orientation is tracked, which keeps a zeroed or stale state
            // from dismissing.
            if ((ts.Status & tavStatus_OrientationTracked) &&
                a.x * a.x + a.y * a.y + a.z * a.z > TapAccelerationSq)
                Dismiss();
        }
    }
    else if (Enabled && now >= LastPollTime + PollInterval)
    {
        // Polling is rate-limited: with a poll at 10.0, the next one can happen at 10.4 at the
        // earliest.
        LastPollTime = now;
        int32_t lastDisplayed = 0;
        if (Env->HasHmdState())
            lastDisplayed = GetLastDisplayedTime();
        // The first poll after construction always shows the warning; later polls show it again
        // only when the current user's record is 0, for example after switching to a user who has
        // never seen it.
        if (!FirstPollDone)
        {
            FirstPollDone = true;
            Show();
            shown = true;
        }
        else if (lastDisplayed == 0)
        {
            Show();
            shown = true;
        }
    }
    else if (allowGraphicsUnload && UnloadGraphicsRequested)
    {
        ReleaseGraphics();
        UnloadGraphicsRequested = false;
    }

    // The state is filled on every call, even when nothing changed, so callers can pass it each
    // frame.
    if (stateOut)
    {
        stateOut->Displayed = Displayed;
        stateOut->StartTime = StartTime;
        stateOut->DismissibleTime = DismissibleTime;
    }
    return shown;
}

int32_t HSWDisplay::GetLastDisplayedTime()
{
    String user;
    if (!Env->HasHmdState() || !Env->GetProfileUser(user))
        return 0;
    // Cached per user: a repeated name skips the environment lookup, and a new name replaces the
    // cache with the stored value or 0.
    if (user == LastUser)
        return LastUserDisplayedTime;
    LastUser = user;
    LastUserDisplayedTime = Env->GetInt(LastDisplayedKey(user).ToCStr(), 0);
    return LastUserDisplayedTime;
}

void HSWDisplay::SetLastDisplayedTime(int32_t t)
{
    String user;
    if (!Env->HasHmdState() || !Env->GetProfileUser(user))
        return;
    // The cache is updated with the write, so the next read for this user does not go back to the
    // environment.
    LastUser = user;
    LastUserDisplayedTime = t;
    Env->SetInt(LastDisplayedKey(user).ToCStr(), t);
}

namespace GL {

// -------------------------------------------------------- OpenGL overlay

namespace {

const char OverlayVertexSrc[] =
    "uniform vec2 PositionOffset;\n"
    "uniform vec2 Scale;\n"
    "_VS_IN vec3 Position;\n"
    "_VS_IN vec4 Color;\n"
    "_VS_IN vec2 TexCoord;\n"
    "_VS_OUT vec4 oColor;\n"
    "_VS_OUT vec2 oTexCoord;\n"
    "void main()\n"
    "{\n"
    "\tgl_Position = vec4(Position.xy * Scale + PositionOffset, 0.5, 1.0);\n"
    "   oColor = Color;\n"
    "   oTexCoord = TexCoord;\n"
    "}\n";

const UniformDesc OverlayVertexUniforms[] = {
    {"PositionOffset", 0, 0, 8},
    {"Scale", 0, 8, 8},
};

const char OverlayFragmentSrc[] =
    "uniform sampler2D Texture0;\n_FS_IN vec4 oColor;\n_FS_IN vec2 oTexCoord;\n_FRAGCOLOR_DECLARATION\nvoid main()\n{\n   _FRAGCOLOR = oColor * _TEXTURE(Texture0, oTexCoord);\n}\n";

const UniformDesc OverlayFragmentUniforms[] = {
    {"Color", 0, 0, 16},
};

// All GL entry points come from the loader's current context rather than from direct calls.
inline GLLoaderContext* GLCalls() { return GLLoaderContext::GetCurrent(); }

// Builds source from a prologue chosen by the loader's GL version plus the body; if building the
// source fails, the shader is left uncompiled but still receives its uniform table.
template <class S>
Ptr<S> CompileOverlayShader(GL::RenderParams* params, const char* body, const UniformDesc* table, int count)
{
    Ptr<S> shader = *new S(params);
    char* source = MakeShaderSource(ShaderPrologue(GLCalls()->GLVersion), body);
    if (source)
    {
        shader->Compile(source);
        FreeShaderSource(source);
    }
    shader->SetUniformTable(table, count);
    return shader;
}

} // namespace

// GL names start at 0 so CreateGraphics and ReleaseGraphics can tell which ones exist.
HSWDisplay::HSWDisplay(int apiType, tavHmd hmd, const HMDRenderState* renderState, Environment* env)
    : CAPI::HSWDisplay(apiType, hmd, renderState, env), FrameBuffer(0), VertexArray(0), VertexArrayReady(false)
{
}

HSWDisplay::~HSWDisplay()
{
    // Framebuffers and vertex arrays live only in the overlay's context.
    ReleaseGraphics();
}

// A null configuration releases the graphics and still succeeds; otherwise the result says whether
// an X display was found.
bool HSWDisplay::Initialize(const tavRenderAPIConfig* apiConfig)
{
    if (!apiConfig)
    {
        ReleaseGraphics();
        return true;
    }
    // The overlay may be configured before any renderer loaded the entry points.
    InitGLLoader();
    const tavGLConfigData& config = reinterpret_cast<const tavGLConfig*>(apiConfig)->OGL;
    RenderParams.Multisample = config.Header.Multisample;
    RenderParams.BackBufferSize = config.Header.BackBufferSize;
    // A display from the configuration replaces the stored one; without one, an earlier display is
    // kept and the current display is only a fallback.
    if (config.Disp)
        RenderParams.Disp = config.Disp;
    if (!RenderParams.Disp)
        RenderParams.Disp = GetCurrentDisplay();
    return RenderParams.Disp != nullptr;
}

void HSWDisplay::Shutdown() { ReleaseGraphics(); }

// Only flags the unload; the work waits for an Update with allowGraphicsUnload.
void HSWDisplay::OnDismiss() { UnloadGraphicsRequested = true; }

// Each object is created only when missing, so after a partial release a second call fills only
// the gaps; it must run with the overlay's context bound.
void HSWDisplay::CreateGraphics()
{
    GLLoaderContext* gl = GLCalls();

    if (!FrameBuffer)
        gl->glGenFramebuffers(1, &FrameBuffer);

    if (!WarningTexture)
        WarningTexture = *LoadTextureFromTgaMemory(&RenderParams, Sample_Linear | Sample_Clamp,
                                                   HSWWarningImage, HSWWarningImageSize, 255);

    if (!Shaders)
        Shaders = *new ShaderSet();

    if (!VShader)
    {
        VShader = CompileOverlayShader<VertexShader>(&RenderParams, OverlayVertexSrc, OverlayVertexUniforms, 2);
        Shaders->SetShader(VShader);
    }
    if (!FShader)
    {
        FShader = CompileOverlayShader<FragmentShader>(&RenderParams, OverlayFragmentSrc,
                                                       OverlayFragmentUniforms, 1);
        Shaders->SetShader(FShader);
    }

    if (!QuadBuffer)
    {
        QuadBuffer = *new Buffer(&RenderParams);
        const size_t size = 4 * sizeof(QuadVertex);
        QuadBuffer->Data(Buffer_Vertex, nullptr, size);
        QuadVertex* v = (QuadVertex*)QuadBuffer->Map(0, size, 0);
        if (v)
        {
            const bool noVFlip = RenderState && (RenderState->DistortionCaps & tavDistortionCap_NoVFlip);
            // Triangle-strip order covering x from -1 to 1 and y from -1.1 to 0.9, i.e. the full
            // quad shifted down by 0.1 before Scale is applied.
            const float pos[4][2] = {{-1.0f, -1.1f}, {-1.0f, 0.9f}, {1.0f, -1.1f}, {1.0f, 0.9f}};
            const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
            // With NoVFlip the v coordinates are swapped so the image stays upright in eye
            // textures stored top-down.
            const float uvFlipped[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
            for (int i = 0; i < 4; ++i)
            {
                v[i].Pos[0] = pos[i][0];
                v[i].Pos[1] = pos[i][1];
                v[i].Pos[2] = 0.0f;
                // White vertex colour makes the fragment output equal the texture sample.
                v[i].Col[0] = v[i].Col[1] = v[i].Col[2] = v[i].Col[3] = 255;
                v[i].Tex[0] = noVFlip ? uvFlipped[i][0] : uv[i][0];
                v[i].Tex[1] = noVFlip ? uvFlipped[i][1] : uv[i][1];
            }
            QuadBuffer->Unmap(v);
        }
    }

    // A new vertex array has no attribute state yet, so VertexArrayReady is cleared and
    // DrawOverlay records the attributes on its next draw.
    if (!VertexArray && gl->HasARBVertexArrayObject)
    {
        gl->glGenVertexArrays(1, &VertexArray);
        VertexArrayReady = false;
    }
}

void HSWDisplay::ComputeOverlayProjections()
{
    if (!RenderState)
        return;
    for (int eye = 0; eye < 2; ++eye)
    {
        const tavEyeRenderDesc& desc = RenderState->EyeRenderDesc[eye];
        FovTangents fov;
        fov.Up = desc.Fov.Up;
        fov.Down = desc.Fov.Down;
        fov.Left = desc.Fov.Left;
        fov.Right = desc.Fov.Right;
        const Matrix4f p = ProjectionFromFov(true, ApiType == tavRenderAPI_OpenGL,
                                             eye == 0 ? StereoEye_Left : StereoEye_Right, false, false,
                                             fov, 0.01f, 10000.0f);
        // Zero pixels-per-tangent gives a zero scale rather than a division by zero.
        const float orthoScaleX = desc.PixelsPerTan.x != 0 ? 1.0f / desc.PixelsPerTan.x : 0.0f;
        const float orthoScaleY = desc.PixelsPerTan.y != 0 ? 1.0f / desc.PixelsPerTan.y : 0.0f;
        const float orthoDistance = 1.5f;
        Matrix4f& m = OverlayProjection[eye];
        // Only M[0][3] is read by DrawOverlay: the eye's horizontal shift, the eye offset at 1.5
        // units scaled by the projection's x term, minus its off-centre term.
        m = Matrix4f(orthoScaleX * p.M[0][0], 0, 0, (desc.EyeOffset.x / orthoDistance) * p.M[0][0] - p.M[0][2],
                     0, -orthoScaleY * p.M[1][1], 0, -p.M[1][2],
                     0, 0, 0, 0,
                     0, 0, 0, 1);
    }
}

void HSWDisplay::DrawOverlay(int eye, const tavTexture* eyeTexture)
{
    if (!eyeTexture || eye < 0 || eye > 1)
        return;
    const tavGLTextureData& texture = reinterpret_cast<const tavGLTexture*>(eyeTexture)->OGL;

    // The caller's visual is needed only to make the own context, which is
    // made again after a release destroyed it, so the overlay never draws
    // with the application's context state.
    GL::Context saved;
    // After a release destroyed the own context, it is made again sharing with the current one;
    // without a current context or visual, nothing is drawn.
    if (Context.Initialized)
        saved.SaveCurrent();
    else
    {
        saved.InitFromCurrent();
        if (!saved.GLContext || !saved.Visual.visual)
            return;
        Context.CreateShared(saved);
    }
    // On a failed bind the caller's context is restored before returning, so the application never
    // loses its context.
    if (!Context.GLContext || !Context.Bind())
    {
        saved.Bind();
        return;
    }

    if (!WarningTexture)
        CreateGraphics();
    ComputeOverlayProjections();

    GLLoaderContext* gl = GLCalls();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.TexId, 0);
    // A zero renderbuffer detaches depth, so only the eye texture's colour is written.
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    // The status is queried but not acted on; drawing goes ahead whatever it reports.
    gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);

    const tavRecti& vp = texture.Header.RenderViewport;
    // The viewport comes from the eye texture header, so the overlay covers only the part of the
    // texture that eye renders into.
    glViewport(vp.x, vp.y, vp.w, vp.h);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    // Depth writes and depth test are off and alpha blending is on, so the warning is layered over
    // the scene using the image's alpha.
    glFrontFace(GL_CW);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    if (Shaders)
    {
        const bool smallPanel = RenderState && RenderState->RenderInfo.HmdType == 2;
        // Both pairs keep x at twice y; for example the default maps the quad to x in -0.92..0.92
        // and y in -0.506..0.414 before the eye offset.
        const float scale[2] = {smallPanel ? 0.644f : 0.92f, smallPanel ? 0.322f : 0.46f};
        const float offset[2] = {OverlayProjection[eye].M[0][3], 0.0f};
        Shaders->SetUniform("Scale", 2, scale);
        Shaders->SetUniform("PositionOffset", 2, offset);

        if (gl->HasARBVertexArrayObject)
            gl->glBindVertexArray(VertexArray);
        // With a vertex array the attributes are recorded once and reused; without one the flag
        // stays false, so they are specified again on every draw.
        if (!VertexArrayReady && QuadBuffer)
        {
            gl->glBindBuffer(GL_ARRAY_BUFFER, QuadBuffer->GLBuffer);
            const GLuint program = Shaders->Program;
            const GLint position = gl->glGetAttribLocation(program, "Position");
            const GLint color = gl->glGetAttribLocation(program, "Color");
            const GLint texCoord = gl->glGetAttribLocation(program, "TexCoord");
            // Offsets follow QuadVertex: Pos at 0 (12 bytes), Col at 12 (4 bytes), Tex at 16,
            // stride 24.
            const GLsizei stride = (GLsizei)sizeof(QuadVertex);
            if (position >= 0)
                gl->glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, stride, (const void*)0);
            if (color >= 0)
                gl->glVertexAttribPointer(color, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, (const void*)12);
            if (texCoord >= 0)
                gl->glVertexAttribPointer(texCoord, 2, GL_FLOAT, GL_FALSE, stride, (const void*)16);
            gl->glEnableVertexAttribArray(0);
            gl->glEnableVertexAttribArray(1);
            gl->glEnableVertexAttribArray(2);
        }

        ShaderFill fill(Shaders.GetPtr());
        // The fill carries the shader set, the warning texture in slot 0 and the strip primitive
        // for this draw.
        fill.SetTexture(0, WarningTexture);
        fill.Set(Prim_TriangleStrip);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

        if (gl->HasARBVertexArrayObject)
        {
            VertexArrayReady = true;
            gl->glBindVertexArray(0);
        }
    }

    saved.Bind();
}

void HSWDisplay::ReleaseGraphics()
{
    // Nothing to free when neither the texture nor the context exists, which keeps repeated
    // releases cheap.
    if (!WarningTexture && !Context.Initialized)
        return;

    GL::Context saved;
    saved.SaveCurrent();
    // GL names are deleted only when the own context could be bound; otherwise they are dropped
    // unfreed so nothing is deleted in another context.
    const bool bound = Context.GLContext && Context.Bind();

    GLLoaderContext* gl = GLCalls();
    if (bound && FrameBuffer)
        gl->glDeleteFramebuffers(1, &FrameBuffer);
    FrameBuffer = 0;
    WarningTexture.Clear();
    Shaders.Clear();
    VShader.Clear();
    FShader.Clear();
    QuadBuffer.Clear();
    if (bound && VertexArray)
        gl->glDeleteVertexArrays(1, &VertexArray);
    VertexArray = 0;
    VertexArrayReady = false;

    if (bound)
    {
        // Rebinds the caller's context if there was one, else leaves no context current, before
        // the own context is destroyed.
        if (saved.GLContext)
            saved.Bind();
        else
            Context.Unbind();
    }
    // Destroying the context makes the next DrawOverlay create it again and rebuild the graphics.
    Context.Destroy();
}

// ----------------------------------------------------------- TGA textures

Texture* LoadTextureFromTgaFile(GL::RenderParams* params, int sampleMode, File* f, unsigned char defaultAlpha)
{
    int width = 0, height = 0;
    unsigned char* pixels = ReadTgaPixels(f, defaultAlpha, width, height);
    if (!pixels)
        return nullptr;

    Texture* texture = new Texture(params, width, height);
    if (texture)
    {
        texture->SetSampleMode(sampleMode);
        // These calls act on whatever is bound to GL_TEXTURE_2D; base and max level 0 make the
        // single uploaded level complete without mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    // The pixel block is freed through the allocator on every path past the read, whether or not a
    // texture was made.
    Allocator::GetInstance()->Free(pixels);
    return texture;
}

Texture* LoadTextureFromTgaMemory(GL::RenderParams* params, int sampleMode, const unsigned char* data,
                                  int size, unsigned char defaultAlpha)
{
    // Null data or a size of 0 or less gives null without touching GL.
    if (!data || size <= 0)
        return nullptr;
    // The bytes are wrapped as an in-memory file so the file loader's TGA parsing serves both
    // sources.
    Ptr<MemoryFile> file = *new MemoryFile("", data, size);
    if (!file)
        return nullptr;
    return LoadTextureFromTgaFile(params, sampleMode, file, defaultAlpha);
}

}}} // namespace TAV::CAPI::GL
