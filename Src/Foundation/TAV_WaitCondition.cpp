#include "Foundation/TAV_WaitCondition.h"

#include "Foundation/TAV_Mutex.h"

namespace TAV {

timespec AddMillisecondsToTime(const timespec& now, UInt32 milliseconds) {
  timespec result = now;
  result.tv_sec += milliseconds / 1000;
  long nanoseconds = now.tv_nsec + static_cast<long>(milliseconds % 1000) * 1000000L;
  if (nanoseconds > 999999999L) {
    result.tv_sec += 1;
    nanoseconds -= 1000000000L;
  }
  result.tv_nsec = nanoseconds;
  return result;
}

WaitCondition::WaitCondition() {
  pthread_mutex_init(&Impl.SysMutex, nullptr);
  // Deadlines run on the monotonic clock so that setting the system time
  // neither cuts a wait short nor stretches it.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&Impl.Condition, &attr);
  pthread_condattr_destroy(&attr);
}

WaitCondition::~WaitCondition() {
  pthread_cond_destroy(&Impl.Condition);
  pthread_mutex_destroy(&Impl.SysMutex);
}

bool WaitCondition::Wait(Mutex* mutex, UInt32 milliseconds) {
  if (!mutex || !mutex->IsLockedByCaller())
    return false;

  pthread_mutex_lock(&Impl.SysMutex);

  // Our own mutex is held before the caller's is released, and notifiers take
  // it too, so a notification between the two steps cannot be lost.
  const UInt32 depth = mutex->Impl.LockCount.exchange(0);
  const UInt32 unlocks = mutex->Impl.Recursive ? depth : 1;
  for (UInt32 i = 0; i < unlocks; ++i)
    pthread_mutex_unlock(&mutex->Impl.SysMutex);

  bool result = true;
  if (milliseconds == WaitInfinite) {
    pthread_cond_wait(&Impl.Condition, &Impl.SysMutex);
  } else {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = AddMillisecondsToTime(now, milliseconds);
    result = pthread_cond_timedwait(&Impl.Condition, &Impl.SysMutex, &deadline) == 0;
  }

  pthread_mutex_unlock(&Impl.SysMutex);

  for (UInt32 i = 0; i < unlocks; ++i)
    mutex->Lock();
  return result;
}

void WaitCondition::Notify() {
  pthread_mutex_lock(&Impl.SysMutex);
  pthread_cond_signal(&Impl.Condition);
  pthread_mutex_unlock(&Impl.SysMutex);
}

void WaitCondition::NotifyAll() {
  pthread_mutex_lock(&Impl.SysMutex);
  pthread_cond_broadcast(&Impl.Condition);
  pthread_mutex_unlock(&Impl.SysMutex);
}

} // namespace TAV
