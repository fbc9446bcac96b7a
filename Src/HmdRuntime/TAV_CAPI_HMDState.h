#pragma once
// The object behind every HMD handle of the C API: what the service
// reported about the headset, the user profile it renders for, the render
// model computed from both, frame timing, and the tracking reader over the
// service's shared memory.

#include "HmdRuntime/TAV_CAPI.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_List.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_SharedMemory.h"
#include "Foundation/TAV_String.h"
#include "HmdRuntime/TAV_FrameTiming.h"
#include "HmdRuntime/TAV_HmdRenderInfo.h"
#include "HmdRuntime/TAV_LensConfig.h"
#include "HmdRuntime/TAV_Profile.h"
#include "HmdRuntime/TAV_TrackingStateReader.h"
#include "ServiceLink/TAV_HMDInfo.h"
#include "ServiceLink/TAV_NetClient.h"

namespace TAV {
namespace CAPI {

class DistortionRenderer;
class HSWDisplay;

// Everything rendering needs of one HMD; the renderer and the overlay read
// it through a pointer.
struct HMDRenderState
{
    TAV::HMDInfo             HMDInfo;
    TAV::ProfileRenderParams ProfileRenderParams;
    HmdRenderInfo        RenderInfo;
    DistortionRenderDesc Distortion[2]; // left, right
    tavEyeRenderDesc     EyeRenderDesc[2];
    float                ClearColor[4];
    tavPosef             EyeRenderPoses[2];
    UInt32               EnabledHmdCaps;
    UInt32               DistortionCaps;

    HMDRenderState();
};

// Fills a public description from a render state (zeroing it first).
void MakeHmdDesc(tavHmdDesc* desc, const HMDRenderState& renderState);

// The eye render description for a field of view.
tavEyeRenderDesc MakeEyeRenderDesc(const HMDRenderState& renderState, int eye,
                                   const tavFovTangents& fov);

// A read-only mapping of one named segment holding a T.
template <class T>
class SharedObjectReader
{
public:
    // Replaces any earlier mapping. False (nothing kept) when the segment is
    // missing, smaller than minSize or without data.
    bool Open(const char* name, int minSize)
    {
        Memory.Clear();
        SharedMemoryFactory* factory = SharedMemoryFactory::GetInstance();
        if (!factory || !name || !*name)
            return false;
        SharedMemoryOpenParams params;
        params.GlobalName = name;
        params.MinSizeBytes = minSize;
        params.OpenMode = SharedMemoryOpenParams::OpenMode_OpenOnly;
        params.RemoteMode = SharedMemoryOpenParams::RemoteMode_ReadWrite;
        params.AccessMode = SharedMemoryOpenParams::AccessMode_ReadOnly;
        Ptr<SharedMemory> memory = factory->Open(params);
        if (!memory || memory->GetSize() < minSize || !memory->GetData())
            return false;
        Memory = memory;
        return true;
    }
    void Close() { Memory.Clear(); }
    const T* Get() const { return Memory ? static_cast<const T*>(Memory->GetData()) : nullptr; }
    int GetSize() const { return Memory ? Memory->GetSize() : 0; }

private:
    Ptr<SharedMemory> Memory;
};

class HMDState : public tavHmdStruct, public ListNode<HMDState>, public NewOverrideBase
{
public:
    // State of an HMD the service created; null on failure.
    static HMDState* CreateFromService(Service::NetClient* client,
                                       const Service::HmdCreateInfo& createInfo);
    // State of a built-in HMD without the service, for a public type.
    static HMDState* CreateDebug(int publicType);

    // createInfo and client may be null (a debug HMD).
    HMDState(const HMDInfo& desc, Profile* profile, const Service::HmdCreateInfo* createInfo,
             Service::NetClient* client);
    virtual ~HMDState();

    // Maps the two segments the service named at creation; refuses names
    // the shared-memory call would not take.
    bool OpenSharedState();

    // The service session that issued this HMD is still the current one.
    // Always false for a debug HMD.
    bool HasServiceSession() const;
    // Where the value calls with this HMD's id go; null once its service
    // session ended (nothing may be sent with a stale id).
    Service::NetClient* SessionClient() const;

    // Recomputes the render model and sends the profile's values to the
    // service. A null profile is ignored.
    void ApplyRenderProfile(Profile* profile);

    void   SetEnabledCaps(UInt32 caps);
    UInt32 GetEnabledCaps() const { return EnabledHmdCaps; }
    bool   ConfigureTracking(UInt32 supportedCaps, UInt32 requiredCaps);
    void   RecenterPose();

    tavTrackingState GetTrackingState(double absTime) const;
    // Tracking at the scan-out midpoint of a frame; records the query time.
    tavTrackingState GetTrackingStateForFrame(UInt32 frameIndex);
    tavPosef GetEyePose(int eye);

    bool ConfigureRendering(tavEyeRenderDesc eyeRenderDescOut[2], const tavFovTangents fov[2],
                            const tavRenderAPIConfig* apiConfig, UInt32 distortionCaps);
    void SetEyeTextures(const tavPosef renderPoses[2], const tavTexture textures[2],
                        const tavTexture* depthTextures);
    bool CreateDistortionMesh(int eye, UInt32 distortionCaps, const tavFovTangents& fov,
                              tavDistortionMesh* meshOut, float eyeReliefOverride);

    bool        GetBool(const char* key, bool defaultValue);
    bool        SetBool(const char* key, bool value);
    int         GetInt(const char* key, int defaultValue);
    bool        SetInt(const char* key, int value);
    float       GetFloat(const char* key, float defaultValue);
    bool        SetFloat(const char* key, float value);
    unsigned    GetFloatArray(const char* key, float values[], unsigned n);
    bool        SetFloatArray(const char* key, const float values[], unsigned n);
    const char* GetString(const char* key, const char* defaultValue);
    bool        SetString(const char* key, const char* value);

    // Frame timing, read from the time manager's published record.
    FrameTimes     GetTimingForFrame(UInt32 frameIndex);
    tavFrameTiming GetFrameTiming(UInt32 frameIndex);
    tavFrameTiming BeginFrameTiming(UInt32 frameIndex);
    void           EndFrameTiming();
    void           ResetFrameTiming(UInt32 frameIndex);
    void           EndFrame(const tavPosef renderPoses[2], const tavTexture textures[2]);
    bool           GetZeph2LatencyDrawColor(UInt8 rgb[3]);

    void RegisterPostDistortionCallback(tavPostDistortionCallback callback);
    void GetHSWDisplayState(tavHSWDisplayState* stateOut);
    bool DismissHSWDisplay();

    FrameTimeManager          TimeManager;
    const FrameTimingUpdater* TimingRecord;
    FrameTimeHistory          TimeHistory;
    double                    LastTimingQueryTime;
    Ptr<Profile>              UserProfile;
    tavHmdDesc*               HmdDesc;
    UInt64                    Window;
    Service::NetClient*       Client;
    SInt32                    NetId;
    Service::HmdCreateInfo    CreateInfo;
    HMDInfo                   HmdInfo;
    UInt32                    EnabledHmdCaps;
    UInt32                    ServiceHmdCaps;
    SharedObjectReader<Vision::CombinedHmdUpdater> SensorReader;
    SharedObjectReader<Vision::CameraStateUpdater> CameraReader;
    TrackingStateReader       TrackingReader;
    const Vision::CombinedHmdUpdater* CombinedHmdData;
    bool                      LatencyTestActive;
    UInt8                     LatencyTestDrawColor[3];
    UInt8                     LatencyTest2DrawColor[3];
    FrameLatencyTracker       LatencyTracker;
    HMDRenderState            RenderState;
    // Null until rendering is configured.
    Ptr<DistortionRenderer>   Renderer;
    // The warning overlay; the base one (draws nothing) until rendering is
    // configured, null after rendering was shut down.
    Ptr<CAPI::HSWDisplay>     HSWDisplay;
    char                      LastStringValue[256];
    bool                      RenderingConfigured;
    bool                      BeginFrameCalled;
    UInt64                    BeginFrameThreadId;
    UInt32                    FrameIndex;
    bool                      FrameTimingBegun;

    // The process-wide list of states and its lock.
    static void LinkState(HMDState* state);
    static void UnlinkState(HMDState* state);
    static int  GetStateCount();

private:
    HMDState(const HMDState&) = delete;
    HMDState& operator=(const HMDState&) = delete;

    // Shuts the warning overlay down and lets it go; creates the one for an
    // API (initialised with apiConfig when given).
    void ReleaseOverlay();
    void CreateOverlay(int api, const tavRenderAPIConfig* apiConfig);

    // The neck model (0, n1, -n0) from the profile's "NeckEyeDistance".
    Vector3<double> ProfileNeckModel() const;
};

} // namespace CAPI
} // namespace TAV
