// The stand-in service as a real process, checked byte for byte against
// frames built by hand, and against the session of this library.

#include "ServiceLink/TAV_Session.h"

#include "NetTestSupport.h"
#include "Support/StandInProcess.h"

#include <fcntl.h>
#include <sys/mman.h>

using namespace TAV;
using namespace TAV::Net;
using NetTest::Bytes;
using NetTest::Frame;
using NetTest::HandshakeBytes;

namespace {

::testing::Environment* const kKernel = ::testing::AddGlobalTestEnvironment(new NetTest::KernelEnvironment);

// A session polled on its own thread while it has connections, as the
// service client does.
struct PolledSession
{
    // The polling thread starts in the member initializer. It sleeps 2 ms while the session has no
    // active connections and polls otherwise, until Stop is set.
    PolledSession()
        : Poller([this] {
              while (!Stop.load())
                  if (TheSession.GetActiveCount() == 0)
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  else
                      TheSession.Poll(false);
          })
    {
    }
    // Joining here means an assertion that returns early never leaves a joinable thread behind,
    // which would end the process.
    ~PolledSession() { Finish(); }

    // A blocking connection to the service on [::1]:port.
    SessionStatus Connect(unsigned short port)
    {
        BindParameters params;
        params.Address = "::1";
        // The final true asks for the blocking connect. The 5000 ms value is given to the socket
        // as its blocking timeout.
        params.BlockingTimeoutMs = 5000;
        return TheSession.ConnectPacketizedTCP(params, SocketAddress(String("::1"), port), true);
    }

    // Stops polling and closes every socket.
    void Finish()
    {
        // Finish can run twice, once by hand and once from the destructor; after the first join,
        // the thread is no longer joinable and the second call returns here.
        if (!Poller.joinable())
            return;
        // Stop is raised before the sockets are closed, so the loop ends at its next check instead
        // of going on polling.
        Stop.store(true);
        TheSession.CloseAllSockets();
        Poller.join();
    }

    Session TheSession;
    std::atomic<bool> Stop{false};
    // Declared last, so TheSession and Stop already exist when the thread starts using them.
    std::thread Poller;
};

// A signal payload is the bytes 0 and 0, then the name written by PutText, then the encoded
// arguments. Call differs only in its second byte, which is 1. The tests below expect a reply
// frame for a call but none for a signal.
Bytes Signal(const std::string& name, const Bytes& args)
{
    Bytes b = {0, 0};
    NetTest::PutText(b, name);
    b.insert(b.end(), args.begin(), args.end());
    return b;
}

Bytes Call(const std::string& name, const Bytes& args = {})
{
    Bytes b = {0, 1};
    NetTest::PutText(b, name);
    b.insert(b.end(), args.begin(), args.end());
    return b;
}

// Connects and completes the handshake by hand; returns the socket after
// the four push notifications have been read.
NetTest::RawSocket HandshakeWith(unsigned short port, std::vector<Bytes>* pushes = nullptr)
{
    NetTest::RawSocket s = NetTest::RawSocket::Connect(port);
    EXPECT_TRUE(s.IsOpen());
    // The hello is sent framed. The authorization that comes back must match byte for byte before
    // the pushes are read.
    EXPECT_TRUE(s.SendAll(Frame(HandshakeBytes("TavrinVR_Hello", 1, 3, 0, {0, 5, 0, 3, 1, 0, 0}))));
    bool ok = false;
    EXPECT_EQ(s.ReceiveFrame(&ok), HandshakeBytes("TavrinVR_Authorized", 1, 3, 0));
    EXPECT_TRUE(ok);
    // Exactly four pushes follow the authorization. Reading them here keeps them from being
    // mistaken for the reply to the first call a test makes.
    for (int i = 0; i < 4; ++i)
    {
        Bytes p = s.ReceiveFrame(&ok);
        EXPECT_TRUE(ok);
        if (pushes)
            pushes->push_back(p);
    }
    return s;
}

// Sends one framed call and returns the next frame received, so it assumes nothing else arrives in
// between.
Bytes Ask(NetTest::RawSocket& s, const Bytes& call)
{
    EXPECT_TRUE(s.SendAll(Frame(call)));
    bool ok = false;
    Bytes reply = s.ReceiveFrame(&ok);
    EXPECT_TRUE(ok);
    return reply;
}

}

TEST(StandIn, AnswersTheHandshakeAndPushesItsState)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start());
    std::vector<Bytes> pushes;
    NetTest::RawSocket s = HandshakeWith(service.Port, &pushes);

    // The log push is expected as a 32-bit value followed by the text, built with the same helpers
    // used for the arguments.
    Bytes logText;
    NetTest::PutU32(logText, 256);
    NetTest::PutText(logText, "Stand-in tracking service ready\n");
    Bytes one;
    NetTest::PutU32(one, 1);
    const std::vector<Bytes> expected = {
        Signal("InitialServerState_1", {0}),
        Signal("LatencyTesterAvailable_1", {0}),
        Signal("HMDCountUpdate_1", one),
        Signal("DefaultLogOutput_1", logText),
    };
    EXPECT_EQ(pushes, expected);
    EXPECT_TRUE(NetTest::WaitFor([&] { return service.OutputContains("client authorised (protocol 1.3.0, SDK 5.0)"); }));
}

TEST(StandIn, RefusesAHelloOfANewerProtocol)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start());
    NetTest::RawSocket s = NetTest::RawSocket::Connect(service.Port);
    ASSERT_TRUE(s.SendAll(Frame(HandshakeBytes("TavrinVR_Hello", 1, 4, 0))));
    bool ok = false;
    EXPECT_EQ(s.ReceiveFrame(&ok), HandshakeBytes(IncompatibleReason, 1, 3, 0));
    EXPECT_TRUE(ok);
}

TEST(StandIn, CallsAreAnsweredInTheWireFormat)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start());
    NetTest::RawSocket s = HandshakeWith(service.Port);

    // Hmd_Detect_1: [0][3] and the i32 count 1.
    EXPECT_EQ(Ask(s, Call("Hmd_Detect_1")), (Bytes{0, 3, 0, 0, 0, 1}));
    // A name without a handler: exactly [0][2].
    EXPECT_EQ(Ask(s, Call("NoSuchCall_1")), (Bytes{0, 2}));

    // GetNumberValue_1 of an unknown key answers the default (1.5 = 3FF8...).
    Bytes args;
    // The arguments are a 32-bit value, the key text and an eight-byte default. The reply is 0, 3
    // followed by those same eight bytes.
    NetTest::PutU32(args, 0xFFFFFFFFul);
    NetTest::PutText(args, "NoSuchKey");
    const Bytes onePointFive = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
    args.insert(args.end(), onePointFive.begin(), onePointFive.end());
    Bytes expect = {0, 3};
    expect.insert(expect.end(), onePointFive.begin(), onePointFive.end());
    EXPECT_EQ(Ask(s, Call("GetNumberValue_1", args)), expect);

    // A setting sent as a signal comes back from its getter.
    Bytes set;
    NetTest::PutU32(set, 0xFFFFFFFFul);
    NetTest::PutText(set, "RSWakeupMins");
    const Bytes twenty = {0x40, 0x34, 0, 0, 0, 0, 0, 0}; // 20.0
    set.insert(set.end(), twenty.begin(), twenty.end());
    // A signal gets no reply, so the next frame read is the getter's answer. The 1.5 default is
    // ignored because the key now holds 20.0.
    ASSERT_TRUE(s.SendAll(Frame(Signal("SetNumberValue_1", set))));
    Bytes get;
    NetTest::PutU32(get, 0xFFFFFFFFul);
    NetTest::PutText(get, "RSWakeupMins");
    get.insert(get.end(), onePointFive.begin(), onePointFive.end());
    expect = {0, 3};
    expect.insert(expect.end(), twenty.begin(), twenty.end());
    EXPECT_EQ(Ask(s, Call("GetNumberValue_1", get)), expect);

    // GetBoolValue_1 takes its default as a single bit after the key.
    Bytes boolArgs;
    NetTest::PutU32(boolArgs, 0xFFFFFFFFul);
    NetTest::PutText(boolArgs, "ReleaseLegacySensors");
    // 0x80 sets only the highest bit, which is read as true. The reply's third byte gives the
    // result as 1 or 0.
    boolArgs.push_back(0x80);
    EXPECT_EQ(Ask(s, Call("GetBoolValue_1", boolArgs)), (Bytes{0, 3, 1}));
    boolArgs.back() = 0x00;
    EXPECT_EQ(Ask(s, Call("GetBoolValue_1", boolArgs)), (Bytes{0, 3, 0}));

    // No HMD described before one is created: an empty result.
    Bytes id;
    NetTest::PutU32(id, 1);
    EXPECT_EQ(Ask(s, Call("Hmd_GetHmdInfo_1", id)), (Bytes{0, 3}));
    EXPECT_TRUE(NetTest::WaitFor([&] { return service.OutputContains("call Hmd_Detect_1"); }));
}

TEST(StandIn, CompletesTheHandshakeWithTheSession)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start());
    // LocalSDKVersion is global state, so it is set before connecting and reset with SetUnknown at
    // the end, keeping other tests unaffected.
    LocalSDKVersion = SDKVersion::RecordDefault();
    PolledSession polled;
    Session& session = polled.TheSession;
    EXPECT_EQ(polled.Connect(service.Port), SessionStatus_OK);
    Ptr<Connection> c = session.GetConnectionAt(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->RemoteMajorVersion, 1);
    EXPECT_EQ(c->RemoteMinorVersion, 3);
    EXPECT_EQ(c->RemotePatchVersion, 0);
    EXPECT_TRUE(c->RemoteSDKVersion == SDKVersion::RecordDefault());

    // Stopping the service ends the link. The polling thread must notice this before the session
    // stops reporting authorization.
    service.Stop();
    EXPECT_TRUE(NetTest::WaitFor([&] { return !session.HasAuthorized(); }));
    polled.Finish();
    LocalSDKVersion.SetUnknown();
}

TEST(StandIn, RefuseSwitchMakesTheSessionFail)
{
    TAV::Test::StandInProcess service;
    // With --refuse the connect fails, and the session logs the rejection together with the reason
    // it received.
    ASSERT_TRUE(service.Start({"--refuse"}));
    NetTest::TestLog().Clear();
    PolledSession polled;
    EXPECT_EQ(polled.Connect(service.Port), SessionStatus_ConnectFailure);
    EXPECT_TRUE(NetTest::TestLog().Contains("{ERR-001} [Session] REJECTED: TAVService did not authorize us: Incompatible protocol version."));
    polled.Finish();
}

TEST(StandIn, OnceExitsWhenTheClientLeaves)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start({"--once"}));
    {
        NetTest::RawSocket s = HandshakeWith(service.Port);
    }
    EXPECT_TRUE(service.HasExited(10000));
    EXPECT_TRUE(WIFEXITED(service.GetExitStatus()));
    EXPECT_EQ(WEXITSTATUS(service.GetExitStatus()), 0);
}

// A killed stand-in cannot remove its tracking segments: its helper does,
// once the process has gone, and no other name with a prefix alike.
TEST(StandIn, SegmentsOfAKilledRunAreRemovedByItsHelper)
{
    // The pid makes the prefix unique to this test process, so parallel runs do not collide.
    const std::string own = "TavStandInTest_" + std::to_string(::getpid()) + "_";
    const std::vector<std::vector<std::string>> runs = {{}, {"--segment-prefix", own}};
    for (const std::vector<std::string>& extra : runs)
    {
        SCOPED_TRACE(extra.empty() ? "default names" : "own prefix");
        TAV::Test::StandInProcess service;
        ASSERT_TRUE(service.Start(extra));
        const std::string prefix = extra.empty() ? "TavStandIn_" + std::to_string(service.GetPid()) + "_" : own;
        // Alike in prefix, but no name the stand-in gives: left alone.
        const std::string bystander = "/" + prefix + "1_HmdCopy";
        // O_EXCL makes a name left over from another run fail the assertion instead of being
        // reused. Unlinking it by hand at the end also proves the helper left it in place.
        const int fd = ::shm_open(bystander.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        {
            NetTest::RawSocket s = HandshakeWith(service.Port);
            Bytes args;
            NetTest::PutU32(args, 0);
            NetTest::PutU32(args, uint32_t(::getpid()));
            Ask(s, Call("Hmd_Create_1", args));
        }
        // On Linux, a POSIX shared memory object named /x appears as /dev/shm/x, so access can
        // check whether it exists by path.
        const std::string hmd = "/dev/shm/" + prefix + "1_Hmd", camera = "/dev/shm/" + prefix + "1_Camera";
        EXPECT_EQ(::access(hmd.c_str(), F_OK), 0) << service.GetOutput();
        EXPECT_EQ(::access(camera.c_str(), F_OK), 0);
        service.Kill();
        // These checks run right after Kill, so they count on the helper having removed the
        // segments by the time Kill returns.
        EXPECT_NE(::access(hmd.c_str(), F_OK), 0);
        EXPECT_NE(::access(camera.c_str(), F_OK), 0);
        EXPECT_EQ(::shm_unlink(bystander.c_str()), 0);
    }
}

TEST(StandIn, BadCommandLineIsRefused)
{
    TAV::Test::StandInProcess service;
    // A count that is not a number makes Start fail and the process exit, with the reason in its
    // output.
    EXPECT_FALSE(service.Start({"--drop-after", "many"}));
    EXPECT_TRUE(service.HasExited(10000));
    EXPECT_TRUE(NetTest::WaitFor([&] { return service.OutputContains("--drop-after needs a count"); }));
}

TEST(StandIn, BadHeadsetDisplaySwitchesAreRefused)
{
    const struct { std::vector<std::string> args; const char* message; } cases[] = {
        {{"--display-name"}, "--display-name needs a text"},
        {{"--desktop-x", "left"}, "--desktop-x needs a number"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.message);
        TAV::Test::StandInProcess service;
        EXPECT_FALSE(service.Start(k.args));
        EXPECT_TRUE(service.HasExited(10000));
        EXPECT_TRUE(NetTest::WaitFor([&] { return service.OutputContains(k.message); }));
    }
}

TEST(StandIn, BadValueSwitchIsRefused)
{
    // Each value is missing an equals sign, a key or a value, or has a value that is not a number.
    for (const char* bad : {"RSWakeupMins", "=3", "RSWakeupMins=", "RSWakeupMins=ten"})
    {
        SCOPED_TRACE(bad);
        TAV::Test::StandInProcess service;
        EXPECT_FALSE(service.Start({"--value", bad}));
        EXPECT_TRUE(service.HasExited(10000));
        EXPECT_TRUE(NetTest::WaitFor([&] { return service.OutputContains("--value needs KEY=NUMBER"); }));
    }
}
