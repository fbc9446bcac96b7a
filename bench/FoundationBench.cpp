// Kernel core speed against the standard library: allocator vs malloc/free,
// String copy/compare/hash vs std::string. Prints the ratios at the end.

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_String.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace TAV;

namespace {

// Blocks allocated and freed per iteration. The item count reported by each allocation benchmark
// is this times the iterations.
constexpr int BlocksPerBatch = 64;

// Sets leak tracking for the run, allocates 64 blocks of the argument's size, then frees them in
// reverse order. The malloc variant uses the same order, so the two can be compared.
void AllocFreeBatch(benchmark::State& state, bool tracking) {
  Allocator::SetLeakTracking(tracking);
  Allocator* a = Allocator::GetInstance();
  const UPInt size = UPInt(state.range(0));
  void* blocks[BlocksPerBatch];
  for (auto _ : state) {
    for (void*& b : blocks)
      b = a->Alloc(size);
    // Keeps the allocations from being optimised away.
    benchmark::DoNotOptimize(blocks);
    for (int i = BlocksPerBatch - 1; i >= 0; --i)
      a->Free(blocks[i]);
  }
  // Tracking is switched off afterwards, so whichever benchmark runs next starts untracked.
  Allocator::SetLeakTracking(false);
  // Items are counted as iterations times 64, so the reported rate is alloc/free pairs per second.
  state.SetItemsProcessed(state.iterations() * BlocksPerBatch);
}

void BM_Allocator_AllocFree(benchmark::State& state) { AllocFreeBatch(state, false); }
void BM_AllocatorTracked_AllocFree(benchmark::State& state) { AllocFreeBatch(state, true); }

void BM_Malloc_AllocFree(benchmark::State& state) {
  const UPInt size = UPInt(state.range(0));
  void* blocks[BlocksPerBatch];
  for (auto _ : state) {
    for (void*& b : blocks)
      b = std::malloc(size);
    benchmark::DoNotOptimize(blocks);
    for (int i = BlocksPerBatch - 1; i >= 0; --i)
      std::free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * BlocksPerBatch);
}

BENCHMARK(BM_Allocator_AllocFree)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_Malloc_AllocFree)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_AllocatorTracked_AllocFree)->Arg(16)->Arg(64)->Arg(256);

// Repeats the alphabet, so a length of 28 gives "abcdefghijklmnopqrstuvwxyzab".
std::string Text(int length) {
  std::string s;
  for (int i = 0; i < length; ++i)
    s.push_back(char('a' + i % 26));
  return s;
}

void BM_String_Copy(benchmark::State& state) {
  String source(Text(int(state.range(0))).c_str());
  for (auto _ : state) {
    String copy(source);
    benchmark::DoNotOptimize(copy.ToCStr());
  }
}

void BM_StdString_Copy(benchmark::State& state) {
  std::string source = Text(int(state.range(0)));
  for (auto _ : state) {
    std::string copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}

void BM_String_Compare(benchmark::State& state) {
  // Equal texts in separate blocks: a full comparison every time.
  std::string text = Text(int(state.range(0)));
  String a(text.c_str()), b(text.c_str());
  for (auto _ : state)
    benchmark::DoNotOptimize(a == b);
}

void BM_StdString_Compare(benchmark::State& state) {
  // Copying gives b its own buffer, matching the separate blocks of the String case.
  std::string a = Text(int(state.range(0))), b = a;
  for (auto _ : state)
    benchmark::DoNotOptimize(a == b);
}

void BM_String_Hash(benchmark::State& state) {
  String s(Text(int(state.range(0))).c_str());
  for (auto _ : state)
    benchmark::DoNotOptimize(String::HashBytes(s.ToCStr(), s.GetSize(), 5381));
}

void BM_StdString_Hash(benchmark::State& state) {
  std::string s = Text(int(state.range(0)));
  std::hash<std::string> hash;
  for (auto _ : state)
    benchmark::DoNotOptimize(hash(s));
}

BENCHMARK(BM_String_Copy)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_StdString_Copy)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_String_Compare)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_StdString_Compare)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_String_Hash)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_StdString_Hash)->Arg(8)->Arg(64)->Arg(1024);

// Keeps each run's time per iteration so the ratios can follow the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // Only plain iteration runs without an error are kept, so aggregate rows from repetitions do not
  // overwrite them. The keys are full names such as "BM_String_Copy/64", and a later run with the
  // same name replaces an earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        Times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Times;
};

// Prints nothing when either run is missing (filtered out or skipped) or the standard time is not
// positive. For example, 12 over 20 prints 0.60.
void PrintRatio(const RatioReporter& r, const std::string& ours, const std::string& theirs) {
  auto a = r.Times.find(ours), b = r.Times.find(theirs);
  if (a == r.Times.end() || b == r.Times.end() || b->second <= 0)
    return;
  std::printf("  %-40s / %-34s = %6.2f\n", ours.c_str(), theirs.c_str(), a->second / b->second);
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // The allocator instance is installed before any benchmark runs, because the allocation and
  // String benchmarks go through GetInstance.
  Allocator::SetInstance(DefaultAllocator::InitInstance());

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nTime ratios (ours / standard; below 1 is faster):\n");
  // These names must match the Arg values registered above.
  for (const char* size : {"16", "64", "256"}) {
    PrintRatio(reporter, std::string("BM_Allocator_AllocFree/") + size, std::string("BM_Malloc_AllocFree/") + size);
    PrintRatio(reporter, std::string("BM_AllocatorTracked_AllocFree/") + size,
               std::string("BM_Malloc_AllocFree/") + size);
  }
  for (const char* op : {"Copy", "Compare", "Hash"})
    for (const char* length : {"8", "64", "1024"})
      PrintRatio(reporter, std::string("BM_String_") + op + "/" + length,
                 std::string("BM_StdString_") + op + "/" + length);

  // The instance is detached before its OnSystemShutdown, and only after every benchmark has
  // finished.
  Allocator* a = Allocator::GetInstance();
  Allocator::SetInstance(nullptr);
  a->OnSystemShutdown();
  benchmark::Shutdown();
  return 0;
}
