// Typed values of one profile: getters across value types, setters that
// keep a value's type, arrays, and the text copies handed to callers.

#include "ProfileTestSupport.h"
#include "HmdRuntime/TAV_HmdProfileKey.h"
#include "ServiceLink/TAV_HMDInfo.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

using namespace ProfileTest;
using TAV::Profile;

namespace {

class ProfileValues : public ManagerFixture
{
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        // The manager was built without loading, so this profile starts empty; ProfileRef releases
        // it on reset or at the end of its scope.
        P.reset(Manager->CreateProfileObject());
        ASSERT_TRUE(P);
        P->SetValue("Text", "hello");
        P->SetNumberValue("Number", 2.75);
        P->SetBoolValue("Flag", true);
        const double pair[2] = { 0.031, 0.0315 };
        P->SetDoubleValues("Pair", pair, 2);
    }
    void TearDown() override
    {
        // Releases the profile before ManagerFixture::TearDown deletes the manager and shuts the
        // kernel down.
        P.reset(nullptr);
        ManagerFixture::TearDown();
    }

    ProfileRef P;
};

TEST_F(ProfileValues, GettersAnswerOnlyForTheirOwnType)
{
    // For each name: the expected text (nullptr when the name is absent), the value count, whether
    // the bool getter answers true over a false default, whether the numeric getters return the
    // stored number, and how many array elements come back.
    struct Case { const char* name; const char* text; int count; bool isBool; bool isNumber; int arrayCount; };
    const Case cases[] = {
        // A number created in memory has no literal text; an array reads as empty text.
        { "Text",    "hello", 1, false, false, 0 },
        { "Number",  "",      1, false, true,  0 },
        { "Flag",    "true",  1, true,  false, 0 },
        { "Pair",    "",      2, false, false, 2 },
        { "Missing", nullptr, 0, false, false, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const char* text = P->GetValue(c.name);
        if (c.text)
            EXPECT_STREQ(text, c.text);
        else
            EXPECT_EQ(text, nullptr);
        EXPECT_EQ(P->GetValueCount(c.name), c.count);
        EXPECT_EQ(P->GetBoolValue(c.name, false), c.isBool);
        // Number holds 2.75, so the int getter truncates it to 2; every other name yields the
        // default -7.
        EXPECT_EQ(P->GetIntValue(c.name, -7), c.isNumber ? 2 : -7);
        EXPECT_FLOAT_EQ(P->GetFloatValue(c.name, -1.5f), c.isNumber ? 2.75f : -1.5f);
        EXPECT_DOUBLE_EQ(P->GetDoubleValue(c.name, -1.5), c.isNumber ? 2.75 : -1.5);
        double out[4] = { 9, 9, 9, 9 };
        // The array getter returns how many elements it wrote: 2 for Pair and 0 for everything
        // else, scalar numbers included.
        EXPECT_EQ(P->GetDoubleValues(c.name, out, 4), c.arrayCount);
    }
}

TEST_F(ProfileValues, IntValueSaturatesInsteadOfOverflowing)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double stored; int expected; };
    // Values in range truncate toward zero, so 2.9 gives 2 and -2.9 gives -2. Values past either
    // end, infinities among them, clamp to INT_MAX or INT_MIN. The exact limits pass through
    // unchanged.
    const Case cases[] = {
        { 2.9, 2 }, { -2.9, -2 }, { 2147483647.0, INT_MAX }, { 1e12, INT_MAX }, { -1e12, INT_MIN },
        { inf, INT_MAX }, { -inf, INT_MIN }, { -2147483648.0, INT_MIN },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        P->SetNumberValue("N", c.stored);
        EXPECT_EQ(P->GetIntValue("N", 5), c.expected);
    }
    // NaN maps to no integer, so the caller's default of 5 comes back.
    P->SetNumberValue("N", std::nan(""));
    EXPECT_EQ(P->GetIntValue("N", 5), 5);
}

TEST_F(ProfileValues, SettersKeepTheTypeOfAnExistingValue)
{
    // Text already holds a string, so storing a number there is ignored and the float getter still
    // falls back to its default.
    P->SetNumberValue("Text", 4.0);
    EXPECT_STREQ(P->GetValue("Text"), "hello");
    EXPECT_FLOAT_EQ(P->GetFloatValue("Text", -1.0f), -1.0f);

    const float three[3] = { 1, 2, 3 };
    // An array setter on a string value is ignored as well, so the count stays 1.
    P->SetFloatValues("Text", three, 3);
    EXPECT_EQ(P->GetValueCount("Text"), 1);

    // A null name or a null value leaves the profile unchanged.
    P->SetValue(nullptr, "x");
    P->SetValue("Text", nullptr);
    P->SetBoolValue(nullptr, true);
    EXPECT_STREQ(P->GetValue("Text"), "hello");

    // A bool keeps its text; its number decides what is read and saved.
    P->SetBoolValue("Flag", false);
    EXPECT_FALSE(P->GetBoolValue("Flag", true));
}

TEST_F(ProfileValues, ScalarNumberIsOneValueButNoArray)
{
    float out[2] = { 7, 7 };
    EXPECT_EQ(P->GetValueCount("Number"), 1);
    // A scalar number counts as one value, yet the array getter returns 0 and leaves out at 7.
    EXPECT_EQ(P->GetFloatValues("Number", out, 2), 0);
    EXPECT_EQ(out[0], 7);
}

TEST_F(ProfileValues, ArrayResizesAndKeepsElementsThatAreNotNumbers)
{
    float out[8];
    const float five[5] = { 1, 2, 3, 4, 5 };
    // Grows Pair from 2 to 5 elements. A later read with room for only 3 copies 3 and returns 3.
    P->SetFloatValues("Pair", five, 5);
    ASSERT_EQ(P->GetFloatValues("Pair", out, 8), 5);
    EXPECT_EQ(out[4], 5);
    EXPECT_EQ(P->GetFloatValues("Pair", out, 3), 3);

    const float one[1] = { 9 };
    // Shrinking to one element brings the value count down to 1.
    P->SetFloatValues("Pair", one, 1);
    EXPECT_EQ(P->GetValueCount("Pair"), 1);
    EXPECT_EQ(P->GetFloatValues("Pair", out, 8), 1);
    EXPECT_EQ(out[0], 9);

    // A null array with count 0 empties the existing array.
    P->SetFloatValues("Pair", nullptr, 0);
    EXPECT_EQ(P->GetValueCount("Pair"), 0);

    // On a new name this creates an empty array, whose text reads as the empty string.
    P->SetFloatValues("Fresh", nullptr, 0);
    EXPECT_EQ(P->GetValueCount("Fresh"), 0);
    EXPECT_STREQ(P->GetValue("Fresh"), "");

    // A mixed array read from a file: the string keeps its place and value,
    // and reading stops at it.
    TAV::JSON* mixed = TAV::JSON::Parse("[1, \"x\", 3]");
    ASSERT_NE(mixed, nullptr);
    mixed->Name = "Mixed";
    P->SetValueFromJSON(mixed);
    mixed->Release();
    const double values[3] = { 10, 20, 30 };
    // Elements are overwritten by position: 10 and 30 replace the numbers, while the string at
    // index 1 keeps its place. The read below therefore returns 1.
    P->SetDoubleValues("Mixed", values, 3);
    double back[3] = { 0, 0, 0 };
    EXPECT_EQ(P->GetDoubleValues("Mixed", back, 3), 1);
    EXPECT_EQ(back[0], 10);
    EXPECT_EQ(P->GetValueCount("Mixed"), 3);
    TAV::JSON* item = P->FindValue("Mixed");
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->GetChild(1)->Value.ToCStr(), "x");
    EXPECT_EQ(item->GetChild(2)->dValue, 30);
}

TEST_F(ProfileValues, CopyValueTruncatesAndNeverWritesPastTheBuffer)
{
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    // A size of 4 copies "hel" plus the terminator and leaves byte 4 untouched.
    EXPECT_EQ(P->CopyValue("Text", buffer, 4), buffer);
    EXPECT_STREQ(buffer, "hel");
    EXPECT_EQ(buffer[4], '#');

    memset(buffer, '#', sizeof(buffer));
    // A size of 0 writes nothing. It returns the buffer for an existing name and nullptr for a
    // missing one.
    EXPECT_EQ(P->CopyValue("Text", buffer, 0), buffer);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(P->CopyValue("Missing", buffer, 0), nullptr);
    EXPECT_EQ(buffer[0], '#');

    // A missing name with room in the buffer writes an empty string yet still returns nullptr; a
    // null buffer also gives nullptr.
    EXPECT_EQ(P->CopyValue("Missing", buffer, 8), nullptr);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(P->CopyValue("Text", nullptr, 8), nullptr);
}

TEST_F(ProfileValues, ArrayFromJSONReplacesTheCurrentValueOnly)
{
    TAV::JSON* longer = TAV::JSON::Parse("[1, 2, 3]");
    ASSERT_NE(longer, nullptr);
    longer->Name = "Pair";
    P->SetValueFromJSON(longer);
    longer->Release();

    double out[4];
    EXPECT_EQ(P->GetDoubleValues("Pair", out, 4), 3);
    // The old array stays in the value list until the profile goes.
    int pairs = 0;
    // Both the old and the new item named Pair remain in the value list, and the read above
    // returned the newer one.
    for (TAV::JSON* item : P->GetValueItems())
        if (item->Name == "Pair")
            ++pairs;
    EXPECT_EQ(pairs, 2);
}

TEST(ProductTag, DropsTheMakerAndEveryBlank)
{
    struct Case { const char* name; const char* tag; };
    // Blanks always go. When more text follows the maker word, everything up to and including that
    // word goes, so "Early Tavrin Vorn HD" gives "VornHD"; "Tavrin" alone stays as it is.
    const Case cases[] = {
        { "Tavrin Vorn Zeph1", "VornZeph1" },
        { "Vorn Zeph2", "VornZeph2" },
        { "", "" },
        { "Tavrin  Vorn  Zeph2 ", "VornZeph2" },
        { "Early Tavrin Vorn HD", "VornHD" },
        { "Tavrin", "Tavrin" },
    };
    // Plain TEST has no fixture, so the kernel is started and stopped here around the calls.
    TAV::System::Init();
    for (const Case& c : cases)
        EXPECT_STREQ(TAV::MakeProductTag(c.name).ToCStr(), c.tag) << c.name;
    EXPECT_STREQ(TAV::MakeProductTag(nullptr).ToCStr(), "");
    TAV::System::Destroy();
}

TEST(HmdProfileKeyTest, ComesFromTheHmdDescription)
{
    TAV::System::Init();
    {
        TAV::HMDInfo info;
        info.ProductName = "Tavrin Vorn Zeph2";
        info.Serial = "2ZQ4H7C91XKD";
        info.ProductId = 33;
        info.HmdType = 7;
        TAV::HmdProfileKey key(&info);
        EXPECT_TRUE(key.Valid);
        EXPECT_EQ(key.HmdType, 7);
        EXPECT_EQ(key.ProductId, 33);
        EXPECT_STREQ(key.ProductTag.ToCStr(), "VornZeph2");
        EXPECT_STREQ(key.Serial.ToCStr(), "2ZQ4H7C91XKD");

        // A product id of 0 makes the key invalid even though the other fields are set.
        info.ProductId = 0;
        EXPECT_FALSE(TAV::HmdProfileKey(&info).Valid);

        // A null description gives an invalid key with zero type and id and an empty serial.
        TAV::HmdProfileKey none(nullptr);
        EXPECT_FALSE(none.Valid);
        EXPECT_EQ(none.HmdType, 0);
        EXPECT_EQ(none.ProductId, 0);
        EXPECT_TRUE(none.Serial.IsEmpty());
    }
    TAV::System::Destroy();
}

} // namespace
