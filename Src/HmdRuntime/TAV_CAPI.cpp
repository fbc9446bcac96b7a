/*
 * Exposes the C entry points of the HMD runtime: process-wide setup and teardown, HMD creation and
 * destruction, and per-HMD calls that mostly turn the opaque handle into its HMDState and forward
 * to it. tav_Initialize sets the shared Initialized flag and ApiClient pointer that tavHmd_Detect,
 * tavHmd_Create, tavHmd_GetLastError and tavHmd_AttachToWindow check before doing anything, and
 * tav_Shutdown clears both. Calls on a null or stateless handle return neutral values (identity
 * poses, zeroed structs, the caller's defaults) instead of failing. Scalar and string property
 * calls made without an HMD go to the process-wide service client with net id -1.
 */
#include "HmdRuntime/TAV_CAPI.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"
#include "Foundation/TAV_Timer.h"
#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "HmdRuntime/TAV_DistortionMesh.h"
#include "HmdRuntime/TAV_Linux_Display.h"
#include "HmdRuntime/TAV_Stereo.h"
#include "HmdRuntime/TAV_Timewarp.h"
#include "ServiceLink/TAV_NetClient.h"
#include "ServiceLink/TAV_Session.h"

#include <pthread.h>
#include <time.h>
#include <cstring>

using TAV::CAPI::HMDState;
using TAV::Service::NetClient;

namespace {

// Set by tav_Initialize only after a service client was obtained, and cleared by tav_Shutdown;
// ApiClient is non-null whenever Initialized is true, and entry points test both before using the
// client.
bool       Initialized = false;
NetClient* ApiClient = nullptr;

// How long creation keeps asking, and how long it pauses between tries.
const double CreateLimitNoHmd = 0.5;
// Limits are in seconds, measured from the start of one tavHmd_Create call; a single-process build
// waits longer for an HMD to appear than one talking to a separate service.
const double CreateLimitNoHmdSingleProcess = 8.0;
const double CreateLimitNotConnected = 2.0;
// 10 * 1000 * 1000 ns is 10 ms, below the one-second ceiling a timespec's tv_nsec field must keep.
const long   CreateRetryPauseNs = 10 * 1000 * 1000;

// Every per-HMD entry point goes through here, so a null handle and a handle whose State is null
// are treated alike and get the caller's neutral fallback.
HMDState* GetState(tavHmd hmd)
{
    if (!hmd || !hmd->State)
        return nullptr;
    return static_cast<HMDState*>(hmd->State);
}

// Converts the timer's integer nanoseconds to seconds, e.g. 2500000000 ns gives 2.5; only
// differences of these values are used, to time creation retries.
double MonotonicSeconds()
{
    return double(TAV::Timer::GetMonotonicNanoseconds()) * 1e-9;
}

// Fills the global LocalSDKVersion in place; only RequestedMinor comes from the caller, masked to
// 16 bits by tav_Initialize, and every other field is fixed here.
void SetSDKVersion(TAV::UInt16 requestedMinor)
{
    TAV::Net::SDKVersion& v = TAV::Net::LocalSDKVersion;
    v.Product = 0;
    v.Major = 5;
    v.Minor = 0;
    v.RequestedMinor = requestedMinor;
    v.Patch = 1;
    v.Build = 0;
    v.Feature = 0;
}

// Overwrites every field with 0xFFFF at shutdown, so nothing set by the previous tav_Initialize
// remains.
void ClearSDKVersion()
{
    TAV::Net::SDKVersion& v = TAV::Net::LocalSDKVersion;
    v.Product = v.Major = v.Minor = v.RequestedMinor = v.Patch = v.Build = v.Feature = 0xFFFF;
}

// Copies the four tangents field by field in both directions, so the public and internal structs
// need not share a layout.
TAV::FovTangents ToFov(const tavFovTangents& f)
{
    TAV::FovTangents out;
    out.Up = f.Up;
    out.Down = f.Down;
    out.Left = f.Left;
    out.Right = f.Right;
    return out;
}

tavFovTangents ToPublicFov(const TAV::FovTangents& f)
{
    tavFovTangents out;
    out.Up = f.Up;
    out.Down = f.Down;
    out.Left = f.Left;
    out.Right = f.Right;
    return out;
}

// Copies the 4x4 float array bytewise; both types hold M as a float array of the same size, and
// sizeof(out.M) decides the count.
tavMatrix4f ToPublic(const TAV::Matrix4f& m)
{
    tavMatrix4f out;
    std::memcpy(out.M, m.M, sizeof(out.M));
    return out;
}

// All fields are zeroed first, then w is set to 1 so the orientation is the identity quaternion
// rather than an all-zero one.
tavPosef IdentityPose()
{
    tavPosef p;
    std::memset(&p, 0, sizeof(p));
    p.Orientation.w = 1.0f;
    return p;
}

// Used when the handle has no state: a zeroed tracking state whose head orientation is the
// identity.
tavTrackingState NeutralTrackingState()
{
    tavTrackingState s;
    std::memset(&s, 0, sizeof(s));
    s.Head.ThePose.Orientation.w = 1.0f;
    return s;
}

// Zeroed except FrameDelta, so a missing HMD still reports a nonzero frame interval.
tavFrameTiming NeutralFrameTiming()
{
    tavFrameTiming t;
    std::memset(&t, 0, sizeof(t));
    t.FrameDelta = 0.013f;
    return t;
}

// Only 0 selects the left eye; any other value, including 2 or -1, selects the right.
TAV::StereoEye EyeOf(int eye) { return eye == 0 ? TAV::StereoEye_Left : TAV::StereoEye_Right; }

NetClient* ProcessClient() { return NetClient::GetInstance(); }

// Eye 0 reads EyeTimewarpTimes[0] and [1], any other eye reads [2] and [3]; timeOffset shifts both
// ends equally, and the sample time filled by the tracking call is dropped.
void EyeRotationMatrices(HMDState* state, int eye, const TAV::Quat<float>& renderOrientation,
                         double timeOffset, tavMatrix4f twmOut[2])
{
    const int first = eye == 0 ? 0 : 2;
    const double start = state->TimeManager.EyeTimewarpTimes[first] + timeOffset;
    const double end = state->TimeManager.EyeTimewarpTimes[first + 1] + timeOffset;
    TAV::Matrix4f matrices[2];
    double sampleTime = 0.0;
    TAV::TimewarpMatricesFromTracking(renderOrientation, state->TrackingReader, start, end, matrices,
                                      &sampleTime);
    twmOut[0] = ToPublic(matrices[0]);
    twmOut[1] = ToPublic(matrices[1]);
}

} // namespace

namespace TAV {
namespace CAPI {

// Fills a public HMD description from the render state; a null desc is ignored, and the memset
// first leaves every field this function does not set at zero.
void MakeHmdDesc(tavHmdDesc* desc, const HMDRenderState& rs)
{
    if (!desc)
        return;
    std::memset(desc, 0, sizeof(*desc));
    const HMDInfo& info = rs.HMDInfo;
    const bool zeph2 = info.HmdType == HmdType_Zeph2;

    if (info.HmdType == HmdType_Zeph1)
        desc->Type = tavHmdType_Zeph1;
    else if (zeph2)
        desc->Type = tavHmdType_Zeph2;
    else
        desc->Type = tavHmdType_Other;

    // These three fields hold the pointers ToCStr returns, not copies made here; SerialText below
    // is the only string copied into desc itself.
    desc->ProductText = info.ProductName.ToCStr();
    desc->Maker = info.Manufacturer.ToCStr();
    // Only the low 16 bits survive, e.g. a VendorId of 0x12345 stores 0x2345.
    desc->UsbVendorId = int16_t(info.VendorId & 0xFFFF);
    desc->UsbProductId = int16_t(info.ProductId & 0xFFFF);
    // strncpy does not terminate a string that fills the limit, so the last byte is set to NUL
    // explicitly; a serial longer than the array is cut to its size minus one characters.
    std::strncpy(desc->SerialText, info.Serial.ToCStr(), sizeof(desc->SerialText) - 1);
    desc->SerialText[sizeof(desc->SerialText) - 1] = '\0';
    desc->FirmwareVersionMajor = int16_t(info.FirmwareMajor & 0xFFFF);
    desc->FirmwareVersionMinor = int16_t(info.FirmwareMinor & 0xFFFF);
    desc->TrackerHFov = info.FrustumHFov;
    desc->TrackerVFov = info.FrustumVFov;
    desc->TrackerNearZ = info.FrustumNearZ;
    desc->TrackerFarZ = info.FrustumFarZ;

    // Present and NoVSync are offered for every HMD type; the other caps depend on the display
    // flag, the Zeph2 type and the debug-device flag.
    desc->OfferedHmdCaps = tavHmdCap_Present | tavHmdCap_NoVSync;
    if (info.DisplayFlag)
        desc->OfferedHmdCaps |= tavHmdCap_DesktopDisplay;
    if (zeph2)
        desc->OfferedHmdCaps |= tavHmdCap_ServiceOption2 | tavHmdCap_Zeph2LatencyTest;
    if (info.DebugDevice)
        desc->OfferedHmdCaps |= tavHmdCap_DebugDevice;
    desc->OfferedTrackingCaps = zeph2 ? 0x70u : 0x30u;
    desc->OfferedDistortionCaps = zeph2 ? 0x113EAu : 0x1136Au;

    for (int eye = 0; eye < 2; ++eye)
    {
        // The recommended field of view comes from the render info allowing MaxExtraEyeRotation,
        // while the maximum is the physical screen's limit for that eye.
        desc->RecommendedFov[eye] = ToPublicFov(
            FovFromRenderInfo(EyeOf(eye), rs.Distortion[eye], rs.RenderInfo, MaxExtraEyeRotation));
        desc->MaximumFov[eye] = ToPublicFov(PhysicalScreenFov(EyeOf(eye), rs.Distortion[eye]));
    }
    // A rolling shutter that scans right to left lists the right eye (index 1) first; every other
    // shutter type keeps left, then right.
    if (info.ShutterType == Shutter_RollingRightToLeft)
    {
        desc->EyeOrder[0] = 1;
        desc->EyeOrder[1] = 0;
    }
    else
    {
        desc->EyeOrder[0] = 0;
        desc->EyeOrder[1] = 1;
    }
    desc->ResolutionPixels.w = info.Resolution.w;
    desc->ResolutionPixels.h = info.Resolution.h;
    desc->DesktopPosition.x = info.DesktopX;
    desc->DesktopPosition.y = info.DesktopY;
    desc->DisplayName = info.DisplayName.ToCStr();
    desc->DisplayNumber = info.DisplayId;
}

} // namespace CAPI
} // namespace TAV

// ------------------------------------------------------------ process-wide

extern "C" {

// Returns true at once on a repeat call while Initialized is set, without applying the new params.
bool tav_Initialize(const tavInitParams* params)
{
    if (Initialized)
        return true;

    // A null params pointer behaves like all-zero params with only tavInit_RequestVersion set,
    // i.e. minor version 0 requested.
    tavInitParams defaults;
    std::memset(&defaults, 0, sizeof(defaults));
    defaults.InitFlags = tavInit_RequestVersion;
    const tavInitParams& p = params ? *params : defaults;

    // With tavInit_RequestVersion set only minor version 0 is accepted; without the flag any
    // MinorVersionRequested passes and is stored.
    if ((p.InitFlags & tavInit_RequestVersion) && p.MinorVersionRequested != 0)
        return false;

    SetSDKVersion(TAV::UInt16(p.MinorVersionRequested & 0xFFFF));

    // A missing display is logged and does not stop initialisation.
    TAV::Display::Initialize();

    // Leak tracking, the log mask and the log callback are applied only when System is not yet up,
    // so params given while System is already initialized do not change them.
    if (!TAV::System::IsInitialized())
    {
        TAV::Allocator::SetLeakTracking((p.InitFlags & tavInit_Debug) != 0);
        TAV::Log* log = TAV::Log::GetDefaultLog();
        log->LoggingMask = TAV::LogMask_All;
        TAV::SetLogCallback(p.LogHandler);
        TAV::System::Init(log, TAV::DefaultAllocator::InitInstance());
    }

    // CheckPlatform is consulted only when the display layer flag is not set.
    if (!TAV::Display::GetLayerFlag() && !TAV::Display::CheckPlatform(1))
        return false;

    NetClient* client = NetClient::GetInstance();
    if (!client)
        return false;
    client->ApplyInitParams(p.InitFlags, p.ServiceTimeoutMs);
    ApiClient = client;
    Initialized = true;

    // A blocking connect ends connected or failed; with non-blocking
    // connects (flag 0x2) an attempt still in its handshake counts as well.
    const bool connected = client->Connect(true);
    // The debug flag makes initialisation report success even when no connection was made;
    // Initialized and ApiClient are already set at this point either way.
    return connected || (p.InitFlags & tavInit_Debug) != 0;
}

// Each step is guarded by its own state, so a call without a prior tav_Initialize, or a second
// call, only clears the client pointer and version again.
void tav_Shutdown()
{
    if (Initialized)
    {
        TAV::Display::Shutdown();
        Initialized = false;
    }
    if (TAV::System::IsInitialized())
        TAV::System::Destroy();
    ApiClient = nullptr;
    ClearSDKVersion();
}

const char* tav_GetVersionString() { return "0.5.0.1"; }

double tav_GetTimeInSeconds() { return TAV::Timer::GetSeconds(); }

// Busy-waits on the calling thread, issuing five pause instructions between clock reads, and
// returns the seconds actually waited; an absTime already passed returns 0 without looping.
double tav_WaitUntilTime(double absTime)
{
    const double start = TAV::Timer::GetSeconds();
    double now = start;
    while (now < absTime)
    {
        for (int i = 0; i < 5; ++i)
            __builtin_ia32_pause();
        now = TAV::Timer::GetSeconds();
    }
    return now - start;
}

// The level is ignored; the result is the message length when under 1024 characters, e.g. 5 for
// "hello", and -1 for a null message or one of 1024 characters or more.
int tav_TraceMessage(int level, const char* message)
{
    (void)level;
    if (!message)
        return -1;
    const size_t length = strnlen(message, 1024);
    return length < 1024 ? int(length) : -1;
}

bool tav_InitializeDisplayLayer()
{
    TAV::Display::Initialize();
    return TAV::Display::GetLayerFlag();
}

// Only a version of 0 or below is accepted; any positive version returns false without touching
// the display layer.
bool tav_InitializeDisplayLayerForVersion(int version)
{
    if (version > 0)
        return false;
    return tav_InitializeDisplayLayer();
}

// ------------------------------------------------------------ HMDs

int tavHmd_Detect()
{
    // -2 is the result for a process that has not completed tav_Initialize.
    if (!Initialized || !ApiClient)
        return -2;
    return ApiClient->Hmd_Detect();
}

tavHmd tavHmd_Create(int index)
{
    if (!Initialized || !ApiClient)
        return nullptr;

    // Each round either returns a new HMD or records an error text and checks elapsed time against
    // the limit for its case. For example, with the service connected but no HMD present, rounds
    // repeat about every 10 ms until more than 0.5 s have passed, roughly 50 attempts.
    const double start = MonotonicSeconds();
    for (bool firstRound = true;; firstRound = false)
    {
        // One reconnect per call: later rounds only ask a service that is there.
        const bool connected = ApiClient->IsConnected(firstRound, true);
        TAV::Service::HmdCreateInfo info;
        // A NetId of -1 counts as a failed creation even when Hmd_Create returns true.
        if (connected && ApiClient->Hmd_Create(index, &info) && info.NetId != -1)
        {
            // A failed creation has already released the service's HMD once.
            HMDState* state = HMDState::CreateFromService(ApiClient, info);
            // A state without an HmdDesc cannot be handed out, so it is deleted and the call ends
            // without retrying; delete on a null state does nothing.
            if (state && state->HmdDesc)
            {
                // Frame timing starts from frame 0, and an empty error text marks the success.
                state->ResetFrameTiming(0);
                ApiClient->SetLastErrorText(TAV::String());
                return state->HmdDesc;
            }
            delete state;
            ApiClient->SetLastErrorText("Unable to create HMD state");
            return nullptr;
        }

        double limit;
        // Connected here but without an HMD means the service was reachable and simply found no
        // device, so waiting may still see one attach.
        if (ApiClient->IsConnected(false, false))
        {
            ApiClient->SetLastErrorText("No HMD Detected");
            limit = TAV::Net::IsSingleProcess() ? CreateLimitNoHmdSingleProcess : CreateLimitNoHmd;
        }
        else
        {
            // Ask whether the attempt is still pending before reading how it
            // ended: a refusal is stored before its attempt stops pending, so
            // one that lands between the two reads is never missed.
            const bool pending = ApiClient->GetSession()->HasConnectInProgress();
            const TAV::String refusal = ApiClient->GetRefusalReason();
            ApiClient->SetLastErrorText(refusal.IsEmpty() ? TAV::String("Not connected to service") : refusal);
            // Only an attempt still in its handshake may yet succeed.
            if (!pending)
                return nullptr;
            // Reached only while a connection attempt is pending, giving the handshake up to 2 s
            // from the start of the call.
            limit = CreateLimitNotConnected;
        }
        if (MonotonicSeconds() - start > limit)
            return nullptr;
        // Pause instead of spinning the caller's (GUI) thread.
        timespec pause = {0, CreateRetryPauseNs};
        nanosleep(&pause, nullptr);
    }
}

// Builds a state without asking the service, so only tav_Initialize is required, not a connected
// client; a state lacking HmdDesc is deleted and null returned.
tavHmd tavHmd_CreateDebug(int type)
{
    if (!Initialized)
        return nullptr;
    HMDState* state = HMDState::CreateDebug(type);
    if (!state)
        return nullptr;
    if (!state->HmdDesc)
    {
        delete state;
        return nullptr;
    }
    return state->HmdDesc;
}

// Null handles and handles without state are ignored; otherwise the HMDState is deleted.
void tavHmd_Destroy(tavHmd hmd)
{
    if (HMDState* state = GetState(hmd))
        delete state;
}

const char* tavHmd_GetLastError(tavHmd hmd)
{
    if (!Initialized || !ApiClient)
        return "System initialize not called";
    HMDState* state = GetState(hmd);
    // A state without a service session is queried with net id -1, the same id used for
    // process-wide properties.
    return ApiClient->Hmd_GetLastError(state && state->HasServiceSession() ? state->NetId : -1);
}

// Both return 0 for any call and take no handle.
int tavHmd_ReservedA() { return 0; }
int tavHmd_ReservedB() { return 0; }

// ------------------------------------------------------------ caps, tracking

uint32_t tavHmd_GetEnabledCaps(tavHmd hmd)
{
    HMDState* state = GetState(hmd);
    return state ? state->GetEnabledCaps() : 0u;
}

// SetEnabledCaps and the other forwarding calls below do nothing for a null or stateless handle.
void tavHmd_SetEnabledCaps(tavHmd hmd, uint32_t caps)
{
    if (HMDState* state = GetState(hmd))
        state->SetEnabledCaps(caps);
}

bool tavHmd_ConfigureTracking(tavHmd hmd, uint32_t supportedCaps, uint32_t requiredCaps)
{
    HMDState* state = GetState(hmd);
    return state ? state->ConfigureTracking(supportedCaps, requiredCaps) : false;
}

void tavHmd_RecenterPose(tavHmd hmd)
{
    if (HMDState* state = GetState(hmd))
        state->RecenterPose();
}

tavTrackingState tavHmd_GetTrackingState(tavHmd hmd, double absTime)
{
    HMDState* state = GetState(hmd);
    return state ? state->GetTrackingState(absTime) : NeutralTrackingState();
}

// ------------------------------------------------------------ rendering set-up

bool tavHmd_AttachToWindow(tavHmd hmd, void* window, const tavRecti* destMirrorRect,
                           const tavRecti* sourceRenderTargetRect)
{
    (void)destMirrorRect;
    (void)sourceRenderTargetRect;
    // The two rectangle arguments are ignored; the service is told about the window only when this
    // state has a service session, but the window is stored and true returned either way.
    HMDState* state = GetState(hmd);
    if (!state || !Initialized || !ApiClient)
        return false;
    if (state->HasServiceSession())
        ApiClient->Hmd_AttachToWindow(state->NetId, window);
    state->Window = TAV::UInt64(reinterpret_cast<uintptr_t>(window));
    return true;
}

tavSizei tavHmd_GetFovTextureSize(tavHmd hmd, int eye, tavFovTangents fov,
                                  float pixelsPerDisplayPixel)
{
    tavSizei size = {0, 0};
    HMDState* state = GetState(hmd);
    if (!state)
        return size;
    // Eye 0 uses Distortion[0] and any other value uses Distortion[1], matching EyeOf; a missing
    // state gives a 0 x 0 size.
    const TAV::Size<int> s = TAV::IdealRenderTargetSize(
        EyeOf(eye), state->RenderState.Distortion[eye == 0 ? 0 : 1], ToFov(fov), pixelsPerDisplayPixel);
    size.w = s.w;
    size.h = s.h;
    return size;
}

bool tavHmd_ConfigureRendering(tavHmd hmd, const tavRenderAPIConfig* apiConfig,
                               uint32_t distortionCaps, const tavFovTangents eyeFov[2],
                               tavEyeRenderDesc eyeRenderDescOut[2])
{
    HMDState* state = GetState(hmd);
    return state ? state->ConfigureRendering(eyeRenderDescOut, eyeFov, apiConfig, distortionCaps)
                 : false;
}

void tavHmd_RegisterPostDistortionCallback(tavHmd hmd, tavPostDistortionCallback callback)
{
    if (HMDState* state = GetState(hmd))
        state->RegisterPostDistortionCallback(callback);
}

// ------------------------------------------------------------ frames

tavFrameTiming tavHmd_GetFrameTiming(tavHmd hmd, uint32_t frameIndex)
{
    HMDState* state = GetState(hmd);
    return state ? state->GetFrameTiming(frameIndex) : NeutralFrameTiming();
}

tavFrameTiming tavHmd_BeginFrameTiming(tavHmd hmd, uint32_t frameIndex)
{
    HMDState* state = GetState(hmd);
    return state ? state->BeginFrameTiming(frameIndex) : NeutralFrameTiming();
}

// Unlike tavHmd_BeginFrameTiming, this also records that BeginFrame ran and which thread called
// it, before starting the same frame timing.
tavFrameTiming tavHmd_BeginFrame(tavHmd hmd, uint32_t frameIndex)
{
    HMDState* state = GetState(hmd);
    if (!state)
        return NeutralFrameTiming();
    state->BeginFrameCalled = true;
    // pthread_self's value is stored as a 64-bit integer.
    state->BeginFrameThreadId = TAV::UInt64(pthread_self());
    return state->BeginFrameTiming(frameIndex);
}

void tavHmd_EndFrameTiming(tavHmd hmd)
{
    if (HMDState* state = GetState(hmd))
        state->EndFrameTiming();
}

void tavHmd_ResetFrameTiming(tavHmd hmd, uint32_t frameIndex)
{
    if (HMDState* state = GetState(hmd))
        state->ResetFrameTiming(frameIndex);
}

void tavHmd_EndFrame(tavHmd hmd, const tavPosef renderPose[2], const tavTexture eyeTexture[2])
{
    if (HMDState* state = GetState(hmd))
        state->EndFrame(renderPose, eyeTexture);
}

void tavHmd_GetEyePoses(tavHmd hmd, uint32_t frameIndex, const tavVector3f eyeOffset[2],
                        tavPosef outEyePoses[2], tavTrackingState* outTrackingState)
{
    // Without either of these arrays nothing is written, not even to outTrackingState.
    if (!eyeOffset || !outEyePoses)
        return;
    HMDState* state = GetState(hmd);
    if (!state)
    {
        outEyePoses[0] = outEyePoses[1] = IdentityPose();
        if (outTrackingState)
            *outTrackingState = NeutralTrackingState();
        return;
    }
    // Frame index 0 stands for the state's current FrameIndex.
    if (frameIndex == 0)
        frameIndex = state->FrameIndex;
    const tavTrackingState ts = state->GetTrackingStateForFrame(frameIndex);
    const tavQuatf& o = ts.Head.ThePose.Orientation;
    const TAV::Quat<float> q(o.x, o.y, o.z, o.w);
    for (int i = 0; i < 2; ++i)
    {
        // Each eye sits at the head position plus the negated eye offset turned by the head
        // orientation. For example, with an identity orientation, the head at (0,0,0) and an
        // offset of (0.032,0,0), the eye lands at (-0.032,0,0). Both eyes keep the head
        // orientation unchanged.
        const TAV::Vector3<float> shift =
            q.Rotate(TAV::Vector3<float>(-eyeOffset[i].x, -eyeOffset[i].y, -eyeOffset[i].z));
        outEyePoses[i].Orientation = o;
        outEyePoses[i].Position.x = ts.Head.ThePose.Position.x + shift.x;
        outEyePoses[i].Position.y = ts.Head.ThePose.Position.y + shift.y;
        outEyePoses[i].Position.z = ts.Head.ThePose.Position.z + shift.z;
    }
    if (outTrackingState)
        *outTrackingState = ts;
}

tavPosef tavHmd_GetHmdPosePerEye(tavHmd hmd, int eye)
{
    HMDState* state = GetState(hmd);
    return state ? state->GetEyePose(eye) : IdentityPose();
}

void tavHmd_AddDistortionTimeMeasurement(tavHmd hmd, double distortionTimeSeconds)
{
    if (HMDState* state = GetState(hmd))
        state->TimeManager.AddDistortionTimeMeasurement(distortionTimeSeconds);
}

tavEyeRenderDesc tavHmd_GetRenderDesc(tavHmd hmd, int eye, tavFovTangents fov)
{
    HMDState* state = GetState(hmd);
    if (!state)
    {
        tavEyeRenderDesc desc;
        std::memset(&desc, 0, sizeof(desc));
        return desc;
    }
    return TAV::CAPI::MakeEyeRenderDesc(state->RenderState, eye, fov);
}

bool tavHmd_CreateDistortionMeshDebug(tavHmd hmd, int eye, uint32_t distortionCaps,
                                      tavFovTangents fov, tavDistortionMesh* meshData,
                                      float eyeReliefOverride)
{
    HMDState* state = GetState(hmd);
    if (!state || !meshData)
        return false;
    // meshData must be non-null; the eye-relief override is passed through as given.
    return state->CreateDistortionMesh(eye, distortionCaps, fov, meshData, eyeReliefOverride);
}

bool tavHmd_CreateDistortionMesh(tavHmd hmd, int eye, uint32_t distortionCaps, tavFovTangents fov,
                                 tavDistortionMesh* meshData)
{
    // The non-debug form always passes an eye-relief override of 0.
    return tavHmd_CreateDistortionMeshDebug(hmd, eye, distortionCaps, fov, meshData, 0.0f);
}

void tavHmd_DestroyDistortionMesh(tavDistortionMesh* meshData)
{
    if (!meshData)
        return;
    // Arrays are freed only when a vertex pointer is present; the struct is then zeroed, so a
    // second call finds a null vertex pointer and frees nothing.
    if (meshData->pVertexData)
        TAV::FreeDistortionMeshArrays(reinterpret_cast<TAV::DistortionMeshVertex*>(meshData->pVertexData),
                                      meshData->pIndexData);
    std::memset(meshData, 0, sizeof(*meshData));
}

void tavHmd_GetRenderScaleAndOffset(tavFovTangents fov, tavSizei textureSize,
                                    tavRecti renderViewport, tavVector2f uvScaleOffsetOut[2])
{
    if (!uvScaleOffsetOut)
        return;
    // The FOV is turned into an NDC scale and offset first, which is then mapped into the
    // viewport's place inside the texture; slot 0 of the output receives the scale and slot 1 the
    // offset.
    const TAV::ScaleAndOffset2D ndc = TAV::NdcScaleAndOffsetFromFov(ToFov(fov));
    const TAV::ScaleAndOffset2D uv = TAV::UvScaleAndOffsetFromNdc(
        ndc, TAV::Vector2<int>(renderViewport.x, renderViewport.y),
        TAV::Size<int>(renderViewport.w, renderViewport.h),
        TAV::Size<int>(textureSize.w, textureSize.h));
    uvScaleOffsetOut[0].x = uv.Scale.x;
    uvScaleOffsetOut[0].y = uv.Scale.y;
    uvScaleOffsetOut[1].x = uv.Offset.x;
    uvScaleOffsetOut[1].y = uv.Offset.y;
}

// ------------------------------------------------------------ latency tests

bool tavHmd_GetLatencyTestDrawColor(tavHmd hmd, uint8_t rgbColorOut[3])
{
    HMDState* state = GetState(hmd);
    if (!state)
        return false;
    // The color is copied whenever a buffer is given, even while no test is active; the return
    // value alone tells whether it applies.
    if (rgbColorOut)
        std::memcpy(rgbColorOut, state->LatencyTestDrawColor, 3);
    return state->LatencyTestActive;
}

bool tavHmd_ProcessLatencyTest(tavHmd hmd, uint8_t rgbColorOut[3])
{
    (void)hmd;
    // The handle is ignored: the test runs on the process-wide client obtained directly, without
    // checking Initialized or ApiClient.
    if (!rgbColorOut)
        return false;
    NetClient* client = ProcessClient();
    return client ? client->LatencyUtil_ProcessInputs(rgbColorOut) : false;
}

const char* tavHmd_GetLatencyTestResult(tavHmd hmd)
{
    (void)hmd;
    NetClient* client = ProcessClient();
    return client ? client->LatencyUtil_GetResultsString() : nullptr;
}

bool tavHmd_GetZeph2LatencyDrawColor(tavHmd hmd, uint8_t rgbColorOut[3])
{
    HMDState* state = GetState(hmd);
    return state ? state->GetZeph2LatencyDrawColor(rgbColorOut) : false;
}

double tavHmd_GetZeph2LatencyResult(tavHmd hmd)
{
    HMDState* state = GetState(hmd);
    double latency = 0.0;
    // 0 is returned both for a missing state and when no vsync-to-scanout measurement is
    // available.
    if (!state || !state->LatencyTracker.GetVsyncToScanout(latency))
        return 0.0;
    return latency;
}

// ------------------------------------------------------------ warning overlay

void tavHmd_GetHSWDisplayState(tavHmd hmd, tavHSWDisplayState* hasWarningState)
{
    if (HMDState* state = GetState(hmd))
        state->GetHSWDisplayState(hasWarningState);
}

bool tavHmd_DismissHSWDisplay(tavHmd hmd)
{
    HMDState* state = GetState(hmd);
    return state ? state->DismissHSWDisplay() : false;
}

// ------------------------------------------------------------ timewarp

void tavHmd_GetEyeRotationMatrices(tavHmd hmd, int eye, tavPosef renderPose, tavMatrix4f twmOut[2])
{
    HMDState* state = GetState(hmd);
    if (!state || !twmOut)
        return;
    const tavQuatf& o = renderPose.Orientation;
    // The real render orientation is used with no time shift.
    EyeRotationMatrices(state, eye, TAV::Quat<float>(o.x, o.y, o.z, o.w), 0.0, twmOut);
}

void tavHmd_GetEyeRotationMatricesDebug(tavHmd hmd, int eye, tavPosef renderPose,
                                        tavQuatf debugRotation, double debugTimeOffsetSeconds,
                                        tavMatrix4f twmOut[2])
{
    HMDState* state = GetState(hmd);
    if (!state || !twmOut)
        return;
    const tavQuatf& o = renderPose.Orientation;
    // The debug rotation is applied on the right of the render orientation, and the time offset
    // shifts both timewarp sample times by the same amount.
    const TAV::Quat<float> turned =
        TAV::Quat<float>(o.x, o.y, o.z, o.w) *
        TAV::Quat<float>(debugRotation.x, debugRotation.y, debugRotation.z, debugRotation.w);
    EyeRotationMatrices(state, eye, turned, debugTimeOffsetSeconds, twmOut);
}

// ------------------------------------------------------------ properties

bool tavHmd_GetBool(tavHmd hmd, const char* propertyName, bool defaultVal)
{
    // A null name gives false rather than defaultVal; with an HMD the state answers, without one
    // the process-wide client is asked with net id -1, and without a client the default is
    // returned.
    if (!propertyName)
        return false;
    if (HMDState* state = GetState(hmd))
        return state->GetBool(propertyName, defaultVal);
    NetClient* client = ProcessClient();
    return client ? client->GetBoolValue(-1, propertyName, defaultVal) : defaultVal;
}

bool tavHmd_SetBool(tavHmd hmd, const char* propertyName, bool value)
{
    if (!propertyName)
        return false;
    if (HMDState* state = GetState(hmd))
        return state->SetBool(propertyName, value);
    NetClient* client = ProcessClient();
    return client ? client->SetBoolValue(-1, propertyName, value) : false;
}

int tavHmd_GetInt(tavHmd hmd, const char* propertyName, int defaultVal)
{
    if (!propertyName)
        return 0;
    if (HMDState* state = GetState(hmd))
        return state->GetInt(propertyName, defaultVal);
    NetClient* client = ProcessClient();
    return client ? client->GetIntValue(-1, propertyName, defaultVal) : defaultVal;
}

bool tavHmd_SetInt(tavHmd hmd, const char* propertyName, int value)
{
    if (!propertyName)
        return false;
    if (HMDState* state = GetState(hmd))
        return state->SetInt(propertyName, value);
    NetClient* client = ProcessClient();
    return client ? client->SetIntValue(-1, propertyName, value) : false;
}

// The service stores numbers as double, so the float default is widened on the way out and the
// answer narrowed back to float.
float tavHmd_GetFloat(tavHmd hmd, const char* propertyName, float defaultVal)
{
    if (!propertyName)
        return 0.0f;
    if (HMDState* state = GetState(hmd))
        return state->GetFloat(propertyName, defaultVal);
    NetClient* client = ProcessClient();
    return client ? float(client->GetNumberValue(-1, propertyName, double(defaultVal))) : defaultVal;
}

bool tavHmd_SetFloat(tavHmd hmd, const char* propertyName, float value)
{
    if (!propertyName)
        return false;
    if (HMDState* state = GetState(hmd))
        return state->SetFloat(propertyName, value);
    NetClient* client = ProcessClient();
    return client ? client->SetNumberValue(-1, propertyName, double(value)) : false;
}

unsigned tavHmd_GetFloatArray(tavHmd hmd, const char* propertyName, float values[],
                              unsigned arraySize)
{
    // Array properties need an HMD state; unlike the scalar forms there is no process-wide
    // fallback, and 0 elements are reported otherwise.
    HMDState* state = GetState(hmd);
    if (!propertyName || !values || !state)
        return 0;
    return state->GetFloatArray(propertyName, values, arraySize);
}

bool tavHmd_SetFloatArray(tavHmd hmd, const char* propertyName, float values[], unsigned arraySize)
{
    HMDState* state = GetState(hmd);
    if (!propertyName || !values || !state)
        return false;
    return state->SetFloatArray(propertyName, values, arraySize);
}

const char* tavHmd_GetString(tavHmd hmd, const char* propertyName, const char* defaultVal)
{
    // A null default becomes the empty string, but a null property name returns "" rather than the
    // default.
    if (!defaultVal)
        defaultVal = "";
    if (!propertyName)
        return "";
    if (HMDState* state = GetState(hmd))
        return state->GetString(propertyName, defaultVal);
    NetClient* client = ProcessClient();
    return client ? client->GetStringValue(-1, propertyName, defaultVal) : defaultVal;
}

bool tavHmd_SetString(tavHmd hmd, const char* propertyName, const char* value)
{
    // A null value is sent as the empty string.
    if (!value)
        value = "";
    if (!propertyName)
        return false;
    if (HMDState* state = GetState(hmd))
        return state->SetString(propertyName, value);
    NetClient* client = ProcessClient();
    return client ? client->SetStringValue(-1, propertyName, value) : false;
}

// ------------------------------------------------------------ projections

tavMatrix4f tavMatrix4f_Projection(tavFovTangents fov, float znear, float zfar,
                                   uint32_t projectionModFlags)
{
    const bool rightHanded = (projectionModFlags & tavProjection_RightHanded) != 0;
    const bool flipZ = (projectionModFlags & tavProjection_FarLessThanNear) != 0;
    // Far-at-infinity is honored only together with FarLessThanNear; set alone it has no effect.
    const bool farAtInfinity = flipZ && (projectionModFlags & tavProjection_FarClipAtInfinity) != 0;
    const bool openGL = (projectionModFlags & tavProjection_ClipRangeOpenGL) != 0;
    // The center eye is passed, so the matrix depends only on the given tangents and flags.
    return ToPublic(TAV::ProjectionFromFov(rightHanded, openGL, TAV::StereoEye_Center, flipZ,
                                           farAtInfinity, ToFov(fov), znear, zfar));
}

tavMatrix4f tavMatrix4f_OrthoSubProjection(tavMatrix4f projection, tavVector2f orthoScale,
                                           float orthoDistance, float eyeOffsetX)
{
    // The result keeps the x and y scale of the projection, multiplied by orthoScale, with y
    // negated, and leaves the z row zero, so every point gets depth 0 and w 1.
    const float (&P)[4][4] = projection.M;
    tavMatrix4f m;
    std::memset(&m, 0, sizeof(m));
    m.M[0][0] = orthoScale.x * P[0][0];
    // The x translation turns the eye offset at orthoDistance into projected units, minus the
    // projection's off-center term. For example, P[0][0] = 1, P[0][2] = 0.1, eyeOffsetX = 0.032
    // and orthoDistance = 0.8 give 0.04 - 0.1 = -0.06.
    m.M[0][3] = (eyeOffsetX / orthoDistance) * P[0][0] - P[0][2];
    m.M[1][1] = -orthoScale.y * P[1][1];
    m.M[1][3] = -P[1][2];
    m.M[3][3] = 1.0f;
    return m;
}

} // extern "C"
