/*
 * Puts one allocator buffer between callers and a wrapped file, used either as read-ahead or as
 * write-behind, never both at once. FilePos mirrors the wrapped file's position: in read mode the
 * caller's position is FilePos - DataSize + Pos, in write mode it is the wrapped position plus the
 * Pos pending bytes. Each change of direction goes through FlushBuffer, which writes pending bytes
 * or seeks back over unread read-ahead. Without a buffer, or when a mode is refused, transfers go
 * straight to the wrapped file.
 */
#include "Foundation/TAV_BufferedFile.h"

#include <climits>
#include <cstring>

#include "Foundation/TAV_Allocator.h"

namespace TAV {

// Calls on the wrapped file go through DelegatedFile, which copes with none.

static UInt8* AllocBuffer()
{
    Allocator* alloc = Allocator::GetInstance();
    // Null when no allocator is installed; SetBufferMode then refuses every mode and all transfers
    // go direct.
    return alloc ? static_cast<UInt8*>(alloc->Alloc(BufferedFile::BufferSize)) : nullptr;
}

BufferedFile::BufferedFile() : pBuffer(AllocBuffer()) {}

BufferedFile::BufferedFile(File* file) : DelegatedFile(file), pBuffer(AllocBuffer())
{
    FilePos = file ? file->Tell64() : 0;
}

BufferedFile::~BufferedFile()
{
    if (pFile)
        FlushBuffer();
    if (pBuffer) {
        if (Allocator* alloc = Allocator::GetInstance())
            alloc->Free(pBuffer);
        pBuffer = nullptr;
    }
}

bool BufferedFile::FlushBuffer()
{
    if (BufferMode == ReadBuffer) {
        bool ok = true;
        // Example: DataSize 8184, Pos 100 seeks back 8084 bytes, leaving the wrapped file at the
        // caller's position.
        if (DataSize != Pos) {
            // Hand the unread read-ahead back to the wrapped file.
            SInt64 r = DelegatedFile::Seek64(SInt64(Pos) - SInt64(DataSize), Seek_Cur);
            if (r == -1) {
                ok = false;
                // The read-ahead is dropped either way, so FilePos takes wherever the wrapped file
                // actually is.
                r = DelegatedFile::Tell64();
            }
            FilePos = r;
        }
        DataSize = Pos = 0;
        return ok;
    }
    if (BufferMode == WriteBuffer) {
        if (Pos == 0)
            return true;
        int n = DelegatedFile::Write(pBuffer, int(Pos));
        if (n < 0)
            n = 0;
        FilePos += n;
        // Example: 500 pending and 200 written: the other 300 move to the front and Pos becomes
        // 300.
        if (unsigned(n) < Pos) {
            // Keep what the wrapped file did not take; the caller reports it.
            std::memmove(pBuffer, pBuffer + n, Pos - unsigned(n));
            Pos -= unsigned(n);
            return false;
        }
        Pos = 0;
    }
    return true;
}

bool BufferedFile::SetBufferMode(BufferModeType mode)
{
    if (!pBuffer)
        return false;
    if (BufferMode == mode)
        return true;
    if (!FlushBuffer())
        return false;
    // A wrapped file that is not writable refuses write mode; Write then tries the wrapped file
    // directly.
    if (mode == WriteBuffer && !DelegatedFile::IsWritable())
        return false;
    BufferMode = mode;
    Pos = DataSize = 0;
    return true;
}

void BufferedFile::LoadBuffer()
{
    if (BufferMode != ReadBuffer)
        return;
    int n = DelegatedFile::Read(pBuffer, BufferSize);
    Pos = 0;
    DataSize = n > 0 ? unsigned(n) : 0;
    FilePos += DataSize;
}

int BufferedFile::Write(const UInt8* data, int count)
{
    if (count <= 0)
        return 0;
    if (BufferMode == WriteBuffer || SetBufferMode(WriteBuffer)) {
        // Example with 8000 pending: 150 bytes fit; 500 bytes flush the 8000 and start a fresh
        // buffer; 5000 bytes flush and go straight to the wrapped file.
        if (unsigned(BufferSize) - Pos >= unsigned(count)) {
            std::memcpy(pBuffer + Pos, data, size_t(count));
            Pos += unsigned(count);
            return count;
        }
        if (!FlushBuffer())
            return 0;  // earlier bytes are still waiting: nothing more is accepted
        if (count <= DirectThreshold) {
            std::memcpy(pBuffer, data, size_t(count));
            Pos = unsigned(count);
            return count;
        }
    }
    int n = DelegatedFile::Write(data, count);
    if (n > 0)
        FilePos += n;
    return n;
}

int BufferedFile::Read(UInt8* buffer, int count)
{
    if (count <= 0)
        return 0;
    if (BufferMode != ReadBuffer && !SetBufferMode(ReadBuffer)) {
        // Unwritten bytes that could not be flushed: reading now would read
        // from the wrong place.
        if (BufferMode == WriteBuffer && Pos > 0)
            return -1;
        int n = DelegatedFile::Read(buffer, count);
        if (n > 0)
            FilePos += n;
        return n;
    }

    // Example: 184 unread and count 300: the 184 are copied, then the other 116 come from one
    // refill; a short refill gives a short count, with no second load.
    unsigned avail = DataSize - Pos;
    if (avail >= unsigned(count)) {
        std::memcpy(buffer, pBuffer + Pos, size_t(count));
        Pos += unsigned(count);
        return count;
    }
    if (avail)
        std::memcpy(buffer, pBuffer + Pos, avail);
    Pos = DataSize;
    int remaining = count - int(avail);

    if (remaining <= DirectThreshold) {
        LoadBuffer();
        unsigned k = DataSize - Pos;
        if (k > unsigned(remaining))
            k = unsigned(remaining);
        std::memcpy(buffer + avail, pBuffer + Pos, k);
        Pos += k;
        return int(avail + k);
    }

    // Large remainders bypass the buffer; the wrapped file has moved past it, so it is emptied to
    // keep the position formula right.
    int n = DelegatedFile::Read(buffer + avail, remaining);
    if (n > 0) {
        FilePos += n;
        DataSize = Pos = 0;
        return int(avail) + n;
    }
    // An error after buffered bytes were copied reports just those bytes, or 0 when there were
    // none.
    if (n == -1)
        return int(avail);
    return int(avail) + n;
}

int BufferedFile::Skip(int count)
{
    int result = 0;
    // Pending writes go out first, and a backwards skip starts from the
    // logical position rather than the end of the read-ahead.
    if (BufferMode == WriteBuffer || count < 0) {
        if (!FlushBuffer())
            return -1;
    } else if (BufferMode == ReadBuffer) {
        // Forward skips use unread read-ahead first. Example: 184 unread, skip 1000: Pos moves 184
        // and the wrapped file skips 816.
        unsigned k = DataSize - Pos;
        if (unsigned(count) < k)
            k = unsigned(count);
        Pos += k;
        count -= int(k);
        result = int(k);
    }
    if (count == 0)
        return result;

    int n = DelegatedFile::Skip(count);
    // A failed wrapped skip still reports the bytes already skipped inside the buffer.
    if (n == -1)
        return result > 0 ? result : -1;
    result += n;
    if (BufferMode == ReadBuffer)
        DataSize = Pos = 0;
    FilePos += n;
    return result;
}

SInt64 BufferedFile::SeekInternal(SInt64 offset, int origin, bool wide)
{
    if (BufferMode == ReadBuffer && origin == Seek_Cur) {
        // Targets inside the loaded data only move Pos. Example: FilePos 10000, DataSize 8184, Pos
        // 100, offset -50 gives Pos 50 and returns 1866.
        SInt64 p = SInt64(Pos) + offset;
        if (p >= 0 && p <= SInt64(DataSize)) {
            Pos = unsigned(p);
            return FilePos - DataSize + p;
        }
        // Otherwise the relative offset becomes an absolute one, because the wrapped file sits at
        // FilePos, not at the caller's position.
        offset = FilePos - DataSize + Pos + offset;
        origin = Seek_Set;
        DataSize = Pos = 0;
    } else if (BufferMode == ReadBuffer && origin == Seek_Set) {
        SInt64 start = FilePos - DataSize;
        // The loaded span runs from FilePos - DataSize to FilePos; its end maps to Pos ==
        // DataSize.
        if (offset >= start && offset <= FilePos) {
            Pos = unsigned(offset - start);
            return offset;
        }
        DataSize = Pos = 0;
    } else if (!FlushBuffer()) {
        return -1;
    }

    SInt64 r;
    if (wide) {
        r = DelegatedFile::Seek64(offset, origin);
    } else {
        // The narrow seek refuses offsets outside int range rather than truncating them.
        if (offset < INT_MIN || offset > INT_MAX)
            r = -1;
        else
            r = DelegatedFile::Seek(int(offset), origin);
    }
    // A failed seek leaves the wrapped file where it was.
    FilePos = (r == -1) ? DelegatedFile::Tell64() : r;
    return r;
}

int BufferedFile::Seek(int offset, int origin)
{
    SInt64 r = SeekInternal(offset, origin, false);
    return (r < INT_MIN || r > INT_MAX) ? -1 : int(r);
}

SInt64 BufferedFile::Seek64(SInt64 offset, int origin)
{
    return SeekInternal(offset, origin, true);
}

SInt64 BufferedFile::Tell64()
{
    if (BufferMode == ReadBuffer)
        return FilePos - DataSize + Pos;
    SInt64 t = DelegatedFile::Tell64();
    // Pending bytes are not yet in the wrapped file, so they are added to its position.
    if (BufferMode == WriteBuffer && t != -1)
        return t + Pos;
    return t;
}

int BufferedFile::Tell()
{
    if (BufferMode == ReadBuffer) {
        SInt64 t = FilePos - DataSize + Pos;
        return t > INT_MAX ? -1 : int(t);
    }
    int t = DelegatedFile::Tell();
    if (BufferMode == WriteBuffer && t != -1)
        return t + int(Pos);
    return t;
}

int BufferedFile::GetLength()
{
    int n = DelegatedFile::GetLength();
    if (n != -1 && BufferMode == WriteBuffer) {
        // Pending bytes may extend the file. Example: length 1000, wrapped position 990, 50
        // pending gives 1040.
        int end = DelegatedFile::Tell() + int(Pos);
        if (end > n)
            n = end;
    }
    return n;
}

SInt64 BufferedFile::GetLength64()
{
    SInt64 n = DelegatedFile::GetLength64();
    if (n != -1 && BufferMode == WriteBuffer) {
        SInt64 end = DelegatedFile::Tell64() + Pos;
        if (end > n)
            n = end;
    }
    return n;
}

int BufferedFile::BytesAvailable()
{
    int a = DelegatedFile::BytesAvailable();
    // Unread read-ahead counts as available; pending writes will fill part of what remains,
    // clamped at 0.
    if (BufferMode == ReadBuffer)
        return a + int(DataSize - Pos);
    if (BufferMode == WriteBuffer) {
        int left = a - int(Pos);
        return left > 0 ? left : 0;
    }
    return a;
}

bool BufferedFile::Flush()
{
    // Both steps run even when the first fails.
    bool flushed = FlushBuffer();
    bool ok = DelegatedFile::Flush();
    return flushed && ok;
}

int BufferedFile::CopyFromStream(File* source, int count)
{
    return CopyFromStreamChunked(source, count);
}

bool BufferedFile::Close()
{
    bool flushed = true;
    if (BufferMode == ReadBuffer) {
        // The read-ahead is dropped without seeking back.
        BufferMode = NoBuffer;
        DataSize = Pos = 0;
    } else if (BufferMode == WriteBuffer) {
        flushed = FlushBuffer();
        Pos = 0;  // the file is going away; what it refused is lost
    }
    bool ok = DelegatedFile::Close();
    return flushed && ok;
}

} // namespace TAV
