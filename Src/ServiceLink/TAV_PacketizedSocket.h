#pragma once
// Packets over TCP: each travels as a 4-byte little-endian length and that
// many payload bytes. The receiving side reassembles frames across reads and
// hands every complete payload to the handler separately.

#include "ServiceLink/TAV_Socket.h"
#include "Foundation/TAV_Lock.h"

namespace TAV { namespace Net {

class PacketizedTCPSocketBase : public TCPSocket
{
public:
    PacketizedTCPSocketBase() {}
    PacketizedTCPSocketBase(int acceptedSocket, bool isListenSocket)
        : TCPSocket(acceptedSocket, isListenSocket) {}
};

class PacketizedTCPSocket : public PacketizedTCPSocketBase
{
public:
    // Largest payload accepted from the wire. Nothing this system exchanges
    // comes near it; a larger length is a protocol error.
    static const UInt32 MaxFrameBytes = 1024 * 1024;
    // How long a send may wait for room in the socket buffer before the
    // connection is given up.
    static const int SendTimeoutMs = 5000;

    PacketizedTCPSocket();
    PacketizedTCPSocket(int acceptedSocket, bool isListenSocket);
    ~PacketizedTCPSocket();

    // Also waits until no send or waiting receive uses the descriptor any more.
    void Close() override;
    int  Bind(const BindParameters& params) override;

    // Sends one whole frame, or none: a frame that cannot be finished within
    // the send time-out closes the connection. Returns the payload count on
    // success, a negative value otherwise (-1 for a count of 0 or less).
    int  Send(const void* data, int count) override;
    void OnReceived(SocketEvent_TCP* handler, const UInt8* data, int count) override;
    int  SendGathered(const void* const* buffers, const UInt32* lengths, int bufferCount);
    // For the one thread holding the session's reading turn: waits in the
    // receive itself (no poll first) up to the time, at most a short slice,
    // and hands complete frames to the handler. The descriptor is switched
    // to blocking for this on first use; every other read and write on it
    // passes its own don't-wait flag. False once the connection has ended.
    bool ReceiveWaiting(SocketEvent_TCP* handler, UInt32 milliseconds);
    // Ends a waiting receive in progress, and every later one, at once by
    // shutting the read side: the connection is over for reading. Sends
    // still go out. For a shut-down that must not wait for a slice to end.
    void EndReceiving();
    // The last waiting receive ended with its slice, nothing received.
    bool LastWaitTimedOut() const { return WaitTimedOut; }

    // Bytes of an incomplete frame held back for the next receive.
    int  GetPendingCount() const { return PendingCount; }
    // Set once a bad frame length was seen; everything after it is dropped.
    bool HasProtocolError() const { return ProtocolError; }

private:
    int  SendAll(const struct iovec* parts, int partCount, UInt64 total);

    Lock   SendLock;
    Lock   RecvLock;
    UInt8* PendingBytes;
    int    PendingCount;
    int    PendingCapacity;
    bool   ProtocolError;
    // Held around a waiting receive; Close passes it before closing the
    // descriptor, so the number is never reused under a waiting receive.
    Lock   WaitingReadLock;
    bool   Closing;
    bool   BlockingReads;
    bool   WaitTimedOut;
    UInt32 ReadTimeoutMs;
};

}} // namespace TAV::Net
