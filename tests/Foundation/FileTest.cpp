/*
 * Checks the file layer. FileConstants turns errno values and open flags into its own error codes
 * and fopen modes. SysFile opens a path and passes calls to a wrapped FILEFile, or to a
 * BufferedFile when Open_Buffered is set, and MemoryFile reads a fixed block. Tests under FileTest
 * get a folder from KernelFixture and build paths in it with PathOf. The expected values pin edge
 * cases: how failed opens report errors, positions and error codes after short or out-of-range
 * reads and seeks, and the chunk sizes CopyFromStream uses.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "Foundation/TAV_BufferedFile.h"
#include "Foundation/TAV_StdFile.h"
#include "Foundation/TAV_SysFile.h"

namespace TAV {
namespace Test {
namespace {

using FC = FileConstants;

// Adds nothing to KernelFixture; the tests use its Dir folder and its PathOf helper.
class FileTest : public KernelFixture {};

TEST(FileConstantsTest, ErrnoMapping)
{
    struct Case {
        int err;
        int code;
    } cases[] = {
        {ENOENT, 4097}, {EPERM, 4098}, {EACCES, 4098}, {ENOSPC, 4100}, {EIO, 4099}, {0, 4099}, {EISDIR, 4099},
    };
    // 0 and EISDIR, which have no code of their own in this table, get the same code as EIO.
    for (const Case& c : cases)
        EXPECT_EQ(FileConstants::ErrorCodeFromErrno(c.err), c.code) << "errno " << c.err;
}

TEST(FileConstantsTest, FopenModeForFlags)
{
    struct Case {
        int flags;
        const char* mode;
    } cases[] = {
        {1, "rb"}, {2, "r+b"}, {3, "r+b"}, {4, "wb"}, {5, "w+b"}, {8, "ab"}, {9, "a+b"},
        {14, "wb"},  // create wins over append: truncates
        {15, "w+b"}, {0x21, "rb"},
    };
    // By the table, 0x21 gives the same "rb" as 1, and 3 the same "r+b" as 2.
    for (const Case& c : cases)
        EXPECT_STREQ(FILEFile::FopenMode(c.flags), c.mode) << "flags " << c.flags;
}

TEST_F(FileTest, MissingFileForReadingHoldsAnUnopenedFile)
{
    SysFile file;
    EXPECT_FALSE(file.Open(PathOf("missing").c_str(), FC::Open_Read, FC::Mode_Read));
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(file.GetErrorCode(), FC::Error_FileNotFound);
    UInt8 buffer[4];
    // On the unopened holder, Read gives -1, the length is 0 and the path is null.
    EXPECT_EQ(file.Read(buffer, 4), -1);
    EXPECT_EQ(file.GetLength(), 0);
    EXPECT_EQ(file.GetPath(), nullptr);
    // Close of a file that never opened changes nothing.
    EXPECT_FALSE(file.Close());
}

TEST_F(FileTest, FailedOpenReportsNotFoundWhateverTheCause)
{
    // A folder cannot be opened for writing (EISDIR), yet the holder reports 4097.
    SysFile file;
    EXPECT_FALSE(file.Open(Dir.c_str(), FC::Open_Write, FC::Mode_Write));
    EXPECT_EQ(file.GetErrorCode(), FC::Error_FileNotFound);

    // Built directly, FILEFile keeps the cause: opening a folder for writing gives Error_IOError.
    FILEFile* direct = new FILEFile(Dir.c_str(), FC::Open_Write);
    EXPECT_FALSE(direct->IsValid());
    EXPECT_EQ(direct->GetErrorCode(), FC::Error_IOError);
    // The object is reference counted, so the test drops its reference with Release instead of
    // delete.
    direct->Release();
}

TEST_F(FileTest, WriteCreateAppendTruncatesAnExistingFile)
{
    std::string path = PathOf("t.txt");
    WriteWholeFile(path, "old contents that are long");
    {
        // FopenMode's table maps flags 14 to "wb", so the 26 old bytes are cut before "new" is
        // written.
        SysFile file(path.c_str(), 14, FC::Mode_Write);
        ASSERT_TRUE(file.IsValid());
        EXPECT_TRUE(file.IsWritable());
        EXPECT_EQ(file.Write(reinterpret_cast<const UInt8*>("new"), 3), 3);
        EXPECT_TRUE(file.Close());
        EXPECT_FALSE(file.IsValid());
        // After Close, the holder reports the same code as a failed open.
        EXPECT_EQ(file.GetErrorCode(), FC::Error_FileNotFound);
    }
    EXPECT_EQ(ReadWholeFile(path), "new");
}

TEST_F(FileTest, ReadAppendAddsAtTheEndAndReadWriteNeedsAnExistingFile)
{
    std::string path = PathOf("a.txt");
    WriteWholeFile(path, "abc");
    {
        // Read with Append opens the existing file and writes at its end.
        SysFile file(path.c_str(), FC::Open_Read | FC::Open_Append);
        ASSERT_TRUE(file.IsValid());
        EXPECT_EQ(file.Write(reinterpret_cast<const UInt8*>("de"), 2), 2);
        EXPECT_TRUE(file.Flush());
    }
    EXPECT_EQ(ReadWholeFile(path), "abcde");

    SysFile missing;
    // Read with Write needs the file to exist and does not create it.
    EXPECT_FALSE(missing.Open(PathOf("nothing").c_str(), FC::Open_Read | FC::Open_Write));
    EXPECT_FALSE(PathExists(PathOf("nothing")));
}

TEST_F(FileTest, ReadAndWriteMayAlternateOnOneStream)
{
    std::string path = PathOf("rw.bin");
    WriteWholeFile(path, "0123456789");
    {
        SysFile file(path.c_str(), FC::Open_Read | FC::Open_Write);
        ASSERT_TRUE(file.IsValid());
        UInt8 buffer[4] = {};
        ASSERT_EQ(file.Read(buffer, 3), 3);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "012");
        // Write right after a read lands at the read position.
        EXPECT_EQ(file.Write(reinterpret_cast<const UInt8*>("AB"), 2), 2);
        // Read right after a write continues after it.
        ASSERT_EQ(file.Read(buffer, 2), 2);
        // The write replaced bytes 3 and 4, so reading goes on from 5, ending at 3+2+2 = 7.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "56");
        EXPECT_EQ(file.Tell(), 7);
    }
    EXPECT_EQ(ReadWholeFile(path), "012AB56789");
}

TEST_F(FileTest, PositionsLengthsAndShortReads)
{
    std::string path = PathOf("p.bin");
    WriteWholeFile(path, std::string(100, 'x'));
    SysFile file(path.c_str());
    ASSERT_TRUE(file.IsValid());
    EXPECT_EQ(file.GetLength(), 100);
    EXPECT_EQ(file.GetLength64(), 100);
    EXPECT_EQ(file.Seek(40), 40);
    EXPECT_EQ(file.Seek(40, FC::Seek_Set), 40);  // already there
    EXPECT_EQ(file.Seek(-10, FC::Seek_Cur), 30);
    EXPECT_EQ(file.Seek(-5, FC::Seek_End), 95);
    EXPECT_EQ(file.Tell(), 95);  // GetLength put the position back
    // From 95, Skip(3) reaches 98, leaving 2 bytes.
    EXPECT_EQ(file.Skip(3), 3);
    EXPECT_EQ(file.BytesAvailable(), 2);
    EXPECT_EQ(file.GetErrorCode(), 0);

    UInt8 buffer[10];
    EXPECT_EQ(file.Read(buffer, 10), 2);
    // A short read at the end records an error code; BytesAvailable clears it.
    EXPECT_EQ(file.GetErrorCode(), FC::Error_IOError);
    EXPECT_EQ(file.BytesAvailable(), 0);
    EXPECT_EQ(file.GetErrorCode(), 0);

    // A negative absolute position is refused with -1.
    EXPECT_EQ(file.Seek(-1, FC::Seek_Set), -1);
}

TEST_F(FileTest, WideSeekThatDoesNotFitIsRefusedNotCut)
{
    std::string path = PathOf("w.bin");
    WriteWholeFile(path, "0123456789");
    SysFile file(path.c_str());
    ASSERT_TRUE(file.IsValid());
    ASSERT_EQ(file.Seek(4), 4);
    // 2^32 + 2 would land on 2 if it were cut to 32 bits.
    EXPECT_EQ(file.Seek64((SInt64(1) << 32) + 2, FC::Seek_Set), -1);
    // The refused seek leaves the position at 4.
    EXPECT_EQ(file.Tell64(), 4);
    EXPECT_EQ(file.Seek64(6, FC::Seek_Set), 6);

    const UInt8 block[10] = {};
    MemoryFile memory("", block, 10);
    // MemoryFile refuses the same wide offset and stays at 0.
    EXPECT_EQ(memory.Seek64((SInt64(1) << 32) + 2, FC::Seek_Set), -1);
    EXPECT_EQ(memory.Tell(), 0);
}

TEST_F(FileTest, WritingToAReadOnlyFileFails)
{
    std::string path = PathOf("ro.txt");
    WriteWholeFile(path, "keep");
    {
        SysFile file(path.c_str(), FC::Open_Read);
        ASSERT_TRUE(file.IsValid());
        EXPECT_FALSE(file.IsWritable());
        // Writing to a read-only stream returns zero or less and sets an error code.
        EXPECT_LE(file.Write(reinterpret_cast<const UInt8*>("zz"), 2), 0);
        EXPECT_NE(file.GetErrorCode(), 0);
    }
    EXPECT_EQ(ReadWholeFile(path), "keep");
}

TEST_F(FileTest, BufferedFlagWrapsTheStdioFile)
{
    std::string path = PathOf("b.txt");
    {
        SysFile file(path.c_str(), 14 | FC::Open_Buffered, FC::Mode_Write);
        ASSERT_TRUE(file.IsValid());
        // Open_Buffered gives a BufferedFile; without the flag, as below, the wrapped stream is
        // the plain FILEFile.
        EXPECT_NE(dynamic_cast<BufferedFile*>(file.GetWrappedFile()), nullptr);
        EXPECT_EQ(file.Write(reinterpret_cast<const UInt8*>("hello"), 5), 5);
        EXPECT_EQ(file.GetLength(), 5);  // counts the pending bytes
        EXPECT_TRUE(file.Close());
    }
    EXPECT_EQ(ReadWholeFile(path), "hello");

    SysFile plain(path.c_str(), FC::Open_Read);
    EXPECT_NE(dynamic_cast<FILEFile*>(plain.GetWrappedFile()), nullptr);
}

TEST_F(FileTest, SecondOpenReplacesTheFirstFile)
{
    WriteWholeFile(PathOf("one"), "1");
    WriteWholeFile(PathOf("two"), "22");
    SysFile file(PathOf("one").c_str());
    // Opening again on an open holder switches it to the second file; the length and path follow
    // that file.
    ASSERT_TRUE(file.Open(PathOf("two").c_str()));
    EXPECT_EQ(file.GetLength(), 2);
    EXPECT_STREQ(file.GetPath(), PathOf("two").c_str());
}

TEST_F(FileTest, FileStat)
{
    std::string path = PathOf("s.bin");
    WriteWholeFile(path, std::string(1234, 'q'));
    FileStat st;
    ASSERT_TRUE(SysFile::GetFileStat(st, path.c_str()));
    EXPECT_EQ(st.FileSize, 1234);
    EXPECT_GT(st.ModifyTime, 1000000000);
    // For a missing path, GetFileStat returns false.
    EXPECT_FALSE(SysFile::GetFileStat(st, PathOf("none").c_str()));
}

// Copying 40,000 bytes moves them in chunks of 16384, 16384 and 7232.
TEST_F(FileTest, CopyFromStreamInChunks)
{
    std::vector<UInt8> source(40000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = UInt8(i * 7);
    MemoryFile input("", source.data(), int(source.size()));

    RecordingFile* target = new RecordingFile;
    EXPECT_EQ(target->CopyFromStream(&input, 40000), 40000);
    EXPECT_EQ(target->Writes, (std::vector<int>{16384, 16384, 7232}));
    EXPECT_EQ(target->Content, source);
    target->Release();

    // Copy into a real file, as the application copies firmware images.
    std::string path = PathOf("copy.bin");
    // The first copy left input at its end; rewinding lets the second copy read all 40000 bytes
    // again.
    input.Seek(0);
    {
        SysFile out(path.c_str(), 14, FC::Mode_Write);
        EXPECT_EQ(out.CopyFromStream(&input, 40000), 40000);
    }
    EXPECT_EQ(ReadWholeFile(path), std::string(source.begin(), source.end()));
}

TEST_F(FileTest, CopyStopsWhenTheTargetTakesLess)
{
    std::vector<UInt8> source(40000, 5);
    MemoryFile input("", source.data(), int(source.size()));
    RecordingFile* target = new RecordingFile;
    // The first 16384-byte write fits whole, the second takes only 3616, and the copy stops there,
    // returning 16384+3616.
    target->Capacity = 20000;
    EXPECT_EQ(target->CopyFromStream(&input, 40000), 20000);
    EXPECT_EQ(target->Writes.size(), 2u);
    target->Release();

    UnopenedFile* none = new UnopenedFile;
    // Copying into an unopened file fails with -1.
    EXPECT_EQ(none->CopyFromStream(&input, 10), -1);
    none->Release();
}

TEST_F(FileTest, MemoryFileValidity)
{
    const UInt8 block[10] = {};
    // A null block or a zero size makes the MemoryFile invalid.
    EXPECT_FALSE(MemoryFile("", nullptr, 10).IsValid());
    EXPECT_FALSE(MemoryFile("", block, 0).IsValid());
    MemoryFile file("tex", block, 10);
    EXPECT_TRUE(file.IsValid());
    EXPECT_STREQ(file.GetPath(), "tex");
    EXPECT_FALSE(file.IsWritable());
    // Write takes 0 bytes; Close returns false yet leaves the file invalid.
    EXPECT_EQ(file.Write(block, 3), 0);
    EXPECT_FALSE(file.Close());
    EXPECT_FALSE(file.IsValid());
}

TEST_F(FileTest, MemoryFileSeekReadSkip)
{
    // Exactly sized heap block, so a read outside it is caught.
    std::vector<UInt8> data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemoryFile file("", data.data(), 10);
    UInt8 buffer[16] = {};

    EXPECT_EQ(file.Seek(3, FC::Seek_End), 7);  // counts backwards from the end
    // From 7, only 3 of the 5 bytes requested remain.
    EXPECT_EQ(file.Read(buffer, 5), 3);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(file.Read(buffer, 5), 0);
    EXPECT_EQ(file.Seek(2, FC::Seek_Set), 2);
    EXPECT_EQ(file.Seek(3, FC::Seek_Cur), 5);
    EXPECT_EQ(file.Seek(1, 7), 5);  // unknown origin leaves the position
    EXPECT_EQ(file.BytesAvailable(), 5);
    EXPECT_EQ(file.Skip(2), 2);
    EXPECT_EQ(file.Skip(10), 3);  // clamped at the end
    EXPECT_EQ(file.Tell(), 10);

    EXPECT_EQ(file.Seek(12, FC::Seek_Set), 12);  // no clamping of the position
    // Reading from past the end returns a negative count.
    EXPECT_LT(file.Read(buffer, 4), 0);

    // Before the start: nothing is copied from outside the block.
    std::memset(buffer, 0xEE, sizeof(buffer));
    EXPECT_EQ(file.Seek(-4, FC::Seek_Set), -4);
    // From -4, nothing is read and the buffer keeps its 0xEE fill.
    EXPECT_EQ(file.Read(buffer, 8), 0);
    EXPECT_EQ(buffer[0], 0xEE);
    // Seek_End subtracts the offset from the size: 10 - 20 = -10.
    EXPECT_EQ(file.Seek(20, FC::Seek_End), -10);
    EXPECT_EQ(file.Read(buffer, 16), 0);
}

TEST(FilePathTest, FileNameAfterTheLastSeparator)
{
    // Init comes before any String is built; every String here is a temporary that is gone before
    // Destroy.
    System::Init();
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"", ""}, {"plain", "plain"}, {"/a/b/c.txt", "c.txt"}, {"dir\\file", "file"},
        {"/top", "/top"}, {"/", "/"},  // a separator at index 0 does not count
        {"a/", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetFilePathFileName(String(c.path)).ToCStr(), c.name) << c.path;
    System::Destroy();
}

} // namespace
} // namespace Test
} // namespace TAV
