#pragma once
// Publish/subscribe: an emitter calls its listeners in registration order.
// Listeners may connect or disconnect from any thread at any time, also from
// inside a call and while another thread emits; once Disconnect returns, the
// listener's function is not called again.

#include <atomic>
#include <utility>

#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Lock.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_Types.h"

namespace TAV {

template <class D>
class FloatingCallbackListener;
template <class D>
class FloatingCallbackEmitter;

// A bound callback: target object plus function. The function also receives
// the listener that carries it (null when invoked outside an emitter).
template <class R, class A>
class Delegate1 {
 public:
  using ListenerType = FloatingCallbackListener<Delegate1>;
  using Function = R (*)(void* object, A a, ListenerType* listener);

  Delegate1() = default;
  Delegate1(void* object, Function function) : Object(object), Func(function) {}

  template <class C, R (C::*Method)(A)>
  static Delegate1 FromMember(C* object) {
    return Delegate1(object, [](void* o, A a, ListenerType*) -> R {
      return (static_cast<C*>(o)->*Method)(std::forward<A>(a));
    });
  }

  bool IsEmpty() const { return Func == nullptr; }
  void* GetObject() const { return Object; }
  Function GetFunction() const { return Func; }
  void ClearFunction() { Func = nullptr; }

  R operator()(A a, ListenerType* listener = nullptr) const {
    return Func(Object, std::forward<A>(a), listener);
  }

 private:
  void* Object = nullptr;
  Function Func = nullptr;
};

template <class R, class A, class B>
class Delegate2 {
 public:
  using ListenerType = FloatingCallbackListener<Delegate2>;
  using Function = R (*)(void* object, A a, B b, ListenerType* listener);

  Delegate2() = default;
  Delegate2(void* object, Function function) : Object(object), Func(function) {}

  template <class C, R (C::*Method)(A, B)>
  static Delegate2 FromMember(C* object) {
    return Delegate2(object, [](void* o, A a, B b, ListenerType*) -> R {
      return (static_cast<C*>(o)->*Method)(std::forward<A>(a), std::forward<B>(b));
    });
  }

  bool IsEmpty() const { return Func == nullptr; }
  void* GetObject() const { return Object; }
  Function GetFunction() const { return Func; }
  void ClearFunction() { Func = nullptr; }

  R operator()(A a, B b, ListenerType* listener = nullptr) const {
    return Func(Object, std::forward<A>(a), std::forward<B>(b), listener);
  }

 private:
  void* Object = nullptr;
  Function Func = nullptr;
};

// Owns the one process-wide lock over every emitter's listener list.
class CallbackEmitterBase {
 public:
  static Lock* GetEmitterLock();
};

// One subscription: its own recursive lock is held around each call and
// around clearing the function, which is what makes Disconnect final.
template <class D>
class FloatingCallbackListener : public RefCountBase<FloatingCallbackListener<D>> {
 public:
  explicit FloatingCallbackListener(const D& handler) : Handler(handler) {}

  template <class... Args>
  void Call(Args&&... args) {
    Lock::ScopedLock lock(&HandlerLock);
    if (!Handler.IsEmpty())
      Handler(std::forward<Args>(args)..., this);
  }

  void ClearHandler() {
    Lock::ScopedLock lock(&HandlerLock);
    Handler.ClearFunction();
  }

  bool IsConnected() {
    Lock::ScopedLock lock(&HandlerLock);
    return !Handler.IsEmpty();
  }

 private:
  Lock HandlerLock;
  D Handler;
};

template <class D>
class FloatingCallbackEmitter : public CallbackEmitterBase,
                                public RefCountBase<FloatingCallbackEmitter<D>> {
 public:
  using ListenerType = FloatingCallbackListener<D>;

  FloatingCallbackEmitter() = default;

  bool AddListener(ListenerType* listener) {
    if (!listener)
      return false;
    Lock::ScopedLock lock(GetEmitterLock());
    if (IsShutdown.load())
      return false;
    Listeners.PushBack(Ptr<ListenerType>(listener));
    ListenerCount.store(Listeners.GetSize());
    DirtyListenersCache.store(1);
    return true;
  }

  // Unlinks the first entry equal to `listener`; nothing after a shutdown.
  void RemoveListener(ListenerType* listener) {
    Lock::ScopedLock lock(GetEmitterLock());
    if (IsShutdown.load())
      return;
    for (UPInt i = 0; i < Listeners.GetSize(); ++i) {
      if (Listeners[i].GetPtr() == listener) {
        Listeners.RemoveAt(i);
        ListenerCount.store(Listeners.GetSize());
        DirtyListenersCache.store(1);
        return;
      }
    }
  }

  // A hint read without the lock.
  bool HasListeners() const { return ListenerCount.load() > 0; }

  // Calls every listener's function with (object, args..., listener). The
  // lock is held only to take the current call list, never during a call, so
  // handlers may connect and disconnect; changes reach the next Emit. Emits
  // may run on several threads at once: each keeps its own reference to the
  // call list it walks.
  template <class... Args>
  void Emit(Args&&... args) {
    if (DirtyListenersCache.load() == 0 && CallCount.load() == 0)
      return;
    Ptr<CallList> calls;
    {
      Lock::ScopedLock lock(GetEmitterLock());
      if (DirtyListenersCache.load() != 0)
        RefreshCallList();
      calls = CallsForEmit;
    }
    if (!calls || IsShutdown.load())
      return;
    const UPInt n = calls->Entries.GetSize();
    for (UPInt i = 0; i < n; ++i) {
      if (IsShutdown.load())
        return;
      calls->Entries[i]->Call(args...);
    }
  }

  // After this no listener is added and none is called.
  void Shutdown() {
    Lock::ScopedLock lock(GetEmitterLock());
    IsShutdown.store(true);
    while (Listeners.GetSize() > 0)
      Listeners.RemoveAt(Listeners.GetSize() - 1);
    Listeners.Clear();
    ListenerCount.store(0);
    CallsForEmit.Clear();
    CallCount.store(0);
    DirtyListenersCache.store(1);
  }

  bool IsShutDown() const { return IsShutdown.load(); }

 private:
  // An immutable snapshot of the listeners; an Emit walks the one it took.
  struct CallList : public RefCountBase<CallList> {
    Array<Ptr<ListenerType>> Entries;
  };

  // Under the emitter lock.
  void RefreshCallList() {
    DirtyListenersCache.store(0);
    const UPInt n = Listeners.GetSize();
    if (n == 0 || IsShutdown.load()) {
      CallsForEmit.Clear();
      CallCount.store(0);
      return;
    }
    CallList* fresh = new CallList;
    if (!fresh) {
      // Without memory keep the previous list and try again next time.
      DirtyListenersCache.store(1);
      return;
    }
    fresh->Entries.Resize(n);
    for (UPInt i = 0; i < n; ++i)
      fresh->Entries[i] = Listeners[i];
    CallsForEmit = *fresh;
    CallCount.store(n);
  }

  std::atomic<bool> IsShutdown{false};
  Array<Ptr<ListenerType>> Listeners;
  std::atomic<int> DirtyListenersCache{0};
  Ptr<CallList> CallsForEmit;
  std::atomic<UPInt> ListenerCount{0};
  std::atomic<UPInt> CallCount{0};
};

// The handle a subscriber embeds. It holds its current listener and the
// emitter it is connected to, and disconnects when it goes away.
template <class D>
class CallbackListener {
 public:
  using ListenerType = FloatingCallbackListener<D>;
  using EmitterType = FloatingCallbackEmitter<D>;

  CallbackListener() = default;
  explicit CallbackListener(const D& handler) : Handler(handler) {}
  ~CallbackListener() { Disconnect(); }
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  // The function used by the next Connect.
  void SetHandler(const D& handler) { Handler = handler; }
  const D& GetHandler() const { return Handler; }

  // Disconnects first when attached; false when the emitter refuses
  // (shut down) or no listener could be made. The handle stays attached to
  // a refusing emitter until Disconnect, which then only drops references.
  bool Connect(EmitterType* emitter) {
    if (FloatingListener || FloatingEmitter)
      Disconnect();
    if (!emitter)
      return false;
    ListenerType* listener = new ListenerType(Handler);
    if (!listener)
      return false;
    FloatingListener = *listener;
    FloatingEmitter = emitter;
    return emitter->AddListener(listener);
  }
  bool Connect(const Ptr<EmitterType>& emitter) { return Connect(emitter.GetPtr()); }

  // Waits for a running call of this listener on another thread; may be
  // called from inside the listener's own call.
  void Disconnect() {
    if (FloatingListener)
      FloatingListener->ClearHandler();
    if (FloatingEmitter && FloatingListener)
      FloatingEmitter->RemoveListener(FloatingListener.GetPtr());
    FloatingEmitter.Clear();
    FloatingListener.Clear();
  }

  bool IsConnected() const { return FloatingListener && FloatingEmitter; }
  ListenerType* GetFloatingListener() const { return FloatingListener.GetPtr(); }

 private:
  Ptr<ListenerType> FloatingListener;
  Ptr<EmitterType> FloatingEmitter;
  D Handler;
};

} // namespace TAV
