/*
 * Gives the file tests helpers that read, write and probe real paths through stdio and access(),
 * plus two fixtures. KernelFixture turns on allocator leak tracking and records the tracked block
 * count, starts the system and creates a scratch folder in SetUp. TearDown undoes these steps in
 * reverse order and requires the block count to be back where it started. RecordingFile keeps its
 * bytes in a vector and counts or logs each call, so tests can check how other code drives a File.
 */
#pragma once
// Fixtures for the file, JSON and shared-memory tests: a running kernel with
// leak tracking, a private scratch folder, and an in-memory file that records
// every call made on it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_File.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"
#include "Support/LeakCheck.h"
#include "Support/TempFolder.h"

namespace TAV {
namespace Test {

// Reads the file in 4096-byte chunks until fread returns 0. A file that cannot be opened yields
// the text "<missing>", so any comparison with real content fails.
inline std::string ReadWholeFile(const std::string& path)
{
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return "<missing>";
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

// ASSERT macros can be used here because the function returns void. On failure they return from
// this helper only, not from the calling test.
inline void WriteWholeFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
}

inline bool PathExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Names in a folder (without "." and "..").
std::vector<std::string> ListFolder(const std::string& folder);

class KernelFixture : public ::testing::Test {
protected:
    // Leak tracking starts and the baseline is taken before System::Init. Blocks the kernel
    // allocates at start-up therefore count in the comparison, and System::Destroy must free them
    // again.
    void SetUp() override
    {
        Allocator::SetLeakTracking(true);
        BlocksBefore = CountTrackedBlocks();
        System::Init();
        ASSERT_TRUE(Folder.Create("tavfiles."));
        Dir = Folder.Path;
    }

    // Runs in the reverse order of SetUp. The block count is compared only after System::Destroy,
    // so blocks the kernel still held are released by then.
    void TearDown() override
    {
        Folder.Remove();
        System::Destroy();
        EXPECT_EQ(CountTrackedBlocks(), BlocksBefore) << "a block allocated by the test was not freed";
    }

    // Joins the scratch folder and the name with a slash: Dir "d" and name "a.json" give
    // "d/a.json".
    std::string PathOf(const std::string& name) const { return Dir + "/" + name; }

    TempFolder Folder;
    std::string Dir;
    int BlocksBefore = 0;
};

// A writable in-memory file that records the calls made on it. Capacity
// limits how many bytes it will ever hold, to provoke short writes.
class RecordingFile : public File {
public:
    std::vector<UInt8> Content;
    SInt64 Position = 0;
    // size_t(-1) is the largest size, so by default a write is never cut short.
    size_t Capacity = size_t(-1);
    bool Writable = true;
    std::vector<int> Writes;  // sizes asked for
    std::vector<int> Reads;
    int Seeks = 0;
    int Skips = 0;
    int Flushes = 0;
    bool Closed = false;

    const char* GetPath() override { return "recording"; }
    bool IsValid() override { return !Closed; }
    bool IsWritable() override { return Writable && !Closed; }
    int Tell() override { return int(Position); }
    SInt64 Tell64() override { return Position; }
    int GetLength() override { return int(Content.size()); }
    SInt64 GetLength64() override { return SInt64(Content.size()); }
    int GetErrorCode() override { return 0; }
    int Write(const UInt8* data, int count) override
    {
        // The requested size is recorded before the writability check, so refused writes also
        // appear in Writes.
        Writes.push_back(count);
        if (!IsWritable())
            return -1;
        // Room left below Capacity, or zero once Position has reached it. With Capacity 10,
        // Position 8 and a 5-byte write, n is 2 and Write returns 2.
        size_t room = Capacity > size_t(Position) ? Capacity - size_t(Position) : 0;
        size_t n = std::min(size_t(count), room);
        // Content grows when a write runs past its end. After a seek beyond the end, resize fills
        // the gap with zero bytes.
        if (Content.size() < size_t(Position) + n)
            Content.resize(size_t(Position) + n);
        std::copy(data, data + n, Content.begin() + Position);
        Position += SInt64(n);
        return int(n);
    }
    int Read(UInt8* buffer, int count) override
    {
        Reads.push_back(count);
        // Clamps the count to the bytes left and never goes below zero: with 10 bytes, Position 7
        // and count 8, Read copies 3.
        SInt64 left = SInt64(Content.size()) - Position;
        int n = int(std::max<SInt64>(0, std::min<SInt64>(count, left)));
        std::copy(Content.begin() + Position, Content.begin() + Position + n, buffer);
        Position += n;
        return n;
    }
    int Skip(int count) override
    {
        ++Skips;
        Position += count;
        return count;
    }
    int BytesAvailable() override { return int(SInt64(Content.size()) - Position); }
    bool Flush() override
    {
        ++Flushes;
        return true;
    }
    // Forwards to Seek64, so a call through either form adds exactly one to Seeks.
    int Seek(int offset, int origin = Seek_Set) override { return int(Seek64(offset, origin)); }
    SInt64 Seek64(SInt64 offset, int origin = Seek_Set) override
    {
        ++Seeks;
        // Any origin other than Seek_Cur or Seek_End is treated as Seek_Set. A negative target
        // returns -1 and leaves Position unchanged.
        SInt64 target = origin == Seek_Cur ? Position + offset
                        : origin == Seek_End ? SInt64(Content.size()) + offset
                                             : offset;
        if (target < 0)
            return -1;
        Position = target;
        return Position;
    }
    int CopyFromStream(File* source, int count) override { return CopyFromStreamChunked(source, count); }
    // Only marks the file closed. Afterwards IsValid and IsWritable report false and Write returns
    // -1, but Read still serves Content.
    bool Close() override
    {
        Closed = true;
        return true;
    }
};

} // namespace Test
} // namespace TAV
