/*
 * Exercises the session as a client of a service played over raw sockets and as the listening
 * service. Covered: the versioned handshake, refusals, lost handshakes, oversize frames, listener
 * order, closing and the in-process mode. RecordingListener keeps each event name and packet under
 * one mutex, so the test thread can wait on counts while the session's thread adds to them. Where
 * the far side is hand-played, a helper thread accepts, reads the hello and answers while the test
 * thread makes a blocking connect. TearDown stops the polling or serving thread, closes the
 * sockets and removes the listeners before it deletes the session.
 */
#include "ServiceLink/TAV_Session.h"

#include "NetTestSupport.h"

#include <algorithm>
#include <atomic>
#include <memory>

using namespace TAV;
using namespace TAV::Net;
using NetTest::Bytes;
using NetTest::HandshakeBytes;
using NetTest::Frame;

namespace {

::testing::Environment* const kKernel = ::testing::AddGlobalTestEnvironment(new NetTest::KernelEnvironment);

// Records every event under its name; overrides only the two coarse events
// unless told to override OnConnectFailed as well.
struct RecordingListener : SessionListener
{
    explicit RecordingListener(bool overrideConnectFailed = false) : OverrideConnectFailed(overrideConnectFailed) {}

    // Setting *result to 1 marks the packet as consumed;
    // ConsumingListenerHidesPacketsFromLaterOnes expects listeners added later not to see it.
    void OnReceive(ReceivePayload* payload, int* result) override
    {
        // The event and its packet together, so a waiter that sees one sees both.
        std::lock_guard<std::mutex> g(M);
        Events.push_back("Receive");
        Packets.push_back(Bytes(payload->pData, payload->pData + payload->Bytes));
        if (ConsumeReceives)
            *result = 1;
    }
    void OnDisconnected(Connection*) override { Add("Disconnected"); }
    void OnConnected(Connection* c) override
    {
        Add("Connected");
        // The versions are copied under the lock, so StoresThePeersVersions can read them from the
        // test thread while events still arrive.
        std::lock_guard<std::mutex> g(M);
        RemoteMajor = c->RemoteMajorVersion;
        RemoteMinor = c->RemoteMinorVersion;
        RemotePatch = c->RemotePatchVersion;
        RemoteSDK = c->RemoteSDKVersion;
    }
    // Each of these records first and then runs the base handler, so the recorded order is the
    // order in which the session raised its events.
    void OnIncomingAuthorized(Connection* c) override { Add("IncomingAuthorized"); SessionListener::OnIncomingAuthorized(c); }
    void OnOutgoingAuthorized(Connection* c) override { Add("OutgoingAuthorized"); SessionListener::OnOutgoingAuthorized(c); }
    void OnConnectFailed(Connection* c) override
    {
        Add("ConnectFailed");
        // The refusal test expects a listener that runs the base handler to record one
        // Disconnected more than a listener that skips it.
        if (!OverrideConnectFailed)
            SessionListener::OnConnectFailed(c);
    }
    void OnRejected(Connection* c) override { Add("Rejected"); SessionListener::OnRejected(c); }
    void OnHandshakeLost(Connection* c) override { Add("HandshakeLost"); SessionListener::OnHandshakeLost(c); }
    void OnAttached(Session*) override { Add("Attached"); }
    void OnDetached(Session*) override { Add("Detached"); }

    void Add(const char* e)
    {
        std::lock_guard<std::mutex> g(M);
        Events.push_back(e);
    }
    std::vector<std::string> GetEvents()
    {
        std::lock_guard<std::mutex> g(M);
        return Events;
    }
    size_t Count(const std::string& e)
    {
        std::lock_guard<std::mutex> g(M);
        size_t n = 0;
        // The bool adds as 0 or 1.
        for (auto& x : Events)
            n += x == e;
        return n;
    }
    // Waits up to the 10 s default of NetTest::WaitFor for the count to reach n.
    bool WaitFor(const std::string& e, size_t n = 1) { return NetTest::WaitFor([&] { return Count(e) >= n; }); }

    bool OverrideConnectFailed;
    bool ConsumeReceives = false;
    std::mutex M;
    std::vector<std::string> Events;
    std::vector<Bytes> Packets;
    // These stay -1 until OnConnected runs.
    int RemoteMajor = -1, RemoteMinor = -1, RemotePatch = -1;
    SDKVersion RemoteSDK;
};

// A session polled on its own thread, as the service client does.
class SessionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing the log for each test keeps log checks from matching messages left by earlier
        // tests.
        NetTest::TestLog().Clear();
        // In the order Product, Major, Minor, RequestedMinor, Patch, Build, Feature, these fields
        // give the words 0, 5, 0, 3, 1, 0, 0, which is what kHello expects the session to send.
        LocalSDKVersion.Product = 0;
        LocalSDKVersion.Major = 5;
        LocalSDKVersion.Minor = 0;
        LocalSDKVersion.RequestedMinor = 3;
        LocalSDKVersion.Patch = 1;
        LocalSDKVersion.Build = 0;
        LocalSDKVersion.Feature = 0;
        session = new Session();
    }
    void StartPolling(bool listeners = false)
    {
        poller = std::thread([this, listeners] {
            while (!stop.load())
                if (session->GetActiveCount() == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                else
                    session->Poll(listeners);
        });
    }
    // The stand-in's loop: serving rounds instead of poll rounds.
    void StartServing(UInt32 sliceMs)
    {
        poller = std::thread([this, sliceMs] {
            // The stop flag is only checked between rounds, so stopping can take up to one slice.
            while (!stop.load())
                session->Serve(sliceMs);
        });
    }
    void TearDown() override
    {
        // Stop is set before the sockets close, so the loop exits after its current round and join
        // returns. Listeners are removed only after the join, when no thread can still call them.
        stop.store(true);
        session->CloseAllSockets();
        if (poller.joinable())
            poller.join();
        for (SessionListener* l : added)
            session->RemoveListener(l);
        delete session;
        // Puts the version back to unknown, so the next test starts from the same state whatever
        // this one set.
        LocalSDKVersion.SetUnknown();
    }
    void Add(SessionListener* l)
    {
        session->AddListener(l);
        added.push_back(l);
    }
    // Listens on [::1] at a port the system picks, with l added.
    void ListenOnLoopback(SessionListener* l, unsigned short& port)
    {
        BindParameters params;
        params.Address = "::1";
        // The one-second timeout is used only for listening here; connections use ConnectTo's own
        // limit.
        params.BlockingTimeoutMs = 1000;
        ASSERT_EQ(session->ListenPacketizedTCP(params), SessionStatus_OK);
        port = session->GetListenPort();
        ASSERT_NE(port, 0);
        Add(l);
    }
    // Listeners outlive the session's use of them.
    RecordingListener& Make(bool overrideConnectFailed = false)
    {
        // owned is a fixture member and is destroyed after TearDown, so every listener outlives
        // its removal from the session.
        owned.emplace_back(new RecordingListener(overrideConnectFailed));
        return *owned.back();
    }
    SessionStatus ConnectTo(unsigned short port, bool blocking, int timeoutMs = 5000)
    {
        BindParameters params;
        params.Address = "::1";
        // The silent-service test passes 200 here and expects its blocking connect to fail once
        // the service has not answered.
        params.BlockingTimeoutMs = timeoutMs;
        return session->ConnectPacketizedTCP(params, SocketAddress(String("::1"), port), blocking);
    }
    // A blocking connection to a hand-played service that authorizes at
    // once; its end of the connection is left in peer.
    void ConnectAuthorized(NetTest::RawListener& service, NetTest::RawSocket& peer);

    Session* session = nullptr;
    std::thread poller;
    std::atomic<bool> stop{false};
    std::vector<SessionListener*> added;
    std::vector<std::unique_ptr<RecordingListener>> owned;
};

// kHello must match the words the fixture sets in LocalSDKVersion. kAuthorized carries Build 7,
// which the connect test reads back as RemoteSDKVersion.Build.
const Bytes kHello = HandshakeBytes("TavrinVR_Hello", 1, 3, 0, {0, 5, 0, 3, 1, 0, 0});
const Bytes kAuthorized = HandshakeBytes("TavrinVR_Authorized", 1, 3, 0, {0, 5, 0, 0, 1, 7, 0});

void SessionFixture::ConnectAuthorized(NetTest::RawListener& service, NetTest::RawSocket& peer)
{
    // peer is assigned on the helper thread; the join below makes it ready for the caller to use.
    std::thread fake([&] {
        peer = service.Accept();
        peer.ReceiveFrame();
        peer.SendAll(Frame(kAuthorized));
    });
    EXPECT_EQ(ConnectTo(service.Port, true), SessionStatus_OK);
    fake.join();
}

}

TEST(Handshake, RecordsHaveTheExactLayout)
{
    // Hand-built: 00 0E "TavrinVR_Hello" 0001 0003 0000 and the seven words.
    const Bytes hello = {0x00, 0x0E, 'T', 'a', 'v', 'r', 'i', 'n', 'V', 'R', '_', 'H', 'e', 'l', 'l', 'o',
                         0x00, 0x01, 0x00, 0x03, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    // RecordDefault with RequestedMinor set to 2 must give the words 0, 5, 0, 2, 1, 0, 0 at the
    // end of the hand-built bytes.
    LocalSDKVersion = SDKVersion::RecordDefault();
    LocalSDKVersion.RequestedMinor = 2;
    BitStream h;
    WriteHelloMessage(h);
    EXPECT_EQ(Bytes(h.GetBuffer(), h.GetBuffer() + h.GetByteCount()), hello);
    // 2 length bytes, 14 tag bytes, three version words and seven SDK words add up to 36.
    EXPECT_EQ(hello.size(), 36u);
    LocalSDKVersion.SetUnknown();

    BitStream a;
    // With an empty reason the tag is the authorised one, and the record uses the default words: 2
    // + 19 + 6 + 14 = 41 bytes.
    WriteAuthorizedMessage(a, String());
    EXPECT_EQ(Bytes(a.GetBuffer(), a.GetBuffer() + a.GetByteCount()), HandshakeBytes("TavrinVR_Authorized", 1, 3, 0));
    EXPECT_EQ(a.GetByteCount(), 41u);

    BitStream r;
    // A non-empty reason takes the tag's place, which is how a refusal carries IncompatibleReason.
    WriteAuthorizedMessage(r, String("nope"));
    EXPECT_EQ(Bytes(r.GetBuffer(), r.GetBuffer() + r.GetByteCount()), HandshakeBytes("nope", 1, 3, 0));
}

TEST(Handshake, ReadingFollowsTheProtocolVersion)
{
    struct Case { const char* name; Bytes bytes; bool ok; SDKVersion expect; };
    SDKVersion def = SDKVersion::RecordDefault();
    SDKVersion nines;
    nines.Product = nines.Major = nines.Minor = nines.RequestedMinor = nines.Patch = nines.Build = nines.Feature = 9;
    // Dropping the last byte leaves the seventh word half there.
    Bytes cut = HandshakeBytes("TavrinVR_Hello", 1, 3, 0, {9, 9, 9, 9, 9, 9, 9});
    cut.pop_back();
    // Under 1.2.0 the words that follow the header are not read and the defaults stay; from 1.2.1
    // on they are read.
    const Case cases[] = {
        {"1.2.0 carries no words that are read", HandshakeBytes("TavrinVR_Hello", 1, 2, 0, {9, 9, 9, 9, 9, 9, 9}), true, def},
        {"1.2.1 words are read", HandshakeBytes("TavrinVR_Hello", 1, 2, 1, {9, 9, 9, 9, 9, 9, 9}), true, nines},
        {"1.2.0 without words", HandshakeBytes("TavrinVR_Hello", 1, 2, 0, {}), true, def},
        {"1.3.0 missing the last word", cut, false, def},
        {"ends before the patch word", Bytes(cut.begin(), cut.begin() + 20), false, def},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BitStream s(c.bytes.data(), UInt32(c.bytes.size()), false);
        HelloMessage m;
        EXPECT_EQ(m.Serialize(false, s), c.ok);
        // Only the cut case is longer than 21 bytes, so only that case checks a Version that was
        // partly read.
        if (c.ok)
        {
            EXPECT_TRUE(m.Version == c.expect);
        }
        else if (c.bytes.size() > 21)
        {
            EXPECT_EQ(m.Version.Product, 9); // what was read so far stays
        }
    }
}

TEST(Handshake, HelloValidity)
{
    struct Case { const char* tag; unsigned major, minor, patch; bool valid; };
    // The tag is compared without regard to case; any patch with minor 0 to 3 passes, while minor
    // 4, major 2 or a short or empty tag fails.
    const Case cases[] = {
        {"TavrinVR_Hello", 1, 3, 0, true}, {"tavrinvr_hello", 1, 3, 0, true}, {"TavrinVR_Hello", 1, 0, 7, true},
        {"TavrinVR_Hello", 1, 3, 9, true}, {"TavrinVR_Hello", 1, 4, 0, false}, {"TavrinVR_Hello", 2, 0, 0, false},
        {"TavrinVR_Hell", 1, 3, 0, false}, {"", 1, 3, 0, false},
    };
    for (const Case& c : cases)
    {
        HelloMessage m;
        m.Tag = c.tag;
        m.ProtocolMajor = UInt16(c.major);
        m.ProtocolMinor = UInt16(c.minor);
        m.ProtocolPatch = UInt16(c.patch);
        EXPECT_EQ(m.IsValid(), c.valid) << c.tag << " " << c.major << "." << c.minor << "." << c.patch;
    }
    AuthorizedMessage a;
    a.Tag = "TAVRINVR_AUTHORIZED";
    a.ProtocolMajor = 7; // versions are not checked
    EXPECT_TRUE(a.IsValid());
}

TEST_F(SessionFixture, ConnectSendsHelloAndAuthorisationConnects)
{
    RecordingListener& listener = Make();
    Add(&listener);
    StartPolling();
    NetTest::RawListener service;

    // A second non-blocking connect made while the first is still pending also reports
    // ConnectInProgress; the service accepts only one connection.
    EXPECT_EQ(ConnectTo(service.Port, false), SessionStatus_ConnectInProgress);
    EXPECT_EQ(ConnectTo(service.Port, false), SessionStatus_ConnectInProgress);
    NetTest::RawSocket peer = service.Accept();
    ASSERT_TRUE(peer.IsOpen());
    bool ok = false;
    EXPECT_EQ(peer.ReceiveFrame(&ok), kHello);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(session->HasAuthorized());
    // Until the service answers, the connection is not listed.
    EXPECT_FALSE(session->GetConnectionAt(0));

    ASSERT_TRUE(peer.SendAll(Frame(kAuthorized)));
    ASSERT_TRUE(listener.WaitFor("Connected"));
    EXPECT_TRUE(session->HasAuthorized());
    Ptr<Connection> c = session->GetConnectionAt(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->RemoteMajorVersion, 1);
    EXPECT_EQ(c->RemoteMinorVersion, 3);
    EXPECT_EQ(c->RemoteSDKVersion.Build, 7);
    // Once a connection is authorised, any further connect answers AlreadyConnected.
    EXPECT_EQ(ConnectTo(service.Port, false), SessionStatus_AlreadyConnected);

    // Packets on the authorised connection reach the listener.
    ASSERT_TRUE(peer.SendAll(Frame({0, 3, 42})));
    ASSERT_TRUE(listener.WaitFor("Receive"));
    EXPECT_EQ(listener.Packets[0], (Bytes{0, 3, 42}));

    peer.Close();
    ASSERT_TRUE(listener.WaitFor("Disconnected"));
    EXPECT_TRUE(NetTest::WaitFor([&] { return !session->HasAuthorized(); }));
    // Attached comes from Add, and OutgoingAuthorized is raised before Connected.
    EXPECT_EQ(listener.GetEvents(), (std::vector<std::string>{"Attached", "OutgoingAuthorized", "Connected", "Receive", "Disconnected"}));
}

TEST_F(SessionFixture, BlockingConnectReturnsOkOnlyOnceListed)
{
    StartPolling();
    NetTest::RawListener service;
    std::thread fake([&] {
        NetTest::RawSocket peer = service.Accept();
        peer.ReceiveFrame();
        peer.SendAll(Frame(kAuthorized));
        // Keeps the connection open until the client closes it, so the checks below run on a live
        // connection.
        peer.WaitForPeerClose();
    });
    EXPECT_EQ(ConnectTo(service.Port, true), SessionStatus_OK);
    EXPECT_TRUE(session->HasAuthorized());
    EXPECT_TRUE(session->GetConnectionAt(0));
    session->CloseAllSockets();
    fake.join();
}

TEST_F(SessionFixture, RefusalIsLoggedAndFailsABlockingConnect)
{
    RecordingListener& simple = Make();
    RecordingListener& failedOnly = Make(true);
    Add(&simple);
    Add(&failedOnly);
    StartPolling();
    NetTest::RawListener service;
    std::thread fake([&] {
        NetTest::RawSocket peer = service.Accept();
        peer.ReceiveFrame();
        // The refusal record carries IncompatibleReason as its tag.
        peer.SendAll(Frame(HandshakeBytes(IncompatibleReason, 1, 3, 0)));
        // The client gives the rejected connection up itself.
        EXPECT_TRUE(peer.WaitForPeerClose());
    });
    EXPECT_EQ(ConnectTo(service.Port, true), SessionStatus_ConnectFailure);
    fake.join();
    EXPECT_TRUE(NetTest::TestLog().HasExact(LogType_Error,
        std::string("{ERR-001} [Session] REJECTED: TAVService did not authorize us: ") + IncompatibleReason));
    // simple runs the base OnConnectFailed and expects two Disconnected events; failedOnly skips
    // it and expects one.
    ASSERT_TRUE(simple.WaitFor("Disconnected", 2));
    ASSERT_TRUE(failedOnly.WaitFor("Disconnected", 1));
    EXPECT_EQ(simple.GetEvents(), (std::vector<std::string>{"Attached", "Rejected", "ConnectFailed", "Disconnected", "Disconnected"}));
    EXPECT_EQ(failedOnly.GetEvents(), (std::vector<std::string>{"Attached", "Rejected", "ConnectFailed", "Disconnected"}));
    EXPECT_FALSE(session->HasAuthorized());
}

TEST_F(SessionFixture, PeerClosingMidFrameLosesTheHandshake)
{
    RecordingListener& listener = Make();
    Add(&listener);
    StartPolling();
    NetTest::RawListener service;
    std::thread fake([&] {
        NetTest::RawSocket peer = service.Accept();
        peer.ReceiveFrame();
        Bytes partial = Frame(kAuthorized);
        // 10 bytes means the 4-byte prefix and 6 of the 41 payload bytes. The peer closes when the
        // thread ends, 20 ms later, with the frame incomplete.
        partial.resize(10);
        peer.SendAll(partial);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    EXPECT_EQ(ConnectTo(service.Port, true), SessionStatus_ConnectFailure);
    fake.join();
    ASSERT_TRUE(listener.WaitFor("Disconnected"));
    EXPECT_EQ(listener.GetEvents(), (std::vector<std::string>{"Attached", "HandshakeLost", "ConnectFailed", "Disconnected"}));
}

TEST_F(SessionFixture, PeerClosingMidFrameAfterAuthorisationDisconnects)
{
    RecordingListener& listener = Make();
    Add(&listener);
    StartPolling();
    NetTest::RawListener service;
    std::atomic<bool> connected{false};
    std::thread fake([&] {
        NetTest::RawSocket peer = service.Accept();
        peer.ReceiveFrame();
        peer.SendAll(Frame(kAuthorized));
        // The partial frame goes out only after the blocking connect has returned, so the close
        // hits a connection that is already authorised.
        NetTest::WaitFor([&] { return connected.load(); });
        Bytes partial = Frame(Bytes(100, 7));
        // 50 bytes means the prefix and 46 of the 100 payload bytes, so no packet may be
        // delivered.
        partial.resize(50);
        peer.SendAll(partial);
    });
    EXPECT_EQ(ConnectTo(service.Port, true), SessionStatus_OK);
    connected.store(true);
    fake.join();
    ASSERT_TRUE(listener.WaitFor("Disconnected"));
    EXPECT_EQ(listener.Count("Receive"), 0u);
}

TEST_F(SessionFixture, OversizeFrameFromTheServiceClosesTheConnection)
{
    RecordingListener& listener = Make();
    Add(&listener);
    StartPolling();
    NetTest::RawListener service;
    NetTest::RawSocket peer;
    ConnectAuthorized(service, peer);
    ASSERT_TRUE(peer.SendAll({0x00, 0x00, 0x00, 0x40, 1, 2, 3})); // 1 GiB announced
    ASSERT_TRUE(listener.WaitFor("Disconnected"));
    EXPECT_TRUE(peer.WaitForPeerClose());
    // The close must be logged with a message about the frame length.
    EXPECT_TRUE(NetTest::TestLog().Contains("[Socket] Frame length"));
    EXPECT_FALSE(session->HasAuthorized());
}

TEST_F(SessionFixture, RefusedTcpConnectIsAConnectFailure)
{
    RecordingListener& listener = Make();
    Add(&listener);
    StartPolling();
    // The port was bound moments ago and then released, so both connects should be refused.
    const unsigned short port = NetTest::UnusedPort();
    EXPECT_EQ(ConnectTo(port, true), SessionStatus_ConnectFailure);
    // Non-blocking: either refused at once or reported by the poll.
    SessionStatus s = ConnectTo(port, false);
    if (s == SessionStatus_ConnectInProgress)
        EXPECT_TRUE(listener.WaitFor("ConnectFailed"));
    else
        EXPECT_EQ(s, SessionStatus_ConnectFailure);
    EXPECT_FALSE(session->HasAuthorized());
    EXPECT_EQ(listener.Count("Connected"), 0u);
}

TEST_F(SessionFixture, SilentServiceEndsABlockingConnectAtTheTimeout)
{
    RecordingListener& listener = Make();
    Add(&listener);
    StartPolling();
    NetTest::RawListener service;
    std::thread fake([&] {
        NetTest::RawSocket peer = service.Accept();
        peer.ReceiveFrame();
        peer.WaitForPeerClose(); // never answers
    });
    // The session must give up after the 200 ms limit because the service reads the hello and
    // never answers.
    EXPECT_EQ(ConnectTo(service.Port, true, 200), SessionStatus_ConnectFailure);
    fake.join();
    EXPECT_TRUE(listener.WaitFor("Disconnected"));
    EXPECT_EQ(listener.Count("Connected"), 0u);
}

TEST_F(SessionFixture, ConsumingListenerHidesPacketsFromLaterOnes)
{
    RecordingListener& first = Make();
    RecordingListener& second = Make();
    first.ConsumeReceives = true;
    Add(&first);
    Add(&second);
    Add(&first); // no second entry
    StartPolling();
    NetTest::RawListener service;
    NetTest::RawSocket peer;
    ConnectAuthorized(service, peer);
    peer.SendAll(Frame({1, 2}));
    ASSERT_TRUE(first.WaitFor("Receive"));
    EXPECT_EQ(second.Count("Receive"), 0u);
    // A single Attached shows that adding the same listener twice was ignored.
    EXPECT_EQ(first.Count("Attached"), 1u);

    session->RemoveListener(&first);
    session->RemoveListener(&first); // unknown now: ignored
    EXPECT_EQ(first.Count("Detached"), 1u);
    // added held first twice; dropping one entry leaves TearDown one more removal of first, which
    // the session ignores just as it ignored the second removal above.
    added.erase(added.begin());
}

TEST_F(SessionFixture, CloseAllSocketsReportsDisconnection)
{
    RecordingListener& listener = Make();
    Add(&listener);
    StartPolling();
    NetTest::RawListener service;
    NetTest::RawSocket peer;
    ConnectAuthorized(service, peer);
    session->CloseAllSockets();
    ASSERT_TRUE(listener.WaitFor("Disconnected"));
    EXPECT_FALSE(session->HasAuthorized());
    EXPECT_TRUE(peer.WaitForPeerClose());
    // This fixture opened no listening socket, so the count must fall to zero.
    EXPECT_TRUE(NetTest::WaitFor([&] { return session->GetActiveCount() == 0; }));
}

TEST_F(SessionFixture, OtherTransportsDoNothing)
{
    ConnectRequest c;
    c.Transport = Transport_TCP;
    // Requests for the TCP transport through these calls succeed yet open nothing; a UDP
    // connection is not created, and an empty send sends 0 bytes.
    EXPECT_EQ(session->Connect(c), SessionStatus_OK);
    ListenRequest l;
    l.Transport = Transport_TCP;
    EXPECT_EQ(session->Listen(l), SessionStatus_OK);
    EXPECT_EQ(session->GetActiveCount(), 0);
    EXPECT_FALSE(session->CreateConnection(Transport_UDP));
    SendRequest s;
    EXPECT_EQ(session->Send(s), 0);
}

// ---------------------------------------------------------------- listening side

class ListeningFixture : public SessionFixture
{
protected:
    void Listen()
    {
        ListenOnLoopback(&listener, port);
        // A failed ASSERT in ListenOnLoopback returns only from that helper, so the fatal failure
        // is checked before the poll thread starts.
        if (!HasFatalFailure())
            StartPolling(true);
    }
    unsigned short port = 0;
    // Make runs during construction; owned belongs to the base class, so it already exists at this
    // point.
    RecordingListener& listener = Make();
};

TEST_F(ListeningFixture, HelloVersionsDecideTheAnswer)
{
    Listen();
    const Bytes authorised = HandshakeBytes("TavrinVR_Authorized", 1, 3, 0);
    const Bytes refusal = HandshakeBytes(IncompatibleReason, 1, 3, 0);
    struct Case { const char* name; Bytes hello; bool accepted; const char* log; };
    const Case cases[] = {
        {"current", HandshakeBytes("TavrinVR_Hello", 1, 3, 0), true, nullptr},
        {"lower-case tag", HandshakeBytes("tavrinvr_hello", 1, 3, 0), true, nullptr},
        {"older minor", HandshakeBytes("TavrinVR_Hello", 1, 0, 7), true, nullptr},
        {"newer patch", HandshakeBytes("TavrinVR_Hello", 1, 3, 9), true, nullptr},
        {"feature 2", HandshakeBytes("TavrinVR_Hello", 1, 3, 0, {0, 5, 0, 0, 1, 0, 2}), true,
         "[Session] WARNING: Vorn application is using a different feature version than the server (server version = 0, app version = 2)"},
        {"newer minor", HandshakeBytes("TavrinVR_Hello", 1, 4, 0), false,
         "{ERR-002} [Session] REJECTED: Vorn application is using an incompatible version 1.4.0, feature version 0 (my version=1.3.0, feature version 0)"},
        {"newer major", HandshakeBytes("TavrinVR_Hello", 2, 0, 0, {0, 5, 0, 0, 1, 0, 3}), false,
         "{ERR-002} [Session] REJECTED: Vorn application is using an incompatible version 2.0.0, feature version 3 (my version=1.3.0, feature version 0)"},
    };
    // accepted grows only for accepted hellos, so each wait looks for one more IncomingAuthorized;
    // closed grows every time, because refused clients also disconnect.
    size_t accepted = 0, closed = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clearing the log for each case lets HasExact see only this case's messages.
        NetTest::TestLog().Clear();
        NetTest::RawSocket client = NetTest::RawSocket::Connect(port);
        ASSERT_TRUE(client.IsOpen());
        ASSERT_TRUE(client.SendAll(Frame(c.hello)));
        bool ok = false;
        Bytes answer = client.ReceiveFrame(&ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(answer, c.accepted ? authorised : refusal);
        if (c.accepted)
        {
            EXPECT_TRUE(listener.WaitFor("IncomingAuthorized", ++accepted));
        }
        if (c.log)
        {
            EXPECT_TRUE(NetTest::TestLog().HasExact(LogType_Error, c.log));
        }
        client.Close();
        EXPECT_TRUE(listener.WaitFor("Disconnected", ++closed));
        // A count of 1 means only the listening socket is left open.
        EXPECT_TRUE(NetTest::WaitFor([&] { return session->GetActiveCount() == 1; }));
    }
    // Refused hellos never reach the listeners as connections.
    EXPECT_EQ(listener.Count("Connected"), accepted);
}

TEST_F(ListeningFixture, StoresThePeersVersions)
{
    Listen();
    struct Case { Bytes hello; SDKVersion expect; int minor; };
    SDKVersion def = SDKVersion::RecordDefault();
    SDKVersion read = def;
    read.RequestedMinor = 4;
    read.Build = 12;
    // The same words are sent both times; only the 1.2.1 header makes the session read them, while
    // 1.2.0 leaves the defaults.
    const Case cases[] = {
        {HandshakeBytes("TavrinVR_Hello", 1, 2, 0, {0, 5, 0, 4, 1, 12, 0}), def, 2},
        {HandshakeBytes("TavrinVR_Hello", 1, 2, 1, {0, 5, 0, 4, 1, 12, 0}), read, 2},
    };
    size_t n = 0;
    for (const Case& c : cases)
    {
        NetTest::RawSocket client = NetTest::RawSocket::Connect(port);
        ASSERT_TRUE(client.SendAll(Frame(c.hello)));
        client.ReceiveFrame();
        ASSERT_TRUE(listener.WaitFor("Connected", ++n));
        {
            // The poll thread writes these fields, so they are read under the listener's lock.
            std::lock_guard<std::mutex> g(listener.M);
            EXPECT_TRUE(listener.RemoteSDK == c.expect);
            EXPECT_EQ(listener.RemoteMinor, c.minor);
        }
        client.Close();
        ASSERT_TRUE(listener.WaitFor("Disconnected", n));
    }
}

TEST(SingleProcess, HandshakeAndPacketsStayInProcess)
{
    // In this mode sessions in the same process connect without any sockets.
    SetSingleProcess(true);
    {
        Session server, client;
        RecordingListener serverSide, clientSide;
        server.AddListener(&serverSide);
        client.AddListener(&clientSide);
        EXPECT_EQ(server.ListenPacketizedTCP(BindParameters()), SessionStatus_OK);
        EXPECT_EQ(server.GetActiveCount(), 0); // no socket at all

        EXPECT_EQ(client.ConnectPacketizedTCP(BindParameters(), SocketAddress(), true), SessionStatus_OK);
        EXPECT_TRUE(client.HasAuthorized());
        EXPECT_TRUE(server.HasAuthorized());
        EXPECT_EQ(serverSide.Count("IncomingAuthorized"), 1u);
        EXPECT_EQ(clientSide.Count("OutgoingAuthorized"), 1u);

        Ptr<Connection> c = client.GetConnectionAt(0);
        ASSERT_TRUE(c);
        const UInt8 bytes[3] = {0, 0, 7};
        SendRequest send;
        send.pConnection = c;
        send.pData = bytes;
        send.Bytes = 3;
        // Send returns the number of bytes, and the packet has reached the server's listener
        // before Send returns, so it is checked without waiting.
        EXPECT_EQ(client.Send(send), 3);
        ASSERT_EQ(serverSide.Packets.size(), 1u);
        EXPECT_EQ(serverSide.Packets[0], (Bytes{0, 0, 7}));
        // The listeners are declared after the sessions and so destroyed before them; removing
        // them here keeps the sessions from holding listeners that no longer exist.
        server.RemoveListener(&serverSide);
        client.RemoveListener(&clientSide);
    }
    {
        // Without an in-process server there is nothing to connect to.
        Session lonely;
        EXPECT_EQ(lonely.ConnectPacketizedTCP(BindParameters(), SocketAddress(), true), SessionStatus_ConnectFailure);
    }
    // Turned back off so later tests use real sockets.
    SetSingleProcess(false);
}

// ---------------------------------------------------------------- serving rounds

class ServedSession : public SessionFixture
{
protected:
    static const UInt32 SliceMs = 20;
    void Listen()
    {
        ListenOnLoopback(&listener, port);
        if (!HasFatalFailure())
            StartServing(SliceMs);
    }
    // A client through the handshake; the listener has seen it authorised.
    NetTest::RawSocket Authorised(size_t nth)
    {
        NetTest::RawSocket client = NetTest::RawSocket::Connect(port);
        bool ok = false;
        if (client.SendAll(Frame(HandshakeBytes("TavrinVR_Hello", 1, 3, 0))))
            client.ReceiveFrame(&ok);
        EXPECT_TRUE(ok);
        // nth is how many clients have been authorised so far in this test, this one included.
        EXPECT_TRUE(listener.WaitFor("IncomingAuthorized", nth));
        return client;
    }
    std::vector<Bytes> PacketsFrom(size_t first)
    {
        std::lock_guard<std::mutex> g(listener.M);
        // first is capped at the number of packets, so a start beyond the end gives an empty list
        // instead of an iterator past the end.
        return std::vector<Bytes>(listener.Packets.begin() + long(std::min(first, listener.Packets.size())),
                                  listener.Packets.end());
    }
    unsigned short port = 0;
    RecordingListener& listener = Make();
};

TEST_F(ServedSession, FramesOfTheOneClientArriveWholeAndInOrder)
{
    Listen();
    NetTest::RawSocket client = Authorised(1);
    const Bytes a = {0, 0, 1}, b = {0, 0, 2, 2}, big(300, 7);
    auto join = [](Bytes x, const Bytes& y) { x.insert(x.end(), y.begin(), y.end()); return x; };
    const Bytes fa = Frame(a), fb = Frame(b), fbig = Frame(big);
    std::vector<Bytes> bytewise;
    for (unsigned char byte : fbig)
        bytewise.push_back(Bytes{byte});
    struct Case { const char* name; std::vector<Bytes> writes; std::vector<Bytes> packets; };
    // The head of the next frame is 5 bytes, the whole prefix and one payload byte, so the rest
    // arrives in a later write.
    const Case cases[] = {
        {"a frame a write", {fa, fb}, {a, b}},
        {"two frames in one write", {join(fa, fb)}, {a, b}},
        {"a frame and the head of the next", {join(fa, Bytes(fb.begin(), fb.begin() + 5)), Bytes(fb.begin() + 5, fb.end())}, {a, b}},
        {"a frame byte by byte", bytewise, {big}},
    };
    size_t seen = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const Bytes& w : c.writes)
            ASSERT_TRUE(client.SendAll(w));
        // seen carries the packet count over from earlier cases, so each case waits only for its
        // own packets.
        ASSERT_TRUE(listener.WaitFor("Receive", seen + c.packets.size()));
        EXPECT_EQ(PacketsFrom(seen), c.packets);
        seen += c.packets.size();
    }
}

TEST_F(ServedSession, ASecondClientIsAnsweredWhileTheFirstKeepsSending)
{
    Listen();
    NetTest::RawSocket first = Authorised(1);
    // The first client never leaves its receive idle for a whole slice.
    std::atomic<bool> done(false);
    size_t sent = 0;
    std::thread sender([&] {
        const Bytes f = Frame({0, 0, 9});
        while (!done.load() && first.SendAll(f))
        {
            ++sent;
            // At 200 µs between frames, the first client keeps sending well inside each 20 ms
            // slice.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    NetTest::RawSocket second = NetTest::RawSocket::Connect(port);
    ASSERT_TRUE(second.IsOpen());
    ASSERT_TRUE(second.SendAll(Frame(HandshakeBytes("TavrinVR_Hello", 1, 3, 0))));
    bool ok = false;
    // The second client must get its answer within 3 s even though the first one never pauses.
    const Bytes answer = second.ReceiveFrame(&ok, 3000);
    done.store(true);
    sender.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(answer, HandshakeBytes("TavrinVR_Authorized", 1, 3, 0));
    EXPECT_TRUE(listener.WaitFor("IncomingAuthorized", 2));

    // Both are read while two are open, and the first alone again after.
    ASSERT_TRUE(listener.WaitFor("Receive", sent));
    const size_t before = listener.Count("Receive");
    ASSERT_TRUE(second.SendAll(Frame({0, 0, 2})));
    ASSERT_TRUE(listener.WaitFor("Receive", before + 1));
    EXPECT_EQ(PacketsFrom(before).back(), (Bytes{0, 0, 2}));
    second.Close();
    // Only the second client has closed, so one Disconnected is expected.
    ASSERT_TRUE(listener.WaitFor("Disconnected", 1));
    const size_t after = listener.Count("Receive");
    ASSERT_TRUE(first.SendAll(Frame({0, 0, 1})));
    ASSERT_TRUE(listener.WaitFor("Receive", after + 1));
    EXPECT_EQ(PacketsFrom(after).back(), (Bytes{0, 0, 1}));
}

TEST_F(ServedSession, EndsOfTheOneClientAreReportedAndTheNextIsServed)
{
    Listen();
    struct Case { const char* name; bool closedHere; };
    const Case cases[] = {{"client leaves", false}, {"closed here while its receive waits", true}};
    size_t n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NetTest::RawSocket client = Authorised(++n);
        // Let the serving round settle into the waiting receive.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * SliceMs));
        if (c.closedHere)
        {
            Ptr<Connection> connection = session->GetConnectionAt(0);
            ASSERT_TRUE(connection);
            // Closes the service's end of the connection directly, while the serving thread is
            // waiting to receive on it.
            static_cast<NetworkConnection*>(connection.GetPtr())->pSocket->Close();
            EXPECT_TRUE(client.WaitForPeerClose(3000));
        }
        else
        {
            client.Close();
        }
        ASSERT_TRUE(listener.WaitFor("Disconnected", n));
        // Back to only the listening socket before the next case begins.
        EXPECT_TRUE(NetTest::WaitFor([&] { return session->GetActiveCount() == 1; }));
    }
    // After both kinds of ending, a new client must still be authorised and its frame delivered.
    NetTest::RawSocket next = Authorised(++n);
    const size_t before = listener.Count("Receive");
    ASSERT_TRUE(next.SendAll(Frame({0, 0, 5})));
    ASSERT_TRUE(listener.WaitFor("Receive", before + 1));
    EXPECT_EQ(PacketsFrom(before), (std::vector<Bytes>{{0, 0, 5}}));
}
