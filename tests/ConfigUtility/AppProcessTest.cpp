// The real utility as a process under X, against the stand-in service as a
// process: start-up modes, the command line, reconnecting, window requests.

#include "AppTestSupport.h"
#include "RequestSegment.h"
#include "ZeroLock.h"
#include "StandInProcess.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <sys/file.h>


#ifndef TAV_CONFIG_UTILITY_PATH
#error "TAV_CONFIG_UTILITY_PATH must name the utility executable"
#endif

namespace {

// What a file holds and when it was last written; absent files compare equal.
std::string FileState(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return "absent";
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n" + content;
}

const char* const WindowTitle = "Tavrin Configuration Utility";
const char* const BoxTitle = "Tavrin VR";
const char* const AlreadyRunning = "The Tavrin Configuration Utility is already running.";

class ConfigUtilityProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Home.Path.empty());
    }

    bool HaveDisplay()
    {
        const char* display = std::getenv("DISPLAY");
        return display && *display && X.IsOpen();
    }

    void StartApp(const std::vector<std::string>& args, unsigned short port,
                  const std::vector<std::string>& extraEnv = {})
    {
        StartUtility(App, args, port, extraEnv);
    }

    // Another run of the utility on the same HOME.
    void StartUtility(AppTest::ChildProcess& run, const std::vector<std::string>& args, unsigned short port,
                      const std::vector<std::string>& extraEnv = {})
    {
        std::vector<std::string> argv = {TAV_CONFIG_UTILITY_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"HOME=" + Home.Path, "TAVRIN_SERVICE_PORT=" + std::to_string(port),
                                        "TAVRIN_WINDOW_REQUEST_KEY=" + RequestKey, "QT_QPA_PLATFORM=xcb"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        ASSERT_TRUE(run.Start(argv, env));
    }

    // Waits for run to end; every window it showed meanwhile is counted by title.
    bool WaitWatchingWindows(AppTest::ChildProcess& run, int& mainWindows, int& boxes, int limitMs = 60000)
    {
        mainWindows = boxes = 0;
        return AppTest::WaitFor([&] {
            mainWindows = std::max<int>(mainWindows, int(X.FindWindows(run.GetPid(), WindowTitle).size()));
            boxes = std::max<int>(boxes, int(X.FindWindows(run.GetPid(), BoxTitle).size()));
            return run.Wait(0);
        }, limitMs, 50);
    }

    std::vector<AppTest::Display::WindowId> AppWindows() { return X.FindWindows(App.GetPid(), WindowTitle); }

    bool WaitForWindow(int limitMs = 60000)
    {
        return AppTest::WaitFor([this] { return !AppWindows().empty() || !App.IsRunning() || App.Wait(0); },
                                limitMs, 50) &&
               !AppWindows().empty();
    }

    // Starts the utility and waits for its main window; its output tells why not.
    ::testing::AssertionResult StartAppWithWindow(const std::vector<std::string>& args, unsigned short port)
    {
        StartApp(args, port);
        if (WaitForWindow())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no main window\n" << App.Out() << App.Err();
    }

    // A second start that cannot ask for the window: its one box, closed as
    // the user would, and then it ends with 1.
    void ExpectBoxAndCloseIt(AppTest::ChildProcess& run)
    {
        ASSERT_TRUE(AppTest::WaitFor([&] { return !X.FindWindows(run.GetPid(), BoxTitle).empty() || run.Wait(0); },
                                     60000, 50));
        const std::vector<AppTest::Display::WindowId> boxes = X.FindWindows(run.GetPid(), BoxTitle);
        ASSERT_EQ(boxes.size(), 1u) << run.Err();
        EXPECT_TRUE(X.FindWindows(run.GetPid(), WindowTitle).empty());
        X.RequestClose(boxes[0]);
        ASSERT_TRUE(run.Wait(30000));
        EXPECT_EQ(run.ExitCode(), 1);
    }

    // A second start asks through the segment and ends showing nothing; the
    // running utility clears the byte and keeps its one window.
    void ExpectSecondStartAnswered(AppTest::RequestSegment& segment, unsigned short port)
    {
        AppTest::ChildProcess second;
        StartUtility(second, {}, port);
        int mainWindows = 0, boxes = 0;
        ASSERT_TRUE(WaitWatchingWindows(second, mainWindows, boxes));
        EXPECT_EQ(second.ExitCode(), 0) << second.Err();
        EXPECT_EQ(mainWindows + boxes, 0);
        EXPECT_TRUE(AppTest::WaitFor([&] { return segment.Flag() == 0; }, 30000));
        EXPECT_EQ(AppWindows().size(), 1u);
    }

    // Closes the main window as the user would and expects a clean exit.
    void CloseWindowAndExpectExit(int expectedCode = 0)
    {
        std::vector<AppTest::Display::WindowId> windows = AppWindows();
        ASSERT_EQ(windows.size(), 1u);
        X.RequestClose(windows[0]);
        ASSERT_TRUE(App.Wait(60000)) << App.Out();
        EXPECT_TRUE(App.Exited());
        EXPECT_EQ(App.ExitCode(), expectedCode) << App.Out() << App.Err();
    }

    AppTest::TempHome Home;
    // The utilities of one test and the test itself share this key, and no one else.
    const std::string RequestKey = AppTest::OwnWindowRequestKey();
    AppTest::Display X;
    AppTest::ChildProcess App;
    NetTest::StandInProcess Service;
};

TEST_F(ConfigUtilityProcess, OrdinaryStartShowsTheWindowUntilItIsClosed)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(Service.Start());
    const std::vector<std::vector<std::string>> commandLines = {{}, {"-n"}, {"-r", "d3d10"}, {"--", "-f", "x"}};
    for (const std::vector<std::string>& args : commandLines)
    {
        SCOPED_TRACE(args.empty() ? std::string("no arguments") : args[0]);
        ASSERT_TRUE(StartAppWithWindow(args, Service.Port));
        EXPECT_TRUE(AppTest::WaitFor([this] { return Service.OutputContains("client authorised"); }, 30000));
        CloseWindowAndExpectExit(0);
    }
    // The exception-report folders exist even in a fresh home.
    EXPECT_TRUE(AppTest::IsDirectory(Home.Path + "/Library/Tavrin/Configuration Utility"));
}

TEST_F(ConfigUtilityProcess, OrdinaryStartWithoutServiceStillOpensTheWindow)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    // With an icon the tray reports the missing service itself; no box blocks the start.
    ASSERT_TRUE(StartAppWithWindow({"-n"}, AppTest::UnusedPort()));
    CloseWindowAndExpectExit(0);
}

TEST_F(ConfigUtilityProcess, SilentTrayWithoutServiceMakesItsChecksAndExits)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    const auto start = std::chrono::steady_clock::now();
    StartApp({"-t"}, AppTest::UnusedPort());
    bool windowSeen = false;
    const bool ended = AppTest::WaitFor([&] {
        windowSeen = windowSeen || !AppWindows().empty();
        return App.Wait(0);
    }, 100000, 200);
    ASSERT_TRUE(ended) << App.Out();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(App.ExitCode(), 0) << App.Err();
    EXPECT_FALSE(windowSeen);
    // Twenty sleeps of a second lie between the 21 checks.
    EXPECT_GE(seconds, 19.5);
}

TEST_F(ConfigUtilityProcess, SilentTrayWithServiceExitsAfterOneCheck)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(Service.Start());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-t"}, std::vector<std::string>{"-t", "-n"}})
    {
        SCOPED_TRACE(args.size());
        StartApp(args, Service.Port);
        bool windowSeen = false;
        ASSERT_TRUE(AppTest::WaitFor([&] {
            windowSeen = windowSeen || !AppWindows().empty();
            return App.Wait(0);
        }, 60000, 100)) << App.Out();
        EXPECT_EQ(App.ExitCode(), 0) << App.Err();
        EXPECT_FALSE(windowSeen);
    }
    EXPECT_TRUE(Service.OutputContains("client authorised"));
    // The idle tray lets go of its connection before it ends.
    EXPECT_TRUE(AppTest::WaitFor([this] { return Service.OutputContains("client gone"); }, 10000));
}

TEST_F(ConfigUtilityProcess, KilledServiceIsReconnectedWhenItComesBack)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(Service.Start());
    const unsigned short port = Service.Port;
    ASSERT_TRUE(StartAppWithWindow({}, port));
    ASSERT_TRUE(AppTest::WaitFor([this] { return Service.OutputContains("client authorised"); }, 30000));

    Service.Kill();
    // A while without service: the poll keeps trying without blocking the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(App.IsRunning());
    NetTest::StandInProcess restarted;
    ASSERT_TRUE(AppTest::WaitFor([&] { return restarted.Start({}, port); }, 30000, 200));
    EXPECT_TRUE(AppTest::WaitFor([&] { return restarted.OutputContains("client authorised"); }, 30000))
        << restarted.GetOutput();
    CloseWindowAndExpectExit(0);
}

TEST_F(ConfigUtilityProcess, BadCommandLinesAreRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-r", "d3d9"}, {"--renderer", "GL"}, {"--bogus"}, {"-f"}, {"-t", "-t"}, {"stray"}, {"-platform", "offscreen"}};
    for (const std::vector<std::string>& args : cases)
    {
        std::string text;
        for (const std::string& a : args)
            text += a + " ";
        SCOPED_TRACE(text);
        AppTest::ChildProcess run;
        std::vector<std::string> argv = {TAV_CONFIG_UTILITY_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(run.Start(argv, {"HOME=" + Home.Path, "TAVRIN_SERVICE_PORT=" + std::to_string(AppTest::UnusedPort()),
                                     "QT_QPA_PLATFORM=offscreen"}));
        ASSERT_TRUE(run.Wait(30000));
        EXPECT_TRUE(run.Exited());
        EXPECT_NE(run.ExitCode(), 0);
        EXPECT_NE(run.Err().find("PARSE ERROR"), std::string::npos) << run.Err();
    }
}

TEST_F(ConfigUtilityProcess, VersionAndHelpAnswerAndExit)
{
    struct Case { const char* arg; const char* expected; } cases[] = {
        {"--version", "1.0"},
        {"-v", "1.0"},
        {"--help", "Use -f <path to firmware> to update firmware"},
        {"-h", "--firmwarePath <path>"},
        {"--help", "For OS startup, this will allow a silent tray launch"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arg);
        AppTest::ChildProcess run;
        ASSERT_TRUE(run.Start({TAV_CONFIG_UTILITY_PATH, c.arg}, {"HOME=" + Home.Path, "QT_QPA_PLATFORM=offscreen"}));
        ASSERT_TRUE(run.Wait(30000));
        EXPECT_EQ(run.ExitCode(), 0);
        EXPECT_NE(run.Out().find(c.expected), std::string::npos) << run.Out();
    }
}

TEST_F(ConfigUtilityProcess, FirmwareRunWithoutHeadsetGivesUpAndFails)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    // The firmware path wins over -t.
    StartApp({"-t", "-f", Home.Path + "/Zeph2Firmware.tavf"}, Service.Port, {"TAVRIN_FIRMWARE_WAIT_SECONDS=2"});
    ASSERT_TRUE(App.Wait(90000)) << App.Out();
    EXPECT_TRUE(App.Exited());
    EXPECT_NE(App.ExitCode(), 0);
    EXPECT_NE(App.Out().find("[VornConfigUtil:CommandLine] Firmware Update: No headset"), std::string::npos)
        << App.Out();
}

// The service has a headset but its USB devices are not there (as on this
// machine): the update begins, finds no device and the run fails.
TEST_F(ConfigUtilityProcess, FirmwareRunWithoutTheHeadsetsDevicesFails)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(Service.Start());
    // Long enough for the headset to attach on a loaded machine; the device
    // search then takes as long.
    StartApp({"-f", Home.Path + "/Zeph2Firmware.tavf"}, Service.Port, {"TAVRIN_FIRMWARE_WAIT_SECONDS=8"});
    ASSERT_TRUE(App.Wait(90000)) << App.Out();
    EXPECT_TRUE(App.Exited());
    EXPECT_EQ(App.ExitCode(), 1);
    const std::string out = App.Out();
    EXPECT_NE(out.find("[VornConfigUtil:CommandLine] Tavrin VR : Exclusive Access: Tavrin Vorn Config Utility is "
                       "requesting exclusive access to the device.  Please be sure that the device is plugged in"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[VornConfigUtil:CommandLine] Update Denied: You must close all Tavrin-enabled applications"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Firmware Update: No headset"), std::string::npos) << out;
}

TEST_F(ConfigUtilityProcess, WindowRequestFromAnotherProcessIsAnswered)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(Service.Start());
    ASSERT_TRUE(StartAppWithWindow({}, Service.Port));

    // Created only now: the utility attaches at a later poll.
    AppTest::RequestSegment segment(QString::fromStdString(RequestKey));
    ASSERT_TRUE(segment.Create()) << segment.Error();
    for (int round = 0; round < 2; ++round)
    {
        segment.SetFlag(1);
        EXPECT_TRUE(AppTest::WaitFor([&] { return segment.Flag() == 0; }, 30000)) << "round " << round;
        // The open window is raised; no second one appears.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(AppWindows().size(), 1u);
    }
    CloseWindowAndExpectExit(0);
}

// ------------------------------------------------------------ one utility per HOME

// Two starts on one HOME (at login with -t, then from the desktop): the
// second finds the running one, says so and ends without touching the
// profiles; once the first has gone a new start runs.
TEST_F(ConfigUtilityProcess, SecondStartOnTheSameHomeLeavesTheRunningOneAlone)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    // Without the segment (none has this test's key) the running one cannot be asked for its window.
    ASSERT_TRUE(Service.Start());
    ASSERT_TRUE(StartAppWithWindow({}, Service.Port));
    ASSERT_TRUE(AppTest::WaitFor([this] { return Service.OutputContains("client authorised"); }, 30000));
    const std::string profiles = Home.Path + "/.config/Tavrin/ProfileDB.json";
    const std::string profilesBefore = FileState(profiles);

    // From the desktop: a box tells the user; no second window.
    {
        AppTest::ChildProcess second;
        StartUtility(second, {}, Service.Port);
        ASSERT_NO_FATAL_FAILURE(ExpectBoxAndCloseIt(second));
    }

    struct Case { std::vector<std::string> Args; int Code; bool OnStdout; std::string Expected; };
    const std::vector<Case> cases = {
        // Firmware mode flashes nothing and fails.
        {{"-f", Home.Path + "/Zeph2Firmware.tavf"}, 1, true,
         std::string("[VornConfigUtil:CommandLine] Tavrin VR: ") + AlreadyRunning},
        // A silent start stays silent.
        {{"-t"}, 0, false, AlreadyRunning},
        {{"-t", "-n"}, 0, false, AlreadyRunning},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : std::string()));
        AppTest::ChildProcess second;
        StartUtility(second, c.Args, Service.Port);
        int mainWindows = 0, boxes = 0;
        ASSERT_TRUE(WaitWatchingWindows(second, mainWindows, boxes));
        EXPECT_TRUE(second.Exited());
        EXPECT_EQ(second.ExitCode(), c.Code) << second.Err();
        const std::string said = c.OnStdout ? second.Out() : second.Err();
        EXPECT_NE(said.find(c.Expected), std::string::npos) << said;
        EXPECT_EQ(mainWindows + boxes, 0);
    }

    EXPECT_EQ(FileState(profiles), profilesBefore);
    EXPECT_TRUE(App.IsRunning());
    EXPECT_EQ(AppWindows().size(), 1u);
    CloseWindowAndExpectExit(0);

    ASSERT_TRUE(StartAppWithWindow({}, Service.Port));
    CloseWindowAndExpectExit(0);
}

// The lock goes with the process, however it ends.
TEST_F(ConfigUtilityProcess, KilledUtilityLeavesNoLockBehind)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(Service.Start());
    ASSERT_TRUE(StartAppWithWindow({}, Service.Port));
    App.Kill();
    ASSERT_TRUE(StartAppWithWindow({}, Service.Port));
    CloseWindowAndExpectExit(0);
}

// Where the window-request segment exists, a second start asks the running
// one to show its window instead of putting up a box.
TEST_F(ConfigUtilityProcess, SecondStartAsksForTheWindowThroughTheWindowRequestSegment)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    AppTest::RequestSegment segment(QString::fromStdString(RequestKey));
    ASSERT_TRUE(segment.Create()) << segment.Error();
    segment.SetFlag(0);
    const unsigned short port = AppTest::UnusedPort();

    // This test holds the lock as the running utility does, and never reads
    // the segment: the byte the second start sets stays to be seen.
    {
        const std::string folder = Home.Path + "/.config/Tavrin";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        const int fd = ::open((folder + "/ConfigUtility.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        AppTest::ChildProcess second;
        StartUtility(second, {}, port);
        int mainWindows = 0, boxes = 0;
        const bool ended = WaitWatchingWindows(second, mainWindows, boxes);
        ::close(fd);
        ASSERT_TRUE(ended);
        EXPECT_EQ(second.ExitCode(), 0) << second.Err();
        EXPECT_EQ(mainWindows + boxes, 0);
        EXPECT_EQ(segment.Flag(), 1);
    }

    // The real utility answers it: its one window is raised, the byte cleared.
    segment.SetFlag(0);
    ASSERT_TRUE(Service.Start());
    ASSERT_TRUE(StartAppWithWindow({}, Service.Port));
    ASSERT_NO_FATAL_FAILURE(ExpectSecondStartAnswered(segment, Service.Port));
    CloseWindowAndExpectExit(0);
}

// A lock of the request key left at 0 (a lost race in Qt's own set-up
// leaves one, and it stays) stops no start, no second start and no close.
TEST_F(ConfigUtilityProcess, ALockLeftAtZeroStopsNoStartNoSecondStartAndNoClose)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(Service.Start());
    const QString key = QString::fromStdString(RequestKey);
    {
        AppTest::ZeroLock lock(key);
        ASSERT_TRUE(lock.IsHeld());
        ASSERT_TRUE(StartAppWithWindow({}, Service.Port));
        // No segment: the second start cannot ask and says so.
        AppTest::ChildProcess second;
        StartUtility(second, {}, Service.Port);
        ASSERT_NO_FATAL_FAILURE(ExpectBoxAndCloseIt(second));
        EXPECT_EQ(lock.Value(), 0);
    }

    // The segment made now and its lock held at 0: the request goes through.
    AppTest::RequestSegment segment(key);
    ASSERT_TRUE(segment.Create()) << segment.Error();
    segment.SetFlag(0);
    AppTest::ZeroLock held(key);
    ASSERT_TRUE(held.IsHeld());
    ASSERT_NO_FATAL_FAILURE(ExpectSecondStartAnswered(segment, Service.Port));
    CloseWindowAndExpectExit(0);
    EXPECT_EQ(held.Value(), 0);
}

} // namespace
