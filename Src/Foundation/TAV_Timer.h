#pragma once
// The SDK's time base: the wall clock, which the tracking service stamps its data with.

#include "Foundation/TAV_Types.h"

namespace TAV {

class Timer {
 public:
  // Wall-clock seconds since the epoch, at microsecond resolution.
  static double GetSeconds();
  // The same microsecond count times 1000.
  static UInt64 GetNanoseconds();

  // Monotonic nanoseconds for measuring intervals inside the SDK; not
  // comparable with the two above.
  static UInt64 GetMonotonicNanoseconds();

  static void Initialize() {}
  static void Shutdown() {}
};

} // namespace TAV
