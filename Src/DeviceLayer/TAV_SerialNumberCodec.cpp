/*
 * Converts serial-number records to and from the 12-byte binary form and the 12-symbol text, whose
 * symbols carry 5 bits each from a 32-character alphabet without I, L, O or U. A table built on
 * first use maps every byte to a symbol value or 0xFF, and ParseText reads through it, checking
 * the first two symbols strictly unless lenient. The text holds fewer bits than the binary form:
 * 20 of Word24, 15 of Word16 and three tail bytes at 5 bits each, so ToTextForm and EqualTextForm
 * let records be compared across the two forms.
 */
#include "DeviceLayer/TAV_SerialNumberCodec.h"

namespace TAV {

namespace {

const char SerialAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

struct DecodeTable
{
    UInt8 Values[256];

    DecodeTable()
    {
        // 0xFF marks a non-symbol; Invalid tests its top bit, which no value from 0 to 31 has.
        for (int i = 0; i < 256; i++)
            Values[i] = 0xFF;
        for (int v = 0; v < 32; v++)
        {
            unsigned char c = static_cast<unsigned char>(SerialAlphabet[v]);
            Values[c] = static_cast<UInt8>(v);
            // Lowercase letters decode like uppercase.
            if (c >= 'A' && c <= 'Z')
                Values[c - 'A' + 'a'] = static_cast<UInt8>(v);
        }
        // Look-alike letters people type for 0 and 1.
        const unsigned char zeros[] = {'O', 'o'};
        const unsigned char ones[] = {'I', 'i', 'L', 'l', '|'};
        for (unsigned char c : zeros)
            Values[c] = 0;
        for (unsigned char c : ones)
            Values[c] = 1;
    }
};

const DecodeTable& Table()
{
    // Built on first use; the language guarantees a single initialization even across threads.
    static const DecodeTable table;
    return table;
}

inline bool Invalid(UInt8 v) { return (v & 0x80) != 0; }

inline char Symbol(UInt32 value)
{
    // Masked so a record that did not come from the 12-byte form cannot
    // index past the alphabet.
    return SerialAlphabet[value & 31];
}

} // namespace

const char* SerialNumberCodec::Alphabet() { return SerialAlphabet; }

UInt8 SerialNumberCodec::DecodeChar(UInt8 c) { return Table().Values[c]; }

bool SerialNumberCodec::ParseBinary(SerialNumberRecord& out, const UInt8 bytes[BinarySize], bool lenient)
{
    if (bytes[0] != 0)
        return false;
    UInt32 n1 = bytes[1] >> 4;
    UInt32 n2 = bytes[1] & 0x0F;
    // Strict parsing accepts only Nibble1 1 to 3 and Nibble2 0 to 2, while lenient keeps any
    // nibble; a nonzero first byte fails either way.
    if (!lenient && (n1 < 1 || n1 > 3 || n2 > 2))
        return false;
    out.Nibble1 = n1;
    out.Nibble2 = n2;
    // Big endian: bytes 2-4 give Word24, bytes 5-6 give Word16, and all five tail bytes are kept.
    out.Word24 = (UInt32(bytes[2]) << 16) | (UInt32(bytes[3]) << 8) | UInt32(bytes[4]);
    out.Word16 = (UInt32(bytes[5]) << 8) | UInt32(bytes[6]);
    for (int i = 0; i < 5; i++)
        out.Tail[i] = bytes[7 + i];
    return true;
}

void SerialNumberCodec::FormatBinary(const SerialNumberRecord& rec, UInt8 bytes[BinarySize])
{
    bytes[0] = 0;
    bytes[1] = static_cast<UInt8>(((rec.Nibble1 & 0x0F) << 4) | (rec.Nibble2 & 0x0F));
    bytes[2] = static_cast<UInt8>(rec.Word24 >> 16);
    bytes[3] = static_cast<UInt8>(rec.Word24 >> 8);
    bytes[4] = static_cast<UInt8>(rec.Word24);
    bytes[5] = static_cast<UInt8>(rec.Word16 >> 8);
    bytes[6] = static_cast<UInt8>(rec.Word16);
    for (int i = 0; i < 5; i++)
        bytes[7 + i] = rec.Tail[i];
}

void SerialNumberCodec::ToTextForm(SerialNumberRecord& out, const SerialNumberRecord& in)
{
    out.Nibble1 = in.Nibble1;
    out.Nibble2 = in.Nibble2;
    out.Word24 = in.Word24;
    out.Word16 = in.Word16;
    // Only three tail bytes survive, cut to 5 bits; out.Tail[3] and [4] keep whatever out already
    // held.
    for (int i = 0; i < 3; i++)
        out.Tail[i] = static_cast<UInt8>(in.Tail[i] & 31);
}

String SerialNumberCodec::FormatText(const SerialNumberRecord& rec)
{
    char text[TextSize + 1];
    text[0] = Symbol(rec.Nibble1);
    text[1] = Symbol(rec.Nibble2);
    // Four symbols take bits 19-0 of Word24 and three take bits 14-0 of Word16, and higher bits
    // are dropped. Example: Word24 0x000421 gives the values 0, 1, 1, 1, so the text 0111.
    text[2] = Symbol(rec.Word24 >> 15);
    text[3] = Symbol(rec.Word24 >> 10);
    text[4] = Symbol(rec.Word24 >> 5);
    text[5] = Symbol(rec.Word24);
    text[6] = Symbol(rec.Word16 >> 10);
    text[7] = Symbol(rec.Word16 >> 5);
    text[8] = Symbol(rec.Word16);
    text[9] = Symbol(rec.Tail[0]);
    text[10] = Symbol(rec.Tail[1]);
    text[11] = Symbol(rec.Tail[2]);
    text[12] = 0;
    return String(text);
}

bool SerialNumberCodec::ParseText(SerialNumberRecord& out, const char* text, bool lenient)
{
    if (!text)
        return false;
    const UInt8* t = reinterpret_cast<const UInt8*>(text);
    UInt8 v[TextSize];
    // Stops at the terminating zero, which the table rejects, so a short
    // text never reads past its end.
    for (UPInt i = 0; i < TextSize; i++)
    {
        v[i] = DecodeChar(t[i]);
        if (Invalid(v[i]))
            return false;
        // Look-alike letters still pass this check, because the table maps them to 0 and 1.
        if (i == 0 && !lenient && (v[0] < 1 || v[0] > 3))
            return false;
        if (i == 1 && !lenient && v[1] > 2)
            return false;
    }
    // A thirteenth character fails, so the text must be exactly 12 characters long.
    if (t[TextSize] != 0)
        return false;

    out.Nibble1 = v[0];
    out.Nibble2 = v[1];
    out.Word24 = (UInt32(v[2]) << 15) | (UInt32(v[3]) << 10) | (UInt32(v[4]) << 5) | UInt32(v[5]);
    out.Word16 = (UInt32(v[6]) << 10) | (UInt32(v[7]) << 5) | UInt32(v[8]);
    out.Tail[0] = v[9];
    out.Tail[1] = v[10];
    out.Tail[2] = v[11];
    return true;
}

bool SerialNumberCodec::EqualTextForm(const SerialNumberRecord& a, const SerialNumberRecord& b)
{
    if (a.Nibble1 != b.Nibble1 || a.Nibble2 != b.Nibble2 || a.Word24 != b.Word24 || a.Word16 != b.Word16)
        return false;
    // Only b's tail is masked, so a is meant to be the text-form side, such as a ParseText result.
    for (int i = 0; i < 3; i++)
        if (a.Tail[i] != (b.Tail[i] & 31))
            return false;
    return true;
}

bool SerialNumberCodec::Equal(const SerialNumberRecord& a, const SerialNumberRecord& b)
{
    if (a.Nibble1 != b.Nibble1 || a.Nibble2 != b.Nibble2 || a.Word24 != b.Word24 || a.Word16 != b.Word16)
        return false;
    for (int i = 0; i < 3; i++)
        if (a.Tail[i] != b.Tail[i])
            return false;
    return true;
}

bool SerialNumberCodec::EqualBinary(const SerialNumberRecord& a, const SerialNumberRecord& b)
{
    if (!Equal(a, b))
        return false;
    // Binary equality adds the two tail bytes the text form cannot carry.
    return a.Tail[3] == b.Tail[3] && a.Tail[4] == b.Tail[4];
}

int SerialNumberCodec::CheckLength(bool flag, int length)
{
    // A set flag fails whatever the length; otherwise only a 12-byte length gives 0.
    if (flag)
        return -1;
    return length == int(BinarySize) ? 0 : -1;
}

} // namespace TAV
