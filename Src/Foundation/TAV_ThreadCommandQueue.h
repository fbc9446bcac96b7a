#pragma once
// Small command objects carried by value from any thread to one consumer thread.

#include <new>
#include <type_traits>

#include "Foundation/TAV_Types.h"

namespace TAV {

class Event;
class ThreadCommandQueue;
struct ThreadCommandQueueImpl;

// Result type of member calls that return nothing.
struct Void {};

class ThreadCommand {
 public:
  // The largest command object a queue carries.
  static constexpr UPInt MaxSize = 256;

  struct NotifyEvent;

  ThreadCommand(UPInt size, bool waitFlag, bool exitFlag = false)
      : Size(static_cast<UInt16>(size > 0xFFFF ? 0xFFFF : size)), NeedsWait(waitFlag),
        ExitFlag(exitFlag) {}
  virtual ~ThreadCommand() = default;

  // Runs on the consumer thread.
  virtual void Execute() const = 0;
  // Copy-constructs this command into `p` (at least Size bytes, 16-aligned).
  virtual ThreadCommand* CopyConstruct(void* p) const = 0;

  UPInt GetSize() const { return Size; }
  bool NeedsWaiting() const { return NeedsWait; }
  bool IsExitCommand() const { return ExitFlag; }

 protected:
  ThreadCommand(const ThreadCommand&) = default;
  ThreadCommand& operator=(const ThreadCommand&) = default;

 private:
  friend class ThreadCommandQueue;
  friend class ThreadCommandBuffer;

  UInt16 Size;
  bool NeedsWait;
  bool ExitFlag;
  NotifyEvent* pNotify = nullptr;
};

namespace ThreadCommandDetail {

template <class R>
constexpr bool HasNoResult = std::is_void<R>::value || std::is_same<R, Void>::value;

// Member functions of calls without a result return void.
template <class R>
struct Return {
  using Type = R;
};
template <>
struct Return<Void> {
  using Type = void;
};

} // namespace ThreadCommandDetail

// Calls a member function of C without arguments; stores the result when a
// result pointer is given.
template <class C, class R>
class ThreadCommandMF0 : public ThreadCommand {
 public:
  using FnPtr = typename ThreadCommandDetail::Return<R>::Type (C::*)();

  ThreadCommandMF0(C* object, FnPtr fn, R* result = nullptr, bool waitFlag = false)
      : ThreadCommand(sizeof(ThreadCommandMF0), waitFlag), pObject(object), pFn(fn),
        pResult(result) {}

  void Execute() const override {
    if constexpr (ThreadCommandDetail::HasNoResult<R>)
      (pObject->*pFn)();
    else if (pResult)
      *pResult = (pObject->*pFn)();
    else
      (pObject->*pFn)();
  }
  ThreadCommand* CopyConstruct(void* p) const override { return new (p) ThreadCommandMF0(*this); }

 private:
  C* pObject;
  FnPtr pFn;
  R* pResult;
};

// One bound argument; a reference argument is kept as a copy.
template <class C, class R, class A>
class ThreadCommandMF1 : public ThreadCommand {
 public:
  using FnPtr = typename ThreadCommandDetail::Return<R>::Type (C::*)(A);
  using StoredA = std::decay_t<A>;

  ThreadCommandMF1(C* object, FnPtr fn, R* result, const StoredA& a, bool waitFlag = false)
      : ThreadCommand(sizeof(ThreadCommandMF1), waitFlag), pObject(object), pFn(fn),
        pResult(result), AVal(a) {}

  void Execute() const override {
    if constexpr (ThreadCommandDetail::HasNoResult<R>)
      (pObject->*pFn)(AVal);
    else if (pResult)
      *pResult = (pObject->*pFn)(AVal);
    else
      (pObject->*pFn)(AVal);
  }
  ThreadCommand* CopyConstruct(void* p) const override { return new (p) ThreadCommandMF1(*this); }

 private:
  C* pObject;
  FnPtr pFn;
  R* pResult;
  StoredA AVal;
};

template <class C, class R, class A, class B>
class ThreadCommandMF2 : public ThreadCommand {
 public:
  using FnPtr = typename ThreadCommandDetail::Return<R>::Type (C::*)(A, B);
  using StoredA = std::decay_t<A>;
  using StoredB = std::decay_t<B>;

  ThreadCommandMF2(C* object, FnPtr fn, R* result, const StoredA& a, const StoredB& b,
                   bool waitFlag = false)
      : ThreadCommand(sizeof(ThreadCommandMF2), waitFlag), pObject(object), pFn(fn),
        pResult(result), AVal(a), BVal(b) {}

  void Execute() const override {
    if constexpr (ThreadCommandDetail::HasNoResult<R>)
      (pObject->*pFn)(AVal, BVal);
    else if (pResult)
      *pResult = (pObject->*pFn)(AVal, BVal);
    else
      (pObject->*pFn)(AVal, BVal);
  }
  ThreadCommand* CopyConstruct(void* p) const override { return new (p) ThreadCommandMF2(*this); }

 private:
  C* pObject;
  FnPtr pFn;
  R* pResult;
  StoredA AVal;
  StoredB BVal;
};

// The consumer's slot: one command moved out of the ring.
class ThreadCommandBuffer {
 public:
  ThreadCommandBuffer() = default;
  ~ThreadCommandBuffer();
  ThreadCommandBuffer(const ThreadCommandBuffer&) = delete;
  ThreadCommandBuffer& operator=(const ThreadCommandBuffer&) = delete;

  // Runs the held command, then wakes its producer when it waits.
  void Execute();
  bool IsEmpty() const { return Size == 0; }
  ThreadCommand* GetCommand() { return Size ? reinterpret_cast<ThreadCommand*>(Buffer) : nullptr; }

 private:
  friend class ThreadCommandQueue;
  void Destroy();

  UInt64 Size = 0;
  alignas(16) unsigned char Buffer[ThreadCommand::MaxSize];
};

class ThreadCommandQueue {
 public:
  ThreadCommandQueue();
  virtual ~ThreadCommandQueue();
  ThreadCommandQueue(const ThreadCommandQueue&) = delete;
  ThreadCommandQueue& operator=(const ThreadCommandQueue&) = delete;

  // Called under the queue's lock when a push finds the queue empty, and
  // when a pop finds it empty. Overrides must not wait for the consumer.
  virtual void OnPushNonEmpty() {}
  virtual void OnPopEmpty() {}

  // Copies the command in; with NeedsWait returns once the consumer has run
  // it (on the consumer's own thread it runs at once). Blocks while the ring
  // is full. False when the queue is exiting (other than for the exit
  // command), and for a command above MaxSize bytes, which is never queued.
  bool PushCommand(const ThreadCommand& command);
  // Moves the oldest command into `buffer`; false when there is none.
  bool PopCommand(ThreadCommandBuffer* buffer);
  // Once per queue: refuse further commands and queue the exit command.
  void PushExitCommand(bool wait);
  // True once the exit command has been executed.
  bool IsExiting() const;

 private:
  ThreadCommandQueueImpl* pImpl;
};

} // namespace TAV
