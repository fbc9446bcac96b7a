#pragma once
// The kernel's file interface over a Qt file, so the render framework's
// loaders can read images out of the program's Qt resources.

#include "Foundation/TAV_File.h"

#include <QString>

class QFile;

class WrappedQFile : public TAV::File {
public:
    // Opens the file read-only; the object stays valid when that fails.
    explicit WrappedQFile(const QString& path);
    ~WrappedQFile() override;

    WrappedQFile(const WrappedQFile&) = delete;
    WrappedQFile& operator=(const WrappedQFile&) = delete;

    // Empty, so no resource image is taken for a clamped ("_c.") texture.
    const char* GetPath() override { return ""; }
    bool IsValid() override { return File != nullptr; }
    bool IsWritable() override;
    int Tell() override;
    TAV::SInt64 Tell64() override;
    int GetLength() override;
    TAV::SInt64 GetLength64() override;
    int GetErrorCode() override { return 0; }
    int Write(const TAV::UInt8* data, int count) override;
    int Read(TAV::UInt8* buffer, int count) override;
    int Skip(int count) override;
    int BytesAvailable() override;
    bool Flush() override;
    int Seek(int offset, int origin = Seek_Set) override;
    TAV::SInt64 Seek64(TAV::SInt64 offset, int origin = Seek_Set) override;
    int CopyFromStream(TAV::File*, int) override { return 0; }
    bool Close() override;

private:
    QFile* File;
};
