#pragma once
// C-string routines over fixed-size buffers.

#include "Foundation/TAV_Types.h"

namespace TAV {

// Copies at most size - 1 bytes and NUL-terminates when size > 0. Returns
// strlen(source): a result >= size means the text was cut.
UPInt StrCopy(char* destination, const char* source, UPInt size);

// Appends what fits before the last byte and NUL-terminates. Returns the
// length the joined text would have. A destination with no NUL within size
// bytes is left as it is.
UPInt StrAppend(char* destination, const char* source, UPInt size);

// ASCII case-insensitive comparison: negative, zero or positive.
int StrICmp(const char* a, const char* b);

// printf-style into buffer, never more than size bytes with the NUL.
int FormatToBuffer(char* buffer, UPInt size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace TAV
