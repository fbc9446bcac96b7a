#include "Foundation/TAV_Mutex.h"

#include "Foundation/TAV_Lock.h"

namespace TAV {

ThreadId GetCurrentThreadId() { return pthread_self(); }

Mutex::Mutex(bool recursive) {
  Impl.Recursive = recursive;
  if (recursive)
    pthread_mutex_init(&Impl.SysMutex, GetRecursiveMutexAttr());
  else
    pthread_mutex_init(&Impl.SysMutex, nullptr);
}

Mutex::~Mutex() { pthread_mutex_destroy(&Impl.SysMutex); }

// Owner first, then depth: a reader that sees a depth above 0 also sees the
// owner that produced it, so no thread mistakes itself for the owner.
void Mutex::NoteLocked() {
  Impl.LockedBy.store(pthread_self());
  Impl.LockCount.fetch_add(1);
}

void Mutex::Lock() {
  while (pthread_mutex_lock(&Impl.SysMutex) != 0) {
  }
  NoteLocked();
}

bool Mutex::TryLock() {
  if (pthread_mutex_trylock(&Impl.SysMutex) != 0)
    return false;
  NoteLocked();
  return true;
}

void Mutex::Unlock() {
  Impl.LockCount.fetch_sub(1);
  pthread_mutex_unlock(&Impl.SysMutex);
}

bool Mutex::IsLockedByAnotherThread() const {
  return Impl.LockCount.load() > 0 && !pthread_equal(Impl.LockedBy.load(), pthread_self());
}

bool Mutex::IsLockedByCaller() const {
  return Impl.LockCount.load() > 0 && pthread_equal(Impl.LockedBy.load(), pthread_self());
}

} // namespace TAV
