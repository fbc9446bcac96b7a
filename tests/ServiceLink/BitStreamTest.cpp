/*
 * Checks that BitStream packs bits most significant first, writes multi-byte scalars big-endian
 * and pads the last byte with zero bits. Each test writes into a fresh stream, inspects the raw
 * bytes through Contents, then reads the values back through the same stream's own read cursor.
 * Failed reads must leave both the target and the read offset where they were. Strings carry a
 * 16-bit count followed by byte-aligned characters. Storage starts in an inline buffer and moves
 * to the heap once a write no longer fits.
 */
#include "ServiceLink/TAV_BitStream.h"

#include "NetTestSupport.h"

#include <cstring>
#include <random>

using TAV::Net::BitStream;
using NetTest::Bytes;

namespace {

::testing::Environment* const kKernel = ::testing::AddGlobalTestEnvironment(new NetTest::KernelEnvironment);

// Copies GetByteCount bytes, so a partly filled last byte is included along with its zero padding
// bits.
Bytes Contents(const BitStream& s)
{
    return Bytes(s.GetBuffer(), s.GetBuffer() + s.GetByteCount());
}

}

TEST(BitStream, ScalarsTravelMostSignificantByteFirst)
{
    BitStream s;
    s.Write(TAV::UInt16(0x0102));
    s.Write(TAV::UInt32(0x01020304));
    s.Write(TAV::SInt32(-2));
    s.Write(TAV::UInt64(0x0A0B0C0D0E0F1011ull));
    s.Write(1.0);   // 3FF0 0000 0000 0000
    s.Write(1.0f);  // 3F80 0000
    // -2 as a 32-bit two's complement value is FF FF FF FE; no byte is swapped, so the high byte
    // always comes first.
    EXPECT_EQ(Contents(s), (Bytes{0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE,
                                  0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
                                  0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x3F, 0x80, 0, 0}));

    TAV::UInt16 a; TAV::UInt32 b; TAV::SInt32 c; TAV::UInt64 d; double e; float f;
    // The read cursor starts at zero no matter how much was written, and the && chain stops at the
    // first read that fails.
    ASSERT_TRUE(s.Read(a) && s.Read(b) && s.Read(c) && s.Read(d) && s.Read(e) && s.Read(f));
    EXPECT_EQ(a, 0x0102);
    EXPECT_EQ(b, 0x01020304u);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(d, 0x0A0B0C0D0E0F1011ull);
    EXPECT_EQ(e, 1.0);
    EXPECT_EQ(f, 1.0f);
}

TEST(BitStream, ValuesAfterSingleBitsAreNotAligned)
{
    BitStream s;
    s.WriteOneBit();
    s.Write(TAV::UInt16(0xFFFF));
    // One set bit followed by sixteen set bits gives 17 ones: FF FF, then 1000 0000. The 17 bits
    // round up to 3 bytes.
    EXPECT_EQ(Contents(s), (Bytes{0xFF, 0xFF, 0x80}));
    EXPECT_EQ(s.GetByteCount(), 3u);

    BitStream t;
    t.WriteZeroBit();
    t.WriteOneBit();
    t.Write(TAV::UInt8(0xA5));
    // 0 1 10100101 -> 0110 1001 01xx xxxx
    EXPECT_EQ(Contents(t), (Bytes{0x69, 0x40}));
    bool dummy = false;
    TAV::UInt8 bit = 0, value = 0;
    // With the default alignment a single bit lands in the low end of the byte, so the set bit
    // read next comes back as 1.
    ASSERT_TRUE(t.ReadBits(&bit, 1));
    EXPECT_EQ(bit, 0);
    ASSERT_TRUE(t.ReadBits(&bit, 1));
    EXPECT_EQ(bit, 1);
    ASSERT_TRUE(t.Read(value));
    EXPECT_EQ(value, 0xA5);
    (void)dummy;
}

TEST(BitStream, AlignedBytesPadWithZeroBits)
{
    BitStream s;
    s.WriteZeroBit();
    const TAV::UInt8 ab[2] = {0xAB, 0xCD};
    s.WriteBytesAligned(ab, 2);
    // The zero bit plus 7 padding bits make the first byte 00, so AB CD start on the next
    // boundary.
    EXPECT_EQ(Contents(s), (Bytes{0x00, 0xAB, 0xCD}));

    BitStream t;
    t.WriteOneBit();
    t.WriteBytesAligned(ab, 0); // aligns even without bytes
    // One bit plus 7 padding bits gives 8 bits, even though no bytes follow.
    EXPECT_EQ(t.GetBitsWritten(), 8u);
}

TEST(BitStream, PartialBytesReadRightAligned)
{
    BitStream s;
    const TAV::UInt8 bits = 0xB7; // 1011 0111: first three bits 101
    s.WriteBits(&bits, 8);
    s.RewindRead();
    TAV::UInt8 out = 0xFF;
    // 0xB7 is 1011 0111. The first three bits, 101, right-aligned give 0000 0101 = 0x05.
    ASSERT_TRUE(s.ReadBits(&out, 3, true));
    EXPECT_EQ(out, 0x05);
    // The next three bits, 1 0 1 from 1011 0111, are left-aligned here: 1010 0000 = 0xA0.
    ASSERT_TRUE(s.ReadBits(&out, 3, false));
    EXPECT_EQ(out, 0xA0); // 101 kept at the high end

    // Right-aligned partial write takes the low bits of the last byte.
    BitStream w;
    const TAV::UInt8 low = 0x05;
    // Right-aligned, so the low three bits of 0x05, 101, are written. Left-aligned, the high three
    // bits of 0xA0 give 101 as well.
    w.WriteBits(&low, 3, true);
    const TAV::UInt8 high = 0xA0;
    w.WriteBits(&high, 3, false);
    EXPECT_EQ(Contents(w), (Bytes{0xB4})); // 101 101 00
}

TEST(BitStream, ReadsPastTheEndFailWithoutMoving)
{
    BitStream s;
    s.Write(TAV::UInt8(7));
    TAV::UInt16 wide = 0x1234;
    // Only 8 bits are available for a 16-bit read, so the read fails and leaves both wide and the
    // offset untouched.
    EXPECT_FALSE(s.Read(wide));
    EXPECT_EQ(wide, 0x1234);
    EXPECT_EQ(s.GetReadOffset(), 0u);
    TAV::UInt8 none = 0;
    // A zero-bit read reports failure rather than trivial success.
    EXPECT_FALSE(s.ReadBits(&none, 0));
    EXPECT_FALSE(s.SkipBytes(2));
    EXPECT_EQ(s.GetReadOffset(), 0u);
    EXPECT_FALSE(s.SkipBytes(-1));
    EXPECT_TRUE(s.SkipBytes(1));
    // The offset counts bits, so skipping one byte moves it to 8.
    EXPECT_EQ(s.GetReadOffset(), 8u);
}

TEST(BitStream, StringsRoundTripAndEdgeCases)
{
    BitStream s;
    s.WriteOneBit();
    // One bit, then count 3 as 16 bits: 1 0000 0000 0000 0011 becomes 1000 0000, 0000 0001, 1xxx
    // xxxx, which is 80 01 80 once padded.
    s.WriteString(TAV::String("abc"));
    // Count 00 03 after one bit, then bytes from the next byte boundary.
    EXPECT_EQ(Contents(s), (Bytes{0x80, 0x01, 0x80, 'a', 'b', 'c'}));

    TAV::UInt8 bit;
    ASSERT_TRUE(s.ReadBits(&bit, 1));
    TAV::String text;
    ASSERT_TRUE(s.ReadString(text));
    EXPECT_STREQ(text.ToCStr(), "abc");
    // Reading the string also consumed the padding before the characters, so nothing is left
    // unread.
    EXPECT_EQ(s.GetUnreadBits(), 0u);

    // Each case reads from a stream built over the given bytes. A failed read keeps the old text
    // "keep", and offsetAfter is the bit offset afterwards. When the count fits but the bytes do
    // not, the 16 count bits stay consumed (16). When the count itself is cut short, nothing moves
    // (0). A zero count succeeds, keeps the old text and consumes 16 bits.
    struct Case { const char* name; Bytes bytes; bool ok; const char* text; unsigned offsetAfter; };
    const Case cases[] = {
        {"count 0 keeps the text", {0x00, 0x00, 'z'}, true, "keep", 16},
        {"count longer than what remains", {0x00, 0x05, 'a', 'b'}, false, "keep", 16},
        {"count cut short", {0x00}, false, "keep", 0},
        {"empty stream", {}, false, "keep", 0},
        {"exact", {0x00, 0x02, 'h', 'i'}, true, "hi", 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BitStream r(c.bytes.data(), TAV::UInt32(c.bytes.size()), false);
        TAV::String t("keep");
        EXPECT_EQ(r.ReadString(t), c.ok);
        EXPECT_STREQ(t.ToCStr(), c.text);
        EXPECT_EQ(r.GetReadOffset(), c.offsetAfter);
    }
}

TEST(BitStream, GrowsFromInlineBufferToHeap)
{
    BitStream s;
    TAV::UInt8 block[256];
    for (int i = 0; i < 256; ++i)
        block[i] = TAV::UInt8(i);
    // 256 bytes are 2048 bits, exactly what the inline buffer reports as its capacity.
    s.WriteBytes(block, 256);
    EXPECT_TRUE(s.UsesInlineBuffer());
    EXPECT_EQ(s.GetBitsAllocated(), 2048u);

    // One more byte needs 2056 bits; the stream allocates double that, 4112, on the heap and
    // copies the earlier bytes across.
    s.Write(TAV::UInt8(0xEE));
    EXPECT_FALSE(s.UsesInlineBuffer());
    EXPECT_EQ(s.GetBitsAllocated(), 4112u); // 2056 doubled
    ASSERT_EQ(s.GetByteCount(), 257u);
    EXPECT_EQ(0, std::memcmp(s.GetBuffer(), block, 256));
    EXPECT_EQ(s.GetBuffer()[256], 0xEE);

    // Large writes keep their contents across several growth steps.
    BitStream big;
    std::vector<TAV::UInt8> data(300000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = TAV::UInt8(i * 7);
    // The leading bit leaves every following byte one bit off alignment, so each growth step must
    // carry shifted contents.
    big.WriteOneBit();
    big.WriteBytes(data.data(), TAV::UInt32(data.size()));
    TAV::UInt8 bit;
    ASSERT_TRUE(big.ReadBits(&bit, 1));
    std::vector<TAV::UInt8> back(data.size());
    // 300000 bytes are 2,400,000 bits, which fits the UInt32 bit count.
    ASSERT_TRUE(big.ReadBits(back.data(), TAV::UInt32(back.size() * 8)));
    EXPECT_EQ(back, data);
}

TEST(BitStream, CopyingConstructorOwnsItsBytes)
{
    Bytes small = {1, 2, 3};
    // Changing small afterwards does not change what is read, since the stream holds its own copy;
    // 3 bytes fit inline.
    BitStream s(small.data(), 3, true);
    small[0] = 9;
    EXPECT_TRUE(s.UsesInlineBuffer());
    TAV::UInt8 v;
    ASSERT_TRUE(s.Read(v));
    EXPECT_EQ(v, 1);

    Bytes large(1000, 0x42);
    // 1000 bytes exceed the inline capacity, so the copy goes to a heap block separate from large.
    BitStream l(large.data(), 1000, true);
    EXPECT_FALSE(l.UsesInlineBuffer());
    EXPECT_NE(l.GetBuffer(), large.data());
    EXPECT_EQ(l.GetByteCount(), 1000u);

    // A null source with zero size is accepted and gives an empty stream that can still grow.
    BitStream empty(nullptr, 0, true);
    EXPECT_EQ(empty.GetByteCount(), 0u);
    empty.Write(TAV::UInt16(0xBEEF)); // grows from nothing
    EXPECT_EQ(Contents(empty), (Bytes{0xBE, 0xEF}));
}

TEST(BitStream, AppendCopiesUnreadBitsAtAnyAlignment)
{
    // The fixed seed makes every round repeatable.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE(round);
        // Reference bit sequence.
        const int n = int(rng() % 100) + 1;
        std::vector<int> bits(n);
        BitStream src;
        for (int i = 0; i < n; ++i)
        {
            bits[i] = int(rng() & 1);
            bits[i] ? src.WriteOneBit() : src.WriteZeroBit();
        }
        // skip ranges from 0 to n-1, so at least one unread bit always remains.
        const int skip = int(rng() % n);
        for (int i = 0; i < skip; ++i)
        {
            TAV::UInt8 b;
            ASSERT_TRUE(src.ReadBits(&b, 1));
        }
        BitStream dst;
        // lead ranges from 0 to 8, so the appended bits start at every alignment within a byte,
        // including a whole byte.
        const int lead = int(rng() % 9);
        for (int i = 0; i < lead; ++i)
            dst.WriteOneBit();
        dst.AppendUnread(src);
        // AppendUnread consumes the source's remaining bits.
        EXPECT_EQ(src.GetUnreadBits(), 0u);
        ASSERT_EQ(dst.GetBitsWritten(), TAV::UInt32(lead + n - skip));
        for (int i = 0; i < lead; ++i)
        {
            TAV::UInt8 b;
            ASSERT_TRUE(dst.ReadBits(&b, 1));
        }
        for (int i = skip; i < n; ++i)
        {
            TAV::UInt8 b = 9;
            ASSERT_TRUE(dst.ReadBits(&b, 1));
            ASSERT_EQ(int(b), bits[i]) << "bit " << i;
        }
    }
}

TEST(BitStream, MixedWritesReadBackBitExact)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 100; ++round)
    {
        BitStream s;
        std::vector<std::pair<int, TAV::UInt32>> written;
        // Each write records its kind and its masked value, so the reads below replay the same
        // widths in the same order.
        for (int k = 0; k < 40; ++k)
        {
            int kind = int(rng() % 4);
            TAV::UInt32 v = rng();
            switch (kind)
            {
            case 0: v &= 1; v ? s.WriteOneBit() : s.WriteZeroBit(); break;
            case 1: v &= 0xFF; s.Write(TAV::UInt8(v)); break;
            case 2: v &= 0xFFFF; s.Write(TAV::UInt16(v)); break;
            default: s.Write(v); break;
            }
            written.push_back({kind, v});
        }
        for (auto& w : written)
        {
            TAV::UInt32 got = 0;
            switch (w.first)
            {
            case 0: { TAV::UInt8 b; ASSERT_TRUE(s.ReadBits(&b, 1)); got = b; break; }
            case 1: { TAV::UInt8 b; ASSERT_TRUE(s.Read(b)); got = b; break; }
            case 2: { TAV::UInt16 b; ASSERT_TRUE(s.Read(b)); got = b; break; }
            default: ASSERT_TRUE(s.Read(got)); break;
            }
            ASSERT_EQ(got, w.second);
        }
        // All written bits have been read back by this point, so no 8 bits remain to read.
        TAV::UInt8 extra;
        // Padding bits past the end of the data are zero and readable only
        // up to the bit count written.
        EXPECT_FALSE(s.ReadBits(&extra, 8));
    }
}
