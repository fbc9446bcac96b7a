/*
 * Runs the packetized-TCP side of a session: listening and connecting, the hello/authorized
 * handshake, and delivering each authorized connection's packets to the attached listeners.
 * Connections go from AllConnections into AuthorizedConnections once the handshake succeeds, and
 * leave both lists in OnSocketClosed, which also picks the listener notification from the state
 * the connection had. One thread at a time reads the sockets: the polling thread through Poll or
 * Serve, or a caller waiting for a reply between BeginCallerRead and EndCallerRead, arbitrated
 * under ReaderMutex with a short linger after each caller read. A wake-up pipe ends a poll wait
 * early. In single-process mode no sockets are read: two paired sessions hand their bytes to each
 * other straight inside Send.
 */
#include "ServiceLink/TAV_Session.h"

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_Thread.h"
#include "Foundation/TAV_Timer.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace TAV { namespace Net {

// Filled in by the owner and sent as the SDK words of every hello this side writes.
SDKVersion LocalSDKVersion;

// The tags are compared without regard to case by the IsValid checks below.
const char* const HelloTag = "TavrinVR_Hello";
const char* const AuthorizedTag = "TavrinVR_Authorized";
// Sent in place of the authorized tag on a failed hello, so the client logs it and keeps it as the
// last rejection.
const char* const IncompatibleReason =
    "Incompatible protocol version.  Please make sure your TAVService and SDK are both up to date.";

namespace {

// Switches every transport path in this file to the in-memory pairing of sessions.
std::atomic<bool> SingleProcessFlag(false);
// The listening session of single-process mode.
std::atomic<Session*> InProcessServer(nullptr);

// After a caller read its reply the polling thread stays aside this long,
// so that a run of calls costs no hand-over per call; pushes and closes that
// arrive meanwhile wait at most this long.
const UInt64 ReaderLingerNs = 20ull * 1000 * 1000;
// The same linger in milliseconds, used as the wait while a caller holds the reading turn.
const UInt32 ReaderLingerMs = 20;

// For spans of milliseconds checked on every packet: the coarse clock is read
// without the time-stamp counter, which costs much more in a virtual machine.
UInt64 CoarseNanoseconds()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return UInt64(ts.tv_sec) * 1000000000u + UInt64(ts.tv_nsec);
}

// Non-blocking, so that Wake never blocks on a full pipe and the drain in WaitForWake stops once
// the pipe is empty.
bool OpenWakePipe(int& readEnd, int& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

// Does nothing when the pipe could not be opened, which leaves the descriptor at -1.
void Wake(int writeEnd)
{
    if (writeEnd != -1)
    {
        const UInt8 b = 1;
        ssize_t rc = ::write(writeEnd, &b, 1);
        (void)rc; // a full pipe already wakes the poll
    }
}

// AwaitingHello is not counted, so a server-side connection waiting for a hello neither blocks a
// new connect nor holds a blocking connect's wait.
bool IsHandshaking(int state)
{
    return state == State_Connecting || state == State_AwaitingAuthorization;
}

// A connection whose socket this side has closed is on its way out: the
// next poll reports it, but nothing may use it meanwhile.
bool IsOpen(const NetworkConnection* c)
{
    // In single-process mode no socket ever has a descriptor.
    return c && c->pSocket && (c->pSocket->GetSocket() != -1 || IsSingleProcess());
}

}

// Acquire and release, so a thread that sees the mode switched also sees what was stored before
// the switch.
bool IsSingleProcess() { return SingleProcessFlag.load(std::memory_order_acquire); }
void SetSingleProcess(bool on) { SingleProcessFlag.store(on, std::memory_order_release); }

// ---------------------------------------------------------------- versions

SDKVersion SDKVersion::RecordDefault()
{
    SDKVersion v;
    v.Product = 0;
    v.Major = 5;
    v.Minor = 0;
    v.RequestedMinor = 0;
    v.Patch = 1;
    v.Build = 0;
    v.Feature = 0;
    return v;
}

// All seven version fields must match; the protocol numbers of a record are not part of this
// comparison.
bool SDKVersion::operator==(const SDKVersion& o) const
{
    return Product == o.Product && Major == o.Major && Minor == o.Minor &&
           RequestedMinor == o.RequestedMinor && Patch == o.Patch && Build == o.Build &&
           Feature == o.Feature;
}

// ---------------------------------------------------------------- handshake records

bool HandshakeRecord::Serialize(bool write, BitStream& stream)
{
    // The write order has to match the read order below field for field, since nothing on the wire
    // names the fields.
    if (write)
    {
        stream.WriteString(Tag);
        stream.Write(ProtocolMajor);
        stream.Write(ProtocolMinor);
        stream.Write(ProtocolPatch);
        stream.Write(Version.Product);
        stream.Write(Version.Major);
        stream.Write(Version.Minor);
        stream.Write(Version.RequestedMinor);
        stream.Write(Version.Patch);
        stream.Write(Version.Build);
        stream.Write(Version.Feature);
        return true;
    }

    stream.ReadString(Tag);
    if (!stream.Read(ProtocolMajor) || !stream.Read(ProtocolMinor) || !stream.Read(ProtocolPatch))
        return false;
    // Senders older than 1.2.1 carry no SDK words.
    if (100 * int(ProtocolMajor) + 10 * int(ProtocolMinor) + int(ProtocolPatch) <= 120)
        return true;
    return stream.Read(Version.Product) && stream.Read(Version.Major) && stream.Read(Version.Minor) &&
           stream.Read(Version.RequestedMinor) && stream.Read(Version.Patch) &&
           stream.Read(Version.Build) && stream.Read(Version.Feature);
}

bool HelloMessage::IsValid() const
{
    // A hello is accepted only from protocol major 1 with minor 0 to 3, whatever the patch, and
    // only with the hello tag.
    return ProtocolMajor == 1 && ProtocolMinor <= 3 && String::CompareNoCase(Tag.ToCStr(), HelloTag) == 0;
}

bool AuthorizedMessage::IsValid() const
{
    return String::CompareNoCase(Tag.ToCStr(), AuthorizedTag) == 0;
}

void WriteHelloMessage(BitStream& stream)
{
    HelloMessage m;
    m.Tag = HelloTag;
    m.ProtocolMajor = ProtocolVersion::Major;
    m.ProtocolMinor = ProtocolVersion::Minor;
    m.ProtocolPatch = ProtocolVersion::Patch;
    m.Version = LocalSDKVersion;
    m.Serialize(true, stream);
}

void WriteAuthorizedMessage(BitStream& stream, const String& reason)
{
    AuthorizedMessage m;
    // A non-empty reason replaces the authorized tag, so the receiver's AuthorizedMessage::IsValid
    // fails and the reason text arrives as the rejected message's Tag.
    m.Tag = reason.IsEmpty() ? String(AuthorizedTag) : reason;
    m.ProtocolMajor = ProtocolVersion::Major;
    m.ProtocolMinor = ProtocolVersion::Minor;
    m.ProtocolPatch = ProtocolVersion::Patch;
    m.Serialize(true, stream);
}

// ---------------------------------------------------------------- connections

namespace {
// Serials start at 1; the relaxed order is enough because only uniqueness of the counter value is
// used.
std::atomic<UInt32> NextConnectionSerial(1);
}

Connection::Connection()
    : Transport(Transport_None), State(State_Closed),
      RemoteMajorVersion(0), RemoteMinorVersion(0), RemotePatchVersion(0),
      Serial(NextConnectionSerial.fetch_add(1, std::memory_order_relaxed))
{
}

NetworkConnection::~NetworkConnection()
{
    pSocket.Clear();
}

// A repeated state is ignored, so waiters are not woken for nothing; a change into a handshaking
// state does not notify because WaitWhileConnecting only leaves once those states are over.
void NetworkConnection::SetState(ConnectionState state)
{
    Mutex::ScopedLock guard(&StateMutex);
    if (GetState() == state)
        return;
    State.store(state, std::memory_order_release);
    if (!IsHandshaking(state))
        StateChanged.NotifyAll();
}

// Waits under the same StateMutex that SetState takes, so a change made between the check and the
// wait cannot be missed. For example, with 500 ms and 300 ms passed, the next wait is 200 ms;
// false means still handshaking when the limit ran out.
bool NetworkConnection::WaitWhileConnecting(UInt32 milliseconds)
{
    Mutex::ScopedLock guard(&StateMutex);
    const UInt64 start = Timer::GetMonotonicNanoseconds();
    while (IsHandshaking(GetState()))
    {
        const UInt64 elapsedMs = (Timer::GetMonotonicNanoseconds() - start) / 1000000u;
        if (milliseconds != WaitInfinite && elapsedMs >= milliseconds)
            return false;
        const UInt32 left = milliseconds == WaitInfinite ? WaitInfinite : UInt32(milliseconds - elapsedMs);
        StateChanged.Wait(&StateMutex, left);
    }
    return true;
}

// ---------------------------------------------------------------- session

Session::Session()
    : HasAuthorizedConnection(false), PairedSession(nullptr), WakeRead(-1), WakeWrite(-1),
      Reader(Reader_None), ReaderThread(0), CallersWantingReader(0), ReaderKick(false), LastCallerReadEndNs(0),
      LastServeLookNs(0)
{
    // If the pipe cannot be opened both ends stay -1: callers then never take the reading turn and
    // WaitForWake sleeps instead of polling.
    OpenWakePipe(WakeRead, WakeWrite);
}

Session::~Session()
{
    // The in-process server slot and the peer's back-pointer are cleared only while they still
    // point at this session, so a newer pairing is left alone.
    Session* self = this;
    InProcessServer.compare_exchange_strong(self, nullptr);
    if (Session* peer = PairedSession.exchange(nullptr))
    {
        Session* expected = this;
        peer->PairedSession.compare_exchange_strong(expected, nullptr);
    }
    PollSockets.Clear();
    {
        Lock::ScopedLock guard(&ConnectionLock);
        AuthorizedConnections.Clear();
        AllConnections.Clear();
    }
    {
        Lock::ScopedLock guard(&SocketLock);
        ListenSockets.Clear();
    }
    Listeners.Clear();
    if (WakeRead != -1)
        ::close(WakeRead);
    if (WakeWrite != -1)
        ::close(WakeWrite);
}

// The kick makes TakeReaderForPoll skip the linger, and the pipe byte ends a poll wait already in
// progress.
void Session::WakePoll()
{
    {
        Mutex::ScopedLock guard(&ReaderMutex);
        ReaderKick = true;
        ReaderChanged.NotifyAll();
    }
    Wake(WakeWrite);
}

// ---------------------------------------------------------------- reading turn

bool Session::TakeReaderForPoll()
{
    // Two rounds: the first may wait, the second only checks again, so the call returns false
    // rather than waiting twice and Poll or Serve simply returns. For example, a caller that ended
    // its read 5 ms ago gives sinceCaller 5 ms, a wait of (20 - 5) + 1 = 16 ms, and the second
    // round then takes the turn; the +1 covers the millisecond lost in the division.
    Mutex::ScopedLock guard(&ReaderMutex);
    for (int round = 0; round < 2; ++round)
    {
        if (Reader == Reader_None && CallersWantingReader == 0)
        {
            // Kicked, or no caller has read yet: nothing to stand aside for.
            const UInt64 sinceCaller =
                ReaderKick || LastCallerReadEndNs == 0 ? ReaderLingerNs : CoarseNanoseconds() - LastCallerReadEndNs;
            if (sinceCaller >= ReaderLingerNs)
            {
                ReaderKick = false;
                Reader = Reader_PollThread;
                ReaderThread = GetCurrentThreadId();
                return true;
            }
            if (round == 0)
                ReaderChanged.Wait(&ReaderMutex, UInt32((ReaderLingerNs - sinceCaller) / 1000000u) + 1);
        }
        else if (round == 0)
        {
            // A caller reads or is about to: nothing to poll for now.
            ReaderChanged.Wait(&ReaderMutex, ReaderLingerMs);
        }
    }
    return false;
}

// Waiting callers are woken only when there are any, since otherwise nobody waits on ReaderChanged
// for this change.
void Session::ReleaseReaderFromPoll()
{
    Mutex::ScopedLock guard(&ReaderMutex);
    Reader = Reader_None;
    ReaderThread = 0;
    if (CallersWantingReader > 0)
        ReaderChanged.NotifyAll();
}

// A caller counts itself in CallersWantingReader before waiting, so TakeReaderForPoll cannot take
// the turn back meanwhile. The pipe is written once per call to end the poll round in progress;
// ReleaseReaderFromPoll then wakes the caller. False means single-process mode, no wake pipe, the
// polling thread calling during its own turn, or the limit ran out while another reader held the
// turn.
bool Session::BeginCallerRead(UInt32 limitMs)
{
    if (IsSingleProcess() || WakeWrite == -1)
        return false;
    Mutex::ScopedLock guard(&ReaderMutex);
    // The polling thread itself never waits for its own turn.
    if (Reader != Reader_None && ReaderThread == GetCurrentThreadId())
        return false;
    ++CallersWantingReader;
    UInt64 start = 0; // the clock is read only when there is a wait
    bool kicked = false;
    while (Reader != Reader_None)
    {
        if (start == 0)
            start = Timer::GetMonotonicNanoseconds();
        if (Reader == Reader_PollThread && !kicked)
        {
            // End the poll round in progress; its end hands the turn over.
            Wake(WakeWrite);
            kicked = true;
        }
        const UInt64 elapsedMs = (Timer::GetMonotonicNanoseconds() - start) / 1000000u;
        if (limitMs != WaitInfinite && elapsedMs >= limitMs)
            break;
        ReaderChanged.Wait(&ReaderMutex, limitMs == WaitInfinite ? WaitInfinite : UInt32(limitMs - elapsedMs));
    }
    --CallersWantingReader;
    if (Reader != Reader_None)
        return false;
    Reader = Reader_Caller;
    ReaderThread = GetCurrentThreadId();
    return true;
}

// The end time starts the linger that TakeReaderForPoll measures from.
void Session::EndCallerRead()
{
    Mutex::ScopedLock guard(&ReaderMutex);
    Reader = Reader_None;
    ReaderThread = 0;
    LastCallerReadEndNs = CoarseNanoseconds();
    // Without a kick the polling thread takes its turn back when the linger
    // has passed; waking it for every call would cost a switch per call.
    if (ReaderKick || CallersWantingReader > 0)
        ReaderChanged.NotifyAll();
}

// Only packetized TCP connections are read. A socket already closed on this side, or a receive
// that fails, is reported through OnSocketClosed, so the listeners hear of the close from the
// caller's thread just as they would from a poll round.
void Session::ReadAsCaller(Connection* connection, UInt32 milliseconds)
{
    if (!connection || connection->Transport != Transport_PacketizedTCP)
        return;
    Ptr<PacketizedTCPSocket> socket = static_cast<NetworkConnection*>(connection)->pSocket;
    if (!socket)
        return;
    if (socket->GetSocket() == -1)
    {
        // Closed on this side: report it as the poll would.
        socket->SetIsConnecting(false);
        OnSocketClosed(socket);
        return;
    }
    if (!socket->ReceiveWaiting(this, milliseconds))
    {
        socket->SetIsConnecting(false);
        OnSocketClosed(socket);
    }
}

// Values above 0x7FFFFFFF become -1, an unlimited wait. The wait is retried after a signal, and
// once the pipe is readable it is drained completely so that the next wait does not return at
// once.
void Session::WaitForWake(UInt32 milliseconds)
{
    if (WakeRead == -1)
    {
        Thread::SleepMilliseconds(milliseconds);
        return;
    }
    pollfd p = {WakeRead, POLLIN, 0};
    int rc;
    do
        rc = ::poll(&p, 1, milliseconds > 0x7FFFFFFFu ? -1 : int(milliseconds));
    while (rc < 0 && errno == EINTR);
    if (rc > 0)
    {
        UInt8 drain[64];
        while (::read(WakeRead, drain, sizeof(drain)) > 0) {}
    }
}

// The first listed connection that is still handshaking and whose socket is not closed on this
// side.
Ptr<NetworkConnection> Session::FindHandshaking()
{
    Lock::ScopedLock guard(&ConnectionLock);
    for (UPInt i = 0; i < AllConnections.GetSize(); ++i)
        if (IsHandshaking(AllConnections[i]->GetState()) && IsOpen(AllConnections[i]))
            return AllConnections[i];
    return Ptr<NetworkConnection>();
}

bool Session::HasConnectInProgress()
{
    return bool(FindHandshaking());
}

String Session::GetLastRejection()
{
    Lock::ScopedLock guard(&RejectionLock);
    return LastRejection;
}

// A linear search that matches only packetized TCP connections; the caller holds ConnectionLock,
// and index is written only on a match.
Ptr<NetworkConnection> Session::FindConnectionBySocket(Array<Ptr<NetworkConnection> >& list, TCPSocket* socket, UPInt* index)
{
    for (UPInt i = 0; i < list.GetSize(); ++i)
    {
        NetworkConnection* c = list[i];
        if (c && c->Transport == Transport_PacketizedTCP && c->pSocket.GetPtr() == socket)
        {
            if (index)
                *index = i;
            return Ptr<NetworkConnection>(c);
        }
    }
    return Ptr<NetworkConnection>();
}

// Any transport other than these two yields an empty pointer.
Ptr<Connection> Session::CreateConnection(TransportType transport)
{
    if (transport == Transport_TCP)
    {
        TCPConnection* c = new TCPConnection();
        if (!c)
            return Ptr<Connection>();
        c->Transport = Transport_TCP;
        return Ptr<Connection>(*c);
    }
    if (transport == Transport_PacketizedTCP)
    {
        PacketizedTCPConnection* c = new PacketizedTCPConnection();
        if (!c)
            return Ptr<Connection>();
        return Ptr<Connection>(*c);
    }
    return Ptr<Connection>();
}

int Session::SendOn(NetworkConnection* connection, const UInt8* data, int count)
{
    SendRequest request;
    request.pConnection = connection;
    request.pData = data;
    request.Bytes = count;
    return Send(request);
}

// In single-process mode the bytes go to the paired session's first listed connection and are
// handled inside this call on this thread, and the full count is reported. Otherwise the result is
// what the socket's Send returns, and 0 for other transports or a missing socket.
int Session::Send(SendRequest& request)
{
    Connection* c = request.pConnection;
    if (!c || c->Transport != Transport_PacketizedTCP)
        return 0;
    Session* peer = PairedSession.load();
    if (IsSingleProcess() && peer)
    {
        // Straight into the paired session, as if it had arrived there.
        Ptr<PacketizedTCPSocket> target;
        {
            Lock::ScopedLock guard(&peer->ConnectionLock);
            if (!peer->AllConnections.IsEmpty())
                target = peer->AllConnections[0]->pSocket;
        }
        if (!target)
            return 0;
        peer->OnSocketData(target, request.pData, request.Bytes);
        return request.Bytes;
    }
    PacketizedTCPSocket* socket = static_cast<NetworkConnection*>(c)->pSocket;
    if (!socket)
        return 0;
    return socket->Send(request.pData, request.Bytes);
}

// Sent under ConnectionLock to each authorized connection in turn; the individual send results are
// dropped.
void Session::Broadcast(BroadcastRequest& request)
{
    Lock::ScopedLock guard(&ConnectionLock);
    for (UPInt i = 0; i < AuthorizedConnections.GetSize(); ++i)
        SendOn(AuthorizedConnections[i], request.pData, request.Bytes);
}

// In single-process mode no socket is bound: this session only becomes the one that
// ConnectInProcess connects to.
SessionStatus Session::ListenPacketizedTCP(const BindParameters& params)
{
    if (IsSingleProcess())
    {
        InProcessServer.store(this);
        return SessionStatus_OK;
    }
    ListenRequest request;
    PacketizedTCPSocket* socket = new PacketizedTCPSocket();
    if (!socket)
        return SessionStatus_BindFailure;
    request.pSocket = *socket;
    if (socket->Bind(params) == -1)
        return SessionStatus_BindFailure;
    return Listen(request);
}

// Other transports are accepted without doing anything. WakePoll ends the current poll wait so the
// next round's set includes the new listening socket.
SessionStatus Session::Listen(ListenRequest& request)
{
    if (request.Transport != Transport_PacketizedTCP)
        return SessionStatus_OK;
    if (!request.pSocket || request.pSocket->Listen() < 0)
        return SessionStatus_ListenFailure;
    {
        Lock::ScopedLock guard(&SocketLock);
        ListenSockets.PushBack(request.pSocket);
    }
    WakePoll();
    return SessionStatus_OK;
}

// The port of the first listening socket; 0 when there is none or its local address cannot be
// read.
UInt16 Session::GetListenPort()
{
    Lock::ScopedLock guard(&SocketLock);
    if (ListenSockets.IsEmpty())
        return 0;
    SocketAddress address;
    if (ListenSockets[0]->GetLocalAddress(address) < 0)
        return 0;
    return address.GetPort();
}

// Pairs both sessions, then lists the client connection as Connecting and makes the server accept
// a socket without a descriptor, which it lists as AwaitingHello. OnSocketConnected then sends the
// hello through Send, the server answers inside that send, and the client is authorized before
// this call returns.
SessionStatus Session::ConnectInProcess()
{
    Session* server = InProcessServer.load();
    if (!server || server == this)
        return SessionStatus_ConnectFailure;
    PairedSession.store(server);
    server->PairedSession.store(this);

    PacketizedTCPSocket* raw = new PacketizedTCPSocket();
    Ptr<Connection> created = CreateConnection(Transport_PacketizedTCP);
    if (!raw || !created)
    {
        if (raw)
            raw->Release();
        return SessionStatus_ConnectFailure;
    }
    Ptr<PacketizedTCPSocket> socket = *raw;
    SocketAddress address(String("::1"), 10101);
    Ptr<NetworkConnection> connection = static_cast<NetworkConnection*>(created.GetPtr());
    connection->pSocket = socket;
    connection->Address = address;
    connection->SetState(State_Connecting);
    {
        Lock::ScopedLock guard(&ConnectionLock);
        AllConnections.PushBack(connection);
    }
    server->OnSocketAccepted(socket, address, -1);
    // The whole handshake runs inside this call.
    OnSocketConnected(socket);
    return SessionStatus_OK;
}

// Single-process mode ignores the bind parameters and the remote address.
SessionStatus Session::ConnectPacketizedTCP(const BindParameters& params, const SocketAddress& remote, bool blocking)
{
    if (IsSingleProcess())
        return ConnectInProcess();
    ConnectRequest request;
    PacketizedTCPSocket* socket = new PacketizedTCPSocket();
    if (!socket)
        return SessionStatus_BindFailure;
    request.pSocket = *socket;
    if (socket->Bind(params) == -1)
        return SessionStatus_BindFailure;
    request.Transport = Transport_PacketizedTCP;
    request.RemoteAddress = remote;
    request.Blocking = blocking;
    return Connect(request);
}

// Refuses a socket already listed or a second connection while an authorized one is open. With a
// handshake already in progress a non-blocking call reports it as in progress and a blocking one
// waits for that attempt. A new attempt first clears the last rejection, so a failure reported
// later belongs to this attempt.
SessionStatus Session::Connect(ConnectRequest& request)
{
    if (request.Transport != Transport_PacketizedTCP)
        return SessionStatus_OK;
    if (!request.pSocket)
        return SessionStatus_ConnectFailure;

    Ptr<NetworkConnection> connection;
    Ptr<NetworkConnection> pending;
    {
        Lock::ScopedLock guard(&ConnectionLock);
        if (FindConnectionBySocket(AllConnections, request.pSocket))
            return SessionStatus_AlreadyConnected;
        for (UPInt i = 0; i < AuthorizedConnections.GetSize(); ++i)
            if (IsOpen(AuthorizedConnections[i]))
                return SessionStatus_AlreadyConnected;
        pending = FindHandshaking();
        if (pending && !request.Blocking)
            return SessionStatus_ConnectInProgress;
    }
    if (pending)
    {
        // A blocking connect must not report success for an attempt that may
        // still fail: it waits for that attempt instead of starting another.
        connection = pending;
        return FinishBlockingConnect(connection, UInt32(request.pSocket->GetBlockingTimeoutMs()));
    }
    {
        Lock::ScopedLock guard(&ConnectionLock);

        {
            Lock::ScopedLock rejectionGuard(&RejectionLock);
            LastRejection.Clear();
        }
        if (request.pSocket->Connect(request.RemoteAddress) < 0)
            return SessionStatus_ConnectFailure;

        Ptr<Connection> created = CreateConnection(request.Transport);
        if (!created)
            return SessionStatus_ConnectFailure;
        connection = static_cast<NetworkConnection*>(created.GetPtr());
        connection->pSocket = request.pSocket;
        connection->Address = request.RemoteAddress;
        connection->Transport = request.Transport;
        connection->SetState(State_Connecting);
        AllConnections.PushBack(connection);

        // A loopback connect may complete at once: no writability will be
        // reported for it, so start the handshake here.
        if (!request.pSocket->GetIsConnecting())
            OnSocketConnected(request.pSocket);
    }
    // Ends the current poll wait so the next round includes the new socket and sees it become
    // writable.
    WakePoll();

    if (request.Blocking)
        return FinishBlockingConnect(connection, UInt32(request.pSocket->GetBlockingTimeoutMs()));
    return StatusOf(connection);
}

// On a timeout only the socket is closed; the next poll round sees its descriptor at -1 and
// OnSocketClosed reports OnConnectFailed or OnHandshakeLost, depending on the state at that time.
SessionStatus Session::FinishBlockingConnect(const Ptr<NetworkConnection>& connection, UInt32 limitMs)
{
    if (!connection->WaitWhileConnecting(limitMs))
    {
        // No answer in time: give the attempt up; the poll reports the
        // closed socket to the listeners.
        if (connection->pSocket)
            connection->pSocket->Close();
        WakePoll();
        return SessionStatus_ConnectFailure;
    }
    return StatusOf(connection);
}

// Closed and any other state count as failure; both handshake states count as still in progress.
SessionStatus Session::StatusOf(const Ptr<NetworkConnection>& connection)
{
    switch (connection->GetState())
    {
    case State_Connected:
        return SessionStatus_OK;
    case State_Connecting:
    case State_AwaitingAuthorization:
        return SessionStatus_ConnectInProgress;
    default:
        return SessionStatus_ConnectFailure;
    }
}

// The state moves on before the hello is sent because in single-process mode the authorized reply
// is handled inside SendOn and must find AwaitingAuthorization.
void Session::OnSocketConnected(TCPSocket* socket)
{
    Lock::ScopedLock guard(&ConnectionLock);
    Ptr<NetworkConnection> connection = FindConnectionBySocket(AllConnections, socket);
    if (!connection)
        return;
    connection->SetState(State_AwaitingAuthorization);
    BitStream hello;
    WriteHelloMessage(hello);
    SendOn(connection, hello.GetBuffer(), int(hello.GetByteCount()));
}

// A connection is added to the authorized list only while it is still in AllConnections and not
// already in that list, so a connection closed meanwhile or authorized twice is not listed twice.
void Session::Authorize(NetworkConnection* connection, const HandshakeRecord& record)
{
    connection->RemoteMajorVersion = record.ProtocolMajor;
    connection->RemoteMinorVersion = record.ProtocolMinor;
    connection->RemotePatchVersion = record.ProtocolPatch;
    connection->RemoteSDKVersion = record.Version;
    // The lists are updated before the state changes, so a blocking connect
    // that wakes up finds the connection already listed.
    {
        Lock::ScopedLock guard(&ConnectionLock);
        UPInt index;
        if (FindConnectionBySocket(AllConnections, connection->pSocket, &index) &&
            !FindConnectionBySocket(AuthorizedConnections, connection->pSocket))
        {
            AuthorizedConnections.PushBack(Ptr<NetworkConnection>(connection));
            HasAuthorizedConnection.store(true, std::memory_order_release);
        }
    }
    connection->SetState(State_Connected);
}

// The lock is released before any handling, so listeners and the handshake replies below run
// without ConnectionLock held. The connection's state chooses how the bytes are read: payload once
// connected, an authorized reply on the client side, a hello on the server side.
void Session::OnSocketData(TCPSocket* socket, const UInt8* data, int count)
{
    Ptr<NetworkConnection> connection;
    {
        Lock::ScopedLock guard(&ConnectionLock);
        connection = FindConnectionBySocket(AllConnections, socket);
    }
    if (!connection)
        return;

    switch (connection->GetState())
    {
    case State_Connected:
    {
        ReceivePayload payload;
        payload.pConnection = connection.GetPtr();
        payload.pData = data;
        payload.Bytes = count;
        DeliverToListeners(payload);
        break;
    }
    case State_AwaitingAuthorization:
    {
        BitStream stream(data, UInt32(count), false);
        AuthorizedMessage message;
        if (message.Serialize(false, stream) && message.IsValid())
        {
            Authorize(connection, message);
            NotifyListeners(&SessionListener::OnOutgoingAuthorized, connection);
        }
        else
        {
            // The tag holds whatever the server sent, such as the incompatible-version reason, and
            // becomes what GetLastRejection returns.
            LogError("{ERR-001} [Session] REJECTED: TAVService did not authorize us: %s", message.Tag.ToCStr());
            {
                Lock::ScopedLock rejectionGuard(&RejectionLock);
                LastRejection = message.Tag;
            }
            // Closed is set before the listeners hear of it, so any later bytes on this connection
            // fall into the default case and are dropped.
            connection->SetState(State_Closed);
            NotifyListeners(&SessionListener::OnRejected, connection);
            // Nothing more will come of this connection.
            if (connection->pSocket)
                connection->pSocket->Close();
        }
        break;
    }
    case State_AwaitingHello:
    {
        BitStream stream(data, UInt32(count), false);
        HelloMessage message;
        if (message.Serialize(false, stream) && message.IsValid())
        {
            // A different feature version is only logged; the hello is still accepted.
            if (message.Version.Feature != 0)
                LogError("[Session] WARNING: Vorn application is using a different feature version than the server (server version = %d, app version = %d)",
                         0, int(message.Version.Feature));
            // The reply goes out before the server's own Authorize; in single-process mode the
            // client is authorized inside this SendOn.
            BitStream reply;
            WriteAuthorizedMessage(reply, String());
            SendOn(connection, reply.GetBuffer(), int(reply.GetByteCount()));
            Authorize(connection, message);
            NotifyListeners(&SessionListener::OnIncomingAuthorized, connection);
        }
        else
        {
            LogError("{ERR-002} [Session] REJECTED: Vorn application is using an incompatible version %d.%d.%d, feature version %d (my version=%d.%d.%d, feature version %d)",
                     int(message.ProtocolMajor), int(message.ProtocolMinor), int(message.ProtocolPatch),
                     int(message.Version.Feature), int(ProtocolVersion::Major), int(ProtocolVersion::Minor),
                     int(ProtocolVersion::Patch), 0);
            // Marked closed first, so further bytes from this client are dropped, and then told
            // why with the reason in place of the authorized tag.
            connection->SetState(State_Closed);
            BitStream reply;
            WriteAuthorizedMessage(reply, String(IncompatibleReason));
            SendOn(connection, reply.GetBuffer(), int(reply.GetByteCount()));
        }
        break;
    }
    default:
        break; // Closed or still connecting: dropped
    }
}

// In single-process mode the descriptor is -1; IsOpen accepts such sockets in that mode. The state
// is stored before the connection is listed, so its first packet is always read as a hello.
void Session::OnSocketAccepted(TCPSocket* listener, const SocketAddress& peer, int descriptor)
{
    (void)listener;
    PacketizedTCPSocket* raw = new PacketizedTCPSocket(descriptor, false);
    if (!raw)
    {
        ::close(descriptor);
        return;
    }
    Ptr<PacketizedTCPSocket> socket = *raw;
    if (!peer.IsLoopback())
    {
        socket->Close(); // only local peers are served
        return;
    }
    Ptr<Connection> created = CreateConnection(Transport_PacketizedTCP);
    if (!created)
        return;
    Ptr<NetworkConnection> connection = static_cast<NetworkConnection*>(created.GetPtr());
    connection->pSocket = socket;
    connection->Address = peer;
    connection->State.store(State_AwaitingHello, std::memory_order_release);
    Lock::ScopedLock guard(&ConnectionLock);
    AllConnections.PushBack(connection);
}

// Swap-removal, so list order is not kept. The state before the close selects the notification:
// Connecting gives OnConnectFailed, the handshake states OnHandshakeLost, anything else
// OnDisconnected. For example, a client rejected at the authorized step is already Closed and is
// reported as disconnected. The final SetState wakes a blocking connect still waiting.
void Session::OnSocketClosed(TCPSocket* socket)
{
    Lock::ScopedLock guard(&ConnectionLock);
    UPInt index = 0;
    Ptr<NetworkConnection> connection = FindConnectionBySocket(AllConnections, socket, &index);
    if (!connection)
        return;

    AllConnections[index] = AllConnections.Back();
    AllConnections.PopBack();
    UPInt authIndex = 0;
    if (FindConnectionBySocket(AuthorizedConnections, socket, &authIndex))
    {
        AuthorizedConnections[authIndex] = AuthorizedConnections.Back();
        AuthorizedConnections.PopBack();
        if (AuthorizedConnections.IsEmpty())
            HasAuthorizedConnection.store(false, std::memory_order_release);
    }

    switch (connection->GetState())
    {
    case State_Connecting:
        NotifyListeners(&SessionListener::OnConnectFailed, connection);
        break;
    case State_AwaitingAuthorization:
    case State_AwaitingHello:
        NotifyListeners(&SessionListener::OnHandshakeLost, connection);
        break;
    default:
        NotifyListeners(&SessionListener::OnDisconnected, connection);
        break;
    }
    connection->SetState(State_Closed);
}

// Every listener starts with result 2; one that sets less than 2 stops the listeners after it from
// seeing the packet. The byte count is returned whatever the listeners did.
int Session::DeliverToListeners(ReceivePayload& payload)
{
    Lock::ScopedLock guard(&ListenerLock);
    for (UPInt i = 0; i < Listeners.GetSize(); ++i)
    {
        int result = 2;
        Listeners[i]->OnReceive(&payload, &result);
        if (result < 2)
            break;
    }
    return payload.Bytes;
}

void Session::NotifyListeners(void (SessionListener::*notification)(Connection*), Connection* connection)
{
    Lock::ScopedLock guard(&ListenerLock);
    for (UPInt i = 0; i < Listeners.GetSize(); ++i)
        (Listeners[i]->*notification)(connection);
}

// A null or already attached listener is ignored; OnAttached runs under ListenerLock.
void Session::AddListener(SessionListener* listener)
{
    if (!listener)
        return;
    Lock::ScopedLock guard(&ListenerLock);
    for (UPInt i = 0; i < Listeners.GetSize(); ++i)
        if (Listeners[i] == listener)
            return;
    Listeners.PushBack(listener);
    listener->OnAttached(this);
}

// OnDetached runs before the swap-removal, while the listener is still listed.
void Session::RemoveListener(SessionListener* listener)
{
    Lock::ScopedLock guard(&ListenerLock);
    for (UPInt i = 0; i < Listeners.GetSize(); ++i)
    {
        if (Listeners[i] == listener)
        {
            listener->OnDetached(this);
            Listeners[i] = Listeners.Back();
            Listeners.PopBack();
            return;
        }
    }
}

// The two counts are read under separate locks, one after the other, so they need not describe the
// same moment.
int Session::GetActiveCount()
{
    int count;
    {
        Lock::ScopedLock guard(&ConnectionLock);
        count = int(AllConnections.GetSize());
    }
    Lock::ScopedLock guard(&SocketLock);
    return count + int(ListenSockets.GetSize());
}

// Sockets are only closed here; each connection leaves the lists when a poll round finds its
// descriptor at -1 and calls OnSocketClosed.
void Session::CloseAllSockets()
{
    {
        Lock::ScopedLock guard(&SocketLock);
        for (UPInt i = 0; i < ListenSockets.GetSize(); ++i)
            ListenSockets[i]->Close();
    }
    {
        Lock::ScopedLock guard(&ConnectionLock);
        for (UPInt i = 0; i < AllConnections.GetSize(); ++i)
            if (AllConnections[i]->Transport == Transport_PacketizedTCP && AllConnections[i]->pSocket)
                AllConnections[i]->pSocket->Close();
    }
    WakePoll();
}

// The flag alone is not enough: at least one authorized connection must also still have an open
// socket.
bool Session::HasUsableConnection()
{
    return HasAuthorized() && GetConnectionAt(0);
}

// Only open authorized connections are counted. For example, with a list of a closed one, A and B,
// index 0 gives A and index 1 gives B.
Ptr<Connection> Session::GetConnectionAt(int index)
{
    Lock::ScopedLock guard(&ConnectionLock);
    int open = 0;
    for (UPInt i = 0; i < AuthorizedConnections.GetSize(); ++i)
    {
        if (!IsOpen(AuthorizedConnections[i]))
            continue;
        if (open++ == index)
            return Ptr<Connection>(AuthorizedConnections[i].GetPtr());
    }
    return Ptr<Connection>();
}

// In single-process mode data arrives through Send, so there is nothing to poll and the call only
// sleeps. The ReaderTurn guard gives the turn back on every return after it was taken.
void Session::Poll(bool listeners)
{
    if (IsSingleProcess())
    {
        Thread::SleepMilliseconds(100);
        return;
    }
    if (!TakeReaderForPoll())
        return;
    struct ReaderTurn
    {
        Session* Owner;
        ~ReaderTurn() { Owner->ReleaseReaderFromPoll(); }
    } turn = {this};
    PollRound(listeners, -1);
}

// The fast path needs exactly one connection, connected, packetized and open. For example, with
// sliceMs 50: if the last full look was 50 ms or more ago, a full round runs without waiting;
// otherwise the call waits up to 50 ms in that client's receive. A receive that times out sets the
// look time to 0, so the next call looks at everything.
void Session::Serve(UInt32 sliceMs)
{
    if (IsSingleProcess())
    {
        Thread::SleepMilliseconds(100);
        return;
    }
    Ptr<NetworkConnection> only;
    {
        Lock::ScopedLock guard(&ConnectionLock);
        if (AllConnections.GetSize() == 1 && AllConnections[0]->GetState() == State_Connected &&
            AllConnections[0]->Transport == Transport_PacketizedTCP && IsOpen(AllConnections[0]))
            only = AllConnections[0];
    }
    if (!TakeReaderForPoll())
        return;
    struct ReaderTurn
    {
        Session* Owner;
        ~ReaderTurn() { Owner->ReleaseReaderFromPoll(); }
    } turn = {this};

    const UInt64 now = CoarseNanoseconds();
    const UInt64 sliceNs = UInt64(sliceMs) * 1000000u;
    if (!only || now - LastServeLookNs >= sliceNs)
    {
        // The listening sockets and the wake-up get their look at least once
        // a slice, so a second client waits at most that long.
        LastServeLookNs = now;
        PollRound(true, only ? 0 : -1);
        return;
    }
    // One client: wait in its receive, as a caller does for its reply; a
    // poll round per packet would cost a system call and a poll set each.
    Ptr<PacketizedTCPSocket> socket = only->pSocket;
    if (!socket->ReceiveWaiting(this, sliceMs))
    {
        socket->SetIsConnecting(false);
        OnSocketClosed(socket);
    }
    else if (socket->LastWaitTimedOut())
    {
        LastServeLookNs = 0; // idle: look at the rest now
    }
}

// The socket set is rebuilt every round from the current lists, so sockets added or closed since
// the last round are taken into account. Sockets closed on this side are reported here instead of
// being waited on. A negative waitMs takes the first socket's own timeout; otherwise 1500 ms, for
// example, becomes 1 s and 500000 µs. The wake-up pipe lets WakePoll and BeginCallerRead end the
// wait early.
void Session::PollRound(bool listeners, int waitMs)
{
    PollSockets.Clear();
    if (listeners)
    {
        Lock::ScopedLock guard(&SocketLock);
        for (UPInt i = 0; i < ListenSockets.GetSize(); ++i)
            PollSockets.PushBack(ListenSockets[i]);
    }
    {
        Lock::ScopedLock guard(&ConnectionLock);
        for (UPInt i = 0; i < AllConnections.GetSize(); ++i)
            if (AllConnections[i]->Transport == Transport_PacketizedTCP && AllConnections[i]->pSocket)
                PollSockets.PushBack(AllConnections[i]->pSocket);
    }
    if (PollSockets.IsEmpty())
        return;

    SelectSet set;
    bool any = false;
    for (UPInt i = 0; i < PollSockets.GetSize(); ++i)
    {
        PacketizedTCPSocket* socket = PollSockets[i];
        if (socket->GetSocket() == -1)
        {
            socket->SetIsConnecting(false);
            OnSocketClosed(socket);
        }
        else
        {
            set.Add(socket);
            any = true;
        }
    }
    // Only closed sockets: nothing to wait for.
    if (!any)
        return;
    set.AddWakeup(WakeRead);

    PacketizedTCPSocket* first = PollSockets[0];
    const bool ready = waitMs < 0 ? set.Wait(first->GetTimeoutSec(), first->GetTimeoutUsec())
                                  : set.Wait(waitMs / 1000, (waitMs % 1000) * 1000);
    // Each socket is handed to Dispatch with this session after the set reports readiness.
    if (ready)
    {
        for (UPInt i = 0; i < PollSockets.GetSize(); ++i)
            set.Dispatch(PollSockets[i], this);
    }
}

}} // namespace TAV::Net
