// Finding the headset's X output, against an Xvfb of the test's own (the
// tests attach EDIDs to its output), and the visual of a GLX drawable.

// gtest and the C API before the X headers: X defines None, Bool and Status.
#include <gtest/gtest.h>

#include "HmdRuntime/TAV_CAPI.h"

#include "Foundation/TAV_Log.h"
#include "HmdRuntime/TAV_GLLoader.h"
#include "HmdRuntime/TAV_SDKWindow.h"

#include "../DisplayTestSupport.h"
#include "GLTestContext.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>

// Stands in for the library's CRTC query in this program: while set, every
// CRTC asked about is one the server no longer has, as when an output is
// unplugged during a search. The server then answers with an X error.
static std::atomic<bool> CrtcVanishes{false};

extern "C" XRRCrtcInfo* XRRGetCrtcInfo(Display* dpy, XRRScreenResources* resources, RRCrtc crtc)
{
    using Query = XRRCrtcInfo* (*)(Display*, XRRScreenResources*, RRCrtc);
    static const Query real = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "XRRGetCrtcInfo"));
    return real(dpy, resources, CrtcVanishes.load() ? RRCrtc(0x1FFFFFFF) : crtc);
}

using TAV::HmdDisplayRecord;
using TAV::SDKWindow;

namespace {

using TAVTest::TakeLog;

const char RotationWarning[] = "Please do not rotate your vorn's screen.";

// ------------------------------------------------------------- records

struct RotationCase
{
    int  ProductCode;
    int  Rotation;
    int  Width, Height; // expected
    int  NeedsRotation;
    bool Warns;
};

TEST(HmdSDKWindowRecord, RotationDecidesSizeAndRotationFlag)
{
    // The CRTC mode is 1080 x 1920 throughout.
    const RotationCase cases[] = {
        {3, 1, 1080, 1920, 1, false}, // portrait panel, unrotated: the application turns its image
        {3, 2, 1920, 1080, 0, true},  // 90 degrees
        {3, 8, 1920, 1080, 1, true},  // 270 degrees
        {3, 4, 1080, 1920, 1, true},  // 180 degrees
        {1, 1, 1080, 1920, 0, false}, // other product codes never rotate
        {1, 2, 1920, 1080, 0, true},
        {1, 4, 1080, 1920, 0, true},
        {1, 8, 1920, 1080, 0, true},
    };
    for (const RotationCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "product " << c.ProductCode << " rotation " << c.Rotation);
        TakeLog();
        HmdDisplayRecord r = SDKWindow::MakeRecord(0, 63, c.ProductCode, 1080, 1920, c.Rotation, 10, 20);
        EXPECT_EQ(r.Width, c.Width);
        EXPECT_EQ(r.Height, c.Height);
        EXPECT_EQ(r.NeedsRotation, c.NeedsRotation);
        EXPECT_EQ(r.ProductCode, c.ProductCode);
        EXPECT_EQ(r.Crtc, 63u);
        EXPECT_EQ(r.X, 10);
        EXPECT_EQ(r.Y, 20);
        EXPECT_EQ(TakeLog().find(RotationWarning) != std::string::npos, c.Warns);
    }
}

TEST(HmdSDKWindowRecord, DisplayIdsAndSelection)
{
    char id[32];
    const struct
    {
        int         ProductCode;
        unsigned    Crtc;
        const char* Id;
    } ids[] = {
        {3, 63, "TAV0003-63"},
        {1, 63, "TAV0001-63"},
        {12345, 7, "TAV12345-7"},
        {0, 0, "TAV0000-0"},
    };
    for (const auto& c : ids)
    {
        SDKWindow::FormatDisplayId(c.ProductCode, c.Crtc, id, sizeof(id));
        EXPECT_STREQ(id, c.Id);
    }

    HmdDisplayRecord records[3] = {
        SDKWindow::MakeRecord(0, 63, 1, 1920, 1080, 1, 0, 0),
        SDKWindow::MakeRecord(1, 64, 3, 1080, 1920, 1, 5, 6),
        SDKWindow::MakeRecord(2, 64, 3, 800, 600, 1, 7, 8), // same id: never chosen
    };
    // The CRTC id alone does not match: the product code is part of the id.
    EXPECT_EQ(SDKWindow::SelectRecord(records, 3, "TAV0003-63").Screen, -1);
    EXPECT_EQ(SDKWindow::SelectRecord(records, 3, "TAV0001-63").Screen, 0);
    HmdDisplayRecord found = SDKWindow::SelectRecord(records, 3, "TAV0003-64");
    EXPECT_EQ(found.Screen, 1);
    EXPECT_EQ(found.Width, 1080);
    EXPECT_EQ(found.X, 5);
    EXPECT_EQ(SDKWindow::SelectRecord(records, 0, "TAV0001-63").Screen, -1);
    EXPECT_EQ(SDKWindow::SelectRecord(records, 3, nullptr).Screen, -1);

    HmdDisplayRecord none = SDKWindow::NotFoundRecord();
    EXPECT_EQ(none.Screen, -1);
    EXPECT_EQ(none.Crtc, 0u);
    EXPECT_EQ(none.NeedsRotation, 0);
    EXPECT_EQ(none.ProductCode, -1);
    EXPECT_EQ(none.Width, -1);
    EXPECT_EQ(none.Height, -1);
    EXPECT_EQ(none.X, -1);
    EXPECT_EQ(none.Y, -1);
}

// ------------------------------------------------------------- private X server

class HmdSDKWindowX : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* d = std::getenv("DISPLAY"))
            OldDisplay = d;
        TakeLog();
        ASSERT_TRUE(Server.Start()) << "Xvfb could not be started";
        setenv("DISPLAY", Server.DisplayName().c_str(), 1);
        Dpy = XOpenDisplay(nullptr);
        ASSERT_NE(Dpy, nullptr);
        XRRScreenResources* res = XRRGetScreenResources(Dpy, DefaultRootWindow(Dpy));
        ASSERT_NE(res, nullptr);
        ASSERT_GT(res->noutput, 0);
        ASSERT_GT(res->ncrtc, 0);
        Output = res->outputs[0];
        Crtc = res->crtcs[0];
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(Dpy, res, Crtc);
        ASSERT_NE(crtc, nullptr);
        for (int m = 0; m < res->nmode; ++m)
            if (res->modes[m].id == crtc->mode)
            {
                ModeWidth = int(res->modes[m].width);
                ModeHeight = int(res->modes[m].height);
            }
        XRRFreeCrtcInfo(crtc);
        XRRFreeScreenResources(res);
        ASSERT_GT(ModeWidth, 0);
    }

    void TearDown() override
    {
        if (Dpy)
            XCloseDisplay(Dpy);
        Server.Stop();
        if (OldDisplay.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", OldDisplay.c_str(), 1);
        }

    void AttachEdid(const char maker[3], int productCode)
    {
        std::vector<uint8_t> bytes = DisplayTest::MakeBaseBlock(maker, productCode);
        XRRChangeOutputProperty(Dpy, Output, XInternAtom(Dpy, "EDID", False), XA_INTEGER, 8, PropModeReplace,
                                bytes.data(), int(bytes.size()));
        XSync(Dpy, False);
    }

    std::string IdFor(int productCode) const
    {
        char id[32];
        SDKWindow::FormatDisplayId(productCode, Crtc, id, sizeof(id));
        return id;
    }

    DisplayTest::PrivateXServer Server;
    std::string                 OldDisplay;
    Display*                    Dpy = nullptr;
    RROutput                    Output = 0;
    RRCrtc                      Crtc = 0;
    int                         ModeWidth = 0, ModeHeight = 0;
};

TEST_F(HmdSDKWindowX, NoHeadsetWithoutItsEdid)
{
    std::string id = IdFor(3);
    EXPECT_EQ(SDKWindow::FindHmdDisplay(id.c_str()).Screen, -1);

    tavHmdDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.DisplayName = id.c_str();
    tavHmd hmd = &desc;
    EXPECT_FALSE(SDKWindow::IsHmdDisplayPresent(hmd));
    int w = 111, h = 222;
    EXPECT_FALSE(SDKWindow::GetHmdDisplayResolution(hmd, w, h));
    EXPECT_EQ(w, 111);
    EXPECT_EQ(h, 222);
    EXPECT_FALSE(SDKWindow::HmdDisplayNeedsRotation(hmd));

    // Another maker's monitor is passed over too.
    AttachEdid("ABC", 3);
    EXPECT_EQ(SDKWindow::FindHmdDisplay(id.c_str()).Screen, -1);
    EXPECT_EQ(TakeLog().find("[SDKWindow]"), std::string::npos);
}

TEST_F(HmdSDKWindowX, FindsTheHeadsetOutputByItsDisplayId)
{
    AttachEdid("TAV", 3);
    std::string id = IdFor(3);
    HmdDisplayRecord r = SDKWindow::FindHmdDisplay(id.c_str());
    ASSERT_EQ(r.Screen, 0);
    EXPECT_EQ(r.Crtc, TAV::UInt64(Crtc));
    EXPECT_EQ(r.ProductCode, 3);
    EXPECT_EQ(r.Width, ModeWidth);
    EXPECT_EQ(r.Height, ModeHeight);
    EXPECT_EQ(r.NeedsRotation, 1);
    EXPECT_EQ(r.X, 0);
    EXPECT_EQ(r.Y, 0);

    tavHmdDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.DisplayName = id.c_str();
    tavHmd hmd = &desc;
    EXPECT_TRUE(SDKWindow::IsHmdDisplayPresent(hmd));
    int w = 0, h = 0;
    EXPECT_TRUE(SDKWindow::GetHmdDisplayResolution(hmd, w, h));
    EXPECT_EQ(w, ModeWidth);
    EXPECT_EQ(h, ModeHeight);
    EXPECT_TRUE(SDKWindow::HmdDisplayNeedsRotation(hmd));

    // The same CRTC under another product code is another display.
    EXPECT_EQ(SDKWindow::FindHmdDisplay(IdFor(1).c_str()).Screen, -1);
    EXPECT_EQ(TakeLog().find(RotationWarning), std::string::npos);

    // A product-1 headset is found under its own id and never rotated.
    AttachEdid("TAV", 1);
    desc.DisplayName = nullptr;
    std::string id1 = IdFor(1);
    desc.DisplayName = id1.c_str();
    EXPECT_TRUE(SDKWindow::IsHmdDisplayPresent(hmd));
    EXPECT_FALSE(SDKWindow::HmdDisplayNeedsRotation(hmd));
}

int RecordingXErrorHandler(Display*, XErrorEvent*) { return 0; }

// Xlib's default handler ends the process on any error: the search must
// trap the errors of its own queries and give the handler back afterwards.
TEST_F(HmdSDKWindowX, CrtcVanishingDuringTheSearchIsNoHeadsetNotAnExit)
{
    AttachEdid("TAV", 3);
    const std::string id = IdFor(3);
    XErrorHandler before = XSetErrorHandler(RecordingXErrorHandler);

    CrtcVanishes = true;
    HmdDisplayRecord r = SDKWindow::FindHmdDisplay(id.c_str());
    CrtcVanishes = false;
    EXPECT_EQ(r.Screen, -1);
    EXPECT_EQ(XSetErrorHandler(before), &RecordingXErrorHandler) << "the caller's handler is back";

    // Once the CRTC answers again the headset is there.
    EXPECT_EQ(SDKWindow::FindHmdDisplay(id.c_str()).Screen, 0);
}

TEST_F(HmdSDKWindowX, NullHandleAndMissingDisplay)
{
    AttachEdid("TAV", 3);
    tavHmd none = nullptr;
    EXPECT_FALSE(SDKWindow::IsHmdDisplayPresent(none));
    int w = 5, h = 6;
    EXPECT_FALSE(SDKWindow::GetHmdDisplayResolution(none, w, h));
    EXPECT_EQ(w, 5);
    EXPECT_FALSE(SDKWindow::HmdDisplayNeedsRotation(none));

    setenv("DISPLAY", ":65000", 1);
    TakeLog();
    EXPECT_EQ(SDKWindow::FindHmdDisplay(IdFor(3).c_str()).Screen, -1);
    EXPECT_NE(TakeLog().find("[SDKWindow] Unable to open X Display."), std::string::npos);
}

// ------------------------------------------------------------- drawable visual

TEST(HmdSDKWindowVisual, VisualOfTheCurrentDrawable)
{
    XVisualInfo visual;
    std::memset(&visual, 0, sizeof(visual));
    TAVTest::GLTestContext::ReleaseCurrent(glXGetCurrentDisplay());
    EXPECT_FALSE(SDKWindow::GetVisualFromDrawable(0, &visual));

    TAVTest::GLTestContext gl;
    ASSERT_TRUE(gl.Create(32, 32));
    TAV::CAPI::GL::InitGLLoader();
    ASSERT_TRUE(SDKWindow::GetVisualFromDrawable(glXGetCurrentDrawable(), &visual));
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(gl.Dpy, gl.Win, &attributes));
    EXPECT_EQ(visual.visualid, XVisualIDFromVisual(attributes.visual));
    EXPECT_EQ(visual.depth, attributes.depth);
    EXPECT_FALSE(SDKWindow::GetVisualFromDrawable(glXGetCurrentDrawable(), nullptr));
}

} // namespace
