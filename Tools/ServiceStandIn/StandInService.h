#pragma once
// A stand-in for the tracking service: listens on [::1], answers the
// handshake and every remote call for one simulated second-generation
// headset, keeps settings by key, sends the push notifications and publishes
// the HMD's tracking records in shared memory. Fault switches let tests make
// it refuse, drop, stall or send garbage.

#include "TrackingPublisher.h"

#include "ServiceLink/TAV_NetSessionCommon.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

namespace StandIn {

struct Options
{
    unsigned short Port = 30322;  // 0: let the system choose
    bool Once = false;            // exit when the first client has gone
    bool NoHmd = false;           // report no headset
    int  HmdType = 7;             // the headset's TAV::HmdType code, 1 to 10
    bool NoTracker = false;       // the headset without its position tracker
    bool Refuse = false;          // refuse every handshake
    int  DropAfterCalls = -1;     // answer this many calls, then drop the connection
    std::string StallCall;        // never answer calls of this name
    bool Malformed = false;       // send broken frames right after the handshake
    int  FirstHmdId = 1;          // id of the first HMD created
    std::string SegmentPrefix;    // segment names start with this (default: per process)
    bool Quiet = false;
    // The display driver and the service's own values, for the dialogs.
    bool NoDriver = false;        // report no display driver
    bool DriverModeFails = false; // refuse every driver-mode change
    bool ExtendedMode = false;    // the driver starts in extended-desktop mode
    bool HideLegacy = false;      // the driver starts hiding the legacy sensors
    std::vector<std::pair<std::string, double>> Values; // --value KEY=NUMBER, in order
    // The headset's display as the HMD description names and places it.
    std::string DisplayName;      // empty: the type's own display name
    int DesktopX = 1920;
    bool DesktopDisplay = false;  // the headset's display is part of the desktop
    MagneticSweep MagSweep;       // --mag-sweep: the magnetometer turns round an ellipsoid
};

// Parses the command line; false (with a message in error) on bad input.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);
const char* Usage();

class Service : public TAV::Net::SessionListener
{
public:
    explicit Service(const Options& options);
    ~Service() override;

    // Binds the listening socket; false when the port cannot be had.
    bool Start();
    unsigned short GetPort() const { return Port; }
    // One round of the session: a poll round (about 100 ms at most), or with
    // one client a wait in its receive of at most the slice.
    void Poll();
    // The longest wait in the one client's receive: about as long as a second
    // client waits to be accepted and a stop signal to be noticed.
    static const unsigned ServeSliceMs = 20;
    bool ShouldExit() const { return ExitRequested.load(); }
    void RequestExit() { ExitRequested.store(true); }

    // Listener: logging, call counting and the fault switches.
    void OnReceive(TAV::Net::ReceivePayload* payload, int* result) override;
    void OnConnected(TAV::Net::Connection* connection) override;
    void OnDisconnected(TAV::Net::Connection* connection) override;

    typedef void (Service::*CallMethod)(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    typedef void (Service::*SignalMethod)(TAV::Net::BitStream& in);

private:
    struct CallBinding { Service* Self; CallMethod Method; };
    struct SignalBinding
    {
        Service* Self;
        SignalMethod Method;
        TAV::Net::Plugins::SignalListener Listener;
    };
    struct Setting
    {
        std::string Text;
        std::vector<double> Numbers;
        bool IsText = false;
    };

    void RegisterCall(const char* name, CallMethod method);
    void RegisterSignal(const char* name, SignalMethod method);
    void SendPushNotifications(TAV::Net::Connection* connection);
    void SendMalformedFrames(TAV::Net::Connection* connection);
    void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Logs a call or signal whose HMD id this service never issued.
    void NoteUnknownHmdId(const std::string& name, TAV::Net::BitStream& in);

    std::string KeyOf(TAV::Net::BitStream& in, int* hmd);
    const Setting* Find(const std::string& key) const;

    // Calls
    void GetStringValue(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void GetBoolValue(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void GetIntValue(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void GetNumberValue(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void GetNumberValues(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void HmdDetect(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void HmdCreate(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void HmdAttachToWindow(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void HmdRelease(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void HmdGetLastError(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void HmdGetHmdInfo(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void HmdGetEnabledCaps(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void HmdSetEnabledCaps(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void HmdConfigureTracking(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void HmdResetTracking(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void LatencyProcessInputs(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void LatencyGetResults(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void GetDriverMode(TAV::Net::BitStream& in, TAV::Net::BitStream& out);
    void SetDriverMode(TAV::Net::BitStream& in, TAV::Net::BitStream& out);

    // Signals
    void SetStringValue(TAV::Net::BitStream& in);
    void SetBoolValue(TAV::Net::BitStream& in);
    void SetIntValue(TAV::Net::BitStream& in);
    void SetNumberValue(TAV::Net::BitStream& in);
    void SetNumberValues(TAV::Net::BitStream& in);
    void Shutdown(TAV::Net::BitStream& in);

    void ReleaseHmd();
    void ServeRefusals();

    Options Opts;
    unsigned short Port = 0;
    TAV::Net::Session* pSession = nullptr;
    TAV::Net::Plugins::RPC1* pRPC = nullptr;
    std::vector<std::unique_ptr<CallBinding>> Calls;
    std::vector<std::unique_ptr<SignalBinding>> Signals;
    std::map<std::string, Setting> Settings;
    int RefuseListenFd = -1;

    TrackingPublisher Publisher{Opts.MagSweep}; // Opts is set first
    int  NetId = -1;        // the created HMD, -1 none
    int  NextNetId = 1;
    int  CreateCount = 0;   // creates of NetId not yet released
    std::vector<int> IssuedIds;
    unsigned EnabledCaps = 0x0080 | 0x0010;
    bool DriverMode = false;
    bool HideLegacySensors = false;
    int  CallsSeen = 0;
    bool EverConnected = false;
    std::atomic<bool> ExitRequested{false};
};

} // namespace StandIn
