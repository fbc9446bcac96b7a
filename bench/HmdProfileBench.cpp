// Load + save of a 1000-user profile database through the profile manager,
// beside the raw JSON parse + print of the same text.

#include "Foundation/TAV_JSON.h"
#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_ProfileManager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <string>
#include <sys/stat.h>

namespace {

// Builds the database as text: a Users array, plus two tagged records per user, one plain and one
// with a Product tag. For i = 5 this gives user0005 with PlayerHeight 1.705, EyeHeight 1.605, IPD
// 0.065 and EyeReliefDial 5. A ", " separator comes before every entry but the first.
std::string MakeDatabaseText(int users)
{
    std::string users_;
    std::string tagged;
    char line[512];
    for (int i = 0; i < users; ++i)
    {
        snprintf(line, sizeof(line), "%s{\"User\": \"user%04d\", \"Name\": \"User %d\"}", i ? ", " : "", i, i);
        users_ += line;
        snprintf(line, sizeof(line),
                 "%s{\"tags\": [{\"User\": \"user%04d\"}], \"vals\": {\"Gender\": \"Female\", "
                 "\"PlayerHeight\": 1.7%02d, \"EyeHeight\": 1.6%02d, \"IPD\": 0.06%d, "
                 "\"EyeToNoseDist\": [0.031, 0.032], \"NeckEyeDistance\": [0.0805, 0.075]}}, "
                 "{\"tags\": [{\"User\": \"user%04d\"}, {\"Product\": \"VornZeph2\"}], \"vals\": "
                 "{\"EyeCup\": \"B\", \"EyeReliefDial\": %d, \"HSW\": false, \"CustomEyeRender\": true}}",
                 i ? ", " : "", i, i % 100, i % 100, i % 10, i, i % 10);
        tagged += line;
    }
    return "{\"Tavrin Profile Version\": 2, \"Users\": [" + users_ + "], \"TaggedData\": [" + tagged + "]}";
}

// Creates a temporary directory, points HOME at it and makes .config/Tavrin inside it. Path is
// empty when mkdtemp fails.
class TempHome
{
public:
    TempHome()
    {
        char pattern[] = "/tmp/tav-profile-bench-XXXXXX";
        Path = mkdtemp(pattern) ? pattern : "";
        setenv("HOME", Path.c_str(), 1);
        mkdir((Path + "/.config").c_str(), 0777);
        mkdir((Path + "/.config/Tavrin").c_str(), 0777);
    }
    ~TempHome()
    {
        // FTW_DEPTH removes the contents before their directory, and FTW_PHYS does not follow
        // symlinks. At most 16 descriptors are held open.
        nftw(Path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    std::string Path;
};

void ProfileDatabaseLoadSave(benchmark::State& state)
{
    TempHome home;
    const std::string text = MakeDatabaseText(1000);
    // The file is written before the manager exists, so Load reads this text.
    std::ofstream(home.Path + "/.config/Tavrin/ProfileDB.json", std::ios::binary) << text;
    TAV::System::Init();
    {
        TAV::ProfileManager manager(false);
        // One load outside the timed loop.
        manager.Load(false);   // warm heap, as the raw run below gets
        for (auto _ : state)
        {
            manager.Load(false);
            // Every iteration checks that all 1000 users came back and that the save succeeded.
            if (manager.GetUserCount() != 1000 || !manager.Save())
                state.SkipWithError("load or save failed");
        }
    }
    TAV::System::Destroy();
}

void RawJSONParsePrint(benchmark::State& state)
{
    const std::string text = MakeDatabaseText(1000);
    TAV::System::Init();
    // An untimed parse matching the manager's warm-up load, so both runs start from a used heap.
    if (TAV::JSON* warm = TAV::JSON::Parse(text.c_str()))
        warm->Release();
    for (auto _ : state)
    {
        TAV::JSON* root = TAV::JSON::Parse(text.c_str());
        char* printed = root ? root->PrintValue(0, true) : nullptr;
        if (!printed)
            state.SkipWithError("parse or print failed");
        benchmark::DoNotOptimize(printed);
        if (printed)
            TAV::Allocator::GetInstance()->Free(printed);
        if (root)
            root->Release();
    }
    TAV::System::Destroy();
}

} // namespace

BENCHMARK(ProfileDatabaseLoadSave)->Unit(benchmark::kMillisecond);
BENCHMARK(RawJSONParsePrint)->Unit(benchmark::kMillisecond);
