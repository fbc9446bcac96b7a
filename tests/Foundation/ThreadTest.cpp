/*
 * Tests the Thread class and the primitives beside it: start, join, restart, exit codes, stack
 * sizes, names, self-owned threads and the global running count, then Mutex, WaitCondition, Event
 * and Lock. GatedThread is the main helper: it sets Started once running and then blocks on Gate,
 * so a test can observe a live thread in a known state and release it when done. Most tests use
 * the KernelTest fixture; the self-owned thread test brackets its work with System::Init and
 * Destroy itself.
 */
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/TAV_Threads.h"
#include "KernelTestSupport.h"

namespace TAV {
namespace {

using Test::KernelTest;

// Runs until released; reports what it saw of itself.
class GatedThread : public Thread {
 public:
  explicit GatedThread(int result = 0, UPInt stackSize = DefaultStackSize)
      : Thread(stackSize), Result(result) {}

  int Run() override {
    pthread_attr_t attr;
    // Asks glibc for the stack size the OS actually gave this thread; if the call fails,
    // SeenStackSize stays 0.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      size_t size = 0;
      pthread_attr_getstacksize(&attr, &size);
      SeenStackSize.store(size);
      pthread_attr_destroy(&attr);
    }
    // Set before blocking, so a test waiting on Started knows the thread is inside Run.
    Started.Set();
    Gate.Wait();
    return Result;
  }

  Event Started;
  Event Gate;
  std::atomic<size_t> SeenStackSize{0};

 private:
  int Result;
};

TEST_F(KernelTest, StartRefusesNotRunningAndASecondStart) {
  Ptr<GatedThread> t = *new GatedThread;
  // A thread cannot be started into NotRunning; the refused start leaves nothing counted.
  EXPECT_FALSE(t->Start(Thread::NotRunning));
  EXPECT_EQ(Thread::NotRunning, t->GetThreadState());
  EXPECT_EQ(0u, Thread::GetRunningThreadCount());

  ASSERT_TRUE(t->Start());
  t->Started.Wait();
  // A second start of a running thread fails and changes nothing.
  EXPECT_FALSE(t->Start());
  EXPECT_EQ(Thread::Running, t->GetThreadState());
  EXPECT_EQ(1u, Thread::GetRunningThreadCount());
  t->Gate.Set();
  EXPECT_TRUE(t->Join());
}

TEST_F(KernelTest, FinishedThreadKeepsExitCodeAndCanStartAgain) {
  Ptr<GatedThread> t = *new GatedThread(7);
  t->Gate.Set();
  ASSERT_TRUE(t->Start());
  // Once the thread has finished, both the -1 and the 0 timeout succeed, and exit code 7 from Run
  // stays readable.
  EXPECT_TRUE(t->Join(-1));
  EXPECT_TRUE(t->Join(0));
  EXPECT_EQ(7, t->GetExitCode());
  EXPECT_TRUE(t->IsFinished());
  EXPECT_FALSE(t->IsRunning());
  EXPECT_EQ(Thread::NotRunning, t->GetThreadState());

  // A finished thread object may run again.
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->Join());
  EXPECT_EQ(7, t->GetExitCode());
}

TEST_F(KernelTest, JoinWithTimeoutFailsWhileTheThreadRuns) {
  Ptr<GatedThread> t = *new GatedThread;
  ASSERT_TRUE(t->Start());
  t->Started.Wait();
  // A 50 ms timeout and a zero timeout both fail while Run is blocked on Gate.
  EXPECT_FALSE(t->Join(50));
  EXPECT_FALSE(t->Join(0));
  t->Gate.Set();
  EXPECT_TRUE(t->Join(-1));
}

TEST_F(KernelTest, ThreadsGetTheStackSizeAskedFor) {
  struct Case {
    UPInt Asked;
  } cases[] = {{64 * 1024}, {Thread::DefaultStackSize}, {512 * 1024}};
  for (const Case& c : cases) {
    Ptr<GatedThread> t = *new GatedThread(0, c.Asked);
    t->Gate.Set();
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(t->Join());
    // The system may hand out a larger cached stack, never a smaller one.
    EXPECT_GE(t->SeenStackSize.load(), c.Asked) << "asked " << c.Asked;
  }
}

// Names itself from inside Run and reads back what the system kept.
class NamingThread : public Thread {
 public:
  explicit NamingThread(const char* name) : Name(name) {}
  int Run() override {
    // Linux keeps at most 15 characters plus the terminator, so Seen holds whatever part of the
    // name survived.
    SetThreadName(Name);
    pthread_getname_np(pthread_self(), Seen, sizeof(Seen));
    return 0;
  }
  const char* Name;
  // 32 bytes is room enough for any name the system keeps.
  char Seen[32] = {};
};

TEST_F(KernelTest, ThreadNamesAreCutToFifteenCharacters) {
  struct Case {
    const char* Given;
    const char* Kept;
  } cases[] = {
      {"NetClient", "NetClient"},
      {"TAV::DeviceManagerThread", "TAV::DeviceMana"},
      {"exactly15chars_", "exactly15chars_"},
  };
  for (const Case& c : cases) {
    Ptr<NamingThread> t = *new NamingThread(c.Given);
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(t->Join());
    // The 24-character name is cut to its first 15; a name of exactly 15 is the boundary case and
    // is kept whole.
    EXPECT_STREQ(c.Kept, t->Seen);
  }
}

class ExitingThread : public Thread {
 public:
  int Run() override {
    // Exit leaves Run without returning, so its code is 42 rather than 1, and OnExit still runs.
    Exit(42);
    return 1; // not reached
  }
  void OnExit() override { ExitHookCalled.store(true); }
  std::atomic<bool> ExitHookCalled{false};
};

TEST_F(KernelTest, ExitEndsTheThreadWithItsCode) {
  Ptr<ExitingThread> t = *new ExitingThread;
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(t->Join());
  EXPECT_EQ(42, t->GetExitCode());
  EXPECT_TRUE(t->ExitHookCalled.load());
  EXPECT_FALSE(t->IsRunning());
}

// Thread body for the function constructor: counts its call through user and returns 3 as the exit
// code.
int CountingBody(Thread*, void* user) {
  static_cast<std::atomic<int>*>(user)->fetch_add(1);
  return 3;
}

TEST_F(KernelTest, ThreadFunctionRunsWhenRunIsNotOverridden) {
  std::atomic<int> calls{0};
  Ptr<Thread> t = *new Thread(CountingBody, &calls);
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(t->Join());
  EXPECT_EQ(1, calls.load());
  EXPECT_EQ(3, t->GetExitCode());
}

// The running thread is its object's last owner: the object goes away inside
// the thread's own finish, which must not touch it afterwards.
TEST(ThreadLifetime, ThreadThatOwnsItselfFinishesCleanly) {
  System::Init();
  std::atomic<int> calls{0};
  for (int i = 0; i < 20; ++i) {
    Thread* t = new Thread(CountingBody, &calls);
    ASSERT_TRUE(t->Start());
    // Release gives up the caller's reference, leaving the running thread as the object's only
    // owner.
    t->Release();
  }
  // Destroy waits for all twenty threads, each of which frees its own object as it finishes.
  System::Destroy();
  EXPECT_EQ(20, calls.load());
  EXPECT_EQ(0u, Thread::GetRunningThreadCount());
}

TEST(ThreadLifetime, WaitForAllThreadsReturnsAtOnceWithoutThreads) {
  // With no threads alive, it must return at once rather than block.
  Thread::WaitForAllThreads();
  EXPECT_EQ(0u, Thread::GetRunningThreadCount());
}

TEST_F(KernelTest, ThreadsStartedFromManyThreadsAreAllCounted) {
  std::atomic<int> calls{0};
  std::vector<std::thread> starters;
  for (int s = 0; s < 4; ++s) {
    starters.emplace_back([&calls] {
      for (int i = 0; i < 10; ++i) {
        // Started from four std::threads at once, so the running count is updated concurrently;
        // Start's result is ignored, yet WaitForAllThreads must still account for all forty.
        Thread* t = new Thread(CountingBody, &calls, 64 * 1024);
        t->Start();
        t->Release();
      }
    });
  }
  for (std::thread& s : starters)
    s.join();
  Thread::WaitForAllThreads();
  EXPECT_EQ(40, calls.load());
}

TEST(Mutex, CountsDepthAndOwner) {
  Mutex m;
  EXPECT_FALSE(m.IsLockedByAnotherThread());
  m.Lock();
  m.Lock();
  // The mutex is recursive: two Locks by one thread give depth 2.
  EXPECT_EQ(2u, m.GetLockCount());
  EXPECT_TRUE(m.IsLockedByCaller());
  bool otherSeesIt = false;
  bool otherCanTake = true;
  std::thread([&] {
    otherSeesIt = m.IsLockedByAnotherThread();
    // TryLock from another thread fails without blocking while the owner holds the mutex.
    otherCanTake = m.TryLock();
  }).join();
  EXPECT_TRUE(otherSeesIt);
  EXPECT_FALSE(otherCanTake);
  m.Unlock();
  m.Unlock();
  EXPECT_EQ(0u, m.GetLockCount());
  EXPECT_FALSE(m.IsLockedByCaller());
}

TEST(WaitCondition, RefusesAMutexTheCallerDoesNotHold) {
  Mutex m;
  WaitCondition c;
  // Waiting requires the caller to hold the mutex; an unheld or null mutex fails at once, even
  // with an infinite timeout.
  EXPECT_FALSE(c.Wait(&m, WaitInfinite));
  EXPECT_FALSE(c.Wait(nullptr, 10));

  // Held by another thread is not held by us.
  Event held, release;
  std::thread owner([&] {
    Mutex::ScopedLock lock(&m);
    held.Set();
    release.Wait();
  });
  held.Wait();
  EXPECT_FALSE(c.Wait(&m, WaitInfinite));
  release.Set();
  owner.join();
}

TEST(WaitCondition, TimedOutWaitReturnsFalseWithTheMutexHeldAgain) {
  Mutex m;
  WaitCondition c;
  Mutex::ScopedLock lock(&m);
  EXPECT_FALSE(c.Wait(&m, 20));
  // The timed-out wait takes the mutex back at its original depth of 1.
  EXPECT_EQ(1u, m.GetLockCount());
  EXPECT_TRUE(m.IsLockedByCaller());
}

TEST(WaitCondition, RecursiveLocksAreAllReleasedDuringTheWaitAndRestored) {
  Mutex m;
  WaitCondition c;
  bool flag = false;
  UInt32 depthAfterWait = 0;
  bool waitResult = false;
  Event waiting;

  std::thread waiter([&] {
    m.Lock();
    m.Lock();
    m.Lock();
    waiting.Set();
    // The loop guards against spurious wakeups; flag is only read and written with m held.
    while (!flag)
      waitResult = c.Wait(&m, WaitInfinite);
    depthAfterWait = m.GetLockCount();
    m.Unlock();
    m.Unlock();
    m.Unlock();
  });

  waiting.Wait();
  // Only possible while the waiter has let go of all three levels.
  m.Lock();
  flag = true;
  c.Notify();
  m.Unlock();
  waiter.join();
  EXPECT_TRUE(waitResult);
  // After waking, the depth is back to 3, so the waiter's three Unlocks balance.
  EXPECT_EQ(3u, depthAfterWait);
}

TEST(WaitCondition, DeadlineCarriesNanosecondsIntoSeconds) {
  // Each case adds Ms to a timespec: 100 s + 600000000 ns + 1500 ms gives 102 s + 100000000 ns
  // after carrying one second, 999999999 ns + 1 ms gives 101 s + 999999 ns, and 0xFFFFFFFE ms
  // gives 4294967 s + 294 ms.
  struct Case {
    time_t Sec;
    long Nsec;
    UInt32 Ms;
    time_t WantSec;
    long WantNsec;
  } cases[] = {
      {100, 600000000L, 1500, 102, 100000000L},
      {100, 0, 0, 100, 0},
      {100, 0, 999, 100, 999000000L},
      {100, 999999999L, 1, 101, 999999L},
      {100, 400000000L, 600, 101, 0},
      {0, 0, 0xFFFFFFFEu, 4294967, 294000000L},
  };
  for (const Case& c : cases) {
    timespec now{c.Sec, c.Nsec};
    const timespec got = AddMillisecondsToTime(now, c.Ms);
    EXPECT_EQ(c.WantSec, got.tv_sec) << c.Ms;
    EXPECT_EQ(c.WantNsec, got.tv_nsec) << c.Ms;
  }
}

TEST(Event, PulseWithoutWaiterIsConsumedByTheNextWait) {
  Event e;
  // Nothing has signalled yet, so a zero-time wait fails.
  EXPECT_FALSE(e.Wait(0));
  e.Pulse();
  // A pulse with no waiter is kept and used up by exactly one wait.
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, SetStaysUntilReset) {
  Event e;
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  // Set keeps the event signalled for every wait until Reset clears it.
  EXPECT_TRUE(e.Wait(WaitInfinite));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
  EXPECT_FALSE(e.Wait(20));
}

TEST(Event, PulseWakesAWaitingThread) {
  Event e;
  bool woke = false;
  std::thread waiter([&] { woke = e.Wait(WaitInfinite); });
  // The wait succeeds whether the pulse arrives before or after the waiter blocks, since an
  // unconsumed pulse is kept.
  e.Pulse();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(Lock, IsRecursive) {
  Lock l;
  // Locking again while holding the lock must not deadlock; the scoped lock releases its level
  // before Unlock releases the first.
  l.DoLock();
  {
    Lock::ScopedLock again(&l);
  }
  l.Unlock();
}

} // namespace
} // namespace TAV
