/*
 * Plays a tracking service for tests: it listens on the IPv6 loopback, answers the client's remote
 * calls and signals with canned or stored values, and can be told to misbehave. ParseOptions fills
 * Options, the Service constructor registers each call and signal with the RPC plug-in and seeds
 * the settings, Start opens the listener, and each Poll serves one round. Every packet passes
 * first through OnReceive, which logs it and applies the drop and stall switches before the
 * plug-in runs a handler. A handler reads its arguments from the in stream and writes its reply to
 * out. In refuse mode a raw socket replaces the session and answers each hello with a refusal
 * record.
 */
#include "StandInService.h"

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_Timer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using TAV::Net::BitStream;
using TAV::SInt32;
using TAV::UInt8;
using TAV::UInt16;
using TAV::UInt32;

namespace StandIn {

namespace {

// Taken at static initialisation; server:ServiceRunningTime counts from here unless a value is
// stored under that key.
const double kStartTime = TAV::Timer::GetSeconds();

// Accepts only a whole base-10 number within [min, max]: "12" gives 12, while "12x", an empty or
// null text, an out-of-range value or an overflow (errno set) fail and leave *out untouched.
bool ParseNumber(const char* text, long min, long max, long* out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

std::string ReadText(BitStream& in)
{
    TAV::String s;
    in.ReadString(s);
    // Copies GetSize bytes rather than stopping at the first NUL, so embedded zeros are kept.
    return std::string(s.ToCStr(), s.GetSize());
}

void WriteText(BitStream& out, const std::string& text)
{
    out.WriteString(text.c_str(), UInt32(text.size()));
}

// Gives the fallback when the read fails, so a short or missing argument yields a default rather
// than an uninitialised value.
template<class T>
T ReadOr(BitStream& in, T fallback)
{
    T v;
    return in.Read(v) ? v : fallback;
}

// The headsets the stand-in can play, by TAV::HmdType code; the first
// generation's panel for the types up to the HD prototypes, the second
// generation's for the rest.
struct HmdModel
{
    const char* Name;      // the product name after the maker's word
    const char* Display;   // the display's name
    TAV::UInt32 ProductId;
};
// Indexed by HmdType minus FirstHmdType, so type 7 is entry 6; ParseOptions accepts only types 1
// to 10.
const HmdModel HmdModels[] = {
    {"Vorn Zeph1 Prototype", "TVR-Zeph1", 0x0001},   // 1
    {"Vorn Zeph1", "TVR-Zeph1", 0x0001},             // 2
    {"Vorn ZephHD Prototype 1", "TVR-ZephHD", 0x0010}, // 3
    {"Vorn ZephHD Prototype 2", "TVR-ZephHD", 0x0010}, // 4
    {"Vorn ZephHD Prototype 3", "TVR-ZephHD", 0x0010}, // 5
    {"Vorn Quillon", "TVR-Quillon", 0x0020},         // 6
    {"Vorn Zeph2", "TVR-Zeph2", 0x0021},             // 7
    {"Vorn Nocterra", "TVR-Nocterra", 0x0030},       // 8
    {"Vorn Brevant", "TVR-Brevant", 0x0031},         // 9
    {"Vorn Unknown", "TVR-Unknown", 0x0040},         // 10
};
const int FirstHmdType = 1, LastHmdType = 10;

// Builds the headset description for Opts.HmdType; for example type 9 reads HmdModels[8], takes
// the second panel's block (1920x1080) and product id 0x0031.
TAV::HMDInfo SimulatedHmd(const Options& o)
{
    const int type = o.HmdType;
    const HmdModel& model = HmdModels[type - FirstHmdType];
    TAV::HMDInfo info;
    info.ProductName = std::string("Tavrin ").append(model.Name).c_str();
    info.Manufacturer = "Tavrin VR";
    info.HmdType = type;
    // Types 1 to 5 share the first panel's size and timings; all later types share the second's.
    if (type <= 5)
    {
        info.Resolution = TAV::Size<TAV::SInt32>(1280, 800);
        info.ScreenSize = TAV::Size<float>(0.1498f, 0.0936f);
        info.CenterFromTop = 0.0468f;
        info.ShutterType = 1;
        info.VsyncToNextVsync = 0.016666668f;
        info.VsyncToFirstLine = 5.2e-05f;
        info.FirstToLastLine = 0.01658f;
        info.PixelSettle = 0.015f;
        info.PixelPersistence = 0.016666668f;
    }
    else
    {
        info.Resolution = TAV::Size<TAV::SInt32>(1920, 1080);
        info.ScreenSize = TAV::Size<float>(0.12576f, 0.07074f);
        info.CenterFromTop = 0.03537f;
        info.ShutterType = 3;
        info.VsyncToNextVsync = 0.013157895f;
        info.VsyncToFirstLine = 2.73e-05f;
        info.FirstToLastLine = 0.0131033f;
        info.PixelSettle = 0.0f;
        info.PixelPersistence = 0.002368421f;
    }
    info.ScreenGap = 0.0f;
    info.LensSeparation = 0.0635f;
    // Only type 7 gets 0.5 in every PanelExtra slot; every other type gets zeros.
    for (float& f : info.PanelExtra)
        f = type == 7 ? 0.5f : 0.0f;
    info.DesktopX = o.DesktopX;
    info.DesktopY = 0;
    // ParseOptions refuses an empty --display-name, so an empty name here means none was given.
    info.DisplayName = o.DisplayName.empty() ? model.Display : o.DisplayName.c_str();
    info.DisplayId = 0;
    info.DisplayFlag = o.DesktopDisplay;
    info.Serial = "STANDIN00001";
    info.VendorId = 0x35D2; // the headset maker's USB vendor id, as the device layer knows it
    info.ProductId = model.ProductId;
    info.FirmwareMajor = 2;
    info.FirmwareMinor = 12;
    info.FrustumHFov = 1.2915f;
    info.FrustumVFov = 0.9425f;
    info.FrustumNearZ = 0.4f;
    info.FrustumFarZ = 2.5f;
    return info;
}

} // namespace

const char* Usage()
{
    return "Usage: TavServiceStandIn [--port N] [--once] [--no-hmd] [--refuse]\n"
           "                         [--drop-after N] [--stall CALL] [--malformed] [--quiet]\n"
           "                         [--first-hmd-id N] [--segment-prefix TEXT]\n"
           "                         [--hmd-type N] [--no-tracker]\n"
           "  --port N        listen on [::1]:N (default 30322; 0 picks a free port)\n"
           "  --once          exit when the first client has disconnected\n"
           "  --no-hmd        report no headset\n"
           "  --hmd-type N    play the headset of type N (1 to 10; default 7, the second\n"
           "                  generation; 2 is the first, 6 Quillon, 9 Brevant)\n"
           "  --no-tracker    the headset without its position tracker\n"
           "  --refuse        refuse every handshake\n"
           "  --drop-after N  answer N calls, then drop the connection on the next\n"
           "  --stall CALL    never answer calls named CALL\n"
           "  --malformed     send broken frames right after the handshake\n"
           "  --quiet         log nothing but the listening line\n"
           "  --no-driver     report no display driver\n"
           "  --driver-fails  refuse every driver-mode change\n"
           "  --extended      the display driver starts in extended-desktop mode\n"
           "  --hide-legacy   the display driver starts hiding the legacy sensors\n"
           "  --value KEY=N   start with the number N stored under KEY\n"
           "  --first-hmd-id N  number HMDs from N (default 1)\n"
           "  --segment-prefix TEXT  start the segment names with TEXT; names that\n"
           "                  cannot be created are still handed out\n"
           "  --display-name TEXT  the headset display's name (default the type's own,\n"
           "                  TVR-Zeph2 for type 7)\n"
           "  --desktop-x N   the headset display's desktop x (default 1920)\n"
           "  --desktop-display  the headset's display is part of the desktop\n";
}

bool ParseOptions(int argc, char** argv, Options& o, std::string& error)
{
    // Walks argv once; options that take a value read argv[i+1] and skip past it. The first bad or
    // unknown argument sets error and returns false, with earlier options already applied to o.
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Null after the last argument, which each option that needs a value treats as missing.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        long v = 0;
        if (a == "--port")
        {
            if (!ParseNumber(next, 0, 65535, &v)) { error = "--port needs a number from 0 to 65535"; return false; }
            // 0 is allowed; Start then reads back the port actually bound.
            o.Port = static_cast<unsigned short>(v);
            ++i;
        }
        else if (a == "--drop-after")
        {
            if (!ParseNumber(next, 0, 1000000, &v)) { error = "--drop-after needs a count"; return false; }
            o.DropAfterCalls = int(v);
            ++i;
        }
        else if (a == "--first-hmd-id")
        {
            if (!ParseNumber(next, 0, 1000000, &v)) { error = "--first-hmd-id needs a number"; return false; }
            o.FirstHmdId = int(v);
            ++i;
        }
        else if (a == "--segment-prefix")
        {
            if (!next || !*next) { error = "--segment-prefix needs a text"; return false; }
            o.SegmentPrefix = next;
            ++i;
        }
        else if (a == "--display-name")
        {
            if (!next || !*next) { error = "--display-name needs a text"; return false; }
            o.DisplayName = next;
            ++i;
        }
        else if (a == "--desktop-x")
        {
            if (!ParseNumber(next, -100000, 100000, &v)) { error = "--desktop-x needs a number"; return false; }
            o.DesktopX = int(v);
            ++i;
        }
        else if (a == "--stall")
        {
            if (!next || !*next) { error = "--stall needs a call name"; return false; }
            o.StallCall = next;
            ++i;
        }
        else if (a == "--value")
        {
            // "Speed=1.5" stores ("Speed", 1.5); "=3", "Speed=", "Speed=1x" and a missing value
            // fail, since the key must be non-empty and strtod must use up the rest.
            const std::string pair = next ? next : "";
            const size_t eq = pair.find('=');
            char* end = nullptr;
            const double number = eq == std::string::npos ? 0.0 : std::strtod(pair.c_str() + eq + 1, &end);
            if (eq == std::string::npos || eq == 0 || end == pair.c_str() + eq + 1 || *end)
            {
                error = "--value needs KEY=NUMBER";
                return false;
            }
            o.Values.emplace_back(pair.substr(0, eq), number);
            ++i;
        }
        else if (a == "--no-driver") o.NoDriver = true;
        else if (a == "--driver-fails") o.DriverModeFails = true;
        else if (a == "--extended") o.ExtendedMode = true;
        else if (a == "--hide-legacy") o.HideLegacy = true;
        else if (a == "--hmd-type")
        {
            if (!ParseNumber(next, FirstHmdType, LastHmdType, &v)) { error = "--hmd-type needs a type from 1 to 10"; return false; }
            o.HmdType = int(v);
            ++i;
        }
        else if (a == "--no-tracker") o.NoTracker = true;
        else if (a == "--desktop-display") o.DesktopDisplay = true;
        else if (a == "--once") o.Once = true;
        else if (a == "--no-hmd") o.NoHmd = true;
        else if (a == "--refuse") o.Refuse = true;
        else if (a == "--malformed") o.Malformed = true;
        else if (a == "--quiet") o.Quiet = true;
        else { error = "unknown argument: " + a; return false; }
    }
    return true;
}

// ---------------------------------------------------------------- set-up

Service::Service(const Options& options) : Opts(options), NextNetId(options.FirstHmdId)
{
    // Both are owned here and deleted in the destructor after their listeners are removed.
    pSession = new TAV::Net::Session();
    pRPC = new TAV::Net::Plugins::RPC1();
    // This listener sees every packet first: it logs, counts and applies
    // the fault switches before the RPC plug-in answers.
    pSession->AddListener(this);
    pSession->AddListener(pRPC);

    // Calls get a reply built by their handler; the signals registered below get none.
    RegisterCall("GetStringValue_1", &Service::GetStringValue);
    RegisterCall("GetBoolValue_1", &Service::GetBoolValue);
    RegisterCall("GetIntValue_1", &Service::GetIntValue);
    RegisterCall("GetNumberValue_1", &Service::GetNumberValue);
    RegisterCall("GetNumberValues_1", &Service::GetNumberValues);
    RegisterCall("Hmd_Detect_1", &Service::HmdDetect);
    RegisterCall("Hmd_Create_1", &Service::HmdCreate);
    RegisterCall("Hmd_AttachToWindow_1", &Service::HmdAttachToWindow);
    RegisterCall("Hmd_Release_1", &Service::HmdRelease);
    RegisterCall("Hmd_GetLastError_1", &Service::HmdGetLastError);
    RegisterCall("Hmd_GetHmdInfo_1", &Service::HmdGetHmdInfo);
    RegisterCall("Hmd_GetEnabledCaps_1", &Service::HmdGetEnabledCaps);
    RegisterCall("Hmd_SetEnabledCaps_1", &Service::HmdSetEnabledCaps);
    RegisterCall("Hmd_ConfigureTracking_1", &Service::HmdConfigureTracking);
    RegisterCall("Hmd_ResetTracking_1", &Service::HmdResetTracking);
    RegisterCall("LatencyUtil_ProcessInputs_1", &Service::LatencyProcessInputs);
    RegisterCall("LatencyUtil_GetResultsString_1", &Service::LatencyGetResults);
    RegisterCall("GetDriverMode_1", &Service::GetDriverMode);
    RegisterCall("SetDriverMode_1", &Service::SetDriverMode);

    RegisterSignal("SetStringValue_1", &Service::SetStringValue);
    RegisterSignal("SetBoolValue_1", &Service::SetBoolValue);
    RegisterSignal("SetIntValue_1", &Service::SetIntValue);
    RegisterSignal("SetNumberValue_1", &Service::SetNumberValue);
    RegisterSignal("SetNumberValues_1", &Service::SetNumberValues);
    RegisterSignal("Shutdown_1", &Service::Shutdown);

    // Values a real service would report for its camera and itself.
    Settings["server:CameraSerial"].Text = Opts.NoTracker ? "" : "WMSI30322001";
    Settings["server:CameraSerial"].IsText = true;
    Settings["server:CameraUUID"].Text = "5d1f0a44-standin-camera";
    Settings["server:CameraUUID"].IsText = true;
    Settings["server:CameraFirmwareVersion"].Text = "1.7";
    Settings["server:CameraFirmwareVersion"].IsText = true;
    Settings["server:EDIDSerial"].Text = "SI00000001";
    Settings["server:EDIDSerial"].IsText = true;
    Settings["NeckModelVector3f"].Numbers = {0.0, 0.075, 0.0805};
    Settings["RSWakeupMins"].Numbers = {10.0};
    Settings["LoggingMask"].Numbers = {256.0};
    Settings["server:LoggingMask"].Numbers = {256.0};
    // Applied after the seeded values, so --value overrides them for the same key, and a later
    // duplicate key wins over an earlier one.
    for (const auto& v : Opts.Values)
        Settings[v.first].Numbers = {v.second};
    DriverMode = Opts.ExtendedMode;
    HideLegacySensors = Opts.HideLegacy;
}

Service::~Service()
{
    // The HMD is released and the sockets closed while the session and plug-in still exist; the
    // signal bindings, registered with the plug-in, are cleared before it is deleted.
    ReleaseHmd();
    if (RefuseListenFd >= 0)
        ::close(RefuseListenFd);
    pSession->CloseAllSockets();
    Signals.clear();
    pSession->RemoveListener(pRPC);
    pSession->RemoveListener(this);
    delete pSession;
    delete pRPC;
}

void Service::Note(const char* format, ...)
{
    if (Opts.Quiet)
        return;
    // Messages longer than the 1024-byte buffer are cut short; stdout is flushed so a reader of
    // the pipe sees each line at once.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    std::printf("[StandIn] %s\n", buffer);
    std::fflush(stdout);
}

void Service::RegisterCall(const char* name, CallMethod method)
{
    // Each binding is its own heap object kept in Calls, so the pointer handed to the plug-in
    // stays valid as the vector grows; the captureless lambda turns it back into object and
    // method.
    Calls.emplace_back(new CallBinding{this, method});
    TAV::Net::Plugins::BlockingHandler handler;
    handler.Object = Calls.back().get();
    handler.Function = [](void* object, BitStream* in, BitStream* out, TAV::Net::ReceivePayload*) {
        CallBinding* b = static_cast<CallBinding*>(object);
        (b->Self->*b->Method)(*in, *out);
    };
    pRPC->AddBlockingHandler(TAV::String(name), handler);
}

void Service::RegisterSignal(const char* name, SignalMethod method)
{
    // The Listener lives inside the heap binding, so the address given to AddSignalHandler stays
    // valid as Signals grows.
    Signals.emplace_back(new SignalBinding{this, method, {}});
    SignalBinding* b = Signals.back().get();
    b->Listener.SetHandler(TAV::Net::Plugins::SignalDelegate(b,
        [](void* object, BitStream* in, TAV::Net::ReceivePayload*, TAV::Net::Plugins::SignalDelegate::ListenerType*) {
            SignalBinding* s = static_cast<SignalBinding*>(object);
            (s->Self->*s->Method)(*in);
        }));
    pRPC->AddSignalHandler(TAV::String(name), &b->Listener);
}

bool Service::Start()
{
    // Refuse mode binds a plain socket on [::1] instead of the session listener; either way Port
    // ends as the real bound port, which differs from Opts.Port when that was 0.
    if (Opts.Refuse)
    {
        RefuseListenFd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(RefuseListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in6 a;
        std::memset(&a, 0, sizeof(a));
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(Opts.Port);
        a.sin6_addr = in6addr_loopback;
        if (::bind(RefuseListenFd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(RefuseListenFd, 8) != 0)
            return false;
        socklen_t len = sizeof(a);
        ::getsockname(RefuseListenFd, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin6_port);
        return true;
    }

    TAV::Net::BindParameters params;
    params.Address = "::1";
    params.Port = Opts.Port;
    params.BlockingTimeoutMs = 100; // the poll round, so that exit requests are seen
    if (pSession->ListenPacketizedTCP(params) != TAV::Net::SessionStatus_OK)
        return false;
    Port = pSession->GetListenPort();
    // A zero port is reported as a failure.
    return Port != 0;
}

void Service::Poll()
{
    if (Opts.Refuse)
        ServeRefusals();
    else
        pSession->Serve(ServeSliceMs);
}

void Service::ServeRefusals()
{
    pollfd p{RefuseListenFd, POLLIN, 0};
    // Waits at most 100 ms, so Poll returns regularly; each call handles at most one client.
    if (::poll(&p, 1, 100) <= 0)
        return;
    const int fd = ::accept4(RefuseListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Read the hello (bounded), answer with the refusal record, hang up.
    unsigned char buffer[4096];
    size_t have = 0;
    // First the 4-byte little-endian length, then the whole frame: a length of 20 makes want 24,
    // while one of 5000 is capped at the 4096-byte buffer.
    size_t want = 4;
    while (have < want && have < sizeof(buffer))
    {
        pollfd q{fd, POLLIN, 0};
        // Each wait lasts up to 2 s; silence, an error or a closed peer ends the read and the
        // refusal goes out anyway.
        if (::poll(&q, 1, 2000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer + have, sizeof(buffer) - have, 0);
        if (n <= 0)
            break;
        have += size_t(n);
        if (have >= 4 && want == 4)
        {
            const UInt32 length = UInt32(buffer[0]) | (UInt32(buffer[1]) << 8) | (UInt32(buffer[2]) << 16) | (UInt32(buffer[3]) << 24);
            want = length + 4 < sizeof(buffer) ? length + 4 : sizeof(buffer);
        }
    }
    // The count leaves out the 4-byte length prefix.
    Note("hello received (%u bytes); refusing", unsigned(have > 4 ? have - 4 : 0));
    BitStream refusal;
    TAV::Net::WriteAuthorizedMessage(refusal, TAV::String(TAV::Net::IncompatibleReason));
    const UInt32 n = refusal.GetByteCount();
    unsigned char frame[4 + 256];
    // The reply uses the same 4-byte little-endian length prefix as the hello.
    frame[0] = UInt8(n); frame[1] = UInt8(n >> 8); frame[2] = UInt8(n >> 16); frame[3] = UInt8(n >> 24);
    std::memcpy(frame + 4, refusal.GetBuffer(), n);
    ssize_t sent = ::send(fd, frame, n + 4, MSG_NOSIGNAL);
    (void)sent;
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    // A refused client counts for --once, so the service then exits after the first one.
    EverConnected = true;
    if (Opts.Once)
        RequestExit();
}

// ---------------------------------------------------------------- listener

void Service::OnReceive(TAV::Net::ReceivePayload* payload, int* result)
{
    // A remote-call packet starts with a zero byte and a kind byte, 0 for a signal and 1 for a
    // call; anything else is only logged and *result is left alone.
    if (!payload || payload->Bytes < 2 || payload->pData[0] != 0)
    {
        Note("packet of %d bytes that is no remote call", payload ? int(payload->Bytes) : 0);
        return;
    }
    const UInt8 kind = payload->pData[1];
    if (kind > 1)
    {
        Note("message of kind %u (%d bytes)", unsigned(kind), int(payload->Bytes));
        return;
    }
    // Only calls count toward --drop-after; signals never do.
    if (kind == 1)
        ++CallsSeen;
    // This runs before the reply goes out: a quiet run reads the name only
    // when a fault switch needs it.
    const bool needName = !Opts.Quiet || (kind == 1 && !Opts.StallCall.empty());
    BitStream in(payload->pData, UInt32(payload->Bytes), false);
    // Skips the zero and kind bytes so the name is next.
    in.SkipBytes(2);
    const std::string name = needName ? ReadText(in) : std::string();
    if (kind == 0)
    {
        if (!Opts.Quiet)
        {
            Note("signal %s (%d bytes)", name.c_str(), int(payload->Bytes));
            NoteUnknownHmdId(name, in);
        }
        return;
    }
    if (!Opts.Quiet)
    {
        Note("call %s (%d bytes)", name.c_str(), int(payload->Bytes));
        NoteUnknownHmdId(name, in);
    }
    // With --drop-after 3, calls 1 to 3 are answered and the fourth closes the socket; setting
    // *result to 1 is the same step the stall uses to withhold an answer.
    if (Opts.DropAfterCalls >= 0 && CallsSeen > Opts.DropAfterCalls)
    {
        Note("dropping the connection after %d calls", Opts.DropAfterCalls);
        *result = 1;
        TAV::Net::Connection* c = payload->pConnection;
        if (c && c->Transport == TAV::Net::Transport_PacketizedTCP)
        {
            TAV::Net::PacketizedTCPSocket* s = static_cast<TAV::Net::NetworkConnection*>(c)->pSocket;
            if (s)
                s->Close();
        }
        return;
    }
    // In a quiet run the name was read only for this test, as needName above ensures.
    if (!Opts.StallCall.empty() && name == Opts.StallCall)
    {
        Note("stalling %s", name.c_str());
        *result = 1;
    }
}

void Service::NoteUnknownHmdId(const std::string& name, BitStream& in)
{
    // Every call and signal but these carries an HMD id first.
    if (name == "Hmd_Detect_1" || name == "Hmd_Create_1" || name == "Shutdown_1" ||
        name.compare(0, 12, "LatencyUtil_") == 0)
        return;
    // Rounds the read position after the name up to a whole byte, e.g. 50 bits gives byte 7, then
    // reads the first SInt32 from there.
    const UInt32 offset = (in.GetReadOffset() + 7) / 8;
    if (offset >= in.GetByteCount())
        return;
    BitStream args(in.GetBuffer() + offset, in.GetByteCount() - offset, false);
    SInt32 id = -1;
    // An id of -1, too few bytes, or any id ever issued (released ones included) is not logged.
    if (!args.Read(id) || id == -1)
        return;
    for (int issued : IssuedIds)
        if (issued == id)
            return;
    Note("%s with unknown HMD id %d", name.c_str(), int(id));
}

// Runs once the handshake is authorised; the push signals go first, so --malformed frames follow
// valid traffic.
void Service::OnConnected(TAV::Net::Connection* connection)
{
    Note("client authorised (protocol %d.%d.%d, SDK %u.%u)", int(connection->RemoteMajorVersion),
         int(connection->RemoteMinorVersion), int(connection->RemotePatchVersion),
         unsigned(connection->RemoteSDKVersion.Major), unsigned(connection->RemoteSDKVersion.Minor));
    EverConnected = true;
    SendPushNotifications(connection);
    if (Opts.Malformed)
        SendMalformedFrames(connection);
}

void Service::OnDisconnected(TAV::Net::Connection*)
{
    Note("client gone");
    // While the session still reports an authorised client, the HMD is kept.
    if (pSession->HasAuthorized())
        return;
    ReleaseHmd();
    if (Opts.Once && EverConnected)
        RequestExit();
}

// Pushes four signals to the new client: two with a single zero byte, the HMD count (0 with
// --no-hmd, else 1) and a text log line.
void Service::SendPushNotifications(TAV::Net::Connection* connection)
{
    TAV::Ptr<TAV::Net::Connection> c(connection);
    {
        BitStream s;
        s.Write(UInt8(0));
        pRPC->SendSignal(TAV::String("InitialServerState_1"), &s, c);
    }
    {
        BitStream s;
        s.Write(UInt8(0));
        pRPC->SendSignal(TAV::String("LatencyTesterAvailable_1"), &s, c);
    }
    {
        BitStream s;
        s.Write(SInt32(Opts.NoHmd ? 0 : 1));
        pRPC->SendSignal(TAV::String("HMDCountUpdate_1"), &s, c);
    }
    {
        BitStream s;
        s.Write(SInt32(TAV::LogType_Text));
        WriteText(s, "Stand-in tracking service ready\n");
        pRPC->SendSignal(TAV::String("DefaultLogOutput_1"), &s, c);
    }
}

void Service::SendMalformedFrames(TAV::Net::Connection* connection)
{
    if (connection->Transport != TAV::Net::Transport_PacketizedTCP)
        return;
    TAV::Net::PacketizedTCPSocket* s = static_cast<TAV::Net::NetworkConnection*>(connection)->pSocket;
    if (!s)
        return;
    Note("sending malformed frames");
    // Each frame breaks one rule: a non-zero first byte, a single byte, 0xFF 0xFF where the name
    // begins, kind 9, and a kind-3 frame with bytes after it.
    const unsigned char notRpc[] = {1, 2, 3};
    const unsigned char tooShort[] = {0};
    const unsigned char nameTooLong[] = {0, 0, 0xFF, 0xFF, 'x'};
    const unsigned char unknownKind[] = {0, 9, 1};
    const unsigned char strayResult[] = {0, 3, 0x12, 0x34};
    s->Send(notRpc, sizeof(notRpc));
    s->Send(tooShort, sizeof(tooShort));
    s->Send(nameTooLong, sizeof(nameTooLong));
    s->Send(unknownKind, sizeof(unknownKind));
    s->Send(strayResult, sizeof(strayResult));
    // Then a length no frame may have, written raw past the framing.
    const unsigned char hugePrefix[] = {0xF0, 0xFF, 0xFF, 0x7F, 0, 1};
    // The TCPSocket base Send skips the packetized framing, so these bytes arrive where the client
    // expects a length prefix.
    s->TCPSocket::Send(hugePrefix, sizeof(hugePrefix));
}

// ---------------------------------------------------------------- settings

std::string Service::KeyOf(BitStream& in, int* hmd)
{
    *hmd = ReadOr<SInt32>(in, -1);
    // Every settings call starts with the HMD id (-1 if absent) and the key; each handler reads
    // its own further arguments after this.
    return ReadText(in);
}

const Service::Setting* Service::Find(const std::string& key) const
{
    auto it = Settings.find(key);
    return it == Settings.end() ? nullptr : &it->second;
}

void Service::GetStringValue(BitStream& in, BitStream& out)
{
    int hmd;
    const std::string key = KeyOf(in, &hmd);
    const std::string fallback = ReadText(in);
    const Setting* s = Find(key);
    // Stored text is returned only when the key was last set as text; a numeric setting falls back
    // to the client's default.
    WriteText(out, s && s->IsText ? s->Text : fallback);
}

void Service::GetBoolValue(BitStream& in, BitStream& out)
{
    int hmd;
    const std::string key = KeyOf(in, &hmd);
    UInt8 bit = 0;
    // The bool fallback is a single bit, not a byte.
    in.ReadBits(&bit, 1);
    const Setting* s = Find(key);
    // Any stored number counts, nonzero meaning true; text settings have no numbers and fall back
    // to the client's bit.
    const bool value = s && !s->Numbers.empty() ? s->Numbers[0] != 0.0 : bit != 0;
    out.Write(UInt8(value ? 1 : 0));
}

void Service::GetIntValue(BitStream& in, BitStream& out)
{
    int hmd;
    const std::string key = KeyOf(in, &hmd);
    const SInt32 fallback = ReadOr<SInt32>(in, 0);
    const Setting* s = Find(key);
    // The conversion truncates toward zero: a stored 2.9 is returned as 2.
    out.Write(s && !s->Numbers.empty() ? SInt32(s->Numbers[0]) : fallback);
}

void Service::GetNumberValue(BitStream& in, BitStream& out)
{
    int hmd;
    const std::string key = KeyOf(in, &hmd);
    const double fallback = ReadOr<double>(in, 0.0);
    // Computed only while nothing is stored under that key, so --value or a set call can fix the
    // reported time.
    if (key == "server:ServiceRunningTime" && !Find(key))
    {
        out.Write(TAV::Timer::GetSeconds() - kStartTime);
        return;
    }
    const Setting* s = Find(key);
    out.Write(s && !s->Numbers.empty() ? s->Numbers[0] : fallback);
}

void Service::GetNumberValues(BitStream& in, BitStream& out)
{
    int hmd;
    const std::string key = KeyOf(in, &hmd);
    const SInt32 capacity = ReadOr<SInt32>(in, 0);
    const Setting* s = Find(key);
    SInt32 n = s ? SInt32(s->Numbers.size()) : 0;
    // The client's capacity bounds the reply: 3 stored numbers with capacity 2 return a count of 2
    // and the first two, a negative capacity returns 0, and a missing key returns count 0.
    if (n > capacity)
        n = capacity < 0 ? 0 : capacity;
    out.Write(n);
    for (SInt32 i = 0; i < n; ++i)
        out.Write(s->Numbers[size_t(i)]);
}

void Service::SetStringValue(BitStream& in)
{
    int hmd;
    const std::string key = KeyOf(in, &hmd);
    Setting& s = Settings[key];
    s.Text = ReadText(in);
    // Making a key text clears its numbers, and the numeric setters clear IsText, so readers see
    // one kind per key.
    s.IsText = true;
    s.Numbers.clear();
}

void Service::SetBoolValue(BitStream& in)
{
    int hmd;
    const std::string key = KeyOf(in, &hmd);
    Setting& s = Settings[key];
    s.IsText = false;
    s.Numbers = {ReadOr<UInt8>(in, 0) ? 1.0 : 0.0};
    Note("set %s = %s", key.c_str(), s.Numbers[0] != 0.0 ? "true" : "false");
}

void Service::SetIntValue(BitStream& in)
{
    int hmd;
    const std::string key = KeyOf(in, &hmd);
    Setting& s = Settings[key];
    s.IsText = false;
    s.Numbers = {double(ReadOr<SInt32>(in, 0))};
    Note("set %s = %d", key.c_str(), int(s.Numbers[0]));
}

void Service::SetNumberValue(BitStream& in)
{
    int hmd;
    const std::string key = KeyOf(in, &hmd);
    Setting& s = Settings[key];
    s.IsText = false;
    s.Numbers = {ReadOr<double>(in, 0.0)};
    Note("set %s = %g", key.c_str(), s.Numbers[0]);
}

void Service::SetNumberValues(BitStream& in)
{
    int hmd;
    const std::string key = KeyOf(in, &hmd);
    SInt32 n = ReadOr<SInt32>(in, 0);
    std::vector<double> values;
    // At most 4096 values are read and a short stream stops early; a zero or negative count stores
    // an empty list.
    for (SInt32 i = 0; i < n && i < 4096; ++i)
    {
        double v;
        if (!in.Read(v))
            break;
        values.push_back(v);
    }
    Setting& s = Settings[key];
    s.IsText = false;
    s.Numbers = values;
}

void Service::Shutdown(BitStream&)
{
    Note("shutdown requested");
    RequestExit();
}

// ---------------------------------------------------------------- HMD

void Service::HmdDetect(BitStream&, BitStream& out)
{
    out.Write(SInt32(Opts.NoHmd ? 0 : 1));
}

void Service::HmdCreate(BitStream& in, BitStream& out)
{
    const SInt32 index = ReadOr<SInt32>(in, -1);
    const SInt32 pid = ReadOr<SInt32>(in, 0);
    // Only index 0 exists; any other index, or --no-hmd, gets id -1 and two empty segment names.
    if (Opts.NoHmd || index != 0)
    {
        out.Write(SInt32(-1));
        WriteText(out, "");
        WriteText(out, "");
        return;
    }
    // Names are base, id, then "_Hmd" or "_Camera", e.g. TavStandIn_4321_1_Hmd for process 4321
    // and id 1.
    const std::string base =
        Opts.SegmentPrefix.empty() ? "TavStandIn_" + std::to_string(::getpid()) + "_" : Opts.SegmentPrefix;
    // The segments are created on the first create only; later creates reuse NetId and just raise
    // CreateCount.
    if (NetId == -1)
    {
        const int id = NextNetId;
        // With --segment-prefix a failed Start still hands the names out; without it the create
        // fails unless the publisher is running.
        if (!Publisher.Start(base + std::to_string(id) + "_Hmd", base + std::to_string(id) + "_Camera",
                             !Opts.NoTracker) &&
            !Opts.SegmentPrefix.empty())
        {
            // Handed out all the same, so that tests see how clients treat them.
            Note("could not create the tracking segments named %s...", base.c_str());
        }
        else if (!Publisher.IsRunning())
        {
            Note("could not create the tracking segments");
            out.Write(SInt32(-1));
            WriteText(out, "");
            WriteText(out, "");
            return;
        }
        NetId = id;
        IssuedIds.push_back(id);
        // Ids are never reused: after a release the next create gets a fresh id, and the old one
        // stays in IssuedIds.
        ++NextNetId;
        Note("HMD %d created for process %d", NetId, int(pid));
    }
    // Every create of the one HMD is matched by its own release.
    ++CreateCount;
    out.Write(SInt32(NetId));
    WriteText(out, base + std::to_string(NetId) + "_Hmd");
    WriteText(out, base + std::to_string(NetId) + "_Camera");
}

void Service::ReleaseHmd()
{
    // Stops publishing whatever CreateCount is; reached from the last matching release, a
    // disconnect with no authorised client left, and the destructor.
    if (NetId == -1)
        return;
    Publisher.Stop();
    Note("HMD %d released", NetId);
    NetId = -1;
    CreateCount = 0;
}

void Service::HmdAttachToWindow(BitStream&, BitStream&) {}

void Service::HmdRelease(BitStream& in, BitStream&)
{
    // A wrong id is ignored; two creates need two releases before the segments are stopped.
    if (ReadOr<SInt32>(in, -1) == NetId && --CreateCount <= 0)
        ReleaseHmd();
}

void Service::HmdGetLastError(BitStream&, BitStream& out)
{
    WriteText(out, "");
}

void Service::HmdGetHmdInfo(BitStream& in, BitStream& out)
{
    const SInt32 id = ReadOr<SInt32>(in, -1);
    if (id == -1 || id != NetId)
        return; // nothing to describe: the reply is empty
    // Built fresh from the options on every request, so the reply never changes during a run.
    TAV::HMDInfo info = SimulatedHmd(Opts);
    TAV::Service::NetSessionCommon::StreamHMDInfo(out, info, true);
}

void Service::HmdGetEnabledCaps(BitStream&, BitStream& out)
{
    out.Write(SInt32(EnabledCaps));
}

void Service::HmdSetEnabledCaps(BitStream& in, BitStream& out)
{
    ReadOr<SInt32>(in, -1);
    // The first argument, the HMD id, is read and dropped; a missing caps value keeps the current
    // ones.
    EnabledCaps = unsigned(ReadOr<SInt32>(in, SInt32(EnabledCaps)));
    out.Write(SInt32(EnabledCaps));
}

void Service::HmdConfigureTracking(BitStream&, BitStream& out)
{
    // Reports success only while an HMD exists.
    out.Write(UInt8(NetId != -1 ? 1 : 0));
}

void Service::HmdResetTracking(BitStream&, BitStream&) {}

void Service::LatencyProcessInputs(BitStream&, BitStream& out)
{
    // Three zero bytes, the reply when there is nothing to process.
    out.Write(UInt8(0));
    out.Write(UInt8(0));
    out.Write(UInt8(0));
}

void Service::LatencyGetResults(BitStream&, BitStream& out)
{
    WriteText(out, "");
}

void Service::GetDriverMode(BitStream&, BitStream& out)
{
    // Three ints in order: driver present, extended-desktop mode, legacy sensors hidden.
    out.Write(SInt32(Opts.NoDriver ? 0 : 1));
    out.Write(SInt32(DriverMode ? 1 : 0));
    out.Write(SInt32(HideLegacySensors ? 1 : 0));
}

void Service::SetDriverMode(BitStream& in, BitStream& out)
{
    // The HMD id is read and ignored; with --driver-fails the request is logged, nothing is stored
    // and the reply is 0.
    ReadOr<SInt32>(in, -1);
    const bool extended = ReadOr<SInt32>(in, 0) != 0;
    const bool hide = ReadOr<SInt32>(in, 0) != 0;
    Note("driver mode %s: extended %d, hide legacy %d", Opts.DriverModeFails ? "refused" : "set", int(extended),
         int(hide));
    if (!Opts.DriverModeFails)
    {
        DriverMode = extended;
        HideLegacySensors = hide;
    }
    out.Write(SInt32(Opts.DriverModeFails ? 0 : 1));
}

} // namespace StandIn
