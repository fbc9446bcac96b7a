// The distortion pass on Mesa's software GL: a gradient test pattern goes
// through the lens meshes and the frame read back in the post-distortion
// callback is compared with a reference computed on the CPU from the same
// meshes; overdrive, timewarp, latency pixel, reconfiguration and the
// application's GL state.

// gtest and the tracking records before X11's headers and their macros.
#include <gtest/gtest.h>

#include "../TrackingTestSupport.h"
#include "Foundation/TAV_Timer.h"
#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "HmdRuntime/TAV_DistortionMesh.h"
#include "HmdRuntime/TAV_Stereo.h"

#include "HmdRuntime/TAV_CAPI_GL_DistortionRenderer.h"
#include "HmdRuntime/TAV_Linux_Display.h"
#include "../GL/GLTestContext.h"
#include "../GL/VisualQueryCounter.h"
#include "../DisplayTestSupport.h"

#include <X11/Xutil.h>

#ifdef Status
#undef Status
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace TAV;
using TAV::CAPI::HMDState;
// The GL renderer type, whose internals (Eyes, MeshVAOs, OverdriveIndex and others) the tests read
// directly.
typedef TAV::CAPI::GL::DistortionRenderer GLRenderer;

// Back-buffer size of the test window and the renderer's configuration; RecordFrame and PixelAt
// index pixels with it.
const int BackW = 640;
const int BackH = 400;
// 256 texels per side, so the column and row fit a byte exactly: texel i has red i, from 0 to 255.
const int EyeTexSize = 256;

// What the post-distortion callback saw.
struct CallbackRecord
{
    // Reset at each SetUp, since Seen is shared by every test.
    int Calls = 0;
    // Stays true only while every call so far got a null argument.
    bool NullArgument = true;
    GLXContext Current = nullptr;
    GLint Framebuffer = -1;
    GLint Viewport[4] = {0, 0, 0, 0};
    std::vector<unsigned char> Pixels;
};
CallbackRecord Seen;

// Runs inside the renderer's EndFrame, so it reads whatever framebuffer and viewport the renderer
// has bound then. Pack alignment 1 keeps rows tightly packed, matching the row-major, bottom-first
// index used by PixelAt.
void RecordFrame(void* arg)
{
    ++Seen.Calls;
    Seen.NullArgument = Seen.NullArgument && arg == nullptr;
    Seen.Current = glXGetCurrentContext();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &Seen.Framebuffer);
    glGetIntegerv(GL_VIEWPORT, Seen.Viewport);
    Seen.Pixels.assign(size_t(BackW) * BackH * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, BackW, BackH, GL_RGBA, GL_UNSIGNED_BYTE, Seen.Pixels.data());
}

// Texel (i, j) of an eye texture: red = column, green = row (0 at the
// bottom), blue tells the eyes apart.
const unsigned char EyeBlue[2] = {64, 192};

// Linear filtering and clamp-to-edge are what GradientAt assumes when predicting a sampled value;
// the texture is unbound afterwards so no binding is left behind.
GLuint MakeEyeTexture(int eye)
{
    std::vector<unsigned char> texels(size_t(EyeTexSize) * EyeTexSize * 4);
    for (int j = 0; j < EyeTexSize; ++j)
        for (int i = 0; i < EyeTexSize; ++i)
        {
            unsigned char* t = &texels[(size_t(j) * EyeTexSize + i) * 4];
            t[0] = (unsigned char)i;
            t[1] = (unsigned char)j;
            t[2] = EyeBlue[eye];
            t[3] = 255;
        }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, EyeTexSize, EyeTexSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// The gradient's value at a texture coordinate (linear filtering, clamped).
float GradientAt(float coord)
{
    // With linear filtering texel i's centre lies at (i + 0.5) / 256, so a coordinate maps to v =
    // coord * 256 - 0.5 clamped to [0, 255]; e.g. coord 0.5 gives 127.5 and any coord below
    // 0.5/256 gives 0.
    float v = coord * EyeTexSize - 0.5f;
    return v < 0 ? 0 : (v > EyeTexSize - 1 ? float(EyeTexSize - 1) : v);
}

// Copies the C API tangents into the type that CreateDistortionMesh and NdcScaleAndOffsetFromFov
// take.
FovTangents ToFov(const tavFovTangents& f)
{
    FovTangents fov;
    fov.Up = f.Up;
    fov.Down = f.Down;
    fov.Left = f.Left;
    fov.Right = f.Right;
    return fov;
}

class DistortionScene : public ::testing::Test
{
protected:
    // Seen is a global and must be reset per test. The eye render descriptions are stored in
    // RenderState before any Configure, because the renderer and ReferenceSamples both read them
    // there.
    void SetUp() override
    {
        Seen = CallbackRecord();
        if (!Gl.Create(BackW, BackH))
            GTEST_SKIP() << "no GLX context";
        // The debug HMD supplies the distortion, timing and render state the renderer is
        // configured with.
        Hmd = HMDState::CreateDebug(3);
        ASSERT_NE(nullptr, Hmd);
        for (int eye = 0; eye < 2; ++eye)
        {
            ASSERT_NE(nullptr, Hmd->HmdDesc);
            const tavFovTangents fov = Hmd->HmdDesc->RecommendedFov[eye];
            Hmd->RenderState.EyeRenderDesc[eye] = CAPI::MakeEyeRenderDesc(Hmd->RenderState, eye, fov);
            EyeTex[eye] = MakeEyeTexture(eye);
        }
    }

    // The renderer is released first, then the test context is made current again before deleting
    // the eye textures, since the renderer may leave its own context current. Without a context
    // (skipped SetUp) no GL call is made.
    void TearDown() override
    {
        Renderer.Clear();
        if (Gl.Ctx)
        {
            Gl.MakeCurrent();
            glDeleteTextures(2, EyeTex);
        }
        delete Hmd;
    }

    // On the test window's display unless another connection is given.
    bool Configure(UInt32 distortionCaps, UInt32 hmdCaps = 0, ::Display* display = nullptr)
    {
        // Caps go into the shared RenderState, which Initialize reads; changing them after
        // Configure affects later frames only where the renderer reads them per frame.
        Hmd->RenderState.DistortionCaps = distortionCaps;
        Hmd->RenderState.EnabledHmdCaps = hmdCaps;
        // The renderer is created once and reused, so a second Configure re-initialises the same
        // object; the reconfiguration and visual-query tests depend on this.
        if (!Renderer)
        {
            Renderer = *static_cast<GLRenderer*>(GLRenderer::Create());
            Renderer->PostDistortionCallback = RecordFrame;
        }
        tavGLConfig config;
        // Zeroing leaves every field not set below at zero, e.g. the window handle.
        std::memset(&config, 0, sizeof(config));
        config.OGL.Header.API = tavRenderAPI_OpenGL;
        config.OGL.Header.BackBufferSize = tavSizei{BackW, BackH};
        config.OGL.Header.Multisample = 1;
        config.OGL.Disp = display ? display : Gl.Dpy;
        // Tracker has no sources unless a test sets them, so timewarp sees no tracking by default.
        return Renderer->Initialize(&config.Config, &Tracker, &Hmd->TimeManager, &Hmd->RenderState);
    }

    // Sets both eye textures over their whole 256 x 256 area; SetEyeTexture is where the renderer
    // computes each eye's UV scale and offset.
    void SetEyeTextures()
    {
        for (int eye = 0; eye < 2; ++eye)
        {
            tavGLTexture t;
            std::memset(&t, 0, sizeof(t));
            t.OGL.Header.API = tavRenderAPI_OpenGL;
            t.OGL.Header.TextureSize = tavSizei{EyeTexSize, EyeTexSize};
            t.OGL.Header.RenderViewport = tavRecti{0, 0, EyeTexSize, EyeTexSize};
            t.OGL.TexId = EyeTex[eye];
            Renderer->SetEyeTexture(eye, &t.Texture);
        }
    }

    // The frame index is incremented first, so the first frame is 1; swap is passed on to EndFrame
    // as is.
    void Frame(bool swap = false)
    {
        SetEyeTextures();
        Renderer->EndFrame(++FrameIndex, swap);
    }

    // Reference colour at every mesh vertex well inside its eye's half:
    // the vertex's tan angles through the eye's UV mapping into the gradient.
    struct Sample
    {
        int Eye, X, Y;
        float R, G, B;
        float Level; // vignette level of the vertex, 1 without vignette
        // False when any of the four grid neighbours differs in vignette by more than one byte
        // step, where interpolation would move the pixel away from the vertex value.
        bool Flat;   // the grid neighbours have the same vignette
    };
    // Rebuilds each eye's mesh on the CPU with the same caps as the renderer and samples every
    // seventh vertex. Vertices near the centre seam (|x| < 0.05) or the outer edges are skipped. A
    // vertex at NDC x 0.5 lands on pixel (0.5 + 1) / 2 * 640 = 480.
    std::vector<Sample> ReferenceSamples(bool vignette = false)
    {
        std::vector<Sample> out;
        for (int eye = 0; eye < 2; ++eye)
        {
            DistortionMesh mesh;
            const tavEyeRenderDesc& desc = Hmd->RenderState.EyeRenderDesc[eye];
            EXPECT_TRUE(CreateDistortionMesh(Hmd->RenderState.RenderInfo, Hmd->RenderState.Distortion[eye],
                                             desc.Eye == 0 ? StereoEye_Left : StereoEye_Right,
                                             Hmd->RenderState.DistortionCaps, &mesh, ToFov(desc.Fov)));
            // The UV scale and offset come from the renderer's own eye record, so SetEyeTextures
            // must have run before this is called.
            const GLRenderer::EyeRecord& rec = Renderer->Eyes[eye];
            for (UInt32 i = 0; i < mesh.VertexCount; i += 7)
            {
                const DistortionMeshVertex& v = mesh.pVertexData[i];
                if (std::fabs(v.ScreenPos.x) < 0.05f || std::fabs(v.ScreenPos.x) > 0.95f ||
                    std::fabs(v.ScreenPos.y) > 0.95f)
                    continue;
                Sample s;
                s.Eye = eye;
                s.X = int((v.ScreenPos.x + 1) * 0.5f * BackW);
                s.Y = int((v.ScreenPos.y + 1) * 0.5f * BackH);
                // Red is checked only in x and green only in y, since red follows the column and
                // green the row; blue is constant, so its coordinates only have to fall inside the
                // texture.
                const float ur = v.TanAngleRed.x * rec.UVScale.x + rec.UVOffset.x;
                const float vg = v.TanAngleGreen.y * rec.UVScale.y + rec.UVOffset.y;
                const float ub = v.TanAngleBlue.x * rec.UVScale.x + rec.UVOffset.x;
                const float vb = v.TanAngleBlue.y * rec.UVScale.y + rec.UVOffset.y;
                // Only where all three channels land inside the eye texture.
                if (ur < 0.02f || ur > 0.98f || vg < 0.02f || vg > 0.98f || ub < 0 || ub > 1 || vb < 0 || vb > 1)
                    continue;
                // Quantises the vignette the way it reaches the vertex colour byte: floor(v *
                // 255.99) / 255, e.g. 0.5 gives 127 / 255; without vignette the level is 1.
                const float level = vignette ? (v.Vignette > 0 ? std::floor(v.Vignette * 255.99f) / 255.0f : 0) : 1;
                s.R = GradientAt(ur) * level;
                s.G = GradientAt(vg) * level;
                s.B = EyeBlue[eye] * level;
                s.Level = level >= 255.0f / 255.0f ? 1.0f : level;
                s.Flat = true;
                // Mesh vertices are stored row by row with DistortionMeshGridSize + 1 per row, so
                // ±1 and ±grid are the left, right, lower and upper neighbours; indices outside
                // the array are ignored.
                const int grid = DistortionMeshGridSize + 1;
                const int neighbours[4] = {int(i) - 1, int(i) + 1, int(i) - grid, int(i) + grid};
                for (int n : neighbours)
                    if (n >= 0 && n < int(mesh.VertexCount) &&
                        std::fabs(mesh.pVertexData[n].Vignette - v.Vignette) > 1.0f / 255.0f)
                        s.Flat = false;
                out.push_back(s);
            }
            FreeDistortionMeshArrays(mesh.pVertexData, mesh.pIndexData);
        }
        return out;
    }

    // Rows are bottom first as glReadPixels returns them, so y counts up from the bottom of the
    // window.
    const unsigned char* PixelAt(int x, int y) const { return &Seen.Pixels[(size_t(y) * BackW + x) * 4]; }

    // Largest difference of the read-back frame from the reference, per channel.
    float WorstError(const std::vector<Sample>& samples, float rScale = 1, float gScale = 1) const
    {
        float worst = 0;
        for (const Sample& s : samples)
        {
            const unsigned char* p = PixelAt(s.X, s.Y);
            worst = std::max(worst, std::fabs(p[0] - std::min(255.f, s.R * rScale)));
            worst = std::max(worst, std::fabs(p[1] - std::min(255.f, s.G * gScale)));
            worst = std::max(worst, std::fabs(p[2] - s.B));
        }
        return worst;
    }

    TAVTest::GLTestContext Gl;
    HMDState* Hmd = nullptr;
    TrackingStateReader Tracker;
    Ptr<GLRenderer> Renderer;
    GLuint EyeTex[2] = {0, 0};
    uint32_t FrameIndex = 0;
};

} // namespace

TEST_F(DistortionScene, FrameMatchesTheMeshReference)
{
    ASSERT_TRUE(Configure(0));
    Frame();

    // Exactly one callback per frame.
    ASSERT_EQ(1, Seen.Calls);
    EXPECT_TRUE(Seen.NullArgument);
    // The renderer's own context, the default framebuffer, the full back buffer.
    EXPECT_EQ(Renderer->DistortionContext.GLContext, Seen.Current);
    // The renderer draws in its own context, not in the test's, yet on the same default
    // framebuffer of the window.
    EXPECT_NE(Gl.Ctx, Seen.Current);
    EXPECT_EQ(0, Seen.Framebuffer);
    EXPECT_EQ(0, Seen.Viewport[0]);
    EXPECT_EQ(0, Seen.Viewport[1]);
    EXPECT_EQ(BackW, Seen.Viewport[2]);
    EXPECT_EQ(BackH, Seen.Viewport[3]);

    const std::vector<Sample> samples = ReferenceSamples();
    // More than 100 samples so the error bound is not met by an almost empty set.
    ASSERT_GT(samples.size(), 100u);
    // Up to 6 byte levels are allowed for filtering and for pixels lying a little off their
    // vertex.
    EXPECT_LE(WorstError(samples), 6.0f);

    // The left half shows the left eye only, the right half the right eye.
    for (const Sample& s : samples)
        EXPECT_EQ(s.Eye == 0, s.X < BackW / 2);
}

TEST_F(DistortionScene, VignetteDarkensTowardsTheEdge)
{
    ASSERT_TRUE(Configure(tavDistortionCap_Vignette));
    Frame();
    ASSERT_EQ(1, Seen.Calls);
    const std::vector<Sample> samples = ReferenceSamples(true);
    ASSERT_GT(samples.size(), 100u);
    // Inside the fade-free centre the picture is untouched; in the fade the
    // constant blue channel follows the vertex level (the fade is steep, so
    // a pixel's offset from its vertex costs a few percent).
    int faded = 0;
    for (const Sample& s : samples)
    {
        const unsigned char* p = PixelAt(s.X, s.Y);
        // Only vertices at full level whose neighbours share it are compared on red and blue with
        // the plain tolerance.
        if (s.Level >= 1.0f && s.Flat)
        {
            EXPECT_NEAR(s.R, p[0], 6.0f);
            EXPECT_NEAR(s.B, p[2], 6.0f);
        }
        else
        {
            ++faded;
            // Faded vertices get 6 levels plus 15 % of the eye's blue: 15.6 more for the left eye
            // (64), 34.8 for the right (192).
            EXPECT_NEAR(s.B, p[2], 6.0f + 0.15f * EyeBlue[s.Eye]);
        }
    }
    // At least ten faded samples, so the vignette is really present.
    EXPECT_GT(faded, 10);
}

TEST_F(DistortionScene, EveryFrameCallsBackOnceAndLeavesTheApplicationState)
{
    ASSERT_TRUE(Configure(0));
    // Application state that a renderer drawing in the caller's context would change.
    GLuint fbo = 0, tex = 0;
    TAV::GLLoaderContext* gl = TAV::GLLoaderContext::GetCurrent();
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl->glGenFramebuffers(1, &fbo);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glViewport(1, 2, 3, 4);
    glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    gl->glActiveTexture(GL_TEXTURE3);

    for (int i = 0; i < 3; ++i)
        Frame(true);
    EXPECT_EQ(3, Seen.Calls);

    // After three swapped frames the test's context is current again and every piece of state set
    // above is unchanged, with no GL error raised.
    EXPECT_EQ(Gl.Ctx, glXGetCurrentContext());
    GLint value = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(GLint(fbo), value);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(1, vp[0]);
    EXPECT_EQ(4, vp[3]);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(0.25f, clear[0]);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(GL_TEXTURE3, value);
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    // No program was bound by the test, so none may remain bound.
    EXPECT_EQ(0, value);
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());

    // The application framebuffer is unbound before it is deleted.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

TEST_F(DistortionScene, OverdriveBoostsRisingPixelsAndAlternatesHistory)
{
    ASSERT_TRUE(Configure(tavDistortionCap_Overdrive));
    EXPECT_EQ(0, Renderer->OverdriveIndex);
    // Eye textures are set before ReferenceSamples, because the UV mapping it uses is computed by
    // SetEyeTexture.
    SetEyeTextures();
    const std::vector<Sample> samples = ReferenceSamples();
    ASSERT_GT(samples.size(), 100u);

    // First frame: the history is black, so every channel rises by a tenth.
    Frame();
    // The history index alternates on each frame: 0 before the first, then 1, 0, 1.
    EXPECT_EQ(1, Renderer->OverdriveIndex);
    float worst = 0;
    for (const Sample& s : samples)
    {
        const unsigned char* p = PixelAt(s.X, s.Y);
        // A rise from black is boosted by 1.1, i.e. the 0.1 rise scale that GetOverdriveScales
        // reports; red and blue are checked, capped at 255.
        worst = std::max(worst, std::fabs(p[0] - std::min(255.f, s.R * 1.1f)));
        worst = std::max(worst, std::fabs(p[2] - std::min(255.f, s.B * 1.1f)));
    }
    EXPECT_LE(worst, 7.0f);

    // Second frame: the history holds the same undriven picture, no boost.
    Frame();
    EXPECT_EQ(0, Renderer->OverdriveIndex);
    EXPECT_LE(WorstError(samples), 6.0f);
    Frame();
    EXPECT_EQ(1, Renderer->OverdriveIndex);
}

TEST_F(DistortionScene, OverdriveOffWithoutVSync)
{
    // 0x1000 is the hmd cap that the swap-interval cases label vsync off.
    ASSERT_TRUE(Configure(tavDistortionCap_Overdrive, 0x1000));
    EXPECT_EQ(0, Renderer->OverdriveIndex);
    Frame(true);
    // Straight to the back buffer, and overdrive stays off.
    EXPECT_EQ(-1, Renderer->OverdriveIndex);
    EXPECT_LE(WorstError(ReferenceSamples()), 6.0f);
    // Clearing the cap afterwards does not turn overdrive back on without a new configuration.
    Hmd->RenderState.EnabledHmdCaps = 0;
    Frame();
    EXPECT_EQ(-1, Renderer->OverdriveIndex);
}

TEST_F(DistortionScene, TimewarpWithTurnedHeadShiftsTheImage)
{
    TrackingTest::SegmentImage segment(1184);
    TrackingTest::SensorSlotValues values;
    const double yaw = 0.1; // radians, head turned to the left (about +y)
    // A rotation by yaw about +y as a unit quaternion: sin and cos of half the angle, 0.05 rad
    // each.
    values.Orientation = TAV::Quatd(0, std::sin(yaw / 2), 0, std::cos(yaw / 2));
    // The sample is stamped with the current time so the tracker treats it as fresh.
    values.Time = TAV::Timer::GetSeconds();
    values.Status = tavStatus_OrientationTracked | tavStatus_HmdConnected;
    TrackingTest::PublishSensor(segment, 2, values);

    // Untracked first: identity matrices, the plain picture.
    ASSERT_TRUE(Configure(tavDistortionCap_Timewarp));
    Frame();
    const std::vector<Sample> samples = ReferenceSamples();
    ASSERT_GT(samples.size(), 100u);
    EXPECT_LE(WorstError(samples), 6.0f);

    // From here the tracker reads the published orientation, and timewarp uses it on the next
    // frame.
    Tracker.SetSources(segment.AsCombined(), nullptr);
    Frame();
    // Content moves right across the view when the head turns left: every
    // pixel now shows what was rendered further left.
    int left = 0, right = 0;
    for (const Sample& s : samples)
    {
        // Red is the texture column, so a red lower than the reference by more than 8 levels means
        // the pixel shows content from further left.
        const int r = PixelAt(s.X, s.Y)[0];
        if (r < s.R - 8)
            ++left;
        else if (r > s.R + 8)
            ++right;
    }
    // Over half the samples must shift, and none the other way.
    EXPECT_GT(left, int(samples.size()) / 2);
    EXPECT_EQ(0, right);
}

TEST_F(DistortionScene, LatencyPixelFollowsTheDisplayRotation)
{
    struct Case
    {
        int Rotation;
        // The pixel expected to carry the latency colour for that rotation, e.g. the top-right
        // corner at 0 degrees.
        int X, Y; // window coordinates, y up
    };
    const Case cases[] = {
        {0, BackW - 1, BackH - 1},
        {90, BackW - 1, 0},
        {180, 0, 0},
        {270, 0, BackH - 1},
    };
    for (const Case& c : cases)
    {
        // Rotation and a black clear colour are set before Configure, which reads them; black
        // keeps the pixel next to the corner dark.
        Hmd->RenderState.RenderInfo.DisplayRotation = c.Rotation;
        Hmd->RenderState.ClearColor[0] = Hmd->RenderState.ClearColor[1] = Hmd->RenderState.ClearColor[2] = 0;
        ASSERT_TRUE(Configure(0));
        const unsigned char colour[3] = {200, 0, 0};
        Renderer->SetLatencyTest2Color(colour);
        Frame();
        // The callback reads before the pixel is drawn; read the back buffer now.
        ASSERT_TRUE(Renderer->DistortionContext.Bind());
        unsigned char px[4] = {0, 0, 0, 0};
        glReadBuffer(GL_BACK);
        glReadPixels(c.X, c.Y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        unsigned char inner[4] = {0, 0, 0, 0};
        // One pixel inwards horizontally, so that a patch wider than one pixel would fail the
        // check below.
        glReadPixels(c.X == 0 ? 1 : c.X - 1, c.Y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inner);
        Gl.MakeCurrent();
        EXPECT_NEAR(200, px[0], 2) << c.Rotation;
        EXPECT_NEAR(200, px[1], 2) << c.Rotation;
        // Adding 0 prints the byte as a number if the check fails.
        EXPECT_LT(inner[0] + 0, 150) << c.Rotation;
        // Clears the colour so the next case starts without a latency pixel.
        Renderer->SetLatencyTest2Color(nullptr);
    }
}

TEST_F(DistortionScene, ReconfiguringDeletesTheOldVertexArraysAndFramebuffer)
{
    ASSERT_TRUE(Configure(tavDistortionCap_Overdrive));
    Frame();
    // Overdrive gives the renderer a framebuffer, so both names exist after a frame.
    const GLuint oldVao = Renderer->MeshVAOs[0];
    const GLuint oldFbo = Renderer->OverdriveFramebuffer;
    ASSERT_NE(0u, oldVao);
    ASSERT_NE(0u, oldFbo);

    ASSERT_TRUE(Configure(tavDistortionCap_Overdrive));
    // After reconfiguring, the vertex array slot is expected to stay empty until the next frame.
    EXPECT_EQ(0u, Renderer->MeshVAOs[0]);
    ASSERT_TRUE(Renderer->DistortionContext.Bind());
    TAV::GLLoaderContext* gl = TAV::GLLoaderContext::GetCurrent();
    // Names are checked in the renderer's context, where they were made.
    EXPECT_FALSE(gl->glIsVertexArray(oldVao));
    // A new framebuffer may get the same name again, so deletion is only checked when the name
    // changed.
    if (Renderer->OverdriveFramebuffer != oldFbo)
    {
        EXPECT_FALSE(gl->glIsFramebuffer(oldFbo));
    }
    Gl.MakeCurrent();

    // And the new configuration draws.
    Frame();
    // The 1.1 scales and a bound of 30 accept the first frame after reconfiguration whether it is
    // boosted or not.
    EXPECT_LE(WorstError(ReferenceSamples(), 1.1f, 1.1f), 30.0f);
}

// The render device hands the runtime an X connection of its own, which
// the GL context is not current on: the frame must still reach the window,
// and that connection must not collect an error per frame.
// Reads the window back from the screen, so it runs on an X server of its
// own: on the shared one another test's window may cover it.
class PrivateDistortionScene : public DistortionScene
{
protected:
    // DISPLAY points at the private server only while the base SetUp creates the window and
    // context, then goes back to its earlier value or is unset.
    void SetUp() override
    {
        if (!Server.Start())
            GTEST_SKIP() << "no Xvfb to start";
        const char* shared = std::getenv("DISPLAY");
        const std::string saved = shared ? shared : "";
        ::setenv("DISPLAY", Server.DisplayName().c_str(), 1);
        DistortionScene::SetUp();
        if (shared)
            ::setenv("DISPLAY", saved.c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

    // The window and context go before their server does.
    void TearDown() override
    {
        // The renderer and textures go first, then the test window and context, and the server
        // last.
        DistortionScene::TearDown();
        Gl.Destroy();
        Server.Stop();
    }

    DisplayTest::PrivateXServer Server;
};

TEST_F(PrivateDistortionScene, SwapPresentsOnTheContextsDisplayNotTheConfiguredConnection)
{
    ::Display* other = XOpenDisplay(Server.DisplayName().c_str());
    ASSERT_NE(nullptr, other);
    // Mapped, so the window holds what is presented and can be read back.
    XMapWindow(Gl.Dpy, Gl.Win);
    // XSync makes the map reach the server before anything is presented.
    XSync(Gl.Dpy, False);
    ASSERT_TRUE(Configure(0, 0, other));
    // The renderer keeps the separate connection it was given.
    EXPECT_EQ(other, Renderer->Params.Disp) << "the configured connection is kept";

    int errors = -1;
    {
        // The trap counts X errors on the separate connection only, over the three swapped frames.
        TAV::Display::ScopedXErrorTrap trap(other);
        for (int i = 0; i < 3; ++i)
            Frame(true);
        errors = trap.ErrorCount();
    }
    EXPECT_EQ(0, errors);
    EXPECT_EQ(3, Seen.Calls);
    EXPECT_EQ(Gl.Ctx, glXGetCurrentContext());

    // The window shows the frame the callback read from the back buffer.
    XImage* shown = XGetImage(Gl.Dpy, Gl.Win, 0, 0, BackW, BackH, AllPlanes, ZPixmap);
    ASSERT_NE(nullptr, shown);
    int differing = 0, lit = 0;
    for (int y = 0; y < BackH; ++y)
        for (int x = 0; x < BackW; ++x)
        {
            // XImage rows run top down while PixelAt counts from the bottom, hence row BackH - 1 -
            // y.
            const unsigned long pixel = XGetPixel(shown, x, BackH - 1 - y);
            const unsigned char* expected = PixelAt(x, y);
            // The shifts take red from bits 16-23, green from 8-15 and blue from 0-7 of the pixel.
            const int r = int((pixel & shown->red_mask) >> 16), g = int((pixel & shown->green_mask) >> 8),
                      b = int(pixel & shown->blue_mask);
            if (r != expected[0] || g != expected[1] || b != expected[2])
                ++differing;
            if (expected[0] + expected[1] + expected[2] > 0)
                ++lit;
        }
    XDestroyImage(shown);
    EXPECT_EQ(0, differing);
    // At least a quarter of the window must be non-black, so an all-black window does not pass.
    EXPECT_GT(lit, BackW * BackH / 4) << "the distorted picture covers much of the window";

    // Rendering off before the connection goes, as the view does.
    Renderer.Clear();
    Gl.MakeCurrent();
    XCloseDisplay(other);
}

// Asking for the caller's visual costs GLX round trips; only making the
// renderer's own context needs it, not saving the caller's context around
// every frame or reconfiguration.
TEST_F(DistortionScene, TheCallersVisualIsAskedOnlyToMakeTheOwnContext)
{
    // A fresh renderer is made before the counter, so that the counter sees the creation of its
    // own context in the first Configure.
    Renderer = *static_cast<GLRenderer*>(GLRenderer::Create());
    Renderer->PostDistortionCallback = RecordFrame;
    TAVTest::VisualQueryCounter queries;
    ASSERT_TRUE(Configure(tavDistortionCap_Vignette));
    // One query for the first configuration; reconfiguring, four frames and releasing the renderer
    // add none.
    EXPECT_EQ(1, queries.Count());
    ASSERT_TRUE(Configure(tavDistortionCap_Vignette));
    EXPECT_EQ(1, queries.Count()) << "a new configuration keeps the own context";
    for (int i = 0; i < 4; ++i)
        Frame(true);
    EXPECT_EQ(4, Seen.Calls);
    EXPECT_EQ(1, queries.Count()) << "frames only save and bind the caller's context again";
    EXPECT_EQ(Gl.Ctx, glXGetCurrentContext());
    Renderer.Clear();
    EXPECT_EQ(1, queries.Count());
    EXPECT_EQ(Gl.Ctx, glXGetCurrentContext());
}

TEST_F(DistortionScene, ConfigurationWithoutDisplayOrVisualFails)
{
    // No display anywhere: neither in the configuration nor current.
    Renderer = *static_cast<GLRenderer*>(GLRenderer::Create());
    // Nothing is current, so neither the configuration nor a current context offers a display.
    TAVTest::GLTestContext::ReleaseCurrent(Gl.Dpy);
    tavGLConfig config;
    std::memset(&config, 0, sizeof(config));
    config.OGL.Header.API = tavRenderAPI_OpenGL;
    config.OGL.Header.BackBufferSize = tavSizei{BackW, BackH};
    EXPECT_FALSE(Renderer->Initialize(&config.Config, &Tracker, &Hmd->TimeManager, &Hmd->RenderState));

    // A display but no current context (hence no visual): refused, no GLX crash.
    config.OGL.Disp = Gl.Dpy;
    // With a display but no current context there is no visual to match; no context is made and
    // nothing is left current.
    EXPECT_FALSE(Renderer->Initialize(&config.Config, &Tracker, &Hmd->TimeManager, &Hmd->RenderState));
    EXPECT_EQ(nullptr, Renderer->DistortionContext.GLContext);
    EXPECT_EQ(nullptr, glXGetCurrentContext());
    // Ending a frame of an unconfigured renderer draws nothing and calls nothing back.
    Renderer->PostDistortionCallback = RecordFrame;
    // The unconfigured renderer's EndFrame must not call the callback.
    Renderer->EndFrame(1, true);
    EXPECT_EQ(0, Seen.Calls);

    // Missing pieces are refused before anything is touched.
    Gl.MakeCurrent();
    EXPECT_FALSE(Renderer->Initialize(nullptr, &Tracker, &Hmd->TimeManager, &Hmd->RenderState));
    EXPECT_FALSE(Renderer->Initialize(&config.Config, nullptr, &Hmd->TimeManager, &Hmd->RenderState));
    EXPECT_FALSE(Renderer->Initialize(&config.Config, &Tracker, nullptr, &Hmd->RenderState));
    EXPECT_FALSE(Renderer->Initialize(&config.Config, &Tracker, &Hmd->TimeManager, nullptr));
    EXPECT_EQ(Gl.Ctx, glXGetCurrentContext());
}

TEST_F(DistortionScene, EyeTextureViewportAndFlip)
{
    ASSERT_TRUE(Configure(0));
    struct Case
    {
        UInt32 Caps;
        bool Flipped;
    };
    const Case cases[] = {{0, true}, {tavDistortionCap_NoVFlip, false}};
    for (const Case& c : cases)
    {
        Hmd->RenderState.DistortionCaps = c.Caps;
        tavGLTexture t;
        std::memset(&t, 0, sizeof(t));
        t.OGL.Header.TextureSize = tavSizei{1200, 1200};
        t.OGL.Header.RenderViewport = tavRecti{0, 0, 1000, 1100};
        t.OGL.TexId = EyeTex[1];
        Renderer->SetEyeTexture(1, &t.Texture);
        const GLRenderer::EyeRecord& rec = Renderer->Eyes[1];
        // The viewport's y is measured from the other edge: 1200 - (0 + 1100) = 100, with its
        // height kept at 1100, for both flip settings.
        EXPECT_EQ(100, rec.RenderViewport.y);
        EXPECT_EQ(1100, rec.RenderViewport.h);

        // The expected mapping comes from the eye's field of view and the converted viewport;
        // without NoVFlip the y scale is negated and the offset becomes 1 - offset.
        const ScaleAndOffset2D uv = UvScaleAndOffsetFromNdc(
            NdcScaleAndOffsetFromFov(ToFov(Hmd->RenderState.EyeRenderDesc[1].Fov)), Vector2<int>(0, 100),
            Size<int>(1000, 1100), Size<int>(1200, 1200));
        EXPECT_FLOAT_EQ(uv.Scale.x, rec.UVScale.x);
        EXPECT_FLOAT_EQ(c.Flipped ? -uv.Scale.y : uv.Scale.y, rec.UVScale.y);
        EXPECT_FLOAT_EQ(c.Flipped ? 1 - uv.Offset.y : uv.Offset.y, rec.UVOffset.y);
        EXPECT_EQ(EyeTex[1], Renderer->EyeTextures[1]->TexId);
        // The texture id comes from the application, and the record marks it external.
        EXPECT_TRUE(Renderer->EyeTextures[1]->IsExternal);
    }
    // A null texture leaves the previous one.
    Renderer->SetEyeTexture(1, nullptr);
    EXPECT_EQ(EyeTex[1], Renderer->EyeTextures[1]->TexId);
}

TEST(HmdDistortionRenderer, CreatorsAndBaseOperations)
{
    // Only the OpenGL slot of the creator table has a creator.
    for (int api = 0; api < tavRenderAPI_Count; ++api)
        EXPECT_EQ(api == tavRenderAPI_OpenGL, TAV::CAPI::RendererCreators[api] != nullptr) << api;

    // Rising pixels are boosted by 0.1, falling ones by 0.05.
    float rise = 0, fall = 0;
    TAV::CAPI::DistortionRenderer::GetOverdriveScales(rise, fall);
    EXPECT_FLOAT_EQ(0.1f, rise);
    EXPECT_FLOAT_EQ(0.05f, fall);
    // A target already past returns 0 at once, and so does a finish-and-wait to time 0.
    EXPECT_EQ(0.0, TAV::CAPI::DistortionRenderer::SpinWaitUntil(TAV::Timer::GetSeconds() - 1.0));
    EXPECT_EQ(0.0, TAV::CAPI::DistortionRenderer::FinishAndWaitUntil(0.0));
    // A target 2 ms ahead takes a positive wait and does not return before that time.
    const double target = TAV::Timer::GetSeconds() + 0.002;
    EXPECT_GT(TAV::CAPI::DistortionRenderer::SpinWaitUntil(target), 0.0);
    EXPECT_GE(TAV::Timer::GetSeconds(), target);
}

// A context current on a pbuffer whose configuration has no X visual: the
// renderer cannot make a matching context and must refuse, not crash.
TEST_F(DistortionScene, SavedContextWithoutVisualFailsTheConfiguration)
{
    int count = 0;
    GLXFBConfig* configs = glXGetFBConfigs(Gl.Dpy, DefaultScreen(Gl.Dpy), &count);
    GLXFBConfig chosen = nullptr;
    // Looks for an RGBA configuration that can back a pbuffer but has no visual id; the test is
    // skipped where none exists.
    for (int i = 0; configs && i < count && !chosen; ++i)
    {
        int drawable = 0, visual = 0, render = 0;
        glXGetFBConfigAttrib(Gl.Dpy, configs[i], GLX_DRAWABLE_TYPE, &drawable);
        glXGetFBConfigAttrib(Gl.Dpy, configs[i], GLX_VISUAL_ID, &visual);
        glXGetFBConfigAttrib(Gl.Dpy, configs[i], GLX_RENDER_TYPE, &render);
        if ((drawable & GLX_PBUFFER_BIT) && visual == 0 && (render & GLX_RGBA_BIT))
            chosen = configs[i];
    }
    if (!chosen)
    {
        if (configs)
            XFree(configs);
        GTEST_SKIP() << "every pbuffer configuration has a visual here";
    }
    const int pbAttribs[] = {GLX_PBUFFER_WIDTH, 16, GLX_PBUFFER_HEIGHT, 16, None};
    GLXPbuffer pbuffer = glXCreatePbuffer(Gl.Dpy, chosen, pbAttribs);
    GLXContext context = glXCreateNewContext(Gl.Dpy, chosen, GLX_RGBA_TYPE, nullptr, True);
    // The array is freed once the pbuffer and context are made; the chosen entry is not used after
    // this.
    XFree(configs);
    ASSERT_TRUE(pbuffer);
    ASSERT_TRUE(context);
    ASSERT_TRUE(glXMakeContextCurrent(Gl.Dpy, pbuffer, pbuffer, context));

    // The renderer cannot make a context matching one without a visual, so Configure fails without
    // one, leaves the caller's context and pbuffer current, and logs the reason.
    EXPECT_FALSE(Configure(0));
    EXPECT_EQ(nullptr, Renderer->DistortionContext.GLContext);
    EXPECT_EQ(context, glXGetCurrentContext());
    EXPECT_EQ(pbuffer, glXGetCurrentDrawable());
    EXPECT_NE(std::string::npos, TAVTest::TakeLog().find("[Context] Unable to obtain x11 visual from context"));

    // The pbuffer context is released and destroyed before the test context is made current again.
    glXMakeContextCurrent(Gl.Dpy, None, None, nullptr);
    glXDestroyContext(Gl.Dpy, context);
    glXDestroyPbuffer(Gl.Dpy, pbuffer);
    Gl.MakeCurrent();
}

TEST_F(DistortionScene, MeshVerticesCarryVignetteAndTimewarpFraction)
{
    struct Case
    {
        UInt32 Caps;
    };
    const Case cases[] = {{0}, {tavDistortionCap_Vignette}, {tavDistortionCap_Vignette | tavDistortionCap_Srgb}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Configure(c.Caps));
        DistortionMesh mesh;
        const tavEyeRenderDesc& desc = Hmd->RenderState.EyeRenderDesc[0];
        ASSERT_TRUE(CreateDistortionMesh(Hmd->RenderState.RenderInfo, Hmd->RenderState.Distortion[0],
                                         StereoEye_Left, c.Caps, &mesh, ToFov(desc.Fov)));

        // The vertex and index buffers belong to the renderer's context, so they are read there
        // and the test context restored after.
        ASSERT_TRUE(Renderer->DistortionContext.Bind());
        TAV::GLLoaderContext* gl = TAV::GLLoaderContext::GetCurrent();
        std::vector<GLRenderer::MeshVertex> vertices(mesh.VertexCount);
        // The buffer sizes must equal one GPU vertex, or one 16-bit index, per mesh element.
        ASSERT_EQ(sizeof(GLRenderer::MeshVertex) * mesh.VertexCount, Renderer->MeshVertices[0]->GetSize());
        gl->glBindBuffer(GL_ARRAY_BUFFER, Renderer->MeshVertices[0]->GLBuffer);
        gl->glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vertices.size() * sizeof(vertices[0])), vertices.data());
        std::vector<UInt16> indices(mesh.IndexCount);
        ASSERT_EQ(sizeof(UInt16) * mesh.IndexCount, Renderer->MeshIndices[0]->GetSize());
        gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Renderer->MeshIndices[0]->GLBuffer);
        gl->glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(indices.size() * 2), indices.data());
        gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
        Gl.MakeCurrent();

        int faded = 0;
        for (UInt32 i = 0; i < mesh.VertexCount; ++i)
        {
            const DistortionMeshVertex& src = mesh.pVertexData[i];
            const GLRenderer::MeshVertex& v = vertices[i];
            ASSERT_EQ(src.ScreenPos.x, v.Pos[0]);
            ASSERT_EQ(src.ScreenPos.y, v.Pos[1]);
            ASSERT_EQ(src.TanAngleRed.x, v.TexR[0]);
            ASSERT_EQ(src.TanAngleGreen.y, v.TexG[1]);
            ASSERT_EQ(src.TanAngleBlue.x, v.TexB[0]);
            // Without vignette the colour is 255. With it, the value is int(v * 255.99), and with
            // sRGB v is raised to the power 2.1 first: 0.5 gives 127 plainly and 0.5^2.1 ≈ 0.233,
            // giving 59.
            int level = 255;
            if (c.Caps & tavDistortionCap_Vignette)
            {
                float vig = src.Vignette;
                if ((c.Caps & tavDistortionCap_Srgb) && vig > 0)
                    vig = std::pow(vig, 2.0999999046325684f);
                level = vig > 0 ? int(vig * 255.99f) : 0;
            }
            faded += level < 255;
            ASSERT_EQ(level, v.Col[0]) << i;
            ASSERT_EQ(level, v.Col[1]);
            ASSERT_EQ(level, v.Col[2]);
            // Alpha carries the timewarp fraction quantised the same way.
            ASSERT_EQ(int(255.99f * src.TimewarpFraction), v.Col[3]) << i;
        }
        EXPECT_EQ(0, std::memcmp(indices.data(), mesh.pIndexData, indices.size() * 2));
        // Faded vertices occur if and only if vignette is on.
        EXPECT_EQ((c.Caps & tavDistortionCap_Vignette) != 0, faded > 0);
        FreeDistortionMeshArrays(mesh.pVertexData, mesh.pIndexData);
    }
}

TEST_F(DistortionScene, LatencyPatchesComeAfterTheCallback)
{
    ASSERT_TRUE(Configure(0));
    const unsigned char colour[3] = {100, 0, 0};
    Renderer->SetLatencyTestColor(colour);
    Frame();
    ASSERT_EQ(1, Seen.Calls);
    // Patch centres at NDC (-0.5, 0) and (0.5, 0); scale 0.3 in each direction.
    const int cx[2] = {BackW / 4, BackW * 3 / 4};
    for (int x : cx)
    {
        const unsigned char* before = PixelAt(x, BackH / 2);
        // In the frame the callback read, the patch centres still show the gradient (channels
        // differ), so the patches are drawn after the callback.
        EXPECT_FALSE(before[0] == before[1] && before[1] == before[2]) << x;
    }
    ASSERT_TRUE(Renderer->DistortionContext.Bind());
    for (int x : cx)
    {
        unsigned char px[4];
        glReadPixels(x, BackH / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        EXPECT_NEAR(99, px[0], 2) << x;
        EXPECT_NEAR(99, px[1], 2) << x;
        EXPECT_NEAR(99, px[2], 2) << x;
    }
    // Outside the patches the distorted picture stays.
    unsigned char outside[4];
    // 0.35 * 200 = 70 pixels above the centre, beyond the patch's 0.3 * 200 = 60, where the
    // picture must still show.
    glReadPixels(BackW / 4, BackH / 2 + int(0.35f * BackH / 2), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside);
    EXPECT_FALSE(outside[0] == outside[1] && outside[1] == outside[2]);
    Gl.MakeCurrent();

    Renderer->SetLatencyTestColor(nullptr);
    // A null colour ends the latency test.
    EXPECT_FALSE(Renderer->LatencyTestActive);
}

TEST_F(DistortionScene, TimedStartMeasuresTwelveFramesThenWaits)
{
    ASSERT_TRUE(Configure(tavDistortionCap_Timewarp | tavDistortionCap_TimedStart));
    Hmd->TimeManager.DistortionTimes.Clear();
    for (int i = 0; i < 12; ++i)
    {
        // Each of the first twelve frames adds one distortion time.
        EXPECT_EQ(i, Hmd->TimeManager.DistortionTimes.GetCount());
        Frame();
    }
    EXPECT_EQ(12, Hmd->TimeManager.DistortionTimes.GetCount());
    EXPECT_GT(Hmd->TimeManager.DistortionTimeMedian, 0.0);
    // Further frames wait instead of measuring, and still draw.
    Frame();
    Frame();
    // Two more frames are drawn, but the count of times stays at twelve.
    EXPECT_EQ(14, Seen.Calls);
    EXPECT_EQ(12, Hmd->TimeManager.DistortionTimes.GetCount());

    // Without waits nothing is measured.
    ASSERT_TRUE(Configure(tavDistortionCap_Timewarp | tavDistortionCap_TimedStart | tavDistortionCap_NoWaits));
    Hmd->TimeManager.DistortionTimes.Clear();
    Frame();
    EXPECT_EQ(0, Hmd->TimeManager.DistortionTimes.GetCount());
}

namespace {

// Stand-ins for the swap-control entry points: the interval the driver
// reports and every interval the renderer sets.
struct SwapControlLog
{
    int Reported = 0;
    std::vector<int> Set;
};
SwapControlLog SwapLog;
// The driver's query, kept so FakeQueryDrawable can pass on every attribute except the swap
// interval.
PFNGLXQUERYDRAWABLEPROC RealQueryDrawable = nullptr;

int FakeGetSwapIntervalMESA() { return SwapLog.Reported; }
int FakeSwapIntervalMESA(unsigned int interval)
{
    SwapLog.Set.push_back(int(interval));
    return 0;
}
// Other attributes go to the driver: the context record asks for the configuration.
void FakeQueryDrawable(::Display* display, GLXDrawable drawable, int attribute, unsigned int* value)
{
    if (attribute == GLX_SWAP_INTERVAL_EXT)
        *value = unsigned(SwapLog.Reported);
    else
        RealQueryDrawable(display, drawable, attribute, value);
}
void FakeSwapIntervalEXT(::Display*, GLXDrawable, int interval) { SwapLog.Set.push_back(interval); }

} // namespace

TEST_F(DistortionScene, SwapIntervalIsSetForTheSwapAndRestored)
{
    ASSERT_TRUE(Configure(0));
    // Empties the log, so the final check sees only messages from the frames.
    TAVTest::TakeLog();
    TAV::GLLoaderContext* gl = TAV::GLLoaderContext::GetCurrent();
    const bool hadMesa = gl->HasGLXMESASwapControl, hadExt = gl->HasGLXEXTSwapControl;
    const auto realGetMesa = gl->glXGetSwapIntervalMESA;
    const auto realSetMesa = gl->glXSwapIntervalMESA;
    const auto realQuery = gl->glXQueryDrawable;
    RealQueryDrawable = realQuery;
    const auto realSetExt = gl->glXSwapIntervalEXT;
    // The loader context's entry points are replaced, so the renderer calls the fakes; the real
    // ones saved above are put back at the end.
    gl->glXGetSwapIntervalMESA = FakeGetSwapIntervalMESA;
    gl->glXSwapIntervalMESA = FakeSwapIntervalMESA;
    gl->glXQueryDrawable = FakeQueryDrawable;
    gl->glXSwapIntervalEXT = FakeSwapIntervalEXT;

    struct Case
    {
        const char* What;
        bool Mesa, Ext;
        UInt32 HmdCaps;
        int Reported;
        std::vector<int> Expected;
    };
    // Where the driver's interval differs from the one wanted (1 with vsync, 0 with 0x1000), it is
    // set before the swap and the reported value set back after. Nothing is set when they match,
    // Mesa's call is taken when both exist, and nothing happens with neither.
    const Case cases[] = {
        {"vsync on, driver at 0", true, false, 0, 0, {1, 0}},
        {"vsync on, already 1", true, false, 0, 1, {}},
        {"vsync off, driver at 1", true, false, 0x1000, 1, {0, 1}},
        {"EXT only, vsync on", false, true, 0, 0, {1, 0}},
        {"EXT only, vsync off, already 0", false, true, 0x1000, 0, {}},
        {"both: Mesa's is used", true, true, 0x1000, 2, {0, 2}},
        {"neither", false, false, 0, 0, {}},
    };
    for (const Case& c : cases)
    {
        gl->HasGLXMESASwapControl = c.Mesa;
        gl->HasGLXEXTSwapControl = c.Ext;
        Hmd->RenderState.EnabledHmdCaps = c.HmdCaps;
        // The log is reset per case and given the interval the driver reports.
        SwapLog = SwapControlLog();
        SwapLog.Reported = c.Reported;
        Frame(true);
        EXPECT_EQ(c.Expected, SwapLog.Set) << c.What;
    }

    gl->HasGLXMESASwapControl = hadMesa;
    gl->HasGLXEXTSwapControl = hadExt;
    gl->glXGetSwapIntervalMESA = realGetMesa;
    gl->glXSwapIntervalMESA = realSetMesa;
    gl->glXQueryDrawable = realQuery;
    gl->glXSwapIntervalEXT = realSetExt;
    EXPECT_EQ(Gl.Ctx, glXGetCurrentContext());
    // No "Unable to obtain" message: the forwarded queries still let the renderer read the
    // drawable's configuration.
    EXPECT_EQ(std::string::npos, TAVTest::TakeLog().find("Unable to obtain"));
}
