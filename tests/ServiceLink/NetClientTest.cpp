// The service client: request bytes against hand-built fixtures, decoding
// of hand-built replies, fallbacks, push notifications, reconnects, and the
// whole flow against the stand-in service process.

#include "ServiceLink/TAV_NetClient.h"
#include "Foundation/TAV_Timer.h"

#include "NetTestSupport.h"
#include "Support/StandInProcess.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <thread>
#include <vector>
#include <sys/mman.h>

using namespace TAV;
using namespace TAV::Net;
using TAV::Service::NetClient;
using TAV::Service::HmdCreateInfo;
using NetTest::Bytes;
using NetTest::Frame;
using NetTest::HandshakeBytes;
using NetTest::PutText;
using NetTest::PutU32;

namespace {

// Copies the double's bit pattern into an integer and emits it most significant byte first, so
// 10.0 goes out as 40 24 00 00 00 00 00 00. The bytes must match what the client writes for its
// number arguments.
void PutDouble(Bytes& b, double v)
{
    unsigned long long u;
    std::memcpy(&u, &v, 8);
    for (int i = 7; i >= 0; --i)
        b.push_back((u >> (8 * i)) & 0xFF);
}

// Sends the float's bit pattern through PutU32, so floats use the same byte order as the 32-bit
// integers around them in the HMD record.
void PutFloat(Bytes& b, float v)
{
    unsigned u;
    std::memcpy(&u, &v, 4);
    PutU32(b, u);
}

// Builds an unframed message: a zero byte, the kind byte, the name as PutText writes it, then the
// raw argument bytes. The tests use kind 1 for calls that wait for a reply, and kind 0 for one-way
// sends and service pushes.
Bytes Rpc(unsigned kind, const std::string& name, const Bytes& args = {})
{
    Bytes b = {0, static_cast<unsigned char>(kind)};
    PutText(b, name);
    b.insert(b.end(), args.begin(), args.end());
    return b;
}

// A reply is the two bytes 0 and 3 followed by the result payload. Exchange adds the frame around
// it.
Bytes Result(const Bytes& bits = {})
{
    Bytes b = {0, 3};
    b.insert(b.end(), bits.begin(), bits.end());
    return b;
}

// A reply with marker 2 and no payload. Each value test sends it to see which fallback a call
// returns when the service has no handler.
const Bytes kNoHandler = {0, 2};

// Kernel and client per test; the kernel's shutdown destroys the client.
class ClientFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shared log is cleared so the log searches in each test match only that test's lines.
        NetTest::TestLog().Clear();
        System::Init(&NetTest::TestLog(), DefaultAllocator::InitInstance());
        // Records the local SDK version. TearDown resets it with SetUnknown, so no test sees a
        // version set by an earlier one.
        LocalSDKVersion = SDKVersion::RecordDefault();
    }
    void TearDown() override
    {
        // Destroying the system also destroys the client, so the next check expects no instance to
        // be left.
        System::Destroy();
        EXPECT_EQ(NetClient::GetInstanceIfCreated(), nullptr);
        LocalSDKVersion.SetUnknown();
        // Client() changes a static port, so it is put back here and the next test starts from the
        // default.
        NetClient::SetServicePort(NetClient::DefaultServicePort);
    }
    NetClient* Client(unsigned short port)
    {
        NetClient::SetServicePort(port);
        return NetClient::GetInstance();
    }
};

// The service side played by hand on a raw socket.
class RawServiceFixture : public ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        client = Client(listener.Port);
        // Connect(true) runs on this thread while this thread plays the service: it accepts, keeps
        // the client's hello frame, and answers with the authorized handshake at version 1.3.0.
        std::thread accept([this] {
            peer = listener.Accept();
            bool ok = false;
            hello = peer.ReceiveFrame(&ok);
            peer.SendAll(Frame(HandshakeBytes("TavrinVR_Authorized", 1, 3, 0)));
        });
        ASSERT_TRUE(client->Connect(true));
        // Joined only after Connect returns, so peer and hello are set before any test body reads
        // them.
        accept.join();
        ASSERT_TRUE(client->IsConnected(false, false));
    }

    // Runs one client operation on another thread (the GUI thread's role)
    // while this thread answers with the given reply; returns the request.
    template<class F>
    Bytes Exchange(F operation, const Bytes* reply)
    {
        // The call waits for its reply, and only this thread can send one, so the operation must
        // run on its own thread.
        auto done = std::async(std::launch::async, operation);
        bool ok = false;
        Bytes request = peer.ReceiveFrame(&ok);
        EXPECT_TRUE(ok);
        // A null reply leaves the call unanswered. The timeout test uses this to let the call run
        // out its wait.
        if (reply)
        {
            EXPECT_TRUE(peer.SendAll(Frame(*reply)));
        }
        // Waiting here means any result the lambda stores is set when Exchange returns. get() also
        // rethrows anything the operation threw.
        done.get();
        return request;
    }

    // The next request the service sees; proves an earlier operation sent nothing.
    Bytes NextRequest()
    {
        // ShutdownServer is a one-way send. The peer's next frame is therefore Shutdown_1 only if
        // nothing else was queued before it, which is how tests prove a call sent nothing.
        auto done = std::async(std::launch::async, [this] { client->ShutdownServer(); });
        bool ok = false;
        Bytes request = peer.ReceiveFrame(&ok);
        done.get();
        return request;
    }

    NetTest::RawListener listener;
    NetTest::RawSocket peer;
    Bytes hello;
    NetClient* client = nullptr;
};

}

TEST(ServiceKeys, IsServiceKeyTable)
{
    using TAV::Service::NetSessionCommon;
    // Each case gives an id, a key and whether IsServiceKey should accept it. A "server:" prefix
    // is accepted for any id, even -1 and 12. It is case sensitive ("Server:" fails) and must
    // start the key ("xserver:" fails). Bare keys depend on the pair: LoggingMask passes with 8
    // but not with 12.
    struct Case { int kind; const char* key; bool expected; };
    const Case cases[] = {
        {1, "ReleaseLegacySensors", true}, {2, "ReleaseLegacySensors", false},
        {0, "CameraSerial", true}, {0, "CameraUUID", true}, {5, "CameraSerial", false},
        {3, "CenterPupilDepth", true}, {8, "LoggingMask", true}, {3, "loggingmask", false},
        {4, "NeckModelVector3f", true}, {9, "NeckModelVector3f", true}, {6, "ReleaseZeph2Sensors", true},
        {7, "server:", true}, {7, "server:anything at all", true}, {7, "xserver:anything", false},
        {12, "LoggingMask", false}, {12, "server:LoggingMask", true}, {-1, "server:CameraSerial", true},
        {0, "Server:CameraSerial", false}, {0, "", false}, {0, nullptr, false},
    };
    // A null key is printed as "(null)" so that case's failure message can still be built.
    for (const Case& c : cases)
        EXPECT_EQ(NetSessionCommon::IsServiceKey(c.kind, c.key), c.expected) << c.kind << " " << (c.key ? c.key : "(null)");
    // StripServerPrefix drops exactly the "server:" prefix and returns a key without one
    // unchanged.
    EXPECT_STREQ(NetSessionCommon::StripServerPrefix("server:CameraSerial"), "CameraSerial");
    EXPECT_STREQ(NetSessionCommon::StripServerPrefix("CameraSerial"), "CameraSerial");
}

TEST_F(ClientFixture, FallbacksWithoutAService)
{
    // UnusedPort gives a port with no listener, so every call below takes its no-service path.
    NetClient* c = Client(NetTest::UnusedPort());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(NetClient::GetInstanceIfCreated(), c);
    EXPECT_FALSE(c->IsConnected(false, false));
    EXPECT_FALSE(c->IsConnected(true, true));
    const char* def = "fallback";
    // With no service the given default pointer itself comes back, not a copy. A null default
    // gives an empty string instead.
    EXPECT_EQ(c->GetStringValue(-1, "server:CameraSerial", def), def);
    EXPECT_STREQ(c->GetStringValue(-1, "server:CameraSerial", nullptr), "");
    EXPECT_TRUE(c->GetBoolValue(-1, "ReleaseLegacySensors", true));
    EXPECT_EQ(c->GetIntValue(-1, "k", 7), 7);
    EXPECT_EQ(c->GetNumberValue(-1, "RSWakeupMins", 10.0), 10.0);
    double values[3];
    // GetNumberValues returns a count of 0 and writes nothing when it cannot ask.
    EXPECT_EQ(c->GetNumberValues(-1, "NeckModelVector3f", values, 3), 0);
    EXPECT_FALSE(c->SetBoolValue(-1, "ReleaseZeph2Sensors", true));
    EXPECT_EQ(c->Hmd_Detect(), -1);
    HmdCreateInfo info;
    // A failed create still sets NetId to -1, so callers never see a stale id.
    EXPECT_FALSE(c->Hmd_Create(0, &info));
    EXPECT_EQ(info.NetId, -1);
    HMDInfo hmd;
    EXPECT_FALSE(c->Hmd_GetHmdInfo(1, &hmd));
    bool a = true, b = true, d = true;
    // A failed GetDriverMode leaves all three outputs as they were; they were set to true
    // beforehand to detect any write.
    EXPECT_FALSE(c->GetDriverMode(a, b, d));
    EXPECT_TRUE(a && b && d);
    EXPECT_FALSE(c->SetDriverMode(true, true));
    EXPECT_FALSE(c->ShutdownServer());
    EXPECT_EQ(c->LatencyUtil_GetResultsString(), nullptr);
    int major = 9, minor = 9, patch = 9;
    // The outputs were set to 9 first. A failure must leave major at 9, proving nothing was
    // written.
    EXPECT_FALSE(c->GetRemoteProtocolVersion(major, minor, patch));
    EXPECT_EQ(major, 9);
    c->GetLocalProtocolVersion(major, minor, patch);
    // The version is packed as major*100+minor*10+patch, so 1.3.0 gives 100+30+0 = 130. This
    // matches the handshake version the raw fixture answers with.
    EXPECT_EQ(major * 100 + minor * 10 + patch, 130);
}

TEST_F(RawServiceFixture, HelloCarriesTheLocalVersion)
{
    // The client's hello must equal these bytes exactly, including the trailing bytes given to
    // HandshakeBytes.
    EXPECT_EQ(hello, HandshakeBytes("TavrinVR_Hello", 1, 3, 0, {0, 5, 0, 0, 1, 0, 0}));
    int major, minor, patch;
    // After the handshake, the remote version is the one the fixture sent, 1.3.0, which packs to
    // 130.
    ASSERT_TRUE(client->GetRemoteProtocolVersion(major, minor, patch));
    EXPECT_EQ(major * 100 + minor * 10 + patch, 130);
}

TEST_F(RawServiceFixture, ValueCallsEncodeArgumentsAndDecodeReplies)
{
    Bytes minusOne;
    // An id of -1 goes out as four 0xFF bytes, so each argument list starts from this.
    PutU32(minusOne, 0xFFFFFFFFul);

    // GetStringValue_1: i32 id, key, default; reply a string.
    {
        Bytes args = minusOne;
        PutText(args, "server:CameraSerial");
        PutText(args, "none");
        Bytes replyBits;
        PutText(replyBits, "WM123");
        const Bytes reply = Result(replyBits);
        std::string got;
        // The request bytes must be id, key, default in that order. The string reply "WM123" is
        // what the call returns.
        EXPECT_EQ(Exchange([&] { got = client->GetStringValue(-1, "server:CameraSerial", "none"); }, &reply),
                  Rpc(1, "GetStringValue_1", args));
        EXPECT_EQ(got, "WM123");
        // With no handler, GetStringValue returns its own default, "none".
        Exchange([&] { got = client->GetStringValue(-1, "server:CameraSerial", "none"); }, &kNoHandler);
        EXPECT_EQ(got, "none");
    }
    // GetBoolValue_1: the default travels as one bit after the key.
    {
        Bytes args = minusOne;
        PutText(args, "ReleaseLegacySensors");
        // The default true travels as 0x80, the top bit of one byte. The reply byte 1 is read back
        // as true.
        args.push_back(0x80);
        const Bytes reply = Result({1});
        bool got = false;
        EXPECT_EQ(Exchange([&] { got = client->GetBoolValue(-1, "ReleaseLegacySensors", true); }, &reply),
                  Rpc(1, "GetBoolValue_1", args));
        EXPECT_TRUE(got);
        // With no handler, GetBoolValue gives false, not the caller's default of true.
        Exchange([&] { got = client->GetBoolValue(-1, "ReleaseLegacySensors", true); }, &kNoHandler);
        EXPECT_FALSE(got);
    }
    // GetIntValue_1
    {
        Bytes args;
        PutU32(args, 5);
        PutText(args, "K");
        PutU32(args, 7);
        Bytes bits;
        // 0xFFFFFFFD is read back as the signed value -3, so replies are decoded as signed 32-bit
        // integers.
        PutU32(bits, 0xFFFFFFFDul);
        const Bytes reply = Result(bits);
        int got = 0;
        EXPECT_EQ(Exchange([&] { got = client->GetIntValue(5, "K", 7); }, &reply), Rpc(1, "GetIntValue_1", args));
        EXPECT_EQ(got, -3);
        // With no handler, GetIntValue returns its default of 7.
        Exchange([&] { got = client->GetIntValue(5, "K", 7); }, &kNoHandler);
        EXPECT_EQ(got, 7);
    }
    // GetNumberValue_1
    {
        Bytes args = minusOne;
        PutText(args, "RSWakeupMins");
        PutDouble(args, 10.0);
        Bytes bits;
        PutDouble(bits, 12.5);
        const Bytes reply = Result(bits);
        double got = 0;
        EXPECT_EQ(Exchange([&] { got = client->GetNumberValue(-1, "RSWakeupMins", 10.0); }, &reply),
                  Rpc(1, "GetNumberValue_1", args));
        EXPECT_EQ(got, 12.5);
        // With no handler, GetNumberValue gives 0.0, not its default of 10.0, unlike GetIntValue
        // above.
        Exchange([&] { got = client->GetNumberValue(-1, "RSWakeupMins", 10.0); }, &kNoHandler);
        EXPECT_EQ(got, 0.0);
    }
    // GetNumberValues_1: the count is cut to the capacity; a negative count gives 0.
    {
        Bytes args = minusOne;
        PutText(args, "NeckModelVector3f");
        PutU32(args, 3);
        Bytes bits;
        // The reply claims 5 values and carries all 5: 0.5, 1.0, 1.5, 2.0, 2.5.
        PutU32(bits, 5);
        for (int i = 1; i <= 5; ++i)
            PutDouble(bits, i * 0.5);
        const Bytes reply = Result(bits);
        double values[3] = {0, 0, 0};
        int n = -1;
        EXPECT_EQ(Exchange([&] { n = client->GetNumberValues(-1, "NeckModelVector3f", values, 3); }, &reply),
                  Rpc(1, "GetNumberValues_1", args));
        // Only the capacity of 3 is kept, so values[2] holds the third value, 1.5.
        EXPECT_EQ(n, 3);
        EXPECT_EQ(values[2], 1.5);
        Bytes negative;
        PutU32(negative, 0xFFFFFFFFul);
        const Bytes reply2 = Result(negative);
        Exchange([&] { n = client->GetNumberValues(-1, "NeckModelVector3f", values, 3); }, &reply2);
        // A count of 0xFFFFFFFF reads as -1 and is turned into 0.
        EXPECT_EQ(n, 0);
        Bytes shortBits;
        PutU32(shortBits, 3);
        PutDouble(shortBits, 4.0);
        const Bytes reply3 = Result(shortBits);
        Exchange([&] { n = client->GetNumberValues(-1, "NeckModelVector3f", values, 3); }, &reply3);
        // The reply claims 3 values but carries only one double, so the result counts only the
        // values actually read.
        EXPECT_EQ(n, 1);
    }
}

TEST_F(RawServiceFixture, SignalsCarryTheirArguments)
{
    Bytes minusOne;
    PutU32(minusOne, 0xFFFFFFFFul);
    // Each case pairs a one-way setter with the exact frame it must send. The loop reads one frame
    // per call, so no call may wait for a reply.
    struct Case { const char* name; std::function<bool()> op; Bytes expected; };
    Bytes setBool = minusOne;
    PutText(setBool, "ReleaseZeph2Sensors");
    // The set value travels as the byte 1, not the 0x80 bit pattern used for the GetBoolValue
    // default.
    setBool.push_back(1);
    Bytes setNumber = minusOne;
    PutText(setNumber, "RSWakeupMins");
    PutDouble(setNumber, 20.0);
    Bytes setNumbers = minusOne;
    PutText(setNumbers, "NeckModelVector3f");
    PutU32(setNumbers, 2);
    PutDouble(setNumbers, 0.25);
    PutDouble(setNumbers, -1.0);
    Bytes setString;
    PutU32(setString, 3);
    PutText(setString, "Name");
    // A null string is sent as an empty text, which is what the "null string" case expects.
    PutText(setString, "");
    Bytes setInt = minusOne;
    PutText(setInt, "server:LoggingMask");
    PutU32(setInt, 0x300);
    const double two[2] = {0.25, -1.0};
    const Case cases[] = {
        {"bool", [&] { return client->SetBoolValue(-1, "ReleaseZeph2Sensors", true); }, Rpc(0, "SetBoolValue_1", setBool)},
        {"number", [&] { return client->SetNumberValue(-1, "RSWakeupMins", 20.0); }, Rpc(0, "SetNumberValue_1", setNumber)},
        {"numbers", [&] { return client->SetNumberValues(-1, "NeckModelVector3f", two, 2); }, Rpc(0, "SetNumberValues_1", setNumbers)},
        {"null string", [&] { return client->SetStringValue(3, "Name", nullptr); }, Rpc(0, "SetStringValue_1", setString)},
        {"int", [&] { return client->SetIntValue(-1, "server:LoggingMask", 0x300); }, Rpc(0, "SetIntValue_1", setInt)},
        {"shutdown", [&] { return client->ShutdownServer(); }, Rpc(0, "Shutdown_1")},
    };
    // Each op must report success at once, and its frame must be the next one the peer reads, in
    // the order of the table.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.op());
        bool ok = false;
        EXPECT_EQ(peer.ReceiveFrame(&ok), c.expected);
    }
}

TEST_F(ClientFixture, SegmentNamesOfEveryKindTheSharedMemoryCallTakes)
{
    struct Case { std::string Name; bool Valid; };
    // Names of 1 to 254 bytes may hold spaces, braces and a run of three dots. Empty names, "."
    // and ".." are refused. Names with a slash, names of 255 bytes, and names with an embedded NUL
    // are also refused.
    const Case cases[] = {
        {"TavStandIn_1_Hmd", true},
        {"with space", true},
        {"Seg {1}: Hmd", true},
        {"...", true},
        {std::string(254, 'n'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"../etc/passwd", false},
        {std::string(255, 'n'), false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name.size() > 20 ? std::to_string(c.Name.size()) + " bytes" : c.Name);
        // The String is built from data and size so the embedded NUL case keeps its third byte
        // instead of stopping at the NUL.
        EXPECT_EQ(NetClient::IsValidSegmentName(String(c.Name.data(), c.Name.size())), c.Valid);
    }
}

TEST_F(RawServiceFixture, HmdCallsEncodeAndDecode)
{
    // Hmd_Create_1: i32 index, i32 pid; reply id and the two segment names.
    Bytes args;
    PutU32(args, 0);
    // The process id of the caller travels as the second argument.
    PutU32(args, unsigned(::getpid()));
    Bytes bits;
    PutU32(bits, 4);
    PutText(bits, "Seg_Hmd");
    PutText(bits, "Seg_Camera");
    Bytes reply = Result(bits);
    HmdCreateInfo info;
    bool ok = false;
    // The reply holds the id 4 and then the tracking and camera segment names, which land in the
    // matching fields.
    EXPECT_EQ(Exchange([&] { ok = client->Hmd_Create(0, &info); }, &reply), Rpc(1, "Hmd_Create_1", args));
    EXPECT_TRUE(ok);
    EXPECT_EQ(info.NetId, 4);
    EXPECT_STREQ(info.TrackingStateSharedName.ToCStr(), "Seg_Hmd");
    EXPECT_STREQ(info.CameraStateSharedName.ToCStr(), "Seg_Camera");

    // The names come through as sent, whatever they hold: the HMD state
    // judges them, so that it can release the HMD once when they are unusable.
    {
        Bytes odd;
        PutU32(odd, 5);
        PutText(odd, "../etc/passwd");
        PutText(odd, "Seg {x}: cam");
        reply = Result(odd);
        HmdCreateInfo other;
        // A path-like name and one with braces are still copied as sent, and the create succeeds.
        Exchange([&] { ok = client->Hmd_Create(0, &other); }, &reply);
        EXPECT_TRUE(ok);
        EXPECT_EQ(other.NetId, 5);
        EXPECT_STREQ(other.TrackingStateSharedName.ToCStr(), "../etc/passwd");
        EXPECT_STREQ(other.CameraStateSharedName.ToCStr(), "Seg {x}: cam");
    }
    // Only the id: the second name's length cannot be read.
    Bytes idOnly;
    // A reply that carries only an id fails the whole create.
    PutU32(idOnly, 0xFFFFFFFFul);
    reply = Result(idOnly);
    HmdCreateInfo none;
    Exchange([&] { ok = client->Hmd_Create(0, &none); }, &reply);
    EXPECT_FALSE(ok);

    // Hmd_ConfigureTracking_1, Hmd_SetEnabledCaps_1, Hmd_GetLastError_1.
    Bytes cfg;
    PutU32(cfg, 4);
    PutU32(cfg, 0x7);
    PutU32(cfg, 0x1);
    // A reply byte of 1 makes ConfigureTracking return true.
    reply = Result({1});
    EXPECT_EQ(Exchange([&] { ok = client->Hmd_ConfigureTracking(4, 0x7, 0x1); }, &reply), Rpc(1, "Hmd_ConfigureTracking_1", cfg));
    EXPECT_TRUE(ok);
    Bytes caps;
    PutU32(caps, 4);
    PutU32(caps, 0x90);
    Bytes capsReply;
    PutU32(capsReply, 0x80);
    reply = Result(capsReply);
    unsigned got = 0;
    // The call returns the caps the service reports, 0x80, not the 0x90 it asked for.
    EXPECT_EQ(Exchange([&] { got = client->Hmd_SetEnabledCaps(4, 0x90); }, &reply), Rpc(1, "Hmd_SetEnabledCaps_1", caps));
    EXPECT_EQ(got, 0x80u);

    // An id of -1 returns the text kept locally without asking the service.
    client->SetLastErrorText(String("local text"));
    EXPECT_STREQ(client->Hmd_GetLastError(-1), "local text");
    Bytes errBits;
    PutText(errBits, "service text");
    reply = Result(errBits);
    std::string err;
    Exchange([&] { err = client->Hmd_GetLastError(4); }, &reply);
    EXPECT_EQ(err, "service text");
    // With no handler, the last text kept, "service text", is returned again.
    Exchange([&] { err = client->Hmd_GetLastError(4); }, &kNoHandler);
    EXPECT_EQ(err, "service text");

    // Nothing is sent for these.
    EXPECT_FALSE(client->Hmd_AttachToWindow(4, nullptr));
    UInt8 rgb[3];
    EXPECT_FALSE(client->LatencyUtil_ProcessInputs(rgb));
    // The next frame being Shutdown_1 proves the two calls above wrote nothing to the socket.
    EXPECT_EQ(NextRequest(), Rpc(0, "Shutdown_1"));
}

TEST_F(RawServiceFixture, DriverModeCalls)
{
    Bytes minusOne;
    PutU32(minusOne, 0xFFFFFFFFul);
    Bytes three;
    // The three u32 values 1, 0 and 2 are read as true, false and true, so any nonzero value
    // counts as true.
    PutU32(three, 1);
    PutU32(three, 0);
    PutU32(three, 2);
    Bytes reply = Result(three);
    bool a = false, b = true, c = false, ok = false;
    EXPECT_EQ(Exchange([&] { ok = client->GetDriverMode(a, b, c); }, &reply), Rpc(1, "GetDriverMode_1", minusOne));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c);

    Bytes two;
    PutU32(two, 0);
    PutU32(two, 0);
    reply = Result(two);
    a = b = c = true;
    // A reply with two values instead of three makes the call fail and leaves the outputs
    // untouched.
    Exchange([&] { ok = client->GetDriverMode(a, b, c); }, &reply);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(a && b && c); // untouched

    Bytes setArgs = minusOne;
    PutU32(setArgs, 1);
    PutU32(setArgs, 0);
    Bytes yes;
    PutU32(yes, 1);
    reply = Result(yes);
    // SetDriverMode sends id -1 and then the two flags as u32 values 1 and 0. A reply of 1 is
    // success.
    EXPECT_EQ(Exchange([&] { ok = client->SetDriverMode(true, false); }, &reply), Rpc(1, "SetDriverMode_1", setArgs));
    EXPECT_TRUE(ok);
    // With no handler, SetDriverMode reports failure.
    Exchange([&] { ok = client->SetDriverMode(true, false); }, &kNoHandler);
    EXPECT_FALSE(ok);
}

TEST_F(RawServiceFixture, HmdDescriptionReadsInWireOrder)
{
    // Fields are appended in the exact order the client reads them. The values are distinct so a
    // field read from the wrong place shows up in the checks below.
    Bytes rec;
    PutText(rec, "Product");
    PutText(rec, "Maker");
    PutU32(rec, 11);     // unnamed
    PutU32(rec, 7);      // HmdType
    PutU32(rec, 1920);
    PutU32(rec, 1080);
    PutU32(rec, 1); PutU32(rec, 2); PutU32(rec, 3);
    PutU32(rec, 90);     // DisplayRotation
    PutFloat(rec, 0.125f); PutFloat(rec, 0.0625f); PutFloat(rec, 0.001f); PutFloat(rec, 0.035f); PutFloat(rec, 0.0635f);
    PutU32(rec, 100); PutU32(rec, 200); // desktop
    PutU32(rec, 3);      // shutter
    PutFloat(rec, 0.013f); PutFloat(rec, 0.00003f); PutFloat(rec, 0.0131f); PutFloat(rec, 0.0f); PutFloat(rec, 0.0023f);
    PutText(rec, "Display");
    PutU32(rec, 8);      // DisplayId
    PutText(rec, "SERIAL000001");
    rec.push_back(1);    // DisplayFlag
    PutU32(rec, 0x1234); PutU32(rec, 0x21);
    PutFloat(rec, 2.5f); PutFloat(rec, 1.25f); PutFloat(rec, 0.4f); PutFloat(rec, 0.9f);
    PutU32(rec, 2); PutU32(rec, 12);
    PutFloat(rec, 0.5f); PutFloat(rec, 0.25f); PutFloat(rec, 0.75f); PutFloat(rec, 1.0f);

    Bytes args;
    PutU32(args, 4);
    Bytes reply = Result(rec);
    HMDInfo info;
    bool ok = false;
    EXPECT_EQ(Exchange([&] { ok = client->Hmd_GetHmdInfo(4, &info); }, &reply), Rpc(1, "Hmd_GetHmdInfo_1", args));
    EXPECT_TRUE(ok);
    EXPECT_STREQ(info.ProductName.ToCStr(), "Product");
    EXPECT_EQ(info.ServiceValue0, 11);
    EXPECT_EQ(info.HmdType, 7);
    EXPECT_EQ(info.Resolution.w, 1920);
    EXPECT_EQ(info.DisplayValues[2], 3);
    EXPECT_EQ(info.DisplayRotation, 90);
    EXPECT_EQ(info.ScreenSize.h, 0.0625f);
    EXPECT_EQ(info.DesktopY, 200);
    EXPECT_EQ(info.PixelPersistence, 0.0023f);
    EXPECT_STREQ(info.DisplayName.ToCStr(), "Display");
    EXPECT_EQ(info.DisplayId, 8);
    EXPECT_STREQ(info.Serial.ToCStr(), "SERIAL000001");
    EXPECT_TRUE(info.DisplayFlag);
    EXPECT_EQ(info.ProductId, 0x21);
    EXPECT_EQ(info.FrustumFarZ, 2.5f);
    EXPECT_EQ(info.FrustumHFov, 1.25f);
    EXPECT_EQ(info.FrustumNearZ, 0.4f);
    EXPECT_EQ(info.FrustumVFov, 0.9f);
    EXPECT_EQ(info.FirmwareMinor, 12);
    EXPECT_EQ(info.PanelExtra[3], 1.0f);
    // LocalValue is not in the record, so its value 1 comes from the HMDInfo defaults, not from
    // the reply.
    EXPECT_EQ(info.LocalValue, 1); // never on the wire

    // Writing gives the same bytes back.
    BitStream written;
    // Writing the decoded info must reproduce the reply payload byte for byte, which checks that
    // reading and writing agree on the field order.
    TAV::Service::NetSessionCommon::StreamHMDInfo(written, info, true);
    EXPECT_EQ(Bytes(written.GetBuffer(), written.GetBuffer() + written.GetByteCount()), rec);

    // A reply that ends right after HmdType.
    Bytes cut(rec.begin(), rec.begin() + 2 + 7 + 2 + 5 + 8);
    reply = Result(cut);
    HMDInfo partial;
    // Fields that were set before the call tell apart the fields the failed read reset from the
    // ones it left alone.
    partial.ScreenGap = 0.5f;
    partial.DisplayName = "before";
    Exchange([&] { ok = client->Hmd_GetHmdInfo(4, &partial); }, &reply);
    EXPECT_FALSE(ok);
    // Fields read before the cut are kept. Resolution, VendorId, ShutterType and DisplayFlag read
    // 0 or false, while ScreenGap and DisplayName keep their earlier values.
    EXPECT_EQ(partial.HmdType, 7);
    EXPECT_EQ(partial.Resolution.w, 0);
    EXPECT_EQ(partial.VendorId, 0);
    EXPECT_EQ(partial.ShutterType, 0);
    EXPECT_FALSE(partial.DisplayFlag);
    EXPECT_EQ(partial.ScreenGap, 0.5f);
    EXPECT_STREQ(partial.DisplayName.ToCStr(), "before");
}

TEST_F(RawServiceFixture, PushNotificationsReachTheirHandlersOnTheClientThread)
{
    Bytes two;
    PutU32(two, 2);
    // Pushes are sent with no request outstanding, so only the client thread can pick them up.
    ASSERT_TRUE(peer.SendAll(Frame(Rpc(0, "HMDCountUpdate_1", two))));
    Bytes log;
    PutU32(log, 257);
    PutText(log, "x");
    ASSERT_TRUE(peer.SendAll(Frame(Rpc(0, "DefaultLogOutput_1", log))));
    ASSERT_TRUE(peer.SendAll(Frame(Rpc(0, "LatencyTesterAvailable_1", {1}))));
    // A push with no handler is sent last. The exchanges that follow show it did not break the
    // connection.
    ASSERT_TRUE(peer.SendAll(Frame(Rpc(0, "NobodyListens_1", {1}))));

    // The tester push is handled first, then the log push must appear as an error line with the
    // "[From Service] " prefix.
    ASSERT_TRUE(NetTest::WaitFor([&] { return client->IsLatencyTesterAvailable(); }));
    ASSERT_TRUE(NetTest::WaitFor([&] { return NetTest::TestLog().HasExact(LogType_Error, "[From Service] x"); }));
    // The log line must be written on the client's own thread, not on a caller's.
    EXPECT_EQ(NetTest::TestLog().ThreadOf("[From Service] x"), client->GetOSHandle());
    // The pushed count is answered without asking the service.
    EXPECT_EQ(client->Hmd_Detect(), 2);

    // With the tester announced, the latency call goes out with the time.
    Bytes rgb = Result({10, 20, 30});
    UInt8 colour[3] = {0, 0, 0};
    bool ok = false;
    Bytes request = Exchange([&] { ok = client->LatencyUtil_ProcessInputs(colour); }, &rgb);
    EXPECT_TRUE(ok);
    EXPECT_EQ(colour[2], 30);
    // The request is 2 header bytes, 2 bytes of length plus 27 bytes for the name, and then 8
    // bytes of time. That is why only the first 31 bytes are compared with Rpc.
    ASSERT_EQ(request.size(), 2u + 2u + 27u + 8u);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 31), Rpc(1, "LatencyUtil_ProcessInputs_1"));
    EXPECT_EQ(NextRequest(), Rpc(0, "Shutdown_1")); // Hmd_Detect sent nothing
}

TEST_F(RawServiceFixture, CountIsAskedAgainAfterAReconnect)
{
    Bytes one;
    PutU32(one, 1);
    Bytes reply = Result(one);
    int count = 0;
    // The first Hmd_Detect asks the service. The second returns the kept count of 1 without
    // sending anything.
    EXPECT_EQ(Exchange([&] { count = client->Hmd_Detect(); }, &reply), Rpc(1, "Hmd_Detect_1"));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(client->Hmd_Detect(), 1);

    // After a disconnect the kept count must not be reused. Waiting for the peer to see the close
    // makes sure the old socket is gone before a new one is accepted.
    client->Disconnect();
    EXPECT_TRUE(peer.WaitForPeerClose());
    EXPECT_TRUE(NetTest::WaitFor([&] { return !client->IsConnected(false, false); }));
    // The accept runs on its own thread because IsConnected(true, true) reconnects and waits for
    // the handshake answer that this thread sends.
    std::thread accept([this] {
        peer = listener.Accept();
        peer.ReceiveFrame();
        peer.SendAll(Frame(HandshakeBytes("TavrinVR_Authorized", 1, 3, 0)));
    });
    EXPECT_TRUE(client->IsConnected(true, true));
    accept.join();
    Bytes three;
    PutU32(three, 3);
    reply = Result(three);
    // After the reconnect, Hmd_Detect sends a request again and returns the new count of 3.
    EXPECT_EQ(Exchange([&] { count = client->Hmd_Detect(); }, &reply), Rpc(1, "Hmd_Detect_1"));
    EXPECT_EQ(count, 3);
}

TEST_F(RawServiceFixture, StalledReplyEndsAtTheTimeoutAndDropsTheConnection)
{
    // 300 ms keeps the unanswered call short. The call returns its default of 42, logs the missing
    // reply, and closes the socket.
    client->GetRPC()->SetCallTimeout(300);
    int got = 0;
    Bytes request = Exchange([&] { got = client->GetIntValue(-1, "k", 42); }, nullptr);
    EXPECT_EQ(got, 42);
    EXPECT_TRUE(peer.WaitForPeerClose());
    EXPECT_TRUE(NetTest::TestLog().Contains("[RPC1] No reply to \"GetIntValue_1\""));
    EXPECT_TRUE(NetTest::WaitFor([&] { return !client->IsConnected(false, false); }));
}

// The caller reads its own reply off the socket: what arrives with it, in
// pieces, or after it must still reach its handlers.
TEST_F(RawServiceFixture, PushesAndSplitFramesAroundACallerReadReply)
{
    Bytes seven;
    PutU32(seven, 7);
    Bytes ninetyNine;
    PutU32(ninetyNine, 99);
    int got = 0;
    {
        // A push in the same segment as the reply, ahead of it.
        auto done = std::async(std::launch::async, [&] { got = client->GetIntValue(-1, "k", 1); });
        bool ok = false;
        peer.ReceiveFrame(&ok);
        ASSERT_TRUE(ok);
        Bytes both = Frame(Rpc(0, "HMDCountUpdate_1", seven));
        const Bytes reply = Frame(Result(ninetyNine));
        both.insert(both.end(), reply.begin(), reply.end());
        ASSERT_TRUE(peer.SendAll(both));
        done.get();
    }
    EXPECT_EQ(got, 99);
    // The push read together with the reply must still have been handled, since Hmd_Detect returns
    // 7 without asking.
    EXPECT_EQ(client->Hmd_Detect(), 7); // the pushed count, nothing asked

    {
        // The reply split inside its length prefix, the rest sent later.
        auto done = std::async(std::launch::async, [&] { got = client->GetIntValue(-1, "k", 1); });
        bool ok = false;
        peer.ReceiveFrame(&ok);
        ASSERT_TRUE(ok);
        Bytes three;
        PutU32(three, 3);
        const Bytes reply = Frame(Result(three));
        // Only the first 2 bytes of the frame are sent, then a pause of 60 ms, so the caller sees
        // a partial frame and must wait for the rest.
        ASSERT_TRUE(peer.SendAll(Bytes(reply.begin(), reply.begin() + 2)));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_TRUE(peer.SendAll(Bytes(reply.begin() + 2, reply.end())));
        done.get();
    }
    EXPECT_EQ(got, 3);

    // A push after the last call, with no call to follow, still arrives.
    ASSERT_TRUE(peer.SendAll(Frame(Rpc(0, "LatencyTesterAvailable_1", {1}))));
    EXPECT_TRUE(NetTest::WaitFor([&] { return client->IsLatencyTesterAvailable(); }));
    EXPECT_EQ(NextRequest(), Rpc(0, "Shutdown_1")); // Hmd_Detect sent nothing
}

// ---------------------------------------------------------------- against the stand-in

TEST_F(ClientFixture, WholeFlowAgainstTheStandIn)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start());
    NetClient* c = Client(service.Port);
    ASSERT_TRUE(c->Connect(true));
    EXPECT_TRUE(c->IsConnected(false, false));
    EXPECT_TRUE(NetTest::WaitFor([&] { return NetTest::TestLog().Contains("[From Service] Stand-in tracking service ready"); }));
    EXPECT_EQ(c->Hmd_Detect(), 1);

    HmdCreateInfo create;
    ASSERT_TRUE(c->Hmd_Create(0, &create));
    ASSERT_NE(create.NetId, -1);
    HMDInfo info;
    ASSERT_TRUE(c->Hmd_GetHmdInfo(create.NetId, &info));
    EXPECT_EQ(info.HmdType, 7);
    EXPECT_STREQ(info.ProductName.ToCStr(), "Tavrin Vorn Zeph2");
    EXPECT_EQ(info.Resolution.w, 1920);
    EXPECT_EQ(info.ShutterType, 3);
    EXPECT_EQ(info.ProductId, 0x21);

    // The tracking segment is written continuously by the two-counter protocol.
    const std::string path = std::string("/") + create.TrackingStateSharedName.ToCStr();
    int fd = ::shm_open(path.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    // 1184 bytes are mapped read-only. The code below uses two int counters at offset 0 and then
    // two 512-byte slots from offset 8; the slot is picked by the low bit of counter 1.
    void* map = ::mmap(nullptr, 1184, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    const volatile int* counters = static_cast<const volatile int*>(map);
    const int first = counters[1];
    // The counter must move more than 2 past its first value, which shows the writer is updating
    // the segment.
    EXPECT_TRUE(NetTest::WaitFor([&] { return counters[1] > first + 2; }));
    unsigned char slot[512];
    for (;;)
    {
        // Counter 1 is loaded with acquire, then slot (e & 1) is copied. The copy is kept only if
        // counter 0 then equals e, so a copy taken while that slot changed is thrown away and read
        // again.
        const int e = __atomic_load_n(&static_cast<const int*>(map)[1], __ATOMIC_ACQUIRE);
        std::memcpy(slot, static_cast<const unsigned char*>(map) + 8 + (e & 1) * 512, 512);
        if (__atomic_load_n(&static_cast<const int*>(map)[0], __ATOMIC_ACQUIRE) == e)
            break;
    }
    unsigned status;
    std::memcpy(&status, slot + 264, 4);
    EXPECT_EQ(status, 0xA7u);
    double sampleTime, w;
    std::memcpy(&sampleTime, slot + 152, 8);
    std::memcpy(&w, slot + 24, 8);
    // The sample time is compared with this process's clock with a 30-second margin, which only
    // checks that both use the same clock.
    EXPECT_NEAR(sampleTime, Timer::GetSeconds(), 30.0); // same clock, not a speed check
    EXPECT_GT(w, 0.9);
    ::munmap(map, 1184);
    ::close(fd);

    // Settings round trip through the service.
    EXPECT_TRUE(c->SetNumberValue(-1, "RSWakeupMins", 25.0));
    // The value set just before comes back from the service, 25.0, instead of the default.
    EXPECT_EQ(c->GetNumberValue(-1, "RSWakeupMins", 10.0), 25.0);
    EXPECT_STREQ(c->GetStringValue(-1, "server:CameraFirmwareVersion", ""), "1.7");
    double neck[3];
    EXPECT_EQ(c->GetNumberValues(-1, "NeckModelVector3f", neck, 3), 3);
    // After setting the mode to (true, false), GetDriverMode must report the driver present, the
    // mode true and hide false.
    EXPECT_TRUE(c->SetDriverMode(true, false));
    bool present = false, mode = false, hide = true;
    EXPECT_TRUE(c->GetDriverMode(present, mode, hide));
    EXPECT_TRUE(present && mode && !hide);

    // After the release the service removes the segment. shm_open failing then shows that, polled
    // because the removal is not waited for.
    c->Hmd_Release(create.NetId);
    EXPECT_TRUE(NetTest::WaitFor([&] {
        int gone = ::shm_open(path.c_str(), O_RDONLY, 0);
        if (gone >= 0)
            ::close(gone);
        return gone < 0;
    }));
}

// Callers on several threads take turns reading their replies; each gets
// its own answer and the client thread still sees the service's pushes.
TEST_F(ClientFixture, CallsFromSeveralThreadsEachGetTheirOwnAnswer)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start());
    NetClient* c = Client(service.Port);
    ASSERT_TRUE(c->Connect(true));
    ASSERT_TRUE(c->SetNumberValue(-1, "RSWakeupMins", 25.0));
    std::atomic<int> wrong(0);
    std::vector<std::thread> callers;
    // Four threads make 100 calls each on the same client. Any reply that does not match the value
    // its own call asked for counts as wrong.
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
            {
                // One thread only for strings: their cache is shared.
                if (t != 0 ? c->GetNumberValue(-1, "RSWakeupMins", 1.0) != 25.0
                           : std::strcmp(c->GetStringValue(-1, "server:CameraFirmwareVersion", ""), "1.7") != 0)
                    ++wrong;
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // After 400 mixed calls the connection must still be up.
    EXPECT_TRUE(c->IsConnected(false, false));
}

TEST_F(ClientFixture, FallbacksWhenTheStandInDropsMidCall)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start({"--drop-after", "1"}));
    NetClient* c = Client(service.Port);
    ASSERT_TRUE(c->Connect(true));
    // The first call is answered, and its reply is the default 5.
    EXPECT_EQ(c->GetIntValue(-1, "anything", 5), 5); // first call answered with the default
    // The second call's connection drops: the reply is empty.
    EXPECT_EQ(c->GetNumberValue(-1, "RSWakeupMins", 10.0), 0.0);
    EXPECT_TRUE(NetTest::WaitFor([&] { return !c->IsConnected(false, false); }));
    // The next call reconnects and is dropped again: an empty reply reads as false.
    EXPECT_FALSE(c->GetBoolValue(-1, "ReleaseLegacySensors", true));
}

TEST_F(ClientFixture, MalformedFramesCloseTheConnectionWithoutHarm)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start({"--malformed"}));
    NetClient* c = Client(service.Port);
    c->Connect(true);
    EXPECT_TRUE(NetTest::WaitFor([&] { return NetTest::TestLog().Contains("[Socket] Frame length"); }));
    EXPECT_TRUE(NetTest::WaitFor([&] { return !c->IsConnected(false, false); }));
    // After the drop, calls fall back to their defaults.
    EXPECT_EQ(c->GetIntValue(-1, "k", 9), 9);
}

TEST_F(ClientFixture, StalledStandInCallFallsBack)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start({"--stall", "GetDriverMode_1"}));
    NetClient* c = Client(service.Port);
    ASSERT_TRUE(c->Connect(true));
    c->GetRPC()->SetCallTimeout(300);
    bool a = true, b = true, d = true;
    EXPECT_FALSE(c->GetDriverMode(a, b, d));
    EXPECT_TRUE(a && b && d);
    // After the time-out the next call falls back at once; the client
    // reconnects at its own pace and later calls are answered normally.
    const UInt64 start = Timer::GetMonotonicNanoseconds();
    EXPECT_FALSE(c->SetDriverMode(false, false));
    // The next call must return in under 250 ms (250 x 1000 x 1000 ns), which is less than one
    // timeout, so it cannot be waiting for a reply.
    EXPECT_LT(Timer::GetMonotonicNanoseconds() - start, 250ull * 1000 * 1000);
    // Polling until SetDriverMode succeeds shows that the client reconnects on its own later.
    EXPECT_TRUE(NetTest::WaitFor([&] { return c->SetDriverMode(false, false); }));
}

TEST_F(ClientFixture, ReconnectsAfterTheStandInIsKilledAndRestarted)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start());
    const unsigned short port = service.Port;
    NetClient* c = Client(port);
    // IsConnected(true, true) connects here without an explicit Connect.
    ASSERT_TRUE(c->IsConnected(true, true));
    service.Kill();
    ASSERT_TRUE(NetTest::WaitFor([&] { return !c->IsConnected(false, false); }));
    // With the process killed, calls return their defaults.
    EXPECT_EQ(c->GetIntValue(-1, "k", 3), 3); // service absent: fallback

    TAV::Test::StandInProcess again;
    ASSERT_TRUE(again.Start({}, port));
    // The failed reconnect above paces the next ones.
    EXPECT_TRUE(NetTest::WaitFor([&] { return c->IsConnected(true, true); }));
    EXPECT_EQ(c->Hmd_Detect(), 1);
}

TEST_F(ClientFixture, NonBlockingConnectsFromTheInitFlags)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start());
    NetClient* c = Client(service.Port);
    // With the init flags passed here, Connect returns true while the connect is still in
    // progress. The wait below is then needed before the connection can be seen.
    c->ApplyInitParams(0x2, 0);
    EXPECT_TRUE(c->Connect(true)); // in progress counts as success
    EXPECT_TRUE(NetTest::WaitFor([&] { return c->IsConnected(false, false); }));
    EXPECT_TRUE(c->Connect(true)); // already connected
}

TEST_F(ClientFixture, ShutdownWhileConnectedEndsTheClientThread)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start());
    NetClient* c = Client(service.Port);
    ASSERT_TRUE(c->Connect(true));
    // One running thread, the client's own, is expected while connected.
    EXPECT_EQ(Thread::GetRunningThreadCount(), 1u);
    System::Destroy();
    EXPECT_EQ(NetClient::GetInstanceIfCreated(), nullptr);
    EXPECT_EQ(Thread::GetRunningThreadCount(), 0u);
    // Init is run again so TearDown's Destroy and its null-instance check have a live system to
    // work on.
    System::Init(&NetTest::TestLog(), DefaultAllocator::InitInstance());
}

TEST_F(ClientFixture, StandInDriverAndValueSwitches)
{
    struct Case
    {
        std::vector<std::string> Args;
        bool Present, Extended, Hide, SetSucceeds;
    };
    const Case cases[] = {
        {{}, true, false, false, true},
        {{"--no-driver"}, false, false, false, true},
        {{"--extended", "--hide-legacy"}, true, true, true, true},
        {{"--driver-fails", "--extended"}, true, true, false, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(k.Args));
        TAV::Test::StandInProcess service;
        ASSERT_TRUE(service.Start(k.Args));
        NetClient* c = Client(service.Port);
        ASSERT_TRUE(c->Connect(true));
        // Each output starts as the opposite of the expected value, so every one must be written
        // by GetDriverMode.
        bool present = !k.Present, mode = !k.Extended, hide = !k.Hide;
        ASSERT_TRUE(c->GetDriverMode(present, mode, hide));
        EXPECT_EQ(present, k.Present);
        EXPECT_EQ(mode, k.Extended);
        EXPECT_EQ(hide, k.Hide);
        // The change asks for the opposite of each current setting, so an accepted change flips
        // the mode and a refused one leaves it.
        EXPECT_EQ(c->SetDriverMode(!k.Extended, !k.Hide), k.SetSucceeds);
        ASSERT_TRUE(c->GetDriverMode(present, mode, hide));
        // A refused change leaves the driver as it was.
        EXPECT_EQ(mode, k.SetSucceeds ? !k.Extended : k.Extended);
        EXPECT_TRUE(NetTest::WaitFor([&] { return service.OutputContains("driver mode"); }));
        c->Disconnect();
    }

    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start({"--value", "RSWakeupMins=0", "--value", "server:ServiceRunningTime=90000.5"}));
    NetClient* c = Client(service.Port);
    ASSERT_TRUE(c->Connect(true));
    EXPECT_EQ(c->GetNumberValue(-1, "RSWakeupMins", 10.0), 0.0);
    EXPECT_EQ(c->GetNumberValue(-1, "server:ServiceRunningTime", 0.0), 90000.5);
    EXPECT_TRUE(c->SetBoolValue(-1, "ReleaseLegacySensors", false));
    EXPECT_TRUE(NetTest::WaitFor([&] { return service.OutputContains("set ReleaseLegacySensors = false"); }));
}

TEST_F(ClientFixture, StandInKeepsTheHmdUntilEveryCreateIsReleased)
{
    TAV::Test::StandInProcess service;
    ASSERT_TRUE(service.Start());
    NetClient* c = Client(service.Port);
    ASSERT_TRUE(c->Connect(true));
    HmdCreateInfo first, second;
    ASSERT_TRUE(c->Hmd_Create(0, &first));
    ASSERT_TRUE(c->Hmd_Create(0, &second));
    // Both creates on index 0 get the same id, so one HMD is shared.
    EXPECT_EQ(first.NetId, second.NetId);
    const std::string path = "/" + std::string(first.TrackingStateSharedName.ToCStr());
    auto exists = [&] {
        const int fd = ::shm_open(path.c_str(), O_RDONLY, 0);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    };
    c->Hmd_Release(second.NetId);
    // This round trip makes the service finish handling the release before the segment is checked,
    // so exists() cannot race with it.
    c->Hmd_GetLastError(first.NetId); // a round trip behind the release
    EXPECT_TRUE(exists());
    c->Hmd_Release(first.NetId);
    // Only after the last create is released does the segment go away.
    EXPECT_TRUE(NetTest::WaitFor([&] { return !exists(); }));
}
