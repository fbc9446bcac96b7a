#pragma once
// Bit-granular serialiser of every service-link payload. Values are packed
// without padding at the current bit position; multi-byte values travel most
// significant byte first. Texts start on a byte boundary.

#include "Foundation/TAV_Types.h"
#include "Foundation/TAV_String.h"

#include <type_traits>

namespace TAV { namespace Net {

class BitStream
{
public:
    enum { InlineBytes = 256, InlineBits = InlineBytes * 8 };

    BitStream();
    // Reads the given bytes; with copy the stream keeps its own copy,
    // without it the caller keeps the bytes alive while the stream is used.
    BitStream(const UInt8* data, UInt32 byteCount, bool copy);
    ~BitStream();

    // Data may point into InlineBuffer: a copy would point into the source.
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    void Clear() { BitsWritten = 0; ReadOffset = 0; }
    void RewindRead() { ReadOffset = 0; }
    UInt32 GetByteCount() const { return (BitsWritten + 7) / 8; }
    UInt8* GetBuffer() const { return Data; }
    UInt32 GetBitsWritten() const { return BitsWritten; }
    UInt32 GetReadOffset() const { return ReadOffset; }
    UInt32 GetBitsAllocated() const { return BitsAllocated; }
    UInt32 GetUnreadBits() const { return BitsWritten - ReadOffset; }
    bool   UsesInlineBuffer() const { return Data == InlineBuffer; }

    // Writing
    void EnsureWriteCapacity(UInt32 bitCount);
    void WriteBits(const UInt8* source, UInt32 bitCount, bool rightAligned = true);
    void WriteOneBit();
    void WriteZeroBit();
    void WriteBytes(const UInt8* source, UInt32 count);
    void WriteBytesAligned(const UInt8* source, UInt32 count);
    void AlignWriteToByte();
    void AppendBits(BitStream& other, UInt32 bitCount);
    void AppendUnread(BitStream& other) { AppendBits(other, other.GetUnreadBits()); }

    template<class T>
    void Write(T value)
    {
        static_assert(std::is_arithmetic<T>::value, "scalar values only");
        UInt8 bytes[sizeof(T)];
        ToNetworkOrder(&value, bytes, sizeof(T));
        WriteBits(bytes, UInt32(sizeof(T) * 8), true);
    }
    void WriteString(const String& text);
    void WriteString(const char* text, UInt32 byteCount);

    // Reading; every read fails without change when too few bits remain.
    bool ReadBits(UInt8* destination, UInt32 bitCount, bool rightAligned = true);

    template<class T>
    bool Read(T& value)
    {
        static_assert(std::is_arithmetic<T>::value, "scalar values only");
        UInt8 bytes[sizeof(T)];
        if (!ReadBits(bytes, UInt32(sizeof(T) * 8), true))
            return false;
        FromNetworkOrder(bytes, &value, sizeof(T));
        return true;
    }
    // Moves the read position forward; false (and no move) past the end.
    bool SkipBytes(int count);
    void AlignReadToByte();
    // A count of 0 or an unreadable count leaves the text as it was;
    // a count longer than what remains fails and leaves the text as it was.
    bool ReadString(String& text);

    static bool IsHostBigEndian();
    static void CopyReversed(const UInt8* source, UInt8* destination, UPInt count);

private:
    static void ToNetworkOrder(const void* value, UInt8* bytes, UPInt size);
    static void FromNetworkOrder(const UInt8* bytes, void* value, UPInt size);
    void StoreBit(bool one);

    UInt32 BitsWritten;
    UInt32 BitsAllocated;
    UInt32 ReadOffset;
    UInt8* Data;
    bool   OwnsData;
    UInt8  InlineBuffer[InlineBytes];
};

}} // namespace TAV::Net
