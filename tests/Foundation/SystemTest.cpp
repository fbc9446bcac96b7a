/*
 * Tests System's global startup and shutdown. Init and Destroy must pair up, a repeated Init keeps
 * the first log and allocator, and Destroy visits registered singletons in two passes, the thread
 * pass and then the system pass, each newest first. Helper singletons append to the shared Visits
 * vector so a test can compare the exact order, and each helper deletes itself in OnSystemDestroy.
 * Other tests check that a getter builds a fresh instance after a restart, that Destroy waits for
 * a worker stopped in the first pass, that leak tracking prints unfreed blocks, and that Timer
 * agrees with gettimeofday.
 */
#include <sys/time.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"
#include "Foundation/TAV_Threads.h"
#include "Foundation/TAV_Timer.h"

namespace TAV {
namespace {

// Shared log of shutdown callbacks; it outlives a single test, so each test that checks order
// clears it first.
std::vector<std::string> Visits;

// A singleton that notes each shutdown call and deletes itself at the end.
class Noted : public NewOverrideBase, public SystemSingletonInternal {
 public:
  // Registering in the constructor puts the object on System's shutdown list, so the test never
  // needs to keep a pointer to it.
  explicit Noted(const char* name) : Name(name) { RegisterForShutdown(this); }
  void OnThreadDestroy() override { Visits.push_back(Name + ".thread"); }
  void OnSystemDestroy() override {
    Visits.push_back(Name + ".system");
    // Deleting itself is the last step, after Name has been used; nothing else frees these
    // objects.
    delete this;
  }
  std::string Name;
};

TEST(System, DestroyWithoutInitDoesNothing) {
  ASSERT_FALSE(System::IsInitialized());
  System::Destroy();
  EXPECT_FALSE(System::IsInitialized());
  // Without an Init there is no allocator instance, and Destroy must leave it that way.
  EXPECT_EQ(nullptr, Allocator::GetInstance());
}

TEST(System, SecondInitKeepsTheFirstLogAndAllocator) {
  Log first(LogMask_Regular), second(LogMask_Regular);
  Allocator* allocator = DefaultAllocator::InitInstance();
  System::Init(&first, allocator);
  // A different log and a null allocator; both are ignored because System is already initialized.
  System::Init(&second, nullptr);
  EXPECT_EQ(&first, Log::GetGlobalLog());
  EXPECT_EQ(allocator, Allocator::GetInstance());
  EXPECT_TRUE(System::IsInitialized());
  System::Destroy();
  EXPECT_FALSE(System::IsInitialized());
  // Destroy restores the default log, not the second log.
  EXPECT_EQ(Log::GetDefaultLog(), Log::GetGlobalLog());
}

TEST(System, SingletonsAreVisitedNewestFirstInBothPasses) {
  Visits.clear();
  System::Init();
  new Noted("A");
  new Noted("B");
  System::Destroy();
  // Both passes run from B back to A because B was registered last, and the thread pass finishes
  // for every singleton before any system pass starts.
  EXPECT_EQ((std::vector<std::string>{"B.thread", "A.thread", "B.system", "A.system"}), Visits);
}

// Registers another singleton from inside each shutdown pass.
class Spawner : public NewOverrideBase, public SystemSingletonInternal {
 public:
  Spawner() { RegisterForShutdown(this); }
  void OnThreadDestroy() override {
    Visits.push_back("spawner.thread");
    // Created during the thread pass, after Spawner's turn has begun.
    new Noted("madeInFirstPass");
  }
  void OnSystemDestroy() override {
    Visits.push_back("spawner.system");
    new Noted("madeInSecondPass");
    delete this;
  }
};

TEST(System, SingletonsRegisteredDuringDestroyAreShutDownToo) {
  Visits.clear();
  System::Init();
  new Spawner;
  System::Destroy();
  const std::vector<std::string> want = {
      "spawner.thread",          "spawner.system",           "madeInSecondPass.thread",
      "madeInFirstPass.thread",  "madeInSecondPass.system",  "madeInFirstPass.system"};
  // Spawner gets both its passes before either newcomer gets any, so Destroy picks up the
  // singletons registered meanwhile and runs both passes again over them, newest
  // (madeInSecondPass) first.
  EXPECT_EQ(want, Visits);
}

// The getter pattern every system singleton follows.
class Counted : public NewOverrideBase, public SystemSingletonBase<Counted> {
 public:
  Counted() { RegisterForShutdown(this); }
  // Lazily creates the instance under a function-static lock, so racing callers build only one;
  // after Destroy, GetInstanceIfCreated reads null again.
  static Counted* GetInstance() {
    static Lock lock;
    Lock::ScopedLock guard(&lock);
    if (!SingletonInstance.load())
      SingletonInstance.store(new Counted);
    return SingletonInstance.load();
  }
  void OnSystemDestroy() override { delete this; }
};

TEST(System, AfterARestartTheGetterMakesAFreshInstance) {
  System::Init();
  Counted* first = Counted::GetInstance();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, Counted::GetInstance());
  System::Destroy();
  // Destroy deleted the instance and cleared the stored pointer, so the next getter call must
  // build a new one rather than return the old address.
  EXPECT_EQ(nullptr, Counted::GetInstanceIfCreated());

  System::Init();
  Counted* second = Counted::GetInstance();
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(second, Counted::GetInstanceIfCreated());
  System::Destroy();
  EXPECT_EQ(nullptr, Counted::GetInstanceIfCreated());
}

// A worker that is told to stop by its singleton's first pass and then takes
// its time; the second pass must find it finished.
class SlowWorker : public Thread {
 public:
  SlowWorker() : Thread(128 * 1024) {}
  int Run() override {
    Stop.Wait();
    // The sleep keeps the worker running after the first pass returns, so a true Done at the
    // second pass shows that Destroy waited in between.
    SleepMilliseconds(100);
    Done.store(true);
    return 0;
  }
  Event Stop;
  std::atomic<bool> Done{false};
};

class WorkerOwner : public NewOverrideBase, public SystemSingletonInternal {
 public:
  explicit WorkerOwner(std::atomic<bool>* seen) : Seen(seen) {
    Worker = *new SlowWorker;
    RegisterForShutdown(this);
  }
  void OnThreadDestroy() override { Worker->Stop.Set(); }
  void OnSystemDestroy() override {
    // Records whether the worker had finished by the time the system pass ran.
    Seen->store(Worker->Done.load());
    // Drops the owner's hold on the worker before the owner deletes itself.
    Worker.Clear();
    delete this;
  }
  Ptr<SlowWorker> Worker;
  std::atomic<bool>* Seen;
};

TEST(System, DestroyWaitsForASlowThread) {
  System::Init();
  std::atomic<bool> doneAtSecondPass{false};
  WorkerOwner* owner = new WorkerOwner(&doneAtSecondPass);
  ASSERT_TRUE(owner->Worker->Start());
  System::Destroy();
  EXPECT_TRUE(doneAtSecondPass.load());
  EXPECT_EQ(0u, Thread::GetRunningThreadCount());
}

TEST(System, LeakReportAtShutdownWhenTracking) {
  // Tracking is switched on before Init and off only after the report has been captured.
  Allocator::SetLeakTracking(true);
  System::Init();
  void* kept = Allocator::GetInstance()->Alloc(24);
  void* freed = Allocator::GetInstance()->Alloc(8);
  Allocator::GetInstance()->Free(freed);
  ::testing::internal::CaptureStdout();
  // The report is printed to stdout during Destroy, so the capture brackets just that call.
  System::Destroy();
  const std::string out = ::testing::internal::GetCapturedStdout();
  Allocator::SetLeakTracking(false);
  EXPECT_NE(std::string::npos, out.find("[Leak] ** Detected leaked allocation at")) << out;
  EXPECT_NE(std::string::npos, out.find("(size = 24)")) << out;
  // The 8-byte block was freed before shutdown and must not appear; only the 24-byte block is
  // still outstanding.
  EXPECT_EQ(std::string::npos, out.find("(size = 8)")) << out;
  free(kept);
}

TEST(Timer, FollowsTheWallClockInWholeMicroseconds) {
  timeval before;
  gettimeofday(&before, nullptr);
  const double seconds = Timer::GetSeconds();
  const UInt64 nanoseconds = Timer::GetNanoseconds();
  timeval after;
  gettimeofday(&after, nullptr);

  // A whole multiple of 1000 ns means the value only changes in whole microseconds.
  EXPECT_EQ(0u, nanoseconds % 1000);
  const double lo = before.tv_sec + before.tv_usec / 1e6;
  const double hi = after.tv_sec + after.tv_usec / 1e6;
  EXPECT_GE(seconds, lo);
  EXPECT_LE(seconds, hi);
  // Compares in microseconds: before = 5 s + 250 us gives 5000250, and nanoseconds / 1000 must lie
  // between the before and after values.
  EXPECT_GE(nanoseconds / 1000, static_cast<UInt64>(before.tv_sec) * 1000000u + before.tv_usec);
  EXPECT_LE(nanoseconds / 1000, static_cast<UInt64>(after.tv_sec) * 1000000u + after.tv_usec);
}

} // namespace
} // namespace TAV
