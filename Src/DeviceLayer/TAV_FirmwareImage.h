#pragma once
// Firmware image files (".tavf"): reading and checking them into memory.

#include "Foundation/TAV_Types.h"

namespace TAV {
class File;
}

// Vendor, product, version and the data block of one firmware image.
struct FirmwareImage
{
    TAV::UInt16 VendorId = 0;
    TAV::UInt16 ProductId = 0;
    TAV::UInt16 Version = 0;
    TAV::UInt8 BlockByte0 = 0;
    TAV::UInt8 BlockByte1 = 0;
    TAV::UInt32 Length = 0;
    TAV::UInt8* Data = nullptr; // through the global allocator

    FirmwareImage() = default;
    ~FirmwareImage();
    FirmwareImage(const FirmwareImage&) = delete;
    FirmwareImage& operator=(const FirmwareImage&) = delete;

    void FreeData();
};

enum FirmwareImageResult
{
    FirmwareImage_Success = 0,
    FirmwareImage_OpenFailed = 1,
    FirmwareImage_WriteFailed = 2, // the reader never gives it
    FirmwareImage_ShortRead = 3,
    FirmwareImage_BadMagic = 4,
    FirmwareImage_LengthMismatch = 5,
    FirmwareImage_Corrupt = 6,
    FirmwareImage_OutOfMemory = 7,
};

// Reads and checks the image at a UTF-8 path; returns a FirmwareImageResult.
int LoadFirmwareImage(FirmwareImage* image, const char* path);

// The same over an open file (the caller keeps and closes it).
int LoadFirmwareImageFromFile(FirmwareImage* image, TAV::File* file);

// Two BCD digits as a number: 0x12 gives 12.
int DecodeBcdByte(TAV::UInt8 value);

namespace TAV {

// The reflected CRC-32 of zlib and PNG; crc is the running value (0 to start).
UInt32 ComputeCrc32(const UInt8* data, UPInt length, UInt32 crc = 0);

} // namespace TAV
