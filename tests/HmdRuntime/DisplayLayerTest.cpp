// The display layer and reading EDID from XRandR outputs, against an Xvfb
// of the test's own: these tests attach properties to its output.

#include "HmdRuntime/TAV_EDID.h"
#include "HmdRuntime/TAV_Linux_Display.h"

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"

#include "DisplayTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

// RecordLog and Logged both take this lock, so the library's log callback and the test thread
// never touch LogLines at the same time.
std::mutex LogMutex;
std::string LogLines;

// Each message is appended as its level, a colon and the text with no separator, e.g. level 2
// gives "2:[Linux Display] ...", so tests search the whole string with find rather than comparing
// lines.
void RecordLog(int level, const char* message)
{
    std::lock_guard<std::mutex> g(LogMutex);
    LogLines += std::to_string(level) + ":" + message;
}

// Lets a unique_ptr own the EDIDInfo that Read returns, so wrapping the result in EdidPtr frees it
// even where a test only checks it for null.
struct EdidDeleter
{
    void operator()(TAV::EDIDInfo* p) const { delete p; }
};
using EdidPtr = std::unique_ptr<TAV::EDIDInfo, EdidDeleter>;

class DisplayLayer : public ::testing::Test
{
protected:
    // DISPLAY is saved before any test changes it so TearDown can put it back; the log is emptied
    // and the callback installed before System::Init so messages from initialisation are captured
    // too.
    void SetUp() override
    {
        if (const char* d = std::getenv("DISPLAY"))
            OldDisplay = d;
        {
            std::lock_guard<std::mutex> g(LogMutex);
            LogLines.clear();
        }
        TAV::SetLogCallback(RecordLog);
        TAV::System::Init();
    }

    // Undoes SetUp in reverse: the display layer goes before the system, and the callback is
    // removed last so shutdown messages are still recorded. An empty saved value means DISPLAY was
    // unset and is removed again.
    void TearDown() override
    {
        TAV::Display::Shutdown();
        TAV::System::Destroy();
        TAV::SetLogCallback(nullptr);
        if (OldDisplay.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", OldDisplay.c_str(), 1);
    }

    // Starts the private server and points DISPLAY at it.
    void UsePrivateServer()
    {
        ASSERT_TRUE(Server.Start()) << "Xvfb could not be started";
        setenv("DISPLAY", Server.DisplayName().c_str(), 1);
        ASSERT_TRUE(TAV::Display::Initialize());
        Dpy = TAV::Display::GetXDisplay();
        ASSERT_NE(Dpy, nullptr);
        // All properties in these tests go on the first XRandR output of the private server's root
        // window; the resources are freed once its id is kept.
        XRRScreenResources* res = XRRGetScreenResources(Dpy, DefaultRootWindow(Dpy));
        ASSERT_NE(res, nullptr);
        ASSERT_GT(res->noutput, 0) << "Xvfb offers no XRandR output";
        Output = res->outputs[0];
        XRRFreeScreenResources(res);
    }

    // XRRChangeOutputProperty takes a count of items of the given format, not bytes: 128 bytes at
    // format 8 is 128 items, at format 32 it is 32 items. XSync makes the server apply the change
    // before the next read asks for it.
    void Attach(const char* name, const std::vector<uint8_t>& bytes, Atom type = XA_INTEGER,
                int format = 8)
    {
        const Atom atom = XInternAtom(Dpy, name, False);
        const int count = format == 8 ? int(bytes.size()) : int(bytes.size() / (format / 8));
        XRRChangeOutputProperty(Dpy, Output, atom, type, format, PropModeReplace, bytes.data(),
                                count);
        XSync(Dpy, False);
    }

    void Remove(const char* name)
    {
        XRRDeleteOutputProperty(Dpy, Output, XInternAtom(Dpy, name, False));
        XSync(Dpy, False);
    }

    static std::string Logged()
    {
        std::lock_guard<std::mutex> g(LogMutex);
        return LogLines;
    }

    DisplayTest::PrivateXServer Server;
    Display* Dpy = nullptr;
    RROutput Output = 0;
    std::string OldDisplay;
};

// Initialize on an already open layer keeps the same connection; after Shutdown the connection is
// null and a second Shutdown is harmless.
TEST_F(DisplayLayer, InitializeOpensOnceAndShutdownCloses)
{
    UsePrivateServer();
    Display* first = TAV::Display::GetXDisplay();
    EXPECT_TRUE(TAV::Display::Initialize());
    EXPECT_EQ(TAV::Display::GetXDisplay(), first);
    EXPECT_FALSE(TAV::Display::GetLayerFlag());
    EXPECT_TRUE(TAV::Display::CheckPlatform(1));
    TAV::Display::Shutdown();
    EXPECT_EQ(TAV::Display::GetXDisplay(), nullptr);
    TAV::Display::Shutdown(); // a second shutdown does nothing
    // A successful open and close writes nothing tagged "[Linux Display]" to the log.
    EXPECT_EQ(Logged().find("[Linux Display]"), std::string::npos);
}

TEST_F(DisplayLayer, NoXServerIsAnErrorWithItsMessage)
{
    // DISPLAY names a display number the test expects no server to answer, so Initialize must fail
    // and log the level-2 message below.
    setenv("DISPLAY", ":65000", 1);
    EXPECT_FALSE(TAV::Display::Initialize());
    EXPECT_EQ(TAV::Display::GetXDisplay(), nullptr);
    EXPECT_NE(Logged().find("2:[Linux Display] Unable to open X display!"), std::string::npos)
        << Logged();
}

TEST_F(DisplayLayer, FindsAnAttachedHeadsetEdid)
{
    UsePrivateServer();
    EXPECT_FALSE(EdidPtr(TAV::EDID::Read(Dpy, Output))) << "no EDID attached yet";

    // MakeBaseBlock writes the maker letters and the product code into the block; Read must decode
    // them back to "TAV" and 0x21.
    Attach("EDID", DisplayTest::MakeBaseBlock("TAV", 0x0021));
    EdidPtr e(TAV::EDID::Read(Dpy, Output));
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->Manufacturer, "TAV");
    EXPECT_EQ(e->ProductCode, 0x0021);

    Remove("EDID");
    EXPECT_FALSE(EdidPtr(TAV::EDID::Read(Dpy, Output)));
}

// Only EDID_DATA is attached here, so a result can come only from Read trying that name when EDID
// is absent.
TEST_F(DisplayLayer, FallsBackToEdidData)
{
    UsePrivateServer();
    Attach("EDID_DATA", DisplayTest::MakeBaseBlock("TAV", 0x0003));
    EdidPtr e(TAV::EDID::Read(Dpy, Output));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ProductCode, 3);
    Remove("EDID_DATA");
}

TEST_F(DisplayLayer, PropertyLengthsAndForms)
{
    UsePrivateServer();
    const std::vector<uint8_t> base = DisplayTest::MakeBaseBlock("TAV", 0x0003);
    struct Case { const char* what; size_t blocks; size_t extra; bool found; };
    const Case cases[] = {
        {"one block", 1, 0, true},
        {"base and one extension", 2, 0, true},
        {"four blocks (longer than one 400-byte read)", 4, 0, true},
        {"eight blocks", 8, 0, true},
        {"130 bytes", 1, 2, false},
        {"100 bytes", 0, 100, false},
    };
    // Each case is whole copies of the base block followed by extra 0xAB bytes, or, with zero
    // blocks, just the first extra bytes of one block: "130 bytes" is 128 + 2, "100 bytes" is a
    // truncated block.
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < c.blocks; ++i)
            bytes.insert(bytes.end(), base.begin(), base.end());
        if (c.blocks == 0)
            bytes.assign(base.begin(), base.begin() + c.extra);
        else
            bytes.insert(bytes.end(), c.extra, 0xAB);
        Attach("EDID", bytes);
        int length = -1;
        TAV::UInt8* raw = TAV::EDID::ReadProperty(Dpy, Output, XInternAtom(Dpy, "EDID", False),
                                                  &length);
        ASSERT_NE(raw, nullptr) << c.what;
        // ReadProperty must return every byte whatever the length; only Read is expected to refuse
        // the lengths that are not whole blocks.
        EXPECT_EQ(length, int(bytes.size())) << c.what;
        EXPECT_EQ(std::memcmp(raw, bytes.data(), bytes.size()), 0) << c.what;
        TAV::EDID::FreeProperty(raw);
        EdidPtr e(TAV::EDID::Read(Dpy, Output));
        EXPECT_EQ(bool(e), c.found) << c.what;
    }
    Remove("EDID");
}

// An EDID property of type CARDINAL, or of INTEGER type in 32-bit items, is not accepted: Read
// gives null, and ReadProperty gives null with length set to 0.
TEST_F(DisplayLayer, PropertyOfAnotherTypeOrFormatIsIgnored)
{
    UsePrivateServer();
    const std::vector<uint8_t> base = DisplayTest::MakeBaseBlock();
    Attach("EDID", base, XA_CARDINAL, 8);
    EXPECT_FALSE(EdidPtr(TAV::EDID::Read(Dpy, Output)));
    Attach("EDID", base, XA_INTEGER, 32);
    EXPECT_FALSE(EdidPtr(TAV::EDID::Read(Dpy, Output)));
    int length = -1;
    EXPECT_EQ(TAV::EDID::ReadProperty(Dpy, Output, XInternAtom(Dpy, "EDID", False), &length),
              nullptr);
    EXPECT_EQ(length, 0);
    Remove("EDID");
}

TEST_F(DisplayLayer, VanishedOutputGivesNullAndTheProcessGoesOn)
{
    UsePrivateServer();
    // An id the server never handed out: the request fails with an X error.
    EXPECT_FALSE(EdidPtr(TAV::EDID::Read(Dpy, RROutput(0x1FFFFFF))));
    // The connection is still usable afterwards.
    Attach("EDID", DisplayTest::MakeBaseBlock());
    EXPECT_TRUE(EdidPtr(TAV::EDID::Read(Dpy, Output)));
    Remove("EDID");
}

// The first trap sees exactly the one error caused by deleting a property on an unknown output; a
// trap made after it is gone starts again at zero.
TEST_F(DisplayLayer, ErrorTrapCountsOnlyErrorsInsideIt)
{
    UsePrivateServer();
    {
        TAV::Display::ScopedXErrorTrap trap(Dpy);
        EXPECT_EQ(trap.ErrorCount(), 0);
        XRRDeleteOutputProperty(Dpy, RROutput(0x1FFFFFF), XInternAtom(Dpy, "EDID", False));
        EXPECT_EQ(trap.ErrorCount(), 1);
    }
    TAV::Display::ScopedXErrorTrap again(Dpy);
    EXPECT_EQ(again.ErrorCount(), 0);
}

} // namespace
