#pragma once
// The default allocator with leak tracking, installed for one test, and a
// quiet count of the blocks it still tracks.

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Log.h"

namespace TAV {
namespace Test {

// Blocks still tracked, counted without logging (no global log or allocator
// is installed while counting).
inline int CountTrackedBlocks()
{
    Log* saved = Log::GetGlobalLog();
    Allocator* installed = Allocator::GetInstance();
    Log::SetGlobalLog(nullptr);
    Allocator::SetInstance(nullptr);
    int count = Allocator::ReportLeaks();
    Allocator::SetInstance(installed);
    Log::SetGlobalLog(saved);
    return count;
}

// Turns tracking on and installs the default allocator; returns the blocks
// tracked before, for the test's end to compare against.
inline int InstallTrackedAllocator()
{
    Allocator::SetLeakTracking(true);
    const int before = CountTrackedBlocks();
    Allocator::SetInstance(DefaultAllocator::InitInstance());
    return before;
}

// Shuts down and removes whatever allocator is installed, tracking off.
inline void RemoveTrackedAllocator()
{
    if (Allocator* allocator = Allocator::GetInstance())
    {
        Allocator::SetInstance(nullptr);
        allocator->OnSystemShutdown();
    }
    Allocator::SetLeakTracking(false);
}

} // namespace Test
} // namespace TAV
