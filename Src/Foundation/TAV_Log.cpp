#include "Foundation/TAV_Log.h"

#include <cstdarg>
#include <cstdio>

namespace TAV {

void LogText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("Error: ", stdout);
  std::vfprintf(stdout, format, args);
  std::fputs("\n", stdout);
  va_end(args);
}

} // namespace TAV
