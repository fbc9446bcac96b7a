// The C API end to end against the stand-in tracking service, run as a
// separate process: initialise, detect, create, track, destroy, shut down;
// and the same with no service, no headset, and a service that dies.

#include "CapiTestSupport.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_SharedMemory.h"
#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "ServiceLink/TAV_Session.h"
#include "StandInProcess.h"

#include <cmath>
#include <cstring>

using CapiTest::CapiFixture;
using CapiTest::CountOf;
using CapiTest::WaitFor;
using TAV::CAPI::HMDState;

namespace {

class CapiService : public CapiFixture
{
protected:
    void StartService(const std::vector<std::string>& extra = {})
    {
        ASSERT_TRUE(Service.Start(extra)) << Service.GetOutput();
        TAV::Service::NetClient::SetServicePort(Service.Port);
    }

    static HMDState* StateOf(tavHmd hmd) { return static_cast<HMDState*>(hmd->State); }

    NetTest::StandInProcess Service;
};

TEST_F(CapiService, WholeSessionWithAMovingHeadAndNoLeaks)
{
    StartService();
    tavInitParams params = Params(tavInit_Debug);
    ASSERT_TRUE(tav_Initialize(&params));
    const TAV::Net::SDKVersion& v = TAV::Net::LocalSDKVersion;
    EXPECT_EQ(v.Product, 0);
    EXPECT_EQ(v.Major, 5);
    EXPECT_EQ(v.RequestedMinor, 0);
    EXPECT_EQ(v.Patch, 1);

    EXPECT_EQ(tavHmd_Detect(), 1);
    tavHmd hmd = tavHmd_Create(0);
    ASSERT_NE(hmd, nullptr) << tavHmd_GetLastError(nullptr) << "\n" << Service.GetOutput();
    ASSERT_NE(hmd->State, nullptr);

    // The stand-in is a second-generation headset with a right-to-left shutter.
    EXPECT_EQ(hmd->Type, tavHmdType_Zeph2);
    EXPECT_EQ(hmd->OfferedHmdCaps & ~uint32_t(tavHmdCap_DesktopDisplay), 0x1281u);
    EXPECT_EQ(hmd->OfferedTrackingCaps, 0x70u);
    EXPECT_EQ(hmd->OfferedDistortionCaps, 0x113EAu);
    EXPECT_EQ(hmd->EyeOrder[0], 1);
    EXPECT_EQ(hmd->EyeOrder[1], 0);
    EXPECT_STREQ(hmd->ProductText, "Tavrin Vorn Zeph2");
    EXPECT_EQ(hmd->ResolutionPixels.w, 1920);
    EXPECT_GT(hmd->RecommendedFov[0].Up, 0.0f);
    EXPECT_GE(hmd->MaximumFov[0].Up, hmd->RecommendedFov[0].Up * 0.5f);
    EXPECT_TRUE(Service.OutputContains("call Hmd_Create_1"));
    EXPECT_TRUE(Service.OutputContains("call Hmd_GetHmdInfo_1"));

    EXPECT_TRUE(tavHmd_AttachToWindow(hmd, reinterpret_cast<void*>(uintptr_t(0x4A0001)), nullptr, nullptr));
    EXPECT_EQ(StateOf(hmd)->Window, 0x4A0001u);
    EXPECT_TRUE(WaitFor([&] { return Service.OutputContains("Hmd_AttachToWindow_1"); }));

    tavHmd_SetEnabledCaps(hmd, 0x280);
    EXPECT_EQ(tavHmd_GetEnabledCaps(hmd), 0x280u);
    EXPECT_TRUE(tavHmd_ConfigureTracking(hmd, 0x70, 0));

    const tavTrackingState first = tavHmd_GetTrackingState(hmd, tav_GetTimeInSeconds());
    EXPECT_EQ(first.Status & 0x80u, 0x80u);
    EXPECT_EQ(first.Status & 0x01u, 0x01u);
    EXPECT_NEAR(first.Sensors.Accelerometer.y, 9.81f, 1e-4f);

    // The simulated head keeps turning: a later sample differs.
    tavTrackingState later = first;
    ASSERT_TRUE(WaitFor([&] {
        later = tavHmd_GetTrackingState(hmd, tav_GetTimeInSeconds());
        return std::fabs(later.Head.ThePose.Orientation.y - first.Head.ThePose.Orientation.y) > 1e-4f;
    })) << "the head pose never changed";
    const float len = std::sqrt(later.Head.ThePose.Orientation.x * later.Head.ThePose.Orientation.x +
                                later.Head.ThePose.Orientation.y * later.Head.ThePose.Orientation.y +
                                later.Head.ThePose.Orientation.z * later.Head.ThePose.Orientation.z +
                                later.Head.ThePose.Orientation.w * later.Head.ThePose.Orientation.w);
    EXPECT_NEAR(len, 1.0f, 1e-4f);

    // Eye poses sit either side of the head along the head's own x axis.
    const tavVector3f offsets[2] = {{-0.032f, 0, 0}, {0.032f, 0, 0}};
    tavPosef eyes[2];
    tavTrackingState ts;
    tavHmd_GetEyePoses(hmd, 0, offsets, eyes, &ts);
    const float dx = eyes[0].Position.x - eyes[1].Position.x;
    const float dy = eyes[0].Position.y - eyes[1].Position.y;
    const float dz = eyes[0].Position.z - eyes[1].Position.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 0.064f, 1e-4f);
    EXPECT_EQ(ts.Status & 0x80u, 0x80u);

    // Service keys go to the service, by HMD id and without a handle.
    EXPECT_TRUE(tavHmd_SetInt(hmd, "server:LoggingMask", 7));
    EXPECT_TRUE(WaitFor([&] { return tavHmd_GetInt(nullptr, "server:LoggingMask", -1) == 7; }));
    EXPECT_STREQ(tavHmd_GetString(nullptr, "server:CameraSerial", "none"), "WMSI30322001");
    // A key the service does not hold gives the caller's default back.
    EXPECT_STREQ(tavHmd_GetString(nullptr, "server:CameraCalibration", "none"), "none");

    tavHmd_Destroy(hmd);
    EXPECT_TRUE(WaitFor([&] { return Service.OutputContains("HMD 1 released"); })) << Service.GetOutput();
    EXPECT_EQ(CountOf(Service.GetOutput(), "call Hmd_Release_1"), 1);

    testing::internal::CaptureStdout();
    tav_Shutdown();
    const std::string shutdownOutput = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shutdownOutput.find("[Leak]"), std::string::npos) << shutdownOutput;
    EXPECT_EQ(TAV::Allocator::ReportLeaks(), 0);
    EXPECT_EQ(v.Major, 0xFFFF);
    EXPECT_EQ(tavHmd_Detect(), -2);
}

TEST_F(CapiService, RawSampleTimeKeepsSubSecondResolution)
{
    StartService();
    ASSERT_TRUE(tav_Initialize(nullptr));
    tavHmd hmd = tavHmd_Create(0);
    ASSERT_NE(hmd, nullptr);
    tavTrackingState a = tavHmd_GetTrackingState(hmd, tav_GetTimeInSeconds());
    // Samples a few milliseconds apart must show different times, on a
    // clock that counts from the epoch.
    tavTrackingState b = a;
    EXPECT_TRUE(WaitFor([&] {
        b = tavHmd_GetTrackingState(hmd, tav_GetTimeInSeconds());
        return b.Sensors.TimeInSeconds != a.Sensors.TimeInSeconds;
    }));
    EXPECT_GT(b.Sensors.TimeInSeconds, a.Sensors.TimeInSeconds);
    EXPECT_LT(b.Sensors.TimeInSeconds - a.Sensors.TimeInSeconds, 1.0);
    EXPECT_NEAR(b.Sensors.TimeInSeconds, tav_GetTimeInSeconds(), 1.0);
    EXPECT_GT(b.Sensors.TimeInSeconds, 1e9);
    // The camera keeps delivering frames.
    EXPECT_TRUE(WaitFor([&] {
        b = tavHmd_GetTrackingState(hmd, tav_GetTimeInSeconds());
        return b.LastCameraFrameCounter != a.LastCameraFrameCounter;
    }));
    tavHmd_Destroy(hmd);
}

TEST_F(CapiService, NoServiceGivesNeutralResults)
{
    TAV::Service::NetClient::SetServicePort(CapiTest::UnusedPort());
    EXPECT_FALSE(tav_Initialize(nullptr));
    // The API stays initialised and answers for the missing service.
    EXPECT_EQ(tavHmd_Detect(), -1);
    EXPECT_EQ(tavHmd_Create(0), nullptr);
    EXPECT_STREQ(tavHmd_GetLastError(nullptr), "Not connected to service");
    EXPECT_EQ(tavHmd_GetInt(nullptr, "server:LoggingMask", 42), 42);
    EXPECT_STREQ(tavHmd_GetString(nullptr, "server:EDIDSerial", nullptr), "");
    EXPECT_FALSE(tavHmd_SetBool(nullptr, "ReleaseZeph2Sensors", true));
    tav_Shutdown();

    // With the debug flag initialising succeeds all the same.
    tavInitParams params = Params(tavInit_Debug);
    EXPECT_TRUE(tav_Initialize(&params));
}

TEST_F(CapiService, ServiceWithoutAHeadset)
{
    StartService({"--no-hmd"});
    ASSERT_TRUE(tav_Initialize(nullptr));
    EXPECT_EQ(tavHmd_Detect(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tavHmd_Create(0), nullptr);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(450));
    EXPECT_STREQ(tavHmd_GetLastError(nullptr), "No HMD Detected");
    // It asked again and again within its half second, pausing between tries.
    const int tries = CountOf(Service.GetOutput(), "call Hmd_Create_1");
    EXPECT_GE(tries, 2);
    EXPECT_LE(tries, 200);
}

TEST_F(CapiService, ServiceKilledMidSession)
{
    StartService();
    ASSERT_TRUE(tav_Initialize(nullptr));
    tavHmd hmd = tavHmd_Create(0);
    ASSERT_NE(hmd, nullptr) << Service.GetOutput();
    EXPECT_EQ(tavHmd_GetTrackingState(hmd, tav_GetTimeInSeconds()).Status & 0x80u, 0x80u);

    Service.Kill();
    // Once the link notices, samples carry no status; the mapped segments
    // stay readable, so nothing crashes.
    EXPECT_TRUE(WaitFor([&] { return tavHmd_GetTrackingState(hmd, tav_GetTimeInSeconds()).Status == 0; }));
    EXPECT_EQ(tavHmd_GetInt(hmd, "server:LoggingMask", 5), 5);
    float values[4] = {0, 0, 0, 0};
    EXPECT_EQ(tavHmd_GetFloatArray(hmd, "server:CameraFirmwareVersion", values, 4), 0u);
    EXPECT_EQ(tavHmd_Detect(), -1);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiService, UnreadableSegmentsReleaseTheServiceHmdOnce)
{
    StartService();
    ASSERT_TRUE(tav_Initialize(nullptr));
    // Segments are then looked up inside this process, where the service's
    // are not: mapping fails after "Hmd_Create_1" succeeded.
    TAV::SharedMemory::SetFakeSharedMemory(true);
    EXPECT_EQ(tavHmd_Create(0), nullptr);
    TAV::SharedMemory::SetFakeSharedMemory(false);
    EXPECT_STREQ(tavHmd_GetLastError(nullptr), "Unable to create HMD state");
    EXPECT_TRUE(WaitFor([&] { return Service.OutputContains("HMD 1 released"); })) << Service.GetOutput();
    EXPECT_EQ(CountOf(Service.GetOutput(), "call Hmd_Create_1"), 1);
    EXPECT_EQ(CountOf(Service.GetOutput(), "call Hmd_Release_1"), 1);
    EXPECT_EQ(HMDState::GetStateCount(), 0);

    // The next creation works.
    tavHmd hmd = tavHmd_Create(0);
    ASSERT_NE(hmd, nullptr);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiService, CapabilitiesGoToTheServiceOnlyWhenTheyChange)
{
    StartService();
    ASSERT_TRUE(tav_Initialize(nullptr));
    tavHmd hmd = tavHmd_Create(0);
    ASSERT_NE(hmd, nullptr);
    HMDState* state = StateOf(hmd);

    // The service logs calls in order: a later call's line proves that
    // everything before it has been seen.
    int markers = 0;
    auto sentSoFar = [&] {
        tavHmd_GetInt(hmd, "server:LoggingMask", 0);
        ++markers;
        EXPECT_TRUE(WaitFor([&] { return CountOf(Service.GetOutput(), "call GetIntValue_1") >= markers; }));
        return CountOf(Service.GetOutput(), "call Hmd_SetEnabledCaps_1");
    };

    tavHmd_SetEnabledCaps(hmd, 0xFFFF);
    EXPECT_EQ(tavHmd_GetEnabledCaps(hmd), 0x32C0u);
    EXPECT_EQ(state->ServiceHmdCaps, 0x22C0u);
    EXPECT_EQ(sentSoFar(), 1);
    tavHmd_SetEnabledCaps(hmd, 0xFFFF);
    EXPECT_EQ(sentSoFar(), 1);
    // Only a bit the service does not see changes: nothing is sent.
    tavHmd_SetEnabledCaps(hmd, 0x22C0);
    EXPECT_EQ(tavHmd_GetEnabledCaps(hmd), 0x22C0u);
    EXPECT_EQ(sentSoFar(), 1);
    tavHmd_SetEnabledCaps(hmd, 0x0040);
    EXPECT_EQ(sentSoFar(), 2);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiService, RenderProfileIsPushedAndRecenteringKeepsOnlyYaw)
{
    StartService();
    ASSERT_TRUE(tav_Initialize(nullptr));
    tavHmd hmd = tavHmd_Create(0);
    ASSERT_NE(hmd, nullptr);
    HMDState* state = StateOf(hmd);
    ASSERT_TRUE(state->UserProfile);

    // The neck model the state pushed comes back from the service.
    float neck[8];
    for (float& f : neck)
        f = -7.0f;
    EXPECT_EQ(tavHmd_GetFloatArray(hmd, "NeckModelVector3f", neck, 8), 3u);
    EXPECT_FLOAT_EQ(neck[0], 0.0f);
    EXPECT_FLOAT_EQ(neck[1], 0.075f);
    EXPECT_FLOAT_EQ(neck[2], -0.0805f);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(neck[i], -7.0f) << i;
    // Signals are not answered: wait until the stand-in has printed them.
    EXPECT_TRUE(WaitFor([&] {
        const std::string output = Service.GetOutput();
        return CountOf(output, "signal SetNumberValue_1") >= 1 && CountOf(output, "signal SetNumberValues_1") >= 1;
    })) << Service.GetOutput();

    // A stored recentering of 90 degrees yaw plus some pitch: only the yaw stays.
    const double s = std::sqrt(0.5);
    const double pose[7] = {0.0, s, 0.0, s, 0.3, 0.2, 0.1};
    TAV::Profile* profile = state->UserProfile;
    profile->SetDoubleValues("CenteredFromWorld", pose, 7);
    state->ApplyRenderProfile(profile);
    const TAV::Quat<double> r = state->TrackingReader.CenteredFromWorld.Rotation;
    EXPECT_NEAR(std::fabs(r.y), s, 1e-6);
    EXPECT_NEAR(r.x, 0.0, 1e-9);
    EXPECT_NEAR(r.z, 0.0, 1e-9);

    // Six numbers are no pose: identity.
    profile->SetDoubleValues("CenteredFromWorld", pose, 6);
    state->ApplyRenderProfile(profile);
    const TAV::Pose<double>& c = state->TrackingReader.CenteredFromWorld;
    EXPECT_NEAR(c.Rotation.w, 1.0, 1e-12);
    EXPECT_NEAR(c.Translation.x, 0.0, 1e-12);

    // A null profile leaves everything as it was.
    state->ApplyRenderProfile(nullptr);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiService, RecenteringFacesTheHeadForward)
{
    StartService();
    ASSERT_TRUE(tav_Initialize(nullptr));
    tavHmd hmd = tavHmd_Create(0);
    ASSERT_NE(hmd, nullptr);
    auto forwardX = [&] {
        const tavQuatf q = tavHmd_GetTrackingState(hmd, tav_GetTimeInSeconds()).Head.ThePose.Orientation;
        const TAV::Vector3<float> f =
            TAV::Quat<float>(q.x, q.y, q.z, q.w).Rotate(TAV::Vector3<float>(0, 0, -1));
        return f.x;
    };
    // The simulated head swings its yaw by up to 0.35 rad; wait for a clear turn.
    ASSERT_TRUE(WaitFor([&] { return std::fabs(forwardX()) > 0.05f; }, 30000));
    tavHmd_RecenterPose(hmd);
    // Straight after recentring the head looks along -Z again (it keeps
    // turning slowly, so allow a little).
    EXPECT_LT(std::fabs(forwardX()), 0.02f);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiService, SecondInitialiseAfterShutdownConnectsAgain)
{
    StartService();
    tavInitParams params = Params(tavInit_Debug);
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE(tav_Initialize(&params)) << round;
        EXPECT_TRUE(tav_Initialize(&params)) << "a second call does nothing";
        EXPECT_EQ(tavHmd_Detect(), 1) << round;
        tavHmd hmd = tavHmd_Create(0);
        ASSERT_NE(hmd, nullptr) << round;
        tavHmd_Destroy(hmd);
        tav_Shutdown();
        EXPECT_EQ(TAV::Allocator::ReportLeaks(), 0) << round;
    }
}

} // namespace
