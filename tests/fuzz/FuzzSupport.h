#pragma once
// Shared by the fuzz targets: the kernel started once, with a log that drops
// everything (bad input is logged on nearly every run), and the check that
// ends the run when a promise of the code under test is broken.

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

// Whole files, for targets that read their input from disk.
inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

inline void StartKernel()
{
    static QuietLog log;
    static const bool started = (TAV::System::Init(&log, TAV::DefaultAllocator::InitInstance()), true);
    (void)started;
}

} // namespace TAVFuzz
