/*
 * Tests BufferedFile over a RecordingFile that logs the size of each write, read, seek and skip,
 * so checks cover both the bytes and the calls that reach the wrapped file. The expected figures
 * imply an 8184-byte buffer. Small writes gather until the next one no longer fits, and reads fill
 * a window that later seeks inside reuse. A random test compares against a plain byte vector, and
 * the last test runs SysFile over a real file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "Foundation/TAV_BufferedFile.h"
#include "Foundation/TAV_SysFile.h"

namespace TAV {
namespace Test {
namespace {

using FC = FileConstants;

class BufferedFileTest : public KernelFixture {
protected:
    // Each test gets a fresh RecordingFile. TearDown releases the test's own reference, while each
    // BufferedFile holds another.
    void SetUp() override
    {
        KernelFixture::SetUp();
        Inner = new RecordingFile;
    }
    void TearDown() override
    {
        Inner->Release();
        KernelFixture::TearDown();
    }

    // The buffered file adds its own reference to Inner.
    BufferedFile* Wrap() { return new BufferedFile(Inner); }

    void Fill(size_t n)
    {
        // Example: i = 300 gives 3900 + 1 = 3901, stored as 61. The i >> 8 term keeps the pattern
        // from repeating every 256 bytes, so a misplaced read shows up.
        Inner->Content.resize(n);
        for (size_t i = 0; i < n; ++i)
            Inner->Content[i] = UInt8(i * 13 + (i >> 8));
    }

    RecordingFile* Inner = nullptr;
};

TEST_F(BufferedFileTest, SmallWritesReachTheFileInFewCalls)
{
    BufferedFile* file = Wrap();
    UInt8 chunk[10];
    std::vector<UInt8> expected;
    for (int i = 0; i < 1000; ++i) {
        std::memset(chunk, i & 0xFF, sizeof(chunk));
        ASSERT_EQ(file->Write(chunk, 10), 10);
        expected.insert(expected.end(), chunk, chunk + 10);
    }
    // 818 writes fill 8180 bytes; the 819th no longer fits.
    EXPECT_EQ(Inner->Writes, std::vector<int>{8180});
    EXPECT_EQ(file->Tell(), 10000);
    EXPECT_TRUE(file->Flush());
    // The other 182 writes of 10 bytes give 1820 bytes, sent in one call on Flush.
    EXPECT_EQ(Inner->Writes, (std::vector<int>{8180, 1820}));
    EXPECT_EQ(Inner->Content, expected);
    file->Release();
}

TEST_F(BufferedFileTest, LargeWritesBypassTheBuffer)
{
    BufferedFile* file = Wrap();
    std::vector<UInt8> data(6000, 1);
    // 6000 is below 8184, so nothing reaches the file before Flush.
    EXPECT_EQ(file->Write(data.data(), 6000), 6000);  // fits: buffered
    EXPECT_TRUE(Inner->Writes.empty());
    EXPECT_TRUE(file->Flush());

    std::vector<UInt8> four(4000, 2), five(5000, 3);
    EXPECT_EQ(file->Write(four.data(), 4000), 4000);
    EXPECT_EQ(file->Write(five.data(), 5000), 5000);
    // The pending 4000 go out first, then the 5000 directly.
    EXPECT_EQ(Inner->Writes, (std::vector<int>{6000, 4000, 5000}));
    EXPECT_EQ(Inner->Content.size(), 15000u);
    EXPECT_EQ(Inner->Content[6000], 2);
    EXPECT_EQ(Inner->Content[10000], 3);
    file->Release();
}

TEST_F(BufferedFileTest, ReadsComeFromTheReadAhead)
{
    Fill(20000);
    BufferedFile* file = Wrap();
    UInt8 buffer[16];
    ASSERT_EQ(file->Read(buffer, 3), 3);
    // Reading 3 bytes fetched one whole 8184-byte window, and the inner position sits at its end.
    EXPECT_EQ(Inner->Reads, std::vector<int>{8184});
    EXPECT_EQ(Inner->Position, 8184);
    EXPECT_EQ(file->Tell(), 3);

    int seeks = Inner->Seeks;
    // Seeks to 1, 100 and 8184 all fall within the window, so no seek reaches the inner file.
    EXPECT_EQ(file->Seek(-2, FC::Seek_Cur), 1);
    EXPECT_EQ(file->Seek(100, FC::Seek_Set), 100);
    EXPECT_EQ(file->Seek(8184, FC::Seek_Set), 8184);  // the window's end is included
    EXPECT_EQ(Inner->Seeks, seeks);
    EXPECT_EQ(file->BytesAvailable(), 20000 - 8184);

    EXPECT_EQ(file->Seek(50, FC::Seek_Set), 50);
    ASSERT_EQ(file->Read(buffer, 4), 4);
    EXPECT_EQ(0, std::memcmp(buffer, &Inner->Content[50], 4));
    // The read at 50 is served from the same window, so there is still only one inner read.
    EXPECT_EQ(Inner->Reads.size(), 1u);
    file->Release();
}

TEST_F(BufferedFileTest, ReadsCrossingTheBufferBoundary)
{
    Fill(30000);
    BufferedFile* file = Wrap();
    std::vector<UInt8> got(30000);
    int pos = 0;
    // Steps that straddle 8184-byte boundaries, and one above the direct threshold.
    for (int step : {1000, 7000, 500, 5000, 9000, 3000, 4500}) {
        ASSERT_EQ(file->Read(&got[pos], step), step) << "at " << pos;
        pos += step;
        ASSERT_EQ(file->Tell(), pos);
    }
    // The steps add up to 30000, the whole file.
    EXPECT_EQ(0, std::memcmp(got.data(), Inner->Content.data(), size_t(pos)));

    // Back across a boundary and read again.
    EXPECT_EQ(file->Seek(8000, FC::Seek_Set), 8000);
    UInt8 buffer[400];
    ASSERT_EQ(file->Read(buffer, 400), 400);
    EXPECT_EQ(0, std::memcmp(buffer, &Inner->Content[8000], 400));

    // The end: short, then nothing.
    EXPECT_EQ(file->Seek(-10, FC::Seek_End), 29990);
    ASSERT_EQ(file->Read(buffer, 400), 10);
    EXPECT_EQ(file->Read(buffer, 400), 0);
    file->Release();
}

TEST_F(BufferedFileTest, ReadAfterWriteStartsAfterThePendingBytes)
{
    Fill(1000);
    BufferedFile* file = Wrap();
    const UInt8 text[] = "ABCDE";
    ASSERT_EQ(file->Write(text, 5), 5);
    UInt8 buffer[4];
    // Pending bytes are written first, so the read returns filled bytes 5 to 8 and Tell becomes 9.
    ASSERT_EQ(file->Read(buffer, 4), 4);
    EXPECT_EQ(0, std::memcmp(Inner->Content.data(), "ABCDE", 5));
    EXPECT_EQ(0, std::memcmp(buffer, &Inner->Content[5], 4));
    EXPECT_EQ(file->Tell(), 9);

    // And a write after reading lands at the logical position.
    ASSERT_EQ(file->Write(text, 2), 2);
    EXPECT_TRUE(file->Flush());
    EXPECT_EQ(Inner->Content[9], 'A');
    EXPECT_EQ(Inner->Content[10], 'B');
    EXPECT_EQ(Inner->Content.size(), 1000u);
    file->Release();
}

TEST_F(BufferedFileTest, LengthInWriteModeCountsPendingBytes)
{
    Fill(100);
    BufferedFile* file = Wrap();
    // Length is the inner file's 90 plus 50 pending, giving 140, although the inner file holds
    // only 100 bytes so far.
    EXPECT_EQ(file->Seek(90), 90);
    std::vector<UInt8> data(50, 9);
    ASSERT_EQ(file->Write(data.data(), 50), 50);
    EXPECT_EQ(Inner->Content.size(), 100u);
    EXPECT_EQ(file->GetLength(), 140);
    EXPECT_EQ(file->GetLength64(), 140);
    EXPECT_EQ(file->Tell(), 140);
    EXPECT_EQ(file->BytesAvailable(), 0);
    file->Release();
}

TEST_F(BufferedFileTest, ShortWriteKeepsTheBytesAndReportsIt)
{
    BufferedFile* file = Wrap();
    // The inner file takes only 3000 of the 8000 bytes, leaving 5000 pending. Tell still reports
    // the logical 8000.
    Inner->Capacity = 3000;
    std::vector<UInt8> data(8000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = UInt8(i);
    ASSERT_EQ(file->Write(data.data(), 8000), 8000);
    EXPECT_FALSE(file->Flush());
    EXPECT_EQ(Inner->Content.size(), 3000u);
    EXPECT_EQ(file->Tell(), 8000);

    // Nothing more is taken while bytes are stuck, and a seek does not drop them.
    EXPECT_EQ(file->Write(data.data(), 4000), 0);  // does not fit beside the stuck 5000
    // Seek and Read fail with -1 while bytes are stuck.
    EXPECT_EQ(file->Seek(0), -1);
    UInt8 buffer[4];
    EXPECT_EQ(file->Read(buffer, 4), -1);

    // Once the file takes them, every byte arrives in order.
    Inner->Capacity = size_t(-1);
    EXPECT_TRUE(file->Flush());
    EXPECT_EQ(Inner->Content, data);
    file->Release();
}

TEST_F(BufferedFileTest, SkipInWriteModeFlushesFirst)
{
    BufferedFile* file = Wrap();
    const UInt8 a[] = "aaaa", b[] = "bbbb";
    ASSERT_EQ(file->Write(a, 4), 4);
    // The four written bytes go out before skipping, so "bbbb" lands at 7 and the length is 11.
    EXPECT_EQ(file->Skip(3), 3);
    ASSERT_EQ(file->Write(b, 4), 4);
    // Close also closes the wrapped file.
    EXPECT_TRUE(file->Close());
    EXPECT_TRUE(Inner->Closed);
    ASSERT_EQ(Inner->Content.size(), 11u);
    EXPECT_EQ(0, std::memcmp(Inner->Content.data(), "aaaa", 4));
    EXPECT_EQ(0, std::memcmp(&Inner->Content[7], "bbbb", 4));
    file->Release();
}

TEST_F(BufferedFileTest, SkipInReadModeUsesTheBufferThenTheFile)
{
    Fill(20000);
    BufferedFile* file = Wrap();
    UInt8 buffer[4];
    ASSERT_EQ(file->Read(buffer, 4), 4);
    EXPECT_EQ(file->Skip(100), 100);
    EXPECT_EQ(Inner->Skips, 0);
    EXPECT_EQ(file->Tell(), 104);
    // 8080 is the 8184-byte window minus 104. The remaining 1920 bytes take one inner Skip.
    EXPECT_EQ(file->Skip(10000), 10000);  // 8080 from the buffer, the rest from the file
    EXPECT_EQ(Inner->Skips, 1);
    EXPECT_EQ(file->Tell(), 10104);
    ASSERT_EQ(file->Read(buffer, 4), 4);
    EXPECT_EQ(0, std::memcmp(buffer, &Inner->Content[10104], 4));
    file->Release();
}

TEST_F(BufferedFileTest, NotWritableFileTakesWritesDirectly)
{
    Fill(10);
    // With an unwritable inner file, writes go straight through and its -1 is returned unchanged.
    // Reads still work.
    Inner->Writable = false;
    BufferedFile* file = Wrap();
    const UInt8 x[] = "xy";
    EXPECT_EQ(file->Write(x, 2), -1);  // the wrapped file's own answer
    EXPECT_EQ(Inner->Writes.size(), 1u);
    UInt8 buffer[4];
    EXPECT_EQ(file->Read(buffer, 4), 4);
    file->Release();
}

TEST_F(BufferedFileTest, DestructorWritesPendingBytes)
{
    BufferedFile* file = Wrap();
    const UInt8 x[] = "tail";
    ASSERT_EQ(file->Write(x, 4), 4);
    // Releasing the last wrapper reference runs the destructor, which writes the pending bytes.
    // Inner stays alive through the fixture's reference.
    file->Release();
    EXPECT_EQ(Inner->Content.size(), 4u);
}

// Random reads, writes, seeks and skips against a plain model of the bytes.
TEST_F(BufferedFileTest, MatchesAModelUnderRandomOperations)
{
    Fill(40000);
    std::vector<UInt8> model = Inner->Content;
    SInt64 pos = 0;
    BufferedFile* file = Wrap();
    std::mt19937 rng(1234);
    std::vector<UInt8> buffer(20000), data(20000);

    // Sizes sit around 4096 and the 8184 buffer size, plus one above it.
    auto size = [&]() {
        static const int sizes[] = {1, 3, 100, 4095, 4096, 4097, 8183, 8184, 8185, 12000};
        return sizes[rng() % 10];
    };
    for (int op = 0; op < 3000; ++op) {
        int n = size();
        switch (rng() % 5) {
        case 0: {  // read
            // Relative seeks can move pos past the end. Reads there expect 0, and a write
            // zero-fills the gap in the model.
            int expect = int(std::max<SInt64>(0, std::min<SInt64>(n, SInt64(model.size()) - pos)));
            ASSERT_EQ(file->Read(buffer.data(), n), expect) << "op " << op;
            ASSERT_EQ(0, std::memcmp(buffer.data(), model.data() + pos, size_t(expect))) << "op " << op;
            pos += expect;
            break;
        }
        case 1: {  // write
            for (int i = 0; i < n; ++i)
                data[size_t(i)] = UInt8(rng());
            ASSERT_EQ(file->Write(data.data(), n), n) << "op " << op;
            if (model.size() < size_t(pos + n))
                model.resize(size_t(pos + n));
            std::memcpy(model.data() + pos, data.data(), size_t(n));
            pos += n;
            break;
        }
        case 2: {  // seek from the start
            SInt64 target = rng() % (model.size() + 1);
            ASSERT_EQ(file->Seek64(target, FC::Seek_Set), target) << "op " << op;
            pos = target;
            break;
        }
        case 3: {  // seek relative, both directions
            SInt64 delta = SInt64(rng() % 20001) - 10000;
            // Relative seeks are clamped so they never go before the start.
            if (pos + delta < 0)
                delta = -pos;
            ASSERT_EQ(file->Seek(int(delta), FC::Seek_Cur), pos + delta) << "op " << op;
            pos += delta;
            break;
        }
        case 4: {  // skip forward within the file
            int k = int(std::min<SInt64>(n, SInt64(model.size()) - pos));
            ASSERT_EQ(file->Skip(k), k) << "op " << op;
            pos += k;
            break;
        }
        }
        // Tell64 must match the model after every operation, not only at the end.
        ASSERT_EQ(file->Tell64(), pos) << "op " << op;
    }
    EXPECT_TRUE(file->Flush());
    EXPECT_EQ(Inner->Content, model);
    file->Release();
}

TEST_F(BufferedFileTest, OverARealFileThroughSysFile)
{
    std::string path = PathOf("big.bin");
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "line " + std::to_string(i) + "\n";
    {
        SysFile out(path.c_str(), 14 | FC::Open_Buffered, FC::Mode_Write);
        // 7-byte writes are far below the buffer size, so they are gathered. The file is closed
        // when out leaves the block.
        for (size_t i = 0; i < text.size(); i += 7) {
            int n = int(std::min<size_t>(7, text.size() - i));
            ASSERT_EQ(out.Write(reinterpret_cast<const UInt8*>(text.data() + i), n), n);
        }
    }
    ASSERT_EQ(ReadWholeFile(path), text);

    SysFile in(path.c_str(), FC::Open_Read | FC::Open_Buffered);
    ASSERT_EQ(in.GetLength(), int(text.size()));
    std::string back(text.size(), 0);
    // 5000-byte reads cross the buffer boundary at different offsets.
    for (size_t i = 0; i < text.size(); i += 5000) {
        int n = int(std::min<size_t>(5000, text.size() - i));
        ASSERT_EQ(in.Read(reinterpret_cast<UInt8*>(&back[i]), n), n);
    }
    EXPECT_EQ(back, text);
}

} // namespace
} // namespace Test
} // namespace TAV
