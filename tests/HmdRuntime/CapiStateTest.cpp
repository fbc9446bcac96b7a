// The C API and the HMD state without a service: initialisation rules,
// neutral results for missing handles, debug HMDs, the description builder,
// properties, frames and the projection helpers.

#include "CapiTestSupport.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "HmdRuntime/TAV_DistortionMesh.h"
#include "HmdRuntime/TAV_Stereo.h"
#include "ServiceLink/TAV_Session.h"

#include <cmath>
#include <cstring>
#include <string>

using CapiTest::CapiFixture;
using TAV::CAPI::HMDState;

namespace {

// Fixture for tests that never reach a tracking service: each HMD here comes from
// tavHmd_CreateDebug or from a hand-built description, so every answer is produced locally by the
// HMD state.
class CapiState : public CapiFixture
{
protected:
    // Initialised without a service (debug flag), so nothing waits for one.
    void InitWithoutService()
    {
        // A port nobody listens on means the connection attempt cannot succeed; the ServerOptional
        // flag on the next line is what lets tav_Initialize still return true in that case.
        TAV::Service::NetClient::SetServicePort(CapiTest::UnusedPort());
        tavInitParams params = Params(tavInit_Debug | tavInit_ServerOptional);
        ASSERT_TRUE(tav_Initialize(&params));
    }

    // The public handle carries the runtime state as an opaque pointer; tests cast it back to
    // reach fields the C API does not expose. A zeroed description has a null State, which the API
    // treats as no handle.
    static HMDState* StateOf(tavHmd hmd) { return static_cast<HMDState*>(hmd->State); }

    // Identity pose in the C layout: orientation quaternion (x, y, z, w) = (0, 0, 0, 1) followed
    // by a zero position.
    static tavPosef IdentityPoseOf()
    {
        tavPosef p = {{0, 0, 0, 1}, {0, 0, 0}};
        return p;
    }

    // Exact comparison is intended: neutral poses are written as literal zeros and ones, so no
    // tolerance is needed.
    static bool IsIdentity(const tavPosef& p)
    {
        return p.Orientation.x == 0 && p.Orientation.y == 0 && p.Orientation.z == 0 &&
               p.Orientation.w == 1 && p.Position.x == 0 && p.Position.y == 0 && p.Position.z == 0;
    }

    // Builds the expected neutral state, with all bytes zero except the head orientation's w,
    // which makes an identity rotation, and compares byte for byte. Because memcmp also covers
    // padding, the API has to fill the whole struct for this to hold.
    static bool IsNeutral(const tavTrackingState& s)
    {
        tavTrackingState n;
        std::memset(&n, 0, sizeof(n));
        n.Head.ThePose.Orientation.w = 1.0f;
        return std::memcmp(&n, &s, sizeof(s)) == 0;
    }
};

TEST_F(CapiState, VersionRequestRules)
{
    // A minor version other than 0 is refused and changes nothing.
    tavInitParams bad = Params(tavInit_RequestVersion);
    bad.MinorVersionRequested = 3;
    // With the RequestVersion flag only minor 0 is accepted; 3 is refused before anything is set
    // up, so the version words keep their uninitialised value 0xFFFF.
    EXPECT_FALSE(tav_Initialize(&bad));
    EXPECT_EQ(TAV::Net::LocalSDKVersion.Major, 0xFFFF);
    EXPECT_EQ(TAV::Net::LocalSDKVersion.RequestedMinor, 0xFFFF);
    // -2 is the not-initialised answer from tavHmd_Detect, distinct from the -1 given when the API
    // is initialised but no service answers.
    EXPECT_EQ(tavHmd_Detect(), -2);
    EXPECT_STREQ(tavHmd_GetLastError(nullptr), "System initialize not called");
    EXPECT_EQ(tavHmd_CreateDebug(tavHmdType_Zeph1), nullptr);

    // Without the version flag the low 16 bits go into the words as they are.
    TAV::Service::NetClient::SetServicePort(CapiTest::UnusedPort());
    tavInitParams odd = Params(tavInit_Debug | tavInit_ServerOptional);
    // 0x10007 has low 16 bits 0x0007, so RequestedMinor becomes 7; the bit at 0x10000 is dropped
    // rather than refused because the version flag is off.
    odd.MinorVersionRequested = 0x10007;
    EXPECT_TRUE(tav_Initialize(&odd));
    const TAV::Net::SDKVersion& v = TAV::Net::LocalSDKVersion;
    EXPECT_EQ(v.Product, 0);
    EXPECT_EQ(v.Major, 5);
    EXPECT_EQ(v.Minor, 0);
    EXPECT_EQ(v.RequestedMinor, 7);
    EXPECT_EQ(v.Patch, 1);
    EXPECT_EQ(v.Build, 0);
    EXPECT_EQ(v.Feature, 0);
    // Shutdown writes 0xFFFF back into the version words, checked here on Product and Feature; v
    // is a reference to the global, so it sees the reset.
    tav_Shutdown();
    EXPECT_EQ(v.Product, 0xFFFF);
    EXPECT_EQ(v.Feature, 0xFFFF);
}

// Global sink for the host log handler; cleared before use so text from earlier tests cannot
// match.
std::string HostLog;
// Appends "level:message" with no separator between entries, so checks must search for a
// substring.
void RecordHostLog(int level, const char* message)
{
    HostLog += std::to_string(level) + ":" + message;
}

TEST_F(CapiState, InitialiseStartsTheKernelWithTheHostsSettings)
{
    TAV::Service::NetClient::SetServicePort(CapiTest::UnusedPort());
    HostLog.clear();
    tavInitParams params = Params(tavInit_Debug | tavInit_ServerOptional);
    // With a handler installed, runtime log text reaches it; the check below expects LogText to
    // arrive with level 1.
    params.LogHandler = RecordHostLog;
    ASSERT_TRUE(tav_Initialize(&params));
    EXPECT_TRUE(TAV::System::IsInitialized());
    EXPECT_TRUE(TAV::Allocator::IsLeakTracking());
    // The debug flag gives the default log this mask; the value is checked as given.
    EXPECT_EQ(TAV::Log::GetDefaultLog()->LoggingMask, 0x300u);
    TAV::LogText("capi host log check\n");
    EXPECT_NE(HostLog.find("1:capi host log check"), std::string::npos) << HostLog;
    tav_Shutdown();
    EXPECT_FALSE(TAV::System::IsInitialized());

    // Without the debug flag allocations are not tracked.
    params.InitFlags = tavInit_ServerOptional;
    // Second round: leak tracking follows the debug flag alone, and the handler is cleared so no
    // later text reaches RecordHostLog. The return value is not checked; only the system and
    // allocator state are.
    params.LogHandler = nullptr;
    tav_Initialize(&params);
    EXPECT_TRUE(TAV::System::IsInitialized());
    EXPECT_FALSE(TAV::Allocator::IsLeakTracking());
}

TEST_F(CapiState, NullHandlesGiveNeutralResults)
{
    // Each call below runs twice, once with a null handle and once with a zeroed description whose
    // State is null; both must take the same early return and give a neutral value instead of
    // touching memory.
    InitWithoutService();
    // A description whose state pointer is null counts as no handle.
    tavHmdDesc orphan;
    std::memset(&orphan, 0, sizeof(orphan));
    for (tavHmd hmd : {static_cast<tavHmd>(nullptr), static_cast<tavHmd>(&orphan)})
    {
        EXPECT_EQ(tavHmd_GetEnabledCaps(hmd), 0u);
        // Setters and actions on a missing handle just return; nothing is written and nothing
        // crashes.
        tavHmd_SetEnabledCaps(hmd, 0xFFFF);
        EXPECT_FALSE(tavHmd_ConfigureTracking(hmd, 0x70, 0));
        tavHmd_RecenterPose(hmd);
        EXPECT_TRUE(IsNeutral(tavHmd_GetTrackingState(hmd, 123.0)));
        EXPECT_FALSE(tavHmd_AttachToWindow(hmd, nullptr, nullptr, nullptr));
        const tavFovTangents fov = {1, 1, 1, 1};
        // A missing handle yields a 0 by 0 texture size whatever the field of view and pixel
        // density.
        const tavSizei size = tavHmd_GetFovTextureSize(hmd, 0, fov, 1.0f);
        EXPECT_EQ(size.w, 0);
        EXPECT_EQ(size.h, 0);
        tavGLConfig config = {};
        config.OGL.Header.API = tavRenderAPI_OpenGL;
        const tavFovTangents fovs[2] = {fov, fov};
        tavEyeRenderDesc descs[2];
        EXPECT_FALSE(tavHmd_ConfigureRendering(hmd, &config.Config, 0, fovs, descs));

        // All three timing calls give the same placeholder: a FrameDelta of 0.013 seconds and zero
        // for every time stamp.
        for (tavFrameTiming t : {tavHmd_GetFrameTiming(hmd, 0), tavHmd_BeginFrameTiming(hmd, 1),
                                 tavHmd_BeginFrame(hmd, 2)})
        {
            EXPECT_FLOAT_EQ(t.FrameDelta, 0.013f);
            EXPECT_EQ(t.FrameStart, 0.0);
            EXPECT_EQ(t.ScanoutMidpoint, 0.0);
            EXPECT_EQ(t.EyeScanout[1], 0.0);
        }
        tavHmd_EndFrameTiming(hmd);
        tavHmd_ResetFrameTiming(hmd, 5);
        tavHmd_EndFrame(hmd, nullptr, nullptr);

        const tavVector3f offsets[2] = {{-0.03f, 0, 0}, {0.03f, 0, 0}};
        tavPosef poses[2];
        // Filling the outputs with 0x55 bytes first shows that the eye poses and tracking state
        // are actively overwritten with identity and neutral values, not left as found.
        std::memset(poses, 0x55, sizeof(poses));
        tavTrackingState ts;
        std::memset(&ts, 0x55, sizeof(ts));
        tavHmd_GetEyePoses(hmd, 0, offsets, poses, &ts);
        EXPECT_TRUE(IsIdentity(poses[0]));
        EXPECT_TRUE(IsIdentity(poses[1]));
        EXPECT_TRUE(IsNeutral(ts));
        EXPECT_TRUE(IsIdentity(tavHmd_GetHmdPosePerEye(hmd, 1)));

        const tavEyeRenderDesc rd = tavHmd_GetRenderDesc(hmd, 0, fov);
        EXPECT_EQ(rd.Viewport.w, 0);
        EXPECT_EQ(rd.PixelsPerTan.x, 0.0f);
        tavDistortionMesh mesh = {};
        EXPECT_FALSE(tavHmd_CreateDistortionMesh(hmd, 0, 0, fov, &mesh));
        EXPECT_EQ(mesh.pVertexData, nullptr);
        // The colour buffer starts at 9 so the test can show the latency colour getters return
        // false without writing into it.
        uint8_t rgb[3] = {9, 9, 9};
        EXPECT_FALSE(tavHmd_GetLatencyTestDrawColor(hmd, rgb));
        EXPECT_FALSE(tavHmd_GetZeph2LatencyDrawColor(hmd, rgb));
        EXPECT_EQ(rgb[0], 9);
        EXPECT_EQ(tavHmd_GetZeph2LatencyResult(hmd), 0.0);
        EXPECT_FALSE(tavHmd_DismissHSWDisplay(hmd));
        // The HSW display state is left untouched, so Displayed keeps the true put in here.
        tavHSWDisplayState hsw = {true, 1.0, 2.0};
        tavHmd_GetHSWDisplayState(hmd, &hsw);
        EXPECT_TRUE(hsw.Displayed);
        tavMatrix4f m[2];
        // Both matrices hold the same 0x55 pattern, so the first element of one still equalling
        // the last of the other shows nothing was written.
        std::memset(m, 0x55, sizeof(m));
        tavHmd_GetEyeRotationMatrices(hmd, 0, IdentityPoseOf(), m);
        EXPECT_EQ(m[0].M[0][0], m[1].M[3][3]) << "nothing written";
        float values[4] = {1, 2, 3, 4};
        EXPECT_EQ(tavHmd_GetFloatArray(hmd, "ScreenSize", values, 4), 0u);
        EXPECT_FALSE(tavHmd_SetFloatArray(hmd, "DistortionClearColor", values, 4));
        // Destroying a null or State-less handle must be harmless too.
        tavHmd_Destroy(hmd);
    }
}

TEST_F(CapiState, PropertyCallsWithNullKeysOrArrays)
{
    InitWithoutService();
    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    // A missing handle and a real debug HMD answer a null key alike: getters return zero, false or
    // an empty string and ignore the caller's default, setters return false, and array calls with
    // a null buffer return a count of 0.
    for (tavHmd h : {static_cast<tavHmd>(nullptr), hmd})
    {
        EXPECT_FALSE(tavHmd_GetBool(h, nullptr, true));
        EXPECT_FALSE(tavHmd_SetBool(h, nullptr, true));
        EXPECT_EQ(tavHmd_GetInt(h, nullptr, 5), 0);
        EXPECT_FALSE(tavHmd_SetInt(h, nullptr, 5));
        EXPECT_EQ(tavHmd_GetFloat(h, nullptr, 5.0f), 0.0f);
        EXPECT_FALSE(tavHmd_SetFloat(h, nullptr, 5.0f));
        EXPECT_STREQ(tavHmd_GetString(h, nullptr, "x"), "");
        EXPECT_FALSE(tavHmd_SetString(h, nullptr, "x"));
        EXPECT_EQ(tavHmd_GetFloatArray(h, "ScreenSize", nullptr, 2), 0u);
        EXPECT_FALSE(tavHmd_SetFloatArray(h, "DistortionClearColor", nullptr, 2));
    }
    tavHmd_Destroy(hmd);
}

// Each case pairs the type passed to tavHmd_CreateDebug with the type and caps the description
// must report.
TEST_F(CapiState, DebugHmdsByPublicType)
{
    InitWithoutService();
    struct Case { int publicType; int type; uint32_t trackingCaps; uint32_t distortionCaps; };
    const Case cases[] = {
        {tavHmdType_Zeph1, tavHmdType_Zeph1, 0x30, 0x1136A},
        {tavHmdType_Zeph2, tavHmdType_Zeph2, 0x70, 0x113EA},
        // No built-in description for other types: the first-generation one is used.
        {4, tavHmdType_Zeph1, 0x30, 0x1136A},
    };
    for (const Case& c : cases)
    {
        tavHmd hmd = tavHmd_CreateDebug(c.publicType);
        ASSERT_NE(hmd, nullptr) << c.publicType;
        HMDState* state = StateOf(hmd);
        EXPECT_EQ(hmd->Type, c.type);
        // In every case here a debug HMD offers the DebugDevice bit on top of the built-in
        // description's caps.
        EXPECT_EQ(hmd->OfferedHmdCaps & tavHmdCap_DebugDevice, uint32_t(tavHmdCap_DebugDevice));
        EXPECT_EQ(hmd->OfferedTrackingCaps, c.trackingCaps);
        EXPECT_EQ(hmd->OfferedDistortionCaps, c.distortionCaps);
        // NetId -1 and a null Client mark a state with no service HMD behind it.
        EXPECT_EQ(state->NetId, -1);
        EXPECT_EQ(state->Client, nullptr);
        EXPECT_TRUE(state->UserProfile);
        // No client: tracking is answered locally and carries no status.
        EXPECT_TRUE(tavHmd_ConfigureTracking(hmd, 0x70, 0x10));
        // ConfigureTracking succeeds locally, yet without a client samples carry Status 0.
        EXPECT_EQ(tavHmd_GetTrackingState(hmd, tav_GetTimeInSeconds()).Status, 0u);
        // The counter tracks live HMDState objects across the process, so it goes back to 0 after
        // each destroy.
        EXPECT_EQ(HMDState::GetStateCount(), 1);
        tavHmd_Destroy(hmd);
        EXPECT_EQ(HMDState::GetStateCount(), 0);
    }
}

TEST_F(CapiState, FirstGenerationCapsDropSecondGenerationBits)
{
    InitWithoutService();
    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph1);
    ASSERT_NE(hmd, nullptr);
    HMDState* state = StateOf(hmd);
    // Asking for every low bit, 0xFFFF, on a first-generation HMD leaves 0x3040 enabled; the
    // service copy 0x2040 lacks the 0x1000 bit, which stays on the client side. The second
    // generation also keeps 0x0280, giving 0x32C0.
    tavHmd_SetEnabledCaps(hmd, 0xFFFF);
    EXPECT_EQ(tavHmd_GetEnabledCaps(hmd), 0x3040u);
    EXPECT_EQ(state->RenderState.EnabledHmdCaps, 0x3040u);
    EXPECT_EQ(state->ServiceHmdCaps, 0x2040u);
    tavHmd_Destroy(hmd);

    hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    tavHmd_SetEnabledCaps(hmd, 0xFFFF);
    EXPECT_EQ(tavHmd_GetEnabledCaps(hmd), 0x32C0u);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiState, LocalFloatArrayKeysAreBounded)
{
    InitWithoutService();
    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    HMDState* state = StateOf(hmd);

    float out[8];
    for (float& f : out)
        f = -1.0f;
    // ScreenSize holds two values, width and height, so asking for five returns 2 and out[2] keeps
    // its -1.
    EXPECT_EQ(tavHmd_GetFloatArray(hmd, "ScreenSize", out, 5), 2u);
    EXPECT_FLOAT_EQ(out[0], state->HmdInfo.ScreenSize.w);
    EXPECT_FLOAT_EQ(out[1], state->HmdInfo.ScreenSize.h);
    EXPECT_EQ(out[2], -1.0f);

    float color[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    // Six colour values are accepted; ClearColor[3] equal to 0.4 shows at least four are stored,
    // while a read limited to 3 returns 3 and leaves out[3] alone.
    EXPECT_TRUE(tavHmd_SetFloatArray(hmd, "DistortionClearColor", color, 6));
    for (float& f : out)
        f = -1.0f;
    EXPECT_EQ(tavHmd_GetFloatArray(hmd, "DistortionClearColor", out, 3), 3u);
    EXPECT_FLOAT_EQ(out[2], 0.3f);
    EXPECT_EQ(out[3], -1.0f);
    EXPECT_FLOAT_EQ(state->RenderState.ClearColor[3], 0.4f);
    // A limit of zero returns zero and writes nothing.
    EXPECT_EQ(tavHmd_GetFloatArray(hmd, "DistortionClearColor", out, 0), 0u);

    // Zeph2Latency gives five values on a second-generation HMD and none on the first-generation
    // one tested at the end.
    EXPECT_EQ(tavHmd_GetFloatArray(hmd, "Zeph2Latency", out, 8), 5u);
    // Without a service the neck model comes from the profile.
    for (float& f : out)
        f = -1.0f;
    // With no service to answer, NeckModelVector3f is read from the profile: three values, the
    // second 0.075 and the third -0.0805, with the rest of the buffer unchanged.
    EXPECT_EQ(tavHmd_GetFloatArray(hmd, "NeckModelVector3f", out, 8), 3u);
    EXPECT_FLOAT_EQ(out[1], 0.075f);
    EXPECT_FLOAT_EQ(out[2], -0.0805f);
    EXPECT_EQ(out[3], -1.0f);

    // These float keys are answered from the state's HmdInfo.
    EXPECT_FLOAT_EQ(tavHmd_GetFloat(hmd, "LensSeparation", 0), state->HmdInfo.LensSeparation);
    EXPECT_FLOAT_EQ(tavHmd_GetFloat(hmd, "VsyncToNextVsync", 0), state->HmdInfo.VsyncToNextVsync);
    tavHmd_Destroy(hmd);

    hmd = tavHmd_CreateDebug(tavHmdType_Zeph1);
    ASSERT_NE(hmd, nullptr);
    EXPECT_EQ(tavHmd_GetFloatArray(hmd, "Zeph2Latency", out, 8), 0u);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiState, ProfilePropertiesAndBoundedStrings)
{
    InitWithoutService();
    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    TAV::Profile* profile = StateOf(hmd)->UserProfile;
    ASSERT_NE(profile, nullptr);

    // Values written straight into the profile after creation are what the getters return, so the
    // getters consult the profile at call time.
    profile->SetValue("Name", "Ada");
    profile->SetIntValue("Level", 4);
    profile->SetBoolValue("HSW", false);
    EXPECT_STREQ(tavHmd_GetString(hmd, "Name", "x"), "Ada");
    // A missing string key returns the caller's default, or an empty string when that default is
    // null.
    EXPECT_STREQ(tavHmd_GetString(hmd, "Missing", nullptr), "");
    EXPECT_STREQ(tavHmd_GetString(hmd, "Missing", "dflt"), "dflt");
    EXPECT_EQ(tavHmd_GetInt(hmd, "Level", 0), 4);
    EXPECT_FALSE(tavHmd_GetBool(hmd, "HSW", true));
    // IPD was never set here yet reads 0.064; EyeToNoseDist has two entries, the first 0.032, so
    // only two of the three slots are written.
    EXPECT_FLOAT_EQ(tavHmd_GetFloat(hmd, "IPD", 0.0f), 0.064f);
    float nose[3] = {0, 0, -1};
    EXPECT_EQ(tavHmd_GetFloatArray(hmd, "EyeToNoseDist", nose, 3), 2u);
    EXPECT_FLOAT_EQ(nose[0], 0.032f);
    EXPECT_EQ(nose[2], -1.0f);

    // A value longer than the state's buffer comes back cut, never overrun.
    const std::string longText(600, 'q');
    // 600 characters go in; the getter copies at most 255 into the state's own buffer and
    // terminates it.
    profile->SetValue("Long", longText.c_str());
    const char* got = tavHmd_GetString(hmd, "Long", "");
    EXPECT_EQ(std::strlen(got), 255u);
    EXPECT_EQ(std::string(got), longText.substr(0, 255));

    // Keys that are neither service keys nor local: setters refuse.
    EXPECT_FALSE(tavHmd_SetBool(hmd, "SomeLocalFlag", true));
    // These keys are readable from the profile, but the setters refuse them, each returning false,
    // and Level stays 4.
    EXPECT_FALSE(tavHmd_SetInt(hmd, "Level", 5));
    EXPECT_FALSE(tavHmd_SetFloat(hmd, "IPD", 0.07f));
    EXPECT_FALSE(tavHmd_SetString(hmd, "Name", "Bob"));
    float two[2] = {1, 2};
    EXPECT_FALSE(tavHmd_SetFloatArray(hmd, "EyeToNoseDist", two, 2));
    EXPECT_EQ(tavHmd_GetInt(hmd, "Level", 0), 4);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiState, DescriptionBuilder)
{
    InitWithoutService();
    // A render state built by hand, without an HMD, to drive MakeHmdDesc directly.
    TAV::CAPI::HMDRenderState rs;
    rs.HMDInfo = TAV::MakeDebugHMDInfo(TAV::HmdType_Zeph2);
    // Each field is chosen to overflow its description slot: a 30-character serial, 32-bit vendor
    // and product ids, and a firmware number above 16 bits.
    rs.HMDInfo.Serial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    rs.HMDInfo.VendorId = 0x12345678;
    rs.HMDInfo.ProductId = 0xFFFF0021;
    rs.HMDInfo.FirmwareMajor = 0x10002;
    rs.HMDInfo.DisplayFlag = true;
    rs.HMDInfo.DebugDevice = false;
    rs.HMDInfo.ShutterType = TAV::Shutter_RollingRightToLeft;
    rs.HMDInfo.DisplayId = 4;
    rs.RenderInfo = TAV::MakeHmdRenderInfo(rs.HMDInfo, TAV::MakeProfileRenderParams(rs.HMDInfo, nullptr));
    rs.Distortion[0] = TAV::MakeDistortionRenderDesc(rs.RenderInfo, TAV::StereoEye_Left, nullptr);
    rs.Distortion[1] = TAV::MakeDistortionRenderDesc(rs.RenderInfo, TAV::StereoEye_Right, nullptr);

    tavHmdDesc desc;
    // The 0x5A fill makes any field MakeHmdDesc leaves unwritten show up as garbage rather than
    // zero.
    std::memset(&desc, 0x5A, sizeof(desc));
    TAV::CAPI::MakeHmdDesc(&desc, rs);
    // The builder leaves the state pointer null; it is not derived from the render state.
    EXPECT_EQ(desc.State, nullptr);
    EXPECT_EQ(desc.Type, tavHmdType_Zeph2);
    // The serial is cut to its first 23 characters.
    EXPECT_STREQ(desc.SerialText, "ABCDEFGHIJKLMNOPQRSTUVW");
    // Ids and firmware keep only their low 16 bits: 0x12345678 gives 0x5678, 0xFFFF0021 gives
    // 0x0021, 0x10002 gives 2.
    EXPECT_EQ(desc.UsbVendorId, int16_t(0x5678));
    EXPECT_EQ(desc.UsbProductId, int16_t(0x0021));
    EXPECT_EQ(desc.FirmwareVersionMajor, int16_t(2));
    // With DisplayFlag set and DebugDevice cleared the offered caps come out as 0x1289.
    EXPECT_EQ(desc.OfferedHmdCaps, 0x1289u);
    // A right-to-left rolling shutter puts the right eye first: EyeOrder is {1, 0}.
    EXPECT_EQ(desc.EyeOrder[0], 1);
    EXPECT_EQ(desc.EyeOrder[1], 0);
    EXPECT_EQ(desc.DisplayNumber, 4);
    // ProductText is compared as a pointer: the description points into the render state's name
    // string, so rs must outlive desc.
    EXPECT_EQ(desc.ProductText, rs.HMDInfo.ProductName.ToCStr());
    // The recommended field of view is the render info's with 30 degrees of
    // extra eye rotation; the maximum is the panel's reach.
    const TAV::FovTangents rec = TAV::FovFromRenderInfo(TAV::StereoEye_Left, rs.Distortion[0],
                                                        rs.RenderInfo, TAV::MaxExtraEyeRotation);
    // Up and Left of eye 0 match the render-info field of view widened by MaxExtraEyeRotation;
    // Right of eye 1 matches the physical screen limit.
    EXPECT_FLOAT_EQ(desc.RecommendedFov[0].Up, rec.Up);
    EXPECT_FLOAT_EQ(desc.RecommendedFov[0].Left, rec.Left);
    const TAV::FovTangents max = TAV::PhysicalScreenFov(TAV::StereoEye_Right, rs.Distortion[1]);
    EXPECT_FLOAT_EQ(desc.MaximumFov[1].Right, max.Right);

    struct TypeCase { int hmdType; int publicType; };
    // Only Zeph1 and Zeph2 map to their own public numbers, 3 and 6; every other internal type
    // listed, None included, maps to 9.
    const TypeCase types[] = {{TAV::HmdType_Zeph1, 3}, {TAV::HmdType_Zeph2, 6}, {TAV::HmdType_None, 9},
                              {TAV::HmdType_ZephHDProto2, 9}, {TAV::HmdType_Brevant, 9}};
    for (const TypeCase& t : types)
    {
        rs.HMDInfo.HmdType = t.hmdType;
        // A global shutter gives the default order, left eye first.
        rs.HMDInfo.ShutterType = TAV::Shutter_Global;
        TAV::CAPI::MakeHmdDesc(&desc, rs);
        EXPECT_EQ(desc.Type, t.publicType) << t.hmdType;
        EXPECT_EQ(desc.EyeOrder[0], 0);
    }
}

TEST_F(CapiState, RenderingSetUpWithoutARenderer)
{
    InitWithoutService();
    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    HMDState* state = StateOf(hmd);
    const tavFovTangents fovs[2] = {hmd->RecommendedFov[0], hmd->RecommendedFov[1]};
    tavEyeRenderDesc out[2];
    std::memset(out, 0, sizeof(out));

    // A request with no rendering API is refused and no renderer is created, yet the caps are
    // still masked: 0xFFFFFFFF ANDed with the offered caps gives the offered caps themselves.
    tavRenderAPIConfig none = {};
    none.Header.API = tavRenderAPI_None;
    EXPECT_FALSE(tavHmd_ConfigureRendering(hmd, &none, 0xFFFFFFFF, fovs, out));
    EXPECT_FALSE(state->RenderingConfigured);
    EXPECT_EQ(state->Renderer, nullptr);
    // The request was still masked by what the HMD offers, and the eye
    // descriptions were filled.
    EXPECT_EQ(state->RenderState.DistortionCaps, hmd->OfferedDistortionCaps);
    EXPECT_EQ(out[1].Eye, 1);
    EXPECT_GT(out[0].Viewport.w, 0);
    EXPECT_FLOAT_EQ(out[0].PixelsPerTan.x, out[1].PixelsPerTan.x);
    // Eye poses subtract the offset: the left eye's points right.
    EXPECT_GT(out[0].EyeOffset.x, 0.0f);
    // The right eye's offset is negative, mirroring the left's positive one.
    EXPECT_LT(out[1].EyeOffset.x, 0.0f);

    tavGLConfig gl = {};
    gl.OGL.Header.API = tavRenderAPI_OpenGL;
    // An OpenGL request is refused here as well.
    EXPECT_FALSE(tavHmd_ConfigureRendering(hmd, &gl.Config, 0, fovs, out));
    // A null configuration shuts rendering down, which always works.
    EXPECT_TRUE(tavHmd_ConfigureRendering(hmd, nullptr, 0, fovs, out));

    // GetRenderDesc recomputes an eye description from the field of view alone and must agree with
    // what ConfigureRendering wrote for that eye.
    const tavEyeRenderDesc rd = tavHmd_GetRenderDesc(hmd, 1, fovs[1]);
    EXPECT_EQ(rd.Viewport.x, out[1].Viewport.x);
    EXPECT_FLOAT_EQ(rd.EyeOffset.x, out[1].EyeOffset.x);
    // The texture size for the recommended field of view at density 1.0 is positive in both
    // dimensions.
    const tavSizei size = tavHmd_GetFovTextureSize(hmd, 0, fovs[0], 1.0f);
    EXPECT_GT(size.w, 0);
    EXPECT_GT(size.h, 0);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiState, FramesAdvanceAndTimingIsConsistent)
{
    InitWithoutService();
    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    HMDState* state = StateOf(hmd);

    // Right after a reset no prediction exists.
    tavHmd_ResetFrameTiming(hmd, 0);
    // Right after a reset to frame 0, FrameStart equals minus the 0.013 s frame delta and
    // NextFrameStart is 0.
    const tavFrameTiming reset = tavHmd_GetFrameTiming(hmd, 0);
    EXPECT_FLOAT_EQ(reset.FrameDelta, 0.013f);
    EXPECT_NEAR(reset.FrameStart, -0.013, 1e-12);
    EXPECT_EQ(reset.NextFrameStart, 0.0);

    // Timing without runtime rendering predicts a frame in the near future.
    const double now = tav_GetTimeInSeconds();
    // BeginFrameTiming stores the given index and marks timing as begun; its scanout midpoint must
    // fall within a second of the current time.
    const tavFrameTiming t = tavHmd_BeginFrameTiming(hmd, 10);
    EXPECT_EQ(state->FrameIndex, 10u);
    EXPECT_TRUE(state->FrameTimingBegun);
    EXPECT_GT(t.ScanoutMidpoint, now - 1.0);
    EXPECT_LT(t.ScanoutMidpoint, now + 1.0);
    EXPECT_GE(t.NextFrameStart, t.FrameStart);
    // EndFrameTiming clears the begun flag; the index stays 10, as the BeginFrame check below
    // confirms.
    tavHmd_EndFrameTiming(hmd);
    EXPECT_FALSE(state->FrameTimingBegun);

    // A frame with runtime rendering: begin records the thread, end advances.
    tavHmd_BeginFrame(hmd, 0);
    // BeginFrame records a nonzero calling thread id; passing index 0 leaves FrameIndex at 10
    // instead of setting it to 0.
    EXPECT_TRUE(state->BeginFrameCalled);
    EXPECT_NE(state->BeginFrameThreadId, 0u);
    EXPECT_EQ(state->FrameIndex, 10u);
    const tavPosef poses[2] = {{{0, 0, 0, 1}, {1, 2, 3}}, {{0, 0, 0, 1}, {4, 5, 6}}};
    // EndFrame stores the submitted eye poses in the render state, advances the index by one to 11
    // and clears the begin record.
    tavHmd_EndFrame(hmd, poses, nullptr);
    EXPECT_EQ(state->FrameIndex, 11u);
    EXPECT_FALSE(state->BeginFrameCalled);
    EXPECT_EQ(state->BeginFrameThreadId, 0u);
    EXPECT_FLOAT_EQ(state->RenderState.EyeRenderPoses[1].Position.z, 6.0f);

    // An end without a begin still advances the index.
    tavHmd_EndFrame(hmd, poses, nullptr);
    EXPECT_EQ(state->FrameIndex, 12u);

    // Each measurement adds one entry to the time manager's distortion-time list.
    tavHmd_AddDistortionTimeMeasurement(hmd, 0.002);
    EXPECT_EQ(state->TimeManager.DistortionTimes.GetCount(), 1);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiState, EyePosesWithMissingArraysWriteNothing)
{
    InitWithoutService();
    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    const tavVector3f offsets[2] = {{-0.03f, 0, 0}, {0.03f, 0, 0}};
    tavPosef poses[2];
    // Outputs are filled with 0x55 and copied so that any write would show up in the memcmp below.
    std::memset(poses, 0x55, sizeof(poses));
    tavTrackingState ts;
    std::memset(&ts, 0x55, sizeof(ts));
    tavTrackingState copy = ts;
    // A null offsets array or a null poses array makes the call return before the tracking state
    // is written.
    tavHmd_GetEyePoses(hmd, 0, nullptr, poses, &ts);
    tavHmd_GetEyePoses(hmd, 0, offsets, nullptr, &ts);
    EXPECT_EQ(std::memcmp(&copy, &ts, sizeof(ts)), 0);
    // With offsets also null, a null handle leaves the caller's state alone, unlike the
    // null-handle call with both arrays, which wrote neutral values.
    tavHmd_GetEyePoses(nullptr, 0, nullptr, poses, &ts);
    EXPECT_EQ(std::memcmp(&copy, &ts, sizeof(ts)), 0);

    // With both arrays: the sourceless state gives the identity head, so the
    // eyes sit at minus their offsets.
    tavHmd_GetEyePoses(hmd, 0, offsets, poses, &ts);
    // Eye position is head position minus offset: 0 - (-0.03) = 0.03 for the left eye and 0 - 0.03
    // = -0.03 for the right.
    EXPECT_FLOAT_EQ(poses[0].Position.x, 0.03f);
    EXPECT_FLOAT_EQ(poses[1].Position.x, -0.03f);
    EXPECT_EQ(ts.Status, 0u);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiState, DistortionMeshesThroughTheApi)
{
    InitWithoutService();
    tavHmd hmd = tavHmd_CreateDebug(tavHmdType_Zeph2);
    ASSERT_NE(hmd, nullptr);
    tavDistortionMesh mesh = {};
    // A null mesh pointer is refused.
    EXPECT_FALSE(tavHmd_CreateDistortionMesh(hmd, 0, 0, hmd->RecommendedFov[0], nullptr));
    ASSERT_TRUE(tavHmd_CreateDistortionMesh(hmd, 1, 0, hmd->RecommendedFov[1], &mesh));
    // The mesh has the fixed vertex and index counts declared in the distortion mesh header.
    EXPECT_EQ(mesh.VertexCount, uint32_t(TAV::DistortionMeshVertexCount));
    EXPECT_EQ(mesh.IndexCount, uint32_t(TAV::DistortionMeshIndexCount));
    // The right eye's mesh lies in the right half of the panel.
    EXPECT_GT(mesh.pVertexData[mesh.VertexCount / 2].ScreenPosNDC.x, 0.0f);
    // Destroy frees the arrays and zeroes the struct, so calling it again on the same mesh, or
    // with null, does nothing.
    tavHmd_DestroyDistortionMesh(&mesh);
    EXPECT_EQ(mesh.pVertexData, nullptr);
    EXPECT_EQ(mesh.VertexCount, 0u);
    tavHmd_DestroyDistortionMesh(&mesh);
    tavHmd_DestroyDistortionMesh(nullptr);

    // An eye-relief override replaces that eye's lens.
    HMDState* state = StateOf(hmd);
    const float before = state->RenderState.Distortion[0].Lens.K[5];
    // The debug variant with an eye relief of 0.025 rebuilds the left eye's lens through
    // LensConfigForEyeRelief with the CatmullRom10 type and stores it in the render state, as the
    // K[5] comparison shows.
    ASSERT_TRUE(tavHmd_CreateDistortionMeshDebug(hmd, 0, 0, hmd->RecommendedFov[0], &mesh, 0.025f));
    const TAV::LensConfig expected =
        TAV::LensConfigForEyeRelief(state->RenderState.RenderInfo, TAV::Distortion_CatmullRom10, 0.025f);
    EXPECT_FLOAT_EQ(state->RenderState.Distortion[0].Lens.K[5], expected.K[5]);
    (void)before;
    tavHmd_DestroyDistortionMesh(&mesh);
    tavHmd_Destroy(hmd);
}

TEST_F(CapiState, GlobalHelpers)
{
    EXPECT_STREQ(tav_GetVersionString(), "0.5.0.1");
    const std::string m1023(1023, 'a');
    const std::string m1024(1024, 'a');
    // A message of 1023 characters is accepted and its length returned; 1024 characters or a null
    // message give -1, and an empty one gives 0.
    EXPECT_EQ(tav_TraceMessage(0, m1023.c_str()), 1023);
    EXPECT_EQ(tav_TraceMessage(0, m1024.c_str()), -1);
    EXPECT_EQ(tav_TraceMessage(0, nullptr), -1);
    EXPECT_EQ(tav_TraceMessage(2, ""), 0);
    EXPECT_EQ(tavHmd_ReservedA(), 0);
    EXPECT_EQ(tavHmd_ReservedB(), 0);
    // Display layer initialisation reports false for version 1.
    EXPECT_FALSE(tav_InitializeDisplayLayerForVersion(1));

    // Waiting 2 ms ahead returns a positive waited time and only after that time has passed; a
    // target already past, 0.0, returns 0.
    const double target = tav_GetTimeInSeconds() + 0.002;
    const double waited = tav_WaitUntilTime(target);
    EXPECT_GE(tav_GetTimeInSeconds(), target);
    EXPECT_GT(waited, 0.0);
    EXPECT_EQ(tav_WaitUntilTime(0.0), 0.0);
}

TEST_F(CapiState, Projections)
{
    // Tangents follow the C struct's field order, matched one for one by the TAV::FovTangents
    // built below.
    const tavFovTangents fov = {1.0f, 0.8f, 0.9f, 1.1f};
    // Bits 1 and 8 feed the first two booleans of ProjectionFromFov, 2 flips, and 4 counts only
    // together with 2, so flags 4 must match flags 0.
    for (uint32_t flags : {0u, 1u, 8u, 9u, 2u, 6u, 4u})
    {
        const tavMatrix4f m = tavMatrix4f_Projection(fov, 0.1f, 100.0f, flags);
        const bool flip = (flags & 2) != 0;
        const TAV::Matrix4f e = TAV::ProjectionFromFov((flags & 1) != 0, (flags & 8) != 0,
                                                       TAV::StereoEye_Center, flip, flip && (flags & 4),
                                                       TAV::FovTangents{1.0f, 0.8f, 0.9f, 1.1f}, 0.1f, 100.0f);
        // Byte equality shows the C function forwards exactly to ProjectionFromFov with the centre
        // eye.
        EXPECT_EQ(std::memcmp(m.M, e.M, sizeof(m.M)), 0) << flags;
    }

    tavMatrix4f p = tavMatrix4f_Projection(fov, 0.1f, 100.0f, 0);
    // The off-centre terms are set by hand so the sub-projection's translation can be checked:
    // M[0][3] becomes -0.25, the negated M[0][2], and M[1][3] becomes 0.125, the negated M[1][2].
    p.M[0][2] = 0.25f;
    p.M[1][2] = -0.125f;
    const tavVector2f scale = {2.0f, 3.0f};
    const tavMatrix4f o0 = tavMatrix4f_OrthoSubProjection(p, scale, 0.8f, 0.0f);
    // Scale 2 multiplies M[0][0] and scale 3 multiplies M[1][1] with a sign flip; the depth term
    // is zero and M[3][3] is 1, an orthographic matrix.
    EXPECT_FLOAT_EQ(o0.M[0][0], 2.0f * p.M[0][0]);
    EXPECT_FLOAT_EQ(o0.M[0][3], -0.25f);
    EXPECT_FLOAT_EQ(o0.M[1][1], -3.0f * p.M[1][1]);
    EXPECT_FLOAT_EQ(o0.M[1][3], 0.125f);
    EXPECT_EQ(o0.M[2][2], 0.0f);
    EXPECT_EQ(o0.M[3][3], 1.0f);
    const tavMatrix4f o1 = tavMatrix4f_OrthoSubProjection(p, scale, 0.8f, 0.032f);
    // A nonzero offset shifts x by offset over distance times M[0][0]: 0.032 / 0.8 = 0.04, so
    // M[0][3] is 0.04 times p.M[0][0] minus 0.25.
    EXPECT_FLOAT_EQ(o1.M[0][3], (0.032f / 0.8f) * p.M[0][0] - 0.25f);

    const tavSizei tex = {1000, 500};
    const tavRecti vp = {100, 50, 800, 400};
    tavVector2f uv[2];
    // The result equals the field of view's NDC scale and offset mapped into a viewport at (100,
    // 50), 800 by 400, inside a 1000 by 500 texture.
    tavHmd_GetRenderScaleAndOffset(fov, tex, vp, uv);
    const TAV::ScaleAndOffset2D ndc = TAV::NdcScaleAndOffsetFromFov(TAV::FovTangents{1.0f, 0.8f, 0.9f, 1.1f});
    const TAV::ScaleAndOffset2D e = TAV::UvScaleAndOffsetFromNdc(ndc, TAV::Vector2<int>(100, 50),
                                                                 TAV::Size<int>(800, 400),
                                                                 TAV::Size<int>(1000, 500));
    EXPECT_FLOAT_EQ(uv[0].x, e.Scale.x);
    EXPECT_FLOAT_EQ(uv[1].y, e.Offset.y);
    // A null output array is accepted and ignored.
    tavHmd_GetRenderScaleAndOffset(fov, tex, vp, nullptr);
}

} // namespace
