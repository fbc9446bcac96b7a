#pragma once
// Mutex that knows its owner and recursion depth, so waits can fully release it.

#include <pthread.h>

#include <atomic>

#include "Foundation/TAV_Types.h"

namespace TAV {

using ThreadId = pthread_t;

// The calling thread's system id.
ThreadId GetCurrentThreadId();

class WaitCondition;

// Kept inside the Mutex rather than on the heap: a mutex then works before the
// allocator is installed and costs no allocation.
struct MutexImpl {
  pthread_mutex_t SysMutex;
  bool Recursive = true;
  std::atomic<UInt32> LockCount{0};
  std::atomic<ThreadId> LockedBy{0};
};

class Mutex {
 public:
  explicit Mutex(bool recursive = true);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  bool TryLock();
  void Unlock();
  bool IsLockedByAnotherThread() const;
  // True when the calling thread holds the mutex.
  bool IsLockedByCaller() const;
  UInt32 GetLockCount() const { return Impl.LockCount.load(); }

  class ScopedLock {
   public:
    explicit ScopedLock(Mutex* mutex) : pMutex(mutex) { pMutex->Lock(); }
    ~ScopedLock() { pMutex->Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    Mutex* pMutex;
  };

 private:
  friend class WaitCondition;
  void NoteLocked();
  MutexImpl Impl;
};

} // namespace TAV
