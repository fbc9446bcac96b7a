#pragma once
// Installs the default allocator with leak tracking for one test, and
// fails the test when any tracked block outlives it.

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TAV {
namespace Test {

// Blocks still tracked, counted without logging (no global log is set).
inline int CountTrackedBlocks() {
  Log* saved = Log::GetGlobalLog();
  Allocator* installed = Allocator::GetInstance();
  Log::SetGlobalLog(nullptr);
  Allocator::SetInstance(nullptr);
  int count = Allocator::ReportLeaks();
  Allocator::SetInstance(installed);
  Log::SetGlobalLog(saved);
  return count;
}

class AllocatorFixture : public ::testing::Test {
protected:
  void SetUp() override {
    Allocator::SetLeakTracking(true);
    BlocksBefore = CountTrackedBlocks();
    Allocator::SetInstance(DefaultAllocator::InitInstance());
  }
  void TearDown() override {
    EXPECT_EQ(CountTrackedBlocks(), BlocksBefore) << "a block allocated by the test was not freed";
    if (Allocator* allocator = Allocator::GetInstance()) {
      Allocator::SetInstance(nullptr);
      allocator->OnSystemShutdown();
    }
    Allocator::SetLeakTracking(false);
  }
  int BlocksBefore = 0;
};

// A log that keeps every message it is given.
class CaptureLog : public Log {
public:
  CaptureLog() : Log(LogMask_All) {}
  void WriteMessageV(LogMessageType type, const char* format, va_list args) override {
    char buffer[512];
    vsnprintf(buffer, sizeof(buffer), format, args);
    Types.push_back(type);
    Lines.push_back(buffer);
  }
  std::vector<LogMessageType> Types;
  std::vector<std::string> Lines;
};

} // namespace Test
} // namespace TAV
