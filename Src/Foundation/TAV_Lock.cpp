#include "Foundation/TAV_Lock.h"

namespace TAV {

namespace {

struct RecursiveAttr {
  pthread_mutexattr_t Attr;
  RecursiveAttr() {
    pthread_mutexattr_init(&Attr);
    pthread_mutexattr_settype(&Attr, PTHREAD_MUTEX_RECURSIVE);
  }
  // Trivially destructible on purpose: static locks may be built during exit.
};

} // namespace

const pthread_mutexattr_t* GetRecursiveMutexAttr() {
  // A function static is built once under the compiler's one-time guard.
  static RecursiveAttr attr;
  return &attr.Attr;
}

Lock::Lock() { pthread_mutex_init(&SysMutex, GetRecursiveMutexAttr()); }

Lock::~Lock() { pthread_mutex_destroy(&SysMutex); }

} // namespace TAV
