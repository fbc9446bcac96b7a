#pragma once
// File over a stdio stream, opened from a path at construction.

#include <cstdio>

#include "Foundation/TAV_File.h"

namespace TAV {

class FILEFile : public File {
public:
    // Opens at once; the object exists (and reports the error) when the open failed.
    FILEFile(const String& path, int flags, int mode = Mode_ReadWrite);
    FILEFile(const char* path, int flags, int mode = Mode_ReadWrite);
    ~FILEFile() override;

    const char* GetPath() override { return FileName.ToCStr(); }
    bool IsValid() override { return Opened; }
    bool IsWritable() override { return IsValid() && (OpenFlags & Open_Write) != 0; }
    int Tell() override;
    SInt64 Tell64() override;
    int GetLength() override;
    SInt64 GetLength64() override;
    int GetErrorCode() override { return ErrorCode; }
    int Write(const UInt8* data, int count) override;
    int Read(UInt8* buffer, int count) override;
    int Skip(int count) override;
    int BytesAvailable() override;
    bool Flush() override;
    int Seek(int offset, int origin = Seek_Set) override;
    SInt64 Seek64(SInt64 offset, int origin = Seek_Set) override;
    int CopyFromStream(File* source, int count) override;
    bool Close() override;

    // The fopen mode chosen for a set of open flags.
    static const char* FopenMode(int flags);

private:
    void OpenStream();
    void RecordErrno();

    String FileName;
    bool Opened = false;
    FILE* fs = nullptr;
    int OpenFlags;
    int ErrorCode = 0;
    int LastOp = 0;  // 0 none since opening, 1 read, 2 write
};

} // namespace TAV
