#pragma once
// File opened by path; usually lives on the caller's stack.

#include "Foundation/TAV_File.h"

namespace TAV {

// Always holds a file: an open stdio file (buffered or not) or an UnopenedFile.
class SysFile : public DelegatedFile {
public:
    SysFile();
    SysFile(const String& path, int flags = Open_Read, int mode = Mode_ReadWrite);
    ~SysFile() override = default;

    bool Open(const String& path, int flags = Open_Read, int mode = Mode_ReadWrite);

    bool IsValid() override;
    int GetErrorCode() override;
    bool Close() override;

    static bool GetFileStat(FileStat& out, const String& path);
};

} // namespace TAV
