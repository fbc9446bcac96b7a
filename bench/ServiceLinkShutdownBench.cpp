// How long tav_Shutdown takes when the tracking service is absent, gone
// (killed while connected), hung (stopped while connected), hung with a
// call waiting for it and killed while a call waits for it. The goal is under 5 ms in every case: the time of
// each shut-down is the iteration time; "max_ms" is the slowest one.

#include "HmdRuntime/TAV_CAPI.h"
#include "ServiceLink/TAV_NetClient.h"

#include "StandInProcess.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

using TAV::Service::NetClient;

namespace {

unsigned short UnusedPort()
{
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a;
    std::memset(&a, 0, sizeof(a));
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof(a);
    unsigned short port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin6_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

void QuietLog(int, const char*) {}

bool Initialize()
{
    tavInitParams p;
    std::memset(&p, 0, sizeof(p));
    p.LogHandler = &QuietLog;
    return tav_Initialize(&p);
}

// Times one tav_Shutdown into the state and the running maximum.
void TimeShutdown(benchmark::State& state, double& maxMs)
{
    const auto start = std::chrono::steady_clock::now();
    tav_Shutdown();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    maxMs = std::max(maxMs, s * 1000.0);
}

void BM_ShutdownServiceAbsent(benchmark::State& state)
{
    NetClient::SetServicePort(UnusedPort());
    double maxMs = 0;
    for (auto _ : state)
    {
        if (Initialize())
        {
            state.SkipWithError("connected to a service that should not exist");
            tav_Shutdown();
            break;
        }
        TimeShutdown(state, maxMs);
    }
    state.counters["max_ms"] = maxMs;
}
BENCHMARK(BM_ShutdownServiceAbsent)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_ShutdownServiceGone(benchmark::State& state)
{
    NetTest::StandInProcess service;
    double maxMs = 0;
    for (auto _ : state)
    {
        if (!service.Start({"--quiet"}))
        {
            state.SkipWithError("stand-in did not start");
            break;
        }
        NetClient::SetServicePort(service.Port);
        if (!Initialize())
        {
            state.SkipWithError("no connection to the stand-in");
            tav_Shutdown();
            break;
        }
        service.Kill();
        TimeShutdown(state, maxMs);
    }
    state.counters["max_ms"] = maxMs;
}
BENCHMARK(BM_ShutdownServiceGone)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Connected, then the service process is stopped; with callerWaiting a
// thread is inside a call the stopped service will never answer.
void ShutdownHung(benchmark::State& state, bool callerWaiting)
{
    NetTest::StandInProcess service;
    if (!service.Start({"--quiet"}))
    {
        state.SkipWithError("stand-in did not start");
        return;
    }
    NetClient::SetServicePort(service.Port);
    double maxMs = 0;
    for (auto _ : state)
    {
        service.Signal(SIGCONT);
        if (!Initialize())
        {
            state.SkipWithError("no connection to the stand-in");
            tav_Shutdown();
            break;
        }
        service.Signal(SIGSTOP);
        std::thread caller;
        if (callerWaiting)
        {
            caller = std::thread([] { tavHmd_GetInt(nullptr, "server:LoggingMask", 0); });
            // Long enough for the request to be on its way.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        TimeShutdown(state, maxMs);
        if (caller.joinable())
            caller.join();
    }
    service.Signal(SIGCONT);
    state.counters["max_ms"] = maxMs;
}

void BM_ShutdownServiceHung(benchmark::State& state) { ShutdownHung(state, false); }
BENCHMARK(BM_ShutdownServiceHung)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_ShutdownServiceHungCallWaiting(benchmark::State& state) { ShutdownHung(state, true); }
BENCHMARK(BM_ShutdownServiceHungCallWaiting)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The service takes the call but does not answer it, and is killed while
// a thread waits for the answer.
void BM_ShutdownServiceGoneCallWaiting(benchmark::State& state)
{
    NetTest::StandInProcess service;
    double maxMs = 0;
    for (auto _ : state)
    {
        if (!service.Start({"--quiet", "--stall", "GetIntValue_1"}))
        {
            state.SkipWithError("stand-in did not start");
            break;
        }
        NetClient::SetServicePort(service.Port);
        if (!Initialize())
        {
            state.SkipWithError("no connection to the stand-in");
            tav_Shutdown();
            break;
        }
        std::thread caller([] { tavHmd_GetInt(nullptr, "server:LoggingMask", 0); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        service.Kill();
        TimeShutdown(state, maxMs);
        caller.join();
    }
    state.counters["max_ms"] = maxMs;
}
BENCHMARK(BM_ShutdownServiceGoneCallWaiting)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
