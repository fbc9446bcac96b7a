/*
 * Implements the per-headset state: creation from the service or as a debug HMD, the render model
 * derived from the HMD info and user profile, caps and tracking queries, frame timing, and typed
 * property access. Every state is linked into a process-wide locked list from the end of its
 * constructor until the start of its destructor. Service-backed states send value calls through
 * SessionClient, which yields null once the session that issued the HMD's id has ended; debug
 * states (Client null) use the process-wide client, the user profile or the caller's default.
 * CreateFromService maps the two shared-memory segments before returning, so tracking reads have a
 * source.
 */
#include "HmdRuntime/TAV_CAPI_HMDState.h"

#include "Foundation/TAV_Lock.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_Timer.h"
#include "HmdRuntime/TAV_DistortionMesh.h"
#include "HmdRuntime/TAV_HmdProfileKey.h"
#include "HmdRuntime/TAV_ProfileManager.h"
#include "HmdRuntime/TAV_Stereo.h"
#include "ServiceLink/TAV_NetSessionCommon.h"

// The renderer and overlay types, for the state's references to them.
#include "HmdRuntime/TAV_CAPI_GL_DistortionRenderer.h"
#include "HmdRuntime/TAV_CAPI_GL_HSWDisplay.h"

#include <pthread.h>
#include <cstring>

// Xlib's macro, pulled in by the GL headers, would rename the samples' Status field.
#undef Status

namespace TAV {
namespace CAPI {

// CreateDistortionMesh reinterprets the internal vertex pointer as the public type, which needs
// equal sizes.
static_assert(sizeof(tavDistortionVertex) == sizeof(DistortionMeshVertex),
              "public and internal mesh vertices share one layout");
// Only the sizes are checked; ToFov still copies the four tangents by name.
static_assert(sizeof(tavFovTangents) == sizeof(FovTangents), "fov layouts");

namespace {

using Service::NetClient;
using Service::NetSessionCommon;

// Used only by SetEnabledCaps: settable caps are kept locally, the service subset is forwarded,
// and the Zeph2-only bits are cleared on older HMD types.
const UInt32 SettableHmdCaps = 0x32C0;
const UInt32 ServiceHmdCapsMask = 0x22C0;
const UInt32 Zeph2OnlyHmdCaps = 0x0280;

// Added to the lens-to-plate distance for the pupil's depth behind the lens.
const float PupilDepthOffset = 0.02733f;

// NeckEyeDistance defaults {a, b}, turned into the vector (0, b, -a), here (0, 0.075, -0.0805).
const double DefaultNeckEyeDistance[2] = {0.0805, 0.075};

// The process-wide list of states, created on first use.
struct StateList
{
    // Held by every link, unlink and count.
    Lock           ListLock;
    List<HMDState> States;
};

// A function-local static, built on the first call; C++11 makes that first construction
// thread-safe.
StateList& GetStateList()
{
    static StateList list;
    return list;
}

FovTangents ToFov(const tavFovTangents& f)
{
    FovTangents out;
    out.Up = f.Up;
    out.Down = f.Down;
    out.Left = f.Left;
    out.Right = f.Right;
    return out;
}

// Any non-zero eye counts as right: 0 gives left, and 1, 2 or -1 give right, so IndexOf keeps
// array indices at 0 or 1.
StereoEye EyeOf(int eye) { return eye == 0 ? StereoEye_Left : StereoEye_Right; }
int IndexOf(int eye) { return eye == 0 ? 0 : 1; }

// The process-wide client, which SessionClient hands out for debug HMDs.
NetClient* PropertyClient() { return NetClient::GetInstance(); }

// Decides per access kind whether a key belongs to the service or to the profile.
bool IsServiceKey(Service::PropertyAccessKind kind, const char* key)
{
    return NetSessionCommon::IsServiceKey(kind, key);
}

// Clamps a caller's count to what a key holds, e.g. n = 10 with limit 4 gives 4.
UInt32 MinCount(unsigned n, unsigned limit) { return n < limit ? n : limit; }

} // namespace

// ------------------------------------------------------------ render state

HMDRenderState::HMDRenderState()
    : EnabledHmdCaps(0), DistortionCaps(0)
{
    std::memset(EyeRenderDesc, 0, sizeof(EyeRenderDesc));
    for (float& c : ClearColor)
        c = 0.0f;
    // Each pose starts as identity: zero position and w = 1, so the quaternion is a valid
    // rotation.
    for (tavPosef& p : EyeRenderPoses)
    {
        std::memset(&p, 0, sizeof(p));
        p.Orientation.w = 1.0f;
    }
}

tavEyeRenderDesc MakeEyeRenderDesc(const HMDRenderState& renderState, int eye,
                                   const tavFovTangents& fov)
{
    tavEyeRenderDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    const StereoEye stereoEye = EyeOf(eye);
    desc.Eye = eye;
    desc.Fov = fov;
    // The viewport comes from the render info alone; the fov argument only fills desc.Fov.
    const Rect<int> viewport = EyeViewport(stereoEye, renderState.RenderInfo);
    desc.Viewport.x = viewport.x;
    desc.Viewport.y = viewport.y;
    desc.Viewport.w = viewport.w;
    desc.Viewport.h = viewport.h;
    // Both eyes take the left lens's centre density.
    desc.PixelsPerTan.x = renderState.Distortion[0].PixelsPerTanAngleAtCenter.x;
    desc.PixelsPerTan.y = renderState.Distortion[0].PixelsPerTanAngleAtCenter.y;
    // GetEyePose later rotates the negated offset by the head orientation to place this eye.
    const Vector3<float> offset = HmdToEyeOffset(renderState.RenderInfo, stereoEye, false);
    desc.EyeOffset.x = offset.x;
    desc.EyeOffset.y = offset.y;
    desc.EyeOffset.z = offset.z;
    return desc;
}

// ------------------------------------------------------------ the list

void HMDState::LinkState(HMDState* state)
{
    StateList& list = GetStateList();
    // States are linked while the lock is held, so a concurrent count or unlink sees the list
    // whole.
    Lock::ScopedLock guard(&list.ListLock);
    list.States.PushBack(state);
}

void HMDState::UnlinkState(HMDState* state)
{
    StateList& list = GetStateList();
    Lock::ScopedLock guard(&list.ListLock);
    // Unlinking a state that is not in the list does nothing, so a second call is harmless.
    if (state->IsLinked())
        list.States.Remove(state);
}

int HMDState::GetStateCount()
{
    StateList& list = GetStateList();
    Lock::ScopedLock guard(&list.ListLock);
    // Counted by walking the list under the lock.
    int count = 0;
    for (HMDState* s = list.States.GetFirst(); !list.States.IsNull(s); s = list.States.GetNext(s))
        ++count;
    return count;
}

// ------------------------------------------------------------ creation

HMDState* HMDState::CreateFromService(NetClient* client, const Service::HmdCreateInfo& createInfo)
{
    // With no client nothing is released and no state exists.
    if (!client)
        return nullptr;
    HMDInfo info;
    if (!client->Hmd_GetHmdInfo(createInfo.NetId, &info))
    {
        // No state exists to release the service's HMD, so it is done here:
        // every failed creation releases it exactly once.
        client->Hmd_Release(createInfo.NetId);
        return nullptr;
    }

    // The profile is looked up by the HMD's info; the local reference is released after
    // construction whether or not one was found.
    HmdProfileKey key(&info);
    Profile* profile = nullptr;
    if (ProfileManager* manager = ProfileManager::GetInstance())
        profile = manager->GetDefaultUserProfile(key);

    HMDState* state = new HMDState(info, profile, &createInfo, client);
    if (profile)
        profile->Release();
    // Covers an allocator that returns null; the service HMD is released as on the earlier
    // failure.
    if (!state)
    {
        client->Hmd_Release(createInfo.NetId);
        return nullptr;
    }
    // Mapping must succeed before the state is returned, since tracking reads the segments.
    if (!state->OpenSharedState())
    {
        // The destructor releases the service's HMD.
        delete state;
        return nullptr;
    }
    return state;
}

HMDState* HMDState::CreateDebug(int publicType)
{
    HmdType type = HmdType_None;
    // Any other public type maps to HmdType_None.
    if (publicType == tavHmdType_Zeph1)
        type = HmdType_Zeph1;
    else if (publicType == tavHmdType_Zeph2)
        type = HmdType_Zeph2;

    Profile* profile = nullptr;
    if (ProfileManager* manager = ProfileManager::GetInstance())
        profile = manager->GetDefaultProfile(type);
    // Without createInfo or client, NetId stays -1 and Client null, so service calls are skipped.
    HMDState* state = new HMDState(MakeDebugHMDInfo(type), profile, nullptr, nullptr);
    if (profile)
        profile->Release();
    return state;
}

HMDState::HMDState(const HMDInfo& desc, Profile* profile, const Service::HmdCreateInfo* createInfo,
                   NetClient* client)
    : TimingRecord(nullptr), LastTimingQueryTime(0.0), UserProfile(profile), HmdDesc(nullptr),
      Window(0), Client(client), NetId(-1), HmdInfo(desc), EnabledHmdCaps(0), ServiceHmdCaps(0),
      CombinedHmdData(nullptr), LatencyTestActive(false), RenderingConfigured(false), BeginFrameCalled(false), BeginFrameThreadId(0), FrameIndex(0),
      FrameTimingBegun(false)
{
    std::memset(LatencyTestDrawColor, 0, sizeof(LatencyTestDrawColor));
    std::memset(LatencyTest2DrawColor, 0, sizeof(LatencyTest2DrawColor));
    std::memset(LastStringValue, 0, sizeof(LastStringValue));

    // Set before ApplyRenderProfile, which derives the render model from it.
    RenderState.HMDInfo = desc;
    if (createInfo)
    {
        NetId = createInfo->NetId;
        CreateInfo = *createInfo;
    }

    // With a null profile the render model keeps the defaults of HMDRenderState.
    ApplyRenderProfile(profile);

    // Allocated from the global allocator and pointed back at this state; the destructor clears
    // the back pointer and frees it.
    HmdDesc = static_cast<tavHmdDesc*>(Allocator::GetInstance()->Alloc(sizeof(tavHmdDesc)));
    if (HmdDesc)
    {
        MakeHmdDesc(HmdDesc, RenderState);
        HmdDesc->State = this;
    }

    // Reset after MakeHmdDesc has read the render state.
    RenderState.EnabledHmdCaps = 0;
    for (float& c : RenderState.ClearColor)
        c = 0.0f;

    // The time manager receives pointers into RenderState, so later changes to caps and render
    // info reach it without another Init.
    FrameTimingInputs inputs;
    inputs.RenderInfo = &RenderState.RenderInfo;
    inputs.EnabledHmdCaps = &RenderState.EnabledHmdCaps;
    inputs.DistortionCaps = &RenderState.DistortionCaps;
    TimeManager.Init(inputs, &LatencyTracker);
    TimingRecord = TimeManager.GetTimingRecord();

    // The base overlay keeps the show and dismiss logic until an API's
    // overlay replaces it.
    if (!HSWDisplay)
        CreateOverlay(tavRenderAPI_None, nullptr);

    // Linked last, once the state is fully built.
    LinkState(this);
}

HMDState::~HMDState()
{
    // Unlinked first, so the count no longer includes a state being torn down.
    UnlinkState(this);
    if (Client)
    {
        // A service that went away has released the HMD itself; its id may
        // even belong to another HMD of the new service.
        if (HasServiceSession())
            Client->Hmd_Release(NetId);
        Client = nullptr;
    }
    // All-null arguments and zero caps, before the description is freed.
    ConfigureRendering(nullptr, nullptr, nullptr, 0);
    if (HmdDesc)
    {
        // The back pointer is cleared before the description is freed.
        HmdDesc->State = nullptr;
        if (Allocator* allocator = Allocator::GetInstance())
            allocator->Free(HmdDesc);
        HmdDesc = nullptr;
    }
}

bool HMDState::HasServiceSession() const
{
    // A reconnect starts a new session, so the stored serial no longer matches and this turns
    // false.
    return Client && Client->IsSessionCurrent(CreateInfo.ConnectionSerial);
}

NetClient* HMDState::SessionClient() const
{
    // Debug HMDs get the process-wide client; a service HMD whose session ended gets null.
    if (Client && !HasServiceSession())
        return nullptr;
    return PropertyClient();
}

bool HMDState::OpenSharedState()
{
    // Names are checked before any mapping is attempted, and the error names the HMD's id.
    if (!NetClient::IsValidSegmentName(CreateInfo.TrackingStateSharedName) ||
        !NetClient::IsValidSegmentName(CreateInfo.CameraStateSharedName))
    {
        LogError("[HMDState] The service named unusable shared-memory segments for HMD %d", int(NetId));
        return false;
    }
    if (!SensorReader.Open(CreateInfo.TrackingStateSharedName.ToCStr(), TrackingSegmentMinBytes))
        return false;
    // If the camera segment fails, the sensor mapping stays open until the reader is reopened or
    // the state destroyed.
    if (!CameraReader.Open(CreateInfo.CameraStateSharedName.ToCStr(), CameraSegmentMinBytes))
        return false;
    // CombinedHmdData aliases the sensor mapping, which EndFrameTiming passes to the time manager.
    TrackingReader.SetSources(SensorReader.Get(), CameraReader.Get());
    CombinedHmdData = SensorReader.Get();
    return true;
}

// ------------------------------------------------------------ profile

Vector3<double> HMDState::ProfileNeckModel() const
{
    double neck[2] = {DefaultNeckEyeDistance[0], DefaultNeckEyeDistance[1]};
    if (UserProfile)
        UserProfile->GetDoubleValues("NeckEyeDistance", neck, 2);
    return Vector3<double>(0.0, neck[1], -neck[0]);
}

void HMDState::ApplyRenderProfile(Profile* profile)
{
    if (!profile)
        return;

    // Each step depends on the one before: profile parameters, then render info, then each eye's
    // distortion.
    RenderState.ProfileRenderParams = MakeProfileRenderParams(RenderState.HMDInfo, profile);
    RenderState.RenderInfo = MakeHmdRenderInfo(RenderState.HMDInfo, RenderState.ProfileRenderParams,
                                               Distortion_CatmullRom10, EyeCup_LAST);
    RenderState.Distortion[0] = MakeDistortionRenderDesc(RenderState.RenderInfo, StereoEye_Left, nullptr);
    RenderState.Distortion[1] = MakeDistortionRenderDesc(RenderState.RenderInfo, StereoEye_Right, nullptr);

    // Debug states stop after the local render model; only a live service session receives the
    // profile's values.
    NetClient* client = Client ? SessionClient() : nullptr;
    if (!client)
        return;

    const HmdRenderInfo& info = RenderState.RenderInfo;
    // E.g. lens-to-plate 0.01, reliefs 0.012 and 0.014: 0.01 + 0.02733 + 0.013 = 0.05033.
    const float centerPupilDepth =
        info.LensToPlate + PupilDepthOffset + (info.EyeLeft.Relief + info.EyeRight.Relief) * 0.5f;
    client->SetNumberValue(NetId, "CenterPupilDepth", double(centerPupilDepth));

    double neck[2] = {DefaultNeckEyeDistance[0], DefaultNeckEyeDistance[1]};
    profile->GetDoubleValues("NeckEyeDistance", neck, 2);
    const double neckModel[3] = {0.0, neck[1], -neck[0]};
    client->SetNumberValues(NetId, "NeckModelVector3f", neckModel, 3);

    // A stored recentering keeps only its yaw once applied.
    Pose<double> centeredFromWorld = DefaultTrackingPose().Inverted();
    double stored[8];
    if (profile->GetDoubleValues("CenteredFromWorld", stored, 8) == 7)
    {
        centeredFromWorld.Rotation = Quat<double>(stored[0], stored[1], stored[2], stored[3]);
        centeredFromWorld.Translation = Vector3<double>(stored[4], stored[5], stored[6]);
    }
    // Passed inverted, with a zero offset.
    TrackingReader.SetCenteredFromHeadPose(centeredFromWorld.Inverted(), Vector3<double>(0, 0, 0));
}

// ------------------------------------------------------------ caps, tracking

void HMDState::SetEnabledCaps(UInt32 caps)
{
    // Zeph2-only bits are cleared before masking for HMD types older than Zeph2.
    if (RenderState.HMDInfo.HmdType < HmdType_Zeph2)
        caps &= ~Zeph2OnlyHmdCaps;
    EnabledHmdCaps = caps & SettableHmdCaps;
    RenderState.EnabledHmdCaps = EnabledHmdCaps;
    // E.g. caps 0xFFFF on a Zeph2 give local caps 0x32C0 and service caps 0x22C0.
    const UInt32 serviceCaps = caps & ServiceHmdCapsMask;
    // Only a change is forwarded. A debug HMD stores it directly, a live session stores what the
    // service returns, which may differ from the request, and an ended session leaves it
    // unchanged.
    if (serviceCaps != (ServiceHmdCaps & SettableHmdCaps))
    {
        if (!Client)
            ServiceHmdCaps = serviceCaps;
        else if (HasServiceSession())
            ServiceHmdCaps = Client->Hmd_SetEnabledCaps(NetId, serviceCaps);
    }
}

bool HMDState::ConfigureTracking(UInt32 supportedCaps, UInt32 requiredCaps)
{
    // Debug HMDs always succeed; a service HMD fails once its session has ended.
    if (!Client)
        return true;
    return HasServiceSession() && Client->Hmd_ConfigureTracking(NetId, supportedCaps, requiredCaps);
}

void HMDState::RecenterPose()
{
    float neck[3] = {0.0f, 0.0f, 0.0f};
    // From the service, else the profile's neck model; zeros when neither supplies one.
    GetFloatArray("NeckModelVector3f", neck, 3);
    TrackingReader.Recenter(Vector3<float>(neck[0], neck[1], neck[2]));
}

tavTrackingState HMDState::GetTrackingState(double absTime) const
{
    TrackingState state;
    if (Client && !HasServiceSession())
    {
        // The segments belong to a service session that ended: their last
        // pose is frozen and must not pass for tracking. The link is asked
        // to come back, so the application can create the HMD again.
        Client->ReconnectPaced();
        state.Status = 0;
    }
    else
    {
        TrackingReader.PredictStateAtTime(state, absTime);
        // A debug HMD still gets a predicted pose, but its status flags are cleared.
        if (!Client)
            state.Status = 0;
    }
    return ToPublicTrackingState(state);
}

tavTrackingState HMDState::GetTrackingStateForFrame(UInt32 frameIndex)
{
    // Timed for the scan-out midpoint of the given frame.
    const FrameTimes times = GetTimingForFrame(frameIndex);
    LastTimingQueryTime = Timer::GetSeconds();
    return GetTrackingState(times.ScanoutMidpoint);
}

tavPosef HMDState::GetEyePose(int eye)
{
    // Uses the current FrameIndex; e.g. offset (0.032, 0, 0) with identity orientation places the
    // eye 0.032 below the head's x.
    const tavTrackingState ts = GetTrackingStateForFrame(FrameIndex);
    const tavQuatf& o = ts.Head.ThePose.Orientation;
    const Quat<float> q(o.x, o.y, o.z, o.w);
    const tavVector3f& off = RenderState.EyeRenderDesc[IndexOf(eye)].EyeOffset;
    const Vector3<float> shift = q.Rotate(Vector3<float>(-off.x, -off.y, -off.z));
    tavPosef pose;
    pose.Orientation = o;
    pose.Position.x = ts.Head.ThePose.Position.x + shift.x;
    pose.Position.y = ts.Head.ThePose.Position.y + shift.y;
    pose.Position.z = ts.Head.ThePose.Position.z + shift.z;
    return pose;
}

// ------------------------------------------------------------ rendering

bool HMDState::CreateDistortionMesh(int eye, UInt32 distortionCaps, const tavFovTangents& fov,
                                    tavDistortionMesh* meshOut, float eyeReliefOverride)
{
    // A null output fails before anything is changed.
    if (!meshOut)
        return false;
    const int index = IndexOf(eye);
    // A non-zero override replaces this eye's lens config in RenderState, so later meshes and
    // rendering keep it.
    if (eyeReliefOverride != 0.0f)
        RenderState.Distortion[index].Lens =
            LensConfigForEyeRelief(RenderState.RenderInfo, Distortion_CatmullRom10, eyeReliefOverride);

    DistortionMesh mesh;
    // Zeroed so any field the call leaves unset reads as null or zero.
    std::memset(&mesh, 0, sizeof(mesh));
    const bool ok = TAV::CreateDistortionMesh(RenderState.RenderInfo, RenderState.Distortion[index],
                                              EyeOf(eye), distortionCaps, &mesh, ToFov(fov));
    meshOut->pVertexData = reinterpret_cast<tavDistortionVertex*>(mesh.pVertexData);
    meshOut->pIndexData = mesh.pIndexData;
    meshOut->VertexCount = mesh.VertexCount;
    meshOut->IndexCount = mesh.IndexCount;
    return ok;
}

// ------------------------------------------------------------ frames

FrameTimes HMDState::GetTimingForFrame(UInt32 frameIndex)
{
    const FrameTimes times = TimeManager.GetTimingForFrame(frameIndex);
    // The scan-out start is recorded per frame index for EndFrameTiming to look up.
    TimeHistory.Add(SInt32(frameIndex), times.ScanoutStart);
    LastTimingQueryTime = Timer::GetSeconds();
    return times;
}

tavFrameTiming HMDState::GetFrameTiming(UInt32 frameIndex)
{
    // Zero means the current frame.
    if (frameIndex == 0)
        frameIndex = FrameIndex;
    const FrameTimes times = GetTimingForFrame(frameIndex);
    return MakeFrameTiming(RenderState.RenderInfo.Shutter.Type, times);
}

tavFrameTiming HMDState::BeginFrameTiming(UInt32 frameIndex)
{
    FrameTimingBegun = true;
    // Zero keeps the current frame index.
    if (frameIndex != 0)
        FrameIndex = frameIndex;
    // Debug HMDs never run the latency test.
    LatencyTestActive = Client ? Client->LatencyUtil_ProcessInputs(LatencyTestDrawColor) : false;
    // With runtime rendering the renderer begins the frame at its distortion pass.
    if (!BeginFrameCalled)
        TimeManager.BeginFrame(SInt32(FrameIndex), 0.0);
    return GetFrameTiming(FrameIndex);
}

void HMDState::EndFrameTiming()
{
    FrameTimingBegun = false;
    // Passes the scan-out start recorded for the current frame by an earlier timing query.
    TimeManager.EndFrameTiming(CombinedHmdData, LastTimingQueryTime,
                               TimeHistory.Lookup(SInt32(FrameIndex)));
}

void HMDState::ResetFrameTiming(UInt32 frameIndex)
{
    FrameIndex = frameIndex;
    TimeManager.ResetFrameTiming();
}

// ------------------------------------------------------------ properties

bool HMDState::GetBool(const char* key, bool defaultValue)
{
    // Service keys go to the session client, others to the profile; the default is returned when
    // neither exists.
    if (IsServiceKey(Service::Property_GetBool, key))
        return SessionClient() ? SessionClient()->GetBoolValue(NetId, key, defaultValue) : defaultValue;
    return UserProfile ? UserProfile->GetBoolValue(key, defaultValue) : defaultValue;
}

bool HMDState::SetBool(const char* key, bool value)
{
    // Keys the service does not own cannot be set here.
    if (IsServiceKey(Service::Property_SetBool, key))
        return SessionClient() && SessionClient()->SetBoolValue(NetId, key, value);
    return false;
}

int HMDState::GetInt(const char* key, int defaultValue)
{
    if (IsServiceKey(Service::Property_GetInt, key))
        return SessionClient() ? SessionClient()->GetIntValue(NetId, key, defaultValue) : defaultValue;
    return UserProfile ? UserProfile->GetIntValue(key, defaultValue) : defaultValue;
}

bool HMDState::SetInt(const char* key, int value)
{
    if (IsServiceKey(Service::Property_SetInt, key))
        return SessionClient() && SessionClient()->SetIntValue(NetId, key, value);
    return false;
}

float HMDState::GetFloat(const char* key, float defaultValue)
{
    if (!key)
        return defaultValue;
    // These three keys are answered from the HMD info before any service or profile lookup.
    if (std::strcmp(key, "LensSeparation") == 0)
        return HmdInfo.LensSeparation;
    if (std::strcmp(key, "VsyncToNextVsync") == 0)
        return HmdInfo.VsyncToNextVsync;
    if (std::strcmp(key, "PixelPersistence") == 0)
        return HmdInfo.PixelPersistence;
    if (IsServiceKey(Service::Property_GetNumber, key))
        return SessionClient() ? float(SessionClient()->GetNumberValue(NetId, key, double(defaultValue)))
                                : defaultValue;
    return UserProfile ? UserProfile->GetFloatValue(key, defaultValue) : defaultValue;
}

bool HMDState::SetFloat(const char* key, float value)
{
    if (IsServiceKey(Service::Property_SetNumber, key))
        return SessionClient() && SessionClient()->SetNumberValue(NetId, key, double(value));
    return false;
}

unsigned HMDState::GetFloatArray(const char* key, float values[], unsigned n)
{
    if (!key || !values || n == 0)
        return 0;

    // Order: fixed keys, then service keys, then the profile.
    if (std::strcmp(key, "ScreenSize") == 0)
    {
        const float size[2] = {HmdInfo.ScreenSize.w, HmdInfo.ScreenSize.h};
        const unsigned count = MinCount(n, 2);
        std::memcpy(values, size, count * sizeof(float));
        return count;
    }
    if (std::strcmp(key, "DistortionClearColor") == 0)
    {
        const unsigned count = MinCount(n, 4);
        std::memcpy(values, RenderState.ClearColor, count * sizeof(float));
        return count;
    }
    if (std::strcmp(key, "Zeph2Latency") == 0)
    {
        // Older HMD types return no values.
        if (RenderState.HMDInfo.HmdType < HmdType_Zeph2)
            return 0;
        const LatencyResults r = LatencyTracker.GetLatencyTimings();
        const float results[5] = {float(r.RenderLatency), float(r.TimewarpLatency),
                                  float(r.VsyncToLightLatency), float(r.PredictionError),
                                  float(r.ScanoutLatency)};
        const unsigned count = MinCount(n, 5);
        std::memcpy(values, results, count * sizeof(float));
        return count;
    }
    if (std::strcmp(key, "NeckModelVector3f") == 0)
    {
        double neck[3] = {0.0, 0.0, 0.0};
        const int got = SessionClient() ? SessionClient()->GetNumberValues(NetId, key, neck, 3) : 0;
        // The profile's neck model replaces a service answer that has fewer than three values or
        // is all zero; without a profile those values are returned as they are.
        if ((got < 3 || (neck[0] == 0.0 && neck[1] == 0.0 && neck[2] == 0.0)) && UserProfile)
        {
            const Vector3<double> model = ProfileNeckModel();
            neck[0] = model.x;
            neck[1] = model.y;
            neck[2] = model.z;
        }
        const unsigned count = MinCount(n, 3);
        for (unsigned i = 0; i < count; ++i)
            values[i] = float(neck[i]);
        return count;
    }
    if (IsServiceKey(Service::Property_GetNumbers, key))
    {
        NetClient* client = SessionClient();
        Allocator* allocator = Allocator::GetInstance();
        // n * sizeof(double) must fit in 0x7FFFFFFF, so n is at most 268435455.
        if (!client || !allocator || n > 0x7FFFFFFFu / sizeof(double))
            return 0;
        double* buffer = static_cast<double*>(allocator->Alloc(n * sizeof(double)));
        if (!buffer)
            return 0;
        for (unsigned i = 0; i < n; ++i)
            buffer[i] = double(values[i]);
        int got = client->GetNumberValues(NetId, key, buffer, int(n));
        // A negative count from the service is treated as zero.
        if (got < 0)
            got = 0;
        const unsigned count = MinCount(unsigned(got), n);
        for (unsigned i = 0; i < count; ++i)
            values[i] = float(buffer[i]);
        allocator->Free(buffer);
        return count;
    }
    // n must fit in an int for the profile call.
    if (!UserProfile || n > 0x7FFFFFFFu)
        return 0;
    const int got = UserProfile->GetFloatValues(key, values, int(n));
    return got > 0 ? unsigned(got) : 0u;
}

bool HMDState::SetFloatArray(const char* key, const float values[], unsigned n)
{
    if (!key || !values)
        return false;
    if (std::strcmp(key, "DistortionClearColor") == 0)
    {
        // At most four channels; e.g. n = 2 sets only red and green and leaves the rest unchanged.
        const unsigned count = MinCount(n, 4);
        for (unsigned i = 0; i < count; ++i)
            RenderState.ClearColor[i] = values[i];
        return true;
    }
    if (!IsServiceKey(Service::Property_SetNumbers, key))
        return false;
    NetClient* client = SessionClient();
    Allocator* allocator = Allocator::GetInstance();
    // An empty array is refused, as are counts whose byte size would not fit.
    if (!client || !allocator || n == 0 || n > 0x7FFFFFFFu / sizeof(double))
        return false;
    double* buffer = static_cast<double*>(allocator->Alloc(n * sizeof(double)));
    if (!buffer)
        return false;
    for (unsigned i = 0; i < n; ++i)
        buffer[i] = double(values[i]);
    const bool ok = client->SetNumberValues(NetId, key, buffer, int(n));
    allocator->Free(buffer);
    return ok;
}

const char* HMDState::GetString(const char* key, const char* defaultValue)
{
    if (IsServiceKey(Service::Property_GetString, key))
        return SessionClient() ? SessionClient()->GetStringValue(NetId, key, defaultValue) : defaultValue;
    // The profile's value is copied into LastStringValue, so the pointer stays valid only until
    // the next GetString on this state.
    if (UserProfile && key &&
        UserProfile->CopyValue(key, LastStringValue, int(sizeof(LastStringValue))))
        return LastStringValue;
    return defaultValue;
}

bool HMDState::SetString(const char* key, const char* value)
{
    // A null value is sent as an empty string.
    if (IsServiceKey(Service::Property_SetString, key))
        return SessionClient() && SessionClient()->SetStringValue(NetId, key, value ? value : "");
    return false;
}

} // namespace CAPI
} // namespace TAV
