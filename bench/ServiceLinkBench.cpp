// Round trips through the service link (client session, RPC plug-in and the
// stand-in service process) against a raw TCP ping-pong of the same sizes
// on [::1]. Compare the two times of each pair: the goal is within 1.5x.
// BM_RoundTripRatio runs both in turns and prints the ratio, with every
// thread of both ends pinned to one CPU and unpinned, and the context
// switches per call of both processes.

#include "ServiceLink/TAV_NetClient.h"
#include "Foundation/TAV_Log.h"

#include "StandInProcess.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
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

std::vector<pid_t> TasksOf(pid_t pid)
{
    std::vector<pid_t> tasks;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(folder.c_str()))
    {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                tasks.push_back(pid_t(std::atol(e->d_name)));
        ::closedir(d);
    }
    return tasks;
}

void SetAffinity(pid_t pid, const cpu_set_t& cpus)
{
    for (pid_t task : TasksOf(pid))
        ::sched_setaffinity(task, sizeof(cpus), &cpus);
}

// Voluntary and involuntary switches of every thread of the process.
long ContextSwitchesOf(pid_t pid)
{
    long total = 0;
    for (pid_t task : TasksOf(pid))
    {
        const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(task) + "/status";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            continue;
        char line[256];
        while (std::fgets(line, sizeof(line), f))
        {
            long n = 0;
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1)
                total += n;
        }
        std::fclose(f);
    }
    return total;
}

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

namespace {

// RPC and raw round trips of the same sizes in alternating blocks, so both
// see the same machine; with pinned = 1 every thread of this process and of
// the stand-in runs on one CPU, the raw ping-pong's two threads included.
// The raw ends are threads of one process: their switches keep the address
// space, while the RPC's go between two processes.
void BM_RoundTripRatio(benchmark::State& state)
{
    Link& link = GetLink();
    const pid_t service = link.Service.GetPid();
    if (!link.Ready || service <= 0)
    {
        state.SkipWithError("stand-in not reachable");
        return;
    }
    RawPingPong raw(4 + 64, 4 + 2);
    const pid_t self = ::getpid();

    cpu_set_t all;
    CPU_ZERO(&all);
    ::sched_getaffinity(0, sizeof(all), &all);
    const bool pinned = state.range(0) != 0;
    if (pinned)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
            if (CPU_ISSET(cpu, &all))
            {
                CPU_SET(cpu, &one);
                break;
            }
        SetAffinity(self, one);
        SetAffinity(service, one);
    }

    Net::BitStream args;
    const UInt8 filler[64] = {};
    args.WriteBytes(filler, 53); // request payload 64 bytes, as above
    const String name("Bench_1");
    Net::Plugins::RPC1* rpc = link.Client->GetRPC();
    Net::BitStream reply;

    const int block = 200;
    double rpcNs = 0, rawNs = 0;
    long rpcSwitches = 0, rawSwitches = 0, calls = 0;
    std::vector<double> latencies;
    typedef std::chrono::steady_clock Clock;
    for (auto _ : state)
    {
        const long s0 = ContextSwitchesOf(self) + ContextSwitchesOf(service);
        const Clock::time_point t0 = Clock::now();
        Clock::time_point last = t0;
        for (int i = 0; i < block; ++i)
        {
            Ptr<Net::Connection> c = link.Client->GetSession()->GetConnectionAt(0);
            if (!rpc->InvokeBlocking(name, &args, c, &reply))
            {
                state.SkipWithError("call failed");
                break;
            }
            const Clock::time_point now = Clock::now();
            latencies.push_back(std::chrono::duration<double, std::micro>(now - last).count());
            last = now;
        }
        const long s1 = ContextSwitchesOf(self) + ContextSwitchesOf(service);
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < block; ++i)
            if (!raw.RoundTrip())
            {
                state.SkipWithError("raw round trip failed");
                break;
            }
        const Clock::time_point t2 = Clock::now();
        const long s2 = ContextSwitchesOf(self) + ContextSwitchesOf(service);
        rpcNs += std::chrono::duration<double, std::nano>(last - t0).count();
        rawNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        rpcSwitches += s1 - s0;
        rawSwitches += s2 - s1;
        calls += block;
    }
    SetAffinity(self, all);
    SetAffinity(service, all);
    if (calls == 0)
        return;

    std::sort(latencies.begin(), latencies.end());
    state.counters["rpc_us"] = rpcNs / double(calls) / 1000.0;
    state.counters["raw_us"] = rawNs / double(calls) / 1000.0;
    state.counters["ratio"] = rawNs > 0 ? rpcNs / rawNs : 0.0;
    state.counters["rpc_p99_us"] = latencies[size_t(double(latencies.size() - 1) * 0.99)];
    state.counters["rpc_csw_per_call"] = double(rpcSwitches) / double(calls);
    state.counters["raw_csw_per_call"] = double(rawSwitches) / double(calls);
}
BENCHMARK(BM_RoundTripRatio)->ArgName("pinned")->Arg(0)->Arg(1)->UseRealTime();

} // namespace
