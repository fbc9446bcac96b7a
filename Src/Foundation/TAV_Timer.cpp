/*
 * Reads the wall clock through gettimeofday for the seconds and nanosecond getters, so both have
 * microsecond precision, and CLOCK_MONOTONIC through clock_gettime for interval timing.
 */
#include "Foundation/TAV_Timer.h"

#include <sys/time.h>
#include <time.h>

namespace TAV {

namespace {

UInt64 WallMicroseconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<UInt64>(tv.tv_sec) * 1000000u + static_cast<UInt64>(tv.tv_usec);
}

} // namespace

double Timer::GetSeconds() { return static_cast<double>(WallMicroseconds()) / 1000000.0; }

UInt64 Timer::GetNanoseconds() { return WallMicroseconds() * 1000u; }

UInt64 Timer::GetMonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<UInt64>(ts.tv_sec) * 1000000000u + static_cast<UInt64>(ts.tv_nsec);
}

} // namespace TAV
