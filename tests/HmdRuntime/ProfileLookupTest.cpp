// Look-ups of the profile manager: the overlay order of tag sets, default
// users, the built-in defaults, the device records and the user list.

#include "ProfileTestSupport.h"
#include "HmdRuntime/TAV_HmdProfileKey.h"
#include "HmdRuntime/TAV_ProfileTags.h"

#include <cstring>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

using namespace ProfileTest;
using TAV::Profile;
using TAV::ProfileManager;

namespace {

// Every tag set of the list User, Product, Serial stores "Layer" = its own
// name and one key of its own, so a look-up shows which sets it merged and
// which one won.
const char* const LayeredDatabase = R"({
	"Tavrin Profile Version":	2,
	"Users":	[{"User": "u", "Name": "U"}],
	"TaggedData":	[
		{"tags": [{"User": "u"}], "vals": {"Layer": "U", "FromU": 1}},
		{"tags": [{"Product": "P"}], "vals": {"Layer": "P", "FromP": 1}},
		{"tags": [{"Serial": "S"}], "vals": {"Layer": "S", "FromS": 1}},
		{"tags": [{"Product": "P"}, {"User": "u"}], "vals": {"Layer": "UP", "FromUP": 1}},
		{"tags": [{"Product": "P"}, {"Serial": "S"}], "vals": {"Layer": "PS", "FromPS": 1}},
		{"tags": [{"User": "u"}, {"Serial": "S"}], "vals": {"Layer": "US", "FromUS": 1}},
		{"tags": [{"User": "u"}, {"Product": "P"}, {"Serial": "S"}], "vals": {"Layer": "UPS", "FromUPS": 1}},
		{"tags": [{"User": "v"}, {"Product": "P"}, {"Serial": "S"}], "vals": {"Layer": "VPS"}},
		{"tags": [{"User": "w"}, {"Product": "Q"}], "vals": {"Layer": "WQ"}}
	]
})";

// Builds a profile key; Valid follows productId, so an id of 0 gives an invalid key, as in the
// VornZeph1 look-up below.
TAV::HmdProfileKey MakeKey(const char* product, const char* serial, int productId, int hmdType)
{
    TAV::HmdProfileKey key;
    key.ProductTag = product;
    key.Serial = serial;
    key.ProductId = productId;
    key.HmdType = (TAV::HmdType)hmdType;
    key.Valid = productId != 0;
    return key;
}

class Lookups : public ManagerFixture
{
};

// LoadUser merges the tag runs built from the given user, product and serial. Layer shows which
// run was applied last, and the From keys show every run that merged.
TEST_F(Lookups, MoreSpecificTagSetsOverrideLessSpecificOnes)
{
    InstallText(LayeredDatabase, "ProfileDB.json");
    Manager->Load(false);
    ASSERT_NE(Manager->GetDatabase(), nullptr);

    // merged is the expected list of From keys, in the order of the layers array below; an empty
    // string means none were present.
    struct Case { const char* user; const char* product; const char* serial; bool found; const char* layer; const char* merged; };
    const Case cases[] = {
        { "u", "P", "S", true,  "UPS", "U P S UP PS UPS" },
        { "u", "P", nullptr, true, "UP", "U P UP" },
        { "u", nullptr, "S", true, "US", "U S US" },
        { "u", nullptr, nullptr, true, "U", "U" },
        { "u", "Other", "S", true, "S", "U S" },
        // Runs without the User tag are merged but do not make the user found.
        { "v", "P", "S", true,  "VPS", "P S PS" },
        { "nobody", "P", "S", false, nullptr, nullptr },
        // Tag order inside an entry is free.
        { "w", "Q", nullptr, true, "WQ", "" },
        // A two-tag entry answers the two-tag run inside a three-tag look-up.
        { "w", "Q", "S", true, "WQ", "S" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.user) + "/" + (c.product ? c.product : "-") + "/" + (c.serial ? c.serial : "-"));
        ProfileRef p(Manager->CreateProfileObject());
        // A look-up counts as found only when some run carrying the User tag matched; an unknown
        // user returns false.
        const bool found = p->LoadUser(Manager->GetDatabase(), c.user, c.product, c.serial);
        EXPECT_EQ(found, c.found);
        if (!c.found)
            continue;
        EXPECT_STREQ(p->GetValue("Layer"), c.layer);
        EXPECT_STREQ(p->GetValue("User"), c.user);
        const char* const layers[] = { "U", "P", "S", "UP", "PS", "US", "UPS" };
        // Collects the From keys the profile holds, space-separated, so one string comparison
        // checks the whole set of merged runs.
        std::string merged;
        for (const char* layer : layers)
        {
            if (p->GetIntValue((std::string("From") + layer).c_str(), 0) == 1)
                merged += (merged.empty() ? "" : " ") + std::string(layer);
        }
        EXPECT_EQ(merged, c.merged);
    }
}

// FindTaggedValues only searches an array named TaggedData. The Users array, the root and null all
// give null.
TEST_F(Lookups, FindTaggedValuesNeedsTheTaggedDataArray)
{
    InstallText(LayeredDatabase, "ProfileDB.json");
    Manager->Load(false);
    TAV::JSON* db = Manager->GetDatabase();
    ASSERT_NE(db, nullptr);
    const char* names[1] = { "User" };
    const char* values[1] = { "u" };
    EXPECT_NE(TAV::FindTaggedValues(db->FindChild("TaggedData"), names, values, 1), nullptr);
    EXPECT_EQ(TAV::FindTaggedValues(db->FindChild("Users"), names, values, 1), nullptr);
    EXPECT_EQ(TAV::FindTaggedValues(db, names, values, 1), nullptr);
    EXPECT_EQ(TAV::FindTaggedValues(nullptr, names, values, 1), nullptr);
}

// With repeated names, each name is compared against the first tag of that name in the entry. So
// {a,b} misses the first entry while {a,a} hits it, and an empty first tag object lets "c" match
// the second tag.
TEST_F(Lookups, OnlyTheFirstTagOfANameIsTested)
{
    InstallText(R"({"Tavrin Profile Version": 2, "Users": [], "TaggedData": [
        {"tags": [{"User": "a"}, {"User": "b"}], "vals": {"X": 1}},
        {"tags": [{}, {"User": "c"}], "vals": {"X": 2}}]})", "ProfileDB.json");
    const char* names[2] = { "User", "User" };
    const char* ab[2] = { "a", "b" };
    const char* bb[2] = { "b", "b" };
    const char* aa2[2] = { "a", "a" };
    const char* cc[2] = { "c", "c" };
    ProfileRef hit(Manager->GetTaggedProfile(names, ab, 2));
    EXPECT_FALSE(hit) << "the second 'User' tag is never compared";
    ProfileRef aa(Manager->GetTaggedProfile(names, aa2, 2));
    ASSERT_TRUE(aa);
    EXPECT_EQ(aa->GetIntValue("X", 0), 1);
    EXPECT_FALSE(ProfileRef(Manager->GetTaggedProfile(names, bb, 2)));
    ProfileRef c(Manager->GetTaggedProfile(names, cc, 2));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetIntValue("X", 0), 2);
}

// GetProfile merges the user, product and headset values. A product id of 0 gives an invalid key,
// yet the product tag still finds alice's VornZeph1 EyeCup "C".
TEST_F(Lookups, RealDatabaseGivesEachUserTheirHeadsetSettings)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    TAV::HmdProfileKey zeph2 = MakeKey("VornZeph2", "2ZQ4H7C91XKD", 33, 7);

    ProfileRef alice(Manager->GetProfile(zeph2, "alice"));
    ASSERT_TRUE(alice);
    EXPECT_STREQ(alice->GetValue("Gender"), "Female");
    EXPECT_STREQ(alice->GetValue("EyeCup"), "B");
    EXPECT_EQ(alice->GetIntValue("EyeReliefDial", 0), 2);
    EXPECT_FALSE(alice->GetBoolValue("HSW", true));
    EXPECT_TRUE(alice->GetBoolValue("CustomEyeRender", false));
    double centered[7];
    EXPECT_EQ(alice->GetDoubleValues("CenteredFromWorld", centered, 7), 7);
    EXPECT_DOUBLE_EQ(centered[3], 0.991445);
    EXPECT_STREQ(alice->GetValue("User"), "alice");

    ProfileRef onZeph1(Manager->GetProfile(MakeKey("VornZeph1", "", 0, 2), "alice"));
    ASSERT_TRUE(onZeph1);
    EXPECT_STREQ(onZeph1->GetValue("EyeCup"), "C");

    EXPECT_FALSE(ProfileRef(Manager->GetProfile(zeph2, "nobody")));
}

// GetDefaultUser reads DefaultUser from the {Product, Serial} entry. It falls back to {Product}
// only when no such entry exists, and a null product gives null.
TEST_F(Lookups, DefaultUserOfAHeadset)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    struct Case { const char* product; const char* serial; const char* user; };
    const Case cases[] = {
        { "VornZeph2", "2ZQ4H7C91XKD", "alice" },
        // An entry for the headset without a default user does not fall back.
        { "VornZeph2", "2ZQ4H7C91XKE", nullptr },
        // No entry for the headset: the product's default user.
        { "VornZeph2", "UNKNOWNSERIAL", "Bob" },
        { "VornZeph2", nullptr, "Bob" },
        { "VornZeph1", "ANY", "carol" },
        { nullptr, "2ZQ4H7C91XKD", nullptr },
        { "NoSuchProduct", nullptr, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.product ? c.product : "-") + "/" + (c.serial ? c.serial : "-"));
        const char* user = Manager->GetDefaultUser(c.product, c.serial);
        if (c.user)
            EXPECT_STREQ(user, c.user);
        else
            EXPECT_EQ(user, nullptr);
    }
}

// GetDefaultUserProfile returns the default user's profile when that user is found. Otherwise it
// falls back to an empty profile or, with no database, the built-in defaults.
TEST_F(Lookups, DefaultUserProfileFallsBackToBuiltInDefaults)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    // Known default user: their profile.
    ProfileRef alice(Manager->GetDefaultUserProfile(MakeKey("VornZeph2", "2ZQ4H7C91XKD", 33, 7)));
    ASSERT_TRUE(alice);
    EXPECT_STREQ(alice->GetValue("User"), "alice");

    // Default user with values only under {Product}/{Product, Serial} is not found.
    InstallText(R"({"Tavrin Profile Version": 2, "Users": [], "TaggedData": [
        {"tags": [{"Product": "VornZeph2"}], "vals": {"DefaultUser": "ghost", "IPD": 0.07}}]})", "ProfileDB.json");
    Manager->Reload();
    ProfileRef fallback(Manager->GetDefaultUserProfile(MakeKey("VornZeph2", "X", 33, 7)));
    ASSERT_TRUE(fallback);
    EXPECT_STREQ(fallback->GetValue("User"), "default");
    float plate[2];
    EXPECT_EQ(fallback->GetFloatValues("MaxEyeToPlateDist", plate, 2), 2);
    EXPECT_FLOAT_EQ(plate[0], 0.03765f);

    // Invalid key, no default user, a database: an empty profile.
    ProfileRef empty(Manager->GetDefaultUserProfile(TAV::HmdProfileKey()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetValue("User"), nullptr);
    EXPECT_TRUE(empty->GetValueItems().IsEmpty());

    // No database at all: the built-in defaults.
    unlink(DbPath().c_str());
    Manager->Reload();
    ProfileRef none(Manager->GetDefaultUserProfile(TAV::HmdProfileKey()));
    ASSERT_TRUE(none);
    EXPECT_STREQ(none->GetValue("Name"), "Default");
}

// The body values are the same for every type; only the headset keys and the MaxEyeToPlateDist
// value depend on the type in each case.
TEST_F(Lookups, BuiltInDefaultsDependOnTheHmdType)
{
    struct Case { int type; bool headsetKeys; float plate; };
    const Case cases[] = { { 0, false, 0 }, { 2, true, 0.04057f }, { 6, true, 0.03765f },
                           { 7, true, 0.03765f }, { 9, true, 0.04057f } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        ProfileRef p(Manager->GetDefaultProfile((TAV::HmdType)c.type));
        ASSERT_TRUE(p);
        EXPECT_STREQ(p->GetValue("User"), "default");
        EXPECT_STREQ(p->GetValue("Gender"), "Unknown");
        EXPECT_EQ(p->GetDoubleValue("PlayerHeight", 0), (double)1.778f);
        EXPECT_EQ(p->GetDoubleValue("EyeHeight", 0), (double)1.675f);
        EXPECT_EQ(p->GetDoubleValue("IPD", 0), (double)0.064f);
        float neck[2];
        ASSERT_EQ(p->GetFloatValues("NeckEyeDistance", neck, 2), 2);
        EXPECT_EQ(neck[0], 0.0805f);
        EXPECT_EQ(neck[1], 0.075f);
        EXPECT_EQ(p->GetValue("EyeCup") != nullptr, c.headsetKeys);
        EXPECT_EQ(p->GetValueCount("EyeReliefDial"), c.headsetKeys ? 1 : 0);
        // plate starts at zero so the type-0 case, which fills nothing, compares equal to its
        // expected 0.
        float plate[2] = { 0, 0 };
        EXPECT_EQ(p->GetFloatValues("MaxEyeToPlateDist", plate, 2), c.headsetKeys ? 2 : 0);
        EXPECT_EQ(plate[1], c.plate);
        EXPECT_EQ(p->GetDoubleValue("EyeReliefDial", 0), c.headsetKeys ? 3.0 : 0.0);
    }
}

// LoadDeviceFile picks the Devices.json record whose ProductID and Serial match. A nested object
// becomes dotted keys and holds no value under its own name.
TEST_F(Lookups, DeviceRecordsOverlayTheMatchingHeadsetOnly)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    Install("Devices.json", "Devices.json");

    ProfileRef p(Manager->CreateProfileObject());
    ASSERT_TRUE(p->LoadDeviceFile(33, "2ZQ4H7C91XKD"));
    EXPECT_STREQ(p->GetValue("Product"), "Tavrin Vorn Zeph2");
    EXPECT_EQ(p->GetIntValue("ProductID", 0), 33);
    EXPECT_FALSE(p->GetBoolValue("EnableYawCorrection", true));
    EXPECT_STREQ(p->GetValue("MagCalibration.Time"), "2015-03-14 09:26:53");
    EXPECT_STREQ(p->GetValue("MagCalibration.Version"), "2.0");
    EXPECT_EQ(p->GetValueCount("MagCalibration.CalibrationMatrix"), 12);
    EXPECT_EQ(p->GetValueCount("MagCalibration"), 0);

    struct Case { int productId; const char* serial; bool found; };
    const Case cases[] = {
        { 33, "2ZQ4H7C91XKE", true }, { 1, "1A2B3C4D5E6F", true },
        { 33, "1A2B3C4D5E6F", false }, { 33, "NOPE", false }, { 33, "", false }, { 33, nullptr, false },
    };
    for (const Case& c : cases)
    {
        ProfileRef q(Manager->CreateProfileObject());
        EXPECT_EQ(q->LoadDeviceFile(c.productId, c.serial), c.found) << c.productId << " " << (c.serial ? c.serial : "null");
    }

    // Without a user, a valid key gives the device values alone, or nothing.
    ProfileRef device(Manager->GetProfile(MakeKey("VornZeph2", "2ZQ4H7C91XKE", 33, 7), nullptr));
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->GetBoolValue("EnableYawCorrection", false));
    // No device record and no user: GetProfile returns null.
    EXPECT_FALSE(ProfileRef(Manager->GetProfile(MakeKey("VornZeph2", "NOPE", 33, 7), nullptr)));

    // With a user, the user's values win over the device record.
    ProfileRef alice(Manager->GetProfile(MakeKey("VornZeph2", "2ZQ4H7C91XKD", 33, 7), "alice"));
    ASSERT_TRUE(alice);
    EXPECT_STREQ(alice->GetValue("MagCalibration.Name"), "default");
    EXPECT_STREQ(alice->GetValue("User"), "alice");
}

// The version must be the first member: "1.0", 1 and 0.5 are accepted and 2.0 is not. A string
// ProductID, a missing Device, unparsable text and an empty file all fail.
TEST_F(Lookups, DeviceFileVersionAndShapeAreChecked)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    const std::string device = R"("Device": {"ProductID": 33, "Serial": "S1", "X": 1})";
    struct Case { std::string text; bool found; };
    const Case cases[] = {
        { "{\"Tavrin Device Profile Version\": \"1.0\", " + device + "}", true },
        { "{\"Tavrin Device Profile Version\": 1, " + device + "}", true },
        { "{\"Tavrin Device Profile Version\": 0.5, " + device + "}", true },
        { "{\"Tavrin Device Profile Version\": 2.0, " + device + "}", false },
        { "{\"Other\": 1, \"Tavrin Device Profile Version\": 1, " + device + "}", false },
        { "{\"Tavrin Device Profile Version\": 1}", false },
        { "{\"Tavrin Device Profile Version\": 1, \"Device\": {\"ProductID\": \"33\", \"Serial\": \"S1\"}}", false },
        { "{\"Tavrin Device Profile Version\": 1, " + device, false },
        { "", false },
    };
    for (const Case& c : cases)
    {
        InstallText(c.text, "Devices.json");
        ProfileRef p(Manager->CreateProfileObject());
        EXPECT_EQ(p->LoadDeviceFile(33, "S1"), c.found) << c.text;
    }
}

// Users are ordered by byte value, so uppercase ids sort before lowercase ones. An index out of
// range, negative included, gives null, and reading changes nothing.
TEST_F(Lookups, UsersStayInByteOrder)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    ASSERT_EQ(Manager->GetUserCount(), 3);
    EXPECT_STREQ(Manager->GetUser(0), "Bob");
    EXPECT_EQ(Manager->GetUser(3), nullptr);
    EXPECT_EQ(Manager->GetUser(-1), nullptr);
    EXPECT_FALSE(Manager->IsChanged());

    EXPECT_TRUE(Manager->CreateUser("Zed", "Zed"));
    EXPECT_TRUE(Manager->CreateUser("aaron", "Aaron"));
    EXPECT_TRUE(Manager->CreateUser("dave", "Dave"));
    const char* expected[] = { "Bob", "Zed", "aaron", "alice", "carol", "dave" };
    ASSERT_EQ(Manager->GetUserCount(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(Manager->GetUser(i), expected[i]);
    EXPECT_TRUE(Manager->IsChanged());
    EXPECT_TRUE(Manager->HasUser("dave"));
    // Ids are compared case-sensitively, so "Dave" is not the user "dave".
    EXPECT_FALSE(Manager->HasUser("Dave"));
}

// CreateUser on an existing id only updates its Name. The same name is no change, and a null id is
// refused.
TEST_F(Lookups, CreatingAnExistingUserRenamesOnly)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    EXPECT_TRUE(Manager->CreateUser("alice", "Alice Lindqvist"));
    EXPECT_FALSE(Manager->IsChanged());
    EXPECT_TRUE(Manager->CreateUser("alice", "Ali"));
    EXPECT_TRUE(Manager->IsChanged());
    EXPECT_EQ(Manager->GetUserCount(), 3);
    TAV::JSON* users = Manager->GetDatabase()->FindChild("Users");
    // alice is the second element of the fixture's Users array, which keeps its order.
    EXPECT_STREQ(users->GetChild(1)->FindChild("Name")->Value.ToCStr(), "Ali");
    EXPECT_FALSE(Manager->CreateUser(nullptr, "x"));
}

// RemoveUser drops the user and each TaggedData entry carrying their User tag; an unknown user
// returns false.
TEST_F(Lookups, RemovingAUserRemovesTheirTaggedData)
{
    Install("ProfileDB_v2.json", "ProfileDB.json");
    EXPECT_FALSE(Manager->RemoveUser("nobody"));

    EXPECT_TRUE(Manager->RemoveUser("alice"));
    EXPECT_FALSE(Manager->HasUser("alice"));
    EXPECT_EQ(Manager->GetUserCount(), 2);
    EXPECT_FALSE(ProfileRef(Manager->GetProfile(MakeKey("VornZeph2", "2ZQ4H7C91XKD", 33, 7), "alice")));
    // Entries of other users and of headsets stay, including the stale default user.
    EXPECT_EQ(Manager->GetDatabase()->FindChild("TaggedData")->GetArraySize(), 5);
    // Product entries keep DefaultUser "alice" even though that user is gone.
    EXPECT_STREQ(Manager->GetDefaultUser("VornZeph2", "2ZQ4H7C91XKD"), "alice");

    // Without a database there is nothing to remove.
    unlink(DbPath().c_str());
    Manager->Reload();
    // With no database, RemoveUser still reports success.
    EXPECT_TRUE(Manager->RemoveUser("Bob"));
}

// When Users is not an array, the manager counts no users and refuses CreateUser without marking a
// change.
TEST_F(Lookups, UserListOfAnotherShapeIsLeftAlone)
{
    InstallText(R"({"Tavrin Profile Version": 2, "Users": {"User": "alice"}, "TaggedData": []})", "ProfileDB.json");
    EXPECT_EQ(Manager->GetUserCount(), 0);
    EXPECT_EQ(Manager->GetUser(0), nullptr);
    EXPECT_FALSE(Manager->CreateUser("bob", "Bob"));
    EXPECT_FALSE(Manager->IsChanged());
}

TEST_F(Lookups, UsersWithoutAnIdAreNotCountedButKept)
{
    // Elements a user id cannot be read from: a damaged key, no key, no object.
    InstallText(R"({"Tavrin Profile Version": 2, "Users": [{"User": "alice", "Name": "Alice"},
                   {"User\u0094": "bob", "Name": "Bob"}, {"Name": "Nobody"}, {}, 7,
                   {"User": "dave", "Name": "Dave"}], "TaggedData": []})",
                "ProfileDB.json");
    // Only the two elements with a readable "User" string are counted; bob's damaged key makes
    // that element unreadable.
    ASSERT_EQ(Manager->GetUserCount(), 2);
    EXPECT_STREQ(Manager->GetUser(0), "alice");
    EXPECT_STREQ(Manager->GetUser(1), "dave");
    EXPECT_EQ(Manager->GetUser(2), nullptr);
    EXPECT_FALSE(Manager->HasUser("bob"));

    // A new user joins the named ones in order; the others stay in the file.
    EXPECT_TRUE(Manager->CreateUser("carol", "Carol"));
    ASSERT_EQ(Manager->GetUserCount(), 3);
    const char* expected[] = {"alice", "carol", "dave"};
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(Manager->GetUser(i), expected[i]);
    // All seven elements stay in the array: the four without an id plus the three named users.
    EXPECT_EQ(Manager->GetDatabase()->FindChild("Users")->GetArraySize(), 7);
}

// Two writers each add 300 users with a tagged set while a reader counts users and looks one up.
// At the end there must be exactly 600 sorted users and 600 entries.
TEST_F(Lookups, ThreadsShareOneManagerSafely)
{
    Manager->Load(true);
    std::atomic<int> ready(0);
    // Each thread bumps ready and then spins until all three have arrived, so the writes really
    // overlap.
    auto startTogether = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 3)
            std::this_thread::yield();
    };
    auto writer = [this, &startTogether](char prefix) {
        startTogether();
        for (int i = 0; i < 300; ++i)
        {
            // Ids run from a1000 to a1299 and from b1000 to b1299, so the two writers never share
            // an id and 600 users are expected.
            std::string id = prefix + std::to_string(1000 + i);
            EXPECT_TRUE(Manager->CreateUser(id.c_str(), id.c_str()));
            TAV::Profile* p = Manager->CreateProfileObject();
            p->SetFloatValue("IPD", 0.06f);
            const char* names[1] = { "User" };
            const char* values[1] = { id.c_str() };
            EXPECT_TRUE(Manager->SetTaggedProfile(names, values, 1, p));
            // The profile comes from CreateProfileObject without a ProfileRef, so it is released
            // by hand.
            p->Release();
        }
    };
    auto reader = [this, &startTogether] {
        startTogether();
        for (int i = 0; i < 300; ++i)
        {
            const int count = Manager->GetUserCount();
            // The count can never exceed the total the writers add.
            EXPECT_LE(count, 600);
            TAV::Profile* p = Manager->GetProfile(TAV::HmdProfileKey(), "a1000");
            if (p)
                p->Release();
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(writer, 'a');
    threads.emplace_back(writer, 'b');
    threads.emplace_back(reader);
    for (std::thread& t : threads)
        t.join();

    ASSERT_EQ(Manager->GetUserCount(), 600);
    // Strictly increasing neighbours prove the list is sorted with no duplicates after the
    // concurrent inserts.
    for (int i = 1; i < 600; ++i)
        EXPECT_LT(strcmp(Manager->GetUser(i - 1), Manager->GetUser(i)), 0);
    EXPECT_EQ(Manager->GetDatabase()->FindChild("TaggedData")->GetArraySize(), 600);
}

// The index must give what the scan gives, before and after it is built
// (it is built after a few look-ups), for every odd shape of entry.
TEST(TaggedIndex, AnswersAsTheScanDoes)
{
    // No fixture here, so the system is started and stopped by hand; the inner scope releases root
    // before Destroy.
    TAV::System::Init();
    {
        TAV::JSON* root = TAV::JSON::Parse(R"({"TaggedData": [
            {"tags": [{"User": "a"}], "vals": {"N": 1}},
            {"tags": [{"User": "a"}], "vals": {"N": 2}},
            {"tags": [{"Product": "P"}, {"User": "a"}], "vals": {"N": 3}},
            {"tags": [{"User": "a"}, {"Product": "P"}], "vals": {"N": 4}},
            {"tags": [{"User": "b"}, {"User": "c"}], "vals": {"N": 5}},
            {"tags": [{}, {"User": "d"}], "vals": {"N": 6}},
            {"tags": [{"User": "e", "Product": "P"}], "vals": {"N": 7}},
            {"tags": {"User": "f"}, "vals": {"N": 8}},
            {"vals": {"N": 9}},
            7,
            {"tags": [{"User": "ab"}, {"Product": "c"}], "vals": {"N": 10}},
            {"tags": [{"User": "a"}, {"Product": "bc"}], "vals": {"N": 11}},
            {"tags": [{"User": 3}], "vals": {"N": 12}},
            {"tags": [{"User": "g"}, {"Product": "P"}, {"Serial": "S"}], "vals": {"N": 13}},
            {"tags": [{"Serial": "S"}, {"User": "g"}, {"Product": "P"}], "vals": {"N": 14}}
        ]})");
        ASSERT_NE(root, nullptr);
        TAV::JSON* tagged = root->FindChild("TaggedData");

        // The cases cover repeated tags, an empty first tag, a tag object with two members, tags
        // that are not an array, missing tags and a non-object element. They also cover value
        // splits that concatenate alike ("ab"+"c" versus "a"+"bc"), a numeric tag and reordered
        // names.
        struct Case { int count; const char* names[3]; const char* values[3]; };
        const Case cases[] = {
            {1, {"User"}, {"a"}},
            {2, {"User", "Product"}, {"a", "P"}},
            {2, {"Product", "User"}, {"P", "a"}},
            {2, {"User", "User"}, {"b", "b"}},
            {2, {"User", "User"}, {"b", "c"}},
            {2, {"User", "User"}, {"d", "d"}},
            {1, {"User"}, {"d"}},
            {1, {"User"}, {"e"}},
            {1, {"Product"}, {"P"}},
            {1, {"User"}, {"f"}},
            {2, {"User", "Product"}, {"ab", "c"}},
            {2, {"User", "Product"}, {"a", "bc"}},
            {2, {"User", "Product"}, {"abc", ""}},
            {1, {"User"}, {"3"}},
            {1, {"User"}, {""}},
            {3, {"Product", "Serial", "User"}, {"P", "S", "g"}},
            {3, {"User", "Product", "Serial"}, {"g", "P", "T"}},
            {1, {"Nobody"}, {"a"}},
        };
        // The index is checked against the FindTaggedEntry scan for every case in every round.
        TAV::TaggedDataIndex index;
        // Enough rounds that most answers come from the built index.
        for (int round = 0; round < 3; ++round)
            for (const Case& c : cases)
                EXPECT_EQ(index.FindEntry(tagged, c.names, c.values, c.count),
                          TAV::FindTaggedEntry(tagged, c.names, c.values, c.count))
                    << c.names[0] << "=" << c.values[0] << " of " << c.count << ", round " << round;

        // After Appended, the index finds an entry added after it was built, and FindValues gives
        // that entry's vals.
        const char* names[1] = { "User" };
        const char* values[1] = { "h" };
        EXPECT_EQ(index.FindEntry(tagged, names, values, 1), nullptr);
        TAV::JSON* entry = TAV::JSON::Parse(R"({"tags": [{"User": "h"}], "vals": {}})");
        tagged->AddArrayElement(entry);
        index.Appended(tagged, entry);
        EXPECT_EQ(index.FindEntry(tagged, names, values, 1), entry);
        EXPECT_EQ(index.FindValues(tagged, names, values, 1), entry->FindChild("vals"));

        // Only a "TaggedData" array is looked in.
        EXPECT_EQ(index.FindEntry(root, names, values, 1), nullptr);
        EXPECT_EQ(index.FindEntry(nullptr, names, values, 1), nullptr);
        root->Release();
    }
    TAV::System::Destroy();
}

// A manager keeps its look-up tables across calls: each of its own changes
// must show in the next answers (a stale entry would also be a freed one).
TEST_F(Lookups, ManyLookUpsSeeEveryChangeOfTheManager)
{
    // The installed file has no users and no entries, so everything below lives only in memory.
    InstallText(R"({"Tavrin Profile Version": 2, "Users": [], "TaggedData": []})", "ProfileDB.json");
    const char* names[1] = { "User" };
    for (int i = 0; i < 40; ++i)
    {
        // Ids are even, from u100 to u178, leaving odd ids free to sort in between later.
        const std::string id = "u" + std::to_string(100 + 2 * i);
        ASSERT_TRUE(Manager->CreateUser(id.c_str(), id.c_str()));
        ProfileRef p(Manager->CreateProfileObject());
        p->SetIntValue("N", i);
        const char* values[1] = { id.c_str() };
        ASSERT_TRUE(Manager->SetTaggedProfile(names, values, 1, p.get()));
    }
    auto n = [&](const char* user) {
        const char* values[1] = { user };
        ProfileRef p(Manager->GetTaggedProfile(names, values, 1));
        return p ? p->GetIntValue("N", -2) : -1;
    };
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(n(("u" + std::to_string(100 + 2 * i)).c_str()), i);

    // Added after the index was built: found.
    ProfileRef added(Manager->CreateProfileObject());
    added->SetIntValue("N", 77);
    // u101 gets a tagged set without CreateUser, so it is found by tag but not added to the user
    // list.
    const char* newUser[1] = { "u101" };
    ASSERT_TRUE(Manager->SetTaggedProfile(names, newUser, 1, added.get()));
    EXPECT_EQ(n("u101"), 77);

    // Removed: gone, and the others still answer.
    EXPECT_TRUE(Manager->RemoveUser("u110"));
    EXPECT_EQ(n("u110"), -1);
    EXPECT_EQ(n("u112"), 6);
    ProfileRef stored(Manager->CreateProfileObject());
    ASSERT_TRUE(stored->LoadUser(Manager->GetDatabase(), "u112", nullptr, nullptr));
    ProfileRef viaManager(Manager->CreateProfileObject());
    // Loading through the manager must agree with LoadUser on the raw database, and must fail the
    // same way for the removed user.
    ASSERT_TRUE(Manager->LoadUserValues(viaManager.get(), "u112", nullptr, nullptr));
    EXPECT_EQ(viaManager->GetIntValue("N", -1), stored->GetIntValue("N", -2));
    EXPECT_FALSE(Manager->LoadUserValues(viaManager.get(), "u110", nullptr, nullptr));

    // The user list, walked forward, backward and after changes in the middle.
    ASSERT_EQ(Manager->GetUserCount(), 39);
    std::vector<std::string> forward;
    for (int i = 0; i < 39; ++i)
        forward.push_back(Manager->GetUser(i));
    for (int i = 38; i >= 0; --i)
        EXPECT_EQ(Manager->GetUser(i), forward[i]);
    EXPECT_EQ(Manager->GetUser(39), nullptr);
    EXPECT_STREQ(Manager->GetUser(20), forward[20].c_str());
    // u103 sorts between u102 and u104 at index 2, shifting later ids by one, so index 20 now
    // holds what index 19 held.
    ASSERT_TRUE(Manager->CreateUser("u103", "U"));
    EXPECT_STREQ(Manager->GetUser(20), forward[19].c_str());
    EXPECT_STREQ(Manager->GetUser(2), "u103");
    EXPECT_STREQ(Manager->GetUser(3), "u104");
    EXPECT_TRUE(Manager->RemoveUser("u103"));
    EXPECT_STREQ(Manager->GetUser(2), "u104");
    EXPECT_STREQ(Manager->GetUser(38), forward[38].c_str());

    // A reload starts over.
    Manager->Load(false);
    EXPECT_EQ(Manager->GetUserCount(), 0);
    EXPECT_EQ(Manager->GetUser(0), nullptr);
    EXPECT_EQ(n("u112"), -1);
}

} // namespace

