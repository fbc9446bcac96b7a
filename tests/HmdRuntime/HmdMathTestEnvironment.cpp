// The whole suite runs under a started kernel (strings and meshes use its
// allocator) with HOME in a fresh temporary folder, so the profile manager
// never sees the real user's files.

#include "Foundation/TAV_System.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

class KernelEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(Home.Enter("tav-hmdmath-"));
        TAV::System::Init();
    }

    void TearDown() override
    {
        TAV::System::Destroy();
        Home.Leave();
    }

private:
    TAV::Test::TempHome Home;
};

::testing::Environment* const Kernel = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

} // namespace
