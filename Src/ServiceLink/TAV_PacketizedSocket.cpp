/*
 * Frames TCP traffic as length-prefixed packets. Sends pass through SendAll, which writes with a
 * don't-wait flag and polls for room up to SendTimeoutMs, closing the connection if only part of a
 * frame left. Reads come in through OnReceived, either from the socket layer or from
 * ReceiveWaiting, which blocks in recv for a bounded slice; OnReceived delivers each complete
 * payload and stores the head of an unfinished frame in PendingBytes. Close, Bind and EndReceiving
 * coordinate with a waiting receive and with senders through three locks, so the descriptor is not
 * closed under either of them.
 */
#include "ServiceLink/TAV_PacketizedSocket.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_Timer.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

namespace TAV { namespace Net {

namespace {

// Frames up to this size, the 4-byte prefix included, are built on the stack in one buffer.
const int SmallFrameBytes = 512;

UInt32 ReadLength(const UInt8* p)
{
    // Little-endian: bytes 0x10 0x01 0x00 0x00 give 0x110, that is 272.
    return UInt32(p[0]) | (UInt32(p[1]) << 8) | (UInt32(p[2]) << 16) | (UInt32(p[3]) << 24);
}

void WriteLength(UInt8* p, UInt32 length)
{
    p[0] = UInt8(length);
    p[1] = UInt8(length >> 8);
    p[2] = UInt8(length >> 16);
    p[3] = UInt8(length >> 24);
}

}

PacketizedTCPSocket::PacketizedTCPSocket()
    : PendingBytes(nullptr), PendingCount(0), PendingCapacity(0), ProtocolError(false),
      Closing(false), BlockingReads(false), WaitTimedOut(false), ReadTimeoutMs(0)
{
    Transport = Transport_PacketizedTCP;
}

PacketizedTCPSocket::PacketizedTCPSocket(int acceptedSocket, bool isListenSocket)
    : PacketizedTCPSocketBase(acceptedSocket, isListenSocket),
      PendingBytes(nullptr), PendingCount(0), PendingCapacity(0), ProtocolError(false),
      Closing(false), BlockingReads(false), WaitTimedOut(false), ReadTimeoutMs(0)
{
    Transport = Transport_PacketizedTCP;
}

PacketizedTCPSocket::~PacketizedTCPSocket()
{
    if (PendingBytes)
        Allocator::GetInstance()->Free(PendingBytes);
}

void PacketizedTCPSocket::Close()
{
    // Wake a sender blocked on this descriptor, then close it once no send
    // is using the number any more.
    {
        // Shutting down both directions wakes a sender blocked in poll or a receive blocked in
        // recv on this descriptor.
        Lock::ScopedLock guard(&DescriptorLock);
        const int fd = GetSocket();
        if (fd != -1)
            ::shutdown(fd, SHUT_RDWR);
    }
    {
        // The shut-down ends a waiting receive; wait until it has left.
        Lock::ScopedLock readGuard(&WaitingReadLock);
        // Taking this lock waits for a receive inside ReceiveWaiting to leave; afterwards Closing
        // makes any later waiting receive return false at once.
        Closing = true;
    }
    // Waiting for SendLock lets a send in progress finish or fail before the descriptor number is
    // released for reuse.
    Lock::ScopedLock sendGuard(&SendLock);
    BerkleySocket::Close();
}

int PacketizedTCPSocket::Bind(const BindParameters& params)
{
    const int rc = TCPSocket::Bind(params);
    // A new descriptor: the close of the old one no longer applies.
    Lock::ScopedLock readGuard(&WaitingReadLock);
    // The state describes the previous descriptor: the new one must be switched to blocking and
    // given its receive time-out again.
    Closing = false;
    BlockingReads = false;
    ReadTimeoutMs = 0;
    return rc;
}

void PacketizedTCPSocket::EndReceiving()
{
    // A blocking receive cannot be woken otherwise without a signal, and a
    // poll beside every receive would cost the round trip a system call.
    Lock::ScopedLock guard(&DescriptorLock);
    const int fd = GetSocket();
    if (fd != -1)
        ::shutdown(fd, SHUT_RD);
}

bool PacketizedTCPSocket::ReceiveWaiting(SocketEvent_TCP* handler, UInt32 milliseconds)
{
    // Only a bound on each wait: a cancel ends it through EndReceiving.
    static const UInt32 SliceMs = 50;
    // Data read here is passed to OnReceived, which reassembles frames, so a frame larger than
    // this buffer simply arrives over several calls.
    UInt8 buffer[8096];
    ssize_t got;
    {
        // Held only around the descriptor's use: the data is handed on after
        // it, as the handlers take the session's locks, which a closer holds
        // while it waits here.
        Lock::ScopedLock readGuard(&WaitingReadLock);
        const int fd = GetSocket();
        if (Closing || fd == -1)
            return false;
        if (!BlockingReads)
        {
            SetNonBlocking(fd, false);
            BlockingReads = true;
        }
        // A request of 0 ms becomes 1 ms, and anything above the slice is cut to it: 20 gives 20,
        // 200 gives 50.
        const UInt32 wait = milliseconds == 0 ? 1 : (milliseconds < SliceMs ? milliseconds : SliceMs);
        // setsockopt is issued only when the slice changes, so repeated waits of the same length
        // cost just the recv.
        if (wait != ReadTimeoutMs)
        {
            timeval tv;
            tv.tv_sec = time_t(wait / 1000);
            tv.tv_usec = suseconds_t((wait % 1000) * 1000);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            ReadTimeoutMs = wait;
        }
        do
            got = ::recv(fd, buffer, sizeof(buffer), 0);
        while (got < 0 && errno == EINTR);
        // Only a time-out counts as a passed slice; end of stream (got == 0) and other errors
        // leave it false, so the function returns false for them.
        WaitTimedOut = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); // the slice passed
    }
    if (got > 0)
    {
        OnReceived(handler, buffer, int(got));
        return true;
    }
    return WaitTimedOut;
}

int PacketizedTCPSocket::SendAll(const iovec* parts, int partCount, UInt64 total)
{
    const int fd = GetSocket();
    if (fd == -1)
        return -1;

    // A local copy of at most four parts is advanced as bytes go out, so the caller's iovecs are
    // left untouched.
    iovec iov[4];
    int n = partCount < 4 ? partCount : 4;
    for (int i = 0; i < n; ++i)
        iov[i] = parts[i];
    iovec* cur = iov;

    UInt64 sent = 0;
    UInt64 deadline = 0; // read the clock only when the buffer is full
    while (sent < total)
    {
        ssize_t rc;
        if (n == 1)
        {
            rc = ::send(fd, cur->iov_base, cur->iov_len, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        else
        {
            msghdr msg;
            std::memset(&msg, 0, sizeof(msg));
            msg.msg_iov = cur;
            msg.msg_iovlen = size_t(n);
            rc = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (rc > 0)
        {
            sent += UInt64(rc);
            size_t left = size_t(rc);
            // Consumes whole parts, then trims the first partly sent one: parts of 4 and 100 bytes
            // with rc = 10 leave the second at offset 6 with 94 bytes.
            while (n > 0 && left >= cur->iov_len)
            {
                left -= cur->iov_len;
                ++cur;
                --n;
            }
            if (n > 0 && left)
            {
                cur->iov_base = static_cast<UInt8*>(cur->iov_base) + left;
                cur->iov_len -= left;
            }
            continue;
        }
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const UInt64 now = Timer::GetMonotonicNanoseconds();
            // The deadline is fixed at the first full buffer and is not extended by later
            // progress, so all waits of one frame share the same SendTimeoutMs.
            if (deadline == 0)
                deadline = now + UInt64(SendTimeoutMs) * 1000000u;
            if (now < deadline)
            {
                pollfd p;
                p.fd = fd;
                p.events = POLLOUT;
                p.revents = 0;
                // The extra millisecond keeps the poll from getting a zero time-out when less than
                // a millisecond remains, which would spin.
                const int waitMs = int((deadline - now) / 1000000u) + 1;
                if (::poll(&p, 1, waitMs) >= 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                    continue;
            }
        }
        break;
    }
    if (sent == total)
        return 0;
    // When nothing was sent the connection stays open and the frame is simply not delivered.
    if (sent > 0)
    {
        // Half a frame on the wire would desynchronise the peer for good.
        LogError("[Socket] Could not finish sending a frame (%llu of %llu bytes); closing the connection",
                 (unsigned long long)sent, (unsigned long long)total);
        Close();
    }
    return -1;
}

int PacketizedTCPSocket::Send(const void* data, int count)
{
    Lock::ScopedLock guard(&SendLock);
    if (count <= 0 || !data)
        return -1;
    // With the 4-byte prefix, payloads up to 508 bytes take the copy path: 100 bytes become one
    // 104-byte send.
    if (count <= SmallFrameBytes - 4)
    {
        // A small frame is copied into one buffer: a plain send costs less
        // than gathering two parts.
        UInt8 frame[SmallFrameBytes];
        WriteLength(frame, UInt32(count));
        std::memcpy(frame + 4, data, size_t(count));
        iovec whole;
        whole.iov_base = frame;
        whole.iov_len = size_t(count) + 4;
        if (SendAll(&whole, 1, UInt64(count) + 4) < 0)
            return -1;
        return count;
    }
    // Larger payloads are not copied; the prefix and the caller's data go out as two parts of one
    // gathered write.
    UInt8 prefix[4];
    WriteLength(prefix, UInt32(count));
    iovec parts[2];
    parts[0].iov_base = prefix;
    parts[0].iov_len = 4;
    parts[1].iov_base = const_cast<void*>(data);
    parts[1].iov_len = size_t(count);
    if (SendAll(parts, 2, UInt64(count) + 4) < 0)
        return -1;
    return count;
}

int PacketizedTCPSocket::SendGathered(const void* const* buffers, const UInt32* lengths, int bufferCount)
{
    Lock::ScopedLock guard(&SendLock);
    if (bufferCount == 0)
        return 0;
    UInt64 total = 0;
    for (int i = 0; i < bufferCount; ++i)
        total += lengths[i];
    // The length prefix is 32 bits, so a combined payload above 0xFFFFFFFF bytes cannot be framed.
    if (bufferCount < 0 || total > 0xFFFFFFFFull)
        return -1;
    UInt8 prefix[4];
    WriteLength(prefix, UInt32(total));
    // Prefix and up to three buffers travel in one gathered write.
    if (bufferCount > 3)
        return -1;
    iovec parts[4];
    parts[0].iov_base = prefix;
    parts[0].iov_len = 4;
    for (int i = 0; i < bufferCount; ++i)
    {
        parts[i + 1].iov_base = const_cast<void*>(buffers[i]);
        parts[i + 1].iov_len = lengths[i];
    }
    if (SendAll(parts, bufferCount + 1, total + 4) < 0)
        return -1;
    // Success returns 4, not the payload count.
    return 4;
}

void PacketizedTCPSocket::OnReceived(SocketEvent_TCP* handler, const UInt8* data, int count)
{
    Lock::ScopedLock guard(&RecvLock);
    // After a protocol error every later read is ignored, since the stream position can no longer
    // be trusted.
    if (ProtocolError || count <= 0 || !data)
        return;

    auto fail = [&](UInt32 length) {
        LogError("[Socket] Frame length %u exceeds the limit of %u bytes; closing the connection",
                 unsigned(length), unsigned(MaxFrameBytes));
        ProtocolError = true;
        if (PendingBytes)
            Allocator::GetInstance()->Free(PendingBytes);
        PendingBytes = nullptr;
        PendingCount = 0;
        PendingCapacity = 0;
        Close();
    };

    const UInt8* p = data;
    UInt64 left = UInt64(count);

    // Finish the frame held back from earlier reads.
    if (PendingCount > 0)
    {
        // The length prefix itself may have been split across reads: with 2 bytes held and 10
        // arriving, 2 are taken to complete it and 8 remain.
        if (PendingCount < 4)
        {
            const int take = int(left < UInt64(4 - PendingCount) ? left : UInt64(4 - PendingCount));
            std::memcpy(PendingBytes + PendingCount, p, size_t(take));
            PendingCount += take;
            p += take;
            left -= UInt64(take);
            if (PendingCount < 4)
                return;
        }
        const UInt32 length = ReadLength(PendingBytes);
        // The length is checked before any buffer is grown, so a bad prefix never causes a large
        // allocation.
        if (length > MaxFrameBytes)
        {
            fail(length);
            return;
        }
        const int frameBytes = int(length) + 4;
        if (PendingCapacity < frameBytes)
        {
            UInt8* grown = static_cast<UInt8*>(Allocator::GetInstance()->Realloc(PendingBytes, size_t(frameBytes)));
            // If the buffer cannot grow, the held bytes are dropped and nothing stays pending.
            if (!grown)
            {
                Allocator::GetInstance()->Free(PendingBytes);
                PendingBytes = nullptr;
                PendingCount = PendingCapacity = 0;
                return;
            }
            PendingBytes = grown;
            PendingCapacity = frameBytes;
        }
        // Takes only what this frame still lacks; any further bytes belong to following frames and
        // go through the loop below.
        const UInt64 need = UInt64(frameBytes - PendingCount);
        const UInt64 take = left < need ? left : need;
        std::memcpy(PendingBytes + PendingCount, p, size_t(take));
        PendingCount += int(take);
        p += take;
        left -= take;
        if (PendingCount < frameBytes)
            return;

        // The handler may close us; the block stays ours until it returns.
        TCPSocket::OnReceived(handler, PendingBytes + 4, int(length));
        // If a protocol error has been flagged by the time the handler returns, the function stops
        // here and leaves the buffer alone.
        if (ProtocolError)
            return;
        Allocator::GetInstance()->Free(PendingBytes);
        PendingBytes = nullptr;
        PendingCount = PendingCapacity = 0;
    }

    // Whole frames are handed on in place.
    while (left >= 4)
    {
        // The length is checked as soon as its header is complete, before the whole frame has
        // arrived.
        const UInt32 length = ReadLength(p);
        if (length > MaxFrameBytes)
        {
            fail(length);
            return;
        }
        // A frame whose payload is not fully present ends the loop and is kept as the pending
        // tail.
        if (left < UInt64(length) + 4)
            break;
        TCPSocket::OnReceived(handler, p + 4, int(length));
        if (ProtocolError)
            return;
        p += UInt64(length) + 4;
        left -= UInt64(length) + 4;
    }

    if (left == 0)
        return;

    // Keep the head of the incomplete frame, sized for the whole frame once
    // its length is known.
    int capacity = int(left);
    // With its header known the tail is sized for the whole frame (10 bytes of a 100-byte payload
    // give 104), so later reads append without reallocating; a shorter tail gets 4 bytes so the
    // prefix can be completed in place.
    if (left >= 4)
        capacity = int(ReadLength(p)) + 4;
    else if (capacity < 4)
        capacity = 4;
    PendingBytes = static_cast<UInt8*>(Allocator::GetInstance()->Alloc(size_t(capacity)));
    // If the allocation fails, the tail is dropped and nothing stays pending.
    if (!PendingBytes)
    {
        PendingCount = PendingCapacity = 0;
        return;
    }
    std::memcpy(PendingBytes, p, size_t(left));
    PendingCount = int(left);
    PendingCapacity = capacity;
}

}} // namespace TAV::Net
