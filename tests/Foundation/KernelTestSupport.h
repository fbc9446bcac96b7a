#pragma once
// Shared set-up of the thread, log and system tests: a running kernel.

#include <gtest/gtest.h>

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"

namespace TAV {
namespace Test {

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { System::Init(); }
  void TearDown() override { System::Destroy(); }
};

} // namespace Test
} // namespace TAV
