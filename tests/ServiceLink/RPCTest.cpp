/*
 * Checks that the call plug-in sends each call to the handler registered under exactly that name,
 * that any other name gets the no-handler reply, and that adding or removing a handler between
 * calls changes what the next call finds. The fixture drives the session from the test's own
 * thread: Pump runs serving rounds and checks a condition after each one. Meanwhile a raw socket
 * sends the hello and then framed calls, and reads the framed replies.
 */
#include "ServiceLink/TAV_RPC1.h"

#include "NetTestSupport.h"

using namespace TAV;
using namespace TAV::Net;
using NetTest::Bytes;
using NetTest::Frame;
using NetTest::HandshakeBytes;

namespace {

::testing::Environment* const kKernel = ::testing::AddGlobalTestEnvironment(new NetTest::KernelEnvironment);

// Answers with its tag and the first argument byte.
void TaggedEcho(void* object, BitStream* in, BitStream* out, ReceivePayload*)
{
    UInt8 first = 0;
    in->Read(first);
    // object is the UInt8 that Register stored in the handler, so the reply's first data byte
    // shows which registration answered.
    out->Write(*static_cast<UInt8*>(object));
    out->Write(first);
}

// A listening session with the call plug-in, driven from the test's thread;
// a raw client plays the calling side.
class RPC1Serving : public ::testing::Test
{
protected:
    void SetUp() override
    {
        session = new Session();
        rpc = new Plugins::RPC1();
        session->AddListener(rpc);
        BindParameters params;
        params.Address = "::1";
        params.BlockingTimeoutMs = 20; // the poll round
        ASSERT_EQ(session->ListenPacketizedTCP(params), SessionStatus_OK);
        client = NetTest::RawSocket::Connect(session->GetListenPort());
        ASSERT_TRUE(client.SendAll(Frame(HandshakeBytes("TavrinVR_Hello", 1, 3, 0))));
        // The first frame that comes back is the handshake answer; the session must count as
        // authorised before any call is made.
        ASSERT_TRUE(Pump([&] { return !Take().empty(); })); // the authorisation
        ASSERT_TRUE(session->HasAuthorized());
    }
    void TearDown() override
    {
        client.Close();
        session->RemoveListener(rpc);
        delete rpc;
        delete session;
    }
    // Serving rounds until the condition holds.
    bool Pump(const std::function<bool()>& done)
    {
        // 200 rounds of 20 ms give roughly four seconds, plus the short reads, before Pump gives
        // up.
        for (int round = 0; round < 200; ++round)
        {
            session->Serve(20);
            if (done())
                return true;
        }
        return false;
    }
    // A whole frame from the service if one is there, else nothing.
    Bytes Take()
    {
        bool ok = false;
        // The 5 ms limit keeps the wait short when no frame has arrived yet, so control soon
        // returns to the next serving round.
        Bytes frame = client.ReceiveFrame(&ok, 5);
        return ok ? frame : Bytes();
    }
    Bytes Call(const Bytes& payload)
    {
        Bytes reply;
        // The assignment inside the condition keeps the last frame read, so reply holds the answer
        // once Pump stops.
        if (!client.SendAll(Frame(payload)) || !Pump([&] { return !(reply = Take()).empty(); }))
            ADD_FAILURE() << "no reply";
        return reply;
    }
    static Bytes CallBytes(const std::string& name, const Bytes& args)
    {
        // A call starts with the bytes 0, 1, then the name as length-prefixed text, then the
        // argument bytes. The cases expect a reply to begin 0, 3 and a call with no handler to be
        // answered 0, 2.
        Bytes b = {0, 1};
        NetTest::PutText(b, name);
        b.insert(b.end(), args.begin(), args.end());
        return b;
    }
    void Register(const char* name, UInt8* tag)
    {
        Plugins::BlockingHandler h;
        h.Object = tag;
        h.Function = &TaggedEcho;
        // The test fails here if AddBlockingHandler refuses the registration.
        ASSERT_TRUE(rpc->AddBlockingHandler(String(name), h));
    }

    Session* session = nullptr;
    Plugins::RPC1* rpc = nullptr;
    NetTest::RawSocket client;
};

TEST_F(RPC1Serving, CallsFindTheirHandlerByName)
{
    UInt8 first = 0x11, second = 0x22;
    Register("Echo_1", &first);
    const Bytes noHandler = {0, 2};
    struct Case { const char* name; Bytes call; Bytes reply; };
    // Hits and misses alternate so that a miss must not disturb the next lookup. The cut-short
    // case announces a 6-byte name but only "Echo" follows before the packet ends.
    const Case cases[] = {
        {"registered", CallBytes("Echo_1", {5}), {0, 3, 0x11, 5}},
        {"the same name again", CallBytes("Echo_1", {6}), {0, 3, 0x11, 6}},
        {"same length, another name", CallBytes("Echo_2", {6}), noHandler},
        {"a prefix of the name", CallBytes("Echo", {6}), noHandler},
        {"the name once more", CallBytes("Echo_1", {7}), {0, 3, 0x11, 7}},
        {"name cut short by the packet's end", {0, 1, 0, 6, 'E', 'c', 'h', 'o'}, noHandler},
        {"empty name", CallBytes("", {1}), noHandler},
        {"after the empty name", CallBytes("Echo_1", {8}), {0, 3, 0x11, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(c.call), c.reply);
    }

    // A handler replaced or removed between calls is what the next call finds.
    rpc->RemoveBlockingHandler(String("Echo_1"));
    EXPECT_EQ(Call(CallBytes("Echo_1", {9})), noHandler);
    Register("Echo_1", &second);
    // A handler registered again under the old name answers with the new tag, 0x22.
    EXPECT_EQ(Call(CallBytes("Echo_1", {9})), (Bytes{0, 3, 0x22, 9}));
    Register("Echo_2", &first);
    EXPECT_EQ(Call(CallBytes("Echo_2", {3})), (Bytes{0, 3, 0x11, 3}));
    EXPECT_EQ(Call(CallBytes("Echo_1", {4})), (Bytes{0, 3, 0x22, 4}));
}

} // namespace
