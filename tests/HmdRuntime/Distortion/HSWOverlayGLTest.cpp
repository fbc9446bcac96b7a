// The OpenGL warning overlay draws the warning picture into an eye texture
// through a context of its own, leaves the application's context as it was,
// and comes back with a fresh context after its graphics were released.

// gtest and the tracking records before X11's headers and their macros.
#include <gtest/gtest.h>

#include "HmdRuntime/TAV_CAPI_HMDState.h"

#include "HmdRuntime/TAV_CAPI_GL_HSWDisplay.h"
#include "../GL/GLTestContext.h"
#include "../GL/VisualQueryCounter.h"

#ifdef Status
#undef Status
#endif

#include <cstring>
#include <vector>

namespace {

using namespace TAV;
// Runs the GL warning overlay against a real GLX context. The fixture builds a debug headset
// state, a blue 256 x 256 eye texture and an overlay that is initialised and updated through a
// scripted environment. Each test calls Render, reads the texture back and counts texels that are
// no longer blue. The overlay draws through a context it makes for itself, so the tests check that
// the application's context and its bindings survive, that a release drops that context and the
// picture, and that the next draw makes a new context. The last tests cover the TGA loader and how
// the flip setting moves the title.
typedef TAV::CAPI::GL::HSWDisplay GLOverlay;

// Side of the square eye texture; every helper below indexes texels as (y * TexSize + x) * 4 RGBA
// bytes.
const int TexSize = 256;

// One user whose record the service keeps; a clock the test moves.
class ClockOnly : public CAPI::HSWDisplay::Environment
{
public:
    // Seconds returned by Now, starting at 50; tests move it forward so that time-dependent calls
    // such as Dismiss become allowed.
    double Clock = 50.0;
    // Holds whatever SetInt last stored, and GetInt hands it back for any key, so the overlay
    // reads back its own saved value.
    int Record = 0;
    double Now() override { return Clock; }
    int32_t SystemTimeSeconds() override { return 1; }
    bool HasHmdState() override { return true; }
    uint32_t OfferedHmdCaps() override { return 0; }
    bool HasProfile() override { return true; }
    bool GetProfileUser(String& user) override
    {
        user = "tester";
        return true;
    }
    // Profile booleans fall back to the caller's default.
    bool GetProfileBool(const char*, bool d) override { return d; }
    int GetInt(const char*, int) override { return Record; }
    bool SetInt(const char*, int v) override
    {
        Record = v;
        return true;
    }
    tavTrackingState GetTrackingState(double) override
    {
        tavTrackingState s;
        // Zeroed so every field of the returned state has a defined value.
        std::memset(&s, 0, sizeof(s));
        return s;
    }
};

class OverlayScene : public ::testing::Test
{
protected:
    // The order matters: the eye render descriptions must exist before the overlay is created from
    // the render state, the eye texture is made while the test context is current, and Initialize
    // takes that context's display. Initialize and the first Update must both succeed before any
    // test renders.
    void SetUp() override
    {
        // Without a display the test is skipped; gtest still runs TearDown, which then finds
        // Gl.Ctx, Overlay and Hmd empty and does nothing with them.
        if (!Gl.Create(320, 200))
            GTEST_SKIP() << "no GLX context";
        Hmd = CAPI::HMDState::CreateDebug(3);
        ASSERT_NE(nullptr, Hmd);
        for (int eye = 0; eye < 2; ++eye)
            Hmd->RenderState.EyeRenderDesc[eye] =
                CAPI::MakeEyeRenderDesc(Hmd->RenderState, eye, Hmd->HmdDesc->RecommendedFov[eye]);
        glGenTextures(1, &Tex);
        Fill();
        // Create returns the base type, and the cast gives the tests the GL fields such as Context
        // and WarningTexture.
        Overlay = *static_cast<GLOverlay*>(CAPI::HSWDisplay::Create(1, nullptr, &Hmd->RenderState, &Env));
        tavGLConfig config;
        // Zeroed so that every field not set here holds zero.
        std::memset(&config, 0, sizeof(config));
        config.OGL.Header.API = tavRenderAPI_OpenGL;
        config.OGL.Header.BackBufferSize = tavSizei{320, 200};
        config.OGL.Disp = Gl.Dpy;
        ASSERT_TRUE(Overlay->Initialize(&config.Config));
        ASSERT_TRUE(Overlay->Update(nullptr, true));
    }

    void TearDown() override
    {
        // Shutdown runs before the last reference goes, while the test context still exists.
        if (Overlay)
            Overlay->Shutdown();
        Overlay.Clear();
        if (Gl.Ctx)
        {
            // A test may leave no context current, and glDeleteTextures needs one.
            Gl.MakeCurrent();
            glDeleteTextures(1, &Tex);
        }
        delete Hmd;
    }

    // The eye texture, solid blue.
    void Fill()
    {
        std::vector<unsigned char> texels(size_t(TexSize) * TexSize * 4);
        for (size_t i = 0; i < texels.size(); i += 4)
        {
            texels[i] = 0;
            texels[i + 1] = 0;
            texels[i + 2] = 255;
            texels[i + 3] = 255;
        }
        glBindTexture(GL_TEXTURE_2D, Tex);
        // There is only level 0, and the default minifying filter would need mipmaps; linear
        // filtering keeps the texture complete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, TexSize, TexSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    std::vector<unsigned char> Read()
    {
        std::vector<unsigned char> texels(size_t(TexSize) * TexSize * 4);
        glBindTexture(GL_TEXTURE_2D, Tex);
        // Rows are 256 x 4 bytes, so alignment 1 changes nothing at this size but keeps the read
        // exact for any width.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texels;
    }

    // Describes Tex to the overlay as an eye texture; the default viewport covers all of it, and a
    // smaller one limits where the overlay may draw.
    tavTexture EyeTexture(tavRecti viewport = tavRecti{0, 0, TexSize, TexSize})
    {
        tavGLTexture t;
        std::memset(&t, 0, sizeof(t));
        t.OGL.Header.API = tavRenderAPI_OpenGL;
        t.OGL.Header.TextureSize = tavSizei{TexSize, TexSize};
        t.OGL.Header.RenderViewport = viewport;
        t.OGL.TexId = Tex;
        return t.Texture;
    }

    // Texels that are no longer the plain blue, in columns [x0, x1).
    static int Changed(const std::vector<unsigned char>& t, int x0, int x1)
    {
        int n = 0;
        for (int y = 0; y < TexSize; ++y)
            for (int x = x0; x < x1; ++x)
            {
                const unsigned char* p = &t[(size_t(y) * TexSize + x) * 4];
                // Pure blue is (0, 0, 255); a tolerance of 8 on each channel absorbs rounding, so
                // only real drawing counts.
                if (p[0] > 8 || p[1] > 8 || p[2] < 247)
                    ++n;
            }
        return n;
    }

    TAVTest::GLTestContext Gl;
    CAPI::HMDState* Hmd = nullptr;
    ClockOnly Env;
    // Owns the overlay; TearDown shuts it down before releasing it.
    Ptr<GLOverlay> Overlay;
    GLuint Tex = 0;
};

} // namespace

TEST_F(OverlayScene, DrawsTheWarningIntoTheEyeTexture)
{
    tavTexture t = EyeTexture();
    Overlay->Render(0, &t);
    const std::vector<unsigned char> texels = Read();

    // The picture's translucent dark background over the blue in the middle...
    const unsigned char* centre = &texels[(size_t(TexSize / 2) * TexSize + TexSize / 2) * 4];
    // A blue value under 200 means something darker was blended over the full 255 blue.
    EXPECT_LT(centre[2], 200);
    // ...with light text somewhere, and the corners untouched.
    int light = 0;
    // The background has red and green at 0, so texels with both channels above 150 can only come
    // from the picture's light text.
    for (size_t i = 0; i < texels.size(); i += 4)
        if (texels[i] > 150 && texels[i + 1] > 150)
            ++light;
    EXPECT_GT(light, 50);
    // Texel 0 is the corner at (0, 0); the check on top looks at the opposite corner at (255,
    // 255).
    EXPECT_EQ(0, texels[0]);
    EXPECT_EQ(255, texels[2]);
    const unsigned char* top = &texels[(size_t(TexSize - 1) * TexSize + TexSize - 1) * 4];
    EXPECT_EQ(255, top[2]);

    ASSERT_TRUE(Overlay->WarningTexture);
    // The picture loaded for drawing has the 1024 x 512 size that the embedded image decodes to.
    EXPECT_EQ(1024, Overlay->WarningTexture->GetWidth());
    EXPECT_EQ(512, Overlay->WarningTexture->GetHeight());
}

TEST_F(OverlayScene, KeepsToTheRenderViewport)
{
    // The viewport covers only the left 128 columns.
    tavTexture t = EyeTexture(tavRecti{0, 0, TexSize / 2, TexSize});
    Overlay->Render(1, &t);
    const std::vector<unsigned char> texels = Read();
    // The left half must show the panel, and columns 128 to 255 must have 0 changed texels.
    EXPECT_GT(Changed(texels, 0, TexSize / 2), 1000);
    EXPECT_EQ(0, Changed(texels, TexSize / 2, TexSize));
}

TEST_F(OverlayScene, LeavesTheApplicationContextAsItWas)
{
    // Framebuffer entry points come through the loader of the current context.
    TAV::GLLoaderContext* gl = TAV::GLLoaderContext::GetCurrent();
    GLuint fbo = 0, target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl->glGenFramebuffers(1, &fbo);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    // This application state is chosen to differ from what the overlay's own drawing uses, so any
    // state it fails to restore shows up: a framebuffer of its own, an odd viewport, blending off,
    // depth test and depth writes on.
    glViewport(3, 4, 5, 6);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glFrontFace(GL_CCW);

    tavTexture t = EyeTexture();
    // Both eyes are drawn, so state left by the first draw would reach the second draw and the
    // checks below.
    Overlay->Render(0, &t);
    Overlay->Render(1, &t);

    // After drawing in its own context, the overlay must make the application's context current
    // again.
    EXPECT_EQ(Gl.Ctx, glXGetCurrentContext());
    GLint value = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(GLint(fbo), value);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(GLint(target), value);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(3, vp[0]);
    // Only x and height are checked; 3 and 6 both differ from the default viewport of a 320 x 200
    // context.
    EXPECT_EQ(6, vp[3]);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_TRUE(mask);
    glGetIntegerv(GL_FRONT_FACE, &value);
    EXPECT_EQ(GL_CCW, value);
    // The application had no program bound, so 0 shows that the overlay's shader is not left
    // bound.
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(0, value);
    // Any error raised while switching contexts or restoring state would still be pending here.
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());

    // Unbound before deletion, so TearDown finds the default framebuffer bound.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
}

TEST_F(OverlayScene, AfterReleaseDrawsWithANewOwnContext)
{
    tavTexture t = EyeTexture();
    Overlay->Render(0, &t);
    // The first draw made the overlay's own context.
    ASSERT_TRUE(Overlay->Context.Initialized);

    // Dismissed once allowed; the graphics go at the next unloading update
    // that is not a show decision.
    Env.Clock += 15.0;
    // With the clock 15 seconds past the start, Dismiss is allowed; it only requests that the
    // graphics be unloaded.
    ASSERT_TRUE(Overlay->Dismiss());
    EXPECT_TRUE(Overlay->UnloadGraphicsRequested);
    Overlay->Update(nullptr, true); // poll decision
    Env.Clock += 0.1;
    // An update with false keeps the picture loaded.
    Overlay->Update(nullptr, false);
    EXPECT_TRUE(Overlay->WarningTexture);
    Env.Clock += 0.1;
    // The next update with true releases the picture and the context and clears the request, and
    // the application's context stays current.
    Overlay->Update(nullptr, true);
    EXPECT_FALSE(Overlay->UnloadGraphicsRequested);
    EXPECT_FALSE(Overlay->WarningTexture);
    EXPECT_FALSE(Overlay->Context.Initialized);
    EXPECT_EQ(Gl.Ctx, glXGetCurrentContext());

    // Drawing again: a new context of its own, not the application's.
    Fill();
    glEnable(GL_DEPTH_TEST);
    Overlay->Render(0, &t);
    EXPECT_TRUE(Overlay->Context.Initialized);
    EXPECT_NE(nullptr, Overlay->Context.GLContext);
    EXPECT_NE(Gl.Ctx, Overlay->Context.GLContext);
    EXPECT_EQ(Gl.Ctx, glXGetCurrentContext());
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_GT(Changed(Read(), 0, TexSize), 1000);
}

// The caller's visual (GLX round trips) is asked only when the overlay
// makes its own context, not for every eye of every frame.
TEST_F(OverlayScene, TheCallersVisualIsAskedOnlyToMakeTheOwnContext)
{
    // Counts the visual queries made while it is alive.
    TAVTest::VisualQueryCounter queries;
    tavTexture t = EyeTexture();
    for (int frame = 0; frame < 3; ++frame)
    {
        Overlay->Render(0, &t);
        Overlay->Render(1, &t);
    }
    // Six draws over three frames make one query, because only the first draw made a context.
    EXPECT_EQ(1, queries.Count());
    EXPECT_EQ(Gl.Ctx, glXGetCurrentContext());
    EXPECT_GT(Changed(Read(), 0, TexSize), 1000);

    // Released, the next draw makes a new context and asks once more.
    Overlay->ReleaseGraphics();
    EXPECT_EQ(1, queries.Count());
    Overlay->Render(0, &t);
    EXPECT_TRUE(Overlay->Context.Initialized);
    EXPECT_EQ(2, queries.Count());
}

TEST_F(OverlayScene, NullTextureOrNoCurrentContextDrawsNothing)
{
    // A null texture is refused before any picture is loaded or any context made.
    Overlay->Render(0, nullptr);
    EXPECT_FALSE(Overlay->WarningTexture);
    EXPECT_FALSE(Overlay->Context.Initialized);

    // With no context current, the overlay has nothing to share with, so it must neither make a
    // context nor make one current.
    TAVTest::GLTestContext::ReleaseCurrent(Gl.Dpy);
    tavTexture t = EyeTexture();
    Overlay->Render(0, &t);
    EXPECT_FALSE(Overlay->Context.Initialized);
    EXPECT_EQ(nullptr, glXGetCurrentContext());
    // Read back through the application's context, the texture must still be all blue.
    Gl.MakeCurrent();
    EXPECT_EQ(0, Changed(Read(), 0, TexSize));
}

TEST(HmdDistortionTgaTexture, LoadsFromMemoryOrRefuses)
{
    // This test makes its own context because it uses no fixture.
    TAVTest::GLTestContext gl;
    if (!gl.Create(64, 64))
        GTEST_SKIP() << "no GLX context";
    // 2 x 1, 24 bits: red then green.
    const unsigned char tga[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0,
                                 0, 0, 255, 0, 255, 0};
    // Alpha 128 is the default given to the 24-bit pixels, which carry no alpha of their own.
    Ptr<CAPI::GL::Texture> tex = *CAPI::GL::LoadTextureFromTgaMemory(nullptr, CAPI::GL::Sample_Nearest, tga,
                                                                     int(sizeof(tga)), 128);
    ASSERT_TRUE(tex);
    EXPECT_EQ(2, tex->GetWidth());
    EXPECT_EQ(1, tex->GetHeight());
    unsigned char px[8] = {0};
    glBindTexture(GL_TEXTURE_2D, tex->TexId);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    const unsigned char expected[8] = {255, 0, 0, 128, 0, 255, 0, 128};
    EXPECT_EQ(0, std::memcmp(expected, px, 8));

    // Null data, zero size and 20 bytes all give null; 20 bytes falls short of the 18-byte header
    // plus 2 x 3 pixel bytes, which is 24.
    EXPECT_EQ(nullptr, CAPI::GL::LoadTextureFromTgaMemory(nullptr, 0, nullptr, 10, 255));
    EXPECT_EQ(nullptr, CAPI::GL::LoadTextureFromTgaMemory(nullptr, 0, tga, 0, 255));
    EXPECT_EQ(nullptr, CAPI::GL::LoadTextureFromTgaMemory(nullptr, 0, tga, 20, 255));
}

// The picture's yellow title sits in its upper part; in GL's bottom-up
// texture rows that is above the panel's middle, unless the eye images are
// not flipped.
TEST_F(OverlayScene, TitleSideFollowsTheFlipSetting)
{
    struct Case
    {
        UInt32 Caps;
        bool TitleOnTop;
    };
    // With NoVFlip the eye images keep their row order, so the title is expected below the panel's
    // middle.
    const Case cases[] = {{0, true}, {tavDistortionCap_NoVFlip, false}};
    for (const Case& c : cases)
    {
        Hmd->RenderState.DistortionCaps = c.Caps;
        Overlay->ReleaseGraphics(); // the quad is built with the flip setting
        Fill();
        tavTexture t = EyeTexture();
        Overlay->Render(0, &t);
        const std::vector<unsigned char> texels = Read();
        // Mean row of the panel (every changed texel) and of its yellow ones.
        double panelRows = 0, yellowRows = 0;
        int panel = 0, yellow = 0;
        for (int y = 0; y < TexSize; ++y)
            for (int x = 0; x < TexSize; ++x)
            {
                const unsigned char* p = &texels[(size_t(y) * TexSize + x) * 4];
                // The same blue-with-tolerance rule as in Changed.
                if (p[0] > 8 || p[1] > 8 || p[2] < 247)
                {
                    ++panel;
                    panelRows += y;
                }
                // Yellow has red well above blue, while the background has blue at 255, so red
                // exceeding blue by more than 100 picks out the title.
                if (p[0] > p[2] + 100)
                {
                    ++yellow;
                    yellowRows += y;
                }
            }
        ASSERT_GT(panel, 1000) << c.Caps;
        ASSERT_GT(yellow, 50) << c.Caps;
        // This is the mean yellow row minus the mean panel row; GL rows grow upwards, so a
        // positive value means the title sits higher, and it must differ by more than 5 rows on
        // the expected side.
        const double offset = yellowRows / yellow - panelRows / panel;
        EXPECT_GT(c.TitleOnTop ? offset : -offset, 5.0) << c.Caps;
    }
}
