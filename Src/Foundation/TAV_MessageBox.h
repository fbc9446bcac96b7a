#pragma once
// The kernel's message box: a title and a text shown without a window system.

#include <cstdarg>

namespace TAV {

// Prints the box to standard output; there is no answer, so the result is false.
bool DisplayMessageBox(const char* title, const char* text);
bool DisplayMessageBoxF(const char* title, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool DisplayMessageBoxVF(const char* title, const char* format, va_list args);

} // namespace TAV
