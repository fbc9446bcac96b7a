#pragma once
// Serial numbers: the 12-byte form stored in the sensor and the
// 12-character base-32 text people see.

#include "Foundation/TAV_Types.h"
#include "Foundation/TAV_String.h"

namespace TAV {

// The decoded serial number shared by both forms.
struct SerialNumberRecord
{
    UInt32 Nibble1 = 0;
    UInt32 Nibble2 = 0;
    UInt32 Word24 = 0;
    UInt32 Word16 = 0;
    UInt8 Tail[5] = {0, 0, 0, 0, 0};
};

class SerialNumberCodec
{
public:
    static const UPInt BinarySize = 12;
    static const UPInt TextSize = 12;

    // The 32 symbols of the text form, value 0 to 31 in order.
    static const char* Alphabet();
    // Value of one text byte, 0xFF when the byte is not a symbol.
    static UInt8 DecodeChar(UInt8 c);

    static bool ParseBinary(SerialNumberRecord& out, const UInt8 bytes[BinarySize], bool lenient);
    static void FormatBinary(const SerialNumberRecord& rec, UInt8 bytes[BinarySize]);
    static void ToTextForm(SerialNumberRecord& out, const SerialNumberRecord& in);
    static String FormatText(const SerialNumberRecord& rec);
    static bool ParseText(SerialNumberRecord& out, const char* text, bool lenient);

    static bool EqualTextForm(const SerialNumberRecord& a, const SerialNumberRecord& b);
    static bool Equal(const SerialNumberRecord& a, const SerialNumberRecord& b);
    static bool EqualBinary(const SerialNumberRecord& a, const SerialNumberRecord& b);

    static int CheckLength(bool flag, int length);
};

} // namespace TAV
