/*
 * Checks that WaitInfinite is the all-ones 32-bit value.
 */
#include "Foundation/TAV_Types.h"

#include <gtest/gtest.h>

TEST(Types, InfiniteWaitIsAllOnes) {
  EXPECT_EQ(TAV::WaitInfinite, 0xFFFFFFFFu);
}
