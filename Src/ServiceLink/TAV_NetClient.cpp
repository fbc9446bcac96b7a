/*
 * Implements the one client of the tracking service. A single instance, created on demand, owns a
 * session to the service on the IPv6 loopback address and a thread that polls it. Most public
 * operations count themselves as callers, check or re-establish the connection, pack arguments
 * into a bit stream, and then either make a blocking call that waits for a reply or send a one-way
 * signal. Each returns a fixed fallback when any step fails. A timed-out or unreachable service
 * sets a shared failing flag, after which reconnects are non-blocking and paced until OnConnected
 * clears the flag. Signals pushed by the service update the latency-tester flag, the cached HMD
 * count and the global log.
 */
#include "ServiceLink/TAV_NetClient.h"

#include "Foundation/TAV_Lock.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_SharedMemory.h"
#include "Foundation/TAV_Timer.h"

#include <cstring>
#include <unistd.h>

namespace TAV { namespace Service {

using Net::BitStream;

namespace {

// Process-wide and atomic, so the port can be changed from any thread; Connect reads it again on
// every attempt.
std::atomic<UInt16> ServicePort(NetClient::DefaultServicePort);

// While the service fails to answer, reconnects are started at most this often.
const UInt64 ReconnectPaceNs = 1000ull * 1000 * 1000;

void WriteText(BitStream& s, const char* text)
{
    // A null text goes out as an empty string of length 0, so the service always finds a string at
    // this position.
    s.WriteString(text ? text : "", text ? UInt32(std::strlen(text)) : 0);
}

template<class T>
T ReadOr(BitStream& s, T fallback)
{
    // Left uninitialised on purpose: it is only returned when the read succeeded, otherwise the
    // caller's fallback is.
    T v;
    return s.Read(v) ? v : fallback;
}

}

void   NetClient::SetServicePort(UInt16 port) { ServicePort.store(port); }
UInt16 NetClient::GetServicePort() { return ServicePort.load(); }

// ---------------------------------------------------------------- life

NetClient* NetClient::GetInstance()
{
    // The lock serialises creation, so two first callers cannot both construct a client.
    static Lock creationLock;
    Lock::ScopedLock guard(&creationLock);
    NetClient* client = SingletonInstance.load(std::memory_order_acquire);
    // No client is made while no allocator exists; callers then get null and must handle it.
    if (!client && Allocator::GetInstance())
    {
        client = new NetClient();
        // The release store pairs with acquire loads of the singleton pointer elsewhere, so a
        // reader sees a fully constructed client.
        SingletonInstance.store(client, std::memory_order_release);
    }
    return client;
}

NetClient::NetClient()
    : LatencyTesterAvailable(false), HmdCount(-1), HmdCountValid(false),
      NonBlockingConnects(false), ConnectionTimeoutMs(DefaultConnectionTimeoutMs),
      WaitLimitMs(0), ServiceFailing(false), NextReconnectNs(0), ActiveCallers(0)
{
    // The client must be a session listener to receive OnConnected and OnDisconnected, which reset
    // the failing state and the cached HMD count.
    pNetSession->AddListener(static_cast<Net::Plugins::NetworkPlugin*>(this));

    typedef Net::Plugins::SignalDelegate D;
    InitialServerStateHandler.SetHandler(D::FromMember<NetClient, &NetClient::OnInitialServerState>(this));
    LatencyTesterAvailableHandler.SetHandler(D::FromMember<NetClient, &NetClient::OnLatencyTesterAvailable>(this));
    DefaultLogOutputHandler.SetHandler(D::FromMember<NetClient, &NetClient::OnDefaultLogOutput>(this));
    HMDCountUpdateHandler.SetHandler(D::FromMember<NetClient, &NetClient::OnHMDCountUpdate>(this));
    // Each name binds one service push to the member handler set just above; the handlers must be
    // set before the names are registered.
    pRPC->AddSignalHandler("InitialServerState_1", &InitialServerStateHandler);
    pRPC->AddSignalHandler("LatencyTesterAvailable_1", &LatencyTesterAvailableHandler);
    pRPC->AddSignalHandler("DefaultLogOutput_1", &DefaultLogOutputHandler);
    pRPC->AddSignalHandler("HMDCountUpdate_1", &HMDCountUpdateHandler);

    // The polling thread starts only after the listener and handlers are in place, so no early
    // traffic finds them missing.
    Start(Running);
    RegisterForShutdown(this);
}

NetClient::~NetClient()
{
    // Handlers are detached before the strings they fill are cleared and before the listener is
    // removed.
    HMDCountUpdateHandler.Disconnect();
    DefaultLogOutputHandler.Disconnect();
    LatencyTesterAvailableHandler.Disconnect();
    InitialServerStateHandler.Disconnect();
    LastError.Clear();
    LatencyResults.Clear();
    StringValueCache.Clear();
    pNetSession->RemoveListener(static_cast<Net::Plugins::NetworkPlugin*>(this));
}

int NetClient::Run()
{
    SetThreadName("NetClient");
    while (!Terminated.load(std::memory_order_acquire))
    {
        // Non-blocking poll; all session and RPC progress, including connect handshakes and
        // replies, happens on this thread.
        pNetSession->Poll(false);
        // Idle, but a connect or the shut-down ends the wait at once.
        if (pNetSession->GetActiveCount() == 0 && !Terminated.load(std::memory_order_acquire))
            pNetSession->WaitForWake(100);
    }
    // Report the sockets the shut-down closed, so that a blocking connect
    // still waiting for its handshake ends now. The kick keeps this round
    // from standing aside for a caller that read a moment ago.
    pNetSession->WakePoll();
    // Returns only after this final poll, so Join in OnSystemDestroy also waits for it.
    pNetSession->Poll(false);
    return 0;
}

void NetClient::OnThreadDestroy()
{
    Terminated.store(true, std::memory_order_release);
    // Cancelling pending calls lets callers blocked in Call return their fallback instead of
    // waiting for a reply.
    pRPC->CancelCalls();
    // Closing the sockets here is what the final round in Run then reports.
    pNetSession->CloseAllSockets();
}

void NetClient::OnSystemDestroy()
{
    // The order matters: mark terminated, cancel calls, wake the idle wait, then join; without the
    // wake, Run could sit out its 100-unit wait first.
    Terminated.store(true, std::memory_order_release);
    pRPC->CancelCalls();
    pNetSession->WakePoll();
    Join();
    // Callers on other threads return their fallback once cancelled; the
    // client is freed only after the last of them has left.
    while (ActiveCallers.load(std::memory_order_acquire) > 0)
        Thread::SleepMilliseconds(1);
    // Runs only after the thread has ended and the caller count has reached zero.
    Release();
}

// ---------------------------------------------------------------- connection

void NetClient::ApplyInitParams(UInt32 initFlags, UInt32 serviceTimeoutMs)
{
    // Every setting is first reset to its default, so a later call with zero flags and a zero
    // time-out undoes an earlier one.
    NonBlockingConnects.store(false);
    ConnectionTimeoutMs.store(DefaultConnectionTimeoutMs);
    ServiceFailing.store(false);
    NextReconnectNs.store(0);
    if (serviceTimeoutMs != 0)
        ConnectionTimeoutMs.store(serviceTimeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : int(serviceTimeoutMs));
    if (initFlags & 0x2)
        NonBlockingConnects.store(true);
}

bool NetClient::Connect(bool blocking)
{
    const CallerScope scope(this);
    // Non-blocking mode is ignored in a single-process setup, where the caller may still block.
    if (NonBlockingConnects.load() && !Net::IsSingleProcess())
        blocking = false;
    // The handshake completes on the client thread; it must never wait for itself.
    if (GetCurrentThreadId() == GetOSHandle())
        blocking = false;

    Net::BindParameters params;
    // Port 0 binds the local end to any free port; the service's own port comes from
    // GetServicePort.
    params.Address = "::1";
    params.Port = 0;
    // The handshake wait is also capped by the wait limit: with a 5000 time-out and a limit of
    // 200, it waits 200.
    params.BlockingTimeoutMs = int(BoundedWait(UInt32(ConnectionTimeoutMs.load())));

    Net::SocketAddress remote(String("::1"), GetServicePort(), SOCK_STREAM);

    const Net::SessionStatus status = pNetSession->ConnectPacketizedTCP(params, remote, blocking);
    // True also for a connect that is merely in progress, so it does not mean the connection is
    // usable yet.
    return status == Net::SessionStatus_OK || status == Net::SessionStatus_ConnectInProgress ||
           status == Net::SessionStatus_AlreadyConnected;
}

bool NetClient::IsConnected(bool reconnect, bool blocking)
{
    const CallerScope scope(this);
    // A usable connection is used as it is; nothing is re-checked and the failing flag is not
    // consulted.
    if (pNetSession->HasUsableConnection())
        return true;
    if (!reconnect)
        return false;
    // While failing, only the caller that wins the paced turn tries again, and never blocking; all
    // others get false at once.
    if (ServiceFailing.load(std::memory_order_acquire))
    {
        // The service timed out or could not be reached lately: callers get
        // their fallback at once, and a new attempt is started now and then
        // without waiting for it.
        if (!TakeReconnectTurn())
            return false;
        blocking = false;
    }
    const bool started = Connect(blocking);
    const bool usable = pNetSession->HasUsableConnection();
    // It fails only when a blocking attempt ended unusable or an attempt could not be started; a
    // non-blocking connect still in progress is not counted as failure.
    if (!usable && (blocking || !started))
        MarkServiceFailing();
    return usable;
}

bool NetClient::ReconnectPaced()
{
    const CallerScope scope(this);
    if (pNetSession->HasUsableConnection())
        return true;
    // An attempt already underway is never doubled, and attempts are paced even when the service
    // is not marked failing.
    if (pNetSession->HasConnectInProgress() || !TakeReconnectTurn())
        return false;
    if (!Connect(false))
        MarkServiceFailing();
    return pNetSession->HasUsableConnection();
}

bool NetClient::TakeReconnectTurn()
{
    // Monotonic time, so clock changes cannot shift the pace. A stored 0 lets the first caller
    // through at once.
    const UInt64 now = Timer::GetMonotonicNanoseconds();
    UInt64 next = NextReconnectNs.load(std::memory_order_acquire);
    if (now < next)
        return false;
    // The compare-exchange lets exactly one of several racing callers win. If next is 5.0 s and
    // now is 5.2 s, the winner stores 6.2 s; a loser's exchange fails because next has changed.
    return NextReconnectNs.compare_exchange_strong(next, now + ReconnectPaceNs);
}

void NetClient::MarkServiceFailing()
{
    // Only the change from healthy to failing schedules the next turn, so repeated failures do not
    // keep pushing it later.
    if (!ServiceFailing.exchange(true))
        NextReconnectNs.store(Timer::GetMonotonicNanoseconds() + ReconnectPaceNs);
}

UInt32 NetClient::BoundedWait(UInt32 milliseconds) const
{
    const UInt32 limit = WaitLimitMs.load(std::memory_order_acquire);
    // A limit of 0 means no cap. With a limit of 250, a 5000 request becomes 250, while a limit of
    // 8000 leaves 5000 as it is.
    return limit != 0 && limit < milliseconds ? limit : milliseconds;
}

bool NetClient::IsSessionCurrent(UInt32 connectionSerial)
{
    // Only the first connection counts; with no connection every serial is stale.
    Ptr<Net::Connection> c = pNetSession->GetConnectionAt(0);
    return c && c->Serial == connectionSerial;
}


void NetClient::Disconnect()
{
    pNetSession->CloseAllSockets();
}

void NetClient::GetLocalProtocolVersion(int& major, int& minor, int& patch) const
{
    major = Net::ProtocolVersion::Major;
    minor = Net::ProtocolVersion::Minor;
    patch = Net::ProtocolVersion::Patch;
}

bool NetClient::GetRemoteProtocolVersion(int& major, int& minor, int& patch)
{
    // On false the outputs are left untouched.
    Ptr<Net::Connection> c = pNetSession->GetConnectionAt(0);
    if (!c)
        return false;
    major = c->RemoteMajorVersion;
    minor = c->RemoteMinorVersion;
    patch = c->RemotePatchVersion;
    return true;
}

void NetClient::GetLocalSDKVersion(Net::SDKVersion& version) const
{
    version = Net::LocalSDKVersion;
}

bool NetClient::GetRemoteSDKVersion(Net::SDKVersion& version)
{
    Ptr<Net::Connection> c = pNetSession->GetConnectionAt(0);
    if (!c)
        return false;
    version = c->RemoteSDKVersion;
    return true;
}

void NetClient::OnConnected(Net::Connection* connection)
{
    (void)connection;
    // A successful connect clears the failing flag, so callers stop getting instant fallbacks.
    ServiceFailing.store(false, std::memory_order_release);
    // The count may differ on the new connection, so Hmd_Detect must ask again or wait for a push.
    HmdCountValid.store(false, std::memory_order_release);
}


void NetClient::OnDisconnected(Net::Connection* connection)
{
    (void)connection;
    HmdCountValid.store(false, std::memory_order_release);
}

bool NetClient::Call(const char* name, BitStream* arguments, BitStream* reply)
{
    Ptr<Net::Connection> connection = pNetSession->GetConnectionAt(0);
    // The call's own time-out is capped by the wait limit, in the same way as connects.
    const UInt32 limit = BoundedWait(pRPC->GetCallTimeout());
    const bool ok = pRPC->InvokeBlocking(String(name), arguments, connection, reply, limit);
    // A failed call marks the service failing only when the connection is also gone; a timeout on
    // a live connection does not.
    if (!ok && !pNetSession->HasUsableConnection())
        MarkServiceFailing();
    return ok;
}

bool NetClient::Signal(const char* name, BitStream* arguments)
{
    Ptr<Net::Connection> connection = pNetSession->GetConnectionAt(0);
    // One-way: success means the signal was sent, not that the service acted on it.
    return pRPC->SendSignal(String(name), arguments, connection);
}

// ---------------------------------------------------------------- settings

const char* NetClient::GetStringValue(int hmd, const char* key, const char* defaultValue)
{
    const CallerScope scope(this);
    const char* fallback = defaultValue ? defaultValue : "";
    if (!IsConnected(true, true))
        return fallback;
    // The returned pointer points into this member, so it stays valid only until the next
    // GetStringValue call.
    StringValueCache = fallback;
    BitStream args;
    args.Write(SInt32(hmd));
    WriteText(args, key);
    WriteText(args, fallback);
    BitStream reply;
    if (!Call("GetStringValue_1", &args, &reply))
        return fallback;
    reply.ReadString(StringValueCache);
    return StringValueCache.ToCStr();
}

bool NetClient::GetBoolValue(int hmd, const char* key, bool defaultValue)
{
    const CallerScope scope(this);
    if (!IsConnected(true, true))
        return defaultValue;
    BitStream args;
    args.Write(SInt32(hmd));
    WriteText(args, key);
    // The default is sent as a single bit, while the reply is read as a whole byte.
    defaultValue ? args.WriteOneBit() : args.WriteZeroBit();
    BitStream reply;
    if (!Call("GetBoolValue_1", &args, &reply))
        return defaultValue;
    // An unreadable reply gives false, not the default.
    return ReadOr<UInt8>(reply, 0) != 0;
}

int NetClient::GetIntValue(int hmd, const char* key, int defaultValue)
{
    const CallerScope scope(this);
    if (!IsConnected(true, true))
        return defaultValue;
    BitStream args;
    args.Write(SInt32(hmd));
    WriteText(args, key);
    args.Write(SInt32(defaultValue));
    BitStream reply;
    if (!Call("GetIntValue_1", &args, &reply))
        return defaultValue;
    return ReadOr<SInt32>(reply, defaultValue);
}

double NetClient::GetNumberValue(int hmd, const char* key, double defaultValue)
{
    const CallerScope scope(this);
    if (!IsConnected(true, true))
        return defaultValue;
    BitStream args;
    args.Write(SInt32(hmd));
    WriteText(args, key);
    args.Write(defaultValue);
    BitStream reply;
    if (!Call("GetNumberValue_1", &args, &reply))
        return defaultValue;
    // An unreadable reply gives 0.0, not the default.
    return ReadOr<double>(reply, 0.0);
}

int NetClient::GetNumberValues(int hmd, const char* key, double* values, int capacity)
{
    const CallerScope scope(this);
    if (!IsConnected(true, true))
        return 0;
    // A null buffer is treated as capacity 0, so the service is asked for no values and nothing is
    // written.
    if (capacity < 0 || !values)
        capacity = 0;
    BitStream args;
    args.Write(SInt32(hmd));
    WriteText(args, key);
    args.Write(SInt32(capacity));
    BitStream reply;
    if (!Call("GetNumberValues_1", &args, &reply))
        return 0;
    int count = ReadOr<SInt32>(reply, 0);
    if (count < 0)
        return 0;
    // The count is clamped to what fits: if the service reports 5 and the capacity is 3, 3 values
    // are read.
    if (count > capacity)
        count = capacity;
    int stored = 0;
    // Stops early on a short reply, so the result is the number actually stored, never more than
    // claimed.
    while (stored < count && reply.Read(values[stored]))
        ++stored;
    return stored;
}

bool NetClient::SetStringValue(int hmd, const char* key, const char* value)
{
    const CallerScope scope(this);
    if (!IsConnected(true, true))
        return false;
    BitStream args;
    args.Write(SInt32(hmd));
    WriteText(args, key);
    WriteText(args, value);
    // Setters are signals; true means only that the request was sent.
    return Signal("SetStringValue_1", &args);
}

bool NetClient::SetBoolValue(int hmd, const char* key, bool value)
{
    const CallerScope scope(this);
    if (!IsConnected(true, true))
        return false;
    BitStream args;
    args.Write(SInt32(hmd));
    WriteText(args, key);
    args.Write(UInt8(value ? 1 : 0));
    return Signal("SetBoolValue_1", &args);
}

bool NetClient::SetIntValue(int hmd, const char* key, int value)
{
    const CallerScope scope(this);
    if (!IsConnected(true, true))
        return false;
    BitStream args;
    args.Write(SInt32(hmd));
    WriteText(args, key);
    args.Write(SInt32(value));
    return Signal("SetIntValue_1", &args);
}

bool NetClient::SetNumberValue(int hmd, const char* key, double value)
{
    const CallerScope scope(this);
    if (!IsConnected(true, true))
        return false;
    BitStream args;
    args.Write(SInt32(hmd));
    WriteText(args, key);
    args.Write(value);
    return Signal("SetNumberValue_1", &args);
}

bool NetClient::SetNumberValues(int hmd, const char* key, const double* values, int count)
{
    const CallerScope scope(this);
    if (!IsConnected(true, true))
        return false;
    if (count < 0 || !values)
        count = 0;
    BitStream args;
    args.Write(SInt32(hmd));
    WriteText(args, key);
    args.Write(SInt32(count));
    for (int i = 0; i < count; ++i)
        args.Write(values[i]);
    return Signal("SetNumberValues_1", &args);
}

// ---------------------------------------------------------------- HMD calls

int NetClient::Hmd_Detect()
{
    const CallerScope scope(this);
    // Reconnects without blocking, so detection never stalls the caller on a failing service.
    if (!IsConnected(true, false))
        return -1;
    // The cached count comes from an earlier detect or an HMDCountUpdate push and is dropped on
    // every connect and disconnect.
    if (HmdCountValid.load(std::memory_order_acquire))
        return HmdCount.load(std::memory_order_acquire);
    BitStream reply;
    if (!Call("Hmd_Detect_1", nullptr, &reply))
        return -1;
    const int count = ReadOr<SInt32>(reply, 0);
    HmdCount.store(count, std::memory_order_release);
    HmdCountValid.store(true, std::memory_order_release);
    return count;
}

bool NetClient::IsValidSegmentName(const String& name)
{
    const char* p = name.ToCStr();
    // An embedded NUL would make the mapped name differ from the one given.
    if (std::strlen(p) != name.GetSize())
        return false;
    if (std::strcmp(p, ".") == 0 || std::strcmp(p, "..") == 0)
        return false;
    return SharedMemory::IsValidName(p);
}

bool NetClient::Hmd_Create(int index, HmdCreateInfo* info)
{
    const CallerScope scope(this);
    if (!info || !IsConnected(true, true))
        return false;
    // Read before the call: a reconnect meanwhile makes the id stale, never
    // the other way round.
    Ptr<Net::Connection> connection = pNetSession->GetConnectionAt(0);
    const UInt32 serial = connection ? connection->Serial : 0;
    BitStream args;
    args.Write(SInt32(index));
    // The process id goes along with the index.
    args.Write(SInt32(::getpid()));
    BitStream reply;
    if (!Call("Hmd_Create_1", &args, &reply))
        return false;

    reply.Read(info->NetId);
    reply.ReadString(info->TrackingStateSharedName);
    // The check is made before the camera name is read; fewer than 16 bits left fails the whole
    // create even though the tracking name and id were read.
    const bool secondLengthReadable = reply.GetUnreadBits() >= 16;
    reply.ReadString(info->CameraStateSharedName);
    // This pairs the id with IsSessionCurrent: a later reconnect changes the serial and marks the
    // id stale.
    info->ConnectionSerial = serial;
    return secondLengthReadable;
}

bool NetClient::Hmd_AttachToWindow(int hmd, void* window)
{
    const CallerScope scope(this);
    // No reconnect is attempted: a window can only be attached over the connection the HMD came
    // from.
    if (!window || !IsConnected(false, false))
        return false;
    BitStream args;
    args.Write(SInt32(hmd));
    // The handle travels as a 64-bit integer, whatever the pointer width.
    args.Write(UInt64(reinterpret_cast<UPInt>(window)));
    BitStream reply;
    return Call("Hmd_AttachToWindow_1", &args, &reply);
}

void NetClient::Hmd_Release(int hmd)
{
    const CallerScope scope(this);
    if (!IsConnected(false, false))
        return;
    BitStream args;
    args.Write(SInt32(hmd));
    BitStream reply;
    Call("Hmd_Release_1", &args, &reply);
}

const char* NetClient::Hmd_GetLastError(int hmd)
{
    const CallerScope scope(this);
    // -1 names no HMD, so only the locally stored text is returned without a call.
    if (hmd == -1 || !IsConnected(false, false))
        return LastError.ToCStr();
    BitStream args;
    args.Write(SInt32(hmd));
    BitStream reply;
    if (!Call("Hmd_GetLastError_1", &args, &reply))
        return LastError.ToCStr();
    String text;
    // An empty or unreadable reply keeps the previous error text.
    if (reply.ReadString(text) && !text.IsEmpty())
        LastError = text;
    return LastError.ToCStr();
}

bool NetClient::Hmd_GetHmdInfo(int hmd, HMDInfo* info)
{
    const CallerScope scope(this);
    if (!info || !IsConnected(false, false))
        return false;
    BitStream args;
    args.Write(SInt32(hmd));
    BitStream reply;
    if (!Call("Hmd_GetHmdInfo_1", &args, &reply))
        return false;
    // Decoding and validation are left to StreamHMDInfo, whose result is returned unchanged.
    return StreamHMDInfo(reply, *info, false);
}

unsigned NetClient::Hmd_GetEnabledCaps(int hmd)
{
    const CallerScope scope(this);
    if (!IsConnected(false, false))
        return 0;
    BitStream args;
    args.Write(SInt32(hmd));
    BitStream reply;
    if (!Call("Hmd_GetEnabledCaps_1", &args, &reply))
        return 0;
    // 0 is returned both on failure and for an empty set of caps.
    return unsigned(ReadOr<SInt32>(reply, 0));
}

unsigned NetClient::Hmd_SetEnabledCaps(int hmd, unsigned caps)
{
    const CallerScope scope(this);
    if (!IsConnected(false, false))
        return 0;
    BitStream args;
    args.Write(SInt32(hmd));
    args.Write(SInt32(caps));
    BitStream reply;
    if (!Call("Hmd_SetEnabledCaps_1", &args, &reply))
        return 0;
    return unsigned(ReadOr<SInt32>(reply, 0));
}

bool NetClient::Hmd_ConfigureTracking(int hmd, unsigned supportedCaps, unsigned requiredCaps)
{
    const CallerScope scope(this);
    if (!IsConnected(false, false))
        return false;
    BitStream args;
    args.Write(SInt32(hmd));
    args.Write(SInt32(supportedCaps));
    args.Write(SInt32(requiredCaps));
    BitStream reply;
    if (!Call("Hmd_ConfigureTracking_1", &args, &reply))
        return false;
    return ReadOr<UInt8>(reply, 0) != 0;
}

void NetClient::Hmd_ResetTracking(int hmd, bool visionReset)
{
    const CallerScope scope(this);
    if (!IsConnected(false, false))
        return;
    BitStream args;
    args.Write(SInt32(hmd));
    args.Write(SInt32(visionReset ? 1 : 0));
    BitStream reply;
    Call("Hmd_ResetTracking_1", &args, &reply);
}

// ---------------------------------------------------------------- latency, display mode

bool NetClient::LatencyUtil_ProcessInputs(UInt8 rgbColorOut[3])
{
    const CallerScope scope(this);
    // The availability flag is set only by the service's pushes, so no call is made before the
    // service has announced a tester.
    if (!rgbColorOut || !IsLatencyTesterAvailable() || !IsConnected(false, false))
        return false;
    BitStream args;
    // The client's current time in seconds goes along with the request.
    args.Write(Timer::GetSeconds());
    BitStream reply;
    if (!Call("LatencyUtil_ProcessInputs_1", &args, &reply))
        return false;
    for (int i = 0; i < 3; ++i)
        if (!reply.Read(rgbColorOut[i]))
            return false;
    return true;
}

const char* NetClient::LatencyUtil_GetResultsString()
{
    const CallerScope scope(this);
    if (!IsConnected(false, false))
        return nullptr;
    BitStream reply;
    if (!Call("LatencyUtil_GetResultsString_1", nullptr, &reply))
        return nullptr;
    String text;
    if (reply.ReadString(text) && !text.IsEmpty())
        LatencyResults = text;
    return LatencyResults.ToCStr();
}

bool NetClient::GetDriverMode(bool& driverInstalled, bool& compatMode, bool& hideLegacySensors)
{
    const CallerScope scope(this);
    if (!IsConnected(true, true))
        return false;
    BitStream args;
    // -1 addresses the service itself rather than an HMD.
    args.Write(SInt32(-1));
    BitStream reply;
    if (!Call("GetDriverMode_1", &args, &reply))
        return false;
    SInt32 a, b, c;
    // Outputs are written only once all three values have been read.
    if (!reply.Read(a) || !reply.Read(b) || !reply.Read(c))
        return false;
    driverInstalled = a != 0;
    compatMode = b != 0;
    hideLegacySensors = c != 0;
    return true;
}

bool NetClient::SetDriverMode(bool compatMode, bool hideLegacySensors)
{
    const CallerScope scope(this);
    if (!IsConnected(true, true))
        return false;
    BitStream args;
    args.Write(SInt32(-1));
    args.Write(SInt32(compatMode ? 1 : 0));
    args.Write(SInt32(hideLegacySensors ? 1 : 0));
    BitStream reply;
    if (!Call("SetDriverMode_1", &args, &reply))
        return false;
    return ReadOr<SInt32>(reply, 0) != 0;
}

bool NetClient::ShutdownServer()
{
    const CallerScope scope(this);
    if (!IsConnected(false, false))
        return false;
    // Broadcast to every connection; true means only that the signal was sent.
    pRPC->BroadcastSignal(String("Shutdown_1"), nullptr);
    return true;
}

// ---------------------------------------------------------------- push notifications

void NetClient::OnInitialServerState(BitStream* stream, Net::ReceivePayload* payload)
{
    (void)payload;
    UInt8 available;
    // One byte; any nonzero value means a tester is available.
    if (stream && stream->Read(available))
        LatencyTesterAvailable.store(available != 0, std::memory_order_release);
}

void NetClient::OnLatencyTesterAvailable(BitStream* stream, Net::ReceivePayload* payload)
{
    // Both pushes carry the same one-byte payload, so they share one decoder.
    OnInitialServerState(stream, payload);
}

void NetClient::OnDefaultLogOutput(BitStream* stream, Net::ReceivePayload* payload)
{
    (void)payload;
    if (!stream)
        return;
    // A missing type falls back to plain text; a missing message drops the line.
    SInt32 type = ReadOr<SInt32>(*stream, LogType_Text);
    String text;
    if (!stream->ReadString(text))
        return;
    Log* log = Log::GetGlobalLog();
    if (!log)
        return;
    // Only the log's own types; anything else from the wire is plain text.
    if (type != LogType_Text && type != LogType_Error && type != LogType_Debug && type != LogType_Assert)
        type = LogType_Text;
    String line = String("[From Service] ") + text;
    log->LogMessage(LogMessageType(type), "%s", line.ToCStr());
}

void NetClient::OnHMDCountUpdate(BitStream* stream, Net::ReceivePayload* payload)
{
    (void)payload;
    SInt32 count;
    if (stream && stream->Read(count))
    {
        // Store the count before the flag, so Hmd_Detect never sees the flag set together with an
        // older count.
        HmdCount.store(count, std::memory_order_release);
        HmdCountValid.store(true, std::memory_order_release);
    }
}

}} // namespace TAV::Service
