#pragma once
// Boolean state that threads wait for: set, reset, or pulse (wakes the waiters once).

#include "Foundation/TAV_Mutex.h"
#include "Foundation/TAV_WaitCondition.h"

namespace TAV {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // True when the state was set within the time-out. A pulsed state is
  // consumed by the wait that sees it. Wait(0) never blocks.
  bool Wait(UInt32 milliseconds = WaitInfinite);

  void UpdateState(bool state, bool temporary, bool notify);
  void Set() { UpdateState(true, false, true); }
  void Reset() { UpdateState(false, false, false); }
  void Pulse() { UpdateState(true, true, true); }

 private:
  bool State = false;
  bool Temporary = false;
  Mutex StateMutex{true};
  WaitCondition StateWaitCondition;
};

} // namespace TAV
