// Feeds arbitrary files to the profile layer: the input is cut at zero bytes
// into "ProfileDB.json", a version-1 "Profiles.json" and "Devices.json"
// (absent when empty) in a HOME of its own. The manager loads them, looks
// profiles up and saves; a database file it could not read must survive,
// either untouched or kept beside the new one.

#include "FuzzSupport.h"

#include "Foundation/TAV_JSON.h"
#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_Profile.h"
#include "HmdRuntime/TAV_ProfileManager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace TAV;

using TAVFuzz::Check;
using TAVFuzz::ReadFile;
using TAVFuzz::WriteFile;

namespace {

std::string Home;
std::string ConfigDir;

void RemoveTree(const std::string& path)
{
    nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

HmdProfileKey DeviceKey()
{
    HmdProfileKey key;
    key.Valid = true;
    key.HmdType = HmdType_Zeph2;
    key.Serial = "2ZQ4H7C91XKD";
    key.ProductTag = "VornZeph2";
    key.ProductId = 33;
    return key;
}

void Release(Profile* profile)
{
    if (profile)
        profile->Release();
}

// What an application asks of the profiles once they are loaded.
void LookUp(ProfileManager& manager)
{
    const HmdProfileKey key = DeviceKey();
    const int users = manager.GetUserCount();
    for (int i = 0; i < users && i < 8; ++i)
    {
        const char* user = manager.GetUser(i);
        Check(user != nullptr);
        const std::string name(user);
        Check(manager.HasUser(name.c_str()));
        Release(manager.GetProfile(key, name.c_str()));
        Release(manager.GetProfile(HmdProfileKey(), name.c_str()));
    }
    Release(manager.GetProfile(key, nullptr));
    Release(manager.GetProfile(key, "default"));
    Profile* profile = manager.GetDefaultUserProfile(key);
    Check(profile != nullptr);
    float values[4];
    profile->GetFloatValues("EyeToNoseDist", values, 4);
    profile->GetFloatValue("IPD", 0.064f);
    profile->GetIntValue("EyeReliefDial", 3);
    profile->GetValue("EyeCup");
    profile->Release();
    manager.GetDefaultUser("VornZeph2", "2ZQ4H7C91XKD");
    const char* names[] = {"User", "Product"};
    const char* vals[] = {"alice", "VornZeph2"};
    Release(manager.GetTaggedProfile(names, vals, 2));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TAVFuzz::StartKernel();
    // A memory file system keeps the many small writes cheap.
    char pattern[] = "/dev/shm/tav-profile-fuzz-XXXXXX";
    char fallback[] = "/tmp/tav-profile-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made)
        made = mkdtemp(fallback);
    Check(made != nullptr);
    Home = made;
    setenv("HOME", Home.c_str(), 1);
    ConfigDir = Home + "/.config/Tavrin";
    atexit([] { RemoveTree(Home); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Three files cut at zero bytes, which no JSON text holds.
    std::string files[3];
    size_t part = 0;
    for (size_t i = 0; i < size && part < 3; ++i)
    {
        if (data[i] == 0)
            ++part;
        else
            files[part] += char(data[i]);
    }

    RemoveTree(Home + "/.config");
    mkdir((Home + "/.config").c_str(), 0700);
    mkdir(ConfigDir.c_str(), 0700);
    const std::string dbPath = ConfigDir + "/ProfileDB.json";
    const char* const names[3] = {"/ProfileDB.json", "/Profiles.json", "/Devices.json"};
    for (int i = 0; i < 3; ++i)
        if (!files[i].empty())
            WriteFile(ConfigDir + names[i], files[i]);

    JSON* probe = files[0].empty() ? nullptr : JSON::Load(dbPath.c_str(), nullptr);
    const bool dbParses = probe != nullptr;
    if (probe)
        probe->Release();

    {
        ProfileManager manager(false);
        manager.Load(false);
        const bool loadedTheFile = dbParses && manager.GetDatabase() != nullptr;
        LookUp(manager);
        manager.Save();

        if (!files[0].empty() && !loadedTheFile)
        {
            std::string now, kept;
            const bool untouched = ReadFile(dbPath, now) && now == files[0];
            const bool keptAside = ReadFile(dbPath + ".unreadable", kept) && kept == files[0];
            Check(untouched || keptAside);
        }
    }
    return 0;
}
