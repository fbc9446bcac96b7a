/*
 * Reads and writes 16- and 32-bit integers at a byte pointer, lowest byte first, whatever the host
 * byte order. Signed decodes reinterpret the unsigned result, so bytes FF FF decode as -1.
 */
#pragma once
// Little-endian fields of HID reports.

#include "Foundation/TAV_Types.h"

namespace TAV {
namespace ReportBytes {

inline UInt16 DecodeUInt16(const UInt8* b) { return UInt16(b[0] | (b[1] << 8)); }
inline SInt16 DecodeSInt16(const UInt8* b) { return SInt16(DecodeUInt16(b)); }
inline UInt32 DecodeUInt32(const UInt8* b)
{
    return UInt32(b[0]) | (UInt32(b[1]) << 8) | (UInt32(b[2]) << 16) | (UInt32(b[3]) << 24);
}
inline SInt32 DecodeSInt32(const UInt8* b) { return SInt32(DecodeUInt32(b)); }

inline void EncodeUInt16(UInt8* b, UInt16 v)
{
    b[0] = UInt8(v);
    b[1] = UInt8(v >> 8);
}
inline void EncodeUInt32(UInt8* b, UInt32 v)
{
    for (int i = 0; i < 4; i++)
        b[i] = UInt8(v >> (8 * i));
}

} // namespace ReportBytes
} // namespace TAV
