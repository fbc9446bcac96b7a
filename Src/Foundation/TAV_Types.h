#pragma once
// Fixed-size integer names used across the SDK.

#include <cstddef>
#include <cstdint>

namespace TAV {

using SInt8 = std::int8_t;
using UInt8 = std::uint8_t;
using SInt16 = std::int16_t;
using UInt16 = std::uint16_t;
using SInt32 = std::int32_t;
using UInt32 = std::uint32_t;
using SInt64 = std::int64_t;
using UInt64 = std::uint64_t;
using UPInt = std::size_t;
using SPInt = std::ptrdiff_t;

// Time-outs are unsigned milliseconds; this one waits without limit.
constexpr UInt32 WaitInfinite = 0xFFFFFFFFu;

} // namespace TAV
