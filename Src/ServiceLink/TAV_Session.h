#pragma once
// The network session: owns the sockets and connections of the service link,
// runs the hello/authorisation handshake on each new connection, polls every
// socket at once and hands the packets of authorised connections to its
// listeners.

#include "ServiceLink/TAV_PacketizedSocket.h"
#include "ServiceLink/TAV_SessionListener.h"
#include "ServiceLink/TAV_BitStream.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Lock.h"
#include "Foundation/TAV_Mutex.h"
#include "Foundation/TAV_WaitCondition.h"

#include <atomic>

namespace TAV { namespace Net {

enum ConnectionState
{
    State_Closed = 0,
    State_Connecting = 1,
    State_AwaitingAuthorization = 2,
    State_AwaitingHello = 3,
    State_Connected = 4
};

enum SessionStatus
{
    SessionStatus_OK = 0,
    SessionStatus_BindFailure = 1,
    SessionStatus_ListenFailure = 2,
    SessionStatus_ConnectFailure = 3,
    SessionStatus_ConnectInProgress = 4,
    SessionStatus_AlreadyConnected = 5
};

struct SDKVersion
{
    UInt16 Product = 0xFFFF;
    UInt16 Major = 0xFFFF;
    UInt16 Minor = 0xFFFF;
    UInt16 RequestedMinor = 0xFFFF;
    UInt16 Patch = 0xFFFF;
    UInt16 Build = 0xFFFF;
    UInt16 Feature = 0xFFFF;

    void SetUnknown() { *this = SDKVersion(); }
    // The words a handshake record starts with: {0, 5, 0, 0, 1, 0, 0}.
    static SDKVersion RecordDefault();
    bool operator==(const SDKVersion& o) const;
    bool operator!=(const SDKVersion& o) const { return !(*this == o); }
};

// Written by the HMD runtime's initialise and shutdown; the hello carries it.
extern SDKVersion LocalSDKVersion;

struct ProtocolVersion
{
    enum { Major = 1, Minor = 3, Patch = 0 };
};

class Connection : public RefCountBase<Connection>
{
public:
    Connection();
    virtual ~Connection() {}
    virtual void SetState(ConnectionState state) { State.store(state, std::memory_order_release); }
    ConnectionState GetState() const { return ConnectionState(State.load(std::memory_order_acquire)); }

    TransportType    Transport;
    std::atomic<int> State;
    SInt32           RemoteMajorVersion;
    SInt32           RemoteMinorVersion;
    SInt32           RemotePatchVersion;
    SDKVersion       RemoteSDKVersion;
    // Distinct for every connection this process made.
    const UInt32     Serial;
};

class NetworkConnection : public Connection
{
public:
    NetworkConnection() {}
    ~NetworkConnection() override;
    void SetState(ConnectionState state) override;
    // Waits while the state is Connecting or AwaitingAuthorization, at most
    // the given time. True when the wait ended through a state change.
    bool WaitWhileConnecting(UInt32 milliseconds);

    SocketAddress       Address;
    Mutex               StateMutex;
    WaitCondition       StateChanged;
    Ptr<PacketizedTCPSocket> pSocket;
};

class TCPConnection : public NetworkConnection {};

class PacketizedTCPConnection : public TCPConnection
{
public:
    PacketizedTCPConnection() { Transport = Transport_PacketizedTCP; }
};

struct ListenRequest
{
    TransportType Transport = Transport_PacketizedTCP;
    Ptr<PacketizedTCPSocket> pSocket;
};

struct ConnectRequest
{
    TransportType Transport = Transport_PacketizedTCP;
    SocketAddress RemoteAddress;
    Ptr<PacketizedTCPSocket> pSocket;
    bool Blocking = false;
};

struct SendRequest
{
    Ptr<Connection> pConnection;
    const UInt8*    pData = nullptr;
    SInt32          Bytes = 0;
};

struct BroadcastRequest
{
    const UInt8* pData = nullptr;
    SInt32       Bytes = 0;
};

// Both handshake records share one layout.
struct HandshakeRecord
{
    String     Tag;
    UInt16     ProtocolMajor = 0;
    UInt16     ProtocolMinor = 0;
    UInt16     ProtocolPatch = 0;
    SDKVersion Version = SDKVersion::RecordDefault();

    bool Serialize(bool write, BitStream& stream);
};

struct HelloMessage : HandshakeRecord
{
    bool IsValid() const;
};

struct AuthorizedMessage : HandshakeRecord
{
    bool IsValid() const;
};

void WriteHelloMessage(BitStream& stream);
void WriteAuthorizedMessage(BitStream& stream, const String& reason);

extern const char* const HelloTag;          // "TavrinVR_Hello"
extern const char* const AuthorizedTag;     // "TavrinVR_Authorized"
extern const char* const IncompatibleReason;

bool IsSingleProcess();
void SetSingleProcess(bool on);

class Session : public SocketEvent_TCP, public NewOverrideBase
{
public:
    Session();
    ~Session() override;

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void OnSocketData(TCPSocket* socket, const UInt8* data, int count) override;
    void OnSocketClosed(TCPSocket* socket) override;
    void OnSocketAccepted(TCPSocket* listener, const SocketAddress& peer, int descriptor) override;
    void OnSocketConnected(TCPSocket* socket) override;

    virtual SessionStatus Listen(ListenRequest& request);
    virtual SessionStatus Connect(ConnectRequest& request);
    virtual int  Send(SendRequest& request);
    virtual void Broadcast(BroadcastRequest& request);
    virtual void Poll(bool listeners);
    // A serving loop's round, on the one thread that reads this session:
    // while a single authorised connection is open it waits in that
    // connection's receive up to the slice, and polls the listening sockets
    // and the wake-up without waiting once a slice (or after an idle
    // slice); otherwise a poll round as Poll(true).
    void Serve(UInt32 sliceMs);
    virtual void AddListener(SessionListener* listener);
    virtual void RemoveListener(SessionListener* listener);
    virtual int  GetActiveCount();
    virtual SessionStatus ListenPacketizedTCP(const BindParameters& params);
    virtual SessionStatus ConnectPacketizedTCP(const BindParameters& params, const SocketAddress& remote, bool blocking);
    virtual Ptr<Connection> CreateConnection(TransportType transport);

    void CloseAllSockets();
    // The index counts only authorised connections whose socket is open.
    Ptr<Connection> GetConnectionAt(int index);
    // An authorised connection exists and has not been closed locally.
    bool HasUsableConnection();
    bool HasAuthorized() const { return HasAuthorizedConnection.load(std::memory_order_acquire); }
    // Port of the first listening socket, 0 when there is none.
    UInt16 GetListenPort();
    // Ends a poll wait in progress at once.
    void WakePoll();
    // Sleeps until WakePoll is called or the time has passed.
    void WaitForWake(UInt32 milliseconds);
    // A connect of ours is still in its handshake.
    bool HasConnectInProgress();
    // The service's answer when it refused our last connect; empty when the
    // last connect was not refused. Set before the connect's waiter wakes.
    String GetLastRejection();

    // One thread at a time reads and dispatches the sockets: the polling
    // thread for each poll round, or a caller waiting for an answer, which
    // then reads its reply itself while the polling thread stands aside (no
    // hand-off between threads). True once the caller holds the reading
    // turn; false when it could not get it within the time (it then waits
    // for the polling thread's delivery as before).
    bool BeginCallerRead(UInt32 limitMs);
    // On the caller holding the turn: waits up to the time, at most a short
    // slice, for what arrives on the connection's socket and dispatches it
    // like a poll round. A cancel ends the wait by ending the receive.
    void ReadAsCaller(Connection* connection, UInt32 milliseconds);
    void EndCallerRead();

private:
    Ptr<NetworkConnection> FindConnectionBySocket(Array<Ptr<NetworkConnection> >& list, TCPSocket* socket, UPInt* index = nullptr);
    int  DeliverToListeners(ReceivePayload& payload);
    void NotifyListeners(void (SessionListener::*notification)(Connection*), Connection* connection);
    void Authorize(NetworkConnection* connection, const HandshakeRecord& record);
    int  SendOn(NetworkConnection* connection, const UInt8* data, int count);
    SessionStatus ConnectInProcess();
    Ptr<NetworkConnection> FindHandshaking();
    SessionStatus FinishBlockingConnect(const Ptr<NetworkConnection>& connection, UInt32 limitMs);
    static SessionStatus StatusOf(const Ptr<NetworkConnection>& connection);
    // Waits up to the time (negative: the first socket's blocking time-out)
    // and dispatches; the caller holds the reading turn.
    void PollRound(bool listeners, int waitMs);

    Lock SocketLock;
    Lock ConnectionLock;
    Lock ListenerLock;

    Array<Ptr<PacketizedTCPSocket> > ListenSockets;
    Array<Ptr<NetworkConnection> >   AllConnections;
    Array<Ptr<NetworkConnection> >   AuthorizedConnections;
    Array<SessionListener*>          Listeners;
    Array<Ptr<PacketizedTCPSocket> > PollSockets;
    std::atomic<bool>                HasAuthorizedConnection;
    std::atomic<Session*>            PairedSession; // single-process mode only

    int WakeRead;
    int WakeWrite;

    enum ReaderOwner { Reader_None, Reader_PollThread, Reader_Caller };
    bool TakeReaderForPoll();
    void ReleaseReaderFromPoll();
    Mutex         ReaderMutex;
    WaitCondition ReaderChanged;
    ReaderOwner   Reader;
    ThreadId      ReaderThread;
    int           CallersWantingReader;
    // Set by WakePoll: the polling thread takes its turn back at once
    // instead of standing aside a little longer for the next call.
    bool          ReaderKick;
    UInt64        LastCallerReadEndNs;
    UInt64        LastServeLookNs;
    Lock   RejectionLock;
    String LastRejection;
};

}} // namespace TAV::Net
