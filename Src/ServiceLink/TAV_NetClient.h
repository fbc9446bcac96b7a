#pragma once
// The one process-wide client of the tracking service: owns the session and
// the RPC plug-in, runs the "NetClient" thread that polls them, and offers
// every remote call as a typed operation with a fixed fallback value.

#include "ServiceLink/TAV_NetSessionCommon.h"
#include "Foundation/TAV_System.h"

#include <atomic>

namespace TAV { namespace Service {

struct HmdCreateInfo
{
    SInt32 NetId = -1;              // -1 = none
    String TrackingStateSharedName; // segment with the HMD's tracking records
    String CameraStateSharedName;   // segment with the position camera's records
    UInt32 ConnectionSerial = 0;    // the connection whose service issued the id
};

class NetClient : public NetSessionCommon,
                  public Net::Plugins::NetworkPlugin,
                  public SystemSingletonBase<NetClient>
{
public:
    static const UInt16 DefaultServicePort = 30322;
    static const int    DefaultConnectionTimeoutMs = 5000;

    static NetClient* GetInstance();

    using NetSessionCommon::GetSession;

    // Bit 0x2 of the flags asks for non-blocking connects; a time-out of 0
    // keeps the default.
    void ApplyInitParams(UInt32 initFlags, UInt32 serviceTimeoutMs);

    bool Connect(bool blocking);
    // While the service has lately timed out or been unreachable, a
    // reconnect never blocks and is started at most once a second; until
    // then callers get false at once.
    bool IsConnected(bool reconnect, bool blocking);
    void Disconnect();
    // Starts a non-blocking reconnect at that same bounded pace; for callers
    // that poll often and must never wait (tracking).
    bool ReconnectPaced();

    // Caps every reply wait and blocking connect while not 0 (the
    // application's polls must not hold its GUI thread long).
    void   SetWaitLimit(UInt32 milliseconds) { WaitLimitMs.store(milliseconds, std::memory_order_release); }
    UInt32 GetWaitLimit() const { return WaitLimitMs.load(std::memory_order_acquire); }

    // An HMD id is valid only while the connection it came over (by its
    // serial) is still the authorised one.
    bool IsSessionCurrent(UInt32 connectionSerial);
    // The service's answer when it last refused the handshake; empty when
    // the latest attempt was not refused.
    String GetRefusalReason() { return pNetSession->GetLastRejection(); }

    void GetLocalProtocolVersion(int& major, int& minor, int& patch) const;
    bool GetRemoteProtocolVersion(int& major, int& minor, int& patch);
    void GetLocalSDKVersion(Net::SDKVersion& version) const;
    bool GetRemoteSDKVersion(Net::SDKVersion& version);
    void SetLastErrorText(const String& text) { LastError = text; }

    // Settings kept by the service, addressed by HMD id (-1 = the service).
    const char* GetStringValue(int hmd, const char* key, const char* defaultValue);
    bool   GetBoolValue(int hmd, const char* key, bool defaultValue);
    int    GetIntValue(int hmd, const char* key, int defaultValue);
    double GetNumberValue(int hmd, const char* key, double defaultValue);
    int    GetNumberValues(int hmd, const char* key, double* values, int capacity);
    bool   SetStringValue(int hmd, const char* key, const char* value);
    bool   SetBoolValue(int hmd, const char* key, bool value);
    bool   SetIntValue(int hmd, const char* key, int value);
    bool   SetNumberValue(int hmd, const char* key, double value);
    bool   SetNumberValues(int hmd, const char* key, const double* values, int count);

    int         Hmd_Detect();
    bool        Hmd_Create(int index, HmdCreateInfo* info);
    bool        Hmd_AttachToWindow(int hmd, void* window);
    void        Hmd_Release(int hmd);
    const char* Hmd_GetLastError(int hmd);
    bool        Hmd_GetHmdInfo(int hmd, HMDInfo* info);
    unsigned    Hmd_GetEnabledCaps(int hmd);
    unsigned    Hmd_SetEnabledCaps(int hmd, unsigned caps);
    bool        Hmd_ConfigureTracking(int hmd, unsigned supportedCaps, unsigned requiredCaps);
    void        Hmd_ResetTracking(int hmd, bool visionReset);

    bool        LatencyUtil_ProcessInputs(UInt8 rgbColorOut[3]);
    const char* LatencyUtil_GetResultsString();

    bool GetDriverMode(bool& driverInstalled, bool& compatMode, bool& hideLegacySensors);
    bool SetDriverMode(bool compatMode, bool hideLegacySensors);
    bool ShutdownServer();

    bool IsLatencyTesterAvailable() const { return LatencyTesterAvailable.load(std::memory_order_acquire); }

    // A shared-memory segment name as the service may hand it out: 1 to 254
    // bytes without '/' or NUL, never "." or "..".
    static bool IsValidSegmentName(const String& name);

    // Where the client looks for the service (tests point it elsewhere).
    static void   SetServicePort(UInt16 port);
    static UInt16 GetServicePort();

    // Thread and singleton hooks.
    int  Run() override;
    void OnThreadDestroy() override;
    void OnSystemDestroy() override;

    // Session listener.
    void OnReceive(Net::ReceivePayload* payload, int* result) override { (void)payload; (void)result; }
    void OnDisconnected(Net::Connection* connection) override;
    void OnConnected(Net::Connection* connection) override;

private:
    NetClient();
    ~NetClient() override;

    void OnInitialServerState(Net::BitStream* stream, Net::ReceivePayload* payload);
    void OnLatencyTesterAvailable(Net::BitStream* stream, Net::ReceivePayload* payload);
    void OnDefaultLogOutput(Net::BitStream* stream, Net::ReceivePayload* payload);
    void OnHMDCountUpdate(Net::BitStream* stream, Net::ReceivePayload* payload);

    // Counts a caller for as long as it may touch the client.
    struct CallerScope
    {
        NetClient* Client;
        explicit CallerScope(NetClient* c) : Client(c) { Client->ActiveCallers.fetch_add(1, std::memory_order_acq_rel); }
        ~CallerScope() { Client->ActiveCallers.fetch_sub(1, std::memory_order_acq_rel); }
    };

    bool TakeReconnectTurn();
    void MarkServiceFailing();
    UInt32 BoundedWait(UInt32 milliseconds) const;

    bool Call(const char* name, Net::BitStream* arguments, Net::BitStream* reply);
    bool Signal(const char* name, Net::BitStream* arguments);

    std::atomic<bool> LatencyTesterAvailable;
    std::atomic<int>  HmdCount;
    std::atomic<bool> HmdCountValid;
    String LastError;
    String LatencyResults;
    String StringValueCache;
    Net::Plugins::SignalListener InitialServerStateHandler;
    Net::Plugins::SignalListener LatencyTesterAvailableHandler;
    Net::Plugins::SignalListener DefaultLogOutputHandler;
    Net::Plugins::SignalListener HMDCountUpdateHandler;
    std::atomic<bool> NonBlockingConnects;
    std::atomic<int>  ConnectionTimeoutMs;
    std::atomic<UInt32> WaitLimitMs;
    std::atomic<bool>   ServiceFailing;
    std::atomic<UInt64> NextReconnectNs;
    std::atomic<int>    ActiveCallers;
};

}} // namespace TAV::Service
