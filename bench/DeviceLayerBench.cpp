// Push-to-execute latency of a waiting command on the device manager thread,
// against a plain condition-variable hand-off between two threads.

#include "DeviceLayer/TAV_Linux_DeviceManager.h"
#include "Foundation/TAV_System.h"
#include "Foundation/TAV_ThreadCommandQueue.h"
#include "TAV_Linux_UDEV/TAV_Linux_UDEV.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void ReportPercentiles(benchmark::State& state, std::vector<double>& samplesUs)
{
    // Sorts in place. For an even count the median is the upper middle sample.
    if (samplesUs.empty())
        return;
    std::sort(samplesUs.begin(), samplesUs.end());
    state.counters["median_us"] = samplesUs[samplesUs.size() / 2];
    // The index is size × 99 / 100, clamped to the last sample, so 20000 samples give index 19800.
    state.counters["p99_us"] = samplesUs[std::min(samplesUs.size() - 1, samplesUs.size() * 99 / 100)];
}

struct Target
{
    int Calls = 0;
    void Run() { Calls++; }
};

void BM_DeviceThreadWaitingCommand(benchmark::State& state)
{
    // The udev library names point to a name that is not present on the system while the manager
    // exists. They are reset to nullptr at the end.
    TAV::Linux::SetUDEVLibraryNamesForTesting("libtav-no-such-udev.so", nullptr);
    TAV::System::Init();
    TAV::DeviceManager* manager = TAV::DeviceManager::Create();
    if (!manager)
    {
        state.SkipWithError("no device manager");
        TAV::System::Destroy();
        return;
    }
    TAV::ThreadCommandQueue* queue = manager->GetThreadQueue();
    Target target;
    std::vector<double> samples;
    // 1 << 20 exceeds the 20000 iterations, so push_back never reallocates between timed spans.
    samples.reserve(1 << 20);
    for (auto _ : state)
    {
        TAV::ThreadCommandMF0<Target, TAV::Void> command(&target, &Target::Run, nullptr, true);
        auto start = Clock::now();
        // Only PushCommand is timed; building the command stays outside the span.
        queue->PushCommand(command);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        state.SetIterationTime(us * 1e-6);
        samples.push_back(us);
    }
    ReportPercentiles(state, samples);
    // The manager is released before TAV::System::Destroy, the reverse of the set-up order.
    manager->Release();
    TAV::System::Destroy();
    TAV::Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
}
BENCHMARK(BM_DeviceThreadWaitingCommand)->UseManualTime()->Iterations(20000);

void BM_ConditionVariableHandOff(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool pending = false, done = false, stop = false;
    Target target;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            // The predicate guards against spurious wake-ups and against a notify that came before
            // the wait.
            cv.wait(lock, [&] { return pending || stop; });
            if (stop)
                return;
            // Clearing pending before running makes each request run exactly once.
            pending = false;
            target.Run();
            done = true;
            cv.notify_all();
        }
    });

    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state)
    {
        // The span covers taking the lock, waking the worker, its run and the wake-up back.
        auto start = Clock::now();
        {
            std::unique_lock<std::mutex> lock(mutex);
            pending = true;
            // done is reset under the lock before notifying, so the wait cannot see the previous
            // iteration's true.
            done = false;
            cv.notify_all();
            cv.wait(lock, [&] { return done; });
        }
        double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        state.SetIterationTime(us * 1e-6);
        samples.push_back(us);
    }
    ReportPercentiles(state, samples);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Setting stop under the mutex keeps the worker from missing it between its predicate
        // check and its wait.
        stop = true;
    }
    cv.notify_all();
    worker.join();
}
BENCHMARK(BM_ConditionVariableHandOff)->UseManualTime()->Iterations(20000);

} // namespace
