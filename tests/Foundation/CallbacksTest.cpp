/*
 * Tests the floating callback emitter: emit order, repeated and moved connections, connecting and
 * disconnecting inside a call, shutdown, references held by connected handles, and calls from
 * several threads. A CallbackListener wraps a Delegate, and Connect registers it on an emitter and
 * takes a reference that Disconnect or the destructor gives back. Sink and Rewirer record calls as
 * strings. BlockingSink and atomics coordinate the threaded tests.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/TAV_Callbacks.h"
#include "Foundation/TAV_Threads.h"
#include "KernelTestSupport.h"

namespace TAV {
namespace {

using Test::KernelTest;

// One argument, as the device layer's messages; two, as the log's.
using OneArg = Delegate1<void, int>;
using TwoArgs = Delegate2<void, const char*, int>;

// Records "Name:value". A Sink without a name records ":value".
struct Sink {
  std::vector<std::string> Calls;
  std::string Name;
  void OnOne(int v) { Calls.push_back(Name + ":" + std::to_string(v)); }
  void OnTwo(const char* text, int v) { Calls.push_back(Name + ":" + text + std::to_string(v)); }
};

TEST_F(KernelTest, ListenersAreCalledInRegistrationOrderWithTheirListener) {
  Ptr<FloatingCallbackEmitter<TwoArgs>> emitter = *new FloatingCallbackEmitter<TwoArgs>;
  std::vector<std::string> log;
  struct Ctx {
    std::vector<std::string>* Log;
    const char* Name;
    FloatingCallbackListener<TwoArgs>* SeenListener = nullptr;
  } a{&log, "a"}, b{&log, "b"};
  // The raw function gets the delegate's object, the emitted arguments and the listener being
  // called.
  auto fn = [](void* o, const char* text, int v, FloatingCallbackListener<TwoArgs>* l) {
    Ctx* c = static_cast<Ctx*>(o);
    c->SeenListener = l;
    c->Log->push_back(std::string(c->Name) + text + std::to_string(v));
  };
  CallbackListener<TwoArgs> la(TwoArgs(&a, fn)), lb(TwoArgs(&b, fn));
  EXPECT_FALSE(emitter->HasListeners());
  ASSERT_TRUE(la.Connect(emitter));
  ASSERT_TRUE(lb.Connect(emitter));
  EXPECT_TRUE(emitter->HasListeners());

  emitter->Emit("x", 1);
  EXPECT_EQ((std::vector<std::string>{"ax1", "bx1"}), log);
  EXPECT_EQ(la.GetFloatingListener(), a.SeenListener);
  EXPECT_EQ(lb.GetFloatingListener(), b.SeenListener);
}

TEST_F(KernelTest, SameTargetTwiceIsCalledTwiceInOrder) {
  Ptr<FloatingCallbackEmitter<OneArg>> emitter = *new FloatingCallbackEmitter<OneArg>;
  Sink s;
  s.Name = "s";
  CallbackListener<OneArg> l1(OneArg::FromMember<Sink, &Sink::OnOne>(&s));
  CallbackListener<OneArg> l2(OneArg::FromMember<Sink, &Sink::OnOne>(&s));
  // Two handles with the same target are not merged, so each is called.
  l1.Connect(emitter);
  l2.Connect(emitter);
  emitter->Emit(4);
  EXPECT_EQ((std::vector<std::string>{"s:4", "s:4"}), s.Calls);
}

TEST_F(KernelTest, ConnectingAHandleAgainMovesIt) {
  Ptr<FloatingCallbackEmitter<OneArg>> first = *new FloatingCallbackEmitter<OneArg>;
  Ptr<FloatingCallbackEmitter<OneArg>> second = *new FloatingCallbackEmitter<OneArg>;
  Sink s;
  CallbackListener<OneArg> l(OneArg::FromMember<Sink, &Sink::OnOne>(&s));
  ASSERT_TRUE(l.Connect(first));
  // Connecting to the same emitter again does not add a second listener, so Emit calls it once.
  ASSERT_TRUE(l.Connect(first));
  first->Emit(1);
  EXPECT_EQ(1u, s.Calls.size());

  // Connecting to another emitter removes the listener from the first one.
  ASSERT_TRUE(l.Connect(second));
  first->Emit(2);
  second->Emit(3);
  EXPECT_EQ((std::vector<std::string>{":1", ":3"}), s.Calls);
  EXPECT_FALSE(first->HasListeners());
}

// Connects or disconnects handles from inside a call.
struct Rewirer {
  Ptr<FloatingCallbackEmitter<OneArg>> Emitter;
  CallbackListener<OneArg>* ToConnect = nullptr;
  CallbackListener<OneArg>* ToDisconnect = nullptr;
  std::vector<std::string> Calls;
  void OnOne(int v) {
    Calls.push_back("rewire:" + std::to_string(v));
    if (ToConnect) {
      // Runs while the emitter is inside Emit.
      ToConnect->Connect(Emitter);
      ToConnect = nullptr;
    }
    if (ToDisconnect) {
      ToDisconnect->Disconnect();
      ToDisconnect = nullptr;
    }
  }
};

TEST_F(KernelTest, ListenerConnectedDuringACallWaitsForTheNextEmit) {
  Ptr<FloatingCallbackEmitter<OneArg>> emitter = *new FloatingCallbackEmitter<OneArg>;
  Rewirer r;
  r.Emitter = emitter;
  Sink late;
  late.Name = "late";
  CallbackListener<OneArg> lateHandle(OneArg::FromMember<Sink, &Sink::OnOne>(&late));
  r.ToConnect = &lateHandle;
  CallbackListener<OneArg> rh(OneArg::FromMember<Rewirer, &Rewirer::OnOne>(&r));
  rh.Connect(emitter);

  // The handle is connected during this Emit, yet it is called only from Emit(2) on.
  emitter->Emit(1);
  EXPECT_TRUE(late.Calls.empty());
  emitter->Emit(2);
  EXPECT_EQ((std::vector<std::string>{"late:2"}), late.Calls);
}

TEST_F(KernelTest, DisconnectInsideACallSkipsOnlyThatListener) {
  Ptr<FloatingCallbackEmitter<OneArg>> emitter = *new FloatingCallbackEmitter<OneArg>;
  Rewirer r;
  Sink after;
  after.Name = "after";
  CallbackListener<OneArg> rh(OneArg::FromMember<Rewirer, &Rewirer::OnOne>(&r));
  CallbackListener<OneArg> ah(OneArg::FromMember<Sink, &Sink::OnOne>(&after));
  rh.Connect(emitter);
  ah.Connect(emitter);
  // The handler disconnects itself; the next listener of the same Emit still runs.
  r.ToDisconnect = &rh;
  emitter->Emit(1);
  emitter->Emit(2);
  // rh disconnected itself during Emit(1), so it is not called again.
  EXPECT_EQ((std::vector<std::string>{"rewire:1"}), r.Calls);
  EXPECT_EQ((std::vector<std::string>{"after:1", "after:2"}), after.Calls);
}

TEST_F(KernelTest, DisconnectInsideACallStopsALaterListenerOfTheSameEmit) {
  Ptr<FloatingCallbackEmitter<OneArg>> emitter = *new FloatingCallbackEmitter<OneArg>;
  Rewirer r;
  Sink after;
  after.Name = "after";
  CallbackListener<OneArg> rh(OneArg::FromMember<Rewirer, &Rewirer::OnOne>(&r));
  CallbackListener<OneArg> ah(OneArg::FromMember<Sink, &Sink::OnOne>(&after));
  rh.Connect(emitter);
  ah.Connect(emitter);
  // rh runs first and disconnects ah before ah's turn, so after is never called, even in Emit(1).
  r.ToDisconnect = &ah;
  emitter->Emit(1);
  emitter->Emit(2);
  EXPECT_TRUE(after.Calls.empty());
  EXPECT_EQ(2u, r.Calls.size());
}

TEST_F(KernelTest, ShutDownEmitterTakesNoListenersAndCallsNobody) {
  Ptr<FloatingCallbackEmitter<OneArg>> emitter = *new FloatingCallbackEmitter<OneArg>;
  Sink s;
  CallbackListener<OneArg> before(OneArg::FromMember<Sink, &Sink::OnOne>(&s));
  before.Connect(emitter);
  emitter->Shutdown();
  emitter->Emit(1);
  EXPECT_TRUE(s.Calls.empty());

  CallbackListener<OneArg> after(OneArg::FromMember<Sink, &Sink::OnOne>(&s));
  // Connect fails once the emitter is shut down.
  EXPECT_FALSE(after.Connect(emitter));
  emitter->Emit(2);
  EXPECT_TRUE(s.Calls.empty());

  // Disconnect still gives the emitter references back.
  before.Disconnect();
  after.Disconnect();
  // Only the test's Ptr still holds a reference.
  EXPECT_EQ(1, emitter->GetRefCount());
}

TEST_F(KernelTest, HandleDestructorDisconnects) {
  Ptr<FloatingCallbackEmitter<OneArg>> emitter = *new FloatingCallbackEmitter<OneArg>;
  Sink s;
  {
    CallbackListener<OneArg> scoped(OneArg::FromMember<Sink, &Sink::OnOne>(&s));
    scoped.Connect(emitter);
    // One reference is the test's Ptr and one is the connected handle.
    EXPECT_EQ(2, emitter->GetRefCount());
  }
  EXPECT_FALSE(emitter->HasListeners());
  EXPECT_EQ(1, emitter->GetRefCount());
  emitter->Emit(1);
  EXPECT_TRUE(s.Calls.empty());
}

// Blocks inside its call until released.
struct BlockingSink {
  Event Entered;
  Event Release;
  std::atomic<int> Calls{0};
  std::atomic<bool> CallFinished{false};
  void OnOne(int) {
    Calls.fetch_add(1);
    Entered.Set();
    Release.Wait();
    CallFinished.store(true);
  }
};

TEST_F(KernelTest, DisconnectFromAnotherThreadWaitsForTheRunningCall) {
  Ptr<FloatingCallbackEmitter<OneArg>> emitter = *new FloatingCallbackEmitter<OneArg>;
  BlockingSink sink;
  CallbackListener<OneArg> handle(OneArg::FromMember<BlockingSink, &BlockingSink::OnOne>(&sink));
  handle.Connect(emitter);

  std::thread emitting([&] { emitter->Emit(1); });
  // Disconnect starts only once the call is running.
  sink.Entered.Wait();

  bool finishedWhenDisconnectReturned = false;
  std::thread disconnecting([&] {
    handle.Disconnect();
    finishedWhenDisconnectReturned = sink.CallFinished.load();
  });
  sink.Release.Set();
  disconnecting.join();
  emitting.join();
  // True only if Disconnect returned after the running call had finished.
  EXPECT_TRUE(finishedWhenDisconnectReturned);

  emitter->Emit(2);
  // Only the first call happened, because Disconnect came before Emit(2).
  EXPECT_EQ(1, sink.Calls.load());
}

TEST_F(KernelTest, ListenerRemovedWhileAnotherThreadEmits) {
  Ptr<FloatingCallbackEmitter<OneArg>> emitter = *new FloatingCallbackEmitter<OneArg>;
  struct Counter {
    std::atomic<int> Calls{0};
    std::atomic<bool> Disconnected{false};
    std::atomic<int> CallsAfterDisconnect{0};
    void OnOne(int) {
      Calls.fetch_add(1);
      if (Disconnected.load())
        CallsAfterDisconnect.fetch_add(1);
    }
  } counter, other;
  CallbackListener<OneArg> handle(OneArg::FromMember<Counter, &Counter::OnOne>(&counter));
  CallbackListener<OneArg> stays(OneArg::FromMember<Counter, &Counter::OnOne>(&other));
  handle.Connect(emitter);
  stays.Connect(emitter);

  std::atomic<bool> stop{false};
  std::thread emitting([&] {
    while (!stop.load())
      emitter->Emit(0);
  });
  // Disconnecting after 100 calls puts it in the middle of continuous emitting.
  while (counter.Calls.load() < 100)
    std::this_thread::yield();
  handle.Disconnect();
  // The flag is set only after Disconnect returns, so any call counted afterwards came after the
  // disconnect completed.
  counter.Disconnected.store(true);
  const int otherAtDisconnect = other.Calls.load();
  // 100 more calls to the other listener prove that many emits ran after the disconnect.
  while (other.Calls.load() < otherAtDisconnect + 100)
    std::this_thread::yield();
  stop.store(true);
  emitting.join();
  EXPECT_EQ(0, counter.CallsAfterDisconnect.load());
}

TEST_F(KernelTest, ConcurrentEmitsWithListenersComingAndGoing) {
  Ptr<FloatingCallbackEmitter<OneArg>> emitter = *new FloatingCallbackEmitter<OneArg>;
  std::atomic<int> calls{0};
  auto fn = [](void* o, int, FloatingCallbackListener<OneArg>*) {
    static_cast<std::atomic<int>*>(o)->fetch_add(1);
  };
  CallbackListener<OneArg> fixed(OneArg(&calls, fn));
  fixed.Connect(emitter);

  std::atomic<bool> stop{false};
  std::vector<std::thread> emitters;
  for (int e = 0; e < 2; ++e)
    emitters.emplace_back([&] {
      while (!stop.load())
        emitter->Emit(1);
    });
  std::thread churn([&] {
    for (int i = 0; i < 300; ++i) {
      // Every third handle disconnects explicitly. The others disconnect in their destructor at
      // the end of the iteration.
      CallbackListener<OneArg> temp(OneArg(&calls, fn));
      temp.Connect(emitter);
      if (i % 3 == 0)
        temp.Disconnect();
    }
  });
  churn.join();
  // The emitters may not have run yet on a loaded machine: the fixed listener must still be reached.
  while (calls.load() == 0)
    std::this_thread::yield();
  stop.store(true);
  for (std::thread& t : emitters)
    t.join();
  fixed.Disconnect();
  // After every temporary handle is destroyed and fixed disconnects, no listener remains.
  EXPECT_FALSE(emitter->HasListeners());
}

} // namespace
} // namespace TAV
