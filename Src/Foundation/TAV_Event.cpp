/*
 * UpdateState writes the flags and may wake every waiter. Wait reads State after waking. Both
 * sides hold StateMutex, so a waiter never sees a half-written pair of State and Temporary.
 */
#include "Foundation/TAV_Event.h"

namespace TAV {

bool Event::Wait(UInt32 milliseconds) {
  Mutex::ScopedLock lock(&StateMutex);
  if (milliseconds == WaitInfinite) {
    while (!State)
      StateWaitCondition.Wait(&StateMutex, WaitInfinite);
  } else if (milliseconds != 0 && !State) {
    StateWaitCondition.Wait(&StateMutex, milliseconds);
  }
  const bool result = State;
  // A pulse is spent by the first wait that reads it, including Wait(0).
  if (Temporary) {
    Temporary = false;
    State = false;
  }
  return result;
}

void Event::UpdateState(bool state, bool temporary, bool notify) {
  Mutex::ScopedLock lock(&StateMutex);
  State = state;
  Temporary = temporary;
  if (notify)
    StateWaitCondition.NotifyAll();
}

} // namespace TAV
