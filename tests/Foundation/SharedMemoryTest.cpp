/*
 * Checks opening named shared memory segments through SharedMemoryFactory, using POSIX shm calls
 * and the files those segments show as under /dev/shm. Each test builds a segment name from the
 * process id and test name, removes it before and after, and clears the umask so the permission
 * bits seen on the segment are exactly the ones requested. Make fills SharedMemoryOpenParams; as
 * the cases show, OpenMode 0 creates anew, 1 only opens and 2 opens or creates, AccessMode 0 and 1
 * give read-only and read-write, and RemoteMode decides what other users may do. A fake mode keeps
 * segments inside the process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileTestSupport.h"
#include "Foundation/TAV_SharedMemory.h"

namespace TAV {
namespace Test {
namespace {

using Params = SharedMemoryOpenParams;

class SharedMemoryTest : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps concurrent runs of the suite apart, and unlinking first removes any
        // segment a crashed run left behind.
        Name = std::string("tavtest.") + std::to_string(getpid()) + "." + info->name();
        ::shm_unlink(("/" + Name).c_str());
        OldMask = ::umask(0);  // so the permission bits are seen as given
    }
    void TearDown() override
    {
        ::umask(OldMask);
        ::shm_unlink(("/" + Name).c_str());
        // Fake mode is process-wide, so it is switched off here even when a fake-mode test fails
        // halfway.
        SharedMemory::SetFakeSharedMemory(false);
        KernelFixture::TearDown();
    }

    Params Make(int openMode, int access, int size = 1184, int remote = 1) const
    {
        Params p;
        p.GlobalName = Name.c_str();
        p.MinSizeBytes = size;
        p.OpenMode = openMode;
        p.RemoteMode = remote;
        p.AccessMode = access;
        return p;
    }

    // Segments appear as files under /dev/shm on Linux, so existence and mode can be read with
    // ordinary file calls.
    bool SegmentExists() const { return PathExists("/dev/shm/" + Name); }
    mode_t SegmentMode() const
    {
        struct stat st = {};
        ::stat(("/dev/shm/" + Name).c_str(), &st);
        return st.st_mode & 0777;
    }

    static Ptr<SharedMemory> Open(const Params& p) { return SharedMemoryFactory::GetInstance()->Open(p); }

    std::string Name;
    mode_t OldMask = 0;
};

TEST_F(SharedMemoryTest, BadParametersGiveNothing)
{
    Params p = Make(2, 1);
    p.GlobalName = nullptr;
    EXPECT_EQ(Open(p), nullptr);
    // A null name, a zero size and a negative size are each refused before any segment is made.
    p = Make(2, 1, 0);
    EXPECT_EQ(Open(p), nullptr);
    p = Make(2, 1, -5);
    EXPECT_EQ(Open(p), nullptr);
    EXPECT_FALSE(SegmentExists());
}

TEST_F(SharedMemoryTest, OnlyPlainSegmentNamesAreUsed)
{
    // 254 characters is the longest name accepted and 255 the first refused.
    std::string longest(254, 'n'), tooLong(255, 'n');
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"", false}, {"a/b", false}, {"/lead", false}, {"../../etc/x", false}, {"tail/", false},
        {tooLong, false}, {longest, true}, {"ok.name-1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SharedMemory::IsValidName(c.name.c_str()), c.valid) << c.name;
    EXPECT_FALSE(SharedMemory::IsValidName(nullptr));

    Params p = Make(0, 1, 64);
    std::string bad = Name + "/sub";
    p.GlobalName = bad.c_str();
    EXPECT_EQ(Open(p), nullptr);
    p.GlobalName = tooLong.c_str();
    EXPECT_EQ(Open(p), nullptr);

    // The longest plain name works end to end.
    std::string name = longest;
    // Overwriting the first characters with this test's unique name keeps the length at 254 while
    // avoiding clashes; TearDown removes only Name, so this segment is unlinked by hand.
    name.replace(0, Name.size(), Name);
    p.GlobalName = name.c_str();
    Ptr<SharedMemory> m = Open(p);
    EXPECT_NE(m, nullptr);
    m.Clear();
    ::shm_unlink(("/" + name).c_str());
}

TEST_F(SharedMemoryTest, OpenOnlyOfAMissingSegmentCreatesNothing)
{
    EXPECT_EQ(Open(Make(1, 0)), nullptr);
    EXPECT_EQ(Open(Make(1, 1)), nullptr);
    EXPECT_FALSE(SegmentExists());
}

TEST_F(SharedMemoryTest, CreatedByOneProcessReadByAnother)
{
    Ptr<SharedMemory> writer = Open(Make(0, 1, 1032));
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(writer->Data, nullptr);
    EXPECT_EQ(writer->Size, 1032);
    EXPECT_STREQ(writer->Name.ToCStr(), Name.c_str());
    UInt8* bytes = static_cast<UInt8*>(writer->Data);
    for (int i = 0; i < 1032; ++i)
        bytes[i] = UInt8(i * 3);
    EXPECT_EQ(SegmentMode(), 0666u);  // owner read-write, others per RemoteMode 1

    // A forked child is a separate process, so reading the data there shows the segment is truly
    // shared; exit code 2 means the open failed or was short and 3 means a byte differed.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The reader maps the same name read-only, as the runtime does.
        Ptr<SharedMemory> reader = SharedMemoryFactory::GetInstance()->Open(Make(1, 0, 1032));
        int rc = 0;
        if (!reader || !reader->Data || reader->Size < 1032) {
            rc = 2;
        } else {
            const UInt8* in = static_cast<const UInt8*>(reader->Data);
            for (int i = 0; i < 1032; ++i)
                if (in[i] != UInt8(i * 3))
                    rc = 3;
        }
        // _exit skips the child's atexit handlers and static destructors, so it cannot run
        // test-framework or fixture teardown that belongs to the parent.
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The segment stays after the handle goes.
    writer.Clear();
    // Dropping the last handle unmaps the memory but does not remove the named segment.
    EXPECT_TRUE(SegmentExists());
}

TEST_F(SharedMemoryTest, ShortSegmentIsRefusedNotFaulted)
{
    int fd = ::shm_open(("/" + Name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The segment is made 16 bytes long directly, so opening it with a larger minimum must be
    // refused instead of mapping memory that has no backing.
    ASSERT_EQ(::ftruncate(fd, 16), 0);
    ::close(fd);
    // Mapping 1184 bytes over 16 would fault on the first read past the page.
    EXPECT_EQ(Open(Make(1, 0, 1184)), nullptr);
    Ptr<SharedMemory> fits = Open(Make(1, 0, 16));
    EXPECT_NE(fits, nullptr);
}

TEST_F(SharedMemoryTest, CreateReplacesAnExistingSegment)
{
    Ptr<SharedMemory> first = Open(Make(0, 1, 64));
    ASSERT_NE(first, nullptr);
    static_cast<UInt8*>(first->Data)[0] = 0x5A;
    Ptr<SharedMemory> second = Open(Make(0, 1, 64));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(static_cast<UInt8*>(second->Data)[0], 0);     // fresh segment
    EXPECT_EQ(static_cast<UInt8*>(first->Data)[0], 0x5A);   // the old mapping lives on
}

TEST_F(SharedMemoryTest, OpenOrCreate)
{
    // Missing: created, with read-only access for others (RemoteMode 0).
    Ptr<SharedMemory> made = Open(Make(2, 1, 128, 0));
    ASSERT_NE(made, nullptr);
    // RemoteMode 0 gives others read-only access, 0644.
    EXPECT_EQ(SegmentMode(), 0644u);
    static_cast<UInt8*>(made->Data)[5] = 42;
    // Present: opened, not recreated.
    Ptr<SharedMemory> again = Open(Make(2, 1, 128, 0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(static_cast<UInt8*>(again->Data)[5], 42);
}

TEST_F(SharedMemoryTest, ReadOnlyCreationAndMapping)
{
    Ptr<SharedMemory> made = Open(Make(0, 0, 64, 1));
    ASSERT_NE(made, nullptr);
    // AccessMode 0 leaves the owner read-only while RemoteMode 1 grants others read-write, giving
    // 0466; EXPECT_DEATH runs the write in a child process, where the read-only mapping makes it
    // fault.
    EXPECT_EQ(SegmentMode(), 0466u);
    EXPECT_DEATH(static_cast<volatile UInt8*>(made->Data)[0] = 1, "");
}

TEST_F(SharedMemoryTest, FakeSegmentsShareOneBlockPerName)
{
    SharedMemory::SetFakeSharedMemory(true);
    ASSERT_TRUE(SharedMemory::IsFakeSharedMemory());
    EXPECT_EQ(Open(Make(1, 0, 64)), nullptr);  // unknown and open-only

    Ptr<SharedMemory> a = Open(Make(2, 1, 64));
    ASSERT_NE(a, nullptr);
    std::string upper = Name;
    // The upper-case name reaches the same fake block, so fake names are matched without regard to
    // case.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    Params p = Make(1, 0, 4096);  // the requested size is not compared
    p.GlobalName = upper.c_str();
    Ptr<SharedMemory> b = Open(p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->Data, b->Data);
    EXPECT_FALSE(SegmentExists());  // nothing reached the system

    a.Clear();
    // A fake block stays listed while any handle refers to it and goes away with the last one.
    EXPECT_NE(Open(Make(1, 0, 64)), nullptr);  // still listed while b is open
    b.Clear();
    EXPECT_EQ(Open(Make(1, 0, 64)), nullptr);  // gone with the last handle
}

TEST_F(SharedMemoryTest, FactoryIsASystemSingleton)
{
    SharedMemoryFactory* factory = SharedMemoryFactory::GetInstance();
    EXPECT_EQ(SharedMemoryFactory::GetInstance(), factory);
    EXPECT_EQ(SharedMemoryFactory::GetInstanceIfCreated(), factory);
    // Destroy tears down the factory singleton, and GetInstanceIfCreated reports that without
    // creating a new one; Init makes it available again.
    System::Destroy();
    EXPECT_EQ(SharedMemoryFactory::GetInstanceIfCreated(), nullptr);
    System::Init();
    EXPECT_NE(SharedMemoryFactory::GetInstance(), nullptr);
}

} // namespace
} // namespace Test
} // namespace TAV
