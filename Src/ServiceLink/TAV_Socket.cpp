/*
 * Wraps BSD sockets for the service link: name resolution into a zeroed sockaddr_in6, binding a
 * non-blocking IPv6 descriptor, connect, send, and a poll(2) set. The session Clears a SelectSet,
 * Adds each socket and the wake-up descriptor, calls Wait once, then calls Dispatch per socket;
 * Dispatch turns the reported events into calls on the SocketEvent_TCP handler (connected,
 * accepted, data, closed). Closing, accepting and receiving all take the socket's DescriptorLock,
 * and Dispatch rechecks that the socket still holds the polled descriptor number, so a number
 * closed and reused by another thread during the wait is never read.
 */
#include "ServiceLink/TAV_Socket.h"

#include "Foundation/TAV_Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace TAV { namespace Net {

namespace {

// Size of the stack buffer Dispatch receives into; each Dispatch does one recv, so a larger
// backlog is delivered over later poll rounds.
const int kRecvChunk = 8096;

bool HasOpenDescriptor(TCPSocket* socket) { return socket && socket->GetSocket() != -1; }

}

// ---------------------------------------------------------------- address

SocketAddress::SocketAddress()
{
    // Zeroed because operator== compares the whole record byte for byte.
    std::memset(&Addr6, 0, sizeof(Addr6));
}

void SocketAddress::Set(const String& host, UInt16 port, int socketType)
{
    // Cleared first so that a failed lookup leaves the address all zero.
    std::memset(&Addr6, 0, sizeof(Addr6));

    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_flags = AI_PASSIVE;
    // With AF_UNSPEC the first result may be a shorter IPv4 record; it fills the start of Addr6
    // and the rest stays zero.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    hints.ai_protocol = socketType == SOCK_STREAM ? IPPROTO_TCP
                      : socketType == SOCK_DGRAM ? IPPROTO_UDP : 0;

    char portText[8];
    std::snprintf(portText, sizeof(portText), "%u", unsigned(port));

    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.ToCStr(), portText, &hints, &list);
    if (rc != 0)
    {
        LogError("getaddrinfo error: %s", gai_strerror(rc));
        return;
    }
    if (list && list->ai_addr)
    {
        // Only the first result is kept, truncated to the 28 bytes of sockaddr_in6.
        UPInt n = list->ai_addrlen < sizeof(Addr6) ? list->ai_addrlen : sizeof(Addr6);
        std::memcpy(&Addr6, list->ai_addr, n);
    }
    freeaddrinfo(list);
}

bool SocketAddress::operator==(const SocketAddress& other) const
{
    // Family, port, flow info and scope id all take part, so two records for the same host with
    // different scope ids compare unequal.
    return std::memcmp(&Addr6, &other.Addr6, sizeof(Addr6)) == 0;
}

bool SocketAddress::IsLoopback() const
{
    static const UInt8 loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Only the 16 address bytes are compared with ::1; port and family are ignored.
    return std::memcmp(&Addr6.sin6_addr, loopback, 16) == 0;
}

// ---------------------------------------------------------------- sockets

BerkleySocket::BerkleySocket() : Sock(-1), TimeoutUsec(0), TimeoutSec(1) {}

BerkleySocket::~BerkleySocket()
{
    BerkleySocket::Close();
}

void BerkleySocket::Close()
{
    // Holding the lock makes the close wait for any recv or accept that Dispatch is doing on this
    // descriptor.
    Lock::ScopedLock guard(&DescriptorLock);
    // The exchange yields the descriptor to exactly one caller, so two threads closing at once
    // close it only once.
    const int fd = Sock.exchange(-1, std::memory_order_acq_rel);
    if (fd != -1)
    {
        // Wake anything blocked on the descriptor in another thread first.
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

int BerkleySocket::GetLocalAddress(SocketAddress& address)
{
    UInt8 buffer[sizeof(sockaddr_in6)];
    std::memset(buffer, 0, sizeof(buffer));
    socklen_t length = sizeof(buffer);
    const int rc = ::getsockname(GetSocket(), reinterpret_cast<sockaddr*>(buffer), &length);
    if (rc < 0)
        return rc;
    // For an IPv4 socket getsockname fills fewer bytes; the zeroed remainder is copied as well.
    std::memcpy(&address.Addr6, buffer, sizeof(buffer));
    return rc;
}

void BerkleySocket::SetBlockingTimeout(int milliseconds)
{
    // E.g. 2500 ms gives TimeoutSec 2 and TimeoutUsec 500000.
    TimeoutSec = milliseconds / 1000;
    TimeoutUsec = (milliseconds % 1000) * 1000;
}

int BerkleySocket::GetBlockingTimeoutMs() const
{
    // The default 2147483647 ms splits into 2147483 s and 647000 µs and recombines to the same
    // value; the clamp only guards larger sums.
    const SInt64 ms = SInt64(TimeoutSec) * 1000 + TimeoutUsec / 1000;
    return ms > 2147483647 ? 2147483647 : int(ms);
}

TCPSocket::TCPSocket() : IsConnecting(false) {}

TCPSocket::TCPSocket(int acceptedSocket, bool isListenSocket) : IsConnecting(false)
{
    IsListenSocket = isListenSocket;
    Sock.store(acceptedSocket, std::memory_order_release);
    if (acceptedSocket != -1)
    {
        SetSocketOptions(acceptedSocket);
        SetNonBlocking(acceptedSocket, true);
    }
}

int TCPSocket::Bind(const BindParameters& params)
{
    // The new descriptor is bound before the old one is closed, so a failed Bind leaves the
    // existing socket untouched.
    const int fd = BindSocket(SOCK_STREAM, params);
    if (fd == -1)
        return -1;
    Close();
    SetBlockingTimeout(params.BlockingTimeoutMs);
    Lock::ScopedLock guard(&DescriptorLock);
    Sock.store(fd, std::memory_order_release);
    return fd;
}

int TCPSocket::Listen()
{
    // A second Listen is a no-op returning 0.
    if (IsListenSocket)
        return 0;
    const int rc = ::listen(GetSocket(), 128);
    if (rc < 0)
        return rc;
    IsListenSocket = true;
    return 0;
}

int TCPSocket::Connect(const SocketAddress& remote)
{
    const int rc = ::connect(GetSocket(), reinterpret_cast<const sockaddr*>(&remote.Addr6),
                             sizeof(remote.Addr6));
    if (rc == 0)
        return 0;
    // On a non-blocking descriptor the connect carries on; IsConnecting makes Add watch POLLOUT,
    // and the outcome arrives later as OnSocketConnected or OnSocketClosed. Both paths return 0.
    if (errno == EINPROGRESS || errno == EAGAIN)
    {
        SetIsConnecting(true);
        return 0;
    }
    // errno is saved before logging, which may overwrite it.
    const int error = errno;
    LogText("TCPSocket::Connect failed:Error code - %d\n", error);
    return rc;
}

int TCPSocket::Send(const void* data, int count)
{
    if (count <= 0)
        return 0;
    // MSG_NOSIGNAL turns a send to a closed peer into -1 instead of SIGPIPE; MSG_DONTWAIT can
    // return fewer bytes than count, or -1 when the send buffer is full.
    return int(::send(GetSocket(), data, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT));
}

void TCPSocket::OnReceived(SocketEvent_TCP* handler, const UInt8* data, int count)
{
    if (handler)
        handler->OnSocketData(this, data, count);
}

// ---------------------------------------------------------------- helpers

bool SetSocketOptions(int descriptor)
{
    // Each failure is logged and clears the result, but the remaining options are still applied.
    bool ok = true;
    int value = 262144;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &value, sizeof(value)) != 0)
    {
        LogError("[Socket] Failed SO_RCVBUF setsockopt, errno: %d", errno);
        ok = false;
    }
    value = 16384;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &value, sizeof(value)) != 0)
    {
        LogError("[Socket] Failed SO_SNDBUF setsockopt, errno: %d", errno);
        ok = false;
    }
    value = 1;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) != 0)
    {
        LogError("[Socket] Failed SO_REUSEADDR setsockopt, errno: %d", errno);
        ok = false;
    }
    // Small request/reply frames must not wait for the peer's delayed ACK.
    // The bytes on the wire do not change. Fails harmlessly on non-TCP sockets.
    value = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
    return ok;
}

void SetNonBlocking(int descriptor, bool on)
{
    const int flags = ::fcntl(descriptor, F_GETFL, 0);
    if (flags == -1)
        return;
    ::fcntl(descriptor, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

int BindSocket(int socketType, const BindParameters& params)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET6;
    hints.ai_socktype = socketType;
    hints.ai_protocol = 0;

    char portText[8];
    std::snprintf(portText, sizeof(portText), "%u", unsigned(params.Port));
    // An empty Address passes a null node, which with AI_PASSIVE yields the wildcard address.
    const char* node = params.Address.GetSize() ? params.Address.ToCStr() : nullptr;

    addrinfo* list = nullptr;
    const int rc = getaddrinfo(node, portText, &hints, &list);
    if (rc != 0)
        LogError("getaddrinfo error: %s", gai_strerror(rc));
    // When resolution fails the list stays null and the call returns -1.
    if (!list)
        return -1;

    // The first candidate that binds is returned; every descriptor that fails to bind is closed.
    // SOCK_CLOEXEC keeps descriptors out of exec'd child processes.
    for (addrinfo* candidate = list; candidate; candidate = candidate->ai_next)
    {
        const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                                candidate->ai_protocol);
        if (fd == -1)
            continue;
        SetSocketOptions(fd);
        if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0)
        {
            SetNonBlocking(fd, true);
            freeaddrinfo(list);
            return fd;
        }
        ::close(fd);
    }
    freeaddrinfo(list);
    return -1;
}

// ---------------------------------------------------------------- poll set

SelectSet::SelectSet() : LargestDescriptor(-1), WakeupFd(-1), Woken(false) {}

void SelectSet::Clear()
{
    // Must run before each round's Adds, since entries hold raw socket pointers and descriptor
    // numbers from the last round.
    Entries.Resize(0);
    LargestDescriptor = -1;
    WakeupFd = -1;
    Woken = false;
}

void SelectSet::Add(TCPSocket* socket)
{
    if (!HasOpenDescriptor(socket))
        return;
    Entry e;
    e.pSocket = socket;
    e.Descriptor = socket->GetSocket();
    e.Events = POLLIN | POLLPRI;
    // POLLOUT is asked only while a connect is pending; a connected socket is almost always
    // writable and would end every wait at once.
    if (socket->GetIsConnecting())
        e.Events |= POLLOUT;
    e.REvents = 0;
    Entries.PushBack(e);
    if (e.Descriptor > LargestDescriptor)
        LargestDescriptor = e.Descriptor;
}

bool SelectSet::Wait(int seconds, int microseconds)
{
    Woken = false;
    const UPInt count = Entries.GetSize();
    // The wake-up descriptor, if any, occupies the slot after all socket entries, at index count.
    const UPInt total = count + (WakeupFd != -1 ? 1 : 0);

    // Microseconds are rounded up (1500 µs becomes 2 ms) so that a short wait is not turned into a
    // zero-time poll; a negative time polls without waiting.
    SInt64 ms = SInt64(seconds) * 1000 + (microseconds + 999) / 1000;
    if (ms < 0)
        ms = 0;
    if (ms > 2147483647)
        ms = 2147483647;

    Array<pollfd> fds;
    fds.Resize(total);
    for (UPInt i = 0; i < count; ++i)
    {
        fds[i].fd = Entries[i].Descriptor;
        fds[i].events = Entries[i].Events;
        fds[i].revents = 0;
    }
    if (WakeupFd != -1)
    {
        fds[count].fd = WakeupFd;
        fds[count].events = POLLIN;
        fds[count].revents = 0;
    }

    int rc;
    do
        rc = ::poll(total ? &fds[0] : nullptr, nfds_t(total), int(ms));
    while (rc < 0 && errno == EINTR);

    // On time-out or error the entries' REvents are not updated and Woken stays false.
    if (rc <= 0)
        return false;

    bool ready = false;
    for (UPInt i = 0; i < count; ++i)
    {
        Entries[i].REvents = fds[i].revents;
        if (fds[i].revents)
            ready = true;
    }
    // Pending wake-up bytes are drained so the same wake-up does not end the next wait.
    if (WakeupFd != -1 && (fds[count].revents & POLLIN))
    {
        Woken = true;
        UInt8 drain[64];
        while (::read(WakeupFd, drain, sizeof(drain)) > 0) {}
    }
    return ready;
}

const SelectSet::Entry* SelectSet::Find(TCPSocket* socket) const
{
    for (UPInt i = 0; i < Entries.GetSize(); ++i)
        if (Entries[i].pSocket == socket)
            return &Entries[i];
    return nullptr;
}

bool SelectSet::Contains(TCPSocket* socket) const
{
    return Find(socket) != nullptr;
}

void SelectSet::Dispatch(TCPSocket* socket, SocketEvent_TCP* handler)
{
    if (!socket || !handler || socket->GetSocket() == -1)
        return;
    const Entry* e = Find(socket);
    if (!e || e->REvents == 0)
        return;
    const int fd = e->Descriptor;
    const short ev = e->REvents;
    // The socket may have been closed (and its number reused) while we waited.
    auto stillOurs = [&]() { return socket->GetSocket() == fd; };

    // A pending connect finishes with POLLOUT on success or POLLERR/POLLHUP on failure; SO_ERROR
    // tells them apart. A successful connect falls through to the read check in the same call.
    if (socket->GetIsConnecting() && (ev & (POLLOUT | POLLERR | POLLHUP)))
    {
        int error = 0;
        {
            Lock::ScopedLock guard(socket->GetDescriptorLock());
            if (!stillOurs())
                return;
            socklen_t length = sizeof(error);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
        // Cleared before the callbacks so the next Add drops POLLOUT.
        socket->SetIsConnecting(false);
        if (error != 0)
        {
            // A refused connect is a failed connect, not a connection.
            handler->OnSocketClosed(socket);
            return;
        }
        handler->OnSocketConnected(socket);
    }

    if ((ev & (POLLIN | POLLHUP | POLLERR)) && stillOurs())
    {
        if (socket->IsListenSocket)
        {
            // Large enough for any peer record; only the first 28 bytes are copied into the
            // SocketAddress.
            UInt8 address[128];
            std::memset(address, 0, sizeof(address));
            socklen_t length = sizeof(address);
            int accepted;
            {
                Lock::ScopedLock guard(socket->GetDescriptorLock());
                if (!stillOurs())
                    return;
                accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(address), &length, SOCK_CLOEXEC);
            }
            // One connection is accepted per Dispatch, and its raw descriptor goes to
            // OnSocketAccepted; a failed accept is silently ignored.
            if (accepted >= 0)
            {
                SocketAddress peer;
                std::memcpy(&peer.Addr6, address, sizeof(peer.Addr6));
                handler->OnSocketAccepted(socket, peer, accepted);
            }
            return;
        }
        UInt8 buffer[kRecvChunk];
        ssize_t got;
        bool wouldBlock;
        {
            Lock::ScopedLock guard(socket->GetDescriptorLock());
            if (!stillOurs())
                return;
            do
                got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            while (got < 0 && errno == EINTR);
            wouldBlock = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        // Would-block without a hang-up or error is treated as a spurious wake-up; with one, it
        // counts as closed.
        if (wouldBlock && !(ev & (POLLHUP | POLLERR)))
            return; // spurious wake-up
        // 0 is an orderly close by the peer and a negative count an error; both are reported as
        // closed.
        if (got < 1)
        {
            socket->SetIsConnecting(false);
            handler->OnSocketClosed(socket);
            return;
        }
        socket->OnReceived(handler, buffer, int(got));
        return;
    }

    // Urgent data, or POLLNVAL for a descriptor closed before the poll, with no readable event, is
    // also reported as a close.
    if ((ev & (POLLPRI | POLLNVAL)) && stillOurs())
    {
        socket->SetIsConnecting(false);
        handler->OnSocketClosed(socket);
    }
}

}} // namespace TAV::Net
