// The magnetometer calibration records file: which entry a reader takes,
// what a writer leaves behind for this headset and for the others, and
// that a file it cannot use is never lost.

#include "DeviceTestSupport.h"

#include "DeviceLayer/TAV_MagCalibrationFile.h"
#include "Foundation/TAV_JSON.h"
#include "Support/TempFolder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TAV;

namespace {

// The version member that every file built here starts with. The reader cases show that a file is
// unusable when its first member is not this key or when its version is "2.0".
const char* const Version = "\"Tavrin Device Profile Version\": \"1.0\"";

// A matrix text whose first element marks which entry was read.
std::string Marked(int marker)
{
    // The other fifteen numbers give a usable matrix with a 0.5 translation and a last row of 0 0
    // 0 1, so entries differ only in m00. For example, Marked(7) reads back with M[0][0] == 7.
    return std::to_string(marker) + " 0 0 0.5 0 1 0 0 0 0 1 0 0 0 0 1 ";
}

// A null version leaves out the "Version" member entirely, which the "no version" case relies on.
// Otherwise the members come in the order Version, Name, CalibrationMatrix.
std::string Entry(const char* version, int marker, const char* name = "default")
{
    std::string e = "{";
    if (version)
        e += std::string("\"Version\": \"") + version + "\", ";
    return e + "\"Name\": \"" + name + "\", \"CalibrationMatrix\": \"" + Marked(marker) + "\"}";
}

// Product, ProductID and Serial always come first, then the given members. An empty members string
// gives a record with no entry at all, as Record("C", "") does.
std::string Record(const char* serial, const std::string& members)
{
    return std::string("{\"Product\": \"Tracker\", \"ProductID\": 1, \"Serial\": \"") + serial + "\"" +
           (members.empty() ? "" : ", " + members) + "}";
}

// Each record goes under the same key "Device", so several records with one serial sit side by
// side as separate children. File({}) holds only the version member.
std::string File(const std::vector<std::string>& records)
{
    std::string text = std::string("{") + Version;
    for (const std::string& r : records)
        text += ", \"Device\": " + r;
    return text + "}";
}

// The names in a folder, sorted.
std::vector<std::string> ListFolder(const std::string& path)
{
    // An unopenable folder gives an empty list. Sorting makes the comparison independent of the
    // order readdir returns names in.
    std::vector<std::string> out;
    if (DIR* dir = opendir(path.c_str()))
    {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Member names come back in order, with duplicates kept. A null object gives an empty list, so a
// missing child makes the comparison fail instead of crashing.
std::vector<std::string> Names(JSON* object)
{
    std::vector<std::string> out;
    for (JSON* c = object ? object->GetFirstChild() : nullptr; c; c = object->GetNextChild(c))
        out.push_back(c->Name.ToCStr());
    return out;
}

// Each test gets a fresh temporary folder. Path names Devices.json inside it, and that file does
// not exist until a test puts or writes it.
class MagCalibrationFileTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // An assertion failure here stops the test before any step uses an empty Path.
        ASSERT_TRUE(Folder.Create("tav-devices-"));
        Path = Folder.Path + "/Devices.json";
    }

    // Binary mode keeps the bytes unchanged, so Get can compare them exactly. An empty path means
    // the fixture's Path.
    void Put(const std::string& text, const std::string& path = std::string())
    {
        std::ofstream(path.empty() ? Path : path, std::ios::binary) << text;
    }

    std::string Get(const std::string& path = std::string())
    {
        std::ifstream in(path.empty() ? Path : path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    // honourYaw false is the application's reading, which ignores EnableYawCorrection. With true,
    // a record that turns it off gives MagCalibrationRead_Disabled.
    MagCalibrationReadResult Read(const char* serial, MagCalibrationEntry* entry, bool honourYaw = false)
    {
        MagCalibrationFileOptions options;
        options.HonourYawCorrection = honourYaw;
        return MagCalibrationFile::Read(Path.c_str(), serial, entry, options);
    }

    // The identity is always Product "Tracker" with ProductID 1, so records differ only by serial.
    // time 0 writes no Time member. app true makes the write turn the record's yaw correction on.
    bool Write(const char* serial, const Matrix4f& m, time_t time = 0, bool app = false)
    {
        MagCalibrationIdentity id;
        id.Product = "Tracker";
        id.ProductId = 1;
        id.Serial = serial;
        MagCalibrationFileOptions options;
        options.EnableYawCorrection = app;
        return MagCalibrationFile::Write(Path.c_str(), id, m, time, options);
    }

    // The printed "Device" records with this serial, in file order.
    std::vector<std::string> Records(const char* serial)
    {
        std::vector<std::string> out;
        JSON* root = JSON::Load(Path.c_str());
        for (JSON* c = root ? root->GetFirstChild() : nullptr; c; c = root->GetNextChild(c))
        {
            JSON* sn = c->Name == "Device" ? c->FindChild("Serial") : nullptr;
            String text;
            if (sn && sn->Value == serial && c->PrintValue(text, false))
                out.push_back(text.ToCStr());
        }
        // The tree from Load is released here, as every test that loads one does.
        if (root)
            root->Release();
        return out;
    }

    TAV::Test::TempFolder Folder;
    std::string Path;
};

} // namespace

TEST_F(MagCalibrationFileTest, WriteThenReadGivesTheCalibrationBack)
{
    Matrix4f m(1.5f, 0.1f, 0, 0.25f, 0, 0.75f, 0, -0.5f, 0.2f, 0, 1.25f, 0.125f, 0, 0, 0, 1);
    // The stored Time is this instant in local time, formatted "%Y-%m-%d %H:%M:%S", which is why
    // the expected text is built with localtime_r and not written out.
    const time_t when = 1700000000;
    ASSERT_TRUE(Write("SN-A", m, when));

    MagCalibrationEntry entry;
    ASSERT_EQ(Read("SN-A", &entry), MagCalibrationRead_Found);
    // The file says "2.0" (checked below), but the entry reads back as the integer 2.
    EXPECT_EQ(entry.Version, 2);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_FLOAT_EQ(entry.Calibration.M[r][c], m.M[r][c]) << r << "," << c;
    char expectedTime[64];
    struct tm local;
    localtime_r(&when, &local);
    strftime(expectedTime, sizeof(expectedTime), "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_STREQ(entry.Time.ToCStr(), expectedTime);

    // The layout: the version key first, the record's and the entry's members in order.
    JSON* root = JSON::Load(Path.c_str());
    ASSERT_NE(root, nullptr);
    // The version key comes first, and a single record follows it.
    EXPECT_EQ(Names(root), (std::vector<std::string>{"Tavrin Device Profile Version", "Device"}));
    EXPECT_STREQ(root->GetFirstChild()->Value.ToCStr(), "1.0");
    JSON* record = root->FindChild("Device");
    EXPECT_EQ(Names(record), (std::vector<std::string>{"Product", "ProductID", "Serial", "MagCalibration"}));
    // ProductID is stored as a JSON number, not as text.
    EXPECT_EQ(record->FindChild("ProductID")->Type, JSON_Number);
    JSON* saved = record->FindChild("MagCalibration");
    EXPECT_EQ(Names(saved), (std::vector<std::string>{"Version", "Name", "Time", "CalibrationMatrix", "Calibration"}));
    EXPECT_STREQ(saved->FindChild("Version")->Value.ToCStr(), "2.0");
    EXPECT_STREQ(saved->FindChild("Name")->Value.ToCStr(), "default");
    root->Release();
}

TEST_F(MagCalibrationFileTest, MatrixTexts)
{
    // Every element is followed by a space, the last one too, in %g form. For example, 1234567
    // prints as 1.23457e+06 with six significant digits.
    EXPECT_STREQ(MagCalibrationFile::MatrixToText(Matrix4f()).ToCStr(), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ");
    EXPECT_STREQ(MagCalibrationFile::MatrixToText(Matrix4f::Translation(1e-7f, -2.5f, 1234567.0f)).ToCStr(),
                 "1 0 0 1e-07 0 1 0 -2.5 0 0 1 1.23457e+06 0 0 0 1 ");

    // Reading stops where the text does: the rest is 0, not the identity.
    Matrix4f twelve = MagCalibrationFile::TextToMatrix("2 0 0 1 0 2 0 2 0 0 2 3");
    EXPECT_EQ(twelve.M[0][0], 2.0f);
    EXPECT_EQ(twelve.M[2][3], 3.0f);
    EXPECT_EQ(twelve.M[3][3], 0.0f);
    EXPECT_FALSE(MagCalibrationFile::IsUsable(twelve));
    // Junk after a number is skipped up to the next space.
    Matrix4f junk = MagCalibrationFile::TextToMatrix("1x 7  3");
    EXPECT_EQ(junk.M[0][0], 1.0f);
    EXPECT_EQ(junk.M[0][1], 7.0f);
    EXPECT_EQ(junk.M[0][2], 3.0f);

    // The translation applied before M without its translation column.
    Matrix4f t = Matrix4f::Translation(1, 2, 3);
    EXPECT_EQ(MagCalibrationFile::TranslationPart(t), t);
    EXPECT_EQ(MagCalibrationFile::TranslationPart(Matrix4f()), Matrix4f());
    Matrix4f scaled(2, 0, 0, 2, 0, 4, 0, 4, 0, 0, 0.5f, 6, 0, 0, 0, 1);
    EXPECT_EQ(MagCalibrationFile::TranslationPart(scaled), Matrix4f::Translation(1, 1, 12));
}

TEST_F(MagCalibrationFileTest, ReaderTakesTheNewestUsableDefaultEntry)
{
    struct Case
    {
        const char* What;
        std::string Text;
        MagCalibrationReadResult Result;
        int Version;
        // A miss expects Version 0 and Marker 1, which is what the freshly made entry holds when
        // nothing is taken.
        int Marker; // m00 of the entry taken
    };
    const std::string yawOff = "\"EnableYawCorrection\": false, ";
    // Higher version wins, and between equal versions the first wins. Version 3, a missing
    // version, another name, an entry before "Serial", a second record of the serial, and bad
    // matrices (12 numbers, a zero last row, an infinite element) are all passed over. The last
    // row 0 0 1 1 still counts. A bad first member, a newer version, broken JSON, 40 levels of
    // nesting or an empty text make the whole file unusable.
    const Case cases[] = {
        {"1 then 2", File({Record("S", "\"MagCalibration\": " + Entry("1.0", 1) + ", \"MagCalibration\": " +
                                           Entry("2.0", 2))}),
         MagCalibrationRead_Found, 2, 2},
        {"2 then 1", File({Record("S", "\"MagCalibration\": " + Entry("2.0", 2) + ", \"MagCalibration\": " +
                                           Entry("1.0", 1))}),
         MagCalibrationRead_Found, 2, 2},
        {"2 then 2", File({Record("S", "\"MagCalibration\": " + Entry("2.0", 3) + ", \"MagCalibration\": " +
                                           Entry("2.0", 4))}),
         MagCalibrationRead_Found, 2, 3},
        {"3 alone", File({Record("S", "\"MagCalibration\": " + Entry("3.0", 5))}), MagCalibrationRead_NoEntry, 0, 1},
        {"no version", File({Record("S", "\"MagCalibration\": " + Entry(nullptr, 5))}), MagCalibrationRead_NoEntry,
         0, 1},
        {"another name", File({Record("S", "\"MagCalibration\": " + Entry("2.0", 5, "other"))}),
         MagCalibrationRead_NoEntry, 0, 1},
        {"only \"Calibration\"",
         File({Record("S", "\"MagCalibration\": {\"Version\": \"1\", \"Name\": \"default\", \"Calibration\": \"" +
                               Marked(6) + "\"}")}),
         MagCalibrationRead_Found, 1, 6},
        {"before \"Serial\"",
         File({"{\"MagCalibration\": " + Entry("2.0", 7) + ", \"Serial\": \"S\"}"}), MagCalibrationRead_NoEntry, 0,
         1},
        {"two records, same serial",
         File({Record("S", "\"MagCalibration\": " + Entry("1.0", 8)),
               Record("S", "\"MagCalibration\": " + Entry("2.0", 9))}),
         MagCalibrationRead_Found, 1, 8},
        {"12 numbers",
         File({Record("S", "\"MagCalibration\": {\"Version\": \"2.0\", \"Name\": \"default\", \"CalibrationMatrix\": "
                           "\"1 0 0 0 0 1 0 0 0 0 1 0\"}")}),
         MagCalibrationRead_NoEntry, 0, 1},
        {"projective last row, then a plain 1",
         File({Record("S", "\"MagCalibration\": {\"Version\": \"2.0\", \"Name\": \"default\", \"CalibrationMatrix\": "
                           "\"10 0 0 0 0 1 0 0 0 0 1 0 0 0 1 1 \"}, \"MagCalibration\": " +
                               Entry("1.0", 10))}),
         MagCalibrationRead_Found, 2, 10},
        {"all-zero last row, then a plain 1",
         File({Record("S", "\"MagCalibration\": {\"Version\": \"2.0\", \"Name\": \"default\", \"CalibrationMatrix\": "
                           "\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 0 \"}, \"MagCalibration\": " +
                               Entry("1.0", 10))}),
         MagCalibrationRead_Found, 1, 10},
        {"an infinite element",
         File({Record("S", "\"MagCalibration\": {\"Version\": \"2.0\", \"Name\": \"default\", \"CalibrationMatrix\": "
                           "\"1e999 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 \"}")}),
         MagCalibrationRead_NoEntry, 0, 1},
        {"another serial", File({Record("T", "\"MagCalibration\": " + Entry("2.0", 11))}), MagCalibrationRead_NoRecord,
         0, 1},
        {"only the version", File({}), MagCalibrationRead_NoRecord, 0, 1},
        {"yaw correction off, ignored", File({Record("S", yawOff + "\"MagCalibration\": " + Entry("2.0", 12))}),
         MagCalibrationRead_Found, 2, 12},
        {"version as a number", "{\"Tavrin Device Profile Version\": 1, \"Device\": " +
                                    Record("S", "\"MagCalibration\": " + Entry("2.0", 13)) + "}",
         MagCalibrationRead_Found, 2, 13},
        {"another first member", "{\"Device\": " + Record("S", "\"MagCalibration\": " + Entry("2.0", 14)) + "}",
         MagCalibrationRead_Unusable, 0, 1},
        {"a newer version", "{\"Tavrin Device Profile Version\": \"2.0\", \"Device\": " +
                                Record("S", "\"MagCalibration\": " + Entry("2.0", 15)) + "}",
         MagCalibrationRead_Unusable, 0, 1},
        {"not JSON", "{\"Tavrin Device Profile Version\": \"1.0\", \"Device\": {", MagCalibrationRead_Unusable, 0, 1},
        {"nested deeply", File({Record("S", "\"x\": " + std::string(40, '[') + std::string(40, ']') +
                                               ", \"MagCalibration\": " + Entry("2.0", 16))}),
         MagCalibrationRead_Unusable, 0, 1},
        {"empty", "", MagCalibrationRead_Unusable, 0, 1},
    };
    // Each case overwrites the file and reads into a new entry, so nothing carries over between
    // cases.
    for (const Case& c : cases)
    {
        Put(c.Text);
        MagCalibrationEntry entry;
        EXPECT_EQ(Read("S", &entry), c.Result) << c.What;
        EXPECT_EQ(entry.Version, c.Version) << c.What;
        EXPECT_EQ(entry.Calibration.M[0][0], float(c.Marker)) << c.What;
    }

    // The sensor's reading: a record that turns yaw correction off has none.
    Put(File({Record("S", yawOff + "\"MagCalibration\": " + Entry("2.0", 12))}));
    MagCalibrationEntry entry;
    EXPECT_EQ(Read("S", &entry, true), MagCalibrationRead_Disabled);
    EXPECT_EQ(entry.Version, 0);

    ::unlink(Path.c_str());
    EXPECT_EQ(Read("S", &entry), MagCalibrationRead_Unusable);
}

// Whatever the record held, a write leaves one "default" entry after
// "Serial", the new one, and what was written is what is read.
TEST_F(MagCalibrationFileTest, WriteReplacesEveryDefaultEntryOfTheHeadsetOnly)
{
    // A default entry placed before "Serial" is ignored by readers, and the write keeps it as the
    // record's first member.
    const std::string before = "\"MagCalibration\": " + Entry("2.0", 20) + ", ";
    // Entries with another name survive the write unchanged.
    const std::string other = "\"MagCalibration\": " + Entry("2.0", 21, "other");
    // No entry, one entry, versions 1 and 2, or two version 2 entries: each variant ends up as
    // exactly one new default entry.
    const std::vector<std::string> entries = {
        "",
        "\"MagCalibration\": " + Entry("2.0", 22),
        "\"MagCalibration\": " + Entry("1.0", 22) + ", \"MagCalibration\": " + Entry("2.0", 23),
        "\"MagCalibration\": " + Entry("2.0", 22) + ", \"MagCalibration\": " + Entry("2.0", 23),
    };
    for (const std::string& e : entries)
    {
        SCOPED_TRACE(e);
        // Record A is built by hand so that an entry can sit before "Serial". It has no Product
        // fields.
        std::string a = "{" + before + "\"Serial\": \"A\", " + other + (e.empty() ? "" : ", " + e) + "}";
        std::string b = Record("B", "\"MagCalibration\": " + Entry("2.0", 30));
        // File order is the version key, then B, then this A, then a second A. So the first A is
        // root child 2, and the second A record must come through byte for byte.
        Put(File({b, a, Record("A", "\"MagCalibration\": " + Entry("2.0", 31))}));
        std::vector<std::string> othersBefore = Records("B");
        ASSERT_EQ(othersBefore.size(), 1u);
        std::vector<std::string> aBefore = Records("A");
        ASSERT_EQ(aBefore.size(), 2u);

        ASSERT_TRUE(Write("A", Matrix4f::Translation(0.5f, 0.25f, -1)));

        EXPECT_EQ(Records("B"), othersBefore);
        std::vector<std::string> aAfter = Records("A");
        ASSERT_EQ(aAfter.size(), 2u);
        EXPECT_EQ(aAfter[1], aBefore[1]); // the second record of the same serial is not touched

        JSON* root = JSON::Load(Path.c_str());
        ASSERT_NE(root, nullptr);
        JSON* record = root->GetChild(2);
        EXPECT_EQ(Names(record), (std::vector<std::string>{"MagCalibration", "Serial", "MagCalibration",
                                                           "MagCalibration"}));
        EXPECT_STREQ(record->GetChild(2)->FindChild("Name")->Value.ToCStr(), "other");
        EXPECT_STREQ(record->GetChild(3)->FindChild("Name")->Value.ToCStr(), "default");
        // The default time 0 writes no "Time" member, and Read then leaves Time empty.
        EXPECT_EQ(record->GetChild(3)->FindChild("Time"), nullptr); // time 0: none
        root->Release();

        MagCalibrationEntry entry;
        ASSERT_EQ(Read("A", &entry), MagCalibrationRead_Found);
        EXPECT_EQ(entry.Calibration, Matrix4f::Translation(0.5f, 0.25f, -1));
        EXPECT_TRUE(entry.Time.IsEmpty());
    }
}

TEST_F(MagCalibrationFileTest, ApplicationWritesTurnYawCorrectionOn)
{
    // A new record gets it after "Serial".
    ASSERT_TRUE(Write("A", Matrix4f(), 0, true));
    JSON* root = JSON::Load(Path.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Names(root->FindChild("Device")),
              (std::vector<std::string>{"Product", "ProductID", "Serial", "EnableYawCorrection", "MagCalibration"}));
    root->Release();

    // An existing one that had it off (as a number) has it on; one without
    // it gets it before the new entry.
    Put(File({Record("B", "\"EnableYawCorrection\": 0, \"MagCalibration\": " + Entry("2.0", 2)), Record("C", "")}));
    ASSERT_TRUE(Write("B", Matrix4f(), 0, true));
    ASSERT_TRUE(Write("C", Matrix4f(), 0, true));
    MagCalibrationEntry entry;
    EXPECT_EQ(Read("B", &entry, true), MagCalibrationRead_Found);
    root = JSON::Load(Path.c_str());
    ASSERT_NE(root, nullptr);
    JSON* b = root->GetChild(1);
    JSON* c = root->GetChild(2);
    // An existing numeric member stays a number and becomes 1.
    EXPECT_EQ(b->FindChild("EnableYawCorrection")->dValue, 1.0);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"Product", "ProductID", "Serial", "EnableYawCorrection",
                                                  "MagCalibration"}));
    // A member the record lacked is added as a JSON bool.
    EXPECT_EQ(c->FindChild("EnableYawCorrection")->Type, JSON_Bool);
    root->Release();

    // The sensor's writer leaves it alone.
    Put(File({Record("D", "\"EnableYawCorrection\": false")}));
    ASSERT_TRUE(Write("D", Matrix4f()));
    EXPECT_EQ(Read("D", &entry, true), MagCalibrationRead_Disabled);
}

TEST_F(MagCalibrationFileTest, AFileThatCannotBeUsedIsNeverLost)
{
    struct Case
    {
        const char* What;
        std::string Text;
        bool Written;
        bool KeptAside;
    };
    const std::string b = Record("B", "\"MagCalibration\": " + Entry("2.0", 3));
    // A broken file, a wrong first member or 64 levels of nesting gets a fresh file, and the old
    // bytes are kept at ".unreadable". A newer version is refused: Write returns false, and the
    // file stays untouched with nothing kept.
    const Case cases[] = {
        {"not JSON", "{\"Tavrin Device Profile Version\": \"1.0\", \"Device\": " + b, true, true},
        {"another first member", "{\"Device\": " + b + "}", true, true},
        {"nested deeply", "{" + std::string(Version) + ", \"x\": " + std::string(64, '[') + std::string(64, ']') + "}",
         true, true},
        {"a newer version", "{\"Tavrin Device Profile Version\": \"2.0\", \"Device\": " + b + "}", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        ::unlink((Path + ".unreadable").c_str());
        Put(c.Text);
        EXPECT_EQ(Write("A", Matrix4f::Translation(1, 2, 3)), c.Written);
        EXPECT_EQ(Exists(Path + ".unreadable"), c.KeptAside);
        if (c.KeptAside)
        {
            EXPECT_EQ(Get(Path + ".unreadable"), c.Text);
        }
        if (c.Written)
        {
            MagCalibrationEntry entry;
            EXPECT_EQ(Read("A", &entry), MagCalibrationRead_Found);
            // The old text is not merged into the new file, so B's record is gone.
            EXPECT_EQ(Read("B", &entry), MagCalibrationRead_NoRecord);
        }
        else
        {
            EXPECT_EQ(Get(), c.Text);
        }
    }

    // A second unreadable file does not replace the first one kept.
    Put("first", Path + ".unreadable");
    Put("garbage");
    ASSERT_TRUE(Write("A", Matrix4f()));
    EXPECT_EQ(Get(Path + ".unreadable"), "first");
    EXPECT_EQ(Get(Path + ".unreadable.1"), "garbage");
}

// The stored matrix is a projective transform: any finite matrix whose last
// row is not all zeros is a record, read and written as it stands.
TEST_F(MagCalibrationFileTest, ProjectiveMatricesAreKeptAsTheyStand)
{
    // Each case has a last row that is not all zero: a perspective term, an x term, and a w of 2.
    // Each must read back exactly as written.
    const Matrix4f cases[] = {
        Matrix4f(1, 0, 0, 0.25f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 1),
        Matrix4f(2, 0, 0, 0, 0, 1, 0, -0.5f, 0, 0, 1, 0, 1, 0, 0, 1),
        Matrix4f(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2),
    };
    for (const Matrix4f& m : cases)
    {
        SCOPED_TRACE(MagCalibrationFile::MatrixToText(m).ToCStr());
        EXPECT_TRUE(MagCalibrationFile::IsUsable(m));
        ASSERT_TRUE(Write("A", m));
        MagCalibrationEntry entry;
        ASSERT_EQ(Read("A", &entry), MagCalibrationRead_Found);
        EXPECT_EQ(entry.Calibration, m);
    }
}

TEST_F(MagCalibrationFileTest, UnusableMatricesAreNotWritten)
{
    // Each refused write must leave these bytes unchanged.
    Put(File({Record("A", "\"MagCalibration\": " + Entry("2.0", 2))}));
    const std::string before = Get();
    Matrix4f nan;
    nan.M[1][2] = std::nanf("");
    Matrix4f infinite;
    infinite.M[0][3] = INFINITY;
    Matrix4f zeroRow;
    zeroRow.M[3][3] = 0.0f;
    // Each of these is the identity with one element spoiled: a NaN, an infinity, or a zero in
    // place of m33.
    for (const Matrix4f& m : {nan, infinite, zeroRow})
    {
        EXPECT_FALSE(MagCalibrationFile::IsUsable(m));
        EXPECT_FALSE(Write("A", m));
        EXPECT_EQ(Get(), before);
    }
}

// The largest float prints as 3.40282e+38 ("%g") but is commonly written in
// full; both read back as that float. Only text beyond the range is infinite.
TEST_F(MagCalibrationFileTest, TheLargestFloatReadsAsItself)
{
    struct Case
    {
        const char* Text;
        float Value;
    };
    // FLT_MAX written in full and its rounded %g text both stay finite. 3.5e38 and -1e39 overflow
    // to infinities, and 1e-50 underflows to 0.
    const Case cases[] = {
        {"3.4028235e38", FLT_MAX},
        {"-3.4028235e38", -FLT_MAX},
        {"3.40282e+38", 3.40282e+38f},
        {"3.5e38", INFINITY},
        {"-1e39", -INFINITY},
        {"1e-50", 0.0f},
    };
    for (const Case& c : cases)
    {
        const std::string text = std::string(c.Text) + " 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ";
        const Matrix4f m = MagCalibrationFile::TextToMatrix(text.c_str());
        EXPECT_EQ(m.M[0][0], c.Value) << c.Text;
        EXPECT_EQ(m.M[0][1], 0.0f) << c.Text;
        EXPECT_EQ(m.M[3][3], 1.0f) << c.Text;
        // The other elements form the identity, so usability depends on m00 being finite.
        EXPECT_EQ(MagCalibrationFile::IsUsable(m), std::isfinite(c.Value)) << c.Text;
    }
}

// Run as an unprivileged owner, so that a mode-000 file really cannot be
// read: the first write keeps it aside and replaces it with a file of an
// ordinary mode; the next writes read that one and keep nothing more.
TEST_F(MagCalibrationFileTest, AFileTheUserCannotReadIsKeptOnce)
{
    const std::string old = File({Record("B", "\"MagCalibration\": " + Entry("2.0", 3))});
    Put(old);
    // Mode 0 makes the file unreadable to its owner.
    ASSERT_EQ(::chmod(Path.c_str(), 0), 0);
    // Root ignores mode bits, so the folder and file are handed to uid and gid 65534, which the
    // child then switches to.
    if (geteuid() == 0)
    {
        ASSERT_EQ(::chown(Folder.Path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(Path.c_str(), 65534, 65534), 0);
    }
    // The writes run in a child, so dropping privileges leaves the test process as it was.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Exit code 10 means the drop failed, and 20+i means write i failed.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        // The first write finds the file unreadable and keeps it aside. The second and third must
        // read its replacement.
        for (int i = 0; i < 3; i++)
            if (!Write("A", Matrix4f::Translation(float(i), 0, 0)))
                _exit(20 + i);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop root; 2n: write n failed";

    // Only one copy is kept, so there is no ".unreadable.1".
    EXPECT_EQ(ListFolder(Folder.Path), (std::vector<std::string>{"Devices.json", "Devices.json.unreadable"}));
    ::chmod((Path + ".unreadable").c_str(), 0644);
    EXPECT_EQ(Get(Path + ".unreadable"), old);
    struct stat st;
    ASSERT_EQ(stat(Path.c_str(), &st), 0);
    // The replacement is readable and writable by its owner.
    EXPECT_EQ(st.st_mode & 0600, 0600u);
    MagCalibrationEntry entry;
    ASSERT_EQ(Read("A", &entry), MagCalibrationRead_Found);
    // The last write, with i = 2, is the one read back.
    EXPECT_EQ(entry.Calibration, Matrix4f::Translation(2, 0, 0));
}

// Nothing is kept aside for a write that does not replace the file, and a
// file already kept under the name is not kept again.
TEST_F(MagCalibrationFileTest, AnUnreadableFileIsKeptOnlyWhenItIsReplaced)
{
    Put("garbage");
    for (int attempt = 0; attempt < 2; attempt++)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // A disk that holds no more than a few bytes per file.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {16, 16};
            setrlimit(RLIMIT_FSIZE, &limit);
            // Exit 0 means Write reported failure, which is the expected outcome.
            _exit(Write("A", Matrix4f()) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a failed write reported success";
    }
    // The file is not kept aside, and no other file is left in the folder.
    EXPECT_EQ(ListFolder(Folder.Path), std::vector<std::string>{"Devices.json"});
    EXPECT_EQ(Get(), "garbage");

    // Kept by an earlier write whose rename never came.
    ASSERT_EQ(::link(Path.c_str(), (Path + ".unreadable").c_str()), 0);
    ASSERT_TRUE(Write("A", Matrix4f()));
    EXPECT_EQ(ListFolder(Folder.Path), (std::vector<std::string>{"Devices.json", "Devices.json.unreadable"}));
    EXPECT_EQ(Get(Path + ".unreadable"), "garbage");
}

TEST_F(MagCalibrationFileTest, DefaultPathIsInTheUserConfigurationFolder)
{
    // The home folder points at the temporary folder for this scope, so the path is built under
    // it.
    TAV::Test::HomeScope home(Folder.Path.c_str());
    EXPECT_EQ(std::string(MagCalibrationFile::GetDefaultPath().ToCStr()), Folder.Path + "/.config/Tavrin/Devices.json");
    struct stat st;
    // GetDefaultPath creates the configuration folder as well as returning the path.
    EXPECT_EQ(stat((Folder.Path + "/.config/Tavrin").c_str(), &st), 0);
}
