#pragma once
// The in-headset view tests' fixture: the main window on the stand-in's
// headset, shown on the private server's output, and the view made on it.

#include "ConfigWndTestSupport.h"
#include "HMDView.h"
#include "HMDViewTestEnvironment.h"
#include "HMDViewTestSupport.h"

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

namespace ViewTest {

class HMDViewFixture : public WindowTest::ConfigWndTest
{
protected:
    void SetUp() override
    {
        ConfigWndTest::SetUp();
        if (!ServerStarted())
            GTEST_SKIP() << "Xvfb could not be started for the headset display";
    }

    void TearDown() override
    {
        View.reset();
        ConfigWndTest::TearDown();
    }

    // The stand-in's headset on the private server's output (or, with
    // attach false, on a display that is not there), with these profiles;
    // the window is open and has the headset.
    void OpenViewHeadset(const char* profiles, const std::vector<std::string>& extra = {}, bool attach = true)
    {
        const std::string id = attach ? AttachHeadsetEdid(1) : DisplayIdFor(7);
        WriteProfileDB(profiles);
        std::vector<std::string> args = {"--display-name", id, "--desktop-x", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(Service.Start(args));
        MakeTray(Service.Port);
        OpenWindow();
        ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
        Poll();
    }

    // The view in this mode, with its first events handled.
    void MakeView(int mode)
    {
        View.reset(new HMDView(Window, Window, mode));
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    std::unique_ptr<HMDView> View;
};

} // namespace ViewTest
