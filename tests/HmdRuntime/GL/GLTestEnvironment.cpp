// The GL suites run under a started kernel: the GL objects come from its
// allocator. The host log callback (taken only before the start) records
// every message for the tests that look at them.

#include <gtest/gtest.h>

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"

#include "GLTestContext.h"

#include <mutex>
#include <string>

namespace {

std::mutex  LogMutex;
std::string LogLines;

void RecordLog(int, const char* message)
{
    std::lock_guard<std::mutex> g(LogMutex);
    LogLines += message;
    LogLines += "\n";
}

class KernelEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        TAV::SetLogCallback(RecordLog);
        TAV::System::Init();
        // One display with a context stays open for the whole run, so the GL
        // driver is never unloaded and the leak checker can still name its
        // allocations at exit (they are suppressed by library name).
        static TAVTest::GLTestContext* keepDriverLoaded = new TAVTest::GLTestContext;
        if (keepDriverLoaded->Create(8, 8))
            TAVTest::GLTestContext::ReleaseCurrent(keepDriverLoaded->Dpy);
    }
    void TearDown() override { TAV::System::Destroy(); }
};

::testing::Environment* const Kernel = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

} // namespace

namespace TAVTest {

std::string TakeLog()
{
    std::lock_guard<std::mutex> g(LogMutex);
    std::string s;
    s.swap(LogLines);
    return s;
}

} // namespace TAVTest
