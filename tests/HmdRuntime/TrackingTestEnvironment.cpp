// The tracking suites run under a started kernel whose log is kept, so
// tests can look for the reader's messages.

#include "TrackingTestSupport.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_System.h"

namespace TrackingTest {

CaptureLog& TestLog()
{
    static CaptureLog log;
    return log;
}

namespace {

class KernelEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        TAV::System::Init(&TestLog(), TAV::DefaultAllocator::InitInstance());
        TAV::Log::SetGlobalLog(&TestLog());
    }
    void TearDown() override { TAV::System::Destroy(); }
};

::testing::Environment* const Kernel = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

} // namespace
} // namespace TrackingTest
