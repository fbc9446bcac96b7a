// The profile database on disk: loading by version, the legacy conversion,
// storing values, saving (atomic, failures reported, nothing lost) and the
// process-wide manager's life.

#include "ProfileTestSupport.h"
#include "HmdRuntime/TAV_ProfileTags.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

using namespace ProfileTest;
using TAV::Profile;
using TAV::ProfileManager;

namespace {

// Tag-name arrays used as the names half of tagged look-ups and stores; each is passed with a
// count equal to its length.
const char* const UserTag[1]        = { "User" };
const char* const UserProductTag[2] = { "User", "Product" };
const char* const ProductTag[1]     = { "Product" };

// Returns the entry names of a folder without "." and "..". A path that cannot be opened gives an
// empty list, so a count of 0 also covers a missing folder.
std::vector<std::string> ListFolder(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str()))
    {
        while (dirent* e = readdir(dir))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

// Adds a user look-up helper to ManagerFixture; every test here works through the fixture's
// Manager and its HOME-based ConfigDir.
class Database : public ManagerFixture
{
protected:
    // Fetches the {User=user} tagged profile. The caller owns the returned reference and wraps it
    // in ProfileRef. A null result means there is no entry or no database.
    Profile* UserValues(const char* user)
    {
        const char* values[1] = { user };
        return Manager->GetTaggedProfile(UserTag, values, 1);
    }
};

// The config path is HOME plus "/.config/Tavrin". A missing or empty HOME falls back to the root.
// Passing true creates every missing parent folder.
TEST_F(Database, ConfigFolderFollowsHome)
{
    EXPECT_EQ(std::string(TAV::GetUserConfigPath(false).ToCStr()), ConfigDir);
    EXPECT_FALSE(FileExists(ConfigDir)) << "asking without create makes nothing";
    unsetenv("HOME");
    EXPECT_STREQ(TAV::GetUserConfigPath(false).ToCStr(), "/.config/Tavrin");
    setenv("HOME", "", 1);
    EXPECT_STREQ(TAV::GetUserConfigPath(false).ToCStr(), "/.config/Tavrin");

    // Missing parents are made as well.
    const std::string deep = Home + "/not/yet/there";
    setenv("HOME", deep.c_str(), 1);
    EXPECT_EQ(std::string(TAV::GetUserConfigPath(true).ToCStr()), deep + "/.config/Tavrin");
    EXPECT_TRUE(FileExists(deep + "/.config/Tavrin"));
    // Restores HOME so the fixture's DbPath and later tests point at the test home again.
    setenv("HOME", Home.c_str(), 1);
}

// A convertible legacy Profiles.json sits beside each candidate ProfileDB.json. The cases show
// what counts as ours: a version member first, with the value 2, "2" or 2.5. Version 3, a version
// member that is not first, an empty object and an array are all rejected.
TEST_F(Database, VersionMemberDecidesWhetherTheFileIsOurs)
{
    Install("Profiles_v1.json", "Profiles.json");
    struct Case { const char* text; bool loads; };
    const Case cases[] = {
        { R"({"Tavrin Profile Version": 2, "Users": [], "TaggedData": []})", true },
        { R"({"Tavrin Profile Version": "2", "Users": [], "TaggedData": []})", true },
        { R"({"Tavrin Profile Version": 2.5, "Users": [], "TaggedData": []})", true },
        { R"({"Tavrin Profile Version": 3, "Users": [], "TaggedData": []})", false },
        { R"({"Users": [], "Tavrin Profile Version": 2, "TaggedData": []})", false },
        { R"({})", false },
        { R"([2])", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        InstallText(c.text, "ProfileDB.json");
        Manager->Load(true);
        // Load(true) would make a fresh database for a missing file, so a null database here shows
        // that the existing file blocked it.
        EXPECT_EQ(Manager->GetDatabase() != nullptr, c.loads);
        // A readable file of another kind is never replaced by the legacy
        // conversion or a fresh database.
        EXPECT_EQ(Manager->HasUser("Jane"), false);
        EXPECT_FALSE(Manager->IsChanged());
    }
}

// Load(false) on an empty folder leaves no database and no users. Load(true) builds the
// three-member skeleton in memory, unmarked and unwritten.
TEST_F(Database, MissingFilesGiveAnEmptyDatabaseOnlyOnRequest)
{
    Manager->Load(false);
    EXPECT_EQ(Manager->GetDatabase(), nullptr);
    EXPECT_EQ(Manager->GetUserCount(), 0);
    // With no database, a tagged look-up gives null rather than an empty profile.
    EXPECT_FALSE(ProfileRef(UserValues("alice")));

    Manager->Load(true);
    TAV::JSON* db = Manager->GetDatabase();
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(db->GetChildCount(), 3);
    EXPECT_STREQ(db->GetChild(0)->Name.ToCStr(), "Tavrin Profile Version");
    EXPECT_EQ(db->GetChild(0)->dValue, 2);
    EXPECT_STREQ(db->GetChild(1)->Name.ToCStr(), "Users");
    EXPECT_STREQ(db->GetChild(2)->Name.ToCStr(), "TaggedData");
    EXPECT_FALSE(Manager->IsChanged());
    // Load never writes; the skeleton reaches disk only through Save.
    EXPECT_FALSE(FileExists(DbPath()));

    // Creating a user starts a database by itself.
    Manager->Unload();
    EXPECT_TRUE(Manager->CreateUser("alice", "Alice"));
    EXPECT_TRUE(Manager->IsChanged());
    // The saved text is pinned byte for byte: tab indentation, tab after each colon, and the
    // member order Version, Users, TaggedData. Any change to the printer's layout breaks this
    // check.
    EXPECT_TRUE(Manager->Save());
    EXPECT_FALSE(Manager->IsChanged());
    EXPECT_EQ(ReadFile(DbPath()),
              "{\n\t\"Tavrin Profile Version\":\t2,\n\t\"Users\":\t[{\n\t\t\t\"User\":\t\"alice\",\n"
              "\t\t\t\"Name\":\t\"Alice\"\n\t\t}],\n\t\"TaggedData\":\t[]\n}");
}

// With only the legacy Profiles.json present, Load(false) converts it into a database held in
// memory. It marks the database changed so the next Save writes it.
TEST_F(Database, LegacyProfilesAreConverted)
{
    Install("Profiles_v1.json", "Profiles.json");
    const std::string legacyBefore = ReadFile(ConfigDir + "/Profiles.json");
    Manager->Load(false);
    ASSERT_NE(Manager->GetDatabase(), nullptr);
    EXPECT_TRUE(Manager->IsChanged());

    // Converted users are listed in byte order of their ids.
    ASSERT_EQ(Manager->GetUserCount(), 3);
    EXPECT_STREQ(Manager->GetUser(0), "Jane");
    EXPECT_STREQ(Manager->GetUser(1), "Kim");
    EXPECT_STREQ(Manager->GetUser(2), "Tom");

    ProfileRef jane(UserValues("Jane"));
    ASSERT_TRUE(jane);
    EXPECT_STREQ(jane->GetValue("Name"), "Jane");
    // Each expected EyeHeight is a float height minus one of two offsets. For example, 1.8f minus
    // 0.09709284f here, and 1.778f minus 0.10332816f for Tom. Since EXPECT_EQ compares exactly,
    // the conversion must do this arithmetic in float.
    EXPECT_EQ(jane->GetFloatValue("EyeHeight", 0), 1.8f - 0.09709284f) << "replaces the old EyeHeight";
    float neck[2];
    ASSERT_EQ(jane->GetFloatValues("NeckEyeDistance", neck, 2), 2);
    EXPECT_EQ(neck[0], 0.078f);
    EXPECT_EQ(neck[1], 0.071f);
    // NeckEyeHori and the product-named member are not copied into the {User} set. The product
    // member's contents reappear under {User, Product} just below.
    EXPECT_EQ(jane->GetValueCount("NeckEyeHori"), 0);
    EXPECT_EQ(jane->GetValueCount("VornZeph1"), 0);

    const char* janeZeph1[2] = { "Jane", "VornZeph1" };
    ProfileRef product(Manager->GetTaggedProfile(UserProductTag, janeZeph1, 2));
    ASSERT_TRUE(product);
    EXPECT_STREQ(product->GetValue("EyeCup"), "B");
    EXPECT_EQ(product->GetIntValue("LL", 0), 4);

    ProfileRef tom(UserValues("Tom"));
    ASSERT_TRUE(tom);
    EXPECT_EQ(tom->GetFloatValue("EyeHeight", 0), 1.778f - 0.10332816f) << "default height, male offset";
    EXPECT_EQ(tom->GetValueCount("NeckEyeDistance"), 0) << "a zero neck distance is not kept";
    EXPECT_STREQ(tom->GetValue("Favourite"), "blue");

    ProfileRef kim(UserValues("Kim"));
    ASSERT_TRUE(kim);
    EXPECT_EQ(kim->GetFloatValue("EyeHeight", 0), 1.65f - 0.10332816f);

    // The legacy current profile becomes the product's default user, answered for any serial.
    EXPECT_STREQ(Manager->GetDefaultUser("VornZeph1", "ANYSERIAL"), "Jane");

    // Written at the next save; the legacy file stays as it was.
    EXPECT_FALSE(FileExists(DbPath()));
    // Saving writes ProfileDB.json and leaves Profiles.json byte-identical. A fresh manager then
    // reads the new file directly, so nothing is converted again and IsChanged stays false.
    ASSERT_TRUE(Manager->Save());
    EXPECT_EQ(ReadFile(ConfigDir + "/Profiles.json"), legacyBefore);
    ProfileManager reread(false);
    reread.Load(false);
    EXPECT_FALSE(reread.IsChanged());
    EXPECT_EQ(reread.GetUserCount(), 3);
    EXPECT_STREQ(reread.GetDefaultUser("VornZeph1", nullptr), "Jane");
}

// These cases probe the legacy reader's limits. They cover too few members, a zero ProfileCount, a
// count larger than the profiles present, a profile whose Name is not first, another version, and
// a count of 1e300 that must stop at the last member.
TEST_F(Database, LegacyConversionEdgeCases)
{
    struct Case { const char* text; bool database; int users; const char* defaultUser; };
    const Case cases[] = {
        // Too few members: nothing at all.
        { R"({"Tavrin Profile Version": 1, "CurrentProfile": "A"})", false, 0, nullptr },
        // No profiles counted: only the default user.
        { R"({"Tavrin Profile Version": 1, "CurrentProfile": "A", "ProfileCount": 0,
              "Profile": {"Name": "A"}})", true, 0, "A" },
        // The count limits the members visited, whatever their names.
        { R"({"Tavrin Profile Version": 1, "CurrentProfile": "A", "ProfileCount": 2,
              "Other": 1, "Profile": {"Name": "A"}, "Profile": {"Name": "B"}})", true, 1, "A" },
        // A profile without its name first ends the conversion: no default user.
        { R"({"Tavrin Profile Version": 1, "CurrentProfile": "A", "ProfileCount": 3,
              "Profile": {"Name": "A"}, "Profile": {"IPD": 0.06, "Name": "B"}, "Profile": {"Name": "C"}})",
          true, 1, nullptr },
        // Another version is not converted.
        { R"({"Tavrin Profile Version": 2, "CurrentProfile": "A", "ProfileCount": 0})", false, 0, nullptr },
        // A huge count stops at the last member.
        { R"({"Tavrin Profile Version": "1", "CurrentProfile": "B", "ProfileCount": 1e300,
              "Profile": {"Name": "B"}})", true, 1, "B" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        InstallText(c.text, "Profiles.json");
        // Load(false) makes no empty database, so GetDatabase shows whether the conversion
        // produced one.
        Manager->Load(false);
        EXPECT_EQ(Manager->GetDatabase() != nullptr, c.database);
        EXPECT_EQ(Manager->GetUserCount(), c.users);
        const char* user = Manager->GetDefaultUser("VornZeph1", nullptr);
        if (c.defaultUser)
            EXPECT_STREQ(user, c.defaultUser);
        else
            EXPECT_EQ(user, nullptr);
    }
}

// SetTaggedProfile merges into the existing {User=alice} values. Equal values leave IsChanged
// false, new keys are added and differing scalars are replaced.
TEST_F(Database, StoringValuesChangesOnlyWhatDiffers)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    const char* alice[1] = { "alice" };

    ProfileRef same(UserValues("alice"));
    ASSERT_TRUE(same);
    EXPECT_TRUE(Manager->SetTaggedProfile(UserTag, alice, 1, same.get()));
    EXPECT_FALSE(Manager->IsChanged()) << "storing equal values changes nothing";

    ProfileRef edit(Manager->CreateProfileObject());
    edit->SetFloatValue("IPD", 0.0655f);
    const float three[3] = { 0.03f, 0.03f, 0.03f };
    edit->SetFloatValues("EyeToNoseDist", three, 3);
    edit->SetBoolValue("NewFlag", true);
    EXPECT_TRUE(Manager->SetTaggedProfile(UserTag, alice, 1, edit.get()));
    EXPECT_TRUE(Manager->IsChanged());

    ProfileRef back(UserValues("alice"));
    EXPECT_EQ(back->GetFloatValue("IPD", 0), 0.0655f);
    float pair[3];
    // The stored EyeToNoseDist has two elements, so the three-element array is ignored. The read
    // gives a count of 2 and the old 0.031.
    EXPECT_EQ(back->GetFloatValues("EyeToNoseDist", pair, 3), 2) << "arrays of another length stay";
    EXPECT_EQ(pair[0], 0.031f);
    EXPECT_TRUE(back->GetBoolValue("NewFlag", false));
    EXPECT_STREQ(back->GetValue("Gender"), "Female") << "values the profile lacks stay";

    // A value of another type stops the store; earlier values stay stored.
    ProfileRef clash(Manager->CreateProfileObject());
    clash->SetValue("Hobby", "chess");
    clash->SetValue("PlayerHeight", "tall");
    clash->SetValue("After", "never");
    // Hobby is stored first. PlayerHeight is a number in the file but a string here, so the store
    // returns false before reaching After. Nothing stored before the clash is undone.
    EXPECT_FALSE(Manager->SetTaggedProfile(UserTag, alice, 1, clash.get()));
    back.reset(UserValues("alice"));
    EXPECT_STREQ(back->GetValue("Hobby"), "chess");
    EXPECT_EQ(back->GetValue("After"), nullptr);
    EXPECT_FLOAT_EQ(back->GetFloatValue("PlayerHeight", 0), 1.68f);
}

// A store under a new tag set appends one entry to TaggedData. The fixture holds eight entries, so
// the new one sits at index 8.
TEST_F(Database, NewTagSetsAreAppendedWithTheirTags)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    ProfileRef empty(Manager->CreateProfileObject());
    const char* danZeph2[2] = { "dan", "VornZeph2" };
    EXPECT_TRUE(Manager->SetTaggedProfile(UserProductTag, danZeph2, 2, empty.get()));
    // The empty profile still returns true, but the change flag stays clear.
    EXPECT_FALSE(Manager->IsChanged()) << "an entry without values alone is no change";

    ProfileRef values(Manager->CreateProfileObject());
    values->SetValue("EyeCup", "A");
    EXPECT_TRUE(Manager->SetTaggedProfile(UserProductTag, danZeph2, 2, values.get()));
    TAV::JSON* tagged = Manager->GetDatabase()->FindChild("TaggedData");
    // The second store finds the entry the first one appended instead of appending another.
    ASSERT_EQ(tagged->GetArraySize(), 9) << "the second store reuses the entry";
    TAV::JSON* entry = tagged->GetChild(8);
    // The tags member is an array of one-member objects in the order given to the store, and vals
    // follows it as the entry's second member.
    TAV::JSON* tags = entry->FindChild("tags");
    ASSERT_EQ(tags->GetArraySize(), 2);
    EXPECT_STREQ(tags->GetChild(0)->GetChild(0)->Name.ToCStr(), "User");
    EXPECT_STREQ(tags->GetChild(1)->GetChild(0)->Value.ToCStr(), "VornZeph2");
    EXPECT_STREQ(entry->GetChild(1)->Name.ToCStr(), "vals");
}

TEST_F(Database, StoredProfileUsesTheCurrentValueOfAReplacedArray)
{
    // {User} and {User, Product} both hold the array; the merged profile's
    // Values list keeps the replaced two-element copy before the current one.
    InstallText(R"({"Tavrin Profile Version": 2, "Users": [{"User": "u", "Name": "U"}], "TaggedData": [
        {"tags": [{"User": "u"}], "vals": {"EyeToNoseDist": [0.03, 0.03]}},
        {"tags": [{"User": "u"}, {"Product": "P"}], "vals": {"EyeToNoseDist": [0.01, 0.02, 0.04]}}]})",
                "ProfileDB.json");
    Manager->Load(false);
    ProfileRef merged(Manager->CreateProfileObject());
    // LoadProfile merges {User=u} and then {User=u, Product=P}. Storing the merged profile under
    // user v must write the three-element array, not the replaced two-element one.
    ASSERT_TRUE(merged->LoadProfile(Manager->GetDatabase(), "u", "P", nullptr));
    const char* target[2] = { "v", "P" };
    EXPECT_TRUE(Manager->SetTaggedProfile(UserProductTag, target, 2, merged.get()));
    ProfileRef stored(Manager->GetTaggedProfile(UserProductTag, target, 2));
    ASSERT_TRUE(stored);
    double out[4];
    ASSERT_EQ(stored->GetDoubleValues("EyeToNoseDist", out, 4), 3);
    EXPECT_DOUBLE_EQ(out[2], 0.04);
}

// Adding a user and then removing it, with a save after each, must reproduce the fixture's printed
// form exactly. That includes unknown members such as Comment and the bool and array types.
TEST_F(Database, SaveAndLoadKeepEveryKeyAndType)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    Manager->Load(false);
    ASSERT_NE(Manager->GetDatabase(), nullptr);
    // PrintValue allocates through TAV::Allocator. The text is copied into a std::string and
    // released with that allocator's Free.
    char* before = Manager->GetDatabase()->PrintValue(0, false);
    ASSERT_NE(before, nullptr);
    std::string original(before);
    TAV::Allocator::GetInstance()->Free(before);

    ASSERT_TRUE(Manager->CreateUser("dave", "Dave"));
    ASSERT_TRUE(Manager->Save());
    ASSERT_TRUE(Manager->RemoveUser("dave"));
    ASSERT_TRUE(Manager->Save());

    ProfileManager reread(false);
    reread.Load(false);
    ASSERT_NE(reread.GetDatabase(), nullptr);
    char* after = reread.GetDatabase()->PrintValue(0, false);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(std::string(after), original);
    TAV::Allocator::GetInstance()->Free(after);

    const char* aliceZeph2[2] = { "alice", "VornZeph2" };
    ProfileRef p(reread.GetTaggedProfile(UserProductTag, aliceZeph2, 2));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->GetBoolValue("CustomEyeRender", false));
    EXPECT_FALSE(p->GetBoolValue("HSW", true));
    EXPECT_EQ(p->GetValueCount("MaxEyeToPlateDist"), 2);
    EXPECT_STREQ(reread.GetDatabase()->FindChild("Comment")->Value.ToCStr(), "kept by the reader");
    // Only ProfileDB.json remains, so each save's temporary file was renamed into place.
    EXPECT_EQ(ListFolder(ConfigDir).size(), 1u) << "no temporary file is left behind";
}

// Load leaves a damaged ProfileDB.json untouched. The first save keeps its bytes under
// ".unreadable" before the new file takes its name.
TEST_F(Database, UnreadableDatabaseIsKeptAsideByteForByte)
{
    Install("ProfileDB_damaged.json", "ProfileDB.json");
    const std::string damaged = ReadFile(DbPath());

    Manager->Load(false);
    EXPECT_EQ(Manager->GetDatabase(), nullptr);
    EXPECT_EQ(ReadFile(DbPath()), damaged) << "loading never writes";

    ASSERT_TRUE(Manager->CreateUser("alice", "Alice"));
    ASSERT_TRUE(Manager->Save());
    EXPECT_EQ(ReadFile(DbPath() + ".unreadable"), damaged);
    ProfileManager reread(false);
    reread.Load(false);
    EXPECT_TRUE(reread.HasUser("alice"));

    // Later saves replace the readable file in place, keeping nothing more.
    ASSERT_TRUE(Manager->CreateUser("bob", "Bob"));
    ASSERT_TRUE(Manager->Save());
    // The folder holds the new database and the single ".unreadable" copy; the second save kept
    // nothing more aside.
    EXPECT_EQ(ListFolder(ConfigDir).size(), 2u);

    // A second damaged file finds a free name.
    InstallText(damaged + "x", "ProfileDB.json");
    // Load(true) over a second damaged file gives an empty database, so CreateUser works. Because
    // ".unreadable" is taken, the save keeps the bytes as ".unreadable.1".
    Manager->Load(true);
    ASSERT_TRUE(Manager->CreateUser("carol", "Carol"));
    ASSERT_TRUE(Manager->Save());
    EXPECT_EQ(ReadFile(DbPath() + ".unreadable"), damaged);
    EXPECT_EQ(ReadFile(DbPath() + ".unreadable.1"), damaged + "x");
}

// A damaged database with a legacy file beside it loads the converted legacy users. The damaged
// bytes are still kept aside at the first save.
TEST_F(Database, DamagedDatabaseFallsBackToTheLegacyFileWithoutLosingIt)
{
    Install("ProfileDB_damaged.json", "ProfileDB.json");
    Install("Profiles_v1.json", "Profiles.json");
    const std::string damaged = ReadFile(DbPath());
    Manager->Load(false);
    ASSERT_TRUE(Manager->HasUser("Jane"));
    ASSERT_TRUE(Manager->Save());
    EXPECT_EQ(ReadFile(DbPath() + ".unreadable"), damaged);
}

// A version-3 file blocks every edit and every save, and its bytes stay as they were.
TEST_F(Database, OtherVersionIsNeverOverwritten)
{
    Install("ProfileDB_v3.json", "ProfileDB.json");
    const std::string v3 = ReadFile(DbPath());
    EXPECT_FALSE(Manager->CreateUser("bob", "Bob"));
    ProfileRef p(Manager->CreateProfileObject());
    p->SetValue("DefaultUser", "bob");
    const char* zeph2[1] = { "VornZeph2" };
    EXPECT_FALSE(Manager->SetTaggedProfile(ProductTag, zeph2, 1, p.get()));
    EXPECT_FALSE(Manager->Save());
    EXPECT_EQ(ReadFile(DbPath()), v3);

    // Saving a database read elsewhere keeps the version-3 file aside.
    const std::string other = Home + "/elsewhere";
    mkdir(other.c_str(), 0777);
    WriteFile(other + "/ProfileDB.json", Fixture("ProfileDB_v2.json"));
    // The manager now holds the version-2 database read from the other folder, so edits work
    // again.
    Manager->SetBasePath(other.c_str());
    ASSERT_TRUE(Manager->CreateUser("bob", "Bob"));
    ASSERT_TRUE(Manager->Save());
    // After the save, the base path reports the HOME config folder, not the folder the database
    // came from.
    EXPECT_EQ(std::string(Manager->GetBasePath().ToCStr()), ConfigDir);
    EXPECT_EQ(ReadFile(DbPath() + ".unreadable"), v3);
}

// Every failing save must return false and keep IsChanged true, so the same edits can be saved
// once the cause is gone.
TEST_F(Database, FailedSaveKeepsTheChangesAndSaysSo)
{
    ASSERT_TRUE(Manager->CreateUser("alice", "Alice"));

    // A file where the configuration folder should be.
    WriteFile(Home + "/.config", "not a folder");
    // The config folder cannot be created because a plain file holds the .config name.
    EXPECT_FALSE(Manager->Save());
    EXPECT_TRUE(Manager->IsChanged());
    unlink((Home + "/.config").c_str());

    unsetenv("HOME");
    // With HOME unset, the path falls back as shown at the start of this file; the test expects
    // this save to fail as well.
    EXPECT_FALSE(Manager->Save());
    EXPECT_TRUE(Manager->IsChanged());
    setenv("HOME", Home.c_str(), 1);

    // The database path taken by a folder.
    mkdir((Home + "/.config").c_str(), 0777);
    mkdir(ConfigDir.c_str(), 0777);
    mkdir(DbPath().c_str(), 0777);
    EXPECT_FALSE(Manager->Save());
    EXPECT_TRUE(Manager->IsChanged());
    rmdir(DbPath().c_str());

    // With the obstacles gone, the same manager saves its kept edits and leaves exactly one file.
    EXPECT_TRUE(Manager->Save());
    EXPECT_FALSE(Manager->IsChanged());
    EXPECT_EQ(ListFolder(ConfigDir).size(), 1u);

    // Nothing loaded: nothing to save.
    Manager->Unload();
    EXPECT_FALSE(Manager->Save());
}

// Passing the current folder keeps the unsaved in-memory database. Passing another folder drops
// it, clears the change flag and points the database path there.
TEST_F(Database, SetBasePathReloadsOnlyForAnotherPath)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    ASSERT_TRUE(Manager->CreateUser("dave", "Dave"));
    Manager->SetBasePath(ConfigDir.c_str());
    EXPECT_TRUE(Manager->HasUser("dave")) << "the same path keeps unsaved changes";

    const std::string other = Home + "/elsewhere";
    mkdir(other.c_str(), 0777);
    Manager->SetBasePath(other.c_str());
    EXPECT_EQ(Manager->GetDatabase(), nullptr);
    EXPECT_FALSE(Manager->IsChanged());
    EXPECT_EQ(std::string(Manager->GetProfileDBPath().ToCStr()), other + "/ProfileDB.json");
}

// GetInstance loads on first use and returns the same manager each time. It lives until
// System::Destroy. After that, GetInstanceIfCreated is null and a new instance reads the file
// again.
TEST_F(Database, ProcessWideManagerLivesUntilTheKernelStops)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    ProfileManager* first = ProfileManager::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ProfileManager::GetInstance(), first);
    EXPECT_EQ(first->GetUserCount(), 3);

    // A private manager's save reaches the shared one after a reload.
    ASSERT_TRUE(Manager->CreateUser("dave", "Dave"));
    ASSERT_TRUE(Manager->Save());
    EXPECT_FALSE(first->HasUser("dave"));
    first->Reload();
    EXPECT_TRUE(first->HasUser("dave"));

    // The private manager is deleted and nulled before the system goes down.
    delete Manager;
    Manager = nullptr;
    TAV::System::Destroy();
    EXPECT_EQ(ProfileManager::GetInstanceIfCreated(), nullptr);
    TAV::System::Init();
    ProfileManager* second = ProfileManager::GetInstance();
    ASSERT_NE(second, nullptr);
    // Four users: the fixture's three plus "dave", saved earlier by the private manager.
    EXPECT_EQ(second->GetUserCount(), 4);
}

// ------------------------------------------------- damaged and full folders

// What one editing session saw and left: bits of its exit code when it ran
// in a child.
enum SessionBits
{
    LoadErrorNamesFile = 1, // the load said the file could not be read
    // A save succeeded, on the first try or on the retry.
    Saved = 2,
    // The save error text contains "ProfileDB.json".
    SaveErrorNamesFile = 4,
    EditsKept = 8,          // after a failed save the manager still holds them
    // A fresh manager loading the same folder finds "zoe".
    NextSessionSeesEdit = 16,
};

// Loads, adds a user and saves (once more after a failure, as the utility
// retries), then reads the folder again with a fresh manager.
int EditingSession()
{
    // The bits double as a child's exit code; the largest combination, 31, fits in the 0-255
    // status range.
    int bits = 0;
    {
        // The inner scope destroys this manager before the next one loads, so the check sees only
        // what reached disk.
        ProfileManager manager(false);
        manager.Load(false);
        if (strstr(manager.GetLoadError().ToCStr(), "ProfileDB.json"))
            bits |= LoadErrorNamesFile;
        manager.CreateUser("zoe", "Zoe");
        bool saved = manager.Save();
        if (!saved)
            saved = manager.Save();
        if (saved)
            bits |= Saved;
        else
        {
            if (strstr(manager.GetSaveError().ToCStr(), "ProfileDB.json"))
                bits |= SaveErrorNamesFile;
            if (manager.IsChanged() && manager.HasUser("zoe"))
                bits |= EditsKept;
        }
    }
    ProfileManager next(false);
    next.Load(false);
    if (next.HasUser("zoe"))
        bits |= NextSessionSeesEdit;
    return bits;
}

// Where EditingSession runs: in this process or in a forked child set up as named.
enum class Runner
{
    Here,
    AsNobody,      // in a child that dropped root (the file modes then count)
    WithFullDisk,  // in a child whose files may not grow past a few bytes
};

// Runs EditingSession here or in a forked child prepared for the runner, and returns its bits. It
// returns 255 when the child could not drop privileges or did not exit normally.
int RunSession(Runner runner)
{
    if (runner == Runner::Here)
        return EditingSession();
    const pid_t child = fork();
    if (child == 0)
    {
        if (runner == Runner::AsNobody)
        {
            // Groups are dropped first, then the gid, then the uid, since the group changes need
            // privilege that setuid gives up. A failure exits with 255, which matches no case's
            // expected bits.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(255);
        }
        else
        {
            // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of
            // killing the child, so the save can report it.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = { 64, 64 };
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // _exit skips the exit handlers and the test framework state inherited from the parent.
        _exit(EditingSession());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Gives a tree to owner as both user and group, recursing into folders found with lstat. It stops
// at the first chown failure.
void ChownTree(const std::string& path, uid_t owner)
{
    if (chown(path.c_str(), owner, owner) != 0)
        return;
    for (const std::string& name : ListFolder(path))
    {
        struct stat st;
        const std::string child = path + "/" + name;
        if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            ChownTree(child, owner);
        else if (chown(child.c_str(), owner, owner) != 0)
            return;
    }
}

// Each case gets its own HOME holding a prepared ProfileDB.json, or a folder in its place, and
// runs one editing session. It then checks the bits, leftover temp files, the copy kept aside and
// the new file's mode.
TEST_F(Database, BadFoldersLoseNothingAndSaySo)
{
    const std::string good = Fixture("ProfileDB_v2.json");
    // Root reads a mode-000 file anyway, so as root that case runs in a child that drops to an
    // unprivileged id.
    const bool root = geteuid() == 0;
    struct Case
    {
        const char* Name;
        std::string Content;    // the database file's bytes; empty: a folder in its place
        mode_t Mode;
        Runner Run;
        int Expected;
        bool KeptAside;         // the old bytes are found as "ProfileDB.json.unreadable"
    };
    // In the last case the damaged bytes are kept aside even though the disk-limited write of the
    // new file fails.
    const Case cases[] = {
        {"garbage", "this is no database {", 0644, Runner::Here,
         LoadErrorNamesFile | Saved | NextSessionSeesEdit, true},
        {"truncated", good.substr(0, good.size() / 2), 0644, Runner::Here,
         LoadErrorNamesFile | Saved | NextSessionSeesEdit, true},
        {"folder in the file's place", "", 0755, Runner::Here,
         LoadErrorNamesFile | SaveErrorNamesFile | EditsKept, false},
        {"mode 000", good, 0, root ? Runner::AsNobody : Runner::Here,
         LoadErrorNamesFile | Saved | NextSessionSeesEdit, true},
        {"full disk", good, 0644, Runner::WithFullDisk, SaveErrorNamesFile | EditsKept, false},
        {"garbage on a full disk", "this is no database {", 0644, Runner::WithFullDisk,
         LoadErrorNamesFile | SaveErrorNamesFile | EditsKept, true},
    };
    chmod(Home.c_str(), 0755); // the unprivileged child walks into it
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::string home = Home + "/case" + std::to_string(n++);
        const std::string folder = home + "/.config/Tavrin";
        const std::string db = folder + "/ProfileDB.json";
        mkdir(home.c_str(), 0755);
        mkdir((home + "/.config").c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        // An empty Content stands for a folder at the database path, so the file can neither be
        // read nor replaced.
        if (c.Content.empty())
            mkdir(db.c_str(), 0755);
        else
            WriteFile(db, c.Content);
        if (c.Run == Runner::AsNobody)
            ChownTree(home, 65534);
        // The mode is set after the chown so the dropped child meets exactly this mode.
        chmod(db.c_str(), c.Mode);
        setenv("HOME", home.c_str(), 1);

        EXPECT_EQ(RunSession(c.Run), c.Expected);

        std::vector<std::string> names = ListFolder(folder);
        for (const std::string& name : names)
            EXPECT_EQ(name.find(".tmp."), std::string::npos) << name << " left behind";
        struct stat st;
        ASSERT_EQ(stat(db.c_str(), &st), 0);
        if (c.KeptAside)
        {
            // The kept-aside copy may carry the old restrictive mode, so it is opened up before
            // the test reads it.
            chmod((db + ".unreadable").c_str(), 0644);
            EXPECT_EQ(ReadFile(db + ".unreadable"), c.Content);
            EXPECT_EQ(names.size(), 2u) << "kept once, even when saved twice";
        }
        if (c.Expected & Saved)
        {
            EXPECT_EQ(st.st_mode & 0600, 0600u) << "the new file is readable and writable by its owner";
        }
        else if (!c.KeptAside && !c.Content.empty())
        {
            EXPECT_EQ(ReadFile(db), c.Content) << "a failed save leaves the old file whole";
        }
    }
    setenv("HOME", Home.c_str(), 1);

    // Run by root the folder's file can be read whatever its mode; the
    // written file still gets an ordinary mode, not the old one.
    if (root)
    {
        Install("ProfileDB_v2.json", "ProfileDB.json");
        // As root, the mode-000 file loads normally in this process; the new file must still get
        // owner read and write.
        chmod(DbPath().c_str(), 0);
        EXPECT_EQ(RunSession(Runner::Here), Saved | NextSessionSeesEdit);
        struct stat st;
        ASSERT_EQ(stat(DbPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0600, 0600u);
    }
}

// Temporary files are named ProfileDB.json.tmp.<pid>.<number>. Load removes only those whose pid
// is a dead process and whose suffix is numeric.
TEST_F(Database, TempFilesOfKilledSavesAreRemovedAtLoad)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    // A child that exits at once and is reaped by waitpid gives a pid known to be dead.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), self = std::to_string(getpid());

    struct Case
    {
        std::string Name;
        bool Removed;
    };
    const Case cases[] = {
        {"ProfileDB.json.tmp." + dead + ".0", true},
        {"ProfileDB.json.tmp." + dead + ".17", true},
        {"ProfileDB.json.tmp." + self + ".0", false},   // this process may be writing it
        {"ProfileDB.json.tmp.1.0", false},              // a live process
        {"ProfileDB.json.tmp." + dead + ".x", false},   // not a name a save makes
        {"ProfileDB.json.tmp." + dead, false},
        {"Devices.json.tmp." + dead + ".0", false},
    };
    for (const Case& c : cases)
        WriteFile(ConfigDir + "/" + c.Name, "partial");
    Manager->Load(false);
    // The database still loads with the partial files beside it.
    EXPECT_TRUE(Manager->HasUser("alice"));
    for (const Case& c : cases)
        EXPECT_EQ(FileExists(ConfigDir + "/" + c.Name), !c.Removed) << c.Name;
}

// A missing or zero-length file sets no load error. Text that fails to parse sets one naming the
// full path, and loading a readable file clears it again.
TEST_F(Database, AbsentOrEmptyFileIsNoLoadError)
{
    Manager->Load(false);
    EXPECT_TRUE(Manager->GetLoadError().IsEmpty());
    InstallText("", "ProfileDB.json");
    Manager->Load(false);
    EXPECT_TRUE(Manager->GetLoadError().IsEmpty());
    InstallText("[1, 2", "ProfileDB.json");
    Manager->Load(false);
    EXPECT_NE(strstr(Manager->GetLoadError().ToCStr(), DbPath().c_str()), nullptr);
    // A readable file clears it.
    Install("ProfileDB_v2.json", "ProfileDB.json");
    Manager->Load(false);
    EXPECT_TRUE(Manager->GetLoadError().IsEmpty());
}

} // namespace
