#pragma once
// UTF-8 in its six-byte form (up to 31 bits). Malformed input never stops
// decoding: each bad byte yields 0xFFFD.

#include "Foundation/TAV_Types.h"

namespace TAV {
namespace Utf8 {

constexpr UInt32 ReplacementChar = 0xFFFD;

// Decodes one character at *position and advances it. Returns 0 at a NUL
// (a NUL cut into a sequence leaves the position on it).
UInt32 DecodeNext(const char** position);
// The same, reading nothing at or after end: the end acts as a NUL.
UInt32 DecodeNext(const char** position, const char* end);

// With byteCount -1, the characters before the first NUL; otherwise the
// decode steps over byteCount bytes (a NUL inside counts as one); <= 0 is 0.
SPInt CountChars(const char* text, SPInt byteCount = -1);

// 1..6 bytes; 0 for values with bit 31 set.
int EncodedSize(UInt32 codePoint);
// Writes EncodedSize(codePoint) bytes at buffer[*position] and advances it.
void Encode(char* buffer, SPInt* position, UInt32 codePoint);

} // namespace Utf8
} // namespace TAV
