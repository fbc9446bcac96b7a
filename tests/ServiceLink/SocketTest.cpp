/*
 * Exercises the TCP socket wrapper against the real kernel over IPv6 loopback: timeout conversion,
 * address resolution and comparison, bind, listen and accept, connect completion and refusal, and
 * polling through a select-style set. Each test creates sockets with NewTcp, drives readiness with
 * PollOnce, and compares the event names that the Events recorder collected. PollOnce waits on a
 * SelectSet and dispatches to that recorder. Raw sockets from the test support sit on the other
 * end, so only one side of each connection goes through the library.
 */
#include "ServiceLink/TAV_Socket.h"

#include "NetTestSupport.h"

#include <fcntl.h>
#include <sys/resource.h>

using namespace TAV;
using namespace TAV::Net;
using NetTest::Bytes;

namespace {

::testing::Environment* const kKernel = ::testing::AddGlobalTestEnvironment(new NetTest::KernelEnvironment);

// Records each callback as a name in Seen, in arrival order, so a test can compare the whole
// sequence at once. Received bytes build up in Data, and Accepted keeps the accepted descriptor;
// it stays -1 until an accept is reported.
struct Events : SocketEvent_TCP
{
    std::vector<std::string> Seen;
    Bytes Data;
    void OnSocketData(TCPSocket*, const UInt8* d, int n) override { Seen.push_back("data"); Data.insert(Data.end(), d, d + n); }
    void OnSocketClosed(TCPSocket*) override { Seen.push_back("closed"); }
    void OnSocketAccepted(TCPSocket*, const SocketAddress& peer, int fd) override
    {
        // Only loopback peers are expected here, so any other address produces a different entry
        // and fails the comparison.
        Seen.push_back(peer.IsLoopback() ? "accepted loopback" : "accepted other");
        Accepted = fd;
    }
    void OnSocketConnected(TCPSocket*) override { Seen.push_back("connected"); }
    int Accepted = -1;
};

Ptr<TCPSocket> NewTcp() { return Ptr<TCPSocket>(*new TCPSocket()); }

// Polls the one socket until the handler has seen something.
void PollOnce(TCPSocket* s, Events& e)
{
    // Runs at most 200 rounds and stops after the first round that produced any event. A fresh set
    // is built each round, holding only this socket.
    for (int i = 0; i < 200 && e.Seen.empty(); ++i)
    {
        SelectSet set;
        set.Add(s);
        if (set.Wait(0, 50000))
            set.Dispatch(s, &e);
    }
}

BindParameters Loopback()
{
    BindParameters p;
    p.Address = "::1";
    return p;
}

}

TEST(Socket, BlockingTimeoutConversions)
{
    struct Case { int ms; int sec; int usec; };
    // 1500 ms splits into 1 s and 500000 µs. The largest int, 2147483647, gives 2147483 s and
    // 647000 µs, so the millisecond remainder of 647 is scaled to microseconds without overflow.
    const Case cases[] = {{5000, 5, 0}, {1500, 1, 500000}, {2147483647, 2147483, 647000}, {0, 0, 0}, {999, 0, 999000}};
    for (const Case& c : cases)
    {
        Ptr<TCPSocket> s = NewTcp();
        s->SetBlockingTimeout(c.ms);
        EXPECT_EQ(s->GetTimeoutSec(), c.sec) << c.ms;
        EXPECT_EQ(s->GetTimeoutUsec(), c.usec) << c.ms;
    }
    // A socket with no timeout set starts at one second and has no descriptor, which reads as -1.
    Ptr<TCPSocket> fresh = NewTcp();
    EXPECT_EQ(fresh->GetTimeoutSec(), 1);
    EXPECT_EQ(fresh->GetTimeoutUsec(), 0);
    EXPECT_EQ(fresh->GetSocket(), -1);
    // The default bind timeout is the largest int, which the table above maps to 2147483 s and
    // 647000 µs.
    EXPECT_EQ(BindParameters().BlockingTimeoutMs, 2147483647);
}

TEST(Socket, AddressesResolveAndCompare)
{
    SocketAddress a(String("::1"), 30322);
    EXPECT_TRUE(a.IsLoopback());
    EXPECT_EQ(a.GetPort(), 30322);
    EXPECT_EQ(a.Addr6.sin6_family, AF_INET6);
    SocketAddress b(String("::1"), 30322);
    EXPECT_TRUE(a == b);
    SocketAddress c(String("::1"), 30323);
    EXPECT_TRUE(a != c);

    // The log is cleared first, so the check sees only this resolution failing. A host that does
    // not resolve leaves an address that is not loopback and has port 0.
    NetTest::TestLog().Clear();
    SocketAddress bad(String("no such host.invalid"), 1);
    EXPECT_TRUE(NetTest::TestLog().Contains("getaddrinfo error: "));
    EXPECT_FALSE(bad.IsLoopback());
    EXPECT_EQ(bad.GetPort(), 0);
}

TEST(Socket, BindListenAndAccept)
{
    Ptr<TCPSocket> listener = NewTcp();
    BindParameters any; // empty address: any IPv6 address, port chosen by the system
    any.BlockingTimeoutMs = 1500;
    ASSERT_NE(listener->Bind(any), -1);
    // Bind applies the timeout from the parameters, so 1500 ms leaves 500000 µs.
    EXPECT_EQ(listener->GetTimeoutUsec(), 500000);
    SocketAddress local;
    // Port 0 was requested, so the port the system chose is read back from the bound socket, and
    // the raw client connects to it.
    ASSERT_EQ(listener->GetLocalAddress(local), 0);
    EXPECT_NE(local.GetPort(), 0);
    EXPECT_EQ(listener->Listen(), 0);
    EXPECT_EQ(listener->Listen(), 0); // a second listen changes nothing
    EXPECT_TRUE(listener->IsListenSocket);

    NetTest::RawSocket client = NetTest::RawSocket::Connect(local.GetPort());
    ASSERT_TRUE(client.IsOpen());
    Events e;
    PollOnce(listener, e);
    ASSERT_EQ(e.Seen, (std::vector<std::string>{"accepted loopback"}));
    Ptr<TCPSocket> accepted = *new TCPSocket(e.Accepted, false);
    EXPECT_EQ(accepted->Send("abc", 3), 3);
    // A zero-length send returns 0 rather than an error.
    EXPECT_EQ(accepted->Send("abc", 0), 0);
    EXPECT_EQ(client.Receive(3), (Bytes{'a', 'b', 'c'}));

    // A closed peer is reported as closed, never as data.
    client.Close();
    Events c;
    PollOnce(accepted, c);
    EXPECT_EQ(c.Seen, (std::vector<std::string>{"closed"}));
}

TEST(Socket, ConnectCompletionAndRefusal)
{
    NetTest::RawListener peer;
    Ptr<TCPSocket> s = NewTcp();
    ASSERT_NE(s->Bind(Loopback()), -1);
    ASSERT_EQ(s->Connect(SocketAddress(String("::1"), peer.Port)), 0);
    // On loopback the connect may complete at once. The poll is needed only while it is still
    // pending, and the completion event must clear the connecting flag.
    if (s->GetIsConnecting())
    {
        Events e;
        PollOnce(s, e);
        EXPECT_EQ(e.Seen, (std::vector<std::string>{"connected"}));
        EXPECT_FALSE(s->GetIsConnecting());
    }

    // A refused connect: refused at once, or reported closed by the poll
    // (its error status is read), never as connected.
    Ptr<TCPSocket> r = NewTcp();
    ASSERT_NE(r->Bind(Loopback()), -1);
    // UnusedPort gives a port with no listener, so the connect is refused.
    const int rc = r->Connect(SocketAddress(String("::1"), NetTest::UnusedPort()));
    if (rc == 0 && r->GetIsConnecting())
    {
        Events e;
        PollOnce(r, e);
        EXPECT_EQ(e.Seen, (std::vector<std::string>{"closed"}));
    }
    else
    {
        EXPECT_LT(rc, 0);
    }
}

TEST(Socket, ClosedSocketsStayOutOfThePollSet)
{
    Ptr<TCPSocket> s = NewTcp();
    SelectSet set;
    set.Add(s);
    // An unbound socket, whose descriptor is -1, and a null pointer are both skipped, so the set
    // stays empty and its largest descriptor is -1.
    set.Add(nullptr);
    EXPECT_EQ(set.GetLargestDescriptor(), -1);
    EXPECT_FALSE(set.Contains(s));
    EXPECT_FALSE(set.Wait(0, 1000)); // nothing to watch: just the time-out
    ASSERT_NE(s->Bind(Loopback()), -1);
    s->Close();
    s->Close(); // twice is harmless
    // The set is cleared and refilled to show that a closed socket, whose descriptor is gone, is
    // not added again.
    set.Clear();
    set.Add(s);
    EXPECT_FALSE(set.Contains(s));
}

TEST(Socket, DescriptorsAboveTheSelectLimitArePolled)
{
    rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Descriptors above 1100 are needed, so the test skips when the hard limit is below 1200 and
    // raises only the soft limit. The original limits are restored at the end.
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = limit;
    if (raised.rlim_cur < 1200)
        raised.rlim_cur = 1200;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

    NetTest::RawListener peer;
    Ptr<TCPSocket> low = NewTcp();
    ASSERT_NE(low->Bind(Loopback()), -1);
    ASSERT_EQ(low->Connect(SocketAddress(String("::1"), peer.Port)), 0);
    NetTest::RawSocket far = peer.Accept();
    ASSERT_TRUE(far.IsOpen());
    // Move the connected descriptor above 1024.
    const int high = ::fcntl(low->GetSocket(), F_DUPFD_CLOEXEC, 1100);
    ASSERT_GE(high, 1100);
    Ptr<TCPSocket> s = *new TCPSocket(high, false);
    ASSERT_TRUE(far.SendAll({1, 2, 3, 4}));
    Events e;
    PollOnce(s, e);
    EXPECT_EQ(e.Seen, (std::vector<std::string>{"data"}));
    EXPECT_EQ(e.Data, (Bytes{1, 2, 3, 4}));
    // Both descriptors refer to one connection, and each wrapper closes its own descriptor.
    s->Close();
    low->Close();
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
