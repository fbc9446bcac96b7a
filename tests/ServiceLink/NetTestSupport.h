/*
 * Gives the tests a far side they control: a listener and sockets on the IPv6 loopback that send,
 * read and wait for closes, plus builders that lay out handshake records and length-prefixed
 * frames byte by byte. Each blocking call polls against a deadline, so a test that goes wrong ends
 * with a short read or false rather than hanging. Both socket types own their descriptor and close
 * it on destruction, and RawSocket can only be moved, never copied.
 */
#pragma once
// Shared helpers of the service-link tests: kernel set-up, a log that keeps
// what it was given, raw loopback sockets that play the far side byte by
// byte, and hand-built wire bytes.

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"
#include "Support/CaptureLog.h"
#include "Support/KernelEnvironment.h"
#include "Support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace NetTest {

using Bytes = std::vector<unsigned char>;

// Keeps every formatted message; also prints it.
using CaptureLog = TAV::Test::CaptureLog;

// A single log for the whole program, made on first use, so the kernel environment and every test
// read and clear the same captured messages.
inline CaptureLog& TestLog()
{
    static CaptureLog log(true);
    return log;
}

// Kernel up for the whole test program, with the capturing log installed.
class KernelEnvironment : public TAV::Test::KernelEnvironment
{
public:
    KernelEnvironment() : TAV::Test::KernelEnvironment(&TestLog()) {}
};

// Polls cond every millisecond up to the limit; for waiting on another
// thread or process, never for measuring speed.
inline bool WaitFor(const std::function<bool()>& cond, int limitMs = 10000)
{
    return TAV::Test::WaitFor(cond, limitMs);
}

// ---------------------------------------------------------------- wire bytes

inline void PutU16(Bytes& b, unsigned v) { b.push_back((v >> 8) & 0xFF); b.push_back(v & 0xFF); }
// Big-endian like PutU16: 0x01020304 is pushed as 01 02 03 04, and only the low 32 bits of v are
// kept.
inline void PutU32(Bytes& b, unsigned long v)
{
    b.push_back((v >> 24) & 0xFF); b.push_back((v >> 16) & 0xFF);
    b.push_back((v >> 8) & 0xFF); b.push_back(v & 0xFF);
}
inline void PutText(Bytes& b, const std::string& s)
{
    // A two-byte big-endian length comes first and then the raw characters, so a 14-character tag
    // takes 16 bytes.
    PutU16(b, unsigned(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
// The frame prefix is little-endian, unlike the big-endian fields inside: a 3-byte payload gets 03
// 00 00 00 in front, and ReceiveFrame reads the prefix back the same way.
inline Bytes Frame(const Bytes& payload)
{
    Bytes f;
    const unsigned long n = payload.size();
    f.push_back(n & 0xFF); f.push_back((n >> 8) & 0xFF);
    f.push_back((n >> 16) & 0xFF); f.push_back((n >> 24) & 0xFF);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A handshake record: tag, protocol, and (when given) the seven SDK words.
inline Bytes HandshakeBytes(const std::string& tag, unsigned major, unsigned minor, unsigned patch,
                            std::vector<unsigned> sdk = {0, 5, 0, 0, 1, 0, 0})
{
    // With the default words, "TavrinVR_Hello" at 1.3.0 comes to 2 + 14 + 6 + 14 = 36 bytes.
    Bytes b;
    PutText(b, tag);
    PutU16(b, major); PutU16(b, minor); PutU16(b, patch);
    for (unsigned w : sdk)
        PutU16(b, w);
    return b;
}

// ---------------------------------------------------------------- raw sockets

class RawSocket
{
public:
    // Fd of -1 means closed; a default socket, a refused connect and an accept that times out all
    // produce this state.
    explicit RawSocket(int fd = -1) : Fd(fd) {}
    ~RawSocket() { Close(); }
    // Moving hands the descriptor over and sets the source to -1, so only one destructor ever
    // closes it; move assignment closes its own descriptor first.
    RawSocket(RawSocket&& o) noexcept : Fd(o.Fd) { o.Fd = -1; }
    RawSocket& operator=(RawSocket&& o) noexcept { Close(); Fd = o.Fd; o.Fd = -1; return *this; }
    RawSocket(const RawSocket&) = delete;

    void Close() { if (Fd != -1) { ::close(Fd); Fd = -1; } }
    bool IsOpen() const { return Fd != -1; }

    // A refused connect returns a closed socket instead of failing the test, so callers check
    // IsOpen.
    static RawSocket Connect(unsigned short port)
    {
        int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a;
        std::memset(&a, 0, sizeof(a));
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        {
            ::close(fd);
            return RawSocket();
        }
        // TCP_NODELAY makes small writes, such as a partial frame or a single byte, leave at once
        // instead of being held back to join later data.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return RawSocket(fd);
    }

    bool SendAll(const Bytes& b) const
    {
        size_t done = 0;
        while (done < b.size())
        {
            // MSG_NOSIGNAL turns a write to a peer that has closed into an error return instead of
            // a SIGPIPE that would end the test program.
            ssize_t n = ::send(Fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            // A zero or negative result stops the loop with false; any bytes sent before it stay
            // sent.
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    // Exactly n bytes, or fewer when the peer closes or the limit passes.
    Bytes Receive(size_t n, int limitMs = 10000) const
    {
        Bytes out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (out.size() < n)
        {
            // The time left is recomputed on each pass, so the whole call stays within limitMs
            // however many partial reads it takes.
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                break;
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                break;
            unsigned char buf[4096];
            // It never asks for more than is still missing, so bytes of the following frame stay
            // in the socket for the next call.
            size_t want = n - out.size() < sizeof(buf) ? n - out.size() : sizeof(buf);
            ssize_t got = ::recv(Fd, buf, want, 0);
            // 0 is an orderly close and a negative value an error; either way the caller sees a
            // short result.
            if (got <= 0)
                break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    // One frame's payload (empty on failure; check ok).
    Bytes ReceiveFrame(bool* ok = nullptr, int limitMs = 10000) const
    {
        Bytes prefix = Receive(4, limitMs);
        if (prefix.size() != 4)
        {
            if (ok) *ok = false;
            return Bytes();
        }
        // Little-endian, matching Frame: the prefix 2C 01 00 00 gives 300.
        size_t n = size_t(prefix[0]) | (size_t(prefix[1]) << 8) | (size_t(prefix[2]) << 16) | (size_t(prefix[3]) << 24);
        // Each of the two reads gets its own limit, so a single frame can take up to twice
        // limitMs.
        Bytes payload = Receive(n, limitMs);
        if (ok) *ok = payload.size() == n;
        return payload;
    }

    // True when the peer closed (orderly or by reset) within the limit.
    bool WaitForPeerClose(int limitMs = 10000) const
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;)
        {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                return false;
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                return false;
            unsigned char buf[256];
            // Data that arrives meanwhile is read and dropped; only a recv of 0 (orderly close) or
            // an error (reset) counts as the close.
            ssize_t got = ::recv(Fd, buf, sizeof(buf), 0);
            if (got <= 0)
                return true;
        }
    }

    int Fd;
};

class RawListener
{
public:
    RawListener()
    {
        // The zeroed address has port 0, so the system picks a free port; getsockname then reads
        // which one into Port.
        Fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in6 a;
        std::memset(&a, 0, sizeof(a));
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        ::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(Fd, 8);
        socklen_t len = sizeof(a);
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin6_port);
    }
    ~RawListener() { if (Fd != -1) ::close(Fd); }

    RawSocket Accept(int limitMs = 10000) const
    {
        pollfd p{Fd, POLLIN, 0};
        if (::poll(&p, 1, limitMs) <= 0)
            return RawSocket();
        // Accept runs only after poll reports a pending connection; a negative fd still yields a
        // closed RawSocket.
        int fd = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
        {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        }
        return RawSocket(fd);
    }

    int Fd;
    unsigned short Port;
};

// A port that nothing listens on (bound once, then released).
inline unsigned short UnusedPort()
{
    // The listener closes when this function returns, so the port was in use a moment ago but
    // nothing accepts on it now.
    RawListener l;
    unsigned short p = l.Port;
    return p;
}

} // namespace NetTest
