// One tracking-state read from the shared record against a plain copy of
// the same bytes, alone and with a writer updating the record at 1 kHz as
// the service does; and the whole predicted sample the renderer asks for.

#include "Foundation/TAV_Allocator.h"
#include "HmdRuntime/TAV_TrackingStateReader.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

using namespace TAV;

namespace {

// Both records the reader takes, kept in one allocation; the benchmarks reach them only through
// this struct.
struct Segments
{
    alignas(8) Vision::CombinedHmdUpdater Hmd;
    alignas(8) Vision::CameraStateUpdater Camera;
};

// The whole struct is zeroed first, so fields not set below hold no leftover bytes. Sample k
// rotates by 0.001 × k about y and is stamped 100 + 0.001 × k s. At one write per millisecond,
// sample 20 carries 100.02, the time the prediction benchmark asks for.
Vision::LocklessSensorState MovingSample(int k)
{
    Vision::LocklessSensorState s;
    std::memset(static_cast<void*>(&s), 0, sizeof(s));
    s.WorldFromImu.ThePose = Posed(Quatd(Vector3d(0, 1, 0), 0.001 * k), Vector3d(0.01, 1.6, 0.02));
    s.WorldFromImu.AngularVelocity = Vector3d(0.1, 0.8, -0.05);
    s.WorldFromImu.LinearVelocity = Vector3d(0.02, 0, 0.01);
    s.WorldFromImu.TimeInSeconds = 100.0 + 0.001 * k;
    s.RawSensorData.TimeInSeconds = s.WorldFromImu.TimeInSeconds;
    s.StatusFlags = 0xA7;
    s.ImuFromHead = Posed(Quatd(), Vector3d(0, 0.075, -0.08));
    return s;
}

// Rewrites both records every millisecond while it lives.
class Writer
{
public:
    // The thread is started only when run is true. It writes the sensor record alone, starting at
    // k = 1, because sample 0 is already there.
    Writer(Segments& seg, bool run) : Seg(seg)
    {
        if (run)
            Thread = std::thread([this] {
                int k = 0;
                // A relaxed load is enough here: the flag only ends the loop, and the destructor's
                // join orders everything after it.
                while (!Stop.load(std::memory_order_relaxed))
                {
                    Seg.Hmd.SensorState.SetState(MovingSample(++k));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
    }
    // Stop is set before the join so the loop ends within about one sleep. When no thread was
    // started, joinable is false and nothing waits.
    ~Writer()
    {
        Stop.store(true);
        if (Thread.joinable())
            Thread.join();
    }

private:
    Segments& Seg;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

// Owned outside the writer so it outlives it: the writer is joined first.
std::unique_ptr<Segments> MakeSegments()
{
    std::unique_ptr<Segments> seg(new Segments);
    // Records are cleared before the first write and then seeded with sample 0, so reads have a
    // state to return even when no writer runs.
    seg->Hmd.SensorState.Clear();
    seg->Hmd.LatencyRing.Clear();
    seg->Camera.Clear();
    seg->Hmd.SensorState.SetState(MovingSample(0));
    Vision::LocklessCameraState cam;
    std::memset(static_cast<void*>(&cam), 0, sizeof(cam));
    cam.WorldFromCamera = Posed(Quatd(), Vector3d(0, 0, -1.2));
    cam.StatusFlags = 0xA4;
    seg->Camera.SetState(cam);
    return seg;
}

void BM_PlainCopy(benchmark::State& state)
{
    std::unique_ptr<Segments> seg = MakeSegments();
    Writer writer(*seg, state.range(0) != 0);
    Vision::LocklessSensorState out;
    for (auto _ : state)
    {
        // Copies the slot's bytes straight out, without the reader's checks, as the baseline for
        // the same amount of data. ClobberMemory keeps the copy from being hoisted out of the
        // loop.
        std::memcpy(static_cast<void*>(&out), &seg->Hmd.SensorState.Slots[1], sizeof(out));
        benchmark::DoNotOptimize(&out);
        benchmark::ClobberMemory();
    }
}

void BM_LocklessRead(benchmark::State& state)
{
    std::unique_ptr<Segments> seg = MakeSegments();
    Writer writer(*seg, state.range(0) != 0);
    Vision::LocklessSensorState out;
    for (auto _ : state)
    {
        // The result can be false while the writer is busy. It is kept only so the call is not
        // optimised away.
        bool ok = seg->Hmd.SensorState.TryGetState(out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(&out);
        benchmark::ClobberMemory();
    }
}

void BM_PredictStateAtTime(benchmark::State& state)
{
    std::unique_ptr<Segments> seg = MakeSegments();
    Writer writer(*seg, state.range(0) != 0);
    TrackingStateReader reader;
    // Prediction is for 100.02 s, 20 ms after the seeded sample's time.
    reader.SetSources(&seg->Hmd, &seg->Camera);
    TrackingState out;
    for (auto _ : state)
    {
        bool ok = reader.PredictStateAtTime(out, 100.02);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(&out);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_PlainCopy)->Arg(0)->Arg(1);
BENCHMARK(BM_LocklessRead)->Arg(0)->Arg(1);
BENCHMARK(BM_PredictStateAtTime)->Arg(0)->Arg(1);

// Keeps each run's time per iteration so the ratios can follow the table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Only per-iteration runs without error are stored, keyed by name such as "BM_PlainCopy/1".
    // Aggregate rows are skipped, and a repeated name keeps the last time.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                Times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Times;
};

// Prints nothing when either run is missing (for example, filtered out) or the baseline time is
// not positive, which avoids dividing by zero. For example, 6 ns over 2 ns prints 3.00.
void PrintRatio(const RatioReporter& r, const std::string& ours, const std::string& theirs)
{
    auto a = r.Times.find(ours), b = r.Times.find(theirs);
    if (a == r.Times.end() || b == r.Times.end() || b->second <= 0)
        return;
    std::printf("  %-36s / %-20s = %6.2f\n", ours.c_str(), theirs.c_str(), a->second / b->second);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Arguments left over after the library has taken its own end the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nTime ratios (ours / plain copy; goal for the read: within 3):\n");
    // Names are paired on their argument suffix, so each read is compared with the copy made under
    // the same writer setting.
    for (const char* writer : {"0", "1"})
    {
        const std::string copy = std::string("BM_PlainCopy/") + writer;
        PrintRatio(reporter, std::string("BM_LocklessRead/") + writer, copy);
        PrintRatio(reporter, std::string("BM_PredictStateAtTime/") + writer, copy);
    }
    benchmark::Shutdown();
    return 0;
}
