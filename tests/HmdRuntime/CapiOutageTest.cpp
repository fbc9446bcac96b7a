// The C API while the tracking service fails: killed and restarted on the
// same port, stopped and continued, refusing, stalling a call, starting
// late, and handing out unusual segment names. The stand-in runs as a
// separate process; what it received is read from its output.

#include "CapiTestSupport.h"

#include "Foundation/TAV_Allocator.h"
#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "ServiceLink/TAV_Session.h"
#include "StandInProcess.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

using CapiTest::CapiFixture;
using CapiTest::CountOf;
using CapiTest::WaitFor;
using TAV::Service::NetClient;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Messages the SDK hands to the host's log callback.
std::mutex LogMutex;
std::string LogText;
void CollectLog(int, const char* message)
{
    std::lock_guard<std::mutex> g(LogMutex);
    LogText += message ? message : "";
    LogText += '\n';
}
std::string CollectedLog()
{
    std::lock_guard<std::mutex> g(LogMutex);
    return LogText;
}

bool IsNeutral(const tavTrackingState& s)
{
    const tavPosef& p = s.Head.ThePose;
    return s.Status == 0 && p.Orientation.x == 0.0f && p.Orientation.y == 0.0f && p.Orientation.z == 0.0f &&
           p.Orientation.w == 1.0f && p.Position.x == 0.0f && p.Position.y == 0.0f && p.Position.z == 0.0f;
}

class CapiOutage : public CapiFixture
{
protected:
    void SetUp() override
    {
        CapiFixture::SetUp();
        std::lock_guard<std::mutex> g(LogMutex);
        LogText.clear();
    }
    void TearDown() override
    {
        // A stopped stand-in would not see the SIGTERM of its stop.
        Service.Signal(SIGCONT);
        CapiFixture::TearDown();
    }

    void StartService(const std::vector<std::string>& extra = {}, unsigned short port = 0)
    {
        ASSERT_TRUE(Service.Start(extra, port)) << Service.GetOutput();
        NetClient::SetServicePort(Service.Port);
    }

    tavInitParams LoggedParams(uint32_t flags)
    {
        tavInitParams p = Params(flags);
        p.LogHandler = &CollectLog;
        return p;
    }

    NetTest::StandInProcess Service;
};

TEST_F(CapiOutage, RestartedServiceEndsTheOldHandleAndTrackingAsksForTheReconnect)
{
    StartService();
    const unsigned short port = Service.Port;
    ASSERT_TRUE(tav_Initialize(nullptr));
    tavHmd old = tavHmd_Create(0);
    ASSERT_NE(old, nullptr) << Service.GetOutput();
    ASSERT_TRUE(WaitFor([&] { return (tavHmd_GetTrackingState(old, tav_GetTimeInSeconds()).Status & 0x80u) != 0; }));

    Service.Kill();
    ASSERT_TRUE(WaitFor([&] { return !NetClient::GetInstance()->IsConnected(false, false); }));
    // The new service numbers its HMDs elsewhere, so a stale id shows.
    StartService({"--first-hmd-id", "100"}, port);

    // Only tracking is asked: it alone must bring the link back. The old
    // segments are still mapped and hold a frozen pose, which must never
    // pass for tracking.
    bool everTracked = false;
    ASSERT_TRUE(WaitFor([&] {
        const tavTrackingState s = tavHmd_GetTrackingState(old, tav_GetTimeInSeconds());
        everTracked = everTracked || !IsNeutral(s);
        return NetClient::GetInstance()->IsConnected(false, false);
    })) << Service.GetOutput();
    EXPECT_FALSE(everTracked);
    EXPECT_TRUE(IsNeutral(tavHmd_GetTrackingState(old, tav_GetTimeInSeconds())));

    // Nothing goes out with the old id.
    EXPECT_EQ(tavHmd_GetInt(old, "server:LoggingMask", 5), 5);
    EXPECT_TRUE(tavHmd_SetInt(old, "server:LoggingMask", 7) == false);
    EXPECT_FALSE(tavHmd_ConfigureTracking(old, 0x70, 0));
    tavHmd_SetEnabledCaps(old, 0x40);
    tavHmd_AttachToWindow(old, reinterpret_cast<void*>(uintptr_t(0x4A0001)), nullptr, nullptr);
    float neck[3];
    tavHmd_GetFloatArray(old, "NeckModelVector3f", neck, 3);

    // The re-create path gets the new service's HMD, which tracks.
    tavHmd fresh = tavHmd_Create(0);
    ASSERT_NE(fresh, nullptr) << tavHmd_GetLastError(nullptr) << "\n" << Service.GetOutput();
    EXPECT_TRUE(WaitFor([&] { return (tavHmd_GetTrackingState(fresh, tav_GetTimeInSeconds()).Status & 0x80u) != 0; }));
    EXPECT_TRUE(IsNeutral(tavHmd_GetTrackingState(old, tav_GetTimeInSeconds())));
    tavHmd_Destroy(old);
    tavHmd_Destroy(fresh);
    EXPECT_TRUE(WaitFor([&] { return Service.OutputContains("HMD 100 released"); })) << Service.GetOutput();

    const std::string seen = Service.GetOutput();
    EXPECT_EQ(seen.find("unknown HMD id"), std::string::npos) << seen;
    EXPECT_EQ(CountOf(seen, "call Hmd_Release_1"), 1) << seen;
    EXPECT_EQ(CountOf(seen, "call Hmd_ConfigureTracking_1"), 0) << seen;
    EXPECT_EQ(CountOf(seen, "call Hmd_AttachToWindow_1"), 0) << seen;
}

TEST_F(CapiOutage, StoppedServiceCostsOneTimeOutThenFallbacksUntilItContinues)
{
    StartService();
    ASSERT_TRUE(tav_Initialize(nullptr));
    NetClient* client = NetClient::GetInstance();
    ASSERT_EQ(tavHmd_GetInt(nullptr, "server:LoggingMask", 5), 256);
    client->GetRPC()->SetCallTimeout(300);

    ASSERT_TRUE(Service.Signal(SIGSTOP));
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(tavHmd_GetInt(nullptr, "server:LoggingMask", 5), 5); // waits out the reply time-out
    // Every later call gives its fallback at once instead of a blocking
    // reconnect each: forty of them would otherwise take minutes.
    for (int i = 0; i < 40; ++i)
    {
        EXPECT_EQ(tavHmd_GetInt(nullptr, "server:LoggingMask", 5), 5);
        EXPECT_STREQ(tavHmd_GetString(nullptr, "server:CameraSerial", "none"), "none");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double stoppedFor = SecondsSince(stopped);
    EXPECT_LT(stoppedFor, 20.0);

    ASSERT_TRUE(Service.Signal(SIGCONT));
    EXPECT_TRUE(WaitFor([&] { return tavHmd_GetInt(nullptr, "server:LoggingMask", 5) == 256; }))
        << Service.GetOutput();
    // Reconnects were started at a bounded pace (about one a second), not
    // once per call; each reaches the stand-in once it continues. Its line
    // may reach the output reader after the call's answer reached us.
    EXPECT_TRUE(WaitFor([&] { return CountOf(Service.GetOutput(), "client authorised") >= 2; }))
        << Service.GetOutput();
    const int attempts = CountOf(Service.GetOutput(), "client authorised");
    EXPECT_LE(attempts, int(stoppedFor) + 3) << Service.GetOutput();
}

TEST_F(CapiOutage, ShutdownWithACallInFlightToAStallingService)
{
    StartService({"--stall", "GetIntValue_1"});
    ASSERT_TRUE(tav_Initialize(nullptr));
    std::atomic<int> result(0);
    std::thread caller([&] { result = tavHmd_GetInt(nullptr, "server:LoggingMask", 9); });
    ASSERT_TRUE(WaitFor([&] { return Service.OutputContains("stalling GetIntValue_1"); })) << Service.GetOutput();

    const auto start = std::chrono::steady_clock::now();
    tav_Shutdown();
    // Far below the ten-second reply time-out the call would otherwise wait.
    EXPECT_LT(SecondsSince(start), 5.0);
    caller.join();
    EXPECT_EQ(result.load(), 9);
}

// The call in flight waits in its own receive: the shut-down must end it
// whether the service was stopped before the call or killed during it.
TEST_F(CapiOutage, ShutdownWithACallInFlightToAStoppedOrKilledService)
{
    struct Case
    {
        const char* Name;
        bool KillDuringCall; // else stopped before the call
    };
    for (const Case& c : {Case{"stopped", false}, Case{"killed", true}})
    {
        SCOPED_TRACE(c.Name);
        if (c.KillDuringCall)
            StartService({"--stall", "GetIntValue_1"});
        else
            StartService();
        ASSERT_TRUE(tav_Initialize(nullptr));
        if (!c.KillDuringCall)
        {
            ASSERT_EQ(tavHmd_GetInt(nullptr, "server:LoggingMask", 5), 256);
            ASSERT_TRUE(Service.Signal(SIGSTOP));
        }
        std::atomic<int> result(0);
        std::thread caller([&] { result = tavHmd_GetInt(nullptr, "server:LoggingMask", 9); });
        if (c.KillDuringCall)
        {
            EXPECT_TRUE(WaitFor([&] { return Service.OutputContains("stalling GetIntValue_1"); }))
                << Service.GetOutput();
            Service.Kill();
        }
        else
        {
            EXPECT_TRUE(WaitFor([] { return NetClient::GetInstance()->GetRPC()->GetCallerCount() > 0; }));
        }

        const auto start = std::chrono::steady_clock::now();
        tav_Shutdown();
        caller.join();
        // Far below the ten-second reply time-out the call would otherwise wait.
        EXPECT_LT(SecondsSince(start), 5.0);
        EXPECT_EQ(result.load(), 9);
        Service.Signal(SIGCONT);
        Service.Stop();
    }
}

// A stopped service takes the TCP connect (the kernel's backlog) but never
// answers the hello: blocking connects end at the connection time-out,
// also one that waits for an attempt already pending, and never freeze.
TEST_F(CapiOutage, BlockingConnectsToAStoppedServiceEndAtTheTimeOut)
{
    StartService();
    ASSERT_TRUE(Service.Signal(SIGSTOP));
    tavInitParams params = Params(0, 300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(tav_Initialize(&params));
    EXPECT_LT(SecondsSince(start), 5.0);

    NetClient* client = NetClient::GetInstance();
    ASSERT_TRUE(client->Connect(false));
    ASSERT_TRUE(client->GetSession()->HasConnectInProgress());
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->Connect(true));
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_FALSE(client->GetSession()->HasConnectInProgress()); // given up, not left pending

    start = std::chrono::steady_clock::now();
    EXPECT_EQ(tavHmd_Create(0), nullptr);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_STREQ(tavHmd_GetLastError(nullptr), "Not connected to service");

    ASSERT_TRUE(Service.Signal(SIGCONT));
    tavHmd hmd = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (hmd = tavHmd_Create(0)) != nullptr; })) << Service.GetOutput();
    tavHmd_Destroy(hmd);
}

TEST_F(CapiOutage, RefusingServiceGetsOneAttemptPerCreateAndNamesTheRefusal)
{
    StartService({"--refuse"});
    tavInitParams params = LoggedParams(0);
    EXPECT_FALSE(tav_Initialize(&params));
    ASSERT_TRUE(WaitFor([&] { return CountOf(Service.GetOutput(), "refusing") == 1; }));

    for (int round = 1; round <= 2; ++round)
    {
        // Wait out the reconnect pace, so the create may try once.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const std::string logBefore = CollectedLog();
        EXPECT_EQ(tavHmd_Create(0), nullptr);
        EXPECT_STREQ(tavHmd_GetLastError(nullptr), TAV::Net::IncompatibleReason) << round;
        EXPECT_TRUE(WaitFor([&] { return CountOf(Service.GetOutput(), "refusing") == 1 + round; }));
        const std::string logged = CollectedLog().substr(logBefore.size());
        EXPECT_EQ(CountOf(logged, "REJECTED"), 1) << logged;
    }
    // Within the pace a create does not try at all.
    EXPECT_EQ(tavHmd_Create(0), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(CountOf(Service.GetOutput(), "refusing"), 3) << Service.GetOutput();
}

TEST_F(CapiOutage, ServiceStartingLateLeavesNoStaleError)
{
    const unsigned short port = CapiTest::UnusedPort();
    NetClient::SetServicePort(port);
    tavInitParams params = Params(0);
    EXPECT_FALSE(tav_Initialize(&params));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tavHmd_Create(0), nullptr);
    // Not connected is known at once: there is nothing to wait for.
    EXPECT_LT(SecondsSince(start), 1.5);
    EXPECT_STREQ(tavHmd_GetLastError(nullptr), "Not connected to service");

    StartService({}, port);
    tavHmd hmd = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (hmd = tavHmd_Create(0)) != nullptr; })) << Service.GetOutput();
    EXPECT_STREQ(tavHmd_GetLastError(nullptr), "");
    tavHmd_Destroy(hmd);
}

TEST_F(CapiOutage, NonBlockingInitialiseSucceedsWhileTheServiceIsUp)
{
    StartService();
    tavInitParams params = Params(tavInit_ServerOptional);
    EXPECT_TRUE(tav_Initialize(&params));
    EXPECT_TRUE(WaitFor([&] { return NetClient::GetInstance()->IsConnected(false, false); }));
}

TEST_F(CapiOutage, SegmentNamesOfEveryKindTheSharedMemoryCallTakes)
{
    const std::string pid = std::to_string(::getpid());
    const char* const prefixes[] = {"Tav {", "Tav:seg ", "a b{c}:d-"};
    for (const char* prefix : prefixes)
    {
        SCOPED_TRACE(prefix);
        StartService({"--segment-prefix", prefix + pid + "_"});
        ASSERT_TRUE(tav_Initialize(nullptr));
        tavHmd hmd = tavHmd_Create(0);
        ASSERT_NE(hmd, nullptr) << tavHmd_GetLastError(nullptr) << "\n" << Service.GetOutput();
        EXPECT_TRUE(WaitFor([&] { return (tavHmd_GetTrackingState(hmd, tav_GetTimeInSeconds()).Status & 0x80u) != 0; }));
        tavHmd_Destroy(hmd);
        tav_Shutdown();
        Service.Stop();
    }
}

TEST_F(CapiOutage, RefusedSegmentNamesReleaseTheHmdOnceAndAreNotRetried)
{
    const std::string pid = std::to_string(::getpid());
    const std::string prefixes[] = {"Tav/" + pid + "_", std::string(250, 'n')};
    for (const std::string& prefix : prefixes)
    {
        SCOPED_TRACE(prefix);
        StartService({"--segment-prefix", prefix});
        ASSERT_TRUE(tav_Initialize(nullptr));
        EXPECT_EQ(tavHmd_Create(0), nullptr);
        EXPECT_STREQ(tavHmd_GetLastError(nullptr), "Unable to create HMD state");
        EXPECT_TRUE(WaitFor([&] { return Service.OutputContains("HMD 1 released"); })) << Service.GetOutput();
        const std::string seen = Service.GetOutput();
        EXPECT_EQ(CountOf(seen, "call Hmd_Create_1"), 1) << seen;
        EXPECT_EQ(CountOf(seen, "call Hmd_Release_1"), 1) << seen;
        EXPECT_EQ(TAV::CAPI::HMDState::GetStateCount(), 0);
        tav_Shutdown();
        Service.Stop();
    }
}

} // namespace
