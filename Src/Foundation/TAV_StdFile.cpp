/*
 * Wraps a stdio FILE stream as a File. The constructors open the path at once through OpenStream,
 * and every later call works on that stream and records failures in ErrorCode from errno. LastOp
 * remembers whether the last transfer was a read or a write, so a change of direction flushes the
 * stream first. Positions and lengths are taken with ftello and fseeko as 64-bit values. The
 * int-based calls refuse values past INT_MAX, and Seek64 refuses offsets outside the int range.
 */
#include "Foundation/TAV_StdFile.h"

#include <cerrno>
#include <climits>

namespace TAV {

const char* FILEFile::FopenMode(int flags)
{
    // Create makes or truncates the file, and adding Read gives "w+b". Read and Write without
    // Create or Append give "r+b", and Read alone gives "rb".
    if (flags & Open_Create)
        return (flags & Open_Read) ? "w+b" : "wb";
    if (flags & Open_Append)
        return (flags & Open_Read) ? "a+b" : "ab";
    return (flags & Open_Write) ? "r+b" : "rb";
}

FILEFile::FILEFile(const String& path, int flags, int /*mode*/) : FileName(path), OpenFlags(flags)
{
    OpenStream();
}

FILEFile::FILEFile(const char* path, int flags, int /*mode*/) : FileName(path), OpenFlags(flags)
{
    OpenStream();
}

FILEFile::~FILEFile()
{
    if (Opened && fs)
        std::fclose(fs);
}

void FILEFile::OpenStream()
{
    LastOp = 0;
    // Cleared so that a failed fopen leaves only its own errno for RecordErrno.
    errno = 0;
    fs = std::fopen(FileName.ToCStr(), FopenMode(OpenFlags));
    if (fs) {
        std::rewind(fs);
        Opened = true;
        ErrorCode = 0;
    } else {
        Opened = false;
        RecordErrno();
    }
}

void FILEFile::RecordErrno()
{
    ErrorCode = ErrorCodeFromErrno(errno);
}

SInt64 FILEFile::Tell64()
{
    if (!fs)
        return -1;
    off_t pos = ftello(fs);
    if (pos < 0)
        RecordErrno();
    return SInt64(pos);
}

int FILEFile::Tell()
{
    SInt64 pos = Tell64();
    // A position of 3 GiB fits in SInt64 but not in int, so it is reported as Error_IOError and
    // -1.
    if (pos > INT_MAX) {
        // Not representable as an int position.
        ErrorCode = Error_IOError;
        return -1;
    }
    return int(pos);
}

SInt64 FILEFile::GetLength64()
{
    if (!fs)
        return -1;
    // The length is found by seeking to the end and reading the position, then seeking back, so
    // the caller's position is kept.
    off_t old = ftello(fs);
    if (old < 0) {
        RecordErrno();
        return -1;
    }
    if (fseeko(fs, 0, SEEK_END) != 0) {
        RecordErrno();
        return -1;
    }
    off_t end = ftello(fs);
    fseeko(fs, old, SEEK_SET);
    if (end < 0) {
        RecordErrno();
        return -1;
    }
    return SInt64(end);
}

int FILEFile::GetLength()
{
    SInt64 n = GetLength64();
    if (n > INT_MAX) {
        ErrorCode = Error_IOError;
        return -1;
    }
    return int(n);
}

int FILEFile::Write(const UInt8* data, int count)
{
    if (!fs || !data || count <= 0)
        return fs ? 0 : -1;
    // stdio needs a flush or seek between a read and a following write on an update stream, and
    // LastOp 1 triggers it here.
    if (LastOp != 0 && LastOp != 2)
        std::fflush(fs);
    LastOp = 2;
    errno = 0;
    size_t n = std::fwrite(data, 1, size_t(count), fs);
    if (n < size_t(count))
        RecordErrno();
    return int(n);
}

int FILEFile::Read(UInt8* buffer, int count)
{
    if (!fs || !buffer || count <= 0)
        return fs ? 0 : -1;
    // The same rule applies the other way: pending output is flushed before reading after a write.
    if (LastOp == 2)
        std::fflush(fs);
    LastOp = 1;
    errno = 0;
    size_t n = std::fread(buffer, 1, size_t(count), fs);
    // A short read at the end of the file records an error code as well.
    if (n < size_t(count))
        RecordErrno();
    return int(n);
}

int FILEFile::Skip(int count)
{
    SInt64 p = Tell64();
    if (p == -1)
        return -1;
    SInt64 q = Seek64(count, Seek_Cur);
    if (q == -1)
        return -1;
    // Returns how far the position really moved: from 100, skipping 50 seeks to 150 and gives 50.
    return int(q - p);
}

int FILEFile::BytesAvailable()
{
    SInt64 p = Tell64();
    SInt64 n = GetLength64();
    if (p == -1 || n == -1) {
        RecordErrno();
        return 0;
    }
    ErrorCode = 0;
    SInt64 left = n - p;
    // Clamped, so a file with more than INT_MAX bytes left reports INT_MAX.
    return left > INT_MAX ? INT_MAX : int(left);
}

bool FILEFile::Flush()
{
    return fs && std::fflush(fs) == 0;
}

int FILEFile::Seek(int offset, int origin)
{
    if (!fs)
        return -1;
    int rc;
    if (origin == Seek_Cur) {
        rc = std::fseek(fs, offset, SEEK_CUR);
    } else if (origin == Seek_End) {
        rc = std::fseek(fs, offset, SEEK_END);
    } else {
        // Seeking to where the stream already is costs no fseek.
        int here = Tell();
        if (offset == here)
            return here;
        rc = std::fseek(fs, offset, SEEK_SET);
    }
    if (rc != 0)
        return -1;
    // The result is the position read back after the seek, not the offset that was passed.
    return Tell();
}

SInt64 FILEFile::Seek64(SInt64 offset, int origin)
{
    // Seeks are 32-bit here: an offset that does not fit is refused, not cut.
    if (offset < INT_MIN || offset > INT_MAX)
        return -1;
    return Seek(int(offset), origin);
}

int FILEFile::CopyFromStream(File* source, int count)
{
    return CopyFromStreamChunked(source, count);
}

bool FILEFile::Close()
{
    if (!fs)
        return false;
    if (std::fclose(fs) != 0) {
        // The stream is gone even when fclose reports an error.
        RecordErrno();
        fs = nullptr;
        Opened = false;
        return false;
    }
    Opened = false;
    fs = nullptr;
    ErrorCode = 0;
    return true;
}

} // namespace TAV
