#pragma once
// Shared by the fuzz targets: the kernel started once, with a log that drops
// everything (bad input is logged on nearly every run), and the check that
// ends the run when a promise of the code under test is broken.

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"

#include <cstdarg>
#include <cstdlib>

namespace TAVFuzz {

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class QuietLog : public TAV::Log
{
public:
    void WriteMessageV(TAV::LogMessageType, const char*, va_list) override {}
};

inline void StartKernel()
{
    static QuietLog log;
    static const bool started = (TAV::System::Init(&log, TAV::DefaultAllocator::InitInstance()), true);
    (void)started;
}

} // namespace TAVFuzz
