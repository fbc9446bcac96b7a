/*
 * Decodes and encodes UTF-8 in its long form of up to six bytes, covering 31-bit values. Decode
 * reads one character and advances the position past the bytes it used. It returns 0 at a NUL or
 * the end limit and ReplacementChar for malformed input. Encode writes the bytes EncodedSize
 * reports, so the caller must leave that much room.
 */
#include "Foundation/TAV_UTF8.h"

#include <cstring>

namespace TAV {
namespace Utf8 {

namespace {

// Shared decoder; end null means the text is NUL-terminated only.
UInt32 Decode(const char** position, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(*position);
  const auto* limit = reinterpret_cast<const unsigned char*>(end);
  if (limit && p >= limit)
    return 0;
  unsigned lead = *p++;
  *position = reinterpret_cast<const char*>(p);
  if (lead == 0)
    return 0;
  if (lead < 0x80)
    return lead;

  int continuation;
  UInt32 value;
  UInt32 minimum;
  // For bytes C3 A9, lead C3 gives value 0x03, and A9 adds its low six bits 0x29: (3 << 6) | 0x29
  // = 0xE9, above the minimum 0x80.
  if ((lead & 0xE0) == 0xC0) {
    continuation = 1; value = lead & 0x1F; minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    continuation = 2; value = lead & 0x0F; minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    continuation = 3; value = lead & 0x07; minimum = 0x10000;
  } else if ((lead & 0xFC) == 0xF8) {
    continuation = 4; value = lead & 0x03; minimum = 0x200000;
  } else if ((lead & 0xFE) == 0xFC) {
    continuation = 5; value = lead & 0x01; minimum = 0x4000000;
  } else {
    return ReplacementChar; // stray continuation byte, 0xFE or 0xFF
  }

  for (int i = 0; i < continuation; ++i) {
    if (limit && p >= limit)
      return 0; // the end cuts the sequence, as a NUL would
    unsigned byte = *p;
    if (byte == 0)
      return 0; // position stays on the NUL
    if ((byte & 0xC0) != 0x80)
      return ReplacementChar; // the bad byte is decoded again as a lead
    value = (value << 6) | (byte & 0x3F);
    ++p;
    *position = reinterpret_cast<const char*>(p);
  }
  // C0 80 decodes to 0, below the two-byte minimum 0x80, so it is rejected.
  if (value < minimum)
    return ReplacementChar; // over-long form
  return value;
}

} // namespace

UInt32 DecodeNext(const char** position) { return Decode(position, nullptr); }

UInt32 DecodeNext(const char** position, const char* end) { return Decode(position, end); }

SPInt CountChars(const char* text, SPInt byteCount) {
  if (!text)
    return 0;
  SPInt count = 0;
  if (byteCount < 0) {
    const char* p = text;
    while (DecodeNext(&p) != 0)
      ++count;
    return count;
  }
  const char* p = text;
  const char* end = text + byteCount;
  // Each call consumes at least one byte, so the loop ends; a NUL or a sequence cut by end still
  // counts as one character here.
  while (p < end) {
    Decode(&p, end);
    ++count;
  }
  return count;
}

int EncodedSize(UInt32 codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  if (codePoint < 0x200000) return 4;
  if (codePoint < 0x4000000) return 5;
  if (codePoint & 0x80000000u) return 0;
  return 6;
}

void Encode(char* buffer, SPInt* position, UInt32 codePoint) {
  int size = EncodedSize(codePoint);
  if (size == 0)
    return;
  auto* out = reinterpret_cast<unsigned char*>(buffer + *position);
  if (size == 1) {
    out[0] = static_cast<unsigned char>(codePoint);
  } else {
    static const unsigned char leads[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // For 0xE9, size is 2: out[1] = 0x80 | 0x29 = 0xA9, leaving 3, and out[0] = 0xC0 | 3 = 0xC3.
    for (int i = size - 1; i > 0; --i) {
      out[i] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
      codePoint >>= 6;
    }
    out[0] = static_cast<unsigned char>(leads[size] | codePoint);
  }
  *position += size;
}

} // namespace Utf8
} // namespace TAV
