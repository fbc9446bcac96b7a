#pragma once
// Installs the default allocator with leak tracking for one test, and
// fails the test when any tracked block outlives it.

#include "Support/CaptureLog.h"
#include "Support/LeakCheck.h"

#include <gtest/gtest.h>

namespace TAV {
namespace Test {

class AllocatorFixture : public ::testing::Test {
protected:
  void SetUp() override { BlocksBefore = InstallTrackedAllocator(); }
  void TearDown() override {
    EXPECT_EQ(CountTrackedBlocks(), BlocksBefore) << "a block allocated by the test was not freed";
    RemoveTrackedAllocator();
  }
  int BlocksBefore = 0;
};

} // namespace Test
} // namespace TAV
