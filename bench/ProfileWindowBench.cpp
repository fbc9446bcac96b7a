// What the configuration utility's main window does with a large (~50 MB)
// ProfileDB.json, through the same manager calls in the same order:
//   open without a headset: read the database and every user's profile;
//   open:  read the database, the headset's default user, every user's
//          profile for the headset, the sorted user list; then the second
//          manager that stores the shown user as the headset's default;
//   close: store every user's values (one of them changed), write the file,
//          the shared manager lets its old tree go, the trees and the
//          window's profiles are freed.
// Beside them, each step alone (parse, look-ups, print, write, free), so a
// slow one shows against what the JSON code itself costs.
//
// The database is generated once per run in a temporary HOME, in the layout
// the profile manager writes, and removed at exit. TAV_PROFILE_BENCH_USERS and
// TAV_PROFILE_BENCH_DEVICES change its size (default about 50 MB).

#include "WProfileManager.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_JSON.h"
#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_Profile.h"
#include "HmdRuntime/TAV_ProfileTags.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

std::string UserId(int i)
{
    char id[32];
    std::snprintf(id, sizeof(id), "user%06d", i);
    return id;
}

std::string SerialOf(int d)
{
    char serial[24];
    std::snprintf(serial, sizeof(serial), "2ZQ%09d", d);
    return serial;
}

TAV::JSON* Tags(const char* const* names, const char* const* values, int count)
{
    TAV::JSON* tags = new TAV::JSON(TAV::JSON_Array);
    for (int i = 0; i < count; ++i)
    {
        TAV::JSON* tag = new TAV::JSON(TAV::JSON_Object);
        tag->AddItem(names[i], TAV::JSON::CreateString(values[i]));
        tags->AddArrayElement(tag);
    }
    return tags;
}

TAV::JSON* Numbers(const double* values, int count)
{
    TAV::JSON* array = new TAV::JSON(TAV::JSON_Array);
    for (int i = 0; i < count; ++i)
        array->AddArrayElement(TAV::JSON::CreateNumber(values[i]));
    return array;
}

void AddEntry(TAV::JSON* tagged, TAV::JSON* tags, TAV::JSON* vals)
{
    TAV::JSON* entry = new TAV::JSON(TAV::JSON_Object);
    entry->AddItem("tags", tags);
    entry->AddItem("vals", vals);
    tagged->AddArrayElement(entry);
}

// Users in id order (as CreateUser keeps them); per user its own values and
// its values for two products; per headset its default user and centring.
// The entries come in the order a history of saves leaves them: users and
// headsets interleaved.
TAV::JSON* MakeDatabase(int users, int devices)
{
    TAV::JSON* root = new TAV::JSON(TAV::JSON_Object);
    root->AddItem("Tavrin Profile Version", TAV::JSON::CreateNumber(2));
    TAV::JSON* userList = new TAV::JSON(TAV::JSON_Array);
    TAV::JSON* tagged = new TAV::JSON(TAV::JSON_Array);
    root->AddItem("Users", userList);
    root->AddItem("TaggedData", tagged);

    const int devicesPerUser = devices / users + 1;
    int d = 0;
    for (int u = 0; u < users; ++u)
    {
        const std::string id = UserId(u);
        TAV::JSON* element = new TAV::JSON(TAV::JSON_Object);
        element->AddItem("User", TAV::JSON::CreateString(id.c_str()));
        element->AddItem("Name", TAV::JSON::CreateString(("User " + std::to_string(u)).c_str()));
        userList->AddArrayElement(element);

        const char* userTag[1] = {TAV::ProfileTagUser};
        const char* userValue[1] = {id.c_str()};
        TAV::JSON* vals = new TAV::JSON(TAV::JSON_Object);
        vals->AddItem("Gender", TAV::JSON::CreateString(u % 2 ? "Female" : "Male"));
        vals->AddItem("PlayerHeight", TAV::JSON::CreateNumber(1.6 + (u % 40) * 0.01));
        vals->AddItem("EyeHeight", TAV::JSON::CreateNumber(1.5 + (u % 40) * 0.01));
        vals->AddItem("IPD", TAV::JSON::CreateNumber(0.058 + (u % 12) * 0.001));
        const double neck[2] = {0.0805, 0.075};
        vals->AddItem("NeckEyeDistance", Numbers(neck, 2));
        const double nose[2] = {0.031, 0.0315};
        vals->AddItem("EyeToNoseDist", Numbers(nose, 2));
        AddEntry(tagged, Tags(userTag, userValue, 1), vals);

        static const char* const products[2] = {"VornZeph2", "VornZeph1"};
        for (const char* product : products)
        {
            const char* names[2] = {TAV::ProfileTagUser, TAV::ProfileTagProduct};
            const char* values[2] = {id.c_str(), product};
            TAV::JSON* pvals = new TAV::JSON(TAV::JSON_Object);
            pvals->AddItem("EyeCup", TAV::JSON::CreateString(u % 3 ? "A" : "B"));
            pvals->AddItem("EyeReliefDial", TAV::JSON::CreateNumber(u % 10));
            const double plate[2] = {0.03765, 0.03765};
            pvals->AddItem("MaxEyeToPlateDist", Numbers(plate, 2));
            pvals->AddItem("CustomEyeRender", TAV::JSON::CreateBool(true));
            pvals->AddItem("HSW", TAV::JSON::CreateBool(u % 5 != 0));
            AddEntry(tagged, Tags(names, values, 2), pvals);
        }

        for (int k = 0; k < devicesPerUser && d < devices; ++k, ++d)
        {
            const std::string serial = SerialOf(d);
            const char* names[2] = {TAV::ProfileTagProduct, TAV::ProfileTagSerial};
            const char* values[2] = {"VornZeph2", serial.c_str()};
            TAV::JSON* dvals = new TAV::JSON(TAV::JSON_Object);
            dvals->AddItem("DefaultUser", TAV::JSON::CreateString(id.c_str()));
            const double centred[7] = {0, 0.130526, 0, 0.991445, 0.01 * k, 0, 0};
            dvals->AddItem("CenteredFromWorld", Numbers(centred, 7));
            AddEntry(tagged, Tags(names, values, 2), dvals);
        }
    }
    const char* productTag[1] = {TAV::ProfileTagProduct};
    const char* productValue[1] = {"VornZeph2"};
    TAV::JSON* pvals = new TAV::JSON(TAV::JSON_Object);
    pvals->AddItem("DefaultUser", TAV::JSON::CreateString(UserId(0).c_str()));
    AddEntry(tagged, Tags(productTag, productValue, 1), pvals);
    return root;
}

// The temporary HOME with the database, for the whole run.
struct Fixture
{
    Fixture()
    {
        TAV::System::Init();
        Users = EnvInt("TAV_PROFILE_BENCH_USERS", 41000);
        Devices = EnvInt("TAV_PROFILE_BENCH_DEVICES", 82000);
        char pattern[] = "/tmp/tav-profile-window-bench-XXXXXX";
        Home = mkdtemp(pattern) ? pattern : "";
        setenv("HOME", Home.c_str(), 1);
        mkdir((Home + "/.config").c_str(), 0777);
        mkdir((Home + "/.config/Tavrin").c_str(), 0777);
        DbPath = Home + "/.config/Tavrin/ProfileDB.json";

        TAV::JSON* db = MakeDatabase(Users, Devices);
        char* text = db->PrintValue(0, true);
        db->Release();
        if (FILE* f = std::fopen(DbPath.c_str(), "wb"))
        {
            Size = std::fwrite(text, 1, std::strlen(text), f);
            std::fclose(f);
        }
        TAV::Allocator::GetInstance()->Free(text);
        std::fprintf(stderr, "ProfileDB.json: %d users, %d headsets, %.1f MB\n", Users, Devices, Size / 1e6);

        Serial = SerialOf(Devices / 2);
        std::memset(&Hmd, 0, sizeof(Hmd));
        Hmd.ProductText = "Tavrin Vorn Zeph 2";
        std::snprintf(Hmd.SerialText, sizeof(Hmd.SerialText), "%s", Serial.c_str());
    }
    ~Fixture()
    {
        TAV::System::Destroy();
        nftw(Home.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }

    int Users = 0;
    int Devices = 0;
    size_t Size = 0;
    std::string Home;
    std::string DbPath;
    std::string Serial;
    tavHmdDesc Hmd;
};

Fixture& Get()
{
    static Fixture fixture;
    return fixture;
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Get().Size));
}

// ConfigWnd::LoadProfiles(hmd) and the default-user store of ShowProfile.
void OpenWindow(const tavHmdDesc* hmd, TAV::Array<TAV::Profile*>& profiles)
{
    TAV::WProfileManager* manager = new TAV::WProfileManager();
    const char* defaultUser = TAV::GetDefaultUserForHmd(manager, hmd);
    const TAV::String current(defaultUser ? defaultUser : "");
    const int count = manager->GetUserCount();
    for (int i = 0; i < count; ++i)
    {
        const TAV::String user(manager->GetUser(i));
        TAV::Profile* profile = TAV::LoadUserProfileForHmd(manager, hmd, user.ToCStr());
        if (!profile)
            continue;
        profiles.InsertAt(TAV::UPInt(TAV::ProfileInsertPosition(profiles, user.ToCStr())), profile);
    }
    delete manager;

    manager = new TAV::WProfileManager();
    TAV::SetDefaultUserForHmd(manager, hmd, current.GetSize() ? current.ToCStr() : UserId(0).c_str());
    delete manager;
}

void Release(TAV::Array<TAV::Profile*>& profiles)
{
    for (TAV::UPInt i = 0; i < profiles.GetSize(); ++i)
        profiles[i]->Release();
    profiles.Clear();
}

// ConfigWnd::SaveProfiles with a headset: user, user+product and, with a
// centring, product+serial values of every shown profile.
void SaveWindow(const tavHmdDesc* hmd, TAV::Array<TAV::Profile*>& profiles)
{
    TAV::WProfileManager* manager = new TAV::WProfileManager();
    TAV::String product, serial;
    TAV::GetHmdProductAndSerial(manager, hmd, product, serial);
    for (TAV::UPInt i = 0; i < profiles.GetSize(); ++i)
        TAV::StoreShownProfile(manager, profiles[i], product, serial);
    delete manager;
}

// The shared manager holds the database, as after the runtime opened the headset.
void LoadShared()
{
    TAV::ProfileManager::GetInstance()->Load(false);
}

void WindowOpen(benchmark::State& state)
{
    const Fixture& f = Get();
    LoadShared();
    for (auto _ : state)
    {
        TAV::Array<TAV::Profile*> profiles;
        OpenWindow(&f.Hmd, profiles);
        if (int(profiles.GetSize()) != f.Users)
            state.SkipWithError("not every user's profile was loaded");
        state.PauseTiming();
        Release(profiles);
        state.ResumeTiming();
    }
    SetBytes(state);
}

// The window's first load, before any headset is known: no second manager.
void WindowOpenWithoutHeadset(benchmark::State& state)
{
    const Fixture& f = Get();
    for (auto _ : state)
    {
        TAV::Array<TAV::Profile*> profiles;
        TAV::WProfileManager* manager = new TAV::WProfileManager();
        const int count = manager->GetUserCount();
        for (int i = 0; i < count; ++i)
        {
            const TAV::String user(manager->GetUser(i));
            if (TAV::Profile* profile = TAV::LoadUserProfileForHmd(manager, nullptr, user.ToCStr()))
                profiles.InsertAt(TAV::UPInt(TAV::ProfileInsertPosition(profiles, user.ToCStr())), profile);
        }
        delete manager;
        if (int(profiles.GetSize()) != f.Users)
            state.SkipWithError("not every user's profile was loaded");
        state.PauseTiming();
        Release(profiles);
        state.ResumeTiming();
    }
    SetBytes(state);
}

// One height changed, then the window closes.
void WindowClose(benchmark::State& state)
{
    const Fixture& f = Get();
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        LoadShared();
        TAV::Array<TAV::Profile*> profiles;
        OpenWindow(&f.Hmd, profiles);
        profiles[profiles.GetSize() / 2]->SetNumberValue("PlayerHeight", 1.5 + 0.01 * (++round % 50));
        state.ResumeTiming();
        SaveWindow(&f.Hmd, profiles);
        // The window's own profiles go with it.
        Release(profiles);
        if (TAV::WProfileManager::HasUnsavedChanges())
            state.SkipWithError("the database was not written");
    }
    SetBytes(state);
}

// ---- The steps alone

void StepParse(benchmark::State& state)
{
    const Fixture& f = Get();
    for (auto _ : state)
    {
        TAV::JSON* root = TAV::JSON::Load(f.DbPath.c_str());
        if (!root)
            state.SkipWithError("parse failed");
        state.PauseTiming();
        if (root)
            root->Release();
        state.ResumeTiming();
    }
    SetBytes(state);
}

void StepFree(benchmark::State& state)
{
    const Fixture& f = Get();
    for (auto _ : state)
    {
        state.PauseTiming();
        TAV::JSON* root = TAV::JSON::Load(f.DbPath.c_str());
        state.ResumeTiming();
        if (root)
            root->Release();
    }
    SetBytes(state);
}

void StepPrint(benchmark::State& state)
{
    const Fixture& f = Get();
    TAV::JSON* root = TAV::JSON::Load(f.DbPath.c_str());
    for (auto _ : state)
    {
        char* text = root ? root->PrintValue(0, true) : nullptr;
        if (!text)
            state.SkipWithError("print failed");
        benchmark::DoNotOptimize(text);
        TAV::Allocator::GetInstance()->Free(text);
    }
    if (root)
        root->Release();
    SetBytes(state);
}

// Print, write beside, fsync, rename: the manager's Save of a changed tree.
void StepSave(benchmark::State& state)
{
    Get();
    TAV::ProfileManager manager(false);
    manager.Load(false);
    for (auto _ : state)
    {
        if (!manager.Save())
            state.SkipWithError("save failed");
    }
    SetBytes(state);
}

// The window's look-ups on a loaded manager: default user, user list and
// every user's profile for the headset.
void StepLookups(benchmark::State& state)
{
    const Fixture& f = Get();
    TAV::WProfileManager manager;
    manager.Load(false);
    for (auto _ : state)
    {
        TAV::GetDefaultUserForHmd(&manager, &f.Hmd);
        const int count = manager.GetUserCount();
        TAV::Array<TAV::Profile*> profiles;
        for (int i = 0; i < count; ++i)
        {
            const TAV::String user(manager.GetUser(i));
            if (TAV::Profile* profile = TAV::LoadUserProfileForHmd(&manager, &f.Hmd, user.ToCStr()))
                profiles.InsertAt(TAV::UPInt(TAV::ProfileInsertPosition(profiles, user.ToCStr())), profile);
        }
        state.PauseTiming();
        Release(profiles);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(WindowOpen)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(WindowOpenWithoutHeadset)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(WindowClose)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(StepParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(StepFree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(StepPrint)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(StepSave)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(StepLookups)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
