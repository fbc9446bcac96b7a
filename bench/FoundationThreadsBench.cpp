// Lock costs against the standard recursive mutex, and how long a command
// takes from push to execution on the queue's thread.

#include <mutex>

#include <benchmark/benchmark.h>

#include "Foundation/TAV_System.h"
#include "Foundation/TAV_ThreadCommandQueue.h"
#include "Foundation/TAV_Threads.h"

namespace {

TAV::Mutex SharedTavMutex;
TAV::Lock SharedTavLock;
std::recursive_mutex SharedStdMutex;
long SharedCounter = 0;

void BM_TavMutexLockUnlock(benchmark::State& state) {
  for (auto _ : state) {
    SharedTavMutex.Lock();
    ++SharedCounter;
    SharedTavMutex.Unlock();
  }
}
BENCHMARK(BM_TavMutexLockUnlock)->Threads(1)->Threads(4);

void BM_TavLockLockUnlock(benchmark::State& state) {
  for (auto _ : state) {
    SharedTavLock.DoLock();
    ++SharedCounter;
    SharedTavLock.Unlock();
  }
}
BENCHMARK(BM_TavLockLockUnlock)->Threads(1)->Threads(4);

void BM_StdRecursiveMutexLockUnlock(benchmark::State& state) {
  for (auto _ : state) {
    SharedStdMutex.lock();
    ++SharedCounter;
    SharedStdMutex.unlock();
  }
}
BENCHMARK(BM_StdRecursiveMutexLockUnlock)->Threads(1)->Threads(4);

class Consumer : public TAV::Thread, public TAV::ThreadCommandQueue {
 public:
  Consumer() : TAV::Thread(64 * 1024) {}
  void OnPushNonEmpty() override { Wake.Set(); }
  int Run() override {
    TAV::ThreadCommandBuffer buffer;
    while (!IsExiting()) {
      if (PopCommand(&buffer))
        buffer.Execute();
      else
        Wake.Wait(TAV::WaitInfinite);
      Wake.Reset();
    }
    return 0;
  }
  TAV::Event Wake;
};

struct Target {
  int Touch(int v) { return v + 1; }
};

// A waiting push returns once the consumer has executed the command: the
// round trip from producer to consumer thread and back.
void BM_CommandQueuePushToExecute(benchmark::State& state) {
  TAV::System::Init();
  {
    TAV::Ptr<Consumer> consumer = *new Consumer;
    consumer->Start();
    Target target;
    int result = 0;
    for (auto _ : state) {
      consumer->PushCommand(
          TAV::ThreadCommandMF1<Target, int, int>(&target, &Target::Touch, &result, 1, true));
      benchmark::DoNotOptimize(result);
    }
    consumer->PushExitCommand(true);
    consumer->Join();
  }
  TAV::System::Destroy();
}
BENCHMARK(BM_CommandQueuePushToExecute)->UseRealTime();

// Pushes that do not wait, drained by the consumer as it goes.
void BM_CommandQueuePushNoWait(benchmark::State& state) {
  TAV::System::Init();
  {
    TAV::Ptr<Consumer> consumer = *new Consumer;
    consumer->Start();
    Target target;
    for (auto _ : state)
      consumer->PushCommand(
          TAV::ThreadCommandMF1<Target, int, int>(&target, &Target::Touch, nullptr, 1, false));
    consumer->PushExitCommand(true);
    consumer->Join();
  }
  TAV::System::Destroy();
}
BENCHMARK(BM_CommandQueuePushNoWait)->UseRealTime();

} // namespace
