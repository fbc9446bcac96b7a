// The tracking suites run under a started kernel whose log is kept, so
// tests can look for the reader's messages.

#include "TrackingTestSupport.h"

#include "Support/KernelEnvironment.h"

namespace TrackingTest {

CaptureLog& TestLog()
{
    static CaptureLog log;
    return log;
}

namespace {

::testing::Environment* const Kernel =
    ::testing::AddGlobalTestEnvironment(new TAV::Test::KernelEnvironment(&TestLog()));

} // namespace
} // namespace TrackingTest
