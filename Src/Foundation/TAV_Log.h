#pragma once
// The SDK's two printf-style report calls.

namespace TAV {

void LogText(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace TAV
