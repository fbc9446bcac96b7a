#pragma once
// Shared fixture of the profile tests: a running kernel and a HOME of its
// own in a fresh temporary folder, so no test touches the real ~/.config.

#include "Foundation/TAV_JSON.h"
#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_Profile.h"
#include "HmdRuntime/TAV_ProfileManager.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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
        ASSERT_TRUE(ScratchHome.Enter("tav-profiles-"));
        Home = ScratchHome.Path();
        ConfigDir = Home + "/.config/Tavrin";
        TAV::System::Init();
    }

    void TearDown() override
    {
        TAV::System::Destroy();
        ScratchHome.Leave();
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

    TAV::Test::TempHome ScratchHome;
    std::string Home;
    std::string ConfigDir;
};

// A HOME of its own and a profile manager that loads only when asked.
class ManagerFixture : public HomeFixture
{
protected:
    void SetUp() override
    {
        HomeFixture::SetUp();
        Manager = new TAV::ProfileManager(false);
    }
    void TearDown() override
    {
        delete Manager;
        HomeFixture::TearDown();
    }
    TAV::ProfileManager* Manager = nullptr;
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
