// libFuzzer target for the firmware image reader: any bytes must give a
// result code without reading out of bounds or leaking.

#include "DeviceLayer/TAV_FirmwareImage.h"
#include "Foundation/TAV_File.h"
#include "Foundation/TAV_System.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const TAV::UInt8* data, size_t size)
{
    static bool started = [] {
        TAV::System::Init();
        return true;
    }();
    (void)started;

    TAV::Ptr<TAV::MemoryFile> file = *new TAV::MemoryFile("fuzz.tavf", data, int(size));
    FirmwareImage image;
    int code = LoadFirmwareImageFromFile(&image, file);
    if (code < FirmwareImage_Success || code > FirmwareImage_OutOfMemory || code == FirmwareImage_WriteFailed)
        abort();
    if (code == FirmwareImage_Success && (image.Length > size || (image.Length && !image.Data)))
        abort();
    if (code != FirmwareImage_Success && image.Data)
        abort();
    return 0;
}
