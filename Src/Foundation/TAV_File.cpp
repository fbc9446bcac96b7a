/*
 * Implements the shared parts of the file interface: errno mapping, a chunked stream copy,
 * forwarding through DelegatedFile, the read cursor of MemoryFile and a path's file-name part.
 * MemoryFile keeps one FileIndex that Read, Skip and Seek move. Seek can leave that index outside
 * 0..FileSize, and Read and BytesAvailable cope with that. DelegatedFile answers like an unopened
 * file when it wraps nothing.
 */
#include "Foundation/TAV_File.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "Foundation/TAV_Allocator.h"

namespace TAV {

// Any errno not listed, including 0, becomes Error_IOError.
int FileConstants::ErrorCodeFromErrno(int err)
{
    switch (err) {
    case ENOENT:
        return Error_FileNotFound;
    case EPERM:
    case EACCES:
        return Error_Access;
    case ENOSPC:
        return Error_DiskFull;
    default:
        return Error_IOError;
    }
}

int File::CopyFromStreamChunked(File* source, int count)
{
    enum { ChunkSize = 16384 };
    // With nothing to copy, no allocator or no buffer, the result is 0 bytes and no error is
    // reported.
    if (!source || count <= 0)
        return 0;
    Allocator* alloc = Allocator::GetInstance();
    if (!alloc)
        return 0;
    UInt8* buffer = static_cast<UInt8*>(alloc->Alloc(ChunkSize));
    if (!buffer)
        return 0;

    int total = 0;
    // The loop stops at the first chunk not written in full. Count 40000 copies 16384, 16384, then
    // 7232; a source that returns 100 bytes of a 16384 chunk ends the copy after those 100.
    while (count > 0) {
        int chunk = count < ChunkSize ? count : ChunkSize;
        int n = source->Read(buffer, chunk);
        int w = (n > 0) ? Write(buffer, n) : 0;
        // A failed write counts as nothing written and ends the loop.
        if (w < 0)
            w = 0;
        total += w;
        count -= w;
        if (w < chunk)
            break;
    }
    alloc->Free(buffer);
    return total;
}

// ---- DelegatedFile ----

const char* DelegatedFile::GetPath() { return pFile ? pFile->GetPath() : nullptr; }
bool DelegatedFile::IsValid() { return pFile && pFile->IsValid(); }
bool DelegatedFile::IsWritable() { return pFile && pFile->IsWritable(); }
int DelegatedFile::Tell() { return pFile ? pFile->Tell() : 0; }
SInt64 DelegatedFile::Tell64() { return pFile ? pFile->Tell64() : 0; }
int DelegatedFile::GetLength() { return pFile ? pFile->GetLength() : 0; }
SInt64 DelegatedFile::GetLength64() { return pFile ? pFile->GetLength64() : 0; }
// Without a wrapped file the error is Error_FileNotFound, as with UnopenedFile.
int DelegatedFile::GetErrorCode() { return pFile ? pFile->GetErrorCode() : Error_FileNotFound; }
int DelegatedFile::Write(const UInt8* data, int count) { return pFile ? pFile->Write(data, count) : -1; }
int DelegatedFile::Read(UInt8* buffer, int count) { return pFile ? pFile->Read(buffer, count) : -1; }
int DelegatedFile::Skip(int count) { return pFile ? pFile->Skip(count) : 0; }
int DelegatedFile::BytesAvailable() { return pFile ? pFile->BytesAvailable() : 0; }
bool DelegatedFile::Flush() { return pFile && pFile->Flush(); }
int DelegatedFile::Seek(int offset, int origin) { return pFile ? pFile->Seek(offset, origin) : -1; }
SInt64 DelegatedFile::Seek64(SInt64 offset, int origin) { return pFile ? pFile->Seek64(offset, origin) : -1; }
int DelegatedFile::CopyFromStream(File* source, int count)
{
    return pFile ? pFile->CopyFromStream(source, count) : -1;
}
bool DelegatedFile::Close() { return pFile && pFile->Close(); }

// ---- MemoryFile ----

MemoryFile::MemoryFile(const String& path, const UInt8* data, int size)
    : FilePath(path), FileData(data), FileSize(size), FileIndex(0), Valid(data != nullptr && size > 0)
{
}

// Valid needs both data and a positive size; an empty block is invalid, though its reads still
// return 0.
MemoryFile::MemoryFile(const char* path, const UInt8* data, int size)
    : FilePath(path), FileData(data), FileSize(size), FileIndex(0), Valid(data != nullptr && size > 0)
{
}

int MemoryFile::Read(UInt8* buffer, int count)
{
    // A position before the block (after a seek backwards past its start)
    // reads nothing; past the end the result is negative as before.
    if (FileIndex < 0)
        return 0;
    SInt64 n = count;
    // The count is clamped to what remains: at FileIndex 8 of a 10-byte block, count 5 copies 2
    // bytes and leaves FileIndex at 10.
    if (SInt64(FileIndex) + count > FileSize)
        n = SInt64(FileSize) - FileIndex;
    if (n > 0 && FileData && buffer) {
        std::memcpy(buffer, FileData + FileIndex, size_t(n));
        FileIndex += int(n);
    }
    return int(n);
}

int MemoryFile::BytesAvailable()
{
    SInt64 left = SInt64(FileSize) - FileIndex;
    // The cap matters because a negative FileIndex can make the remainder exceed INT_MAX.
    return left > INT_MAX ? INT_MAX : int(left);
}

int MemoryFile::Skip(int count)
{
    // Skipping past the end stops at FileSize and returns the bytes actually skipped: from index 8
    // of 10, count 5 returns 2.
    if (SInt64(FileIndex) + count > FileSize) {
        int left = FileSize - FileIndex;
        FileIndex = FileSize;
        return left;
    }
    // A backwards skip below INT_MIN fails and leaves the index alone; smaller backwards skips may
    // move it before the block.
    if (SInt64(FileIndex) + count < INT_MIN)
        return -1;
    FileIndex += count;
    return count;
}

int MemoryFile::Seek(int offset, int origin)
{
    SInt64 target = FileIndex;
    switch (origin) {
    case Seek_Set:
        target = offset;
        break;
    case Seek_Cur:
        target = SInt64(FileIndex) + offset;
        break;
    case Seek_End:
        // The offset counts backwards from the end.
        target = SInt64(FileSize) - offset;
        break;
    // An unknown origin keeps target at the current index, so the call only reports it.
    default:
        break;
    }
    // Targets outside the int range fail without moving; in-range targets are accepted even
    // outside 0..FileSize.
    if (target < INT_MIN || target > INT_MAX)
        return -1;
    FileIndex = int(target);
    return FileIndex;
}

SInt64 MemoryFile::Seek64(SInt64 offset, int origin)
{
    // Positions are 32-bit: an offset that does not fit is refused, not cut.
    if (offset < INT_MIN || offset > INT_MAX)
        return -1;
    return Seek(int(offset), origin);
}

String GetFilePathFileName(const String& path)
{
    const char* text = path.ToCStr();
    const char* last = nullptr;
    for (const char* p = text; *p; ++p) {
        // A separator at index 0 never counts, so "/name" comes back whole; the last later one
        // wins, so "a/b\\c" gives "c".
        if ((*p == '/' || *p == '\\') && p != text)
            last = p;
    }
    if (!last)
        return path;
    // A trailing separator yields an empty name.
    return String(last + 1);
}

} // namespace TAV
