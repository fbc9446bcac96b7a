/*
 * Exercises the JSON tree type end to end: parsing text into items, printing items in compact and
 * tab-formatted form, building and editing trees, and loading and saving files. Every test runs
 * under KernelFixture, so each item a test creates must be released, and each printed text freed,
 * before TearDown compares tracked allocations. The parse cases pin exact error texts and the
 * lenient inputs that are accepted. The print cases pin the number forms against printf. The file
 * cases check that a failed save keeps the old file and leaves no stray file behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileTestSupport.h"
#include "Foundation/TAV_JSON.h"

namespace TAV {
namespace Test {
namespace {

class JSONTest : public KernelFixture {
protected:
    // Prints and frees; "<null>" when printing failed.
    static std::string Print(JSON* item, bool formatted, int depth = 0)
    {
        // PrintValue hands the caller a block from the kernel allocator. It is freed through the
        // allocator singleton so that leak tracking sees it released.
        char* text = item->PrintValue(depth, formatted);
        if (!text)
            return "<null>";
        std::string result = text;
        Allocator::GetInstance()->Free(text);
        return result;
    }

    // Parses from an exactly sized heap copy, so reading past the end is caught.
    static JSON* ParseExact(const std::string& text, const char** error)
    {
        std::vector<char> copy(text.begin(), text.end());
        // The terminator is the last byte of the allocation, so the parser has nothing past it to
        // read.
        copy.push_back(0);
        return JSON::Parse(copy.data(), error);
    }
};

TEST_F(JSONTest, RoundTripsOfDocuments)
{
    // The number array fixes the print forms used everywhere else: whole values print as digits,
    // even beyond 32 bits, fractions print with six decimals, and very small or very large values
    // print in exponent form. The duplicate key shows that both members are kept, in order.
    const char* documents[] = {
        "{}",
        "[]",
        "null",
        "true",
        "\"text\"",
        "{\"a\":1,\"b\":[1,2,3],\"c\":{\"d\":{\"e\":[[],{}]}}}",
        "[\"x\",null,false,true,-17,0.500000,{\"k\":\"v\"}]",
        "{\"esc\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\"}",
        "{\"utf8\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"}",
        "{\"dup\":1,\"dup\":2}",
        "[2147483647,-2147483648,2147483648,3000000000,1.000000e-07,1.000000e+60,999999999.500000]",
        "[[[[[[[[[[1]]]]]]]]]]",
    };
    for (const char* doc : documents) {
        // Seeded with a non-null value so the check below proves that a successful parse writes
        // null.
        const char* error = "unset";
        JSON* first = ParseExact(doc, &error);
        ASSERT_NE(first, nullptr) << doc << ": " << (error ? error : "");
        EXPECT_EQ(error, nullptr);
        std::string compact = Print(first, false);
        EXPECT_EQ(compact, doc);
        std::string formatted = Print(first, true);
        JSON* second = ParseExact(formatted, &error);
        ASSERT_NE(second, nullptr) << formatted;
        // Reparsing the formatted text must give back the same compact and formatted texts, so
        // formatting loses nothing.
        EXPECT_EQ(Print(second, false), compact);
        EXPECT_EQ(Print(second, true), formatted);
        first->Release();
        second->Release();
    }
}

// Pins the exact message for each malformed input. Each message names what the parser expected
// where it stopped: in "[00]" the number ends after the first 0, and the next character is neither
// a comma nor a bracket, so a missing ending bracket is reported.
TEST_F(JSONTest, ErrorTexts)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "Syntax Error: Invalid syntax"},
        {" \t\r\n", "Syntax Error: Invalid syntax"},
        {"[1,]", "Syntax Error: Invalid syntax"},
        {"[1 2]", "Syntax Error: Missing ending bracket"},
        {"[1", "Syntax Error: Missing ending bracket"},
        {"[00]", "Syntax Error: Missing ending bracket"},
        {"[1.]", "Syntax Error: Missing ending bracket"},
        {"{\"a\" 1}", "Syntax Error: Missing colon"},
        {"{a:1}", "Syntax Error: Missing quote"},
        {"{\"a\":1,}", "Syntax Error: Missing quote"},
        {"{\"a\":1", "Syntax Error: Missing closing brace"},
        {"{\"a\":1 \"b\":2}", "Syntax Error: Missing closing brace"},
        {"{\"a\":}", "Syntax Error: Invalid syntax"},
        {"[{\"a\":[1,{\"b\":nul}]}]", "Syntax Error: Invalid syntax"},
        {"+1", "Syntax Error: Invalid syntax"},
        {"'x'", "Syntax Error: Invalid syntax"},
    };
    for (const Case& c : cases) {
        const char* error = nullptr;
        JSON* item = ParseExact(c.text, &error);
        EXPECT_EQ(item, nullptr) << c.text;
        ASSERT_NE(error, nullptr) << c.text;
        EXPECT_STREQ(error, c.error) << c.text;
        // Releases the item only if a parse unexpectedly returned one, so a failing case does not
        // also report a leak in TearDown.
        if (item)
            item->Release();
    }
}

// Inputs accepted although they are not strict JSON. Value keeps the raw text the parser consumed
// and dValue its numeric reading, so "0123" keeps its leading zero in Value but reads as 123. At
// top level, anything after a complete value is ignored.
TEST_F(JSONTest, LenientForms)
{
    struct Case {
        const char* text;
        int type;
        double number;
        const char* value;
    } cases[] = {
        {"\"open", JSON_String, 0, "open"},           // no closing quote
        {"\"ends with \\", JSON_String, 0, "ends with "},  // backslash at the very end
        {"nullx", JSON_Null, 0, ""},                  // prefix match
        {"truex", JSON_Bool, 1, "true"},
        {"0123", JSON_Number, 123, "0123"},
        {"00", JSON_Number, 0, "0"},
        {"-", JSON_Number, -0.0, "-"},
        {"1.", JSON_Number, 1, "1"},
        {"1e", JSON_Number, 1, "1e"},
        {"0.50", JSON_Number, 0.5, "0.50"},
        {"-12.5e+2", JSON_Number, -1250, "-12.5e+2"},
        {"25E-1", JSON_Number, 2.5, "25E-1"},
        {"7 trailing garbage", JSON_Number, 7, "7"},
    };
    for (const Case& c : cases) {
        const char* error = "unset";
        JSON* item = ParseExact(c.text, &error);
        ASSERT_NE(item, nullptr) << c.text;
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(item->Type, c.type) << c.text;
        EXPECT_DOUBLE_EQ(item->dValue, c.number) << c.text;
        EXPECT_STREQ(item->Value.ToCStr(), c.value) << c.text;
        item->Release();
    }
}

// Exponents far outside the double range saturate to infinity or zero instead of failing the
// parse. A zero mantissa stays zero whatever the exponent.
TEST_F(JSONTest, HugeExponentsSaturate)
{
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"1e99999999999999999999999", std::numeric_limits<double>::infinity()},
        {"-1e99999999999999999999999", -std::numeric_limits<double>::infinity()},
        {"1e-99999999999999999999999", 0.0},
        {"0e99999999999999999999999", 0.0},
        {"1e308", 1e308},
    };
    for (const Case& c : cases) {
        JSON* item = ParseExact(c.text, nullptr);
        ASSERT_NE(item, nullptr) << c.text;
        EXPECT_EQ(item->dValue, c.value) << c.text;
        item->Release();
    }
    // A number beyond any double cannot be written back: printing refuses it.
    JSON* item = ParseExact("[1e400]", nullptr);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Print(item, false), "<null>");
    item->Release();
}

TEST_F(JSONTest, StringEscapesDecode)
{
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u00E9\"", "\xC3\xA9"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"a\\u0000b\"", "ab"},
        {"\"\\u0041\\u07ff\\u0800\\uffff\"", "A\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"\"\\u41x\"", "Ax"},            // fewer than four digits
        {"\"\\ude00x\"", "x"},           // lone low half
        {"\"\\ud83dx\"", "x"},           // high half without a following escape
        {"\"\\ud83d\\u0041x\"", "x"},    // both escapes consumed
        {"\"\\\"\\\\\\/\\q\"", "\"\\/q"},
        {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
        {"\"\\u", ""},
        {"\"\\ud83d\\u", ""},
    };
    for (const Case& c : cases) {
        JSON* item = ParseExact(c.text, nullptr);
        ASSERT_NE(item, nullptr) << c.text;
        // Compared using the explicit size, so an embedded zero byte or a stray tail would show in
        // the result.
        EXPECT_EQ(std::string(item->Value.ToCStr(), item->Value.GetSize()), c.bytes) << c.text;
        item->Release();
    }
}

// Fixes the form each created number prints in. Whole values below 1e60 print as plain digits and
// negative zero prints as 0. Other values between 1e-6 and 1e9 print with six decimals, and
// everything else prints in exponent form, e.g. 1000000000.5 is past 1e9 and gives 1.000000e+09.
TEST_F(JSONTest, NumberPrintingRules)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {64, "64"},
        {-0.0, "0"},
        {2147483647.0, "2147483647"},
        {-2147483648.0, "-2147483648"},
        {2147483648.0, "2147483648"},
        {3e9, "3000000000"},
        {-3e9, "-3000000000"},
        {0.064, "0.064000"},
        {-0.5, "-0.500000"},
        {0.000001, "0.000001"},
        {0.0000005, "5.000000e-07"},
        {1e-7, "1.000000e-07"},
        {999999999.5, "999999999.500000"},
        {1000000000.5, "1.000000e+09"},
        {1e59, "99999999999999997168788049560464200849936328366177157906432"},
        {1e60, "1.000000e+60"},
        {1.5e300, "1.500000e+300"},
    };
    for (const Case& c : cases) {
        JSON* item = JSON::CreateNumber(c.value);
        EXPECT_EQ(Print(item, false), c.text) << c.value;
        item->Release();
    }
}

// Numbers in the two common forms are written without printf; the text must
// stay what "%d" and "%f" give, rounding ties and carries included.
TEST_F(JSONTest, NumberTextIsPrintfText)
{
    // Hand-picked values where rounding to six decimals is delicate; the loop below adds random
    // breadth.
    std::vector<double> values = {
        0.0078125,           // 7812.5 millionths exactly: a tie, stays even
        0.0234375,           // 23437.5: a tie, rounds up to even
        -0.0078125,
        0.9999995,           // carries into the whole part
        9.9999996,
        999999999.9999996,
        0.0000015,
        0.000001,
        1e9,
        -1e9 + 0.25,
        0.1, 0.2, 0.3, 1.1, 0.064,
    };
    std::mt19937_64 random(20261215);
    std::uniform_real_distribution<double> exponent(-6.0, 9.0);
    std::uniform_int_distribution<int> millionths(-1000000000, 1000000000);
    // Each round adds a log-uniform value of alternating sign across the six-decimal range. It
    // also adds a value exactly half a millionth past a whole number of millionths, and the two
    // doubles on either side of it.
    for (int i = 0; i < 20000; ++i) {
        values.push_back(std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1));
        // Values at and beside half a millionth, where rounding decides.
        const double half = (millionths(random) + 0.5) / 1e6;
        values.push_back(half);
        values.push_back(std::nextafter(half, 0.0));
        values.push_back(std::nextafter(half, 2e9));
    }
    for (int i : {0, 1, -1, 7, -42, 1000000, 2147483647, -2147483647 - 1})
        values.push_back(double(i));

    for (double v : values) {
        // Only magnitudes from 1e-6 to 1e9 are compared, because outside that range the printer
        // switches to exponent form.
        if (!(std::fabs(v) >= 1e-6 && std::fabs(v) <= 1e9))
            continue;
        char expected[64];
        // Mirrors the printer's choice. A value within a tiny tolerance of its int truncation and
        // inside the int range is expected in %d form, e.g. 7.0 gives "7"; anything else is
        // expected in %f form.
        const bool whole = std::fabs(double(int(v)) - v) <= 2.220446049250313e-16 && std::fabs(v) <= 2147483647.0;
        if (whole)
            std::snprintf(expected, sizeof(expected), "%d", int(v));
        else if (std::fabs(std::floor(v) - v) <= 2.220446049250313e-16)
            continue; // printed by another rule
        else
            std::snprintf(expected, sizeof(expected), "%f", v);
        JSON* item = JSON::CreateNumber(v);
        // On failure, hexfloat output shows the exact double that was printed wrongly.
        ASSERT_EQ(Print(item, false), expected) << std::hexfloat << v;
        item->Release();
    }
}

// Parsing shares the blocks of repeated texts; each item still owns its value.
TEST_F(JSONTest, RepeatedTextsStayIndependent)
{
    JSON* root = JSON::Parse("{\"a\":\"same\",\"b\":\"same\",\"same\":0.5,\"c\":0.5}");
    ASSERT_NE(root, nullptr);
    // Parsed from one text, "a" and "b" hold equal strings, and so do the key "same" and the value
    // of "c". Editing one of them must not show through the other.
    root->FindChild("a")->Value = "changed";
    root->FindChild("same")->Value = "0.25";
    EXPECT_STREQ(root->FindChild("b")->Value.ToCStr(), "same");
    EXPECT_STREQ(root->FindChild("c")->Value.ToCStr(), "0.5");
    // Numbers still print from dValue, not from Value: the edited "0.25" text leaves the printed
    // 0.500000 unchanged.
    EXPECT_EQ(Print(root, false), "{\"a\":\"changed\",\"b\":\"same\",\"same\":0.500000,\"c\":0.500000}");
    root->Release();
}

// NaN and both infinities make the whole print fail, even next to a valid member. Save then
// returns false and the old contents stay in place.
TEST_F(JSONTest, NonFiniteNumbersAreNeverWritten)
{
    double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()};
    std::string path = PathOf("nan.json");
    WriteWholeFile(path, "{\"old\":1}");
    for (double v : values) {
        JSON* root = new JSON(JSON_Object);
        root->AddItem("ok", JSON::CreateInt(1));
        root->AddItem("bad", JSON::CreateNumber(v));
        EXPECT_EQ(Print(root, true), "<null>");
        EXPECT_FALSE(root->Save(path.c_str()));
        root->Release();
    }
    EXPECT_EQ(ReadWholeFile(path), "{\"old\":1}");
    EXPECT_EQ(ListFolder(Dir).size(), 1u);  // no temporary left behind
}

// A bool prints from dValue truncated to int, not from its Value text: 0.7 becomes 0 and prints
// false, while -2 is non-zero and prints true.
TEST_F(JSONTest, BoolPrintsFromItsNumber)
{
    JSON* item = JSON::CreateBool(true);
    EXPECT_STREQ(item->Value.ToCStr(), "true");
    item->dValue = 0.7;  // truncates to 0
    EXPECT_EQ(Print(item, false), "false");
    item->dValue = -2;
    EXPECT_EQ(Print(item, false), "true");
    item->Release();
}

// Quote, backslash and control characters are escaped. Slash and bytes from 0x7f upward pass
// through unchanged, and a null string prints as an empty one.
TEST_F(JSONTest, StringsEscapeOnPrint)
{
    JSON* item = JSON::CreateString("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9");
    EXPECT_EQ(Print(item, false), "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"");
    item->Release();
    JSON* empty = JSON::CreateString(nullptr);
    EXPECT_EQ(Print(empty, false), "\"\"");
    empty->Release();
}

// Formatted output puts each object member on its own line, indented by tabs one level deeper than
// its object, with a tab after the colon. Arrays stay on one line with ", " between elements. An
// empty object closes its brace at column zero.
TEST_F(JSONTest, FormattedLayout)
{
    JSON* root = new JSON(JSON_Object);
    JSON* array = new JSON(JSON_Array);
    array->AddArrayElement(JSON::CreateInt(1));
    array->AddArrayElement(JSON::CreateInt(2));
    root->AddItem("a", array);
    root->AddItem("b", new JSON(JSON_Object));
    JSON* nested = new JSON(JSON_Object);
    JSON* inner = new JSON(JSON_Object);
    inner->AddItem("x", JSON::CreateString("y"));
    nested->AddItem("in", inner);
    nested->AddItem("n", new JSON(JSON_Null));
    root->AddItem("c", nested);

    EXPECT_EQ(Print(root, true),
              "{\n"
              "\t\"a\":\t[1, 2],\n"
              "\t\"b\":\t{\n"
              "},\n"
              "\t\"c\":\t{\n"
              "\t\t\"in\":\t{\n"
              "\t\t\t\"x\":\t\"y\"\n"
              "\t\t},\n"
              "\t\t\"n\":\tnull\n"
              "\t}\n"
              "}");
    EXPECT_EQ(Print(root, false), "{\"a\":[1,2],\"b\":{},\"c\":{\"in\":{\"x\":\"y\"},\"n\":null}}");
    root->Release();
}

// A None-typed item anywhere in the tree makes printing fail for the whole tree, and Save then
// leaves the file as it was.
TEST_F(JSONTest, NoneItemCannotBePrinted)
{
    JSON* root = new JSON(JSON_Object);
    JSON* array = new JSON(JSON_Array);
    array->AddArrayElement(new JSON(JSON_None));
    root->AddItem("a", array);
    EXPECT_EQ(Print(root, true), "<null>");
    std::string path = PathOf("none.json");
    WriteWholeFile(path, "{}");
    EXPECT_FALSE(root->Save(path.c_str()));
    EXPECT_EQ(ReadWholeFile(path), "{}");
    root->Release();
}

TEST_F(JSONTest, TreeOperations)
{
    JSON* array = new JSON(JSON_Array);
    array->AddArrayElement(JSON::CreateInt(2));
    // Builds [-1,0,1,2,25,3]. Index -5 clamps to the front, 99 clamps to the end, and index 4
    // lands just before the 3; the two null adds change nothing.
    array->InsertArrayElement(0, JSON::CreateInt(0));
    array->InsertArrayElement(1, JSON::CreateInt(1));
    array->InsertArrayElement(-5, JSON::CreateInt(-1));
    array->InsertArrayElement(99, JSON::CreateInt(3));
    array->InsertArrayElement(4, JSON::CreateInt(25));
    array->AddArrayElement(nullptr);
    array->InsertArrayElement(0, nullptr);
    EXPECT_EQ(Print(array, false), "[-1,0,1,2,25,3]");
    EXPECT_EQ(array->GetArraySize(), 6);
    EXPECT_EQ(array->GetChild(4)->dValue, 25);
    // Index 6 equals the size and -1 is negative, so both give null.
    EXPECT_EQ(array->GetChild(6), nullptr);
    EXPECT_EQ(array->GetChild(-1), nullptr);
    // The two calls drop 3 and then 25, the last two elements.
    array->RemoveLast();
    array->RemoveLast();
    EXPECT_EQ(Print(array, false), "[-1,0,1,2]");
    EXPECT_EQ(array->GetArrayNumber(3), 2);

    JSON* object = new JSON(JSON_Object);
    EXPECT_EQ(object->GetChild(0), nullptr);
    EXPECT_EQ(object->FindChild("x"), nullptr);
    // RemoveLast on an empty object is allowed and changes nothing.
    object->RemoveLast();  // nothing to remove
    object->AddItem("Name", JSON::CreateString("first"));
    // Both "Name" members are stored, FindChild returns the first match and compares
    // case-sensitively, and the null item is not added, which leaves four children.
    object->AddItem("Name", JSON::CreateString("second"));
    object->AddItem("name", JSON::CreateString("lower"));
    object->AddItem("list", array);
    object->AddItem("null", nullptr);
    EXPECT_EQ(object->GetChildCount(), 4);
    // An object reports an array size of 0 even though it has children.
    EXPECT_EQ(object->GetArraySize(), 0);
    EXPECT_STREQ(object->FindChild("Name")->Value.ToCStr(), "first");
    EXPECT_STREQ(object->FindChild("name")->Value.ToCStr(), "lower");
    EXPECT_EQ(object->FindChild("NAME"), nullptr);
    EXPECT_STREQ(object->GetStringByName("Name").ToCStr(), "first");
    EXPECT_EQ(object->GetIntByName("missing", 7), 7);
    // Only 3 of the 8 slots are requested; numbers[2] receives the list's third element, 1.
    double numbers[8];
    EXPECT_EQ(object->GetArrayByName("list", numbers, 3), 3);
    EXPECT_EQ(numbers[2], 1);

    // A deep copy is equal and independent.
    JSON* copy = object->Copy();
    EXPECT_EQ(Print(copy, true), Print(object, true));
    // Shortening the copy's list leaves the original array at 4 elements, so the copy holds
    // separate children.
    copy->FindChild("list")->RemoveLast();
    EXPECT_EQ(array->GetArraySize(), 4);
    copy->Release();
    // Releasing object also frees array, which the tree took over through AddItem.
    object->Release();
}

// Exactly MaxParseDepth levels of arrays, or of objects, parse. One level more, or a run of 200000
// unclosed brackets, fails with the generic syntax error.
TEST_F(JSONTest, NestingDepthIsCapped)
{
    const int max = JSON::MaxParseDepth;
    auto nested = [](int depth, char open, char close) {
        return std::string(size_t(depth), open) + std::string(size_t(depth), close);
    };
    JSON* ok = ParseExact(nested(max, '[', ']'), nullptr);
    ASSERT_NE(ok, nullptr);
    ok->Release();

    std::string objects;
    for (int i = 0; i < max; ++i)
        objects += "{\"k\":";
    objects += "1" + std::string(size_t(max), '}');
    ok = ParseExact(objects, nullptr);
    ASSERT_NE(ok, nullptr);
    ok->Release();

    for (const std::string& text : {nested(max + 1, '[', ']'), std::string(200000, '['),
                                    "{\"k\":" + std::string(200000, '[')}) {
        const char* error = nullptr;
        JSON* item = ParseExact(text, &error);
        EXPECT_EQ(item, nullptr);
        EXPECT_STREQ(error, "Syntax Error: Invalid syntax");
    }
}

// The device thread runs with a 64 KiB stack; the deepest document must fit.
TEST_F(JSONTest, DeepestDocumentParsesOnASmallStack)
{
    struct Job {
        std::string text;
        bool parsed = false;
    } job;
    // Alternates arrays and objects so that both parse paths recurse. The closing loop walks the
    // same values of i backwards, so each opener gets its matching closer.
    for (int i = 0; i < JSON::MaxParseDepth; ++i)
        job.text += (i % 2) ? "{\"k\":" : "[";
    job.text += "\"leaf\"";
    for (int i = JSON::MaxParseDepth - 1; i >= 0; --i)
        job.text += (i % 2) ? "}" : "]";

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, &attr,
                                [](void* p) -> void* {
                                    Job* j = static_cast<Job*>(p);
                                    JSON* item = JSON::Parse(j->text.c_str());
                                    j->parsed = item != nullptr;
                                    if (item) {
                                        // Formatted printing also recurses once per level, so it
                                        // too must fit the small stack.
                                        char* text = item->PrintValue(0, true);
                                        Allocator::GetInstance()->Free(text);
                                        item->Release();
                                    }
                                    return nullptr;
                                },
                                &job));
    // Joining before reading job.parsed makes the thread's write visible here.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.parsed);
}

TEST_F(JSONTest, LoadReportsWhatWentWrong)
{
    const char* error = "unset";
    EXPECT_EQ(JSON::Load(PathOf("missing.json").c_str(), &error), nullptr);
    EXPECT_STREQ(error, "Failed to open file");

    WriteWholeFile(PathOf("empty.json"), "");
    error = "unset";
    EXPECT_EQ(JSON::Load(PathOf("empty.json").c_str(), &error), nullptr);
    // An empty file gives null with error set to null, unlike a missing file, which sets a
    // message.
    EXPECT_EQ(error, nullptr);

    std::string bad = "{\"Name\":\"x\",\"Height\" 1.8}";
    WriteWholeFile(PathOf("bad.json"), bad);
    EXPECT_EQ(JSON::Load(PathOf("bad.json").c_str(), &error), nullptr);
    EXPECT_STREQ(error, "Syntax Error: Missing colon");
    EXPECT_EQ(ReadWholeFile(PathOf("bad.json")), bad);  // untouched

    // A folder opens for reading but has no length to read.
    EXPECT_EQ(JSON::Load(Dir.c_str(), &error), nullptr);

    // Tabs and spaces between tokens are accepted when loading.
    WriteWholeFile(PathOf("good.json"), "{\"a\":\t[1, 2]}");
    JSON* root = JSON::Load(PathOf("good.json").c_str(), &error);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(root->FindChild("a")->GetArraySize(), 2);
    root->Release();
}

TEST_F(JSONTest, SaveWritesTheFormattedTextAndLoadsBack)
{
    JSON* root = new JSON(JSON_Object);
    root->AddItem("Version", JSON::CreateInt(2));
    root->AddItem("Name", JSON::CreateString("Ann \"A\""));
    root->AddItem("IPD", JSON::CreateNumber(0.0635));
    root->AddItem("On", JSON::CreateBool(false));
    std::string path = PathOf("ProfileDB.json");
    WriteWholeFile(path, std::string(5000, 'o'));  // a longer old file is replaced whole
    ::chmod(path.c_str(), 0640);
    // The saved text is the formatted print with no trailing newline, and the longer old content
    // leaves no tail behind.
    ASSERT_TRUE(root->Save(path.c_str()));
    EXPECT_EQ(ReadWholeFile(path),
              "{\n\t\"Version\":\t2,\n\t\"Name\":\t\"Ann \\\"A\\\"\",\n\t\"IPD\":\t0.063500,\n\t\"On\":\tfalse\n}");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permissions stay
    EXPECT_EQ(ListFolder(Dir), std::vector<std::string>{"ProfileDB.json"});

    // The error pointer is optional for Load.
    JSON* back = JSON::Load(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Print(back, true), Print(root, true));
    back->Release();
    root->Release();
}

// Saving through a symbolic link writes into the link's target and leaves the link itself in
// place.
TEST_F(JSONTest, SaveThroughALinkKeepsTheLink)
{
    std::string real = PathOf("real.json"), link = PathOf("link.json");
    WriteWholeFile(real, "{}");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    JSON* root = new JSON(JSON_Array);
    ASSERT_TRUE(root->Save(link.c_str()));
    root->Release();
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadWholeFile(real), "[]");
}

TEST_F(JSONTest, SaveIntoAMissingFolderFails)
{
    JSON* root = new JSON(JSON_Object);
    // Neither a path under a missing folder nor an empty path can be saved; both return false.
    EXPECT_FALSE(root->Save(PathOf("no/such/file.json").c_str()));
    EXPECT_FALSE(root->Save(""));
    root->Release();
}

// A write that fails part-way (here: the file-size limit) leaves the old file whole.
TEST_F(JSONTest, InterruptedSaveLeavesTheOldFileWhole)
{
    std::string path = PathOf("keep.json");
    const std::string old = "{\n\t\"Old\":\ttrue\n}";
    WriteWholeFile(path, old);

    // The save runs in a forked child, so the lowered file-size limit and the ignored SIGXFSZ
    // affect only the child. With the signal ignored, a write past the limit fails instead of
    // killing the process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        JSON* root = new JSON(JSON_Object);
        root->AddItem("Big", JSON::CreateString(std::string(100000, 'b').c_str()));
        bool saved = root->Save(path.c_str());
        root->Release();
        // Exit status 0 means Save reported failure, which is the expected outcome. _exit skips
        // atexit handlers and stdio flushing in the forked copy.
        _exit(saved ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(ReadWholeFile(path), old);
    EXPECT_EQ(ListFolder(Dir), std::vector<std::string>{"keep.json"});
}

// Only the given length is parsed. 5 bytes cover "[1,2]" exactly, so the trailing text is never
// seen, while 2 bytes end inside the array and report the missing bracket.
TEST_F(JSONTest, ParseBufferTakesAnExplicitLength)
{
    const char text[] = "[1,2]trailing";
    JSON* item = JSON::ParseBuffer(text, 5);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetArraySize(), 2);
    item->Release();
    const char* error = nullptr;
    EXPECT_EQ(JSON::ParseBuffer(text, 2, &error), nullptr);
    EXPECT_STREQ(error, "Syntax Error: Missing ending bracket");
}

} // namespace
} // namespace Test
} // namespace TAV
