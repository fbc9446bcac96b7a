#pragma once
// The kernel's byte-stream file interface and its plain implementations.

#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_String.h"
#include "Foundation/TAV_Types.h"

namespace TAV {

// Constants shared by every file class.
class FileConstants {
public:
    enum OpenFlags {
        Open_Read = 1,
        Open_Write = 2,
        Open_Create = 4,  // create or truncate; wins over Open_Append
        Open_Append = 8,
        Open_Buffered = 0x20,
    };

    // Permission arguments passed along with an open; not applied.
    enum Modes {
        Mode_Read = 0444,
        Mode_Write = 0222,
        Mode_ReadWrite = 0666,
    };

    enum SeekOrigins {
        Seek_Set = 0,
        Seek_Cur = 1,
        Seek_End = 2,
    };

    enum Errors {
        Error_FileNotFound = 4097,
        Error_Access = 4098,
        Error_IOError = 4099,
        Error_DiskFull = 4100,
    };

    // Maps an errno value to one of the error codes above.
    static int ErrorCodeFromErrno(int err);
};

// Reference-counted byte stream. Released, never deleted directly.
class File : public RefCountBase<File>, public FileConstants {
public:
    File() = default;
    virtual ~File() = default;

    virtual const char* GetPath() = 0;
    virtual bool IsValid() = 0;
    virtual bool IsWritable() = 0;
    virtual int Tell() = 0;
    virtual SInt64 Tell64() = 0;
    virtual int GetLength() = 0;
    virtual SInt64 GetLength64() = 0;
    virtual int GetErrorCode() = 0;
    virtual int Write(const UInt8* data, int count) = 0;
    virtual int Read(UInt8* buffer, int count) = 0;
    virtual int Skip(int count) = 0;
    virtual int BytesAvailable() = 0;
    virtual bool Flush() = 0;
    virtual int Seek(int offset, int origin = Seek_Set) = 0;
    virtual SInt64 Seek64(SInt64 offset, int origin = Seek_Set) = 0;
    virtual int CopyFromStream(File* source, int count) = 0;
    virtual bool Close() = 0;

protected:
    // The chunked copy shared by the stdio and buffered files.
    int CopyFromStreamChunked(File* source, int count);
};

// Forwards every operation to a wrapped file (which may be absent).
class DelegatedFile : public File {
public:
    DelegatedFile() = default;
    explicit DelegatedFile(File* file) : pFile(file) {}
    ~DelegatedFile() override = default;

    // Without a wrapped file every operation fails like an unopened file.
    const char* GetPath() override;
    bool IsValid() override;
    bool IsWritable() override;
    int Tell() override;
    SInt64 Tell64() override;
    int GetLength() override;
    SInt64 GetLength64() override;
    int GetErrorCode() override;
    int Write(const UInt8* data, int count) override;
    int Read(UInt8* buffer, int count) override;
    int Skip(int count) override;
    int BytesAvailable() override;
    bool Flush() override;
    int Seek(int offset, int origin = Seek_Set) override;
    SInt64 Seek64(SInt64 offset, int origin = Seek_Set) override;
    int CopyFromStream(File* source, int count) override;
    bool Close() override;

    File* GetWrappedFile() const { return pFile.GetPtr(); }

protected:
    Ptr<File> pFile;
};

// Stands in where nothing is open: every operation fails.
class UnopenedFile : public File {
public:
    const char* GetPath() override { return nullptr; }
    bool IsValid() override { return false; }
    bool IsWritable() override { return false; }
    int Tell() override { return 0; }
    SInt64 Tell64() override { return 0; }
    int GetLength() override { return 0; }
    SInt64 GetLength64() override { return 0; }
    int GetErrorCode() override { return Error_FileNotFound; }
    int Write(const UInt8*, int) override { return -1; }
    int Read(UInt8*, int) override { return -1; }
    int Skip(int) override { return 0; }
    int BytesAvailable() override { return 0; }
    bool Flush() override { return false; }
    int Seek(int, int = Seek_Set) override { return -1; }
    SInt64 Seek64(SInt64, int = Seek_Set) override { return -1; }
    int CopyFromStream(File*, int) override { return -1; }
    bool Close() override { return false; }
};

// Read-only file over a block of memory the caller keeps alive.
class MemoryFile : public File {
public:
    MemoryFile(const String& path, const UInt8* data, int size);
    MemoryFile(const char* path, const UInt8* data, int size);

    const char* GetPath() override { return FilePath.ToCStr(); }
    bool IsValid() override { return Valid; }
    bool IsWritable() override { return false; }
    int Tell() override { return FileIndex; }
    SInt64 Tell64() override { return FileIndex; }
    int GetLength() override { return FileSize; }
    SInt64 GetLength64() override { return FileSize; }
    int GetErrorCode() override { return 0; }
    int Write(const UInt8*, int) override { return 0; }
    int Read(UInt8* buffer, int count) override;
    int Skip(int count) override;
    int BytesAvailable() override;
    bool Flush() override { return true; }
    int Seek(int offset, int origin = Seek_Set) override;
    SInt64 Seek64(SInt64 offset, int origin = Seek_Set) override;
    int CopyFromStream(File*, int) override { return 0; }
    bool Close() override
    {
        Valid = false;
        return false;
    }

private:
    String FilePath;
    const UInt8* FileData;
    int FileSize;
    int FileIndex;
    bool Valid;
};

// Times and size of a file on disk.
struct FileStat {
    SInt64 ModifyTime = 0;  // seconds since the epoch
    SInt64 AccessTime = 0;
    SInt64 FileSize = 0;
};

// The part of a path after its last separator ('/' or '\\' at index 1 or later).
String GetFilePathFileName(const String& path);

} // namespace TAV
