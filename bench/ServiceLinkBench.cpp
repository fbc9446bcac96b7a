// Round trips through the service link (client session, RPC plug-in and the
// stand-in service process) against a raw TCP ping-pong of the same sizes
// on [::1]. Compare the two times of each pair: the goal is within 1.5x.

#include "ServiceLink/TAV_NetClient.h"
#include "Foundation/TAV_Log.h"

#include "StandInProcess.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace TAV;
using TAV::Service::NetClient;

namespace {

class QuietLog : public Log
{
public:
    void WriteMessageV(LogMessageType, const char*, va_list) override {}
};

bool SendAll(int fd, const unsigned char* p, size_t n)
{
    while (n)
    {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool RecvAll(int fd, unsigned char* p, size_t n)
{
    while (n)
    {
        ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

int NoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// Client and server sockets over [::1]; the server thread answers every
// request of requestBytes with replyBytes.
struct RawPingPong
{
    RawPingPong(size_t requestBytes, size_t replyBytes) : Request(requestBytes, 1), Reply(replyBytes)
    {
        int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a;
        std::memset(&a, 0, sizeof(a));
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(listener, 1);
        socklen_t len = sizeof(a);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        Client = NoDelay(::socket(AF_INET6, SOCK_STREAM, 0));
        ::connect(Client, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        Server = NoDelay(::accept(listener, nullptr, nullptr));
        ::close(listener);
        Thread = std::thread([this, requestBytes, replyBytes] {
            std::vector<unsigned char> in(requestBytes), out(replyBytes, 2);
            while (RecvAll(Server, in.data(), in.size()) && SendAll(Server, out.data(), out.size())) {}
        });
    }
    ~RawPingPong()
    {
        ::shutdown(Client, SHUT_RDWR);
        ::close(Client);
        Thread.join();
        ::close(Server);
    }
    bool RoundTrip()
    {
        return SendAll(Client, Request.data(), Request.size()) && RecvAll(Client, Reply.data(), Reply.size());
    }

    std::vector<unsigned char> Request, Reply;
    int Client = -1, Server = -1;
    std::thread Thread;
};

// The kernel, the client and one stand-in process, shared by the benchmarks.
struct Link
{
    Link()
    {
        System::Init(&Quiet, DefaultAllocator::InitInstance());
        Net::LocalSDKVersion = Net::SDKVersion::RecordDefault();
        if (!Service.Start({"--quiet"}))
            return;
        NetClient::SetServicePort(Service.Port);
        Client = NetClient::GetInstance();
        Ready = Client && Client->Connect(true);
    }
    ~Link()
    {
        System::Destroy();
        Service.Stop();
    }
    QuietLog Quiet;
    NetTest::StandInProcess Service;
    NetClient* Client = nullptr;
    bool Ready = false;
};

Link& GetLink()
{
    static Link link;
    return link;
}

// A call whose framed request payload is 64 bytes; the stand-in has no
// handler for it and answers with the two bytes of a no-handler reply.
void BM_Session64ByteRoundTrip(benchmark::State& state)
{
    Link& link = GetLink();
    if (!link.Ready)
    {
        state.SkipWithError("stand-in not reachable");
        return;
    }
    Net::BitStream args;
    const UInt8 filler[64] = {};
    // [0][1][u16 len]["Bench_1"] = 11 bytes, then 53 argument bytes.
    args.WriteBytes(filler, 53);
    String name("Bench_1");
    Net::Plugins::RPC1* rpc = link.Client->GetRPC();
    Net::BitStream reply;
    for (auto _ : state)
    {
        Ptr<Net::Connection> c = link.Client->GetSession()->GetConnectionAt(0);
        if (!rpc->InvokeBlocking(name, &args, c, &reply))
        {
            state.SkipWithError("call failed");
            break;
        }
    }
}
BENCHMARK(BM_Session64ByteRoundTrip)->UseRealTime();

void BM_Raw64ByteRoundTrip(benchmark::State& state)
{
    RawPingPong raw(4 + 64, 4 + 2);
    for (auto _ : state)
        if (!raw.RoundTrip())
        {
            state.SkipWithError("raw round trip failed");
            break;
        }
}
BENCHMARK(BM_Raw64ByteRoundTrip)->UseRealTime();

// "Hmd_GetHmdInfo_1": a 24-byte request and the description as the reply.
void BM_HmdInfoCall(benchmark::State& state)
{
    Link& link = GetLink();
    Service::HmdCreateInfo create;
    if (!link.Ready || !link.Client->Hmd_Create(0, &create) || create.NetId == -1)
    {
        state.SkipWithError("no HMD from the stand-in");
        return;
    }
    HMDInfo info;
    for (auto _ : state)
        if (!link.Client->Hmd_GetHmdInfo(create.NetId, &info))
        {
            state.SkipWithError("call failed");
            break;
        }
    Net::BitStream size;
    Service::NetSessionCommon::StreamHMDInfo(size, info, true);
    state.counters["reply_bytes"] = double(2 + size.GetByteCount());
}
BENCHMARK(BM_HmdInfoCall)->UseRealTime();

void BM_RawHmdInfoSizedRoundTrip(benchmark::State& state)
{
    // The same sizes as the call above: request 4 + 24, reply 4 + 2 + record.
    HMDInfo info;
    info.ProductName = "Tavrin Vorn Zeph2";
    info.Manufacturer = "Tavrin VR";
    info.DisplayName = "TVR-Zeph2";
    info.Serial = "STANDIN00001";
    Net::BitStream record;
    Service::NetSessionCommon::StreamHMDInfo(record, info, true);
    RawPingPong raw(4 + 24, 4 + 2 + record.GetByteCount());
    for (auto _ : state)
        if (!raw.RoundTrip())
        {
            state.SkipWithError("raw round trip failed");
            break;
        }
}
BENCHMARK(BM_RawHmdInfoSizedRoundTrip)->UseRealTime();

} // namespace
