// Measures the configuration utility as a person meets it, against the
// stand-in service: the time from starting the program to its first window
// on the screen, next to a minimal Qt widget program (one run each), and the
// CPU time the idle, connected utility uses over a span (goal: under 1% of
// one core). Needs an X display. Usage: AppStartupMeasure [idle seconds]

#include "AppTestSupport.h"
#include "StandInProcess.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User plus system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields after the command name start at 3 (state); utime is 14, stime 15.
    for (int index = 3; index <= 15 && fields >> field; ++index)
    {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Starts a program and returns the seconds until a window with the title is mapped, or -1.
double TimeToFirstWindow(AppTest::ChildProcess& process, AppTest::Display& display, const std::string& path,
                         const std::string& title, const std::vector<std::string>& env)
{
    const auto start = std::chrono::steady_clock::now();
    if (!process.Start({path}, env))
        return -1;
    const bool shown = AppTest::WaitFor(
        [&] { return !display.FindWindows(process.GetPid(), title).empty() || process.Wait(0); }, 60000, 2);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    return shown && process.IsRunning() ? seconds : -1;
}

void Close(AppTest::ChildProcess& process, AppTest::Display& display, const std::string& title)
{
    for (AppTest::Display::WindowId w : display.FindWindows(process.GetPid(), title))
        display.RequestClose(w);
    if (!process.Wait(20000))
        process.Kill();
}

} // namespace

int main(int argc, char** argv)
{
    const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    AppTest::Display display;
    if (!display.IsOpen())
    {
        std::fprintf(stderr, "AppStartupMeasure: needs an X display (DISPLAY)\n");
        return 1;
    }
    AppTest::TempHome home;
    NetTest::StandInProcess service;
    if (!service.Start({"--quiet"}))
    {
        std::fprintf(stderr, "AppStartupMeasure: the stand-in service did not start\n");
        return 1;
    }
    const std::vector<std::string> env = {"HOME=" + home.Path, "TAVRIN_SERVICE_PORT=" + std::to_string(service.Port),
                                          "QT_QPA_PLATFORM=xcb"};
    const std::string utilityTitle = "Tavrin Configuration Utility";
    const std::string minimalTitle = "Minimal Qt Window";

    AppTest::ChildProcess minimal;
    const double minimalSeconds = TimeToFirstWindow(minimal, display, TAV_MINIMAL_QT_WINDOW_PATH, minimalTitle, env);
    Close(minimal, display, minimalTitle);

    AppTest::ChildProcess utility;
    const double utilitySeconds = TimeToFirstWindow(utility, display, TAV_CONFIG_UTILITY_PATH, utilityTitle, env);
    if (minimalSeconds < 0 || utilitySeconds < 0)
    {
        std::fprintf(stderr, "AppStartupMeasure: a window did not appear\n%s", utility.Err().c_str());
        return 1;
    }
    std::printf("Start to first window: utility %.3f s, minimal Qt program %.3f s, ratio %.2f (one run each)\n",
                utilitySeconds, minimalSeconds, utilitySeconds / minimalSeconds);
    std::fflush(stdout);

    // Idle and connected: let the start-up settle, then count CPU time.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpuBefore = CpuSeconds(utility.GetPid());
    const auto idleStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double cpuAfter = CpuSeconds(utility.GetPid());
    const double wall = Seconds(std::chrono::steady_clock::now() - idleStart);
    const double percent = 100.0 * (cpuAfter - cpuBefore) / wall;
    std::printf("Idle connected utility: %.3f s CPU over %.1f s = %.2f%% of one core (goal under 1%%: %s)\n",
                cpuAfter - cpuBefore, wall, percent, percent < 1.0 ? "met" : "NOT met");
    Close(utility, display, utilityTitle);
    return 0;
}
