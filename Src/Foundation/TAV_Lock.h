#pragma once
// Light recursive lock for static and embedded use.

#include <pthread.h>

namespace TAV {

// The one recursive mutex attribute every SDK lock is built with.
const pthread_mutexattr_t* GetRecursiveMutexAttr();

class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // "Lock" would be the constructor's name, hence DoLock.
  void DoLock() { pthread_mutex_lock(&SysMutex); }
  void Unlock() { pthread_mutex_unlock(&SysMutex); }

  class ScopedLock {
   public:
    explicit ScopedLock(Lock* lock) : pLock(lock) { pLock->DoLock(); }
    ~ScopedLock() { pLock->Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    Lock* pLock;
  };

 private:
  pthread_mutex_t SysMutex;
};

} // namespace TAV
