// The GL suites run under a started kernel: the GL objects come from its allocator.

#include "Foundation/TAV_System.h"

#include <gtest/gtest.h>

namespace {

class KernelEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { TAV::System::Init(); }
    void TearDown() override { TAV::System::Destroy(); }
};

::testing::Environment* const Kernel = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

} // namespace
