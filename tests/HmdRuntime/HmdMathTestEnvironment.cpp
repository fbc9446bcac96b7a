// The whole suite runs under a started kernel (strings and meshes use its
// allocator) with HOME in a fresh temporary folder, so the profile manager
// never sees the real user's files.

#include "Foundation/TAV_System.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>

namespace {

class KernelEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/tav-hmdmath-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Home = pattern;
        if (const char* old = getenv("HOME"))
        {
            HadHome = true;
            OldHome = old;
        }
        setenv("HOME", Home.c_str(), 1);
        TAV::System::Init();
    }

    void TearDown() override
    {
        TAV::System::Destroy();
        if (HadHome)
            setenv("HOME", OldHome.c_str(), 1);
        else
            unsetenv("HOME");
        nftw(Home.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 8,
             FTW_DEPTH | FTW_PHYS);
    }

private:
    std::string Home, OldHome;
    bool HadHome = false;
};

::testing::Environment* const Kernel = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

} // namespace
