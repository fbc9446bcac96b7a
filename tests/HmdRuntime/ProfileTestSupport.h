#pragma once
// Shared fixture of the profile tests: a running kernel and a HOME of its
// own in a fresh temporary folder, so no test touches the real ~/.config.

#include "Foundation/TAV_JSON.h"
#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_Profile.h"
#include "HmdRuntime/TAV_ProfileManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TAV_PROFILE_DATA
#error "TAV_PROFILE_DATA must name the folder of the profile fixtures"
#endif

namespace ProfileTest {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string Fixture(const char* name)
{
    return ReadFile(std::string(TAV_PROFILE_DATA) + "/" + name);
}

class HomeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tav-profiles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Home = pattern;
        const char* old = getenv("HOME");
        HadHome = old != nullptr;
        if (old)
            OldHome = old;
        setenv("HOME", Home.c_str(), 1);
        ConfigDir = Home + "/.config/Tavrin";
        TAV::System::Init();
    }

    void TearDown() override
    {
        TAV::System::Destroy();
        if (HadHome)
            setenv("HOME", OldHome.c_str(), 1);
        else
            unsetenv("HOME");
        nftw(Home.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); },
             16, FTW_DEPTH | FTW_PHYS);
    }

    // Puts a fixture (or literal text) into the configuration folder.
    void MakeConfigDir() { mkdir((Home + "/.config").c_str(), 0777); mkdir(ConfigDir.c_str(), 0777); }
    void Install(const char* fixture, const char* asName)
    {
        MakeConfigDir();
        WriteFile(ConfigDir + "/" + asName, Fixture(fixture));
    }
    void InstallText(const std::string& text, const char* asName)
    {
        MakeConfigDir();
        WriteFile(ConfigDir + "/" + asName, text);
    }
    std::string DbPath() const { return ConfigDir + "/ProfileDB.json"; }

    std::string Home;
    std::string ConfigDir;
    std::string OldHome;
    bool HadHome = false;
};

// Releases a profile at the end of a scope.
struct ProfileRef
{
    explicit ProfileRef(TAV::Profile* p = nullptr) : P(p) {}
    ~ProfileRef() { if (P) P->Release(); }
    ProfileRef(const ProfileRef&) = delete;
    ProfileRef& operator=(const ProfileRef&) = delete;
    TAV::Profile* operator->() const { return P; }
    TAV::Profile* get() const { return P; }
    explicit operator bool() const { return P != nullptr; }
    void reset(TAV::Profile* p) { if (P) P->Release(); P = p; }
    TAV::Profile* P;
};

} // namespace ProfileTest
