/*
 * Checks the length-prefixed framing of PacketizedTCPSocket: a 4-byte little-endian payload length
 * followed by the payload. Most tests feed byte chunks straight into OnReceived. Recorder collects
 * each completed payload, and GetPendingCount reports the bytes held back while a frame is
 * incomplete. ConnectedPair adds a real loopback connection to a raw peer for tests that check the
 * bytes sent, closing on protocol errors, and ending a receive. A length above MaxFrameBytes sets
 * a protocol error and closes the socket, and bytes fed after that are dropped.
 */
#include "ServiceLink/TAV_PacketizedSocket.h"

#include "NetTestSupport.h"

#include <atomic>

using namespace TAV;
using namespace TAV::Net;
using NetTest::Bytes;

namespace {

::testing::Environment* const kKernel = ::testing::AddGlobalTestEnvironment(new NetTest::KernelEnvironment);

// Keeps a copy of each delivered payload in arrival order, so tests can compare whole frame lists.
struct Recorder : SocketEvent_TCP
{
    std::vector<Bytes> Frames;
    void OnSocketData(TCPSocket*, const UInt8* data, int count) override
    {
        Frames.push_back(Bytes(data, data + count));
    }
};

Ptr<PacketizedTCPSocket> NewSocket()
{
    return Ptr<PacketizedTCPSocket>(*new PacketizedTCPSocket());
}

void Feed(PacketizedTCPSocket* s, Recorder& r, const Bytes& b, size_t from, size_t to)
{
    // Empty ranges are skipped, so cuts at 0 or at the end never pass a zero count to OnReceived.
    if (to > from)
        s->OnReceived(&r, b.data() + from, int(to - from));
}

Bytes Payload(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(seed + i * 31);
    return b;
}

// A packetized socket connected to a raw peer on [::1].
struct ConnectedPair
{
    // Members are set up in declaration order, so the listener's Port exists before the
    // constructor connects to it.
    NetTest::RawListener Listener;
    Ptr<PacketizedTCPSocket> Socket = NewSocket();
    NetTest::RawSocket Peer;

    ConnectedPair()
    {
        BindParameters params;
        params.Address = "::1";
        // Binding to ::1 first makes the connection run over IPv6 loopback.
        EXPECT_NE(Socket->Bind(params), -1);
        EXPECT_EQ(Socket->Connect(SocketAddress(String("::1"), Listener.Port)), 0);
        Peer = Listener.Accept();
        EXPECT_TRUE(Peer.IsOpen());
    }
};

}

TEST(Framing, ReassemblyCases)
{
    // pendingAfter is the number of bytes held back while waiting for the rest of a frame. A
    // 5-byte frame is 9 bytes long, so the first 11 bytes of twoFrames leave 2 prefix bytes of the
    // next frame pending. A zero length delivers an empty payload.
    struct Case { const char* name; std::vector<Bytes> chunks; std::vector<Bytes> frames; int pendingAfter; };
    const Bytes five = {1, 2, 3, 4, 5};
    Bytes twoFrames = NetTest::Frame(five);
    Bytes second = NetTest::Frame({9, 8});
    twoFrames.insert(twoFrames.end(), second.begin(), second.end());
    const Bytes fiveFrame = NetTest::Frame(five);

    const Case cases[] = {
        {"two frames in one receive", {twoFrames}, {five, {9, 8}}, 0},
        {"split after two prefix bytes", {Bytes(fiveFrame.begin(), fiveFrame.begin() + 2),
                                          Bytes(fiveFrame.begin() + 2, fiveFrame.end())}, {five}, 0},
        {"prefix only waits", {Bytes(fiveFrame.begin(), fiveFrame.begin() + 2)}, {}, 2},
        {"empty frame", {{0, 0, 0, 0}}, {{}}, 0},
        {"frame then head of next", {Bytes(twoFrames.begin(), twoFrames.begin() + 11)}, {five}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ptr<PacketizedTCPSocket> s = NewSocket();
        Recorder r;
        for (const Bytes& chunk : c.chunks)
            Feed(s, r, chunk, 0, chunk.size());
        EXPECT_EQ(r.Frames, c.frames);
        EXPECT_EQ(s->GetPendingCount(), c.pendingAfter);
    }
}

TEST(Framing, StreamSplitAtEveryByteBoundaryReassembles)
{
    // Frames of several sizes, one larger than a single receive chunk.
    const std::vector<Bytes> payloads = {Payload(1, 1), Payload(0, 0), Payload(300, 2), Payload(9000, 3), Payload(7, 4)};
    Bytes stream;
    for (const Bytes& p : payloads)
    {
        Bytes f = NetTest::Frame(p);
        stream.insert(stream.end(), f.begin(), f.end());
    }

    // Every cut point from 0 through the stream's size, so each prefix and each payload is split
    // once.
    for (size_t cut = 0; cut <= stream.size(); ++cut)
    {
        Ptr<PacketizedTCPSocket> s = NewSocket();
        Recorder r;
        Feed(s, r, stream, 0, cut);
        Feed(s, r, stream, cut, stream.size());
        ASSERT_EQ(r.Frames, payloads) << "cut at " << cut;
        ASSERT_EQ(s->GetPendingCount(), 0);
    }

    // And one byte at a time.
    Ptr<PacketizedTCPSocket> s = NewSocket();
    Recorder r;
    for (size_t i = 0; i < stream.size(); ++i)
        Feed(s, r, stream, i, i + 1);
    EXPECT_EQ(r.Frames, payloads);
}

TEST(Framing, OversizeLengthIsAProtocolErrorThatClosesTheConnection)
{
    struct Case { const char* name; Bytes prefix; };
    // Read little-endian: 01 00 10 00 is 1048577, one byte above the limit. FF FF FF FF is -1 as a
    // signed value. FD FF FF 7F is 2147483645, which overflows a signed 32-bit int once the 4
    // prefix bytes are added.
    const Case cases[] = {
        {"just above the limit", {0x01, 0x00, 0x10, 0x00}},        // 1 MiB + 1
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"signed overflow", {0xFD, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NetTest::TestLog().Clear();
        ConnectedPair pair;
        Recorder r;
        Bytes data = c.prefix;
        data.push_back(0xAA);
        // Splitting after 2 bytes makes the length check wait until the prefix has been put back
        // together.
        Feed(pair.Socket, r, data, 0, 2);          // split inside the prefix
        Feed(pair.Socket, r, data, 2, data.size());
        EXPECT_TRUE(r.Frames.empty());
        EXPECT_TRUE(pair.Socket->HasProtocolError());
        EXPECT_EQ(pair.Socket->GetPendingCount(), 0);
        // A descriptor of -1 shows the socket was closed.
        EXPECT_EQ(pair.Socket->GetSocket(), -1);
        EXPECT_TRUE(NetTest::TestLog().Contains("exceeds the limit of 1048576 bytes"));
        EXPECT_TRUE(pair.Peer.WaitForPeerClose());
        // Later bytes are ignored.
        Bytes good = NetTest::Frame({1});
        Feed(pair.Socket, r, good, 0, good.size());
        EXPECT_TRUE(r.Frames.empty());
    }
}

TEST(Framing, LimitItselfIsAccepted)
{
    Ptr<PacketizedTCPSocket> s = NewSocket();
    Recorder r;
    // A payload of exactly MaxFrameBytes, split at byte 5000 so the frame spans two receives.
    Bytes big = NetTest::Frame(Payload(PacketizedTCPSocket::MaxFrameBytes, 5));
    Feed(s, r, big, 0, 5000);
    Feed(s, r, big, 5000, big.size());
    ASSERT_EQ(r.Frames.size(), 1u);
    EXPECT_EQ(r.Frames[0].size(), size_t(PacketizedTCPSocket::MaxFrameBytes));
    EXPECT_FALSE(s->HasProtocolError());
}

TEST(Framing, SendPutsLengthPrefixAndPayloadOnTheWire)
{
    ConnectedPair pair;
    const Bytes five = {0x10, 0x20, 0x30, 0x40, 0x50};
    EXPECT_EQ(pair.Socket->Send(five.data(), 5), 5);
    // 5 as a little-endian 32-bit prefix is 05 00 00 00.
    EXPECT_EQ(pair.Peer.Receive(9), (Bytes{0x05, 0x00, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50}));

    // Zero and negative sizes are rejected with -1.
    EXPECT_EQ(pair.Socket->Send(five.data(), 0), -1);
    EXPECT_EQ(pair.Socket->Send(five.data(), -3), -1);
    // Nothing else was sent: the next bytes are the next frame.
    EXPECT_EQ(pair.Socket->Send(five.data(), 1), 1);
    EXPECT_EQ(pair.Peer.Receive(5), (Bytes{0x01, 0x00, 0x00, 0x00, 0x10}));
}

TEST(Framing, LargeSendCompletesTheWholeFrame)
{
    ConnectedPair pair;
    // Far beyond the 16 KiB send buffer: the send must wait for room.
    const Bytes payload = Payload(700000, 9);
    // A reader thread drains the peer at the same time, since the send cannot finish until the
    // peer takes the bytes.
    std::thread reader([&] {
        bool ok = false;
        Bytes got = pair.Peer.ReceiveFrame(&ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(got, payload);
    });
    EXPECT_EQ(pair.Socket->Send(payload.data(), int(payload.size())), int(payload.size()));
    reader.join();
}

TEST(Framing, SendToAClosedPeerFailsWithoutASignal)
{
    ConnectedPair pair;
    pair.Peer.Close();
    const Bytes payload = Payload(100000, 1);
    // rc starts at 0 so the loop runs at least once; it stops at the first failure or after 50
    // tries 5 ms apart.
    int rc = 0;
    // The first send may still be taken by the kernel; a later one fails.
    for (int i = 0; i < 50 && rc >= 0; ++i)
    {
        rc = pair.Socket->Send(payload.data(), int(payload.size()));
        if (rc >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reaching this check at all shows that no broken-pipe signal ended the process.
    EXPECT_LT(rc, 0);
}

// A shut-down ends a receive that waits on the socket: it reports the end
// (false), not a passed slice, and so does every later one. Sends go on.
TEST(Framing, EndReceivingEndsAWaitingReceiveAndLeavesSendsWorking)
{
    // The count is atomic because the reader thread updates it while the main thread polls it.
    struct Counter : Recorder
    {
        std::atomic<int> Count{0};
        void OnSocketData(TCPSocket* s, const UInt8* data, int count) override
        {
            Recorder::OnSocketData(s, data, count);
            ++Count;
        }
    } seen;
    ConnectedPair pair;
    std::atomic<bool> ended(false);
    // ReceiveWaiting returns false once receiving has ended; the loop records that and stops.
    std::thread reader([&] {
        // Each wait ends after its slice at the latest; many slices leave
        // time enough for the end to come from EndReceiving alone.
        for (int slice = 0; slice < 400; ++slice)
            if (!pair.Socket->ReceiveWaiting(&seen, 10000))
            {
                ended = true;
                return;
            }
    });
    ASSERT_TRUE(pair.Peer.SendAll({0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB}));
    // Waiting for the frame to arrive before EndReceiving ensures the frame is delivered, not cut
    // off.
    EXPECT_TRUE(NetTest::WaitFor([&] { return seen.Count.load() == 1; }));
    pair.Socket->EndReceiving();
    reader.join();
    EXPECT_TRUE(ended.load());
    ASSERT_EQ(seen.Frames.size(), 1u);
    EXPECT_EQ(seen.Frames[0], (Bytes{0xAA, 0xBB}));
    // LastWaitTimedOut being false shows that the false result means the end of receiving, not an
    // expired wait.
    EXPECT_FALSE(pair.Socket->ReceiveWaiting(&seen, 10000));
    EXPECT_FALSE(pair.Socket->LastWaitTimedOut());

    const Bytes five = {0x10, 0x20, 0x30, 0x40, 0x50};
    // Sending still works after receiving has ended.
    EXPECT_EQ(pair.Socket->Send(five.data(), 5), 5);
    EXPECT_EQ(pair.Peer.Receive(9), (Bytes{0x05, 0x00, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50}));
}
