/*
 * Checks TAV String, whose text lives in a counted StringData block shared by copies, along with
 * StringBuffer and the bounded C-string helpers. BlockOf steps back from the text pointer by the
 * offset of Data to reach the block header, letting the tests compare blocks and read the count
 * and length flag directly. Empty strings all point at the static String::NullData without
 * allocating or touching its count; copies share one block and any change builds a new one.
 * CountTrackedBlocks from the allocator fixture shows how many blocks are live.
 */
#include "CoreTestSupport.h"

#include "Foundation/TAV_String.h"
#include "Foundation/TAV_StringBuffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace TAV;
using TAV::Test::CountTrackedBlocks;

namespace {

const StringData* BlockOf(const String& s) {
  // Valid only because ToCStr returns the Data member of the block, which holds for NullData too.
  return reinterpret_cast<const StringData*>(s.ToCStr() - offsetof(StringData, Data));
}

using StringTest = TAV::Test::AllocatorFixture;

} // namespace

TEST_F(StringTest, EmptyStringsShareTheStaticBlockAndAllocateNothing) {
  String a;
  String b(nullptr);
  String c("");
  // A zero count gives an empty string even though text was supplied.
  String d("abc", 0);
  for (const String* s : {&a, &b, &c, &d}) {
    EXPECT_EQ(BlockOf(*s), &String::NullData);
    EXPECT_STREQ(s->ToCStr(), "");
    EXPECT_EQ(s->GetSize(), 0u);
    EXPECT_EQ(s->GetLength(), 0u);
  }
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore);
  String e("x");
  e = nullptr;
  EXPECT_EQ(BlockOf(e), &String::NullData);
  e.Assign("abc", 0);
  EXPECT_EQ(BlockOf(e), &String::NullData);
}

TEST_F(StringTest, EmptyStringsNeverTouchTheSharedCount) {
  // Every thread makes empty strings; a count on the one static block would
  // make them all contend for it.
  const SInt32 before = String::NullData.RefCount.load();
  {
    String a;
    String b = a;
    String c(std::move(b));
    String d("x");
    d = c;
    d = String("y");
    d.Clear();
    String e;
    e = std::move(d);
    String f = a + "";
  }
  EXPECT_EQ(String::NullData.RefCount.load(), before);
}

TEST_F(StringTest, CopiesShareOneBlockAndChangesBuildNewOnes) {
  String a("hello");
  String b = a;
  EXPECT_EQ(BlockOf(a), BlockOf(b));
  // The copy only shares the block, so a single allocation backs both strings.
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore + 1);
  b.Append(" world");
  EXPECT_STREQ(a.ToCStr(), "hello");
  EXPECT_STREQ(b.ToCStr(), "hello world");
  EXPECT_NE(BlockOf(a), BlockOf(b));
  a = b; // the old block of a dies here
  EXPECT_EQ(BlockOf(a), BlockOf(b));
  // a's "hello" block was freed, leaving the one "hello world" block shared by both.
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore + 1);
  String& same = a;
  // Self-assignment must take the new reference before dropping the old one, or the block would be
  // freed while still in use.
  a = same;
  EXPECT_STREQ(a.ToCStr(), "hello world");
  a.Clear();
  EXPECT_EQ(BlockOf(a), &String::NullData);
  EXPECT_STREQ(b.ToCStr(), "hello world");
}

TEST_F(StringTest, AppendCounts) {
  struct Case {
    const char* text;
    SPInt count;
    const char* expected;
  } cases[] = {
      {nullptr, 5, "xy"}, {"abc", 0, "xy"}, {"abc", -1, "xyabc"},
      {"abcdef", 2, "xyab"}, {"", -1, "xy"},
  };
  for (const Case& c : cases) {
    String s("xy");
    s.Append(c.text, c.count);
    EXPECT_STREQ(s.ToCStr(), c.expected);
    EXPECT_EQ(s.GetSize(), std::strlen(c.expected));
  }
  String self("ab");
  // The source points into the block being replaced, so Append has to read it before releasing
  // that block to get "abab".
  self.Append(self.ToCStr());
  EXPECT_STREQ(self.ToCStr(), "abab");
}

TEST_F(StringTest, AssignKeepsEmbeddedBytesAndTerminates) {
  String s;
  s.Assign("ab\0cd", 5);
  EXPECT_EQ(s.GetSize(), 5u);
  // Comparing six bytes also checks the terminator written after the embedded NUL.
  EXPECT_EQ(std::memcmp(s.ToCStr(), "ab\0cd", 6), 0);
  s = "plain";
  EXPECT_STREQ(s.ToCStr(), "plain");
}

TEST_F(StringTest, LengthCountsCharactersAndRemembersSingleByteText) {
  String accented("\xC3\xA9");
  EXPECT_EQ(accented.GetSize(), 2u);
  // The two bytes form a single UTF-8 character.
  EXPECT_EQ(accented.GetLength(), 1u);
  EXPECT_FALSE(BlockOf(accented)->IsLengthSize());

  String ascii("abc");
  EXPECT_FALSE(BlockOf(ascii)->IsLengthSize());
  EXPECT_EQ(ascii.GetLength(), 3u);
  // The flag is set lazily by the first GetLength call, once it finds every byte is a single-byte
  // character.
  EXPECT_TRUE(BlockOf(ascii)->IsLengthSize());
  EXPECT_EQ(ascii.GetSize(), 3u) << "the flag bit is not part of the size";
  EXPECT_EQ(ascii.GetLength(), 3u);

  // Joining keeps the flag only when both sides had it.
  String more("de");
  // Called only to set the length flag on "de" before joining.
  more.GetLength();
  String joined = ascii;
  joined += more;
  EXPECT_TRUE(BlockOf(joined)->IsLengthSize());
  String mixed = ascii;
  mixed += accented;
  EXPECT_FALSE(BlockOf(mixed)->IsLengthSize());
  // "abc" plus é is four characters in five bytes.
  EXPECT_EQ(mixed.GetLength(), 4u);
}

TEST_F(StringTest, AppendCharEncodesUtf8) {
  String s("a");
  s.AppendChar(0xE9);
  s.AppendChar(0x20AC);
  s.AppendChar(0x1F600);
  s.AppendChar(0x80000000u); // not encodable: nothing appended
  // 0xE9 takes two UTF-8 bytes, 0x20AC three and 0x1F600 four, so four characters follow in ten
  // bytes.
  EXPECT_STREQ(s.ToCStr(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(s.GetLength(), 4u);
}

TEST_F(StringTest, ConcatenationAndComparison) {
  String left("left");
  EXPECT_STREQ((left + "-right").ToCStr(), "left-right");
  EXPECT_STREQ((left + static_cast<const char*>(nullptr)).ToCStr(), "left");
  EXPECT_STREQ((left + String("!")).ToCStr(), "left!");
  EXPECT_STREQ((String() + String()).ToCStr(), "");
  EXPECT_TRUE(left == "left");
  EXPECT_TRUE(left == String("left"));
  EXPECT_FALSE(left == "lef");
  EXPECT_TRUE(String() == nullptr);
  EXPECT_TRUE(String("a") < String("b"));
  EXPECT_EQ(String::CompareNoCase("HeLLo", "hello"), 0);
  EXPECT_LT(String::CompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(StrICmp("b", "A"), 0);
}

TEST(StringHash, WalksBytesBackwardsFromTheSeed) {
  // HashBytes walks from the last byte to the first: start at 5381, multiply by 33 and XOR 'b'
  // (0x62), then multiply by 33 and XOR 'a' (0x61). An empty input returns the seed unchanged.
  const UPInt expected = (((UPInt(5381) * 33) ^ 0x62) * 33) ^ 0x61;
  EXPECT_EQ(String::HashBytes("ab", 2, 5381), expected);
  EXPECT_NE(String::HashBytes("ab", 2, 5381), String::HashBytes("ba", 2, 5381));
  EXPECT_EQ(String::HashBytes("", 0, 5381), 5381u);
  // Wraps in 64 bits instead of overflowing.
  std::string longText(1000, '\xFF');
  UPInt h = 5381;
  for (size_t i = longText.size(); i-- > 0;)
    h = (h * 33) ^ 0xFF;
  EXPECT_EQ(String::HashBytes(longText.data(), longText.size(), 5381), h);
}

TEST_F(StringTest, ConcurrentCopiesFreeTheBlockOnce) {
  {
    String shared("shared text that several threads copy");
    auto churn = [&] {
      // Four threads copy, assign and clear the shared string; every copy adds and drops a
      // reference, so any lost update would leave the count off or free the block early.
      for (int i = 0; i < 20000; ++i) {
        String copy = shared;
        String other;
        other = copy;
        String empty;
        other = empty;
      }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back(churn);
    for (std::thread& t : threads)
      t.join();
    EXPECT_EQ(BlockOf(shared)->RefCount.load(), 1);
    EXPECT_STREQ(shared.ToCStr(), "shared text that several threads copy");
  }
  // The static empty block keeps a count of at least one, so it is never released.
  EXPECT_GE(String::NullData.RefCount.load(), 1);
}

// --- StringBuffer ----------------------------------------------------------

using StringBufferTest = TAV::Test::AllocatorFixture;

TEST_F(StringBufferTest, CapacityIsTheNextGrowStepAboveTheSize) {
  struct Case {
    UPInt bytes, bufferSize;
  } cases[] = {{1, 512}, {511, 512}, {512, 1024}, {1023, 1024}, {1024, 1536}};
  for (const Case& c : cases) {
    StringBuffer b;
    std::string text(c.bytes, 'q');
    b.Append(text.c_str(), SPInt(text.size()));
    EXPECT_EQ(b.GetBufferSize(), c.bufferSize) << c.bytes << " bytes";
    EXPECT_EQ(b.GetSize(), c.bytes);
    EXPECT_EQ(std::strlen(b.ToCStr()), c.bytes);
  }
}

TEST_F(StringBufferTest, AppendsPiecesInOrder) {
  StringBuffer b;
  // No buffer exists until the first append that adds bytes.
  EXPECT_EQ(b.GetData(), nullptr);
  EXPECT_STREQ(b.ToCStr(), "");
  b.Append(nullptr, 3);
  b.Append("ignored", 0);
  EXPECT_EQ(b.GetData(), nullptr);
  b.Append("GPU one");
  b.Append("\n\n");
  // A count of 7 takes just "GPU two".
  b.Append("GPU two-and-more", 7);
  b.Append("\n\n");
  b.Append("CPU");
  EXPECT_STREQ(b.ToCStr(), "GPU one\n\nGPU two\n\nCPU");
  std::string big(3000, 'z');
  b.Append(big.c_str());
  EXPECT_EQ(b.GetSize(), 21u + 3000u);
  // 3021 bytes need the next step above them, 6 × 512 = 3072.
  EXPECT_EQ(b.GetBufferSize(), 3072u);
  b.Resize(3);
  EXPECT_STREQ(b.ToCStr(), "GPU");
  // Shrinking with Resize keeps the capacity already allocated.
  EXPECT_EQ(b.GetBufferSize(), 3072u);
}

// --- C-string routines -------------------------------------------------------

TEST(CStringRoutines, StrCopyCutsAndReportsSourceLength) {
  struct Case {
    const char* source;
    UPInt size;
    const char* stored;
    UPInt result;
  } cases[] = {
      {"abcdef", 4, "abc", 6}, {"abc", 4, "abc", 3}, {"abcd", 4, "abc", 4},
      {"", 4, "", 0}, {"abc", 1, "", 3},
  };
  for (const Case& c : cases) {
    char buffer[8];
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(StrCopy(buffer, c.source, c.size), c.result);
    EXPECT_STREQ(buffer, c.stored);
    EXPECT_EQ(buffer[c.size], '#') << "nothing written past the size";
  }
  char untouched[2] = {'#', '#'};
  // A size of 0 writes nothing yet still returns the source length.
  EXPECT_EQ(StrCopy(untouched, "abc", 0), 3u);
  EXPECT_EQ(untouched[0], '#');
}

TEST(CStringRoutines, StrAppendFitsBeforeTheLastByte) {
  struct Case {
    const char* start;
    const char* source;
    UPInt size;
    const char* stored;
    UPInt result;
  } cases[] = {
      {"ab", "cd", 8, "abcd", 4}, {"ab", "cdefgh", 6, "abcde", 8},
      {"abcde", "x", 6, "abcde", 6}, {"", "xyz", 3, "xy", 3},
  };
  for (const Case& c : cases) {
    char buffer[10];
    std::memset(buffer, '#', sizeof(buffer));
    std::strcpy(buffer, c.start);
    EXPECT_EQ(StrAppend(buffer, c.source, c.size), c.result);
    EXPECT_STREQ(buffer, c.stored);
  }
  char buffer[4] = "ab";
  EXPECT_EQ(StrAppend(buffer, "xyz", 0), 3u);
  EXPECT_STREQ(buffer, "ab");

  // A destination without a NUL inside its size is not read past it.
  char* full = static_cast<char*>(std::malloc(4));
  std::memcpy(full, "wxyz", 4);
  // With no terminator inside the size, the result is size plus the source length, 4 + 2 = 6, and
  // nothing is written.
  EXPECT_EQ(StrAppend(full, "ab", 4), 6u);
  EXPECT_EQ(std::memcmp(full, "wxyz", 4), 0);
  std::free(full);
}

TEST(CStringRoutines, FormatToBufferNeverWritesPastTheSize) {
  char buffer[12];
  std::memset(buffer, '#', sizeof(buffer));
  FormatToBuffer(buffer, 8, "Version %s (SDK %s)", "1.2", "0.4");
  // A size of 8 holds seven characters and the terminator, so the output stops at "Version" and
  // buffer[8] is left alone.
  EXPECT_STREQ(buffer, "Version");
  EXPECT_EQ(buffer[8], '#');
  FormatToBuffer(buffer, sizeof(buffer), "%d-%s", 42, "x");
  EXPECT_STREQ(buffer, "42-x");
}
