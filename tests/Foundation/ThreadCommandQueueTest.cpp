/*
 * Tests ThreadCommandQueue, a ring of command objects copied in by value. Producers push commands,
 * the queue copy-constructs each into its ring, and a consumer pops each into a
 * ThreadCommandBuffer and executes it. Recorder notes the order and thread of execution, and
 * HookQueue counts the hooks the queue calls when a push lands on an empty ring and when a pop
 * finds it empty. The tests cover wrap-around, producers blocked on a full ring, refusal of
 * oversized commands, waiting pushes answered inline or by a consumer thread, the exit command and
 * destruction of bound arguments.
 */
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/TAV_String.h"
#include "Foundation/TAV_ThreadCommandQueue.h"
#include "Foundation/TAV_Threads.h"
#include "KernelTestSupport.h"

namespace TAV {
namespace {

using Test::KernelTest;

// Atomic counters, because some tests push from several threads at once.
class HookQueue : public ThreadCommandQueue {
 public:
  void OnPushNonEmpty() override { PushNonEmpty.fetch_add(1); }
  void OnPopEmpty() override { PopEmpty.fetch_add(1); }
  std::atomic<int> PushNonEmpty{0};
  std::atomic<int> PopEmpty{0};
};

// Records the order in which commands ran.
struct Recorder {
  std::vector<int> Order;
  // Thread of the last call; it is compared with the consumer's OS handle to show where a command
  // ran.
  ThreadId RanOn = 0;
  void Note(int id) {
    Order.push_back(id);
    RanOn = GetCurrentThreadId();
  }
  int Twice(int v) {
    RanOn = GetCurrentThreadId();
    return v * 2;
  }
  // Joins the two bound strings; returning true sets the caller's result flag.
  bool Concat(const String& a, const String& b) {
    Joined = String(a.ToCStr());
    Joined += b.ToCStr();
    return true;
  }
  String Joined;
};

// 40 bytes on this platform, so it takes 48 ring bytes.
class FortyByteCommand : public ThreadCommand {
 public:
  // The object's own size is handed to the base; wait makes PushCommand return only after the
  // command has run.
  FortyByteCommand(Recorder* r, int id, bool wait = false)
      : ThreadCommand(sizeof(FortyByteCommand), wait), pRecorder(r), Id(id) {}
  void Execute() const override { pRecorder->Note(Id); }
  // Placement-copies the command into ring storage at p; this copy is what the queue later
  // executes and destroys.
  ThreadCommand* CopyConstruct(void* p) const override { return new (p) FortyByteCommand(*this); }

 private:
  Recorder* pRecorder;
  int Id;
  // Padding brings the object to exactly 40 bytes, which the ring arithmetic in these tests
  // depends on.
  [[maybe_unused]] int Padding = 0;
};
// If the layout changed, 42 commands would no longer fill the ring as the tests count it.
static_assert(sizeof(FortyByteCommand) == 40, "test relies on a 40-byte command");

class HugeCommand : public ThreadCommand {
 public:
  explicit HugeCommand(Recorder* r) : ThreadCommand(sizeof(HugeCommand), false), pRecorder(r) {}
  void Execute() const override { pRecorder->Note(-1); }
  ThreadCommand* CopyConstruct(void* p) const override { return new (p) HugeCommand(*this); }

 private:
  Recorder* pRecorder;
  // The 300-byte payload makes the command too large for the queue, so PushCommand refuses it.
  [[maybe_unused]] char Payload[300] = {};
};

// Counts live copies, to see that every copy the queue made is destroyed.
struct Tracked {
  static std::atomic<int> Live;
  Tracked() { Live.fetch_add(1); }
  Tracked(const Tracked&) { Live.fetch_add(1); }
  ~Tracked() { Live.fetch_sub(1); }
};
// A single counter shared by every test that uses Tracked.
std::atomic<int> Tracked::Live{0};

struct TrackedTarget {
  void Take(const Tracked&) { Calls++; }
  int Calls = 0;
};

// Pops and runs commands until the ring is empty; the final failing pop also fires OnPopEmpty, so
// each drain adds one to PopEmpty.
int DrainInto(ThreadCommandQueue& q) {
  ThreadCommandBuffer buffer;
  int n = 0;
  while (q.PopCommand(&buffer)) {
    buffer.Execute();
    ++n;
  }
  return n;
}

TEST_F(KernelTest, HooksFireOnFirstPushAndOnEmptyPop) {
  HookQueue q;
  Recorder r;
  ThreadCommandBuffer buffer;
  // A pop on a fresh queue fails and counts as an empty pop.
  EXPECT_FALSE(q.PopCommand(&buffer));
  EXPECT_EQ(1, q.PopEmpty.load());

  EXPECT_TRUE(q.PushCommand(FortyByteCommand(&r, 1)));
  EXPECT_TRUE(q.PushCommand(FortyByteCommand(&r, 2)));
  // Only the push onto the empty ring fires the hook; the second push finds the ring non-empty.
  EXPECT_EQ(1, q.PushNonEmpty.load());

  EXPECT_EQ(2, DrainInto(q));
  EXPECT_EQ(2, q.PopEmpty.load());
  EXPECT_EQ((std::vector<int>{1, 2}), r.Order);

  EXPECT_TRUE(q.PushCommand(FortyByteCommand(&r, 3)));
  // After draining, the next push lands on an empty ring again and fires the hook a second time.
  EXPECT_EQ(2, q.PushNonEmpty.load());
  DrainInto(q);
}

TEST_F(KernelTest, RingWrapsAndKeepsOrder) {
  HookQueue q;
  Recorder r;
  // 42 commands of 48 ring bytes fill 2016 of 2048 bytes.
  for (int i = 1; i <= 42; ++i)
    ASSERT_TRUE(q.PushCommand(FortyByteCommand(&r, i)));

  ThreadCommandBuffer buffer;
  ASSERT_TRUE(q.PopCommand(&buffer));
  buffer.Execute();
  ASSERT_TRUE(q.PopCommand(&buffer));
  buffer.Execute();
  // The reader is at 96: the next command wraps to the front without blocking.
  ASSERT_TRUE(q.PushCommand(FortyByteCommand(&r, 43)));

  // 41 remain: commands 3 to 43, with 43 read from the front after the reader wraps.
  EXPECT_EQ(41, DrainInto(q));
  ASSERT_EQ(43u, r.Order.size());
  for (int i = 0; i < 43; ++i)
    EXPECT_EQ(i + 1, r.Order[i]);

  // Emptied, the ring starts again at the front and takes 42 again.
  r.Order.clear();
  for (int i = 1; i <= 42; ++i)
    ASSERT_TRUE(q.PushCommand(FortyByteCommand(&r, i)));
  // Pushing 42 again only fits because the emptied ring starts over at the front.
  EXPECT_EQ(42, DrainInto(q));
  EXPECT_EQ(42u, r.Order.size());
}

TEST_F(KernelTest, ProducersBlockedOnAFullRingAreAllLetThrough) {
  HookQueue q;
  Recorder r;
  for (int i = 1; i <= 42; ++i)
    ASSERT_TRUE(q.PushCommand(FortyByteCommand(&r, i)));

  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p)
    producers.emplace_back([&q, &r, p] { EXPECT_TRUE(q.PushCommand(FortyByteCommand(&r, 100 + p))); });

  // Pop until every producer got its command in and the ring is empty.
  ThreadCommandBuffer buffer;
  size_t executed = 0;
  // 45 is the 42 already queued plus one from each producer; each pop frees space that lets a
  // blocked push proceed.
  while (executed < 45) {
    if (q.PopCommand(&buffer)) {
      buffer.Execute();
      ++executed;
    } else {
      std::this_thread::yield();
    }
  }
  for (std::thread& t : producers)
    t.join();
  ASSERT_EQ(45u, r.Order.size());
  for (int i = 0; i < 42; ++i)
    EXPECT_EQ(i + 1, r.Order[i]);
  // The producers race each other, so only the set of their ids is checked, after sorting.
  std::vector<int> late(r.Order.begin() + 42, r.Order.end());
  std::sort(late.begin(), late.end());
  EXPECT_EQ((std::vector<int>{100, 101, 102}), late);
}

TEST_F(KernelTest, OversizedCommandIsRefusedAndTheQueueStaysUsable) {
  HookQueue q;
  Recorder r;
  EXPECT_FALSE(q.PushCommand(HugeCommand(&r)));
  // A refused push leaves the ring empty and fires no hook.
  EXPECT_EQ(0, q.PushNonEmpty.load());
  EXPECT_TRUE(q.PushCommand(FortyByteCommand(&r, 5)));
  EXPECT_EQ(1, DrainInto(q));
  EXPECT_EQ((std::vector<int>{5}), r.Order);
}

TEST_F(KernelTest, WaitingPushFromTheConsumerThreadRunsAtOnce) {
  HookQueue q;
  Recorder r;
  // Popping makes this thread the queue's thread.
  ThreadCommandBuffer buffer;
  EXPECT_FALSE(q.PopCommand(&buffer));

  int result = 0;
  // A waiting push on the thread that pops runs the command inline instead of queuing it, since
  // that thread could never pop its own command while waiting; result is set on return and nothing
  // enters the ring.
  EXPECT_TRUE(q.PushCommand(ThreadCommandMF1<Recorder, int, int>(&r, &Recorder::Twice, &result, 21, true)));
  EXPECT_EQ(42, result);
  EXPECT_EQ(0, q.PushNonEmpty.load());
  EXPECT_FALSE(q.PopCommand(&buffer));
}

// The device thread's shape: a thread that owns a queue and parks on an
// event until a push wakes it.
class ConsumerThread : public Thread, public ThreadCommandQueue {
 public:
  ConsumerThread() : Thread(64 * 1024) {}
  // Wakes the consumer only on the push that makes the ring non-empty.
  void OnPushNonEmpty() override { Wake.Set(); }
  int Run() override {
    ThreadCommandBuffer buffer;
    // IsExiting turns true once the exit command has been popped, so commands queued before it
    // still run.
    while (!IsExiting()) {
      if (PopCommand(&buffer))
        buffer.Execute();
      else
        Wake.Wait(WaitInfinite);
      // Reset only after the pop saw the ring empty: a push in between sets it again.
      Wake.Reset();
    }
    return 0;
  }
  Event Wake;
};

TEST_F(KernelTest, WaitingPushIsAnsweredByTheQueueThread) {
  Ptr<ConsumerThread> consumer = *new ConsumerThread;
  ASSERT_TRUE(consumer->Start());

  Recorder r;
  int result = 0;
  ASSERT_TRUE(consumer->PushCommand(
      ThreadCommandMF1<Recorder, int, int>(&r, &Recorder::Twice, &result, 8, true)));
  EXPECT_EQ(16, result);
  // ThreadId compares with the pthread handle, which shows the command ran on the consumer thread.
  EXPECT_TRUE(pthread_equal(r.RanOn, consumer->GetOSHandle()));

  bool joined = false;
  // Two bound String arguments and a bool result pointer, answered by the consumer like the
  // one-argument case.
  ASSERT_TRUE(consumer->PushCommand(ThreadCommandMF2<Recorder, bool, const String&, const String&>(
      &r, &Recorder::Concat, &joined, String("ab"), String("cd"), true)));
  EXPECT_TRUE(joined);
  EXPECT_STREQ("abcd", r.Joined.ToCStr());

  // A waiting exit returns only after the consumer has popped it, so IsExiting is already true and
  // Join can finish.
  consumer->PushExitCommand(true);
  EXPECT_TRUE(consumer->IsExiting());
  EXPECT_TRUE(consumer->Join());
}

TEST_F(KernelTest, ExitCommandClosesTheQueueOnce) {
  HookQueue q;
  Recorder r;
  q.PushExitCommand(false);
  // Pushing the exit command does not mark the queue as exiting; popping it does.
  EXPECT_FALSE(q.IsExiting());
  // But the queue refuses other commands as soon as the exit is pushed.
  EXPECT_FALSE(q.PushCommand(FortyByteCommand(&r, 1)));
  // A second exit push adds nothing: the later drain pops exactly one command.
  q.PushExitCommand(false);

  EXPECT_EQ(1, DrainInto(q));
  EXPECT_TRUE(q.IsExiting());
  // Command 1 was refused, so nothing was recorded.
  EXPECT_TRUE(r.Order.empty());
  EXPECT_FALSE(q.PushCommand(FortyByteCommand(&r, 2)));
}

TEST_F(KernelTest, EveryCopyOfABoundArgumentIsDestroyed) {
  TrackedTarget target;
  {
    HookQueue q;
    Tracked arg;
    // A Void result type takes a null result pointer.
    ASSERT_TRUE(q.PushCommand(ThreadCommandMF1<TrackedTarget, Void, const Tracked&>(
        &target, &TrackedTarget::Take, nullptr, arg)));
    EXPECT_EQ(1, DrainInto(q));
    // Left in the ring when the queue goes away.
    ASSERT_TRUE(q.PushCommand(ThreadCommandMF1<TrackedTarget, Void, const Tracked&>(
        &target, &TrackedTarget::Take, nullptr, arg)));
  }
  EXPECT_EQ(1, target.Calls);
  // Zero only if the executed copy, the copy left in the ring and arg itself were all destroyed.
  EXPECT_EQ(0, Tracked::Live.load());
}

TEST_F(KernelTest, ManyProducersAgainstOneConsumer) {
  Ptr<ConsumerThread> consumer = *new ConsumerThread;
  ASSERT_TRUE(consumer->Start());

  struct Counter {
    std::atomic<int> Sum{0};
    void Add(int v) { Sum.fetch_add(v); }
  } counter;

  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&consumer, &counter, p] {
      for (int i = 0; i < 200; ++i) {
        // Every seventh push (i = 0, 7, 14, …) waits for its command to run, so waiting and plain
        // pushes from four threads are mixed.
        const bool wait = (i % 7) == 0;
        EXPECT_TRUE(consumer->PushCommand(
            ThreadCommandMF1<Counter, Void, int>(&counter, &Counter::Add, nullptr, 1, wait)));
      }
      (void)p;
    });
  }
  for (std::thread& t : producers)
    t.join();
  // The exit is queued behind all 800 pushes, so the consumer runs them all before it stops.
  consumer->PushExitCommand(true);
  EXPECT_TRUE(consumer->Join());
  // 4 producers × 200 pushes, each adding 1.
  EXPECT_EQ(800, counter.Sum.load());
}

} // namespace
} // namespace TAV
