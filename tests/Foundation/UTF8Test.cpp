/*
 * Checks the Utf8 decoder, encoder and character counter against tables of expected results.
 * DecodeAll runs DecodeNext down a NUL-terminated string and records each value with the offset it
 * leaves behind. The encode test round-trips every length boundary through DecodeNext, and the
 * count tests compare CountChars both with fixed answers and with a step-by-step walk of
 * DecodeNext over random bytes.
 */
#include "Foundation/TAV_UTF8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace TAV;

namespace {

struct Step {
  UInt32 value;
  SPInt positionAfter;
};

// Stops at the first 0. The guard of 64 steps ends the loop even if the decoder never returns 0.
std::vector<Step> DecodeAll(const std::string& bytes) {
  std::vector<Step> steps;
  const char* start = bytes.c_str();
  const char* p = start;
  for (int guard = 0; guard < 64; ++guard) {
    UInt32 v = Utf8::DecodeNext(&p);
    // Offsets are counted from the start, so "Az" records 1 and 2, then 3 once the terminating NUL
    // is read and passed.
    steps.push_back({v, p - start});
    if (v == 0)
      break;
  }
  return steps;
}

} // namespace

// Malformed input yields 0xFFFD. In "bad byte re-read as lead", E2 82 is cut by C3, so 0xFFFD
// covers two bytes and C3 A9 then decodes fresh as 0xE9. Surrogates and values above 0x10FFFF come
// back unchanged.
TEST(Utf8Decode, WellFormedAndMalformedSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Step> steps;
  } cases[] = {
      {"ascii", "Az", {{0x41, 1}, {0x7A, 2}, {0, 3}}},
      {"two bytes", "\xC3\xA9", {{0xE9, 2}, {0, 3}}},
      {"three bytes", "\xE2\x82\xAC", {{0x20AC, 3}, {0, 4}}},
      {"four bytes", "\xF0\x9F\x98\x80", {{0x1F600, 4}, {0, 5}}},
      {"five bytes", "\xF8\x88\x80\x80\x80", {{0x200000, 5}, {0, 6}}},
      {"six bytes", "\xFD\xBF\xBF\xBF\xBF\xBF", {{0x7FFFFFFF, 6}, {0, 7}}},
      {"cut by a letter", "\xC3" "A", {{0xFFFD, 1}, {0x41, 2}, {0, 3}}},
      {"cut by NUL", std::string("\xC3"), {{0, 1}}},
      {"over-long three", "\xE0\x80\x80", {{0xFFFD, 3}, {0, 4}}},
      {"over-long two", "\xC0\xAF", {{0xFFFD, 2}, {0, 3}}},
      {"stray continuation", "\x80" "b", {{0xFFFD, 1}, {0x62, 2}, {0, 3}}},
      {"FE and FF", "\xFE\xFF", {{0xFFFD, 1}, {0xFFFD, 2}, {0, 3}}},
      {"bad byte re-read as lead", "\xE2\x82\xC3\xA9", {{0xFFFD, 2}, {0xE9, 4}, {0, 5}}},
      {"surrogate kept", "\xED\xA0\x80", {{0xD800, 3}, {0, 4}}},
      {"beyond Unicode kept", "\xF4\x90\x80\x80", {{0x110000, 4}, {0, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> got = DecodeAll(c.bytes);
    // Asserts the size first, so the index loop below never reads past the shorter vector.
    ASSERT_EQ(got.size(), c.steps.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].value, c.steps[i].value) << "step " << i;
      EXPECT_EQ(got[i].positionAfter, c.steps[i].positionAfter) << "step " << i;
    }
  }
}

TEST(Utf8Decode, NulInsideASequenceStaysUnderThePosition) {
  const char text[] = "\xE2\x82\0x";
  const char* p = text;
  // A NUL cutting a sequence returns 0 and leaves the pointer on the NUL, at offset 2, not past
  // it.
  EXPECT_EQ(Utf8::DecodeNext(&p), 0u);
  EXPECT_EQ(p, text + 2);
}

TEST(Utf8Encode, RoundTripsAtEveryLengthBoundary) {
  struct Case {
    UInt32 value;
    int size;
  } cases[] = {
      {0x01, 1}, {0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3},
      {0x10000, 4}, {0x1FFFFF, 4}, {0x200000, 5}, {0x3FFFFFF, 5}, {0x4000000, 6}, {0x7FFFFFFF, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Utf8::EncodedSize(c.value), c.size);
    char buffer[16];
    std::memset(buffer, 0, sizeof(buffer));
    // Starts at 3 to check that Encode writes at the given position and advances it by exactly the
    // encoded size.
    SPInt position = 3;
    Utf8::Encode(buffer, &position, c.value);
    EXPECT_EQ(position, 3 + c.size);
    const char* p = buffer + 3;
    EXPECT_EQ(Utf8::DecodeNext(&p), c.value);
    EXPECT_EQ(p, buffer + 3 + c.size);
  }
  // Values from 0x80000000 up have no encoding: size 0, no bytes written and the position
  // unchanged.
  EXPECT_EQ(Utf8::EncodedSize(0x80000000u), 0);
  char buffer[4] = {'#', '#', '#', '#'};
  SPInt position = 0;
  Utf8::Encode(buffer, &position, 0xFFFFFFFFu);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(buffer[0], '#');
}

// A negative count reads up to the NUL. A byte count counts characters within those bytes, so
// "\xC3" "A" with count 2 gives 2: the cut lead byte and the letter.
TEST(Utf8Count, ByNulAndByByteCount) {
  struct Case {
    std::string bytes;
    SPInt count;
    SPInt expected;
  } cases[] = {
      {"abc", -1, 3},
      {"a\xC3\xA9z", -1, 3},
      {"a\xC3\xA9z", 4, 3},
      {std::string("ab\0cd", 5), 5, 5},   // a NUL inside the range is one character
      {std::string("ab\0cd", 5), -1, 2},
      {"abc", 0, 0},
      {"\xC3" "A", 2, 2},
      {"\xE2\x82\xAC", 3, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf8::CountChars(c.bytes.data(), c.count), c.expected) << c.bytes;
  EXPECT_EQ(Utf8::CountChars("abc", -7), 3) << "any negative count reads to the NUL";
  // A null pointer counts as 0 characters.
  EXPECT_EQ(Utf8::CountChars(nullptr, 3), 0);
}

TEST(Utf8Count, ASequenceCutByTheRangeEndIsNotReadPast) {
  // Exactly-sized heap blocks without a NUL: reading one byte more trips the
  // address sanitizer.
  struct Case {
    std::string bytes;
    SPInt expected;
  } cases[] = {{"\xE2\x82", 1}, {"a\xF0", 2}, {"\xFC\x80\x80", 1}, {"ab", 2}};
  for (const Case& c : cases) {
    // Exactly sized, with no terminator.
    char* block = static_cast<char*>(std::malloc(c.bytes.size()));
    std::memcpy(block, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(Utf8::CountChars(block, SPInt(c.bytes.size())), c.expected);
    const char* p = block;
    // With the end equal to the start, nothing may be read.
    EXPECT_EQ(Utf8::DecodeNext(&p, block), 0u) << "an empty range decodes nothing";
    std::free(block);
  }
}

TEST(Utf8Count, RandomBytesAlwaysAdvanceAndStayInside) {
  // Every decode step consumes at least one byte and never leaves the range,
  // whatever the bytes are.
  std::mt19937 random(99);
  for (int round = 0; round < 2000; ++round) {
    // From 1 to 24 bytes.
    const SPInt size = SPInt(random() % 24) + 1;
    char* block = static_cast<char*>(std::malloc(size_t(size)));
    for (SPInt i = 0; i < size; ++i) {
      // Mostly high bytes, to hit leads and continuations often.
      unsigned r = unsigned(random());
      // With r & 3 nonzero, three bytes in four get the high bit set.
      block[i] = char((r & 3) ? (0x80 | (r >> 8)) : (r >> 8));
    }
    SPInt count = Utf8::CountChars(block, size);
    EXPECT_GE(count, 1);
    EXPECT_LE(count, size);
    const char* p = block;
    const char* end = block + size;
    SPInt steps = 0;
    // The steps <= size guard ends the walk even if the pointer stops advancing.
    while (p < end && steps <= size) {
      const char* before = p;
      UInt32 v = Utf8::DecodeNext(&p, end);
      // A step either consumes bytes or stops on a NUL that lies inside the range.
      EXPECT_TRUE(p > before || (v == 0 && *before == 0)) << "round " << round;
      if (p == before)
        ++p; // a NUL inside the range: step over it as the count does
      EXPECT_LE(p, end);
      ++steps;
    }
    // Equal totals show that CountChars and DecodeNext split the bytes the same way.
    EXPECT_EQ(steps, count) << "round " << round;
    std::free(block);
  }
}
