#pragma once
// Per-test set-up for the OpenGL device suites: an X window with a GLX
// context (the version a CTest entry forces, else the driver's default),
// the default allocator with leak tracking, a capturing global log, and a
// device made by the Linux factory. The draws go to a render target that
// the test reads back.

// GoogleTest before the X11 headers, whose macros clash with it.
#include <gtest/gtest.h>

#include "Render/Render_GL_Linux_Device.h"
#include "Support/CaptureLog.h"
#include "Support/LeakCheck.h"

#include "GL/GLTestContext.h"

#include <vector>

namespace TAV { namespace Render { namespace Testing {

class RenderGLFixture : public ::testing::Test {
public:
    static constexpr int Size = 16;

    void SetUp() override {
        TAV::Test::InstallTrackedAllocator();
        SavedLog = Log::GetGlobalLog();
        Log::SetGlobalLog(&Captured);
        // The log's listener hub is made by the first message and kept for
        // the process; made here, it is not taken for a leak of the test.
        LogText("%s", "");
        Captured.Clear();
        BlocksBefore = TAV::Test::CountTrackedBlocks();
        bool core = false;
        const int forced = TAVTest::ForcedGLVersion(&core);
        if (!MakeContext(forced, core))
            GTEST_SKIP() << "no X display with a GL context of the version asked for";
        CreateDevice();
    }

    void TearDown() override {
        Target.Clear();
        DestroyDevice();
        Context.Destroy();
        Log::SetGlobalLog(SavedLog);
        EXPECT_EQ(TAV::Test::CountTrackedBlocks(), BlocksBefore) << "a render object outlived the test";
        TAV::Test::RemoveTrackedAllocator();
    }

    // A context of the forced version, or of the given one (0: the default).
    virtual bool MakeContext(int version, bool core) { return Context.CreateForced(Size, Size, version, core); }

    void CreateDevice() {
        Device = static_cast<GL::Linux::RenderDevice*>(GL::Linux::RenderDevice::CreateDevice(RenderParams(), nullptr));
        Device->SetWindowSize(Size, Size);
    }

    void DestroyDevice() {
        DefaultFont.fill.Clear();
        if (Device) {
            Device->Shutdown();
            Device->Release();
        }
        Device = nullptr;
    }

    // An RGBA render target of the test size, bound and cleared to clearColor.
    void BindTarget(Color clearColor = Color(0, 0, 0, 0), int samples = 1) {
        if (!Target)
            Target = *Device->CreateTexture(Texture_RenderTarget | Texture_RGBA | samples, Size, Size, nullptr, 1);
        Device->SetRenderTarget(Target);
        Device->SetViewport(Viewport(0, 0, Size, Size));
        Device->Clear(clearColor.R / 255.0f, clearColor.G / 255.0f, clearColor.B / 255.0f, clearColor.A / 255.0f);
    }

    // Four bytes of the bound framebuffer at (x, y) from the bottom left.
    std::vector<unsigned char> Pixel(int x = Size / 2, int y = Size / 2) const {
        return Context.ReadPixels(x, y, 1, 1);
    }

    TAVTest::GLTestContext Context;
    TAV::Test::CaptureLog Captured;
    GL::Linux::RenderDevice* Device = nullptr;
    Ptr<Texture> Target;

private:
    Log* SavedLog = nullptr;
    int BlocksBefore = 0;
};

// Pixel channels within tol of the expected ones.
inline ::testing::AssertionResult PixelNear(const std::vector<unsigned char>& px, int r, int g, int b, int a,
                                            int tol = 2) {
    const int want[4] = {r, g, b, a};
    for (int i = 0; i < 4; ++i)
        if (px.size() < 4 || std::abs(int(px[i]) - want[i]) > tol)
            return ::testing::AssertionFailure()
                   << "pixel (" << int(px[0]) << ", " << int(px[1]) << ", " << int(px[2]) << ", " << int(px[3])
                   << ") want (" << r << ", " << g << ", " << b << ", " << a << ")";
    return ::testing::AssertionSuccess();
}

}}} // namespace TAV::Render::Testing
