#pragma once
// Condition that waits with a millisecond time-out while fully releasing a Mutex.

#include <pthread.h>
#include <time.h>

#include "Foundation/TAV_Types.h"

namespace TAV {

class Mutex;

// The absolute time `milliseconds` after `now`, nanoseconds kept below one second.
timespec AddMillisecondsToTime(const timespec& now, UInt32 milliseconds);

struct WaitConditionImpl {
  pthread_mutex_t SysMutex;
  pthread_cond_t Condition;
};

class WaitCondition {
 public:
  WaitCondition();
  ~WaitCondition();
  WaitCondition(const WaitCondition&) = delete;
  WaitCondition& operator=(const WaitCondition&) = delete;

  // Releases `mutex` (all recursion levels) while waiting and takes it back
  // afterwards, also after a time-out. False at once when the caller does not
  // hold `mutex`, and false when the time-out expired. WaitInfinite waits
  // without limit.
  bool Wait(Mutex* mutex, UInt32 milliseconds = WaitInfinite);
  void Notify();
  void NotifyAll();

 private:
  WaitConditionImpl Impl;
};

} // namespace TAV
