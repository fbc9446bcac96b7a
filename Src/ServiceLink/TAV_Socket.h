#pragma once
// BSD socket wrappers of the service link: reference-counted IPv6 TCP
// sockets, the 28-byte socket address, binding, non-blocking connect and the
// poll set with which the session waits on all its sockets at once.

#include "Foundation/TAV_Types.h"
#include "Foundation/TAV_String.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Lock.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>

#include <atomic>

namespace TAV { namespace Net {

enum TransportType
{
    Transport_None = 0,
    Transport_TCP = 1,
    Transport_UDP = 2,
    Transport_PacketizedTCP = 3
};

class SocketAddress
{
public:
    SocketAddress();
    SocketAddress(const String& host, UInt16 port, int socketType = SOCK_STREAM) { Set(host, port, socketType); }

    // Resolves host and port with getaddrinfo; leaves the address zeroed on failure.
    void Set(const String& host, UInt16 port, int socketType = SOCK_STREAM);

    bool operator==(const SocketAddress& other) const;
    bool operator!=(const SocketAddress& other) const { return !(*this == other); }
    bool IsLoopback() const;
    UInt16 GetPort() const { return ntohs(Addr6.sin6_port); }

    sockaddr_in6 Addr6;
};
static_assert(sizeof(sockaddr_in6) == 28, "socket address record is 28 bytes");

struct BindParameters
{
    UInt16 Port = 0;                 // 0 = any port
    String Address;                  // empty = any address
    int    BlockingTimeoutMs = 2147483647;
};

class Socket : public RefCountBase<Socket>
{
public:
    Socket() : Transport(Transport_None) {}
    virtual ~Socket() {}
    virtual void Close() = 0;

    TransportType Transport;
};

class BerkleySocket : public Socket
{
public:
    BerkleySocket();
    virtual ~BerkleySocket();

    void Close() override;
    virtual int  GetLocalAddress(SocketAddress& address);
    virtual void SetBlockingTimeout(int milliseconds);

    int GetSocket() const { return Sock.load(std::memory_order_acquire); }
    int GetTimeoutSec() const { return TimeoutSec; }
    int GetTimeoutUsec() const { return TimeoutUsec; }
    // Whole blocking timeout in milliseconds.
    int GetBlockingTimeoutMs() const;
    // Held while the descriptor is closed and while the poll reads from it,
    // so that a number closed by one thread and reused is never read.
    Lock* GetDescriptorLock() { return &DescriptorLock; }

protected:
    Lock DescriptorLock;
    // Written by the owner thread, read by the polling thread.
    std::atomic<int> Sock;
    int TimeoutUsec;
    int TimeoutSec;
};

class SocketEvent_TCP;

class TCPSocketBase : public BerkleySocket
{
public:
    TCPSocketBase() : IsListenSocket(false) { Transport = Transport_TCP; }

    virtual int  Bind(const BindParameters& params) = 0;
    virtual int  Listen() = 0;
    virtual int  Connect(const SocketAddress& remote) = 0;
    virtual int  Send(const void* data, int count) = 0;
    virtual void OnReceived(SocketEvent_TCP* handler, const UInt8* data, int count) = 0;

    bool IsListenSocket;
};

class TCPSocket : public TCPSocketBase
{
public:
    TCPSocket();
    TCPSocket(int acceptedSocket, bool isListenSocket);

    int  Bind(const BindParameters& params) override;
    int  Listen() override;
    int  Connect(const SocketAddress& remote) override;
    int  Send(const void* data, int count) override;
    void OnReceived(SocketEvent_TCP* handler, const UInt8* data, int count) override;

    bool GetIsConnecting() const { return IsConnecting.load(std::memory_order_acquire); }
    void SetIsConnecting(bool on) { IsConnecting.store(on, std::memory_order_release); }

protected:
    std::atomic<bool> IsConnecting;
};

// What the poll reports about a socket; the session implements it.
class SocketEvent_TCP
{
public:
    virtual ~SocketEvent_TCP() {}
    virtual void OnSocketData(TCPSocket* socket, const UInt8* data, int count)
    { (void)socket; (void)data; (void)count; }
    virtual void OnSocketClosed(TCPSocket* socket) { (void)socket; }
    virtual void OnSocketAccepted(TCPSocket* listener, const SocketAddress& peer, int descriptor)
    { (void)listener; (void)peer; (void)descriptor; }
    virtual void OnSocketConnected(TCPSocket* socket) { (void)socket; }
};

// Applies the fixed buffer and reuse options; true only when all succeeded.
bool SetSocketOptions(int descriptor);
void SetNonBlocking(int descriptor, bool on);
// A bound, non-blocking descriptor, or -1.
int  BindSocket(int socketType, const BindParameters& params);

// Poll set over every socket of a session. Built on poll(2) so that
// descriptors above the select limit are handled; a wake-up descriptor
// ends a wait early.
class SelectSet
{
public:
    SelectSet();

    void Clear();
    void Add(TCPSocket* socket);
    void AddWakeup(int descriptor) { WakeupFd = descriptor; }
    // True when something is ready (a wake-up alone counts as nothing).
    bool Wait(int seconds, int microseconds);
    void Dispatch(TCPSocket* socket, SocketEvent_TCP* handler);
    bool WasWoken() const { return Woken; }
    int  GetLargestDescriptor() const { return LargestDescriptor; }
    bool Contains(TCPSocket* socket) const;

private:
    struct Entry
    {
        TCPSocket* pSocket;
        int        Descriptor;
        short      Events;
        short      REvents;
    };
    const Entry* Find(TCPSocket* socket) const;

    Array<Entry> Entries;
    int  LargestDescriptor;
    int  WakeupFd;
    bool Woken;
};

}} // namespace TAV::Net
