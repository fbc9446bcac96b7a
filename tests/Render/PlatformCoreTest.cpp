// The platform-core base: its defaults and the device-factory lookup.

#include "RenderTestSupport.h"

#include "Render/Render_PlatformCore.h"

using namespace TAV;
using namespace TAV::Render;
using namespace TAV::Render::Testing;
using namespace TAV::TavPlatform;

namespace {

// Every window and graphics hook is a no-op, so only the base's own behaviour is tested.
// AttachDevice sets pRender directly instead of going through SetupGraphics.
class TestPlatform : public PlatformCore {
public:
    explicit TestPlatform(Application* app) : PlatformCore(app) {}
    bool SetupWindow(int, int) override { return true; }
    void DestroyWindow() override {}
    void ShowWindow(bool) override {}
    void Exit(int) override {}
    RenderDevice* SetupGraphics(const SetupGraphicsDeviceSet&, const char*, const RenderParams&) override {
        return nullptr;
    }
    void GetWindowSize(int* w, int* h) const override { *w = *h = 0; }
    void SetWindowTitle(const char*) override {}
    void AttachDevice(RenderDevice* device) { pRender = device; }
};

// Neither factory makes a device; the lookup test compares set entries and never calls them.
RenderDevice* MakeNothing(const RenderParams&, void*) { return nullptr; }
RenderDevice* MakeOther(const RenderParams&, void*) { return nullptr; }

using RenderPlatformCoreTest = RenderFixture;

TEST_F(RenderPlatformCoreTest, DefaultsAndFullscreenForwarding) {
    Application app;
    {
        TestPlatform platform(&app);
        EXPECT_EQ(app.GetPlatformCore(), &platform) << "the platform registers with its application";
        RenderParams params;
        // SetFullscreen fails while no device is attached, and it succeeds once one is attached.
        EXPECT_FALSE(platform.SetFullscreen(params, 1)) << "no device yet";

        platform.AttachDevice(Device);
        EXPECT_TRUE(platform.SetFullscreen(params, 1));
        EXPECT_TRUE(Device->IsFullscreen());

        EXPECT_EQ(platform.GetDisplayCount(), 0);
        const DisplayId display = platform.GetDisplay(0);
        EXPECT_TRUE(display.MonitorName.IsEmpty());
        // With no displays, index 0 is expected to give an empty name and an Id of -2.
        EXPECT_EQ(display.Id, -2);
        EXPECT_STREQ(platform.GetContentDirectory().ToCStr(), ".");
        EXPECT_GE(platform.GetAppTime(), 0.0);
        // The fixture and the platform each hold a reference, so the count is two. Leaving the
        // block destroys the platform and drops the count back to one.
        EXPECT_EQ(Device->GetRefCount(), 2);
    }
    EXPECT_EQ(Device->GetRefCount(), 1) << "the platform releases its device";
}

TEST(RenderSetupGraphicsTest, LookupFallsBackToTheFirstEntry) {
    const SetupGraphicsDeviceSet other("Other", MakeOther);
    // gl heads a two-entry chain that ends at other. An unknown or null name falls back to gl, the
    // head of the chain.
    const SetupGraphicsDeviceSet gl("GL", MakeNothing, &other);
    EXPECT_EQ(gl.PickSetupDevice("Other"), &other);
    EXPECT_EQ(gl.PickSetupDevice("GL"), &gl);
    EXPECT_EQ(gl.PickSetupDevice("d3d11"), &gl);
    EXPECT_EQ(gl.PickSetupDevice(nullptr), &gl);
}

} // namespace
