/*
 * Tests Allocator's aligned allocation against a fixed arena, its null and overflow paths, and the
 * default allocator's tracking, leak reporting, reallocation, shutdown and NewOverrideBase
 * routing. ArenaAllocator returns a known address, so each expected distance and request size can
 * be worked out by hand. The fixture tests compare CountTrackedBlocks with the fixture's
 * BlocksBefore, and each test frees what it allocates. The sanitizer hooks at the end let failing
 * allocations return null.
 */
#include "CoreTestSupport.h"

#include "Foundation/TAV_Allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace TAV;
using TAV::Test::AllocatorFixture;
using TAV::Test::CaptureLog;
using TAV::Test::CountTrackedBlocks;

namespace {

// Hands out one block at a chosen offset inside an aligned arena, so the
// aligned-allocation arithmetic can be checked against known addresses.
class ArenaAllocator : public Allocator {
public:
  // The returned address ignores size, so the test fixes the block's address exactly and
  // AllocAligned's arithmetic can be predicted.
  void* Alloc(UPInt size) override {
    RequestedSize = size;
    return Arena + Offset;
  }
  void* Realloc(void*, UPInt) override { return nullptr; }
  void Free(void* p) override { Freed = p; }

  alignas(256) unsigned char Arena[1024] = {};
  UPInt Offset = 0;
  UPInt RequestedSize = 0;
  void* Freed = nullptr;
};

// Reads the 8 bytes just below the aligned pointer, where the distance back to the block is
// expected to be kept.
UInt64 DistanceWord(void* r) {
  UInt64 d;
  std::memcpy(&d, static_cast<char*>(r) - 8, 8);
  return d;
}

} // namespace

TEST(AlignedAllocation, ResultAndDistanceForKnownBlocks) {
  // Example {24, 64}: the arena is 256-aligned, so the block sits 24 past a multiple of 64. The
  // next multiple is 40 bytes on, giving a request of 100 + 64. An already aligned block moves a
  // whole step, which leaves room for the 8-byte distance word.
  struct Case {
    UPInt offset, align, expectedDistance, expectedRequest;
  } cases[] = {
      {0, 16, 16, 100 + 16},  // already aligned: one whole step above
      {8, 16, 8, 100 + 16},   // next multiple
      {0, 4, 8, 100 + 8},     // alignment below 8 acts as 8
      {0, 1, 8, 100 + 8},
      {24, 64, 40, 100 + 64},
      {0, 256, 256, 100 + 256},
  };
  for (const Case& c : cases) {
    ArenaAllocator arena;
    arena.Offset = c.offset;
    unsigned char* block = arena.Arena + c.offset;
    void* r = arena.AllocAligned(100, c.align);
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " align " << c.align);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(r) - block, SPInt(c.expectedDistance));
    EXPECT_EQ(DistanceWord(r), c.expectedDistance);
    EXPECT_EQ(arena.RequestedSize, c.expectedRequest);
    // Alignments below 8 are raised to 8, matching the 4 and 1 cases above.
    UPInt effective = c.align < 8 ? 8 : c.align;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r) % effective, 0u);
    arena.FreeAligned(r);
    // FreeAligned must hand Free the original block, not the aligned pointer.
    EXPECT_EQ(arena.Freed, block);
  }
}

TEST(AlignedAllocation, NullBlockGivesNull) {
  struct NullAllocator : Allocator {
    void* Alloc(UPInt) override { return nullptr; }
    void* Realloc(void*, UPInt) override { return nullptr; }
    void Free(void*) override {}
  } none;
  EXPECT_EQ(none.AllocAligned(16, 16), nullptr);
  // ~0 - 4 plus 16 wraps around, and a null result is expected rather than a tiny block.
  EXPECT_EQ(none.AllocAligned(~UPInt(0) - 4, 16), nullptr); // size + alignment overflows
}

TEST(AlignedAllocation, BaseDebugAllocationForwardsToAlloc) {
  ArenaAllocator arena;
  arena.Offset = 32;
  // The base AllocDebug ignores file and line and asks Alloc for exactly the size given.
  EXPECT_EQ(arena.AllocDebug(7, "file.cpp", 12), arena.Arena + 32);
  EXPECT_EQ(arena.RequestedSize, 7u);
}

using DefaultAllocatorTest = AllocatorFixture;

TEST_F(DefaultAllocatorTest, AlignedBlocksAreUsableAndTrackedTwice) {
  Allocator* a = Allocator::GetInstance();
  const int before = CountTrackedBlocks();
  // 4096 checks an alignment far above the 16 bytes a plain heap block usually offers.
  for (UPInt align : {UPInt(4), UPInt(8), UPInt(16), UPInt(64), UPInt(4096)}) {
    void* r = a->AllocAligned(2048, align);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r) % (align < 8 ? 8 : align), 0u);
    std::memset(r, 0xAB, 2048); // the whole requested size is ours
    EXPECT_EQ(CountTrackedBlocks(), before + 2) << "the block and the aligned pointer";
    a->FreeAligned(r);
    EXPECT_EQ(CountTrackedBlocks(), before);
  }
}

TEST_F(DefaultAllocatorTest, LeakReportListsSurvivorsNewestFirst) {
  Allocator* a = Allocator::GetInstance();
  void* first = a->Alloc(10);
  void* second = a->Alloc(20);
  void* third = a->Alloc(30);
  a->Free(second);

  // As at the end of the system shutdown: the report runs with no
  // allocator installed.
  CaptureLog log;
  Log::SetGlobalLog(&log);
  // ReportLeaks is static and is called with the instance cleared. The instance is restored right
  // after so later allocations have one.
  Allocator::SetInstance(nullptr);
  const int leaks = Allocator::ReportLeaks();
  Allocator::SetInstance(a);
  Log::SetGlobalLog(nullptr);

  // The first and third blocks survive, because the second was freed.
  EXPECT_EQ(leaks, BlocksBefore + 2);
  ASSERT_GE(log.Texts().size(), 2u);
  char expected[2][160];
  // Expected order is newest first, so third comes before first. The frame count is expected to be
  // 0.
  std::snprintf(expected[0], sizeof(expected[0]),
                "[Leak] ** Detected leaked allocation at %p (size = %u) (%d frames)", third, 30u, 0);
  std::snprintf(expected[1], sizeof(expected[1]),
                "[Leak] ** Detected leaked allocation at %p (size = %u) (%d frames)", first, 10u, 0);
  EXPECT_EQ(log.Texts()[0], expected[0]);
  EXPECT_EQ(log.Texts()[1], expected[1]);
  EXPECT_EQ(log.Types()[0], LogType_Error);

  // The report does not free records: a second one finds the same blocks.
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore + 2);
  // Freed here so the tracked count returns to BlocksBefore.
  a->Free(first);
  a->Free(third);
}

TEST_F(DefaultAllocatorTest, TrackingOffRecordsNothing) {
  // Tracking is off only while the block is allocated.
  Allocator::SetLeakTracking(false);
  Allocator* a = Allocator::GetInstance();
  void* block = a->Alloc(64);
  Allocator::SetLeakTracking(true);
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore);

  // Freed after tracking was switched on: simply not found.
  CaptureLog log;
  Log::SetGlobalLog(&log);
  a->Free(block);
  Log::SetGlobalLog(nullptr);
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore);
  EXPECT_TRUE(log.Texts().empty());
}

TEST_F(DefaultAllocatorTest, ReallocationMovesTheRecord) {
  Allocator* a = Allocator::GetInstance();
  char* p = static_cast<char*>(a->Alloc(16));
  std::memcpy(p, "0123456789abcde", 16);
  // Growing to 1 MiB keeps the 16 bytes, terminator included. The count stays the same because the
  // record moves to the new block.
  char* q = static_cast<char*>(a->Realloc(p, 1 << 20));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q, "0123456789abcde");
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore + 1);

  // A reallocation that cannot be satisfied keeps the old block, tracked.
  EXPECT_EQ(a->Realloc(q, ~UPInt(0) / 2), nullptr);
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore + 1);
  EXPECT_STREQ(q, "0123456789abcde");

  // Reallocating to nothing frees the block and its record.
  EXPECT_EQ(a->Realloc(q, 0), nullptr);
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore);

  // From null it allocates.
  void* fresh = a->Realloc(nullptr, 8);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore + 1);
  a->Free(fresh);
  // Free accepts null.
  a->Free(nullptr);
}

TEST_F(DefaultAllocatorTest, ShutdownDestroysInstanceAndRestartBuildsAnother) {
  Allocator* a = Allocator::GetInstance();
  // InitInstance returns the installed allocator instead of building a second one.
  EXPECT_EQ(DefaultAllocator::InitInstance(), a) << "a live allocator is kept";
  Allocator::SetInstance(nullptr);
  // The instance is cleared first so nothing uses the destroyed allocator. InitInstance then
  // builds a fresh one, installed for the rest of the test.
  a->OnSystemShutdown();
  Allocator* again = DefaultAllocator::InitInstance();
  ASSERT_NE(again, nullptr);
  Allocator::SetInstance(again);
  void* p = again->Alloc(4);
  again->Free(p);
}

namespace {
struct Plain : NewOverrideBase {
  int Values[5] = {1, 2, 3, 4, 5};
};
} // namespace

TEST_F(DefaultAllocatorTest, NewOverrideBaseAllocatesThroughTheAllocator) {
  Plain* p = new Plain;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Values[4], 5);
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore + 1);
  delete p;
  EXPECT_EQ(CountTrackedBlocks(), BlocksBefore);

  Allocator* a = Allocator::GetInstance();
  Allocator::SetInstance(nullptr);
  // new returns null instead of throwing. The instance is restored before the test ends.
  EXPECT_EQ(new Plain, nullptr) << "no allocator installed: new fails by value";
  Allocator::SetInstance(a);
}

// Failed-allocation tests need the heap to answer null instead of stopping.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
