// Replacing a file whole: what a save leaves in the folder (no temporary
// files, its own or those of killed writers), which mode the new file gets,
// and keeping the old file aside once and only when it is replaced.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileTestSupport.h"
#include "Foundation/TAV_FileSave.h"
#include "Foundation/TAV_JSON.h"

namespace TAV {
namespace Test {
namespace {

class FileSaveTest : public KernelFixture {
protected:
    bool Replace(const std::string& path, const std::string& text, const char* keepAside = nullptr,
                 FileSaveResult* result = nullptr)
    {
        return FileSave::Replace(path.c_str(), text.data(), text.size(), keepAside, result);
    }

    // A pid that no process has: a child that has exited and been reaped.
    static std::string DeadPid()
    {
        pid_t gone = fork();
        if (gone == 0)
            _exit(0);
        waitpid(gone, nullptr, 0);
        return std::to_string(gone);
    }
};

TEST_F(FileSaveTest, SavesRemoveWhatKilledWritersLeft)
{
    const std::string dead = DeadPid(), self = std::to_string(getpid());
    struct Case {
        std::string Name;
        bool Removed;
    };
    const Case cases[] = {
        {"Devices.json.tmp." + dead + ".0", true},
        {"Devices.json.tmp." + dead + ".158", true},
        {"Devices.json.tmp" + dead + ".3", true},       // as earlier saves named them
        {"Devices.json.tmp." + self + ".0", false},     // this process may be writing it
        {"Devices.json.tmp.1.0", false},                // a live process
        {"Devices.json.tmp." + dead + ".x", false},     // not a name a save makes
        {"Devices.json.tmp." + dead + ".", false},
        {"Devices.json.tmp." + dead, false},
        {"ProfileDB.json.tmp." + dead + ".0", false},   // another file's
    };
    for (const Case& c : cases)
        WriteWholeFile(PathOf(c.Name), "partial");

    JSON* root = new JSON(JSON_Object);
    ASSERT_TRUE(root->Save(PathOf("Devices.json").c_str()));
    root->Release();
    for (const Case& c : cases)
        EXPECT_EQ(PathExists(PathOf(c.Name)), !c.Removed) << c.Name;
    EXPECT_EQ(ReadWholeFile(PathOf("Devices.json")), "{\n}");
}

// The old mode passes on only when it lets the owner read and write;
// otherwise the new file would be as unusable as the old one.
TEST_F(FileSaveTest, TheNewFileGetsAModeItsOwnerCanUse)
{
    const mode_t mask = umask(022);
    umask(mask);
    const mode_t fresh = 0666 & ~mask;
    struct Case {
        mode_t Old;
        mode_t New;
    };
    for (const Case& c : {Case{0640, 0640}, Case{0600, 0600}, Case{0, fresh}, Case{0444, fresh}, Case{0200, fresh}}) {
        const std::string path = PathOf("mode.json");
        WriteWholeFile(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), c.Old), 0);
        ASSERT_TRUE(Replace(path, "new")) << std::oct << c.Old;
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.New) << std::oct << c.Old;
        EXPECT_EQ(ReadWholeFile(path), "new");
    }
    FileSaveResult result;
    EXPECT_FALSE(Replace(PathOf("no/such.json"), "x", nullptr, &result));
    EXPECT_EQ(result.ErrorCode, ENOENT);
}

TEST_F(FileSaveTest, KeepAsideMakesOneLinkPerFile)
{
    const std::string path = PathOf("Devices.json");
    String kept;
    EXPECT_TRUE(FileSave::KeepAside(path.c_str(), ".unreadable", &kept)) << "nothing to keep";
    EXPECT_TRUE(kept.IsEmpty());

    WriteWholeFile(path, "first");
    ASSERT_TRUE(FileSave::KeepAside(path.c_str(), ".unreadable", &kept));
    EXPECT_EQ(std::string(kept.ToCStr()), path + ".unreadable");
    ASSERT_TRUE(FileSave::KeepAside(path.c_str(), ".unreadable", &kept));
    EXPECT_TRUE(kept.IsEmpty()) << "kept twice";

    // Another file under the name: the next free one.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    WriteWholeFile(path, "second");
    ASSERT_TRUE(FileSave::KeepAside(path.c_str(), ".unreadable", &kept));
    EXPECT_EQ(std::string(kept.ToCStr()), path + ".unreadable.1");
    EXPECT_EQ(ReadWholeFile(path + ".unreadable"), "first");
    EXPECT_EQ(ReadWholeFile(path + ".unreadable.1"), "second");
    EXPECT_EQ(ReadWholeFile(path), "second");

    // A folder is not a file to keep.
    ASSERT_EQ(::mkdir(PathOf("folder").c_str(), 0755), 0);
    EXPECT_FALSE(FileSave::KeepAside(PathOf("folder").c_str(), ".unreadable", &kept));
    EXPECT_FALSE(PathExists(PathOf("folder.unreadable")));
}

// Kept just before the rename: a save that fails keeps nothing, however
// often it is tried, and leaves the old file and no temporary file.
TEST_F(FileSaveTest, TheOldFileIsKeptOnlyWhenItIsReplaced)
{
    const std::string path = PathOf("Devices.json");
    WriteWholeFile(path, "garbage");
    for (int attempt = 0; attempt < 2; attempt++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {16, 16};
            setrlimit(RLIMIT_FSIZE, &limit);
            FileSaveResult result;
            bool saved = Replace(path, std::string(4096, 'n'), ".unreadable", &result);
            _exit(saved ? 1 : result.ErrorCode == EFBIG && result.KeptAs.IsEmpty() ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success; 2: wrong error or kept";
    }
    EXPECT_EQ(ListFolder(Dir), std::vector<std::string>{"Devices.json"});
    EXPECT_EQ(ReadWholeFile(path), "garbage");

    FileSaveResult result;
    ASSERT_TRUE(Replace(path, "new", ".unreadable", &result));
    EXPECT_EQ(std::string(result.KeptAs.ToCStr()), path + ".unreadable");
    EXPECT_EQ(ReadWholeFile(path + ".unreadable"), "garbage");
    EXPECT_EQ(ReadWholeFile(path), "new");

    // Without an old file there is nothing to keep.
    ASSERT_TRUE(Replace(PathOf("fresh.json"), "new", ".unreadable", &result));
    EXPECT_TRUE(result.KeptAs.IsEmpty());
    EXPECT_FALSE(PathExists(PathOf("fresh.json.unreadable")));
}

} // namespace
} // namespace Test
} // namespace TAV
