#pragma once
// An 8184-byte buffer in front of another file, one direction at a time.

#include "Foundation/TAV_File.h"

namespace TAV {

class BufferedFile : public DelegatedFile {
public:
    enum BufferModeType {
        NoBuffer = 0,
        ReadBuffer = 1,
        WriteBuffer = 2,
    };

    enum {
        BufferSize = 8184,
        // Requests above this size that do not fit bypass the buffer.
        DirectThreshold = 4096,
    };

    BufferedFile();
    explicit BufferedFile(File* file);  // adds a reference to file
    ~BufferedFile() override;

    int Tell() override;
    SInt64 Tell64() override;
    int GetLength() override;
    SInt64 GetLength64() override;
    int Write(const UInt8* data, int count) override;
    int Read(UInt8* buffer, int count) override;
    int Skip(int count) override;
    int BytesAvailable() override;
    bool Flush() override;
    int Seek(int offset, int origin = Seek_Set) override;
    SInt64 Seek64(SInt64 offset, int origin = Seek_Set) override;
    int CopyFromStream(File* source, int count) override;
    bool Close() override;

    int GetBufferMode() const { return BufferMode; }

private:
    // False when pending write bytes could not all be written; those stay buffered.
    bool FlushBuffer();
    bool SetBufferMode(BufferModeType mode);
    void LoadBuffer();
    SInt64 SeekInternal(SInt64 offset, int origin, bool wide);

    UInt8* pBuffer = nullptr;
    int BufferMode = NoBuffer;
    unsigned Pos = 0;
    unsigned DataSize = 0;
    SInt64 FilePos = 0;
};

} // namespace TAV
