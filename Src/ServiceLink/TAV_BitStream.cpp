/*
 * Packs values into a growable byte buffer, most significant bit first, and reads them back in the
 * same order. A stream starts in its 256-byte inline buffer, or borrows or copies the caller's
 * bytes. EnsureWriteCapacity moves it to owned storage before a write needs more room. Writes
 * advance BitsWritten and keep the unused low bits of the last partial byte at zero, so later
 * writes can OR into it. Reads advance ReadOffset, which never passes BitsWritten.
 */
#include "ServiceLink/TAV_BitStream.h"

#include "Foundation/TAV_Allocator.h"

#include <arpa/inet.h>
#include <cstring>

namespace TAV { namespace Net {

namespace {

const UInt32 kGrowthStepBits = 0x100000; // doubling stops here (128 KiB)

}

BitStream::BitStream()
    : BitsWritten(0), BitsAllocated(InlineBits), ReadOffset(0),
      Data(InlineBuffer), OwnsData(true)
{
    InlineBuffer[0] = 0;
}

// Without copy the bytes are borrowed and unowned, and the first write copies them into owned
// storage. With copy, null or empty input gives an empty stream, up to 256 bytes go inline and
// larger inputs go to the heap; a failed allocation also gives an empty stream.
BitStream::BitStream(const UInt8* data, UInt32 byteCount, bool copy)
    : BitsWritten(byteCount * 8), BitsAllocated(byteCount * 8), ReadOffset(0),
      Data(const_cast<UInt8*>(data)), OwnsData(copy)
{
    if (!copy)
        return;
    if (byteCount == 0 || !data)
    {
        Data = nullptr;
        BitsWritten = BitsAllocated = 0;
    }
    else if (byteCount <= InlineBytes)
    {
        std::memcpy(InlineBuffer, data, byteCount);
        Data = InlineBuffer;
        BitsAllocated = InlineBits;
    }
    else
    {
        Data = static_cast<UInt8*>(Allocator::GetInstance()->Alloc(byteCount));
        if (Data)
            std::memcpy(Data, data, byteCount);
        else
            BitsWritten = BitsAllocated = 0;
    }
}

BitStream::~BitStream()
{
    if (OwnsData && Data && Data != InlineBuffer)
        Allocator::GetInstance()->Free(Data);
}

void BitStream::EnsureWriteCapacity(UInt32 bitCount)
{
    // Capacity is compared in whole bytes. Borrowed bytes fail the OwnsData test even when they
    // are large enough, so they are never written into.
    const UInt32 needed = BitsWritten + bitCount;
    if (needed == 0)
        return;
    const bool heap = OwnsData && Data && Data != InlineBuffer;
    const UInt32 bytesNeeded = (needed - 1) / 8 + 1;
    const UInt32 bytesHave = (BitsAllocated == 0 || !Data) ? 0 : (BitsAllocated - 1) / 8 + 1;
    if (OwnsData && bytesNeeded <= bytesHave)
        return;

    // Example: 2056 needed bits reserve 4112 bits (514 bytes); beyond 0x100000 bits, one step is
    // added instead of doubling.
    UInt32 newBits = needed <= kGrowthStepBits ? needed * 2 : needed + kGrowthStepBits;
    UInt32 newBytes = (newBits + 7) / 8;

    if (heap)
    {
        UInt8* grown = static_cast<UInt8*>(Allocator::GetInstance()->Realloc(Data, newBytes));
        if (!grown)
            return;
        Data = grown;
    }
    else
    {
        // Inline buffer, no buffer at all, or borrowed bytes (which we never
        // write into): move to storage of our own.
        const UInt32 oldBytes = Data ? (BitsWritten + 7) / 8 : 0;
        // Example: 10 borrowed bytes plus an 8-bit write need 22 bytes, which fit inline, so the
        // 10 bytes move into InlineBuffer with the full 256 bytes of capacity.
        if (newBytes > InlineBytes)
        {
            UInt8* block = static_cast<UInt8*>(Allocator::GetInstance()->Alloc(newBytes));
            if (!block)
                return;
            if (oldBytes)
                std::memcpy(block, Data, oldBytes);
            Data = block;
        }
        else
        {
            if (Data != InlineBuffer && oldBytes)
                std::memmove(InlineBuffer, Data, oldBytes);
            Data = InlineBuffer;
            OwnsData = true;
            BitsAllocated = InlineBits;
            return;
        }
        OwnsData = true;
    }
    if (newBits > BitsAllocated)
        BitsAllocated = newBits;
}

void BitStream::WriteBits(const UInt8* source, UInt32 bitCount, bool rightAligned)
{
    if (bitCount == 0 || !source)
        return;
    EnsureWriteCapacity(bitCount);

    if ((BitsWritten & 7) == 0 && (bitCount & 7) == 0)
    {
        std::memcpy(Data + (BitsWritten >> 3), source, bitCount >> 3);
        BitsWritten += bitCount;
        return;
    }

    UInt32 remaining = bitCount;
    for (UInt32 i = 0; remaining > 0; ++i)
    {
        const UInt32 bits = remaining < 8 ? remaining : 8;
        UInt8 b = source[i];
        // A right-aligned partial byte holds its bits at the low end, so they are shifted to the
        // top, and the mask keeps the unused bits zero.
        if (bits < 8)
        {
            if (rightAligned)
                b = UInt8(b << (8 - bits));
            b = UInt8(b & (0xFF << (8 - bits)));
        }
        const UInt32 pos = BitsWritten >> 3;
        const UInt32 shift = BitsWritten & 7;
        // A fresh byte is assigned, which clears anything left before a Clear. Otherwise bits are
        // ORed in and the overflow is assigned to the next byte. Example: 5 bits written, byte
        // 0xAB: the current byte gains 0x05 and the next becomes 0x58.
        if (shift == 0)
        {
            Data[pos] = b;
        }
        else
        {
            Data[pos] = UInt8(Data[pos] | (b >> shift));
            if (8 - shift < bits)
                Data[pos + 1] = UInt8(b << (8 - shift));
        }
        BitsWritten += bits;
        remaining -= bits;
    }
}

void BitStream::StoreBit(bool one)
{
    EnsureWriteCapacity(1);
    const UInt32 pos = BitsWritten >> 3;
    const UInt32 shift = BitsWritten & 7;
    if (shift == 0)
        Data[pos] = one ? 0x80 : 0x00;
    else if (one)
        Data[pos] = UInt8(Data[pos] | (0x80 >> shift));
    ++BitsWritten;
}

void BitStream::WriteOneBit() { StoreBit(true); }
void BitStream::WriteZeroBit() { StoreBit(false); }

void BitStream::WriteBytes(const UInt8* source, UInt32 count)
{
    if (count == 0)
        return;
    WriteBits(source, count * 8, true);
}

void BitStream::AlignWriteToByte()
{
    // Rounds up to a multiple of 8, e.g. 13 → 16.
    const UInt32 aligned = (BitsWritten + 7) & ~7u;
    if (aligned != BitsWritten)
    {
        EnsureWriteCapacity(aligned - BitsWritten);
        BitsWritten = aligned; // the skipped bits are already 0
    }
}

void BitStream::WriteBytesAligned(const UInt8* source, UInt32 count)
{
    AlignWriteToByte();
    WriteBytes(source, count);
}

void BitStream::AppendBits(BitStream& other, UInt32 bitCount)
{
    // Bits copied are consumed from other by advancing its ReadOffset.
    const UInt32 unread = other.GetUnreadBits();
    if (bitCount > unread)
        bitCount = unread;
    if (bitCount == 0)
        return;
    EnsureWriteCapacity(bitCount);

    // Example: 20 unread bits with both positions aligned go as 2 bytes by memcpy, then 4 single
    // bits.
    if ((other.ReadOffset & 7) == 0 && (BitsWritten & 7) == 0)
    {
        const UInt32 bytes = bitCount >> 3;
        if (bytes)
        {
            std::memcpy(Data + (BitsWritten >> 3), other.Data + (other.ReadOffset >> 3), bytes);
            BitsWritten += bytes * 8;
            other.ReadOffset += bytes * 8;
            bitCount -= bytes * 8;
        }
    }
    while (bitCount > 0)
    {
        const UInt32 off = other.ReadOffset;
        const bool one = (other.Data[off >> 3] >> (7 - (off & 7))) & 1;
        ++other.ReadOffset;
        StoreBit(one);
        --bitCount;
    }
}

void BitStream::WriteString(const String& text)
{
    WriteString(text.ToCStr(), UInt32(text.GetSize()));
}

void BitStream::WriteString(const char* text, UInt32 byteCount)
{
    if (!text)
        byteCount = 0;
    if (byteCount > 0xFFFF)
        byteCount = 0xFFFF; // the length field is 16 bits wide
    // After 3 bits, the count fills bits 3 to 18 and the text starts at byte 3; ReadString aligns
    // the same way.
    Write(UInt16(byteCount));
    WriteBytesAligned(reinterpret_cast<const UInt8*>(text), byteCount);
}

bool BitStream::ReadBits(UInt8* destination, UInt32 bitCount, bool rightAligned)
{
    // ReadOffset never exceeds BitsWritten, so the unsigned difference counts the unread bits.
    if (bitCount == 0 || !destination || BitsWritten - ReadOffset < bitCount)
        return false;

    const UInt32 shift = ReadOffset & 7;
    if (shift == 0 && (bitCount & 7) == 0)
    {
        std::memcpy(destination, Data + (ReadOffset >> 3), bitCount >> 3);
        ReadOffset += bitCount;
        return true;
    }

    const UInt32 fullBytes = bitCount >> 3;
    UInt32 off = ReadOffset;
    for (UInt32 j = 0; j < fullBytes; ++j, off += 8)
    {
        const UInt8* p = Data + (off >> 3);
        UInt8 b = UInt8(p[0] << shift);
        if (shift)
            b = UInt8(b | (p[1] >> (8 - shift)));
        destination[j] = b;
    }
    const UInt32 rest = bitCount & 7;
    // A partial tail spans two bytes only when shift + rest exceeds 8. At offset 5, 3 bits stay in
    // one byte and are masked to 0xE0.
    if (rest)
    {
        const UInt8* p = Data + (off >> 3);
        UInt8 b = UInt8(p[0] << shift);
        if (shift + rest > 8)
            b = UInt8(b | (p[1] >> (8 - shift)));
        b = UInt8(b & (0xFF << (8 - rest)));
        if (rightAligned)
            b = UInt8(b >> (8 - rest));
        destination[fullBytes] = b;
    }
    ReadOffset += bitCount;
    return true;
}

bool BitStream::SkipBytes(int count)
{
    if (count < 0)
        return false;
    // Computed in 64 bits, so a large count cannot wrap past the end check.
    const UInt64 bits = UInt64(UInt32(count)) * 8;
    if (bits > UInt64(BitsWritten - ReadOffset))
        return false;
    ReadOffset += UInt32(bits);
    return true;
}

void BitStream::AlignReadToByte()
{
    UInt32 aligned = (ReadOffset + 7) & ~7u;
    // Example: with 13 bits written and offset 10, alignment stops at 13, not 16.
    if (aligned > BitsWritten)
        aligned = BitsWritten;
    ReadOffset = aligned;
}

bool BitStream::ReadString(String& text)
{
    UInt16 count = 0;
    const bool haveCount = Read(count);
    // Aligned even when the count is unreadable; a count longer than the rest fails after count
    // and padding are consumed.
    AlignReadToByte();
    if (!haveCount)
        return false;
    if (count == 0)
        return true;
    if (UInt32(count) * 8 > BitsWritten - ReadOffset)
        return false;
    text.Assign(reinterpret_cast<const char*>(Data + (ReadOffset >> 3)), count);
    SkipBytes(count);
    return true;
}

bool BitStream::IsHostBigEndian()
{
    // htons leaves a value unchanged only on a big-endian host; the static computes this once.
    static const bool bigEndian = htons(12345) == 12345;
    return bigEndian;
}

// source and destination must not overlap.
void BitStream::CopyReversed(const UInt8* source, UInt8* destination, UPInt count)
{
    for (UPInt i = 0; i < count; ++i)
        destination[i] = source[count - 1 - i];
}

// A UInt16 0x1234 travels as bytes 12 34 on either kind of host.
void BitStream::ToNetworkOrder(const void* value, UInt8* bytes, UPInt size)
{
    if (IsHostBigEndian())
        std::memcpy(bytes, value, size);
    else
        CopyReversed(static_cast<const UInt8*>(value), bytes, size);
}

void BitStream::FromNetworkOrder(const UInt8* bytes, void* value, UPInt size)
{
    if (IsHostBigEndian())
        std::memcpy(value, bytes, size);
    else
        CopyReversed(bytes, static_cast<UInt8*>(value), size);
}

}} // namespace TAV::Net
