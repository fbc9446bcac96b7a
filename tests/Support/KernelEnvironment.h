#pragma once
// The kernel started once for a whole test program, with a given log
// installed as the kernel's and the global log.

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"

#include <gtest/gtest.h>

namespace TAV {
namespace Test {

class KernelEnvironment : public ::testing::Environment
{
public:
    explicit KernelEnvironment(Log* log) : TheLog(log) {}

    void SetUp() override
    {
        System::Init(TheLog, DefaultAllocator::InitInstance());
        Log::SetGlobalLog(TheLog);
    }
    void TearDown() override { System::Destroy(); }

private:
    Log* TheLog;
};

} // namespace Test
} // namespace TAV
