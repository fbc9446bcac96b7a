// The writable profile manager over a real ProfileDB.json in a temporary
// HOME: what is written when, default users per headset, and user profiles.

#include "WProfileManager.h"

#include "Foundation/TAV_System.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Database shared by most tests: users alice and bob, each with values of their own, alice with
// separate values tagged with each of two products (the Zeph2 set gives a different IPD and
// EyeCup), and one DefaultUser tagged with a product but no serial. No entry names a serial, so
// any per-headset default found later was written by the code under test.
const char* const Database = R"({
	"Tavrin Profile Version":	2,
	"Users":	[{ "User": "alice", "Name": "Alice" }, { "User": "bob", "Name": "Bob" }],
	"TaggedData":	[{
			"tags":	[{ "User": "alice" }],
			"vals":	{ "Gender": "Female", "IPD": 0.0625 }
		}, {
			"tags":	[{ "User": "alice" }, { "Product": "VornZeph2" }],
			"vals":	{ "EyeCup": "B", "IPD": 0.0610 }
		}, {
			"tags":	[{ "User": "alice" }, { "Product": "VornZeph1" }],
			"vals":	{ "EyeCup": "C" }
		}, {
			"tags":	[{ "User": "bob" }],
			"vals":	{ "Gender": "Male" }
		}, {
			"tags":	[{ "Product": "VornZeph1" }],
			"vals":	{ "DefaultUser": "bob" }
		}]
})";

// nftw callback that deletes each visited path. With FTW_DEPTH, a directory's contents are visited
// before the directory, so remove() finds each directory already empty. A nonzero return from
// remove() stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// Each test runs with HOME pointed at a fresh temporary directory, so the database lives at
// HOME/.config/Tavrin/ProfileDB.json inside it, and two headset descriptors are rebuilt from
// scratch.
class ConfigUtilityProfiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tav-wprofile-XXXXXX";
        // mkdtemp fills in the X's in place and returns null on failure. The ASSERT then ends the
        // test before HOME is changed.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Home = pattern;
        // An unset HOME gives a null pointer, which is kept as empty text.
        const char* old = std::getenv("HOME");
        OldHome = old ? old : "";
        ::setenv("HOME", Home.c_str(), 1);
        ConfigDir = Home + "/.config/Tavrin";
        DbPath = ConfigDir + "/ProfileDB.json";
        // Init runs only once HOME already names the temporary directory. TearDown reverses the
        // order, calling Destroy before HOME is restored.
        TAV::System::Init();

        // Zeroed first so every field not set here holds 0. SerialText is an array that strcpy
        // fills, while ProductText only points at a literal.
        std::memset(&Zeph2, 0, sizeof(Zeph2));
        Zeph2.Type = 6;
        Zeph2.ProductText = "Tavrin Vorn Zeph2";
        std::strcpy(Zeph2.SerialText, "2ZQ4H7C91XKD");
        // Zeph1 copies all of Zeph2, then takes its own type, product text and 12-character
        // serial.
        Zeph1 = Zeph2;
        Zeph1.Type = 3;
        Zeph1.ProductText = "Tavrin Vorn Zeph1";
        std::strcpy(Zeph1.SerialText, "1A2B3C4D5E6F");
    }

    void TearDown() override
    {
        TAV::System::Destroy();
        ::setenv("HOME", OldHome.c_str(), 1);
        ::nftw(Home.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // mkdir makes one level at a time, so .config comes first. If a directory already exists, that
    // mkdir fails harmlessly and its result is ignored.
    void WriteDatabase(const char* text)
    {
        ::mkdir((Home + "/.config").c_str(), 0755);
        ::mkdir(ConfigDir.c_str(), 0755);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the test goes on.
        std::ofstream(DbPath, std::ios::binary | std::ios::trunc) << text;
    }

    std::string ReadDatabase() const
    {
        // If the file is missing, nothing is inserted and the result is empty text.
        std::ifstream in(DbPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Inode and modification time: one of them moves on every write or replace.
    std::string DatabaseStamp() const
    {
        struct stat st;
        // "none" lets tests check that no file was created at all.
        if (::stat(DbPath.c_str(), &st) != 0)
            return "none";
        // Nanoseconds are not zero-padded; for example, inode 42, second 100 and nanosecond 7 give
        // "42:100.7". The text is only for equality checks.
        return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    }

    // OldHome is restored in TearDown. DbPath is the file the tests write, read and stamp.
    std::string Home, OldHome, ConfigDir, DbPath;
    tavHmdDesc Zeph2, Zeph1;
};

// A manager that only reads (loading, counting users, looking up a default, loading a profile)
// must leave both the bytes and the stamp of the file untouched when deleted.
TEST_F(ConfigUtilityProfiles, UnchangedManagerWritesNothing)
{
    WriteDatabase(Database);
    const std::string before = ReadDatabase();
    const std::string stamp = DatabaseStamp();
    {
        TAV::WProfileManager* manager = new TAV::WProfileManager();
        manager->Load(false);
        EXPECT_EQ(manager->GetUserCount(), 2);
        // The product-wide entry in the fixture gives Zeph1 a default.
        EXPECT_NE(GetDefaultUserForHmd(manager, &Zeph1), nullptr);
        TAV::Profile* profile = LoadUserProfileForHmd(manager, &Zeph2, "alice");
        ASSERT_NE(profile, nullptr);
        profile->Release();
        delete manager;
    }
    EXPECT_EQ(DatabaseStamp(), stamp);
    EXPECT_EQ(ReadDatabase(), before);
}

// A manager's edits reach the file when it is deleted, and the already loaded shared instance sees
// them without the test reloading it.
TEST_F(ConfigUtilityProfiles, EachChangingManagerWritesAndTheSharedManagerSeesIt)
{
    WriteDatabase(Database);
    TAV::ProfileManager* shared = TAV::ProfileManager::GetInstance();
    shared->Load(false);
    ASSERT_FALSE(shared->HasUser("carol"));

    TAV::WProfileManager* first = new TAV::WProfileManager();
    first->Load(false);
    ASSERT_TRUE(first->CreateUser("carol", "Carol"));
    delete first;
    // Checked right after delete, so the write happened during destruction.
    EXPECT_NE(ReadDatabase().find("carol"), std::string::npos);
    EXPECT_TRUE(shared->HasUser("carol"));

    TAV::WProfileManager* second = new TAV::WProfileManager();
    second->Load(false);
    ASSERT_TRUE(second->RemoveUser("bob"));
    delete second;
    EXPECT_FALSE(shared->HasUser("bob"));
    EXPECT_TRUE(shared->HasUser("carol"));

    // Both edits are in the file, not only in memory.
    TAV::WProfileManager* reader = new TAV::WProfileManager();
    reader->Load(false);
    // Adding carol and removing bob leaves two users.
    EXPECT_EQ(reader->GetUserCount(), 2);
    EXPECT_TRUE(reader->HasUser("alice"));
    EXPECT_TRUE(reader->HasUser("carol"));
    EXPECT_FALSE(reader->HasUser("bob"));
    delete reader;
}

TEST_F(ConfigUtilityProfiles, DefaultUserIsStoredPerHeadsetAndReadBack)
{
    WriteDatabase(Database);
    {
        TAV::WProfileManager* manager = new TAV::WProfileManager();
        manager->Load(false);
        // Starts null: the fixture has no default for Zeph2's product.
        EXPECT_EQ(GetDefaultUserForHmd(manager, &Zeph2), nullptr);
        // Stored for this serial only, as the next block shows.
        ASSERT_TRUE(SetDefaultUserForHmd(manager, &Zeph2, "alice"));
        delete manager;
    }
    {
        TAV::WProfileManager* manager = new TAV::WProfileManager();
        manager->Load(false);
        const char* user = GetDefaultUserForHmd(manager, &Zeph2);
        ASSERT_NE(user, nullptr);
        EXPECT_STREQ(user, "alice");

        // Another serial of the same product has no default of its own.
        tavHmdDesc other = Zeph2;
        // Differs from Zeph2's serial only in the last character.
        std::strcpy(other.SerialText, "2ZQ4H7C91XKE");
        EXPECT_EQ(GetDefaultUserForHmd(manager, &other), nullptr);

        // After the last user goes the stored id becomes empty text.
        ASSERT_TRUE(SetDefaultUserForHmd(manager, &Zeph2, ""));
        delete manager;
    }
    // An empty id reads as no default user, and it is not taken from elsewhere.
    TAV::WProfileManager* manager = new TAV::WProfileManager();
    manager->Load(false);
    EXPECT_EQ(GetDefaultUserForHmd(manager, &Zeph2), nullptr);
    delete manager;
    const std::string text = ReadDatabase();
    // The search starts at the serial, so no "alice" may follow it once the id has been emptied.
    EXPECT_EQ(text.find("\"alice\"", text.find("2ZQ4H7C91XKD")), std::string::npos);
    // The search text includes the tab the writer puts after a colon, matching the file's own
    // layout.
    EXPECT_NE(text.find("\"DefaultUser\":\t\"\""), std::string::npos);
}

// The DefaultUser entry tagged only with a product answers for any serial, including one never
// stored.
TEST_F(ConfigUtilityProfiles, ProductWideDefaultUserHoldsForEverySerial)
{
    WriteDatabase(Database);
    TAV::WProfileManager* manager = new TAV::WProfileManager();
    manager->Load(false);
    for (const char* serial : {"1A2B3C4D5E6F", "ANYOTHERSERL"})
    {
        // Changes this test's copy only; SetUp rebuilds Zeph1 for each test.
        std::strcpy(Zeph1.SerialText, serial);
        const char* user = GetDefaultUserForHmd(manager, &Zeph1);
        ASSERT_NE(user, nullptr) << serial;
        EXPECT_STREQ(user, "bob") << serial;
    }
    delete manager;
}

// A null descriptor, an empty serial or an empty product text cannot be matched. No default is
// read, setting one is refused, the manager stays unchanged, and the file keeps its stamp.
TEST_F(ConfigUtilityProfiles, HeadsetWithoutProductOrSerialHasNoDefaultUser)
{
    WriteDatabase(Database);
    const std::string stamp = DatabaseStamp();
    tavHmdDesc noSerial = Zeph1;
    noSerial.SerialText[0] = 0;
    tavHmdDesc noProduct = Zeph1;
    noProduct.ProductText = "";
    struct Case { const char* name; const tavHmdDesc* hmd; } cases[] = {
        {"null", nullptr}, {"no serial", &noSerial}, {"no product", &noProduct}};

    TAV::WProfileManager* manager = new TAV::WProfileManager();
    manager->Load(false);
    for (const Case& c : cases)
    {
        // Seeded with text; only the return value is checked.
        TAV::String product("x"), serial("y");
        EXPECT_FALSE(GetHmdProductAndSerial(manager, c.hmd, product, serial)) << c.name;
        EXPECT_EQ(GetDefaultUserForHmd(manager, c.hmd), nullptr) << c.name;
        EXPECT_FALSE(SetDefaultUserForHmd(manager, c.hmd, "alice")) << c.name;
    }
    EXPECT_FALSE(manager->IsChanged());
    delete manager;
    EXPECT_EQ(DatabaseStamp(), stamp);
}

TEST_F(ConfigUtilityProfiles, ProductAndSerialOfAHeadset)
{
    TAV::WProfileManager* manager = new TAV::WProfileManager();
    TAV::String product, serial;
    // Needs no database. The returned product differs from ProductText, so it is derived, not
    // copied.
    ASSERT_TRUE(GetHmdProductAndSerial(manager, &Zeph2, product, serial));
    EXPECT_STREQ(product.ToCStr(), "VornZeph2");
    EXPECT_STREQ(serial.ToCStr(), "2ZQ4H7C91XKD");
    delete manager;
}

// The profile starts from alice's own values and then takes the entry tagged with the headset's
// product. That entry's IPD of 0.0610 wins over her own 0.0625, while Gender still comes from her
// own entry.
TEST_F(ConfigUtilityProfiles, UserProfileMergesTheHeadsetsValues)
{
    WriteDatabase(Database);
    TAV::WProfileManager* manager = new TAV::WProfileManager();

    // Loads the database itself when none is loaded yet.
    TAV::Profile* profile = LoadUserProfileForHmd(manager, &Zeph2, "alice");
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(profile->GetValue("EyeCup"), nullptr);
    EXPECT_STREQ(profile->GetValue("EyeCup"), "B");
    EXPECT_NEAR(profile->GetDoubleValue("IPD", 0), 0.0610, 1e-9);
    ASSERT_NE(profile->GetValue("Gender"), nullptr);
    EXPECT_STREQ(profile->GetValue("Gender"), "Female");
    EXPECT_STREQ(profile->GetBasePath().ToCStr(), ConfigDir.c_str());
    profile->Release();

    // Zeph1's entry gives EyeCup C and no IPD.
    profile = LoadUserProfileForHmd(manager, &Zeph1, "alice");
    ASSERT_NE(profile, nullptr);
    EXPECT_STREQ(profile->GetValue("EyeCup"), "C");
    profile->Release();

    // Without a headset only the user's own values apply.
    profile = LoadUserProfileForHmd(manager, nullptr, "alice");
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->GetValue("EyeCup"), nullptr);
    EXPECT_NEAR(profile->GetDoubleValue("IPD", 0), 0.0625, 1e-9);
    profile->Release();

    // An unknown user gives no profile.
    EXPECT_EQ(LoadUserProfileForHmd(manager, &Zeph2, "nobody"), nullptr);

    // A null user still gives a profile, but without any user's values.
    profile = LoadUserProfileForHmd(manager, &Zeph2, nullptr);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->GetValue("Gender"), nullptr);
    profile->Release();
    delete manager;
}

TEST_F(ConfigUtilityProfiles, NoDatabaseFileGivesNoProfileAndCreatesNone)
{
    TAV::WProfileManager* manager = new TAV::WProfileManager();
    // Without a file, neither call gives a profile, and loading does not create the file.
    EXPECT_EQ(LoadUserProfileForHmd(manager, &Zeph2, "alice"), nullptr);
    EXPECT_EQ(LoadUserProfileForHmd(manager, &Zeph2, nullptr), nullptr);
    delete manager;
    EXPECT_EQ(DatabaseStamp(), "none");
}

TEST_F(ConfigUtilityProfiles, DamagedDatabaseIsNeverLost)
{
    // JSON cut off inside the Users array.
    const char* damaged = "{ \"Tavrin Profile Version\": 2, \"Users\": [ {";
    WriteDatabase(damaged);
    TAV::WProfileManager* manager = new TAV::WProfileManager();
    EXPECT_EQ(LoadUserProfileForHmd(manager, &Zeph2, "alice"), nullptr);
    delete manager;
    EXPECT_EQ(ReadDatabase(), damaged);

    // Choosing a default user over it must not replace the user's file either.
    manager = new TAV::WProfileManager();
    manager->Load(false);
    // The result is not checked; only what happens to the file matters.
    SetDefaultUserForHmd(manager, &Zeph2, "alice");
    delete manager;
    // The damaged text may instead have been moved aside under this name. Either place counts, as
    // long as it still exists.
    std::ifstream aside(DbPath + ".unreadable", std::ios::binary);
    std::ostringstream kept;
    kept << aside.rdbuf();
    EXPECT_TRUE(ReadDatabase() == damaged || kept.str() == damaged);
}

// A write that fails keeps the edits for the next manager and records an error. The shared
// instance is not updated until a later write succeeds.
TEST_F(ConfigUtilityProfiles, FailedWriteHandsTheEditsToTheNextManager)
{
    WriteDatabase(Database);
    TAV::ProfileManager* shared = TAV::ProfileManager::GetInstance();
    shared->Load(false);
    TAV::WProfileManager* first = new TAV::WProfileManager();
    first->Load(false);
    ASSERT_TRUE(first->CreateUser("carol", "Carol"));
    // A folder where the file should be: the write cannot succeed.
    ASSERT_EQ(::unlink(DbPath.c_str()), 0);
    ASSERT_EQ(::mkdir(DbPath.c_str(), 0755), 0);
    delete first;
    EXPECT_TRUE(TAV::WProfileManager::HasUnsavedChanges());
    const std::string error = TAV::WProfileManager::GetLastSaveError().ToCStr();
    EXPECT_NE(error.find(DbPath), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(EISDIR)), std::string::npos) << error;
    EXPECT_FALSE(shared->HasUser("carol"));

    // The next manager starts from the unsaved edits and adds its own; it
    // fails too and hands both on.
    TAV::WProfileManager* second = new TAV::WProfileManager();
    // Sees carol without Load: it starts from the unsaved edits.
    EXPECT_TRUE(second->HasUser("carol"));
    ASSERT_TRUE(second->RemoveUser("bob"));
    delete second;
    EXPECT_TRUE(TAV::WProfileManager::HasUnsavedChanges());

    ASSERT_EQ(::rmdir(DbPath.c_str()), 0);
    TAV::WProfileManager* third = new TAV::WProfileManager();
    // Changed from construction, since it took over unsaved edits; deleting it writes them.
    EXPECT_TRUE(third->IsChanged());
    delete third;
    EXPECT_FALSE(TAV::WProfileManager::HasUnsavedChanges());
    EXPECT_TRUE(TAV::WProfileManager::GetLastSaveError().IsEmpty());
    const std::string saved = ReadDatabase();
    EXPECT_NE(saved.find("\"carol\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"alice\""), std::string::npos) << saved;
    EXPECT_TRUE(shared->HasUser("carol"));
    EXPECT_FALSE(shared->HasUser("bob"));

    // Once written, a new manager reads the file again instead.
    TAV::WProfileManager* reader = new TAV::WProfileManager();
    // With nothing pending, a new manager starts unchanged and reads the file.
    EXPECT_FALSE(reader->IsChanged());
    EXPECT_EQ(reader->GetUserCount(), 2);
    EXPECT_TRUE(reader->HasUser("carol"));
    EXPECT_FALSE(reader->HasUser("bob"));
    delete reader;
}

// The window keeps its profiles in id order by inserting each at this place.
TEST_F(ConfigUtilityProfiles, ProfilesGoInIdOrderAfterEqualIds)
{
    struct Case { std::vector<const char*> ids; const char* user; int position; };
    // The ids are already sorted byte-wise, so uppercase sorts before lowercase. For example, "C"
    // goes after "B" and before "a", at 1. "b" goes after both "b"s, at 4. "dd" goes after "d", at
    // 4. Empty and null go first.
    const Case cases[] = {
        {{}, "a", 0},
        {{"b"}, "a", 0},
        {{"b"}, "b", 1},
        {{"b"}, "c", 1},
        {{"B", "a", "b", "b", "c"}, "b", 4},
        {{"B", "a", "b", "b", "c"}, "a", 2},
        {{"B", "a", "b", "b", "c"}, "C", 1},
        {{"B", "a", "b", "b", "c"}, "", 0},
        {{"B", "a", "b", "b", "c"}, nullptr, 0},
        {{"a", "b", "c", "d", "e", "f", "g"}, "dd", 4},
        {{"a", "b", "c", "d", "e", "f", "g"}, "z", 7},
    };
    for (const Case& c : cases)
    {
        TAV::Array<TAV::Profile*> profiles;
        for (const char* id : c.ids)
        {
            // Only User is set; the empty base path matters to nothing here.
            TAV::Profile* p = new TAV::Profile(TAV::String(""));
            p->SetValue("User", id);
            profiles.PushBack(p);
        }
        EXPECT_EQ(TAV::ProfileInsertPosition(profiles, c.user), c.position)
            << (c.user ? c.user : "(null)") << " among " << c.ids.size();
        // The array holds raw references, each released by hand.
        for (TAV::UPInt i = 0; i < profiles.GetSize(); ++i)
            profiles[i]->Release();
    }
}

} // namespace

