#pragma once
// An 8-bit RGBA colour; as one 32-bit word red sits in the low byte.

#include "Foundation/TAV_Types.h"

namespace TAV {

struct Color {
  UInt8 R = 0, G = 0, B = 0, A = 0xFF;

  constexpr Color() = default;
  constexpr Color(UInt8 r, UInt8 g, UInt8 b, UInt8 a = 0xFF) : R(r), G(g), B(b), A(a) {}
  // From the packed word: red in bits 0..7, alpha in bits 24..31.
  static constexpr Color FromUInt32(UInt32 rgba) {
    return Color(UInt8(rgba), UInt8(rgba >> 8), UInt8(rgba >> 16), UInt8(rgba >> 24));
  }
  constexpr UInt32 ToUInt32() const { return UInt32(R) | (UInt32(G) << 8) | (UInt32(B) << 16) | (UInt32(A) << 24); }

  constexpr bool operator==(const Color& o) const { return R == o.R && G == o.G && B == o.B && A == o.A; }
  constexpr bool operator!=(const Color& o) const { return !(*this == o); }
};

static_assert(sizeof(Color) == 4, "Color is exchanged as four bytes");

} // namespace TAV
