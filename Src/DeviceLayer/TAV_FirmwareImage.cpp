/*
 * Reads a firmware image file into a FirmwareImage and checks it step by step: the four-byte
 * magic, a CRC over the fixed header, that the file length equals the length the header gives, and
 * then the single data block, whose CRC covers its six-byte block header and its data. Every
 * failure goes through one path that frees the block buffer and zeroes Length before returning the
 * result code. The CRC-32 routine uses a table built once on first use and chains across calls, so
 * the block CRC can span two separate buffers.
 */
#include "DeviceLayer/TAV_FirmwareImage.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_SysFile.h"

#include <cstring>

namespace TAV {

namespace {

// Lookup table with one entry per byte value, each made by eight shift-and-xor steps on that
// value.
struct Crc32Table
{
    UInt32 Entries[256];
    Crc32Table()
    {
        for (UInt32 i = 0; i < 256; i++)
        {
            UInt32 c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            Entries[i] = c;
        }
    }
};

const Crc32Table& CrcTable()
{
    // Function-local static: built once on the first call, and the language makes that
    // initialisation thread-safe.
    static const Crc32Table table;
    return table;
}

inline UInt16 Read16(const UInt8* b) { return UInt16(b[0] | (b[1] << 8)); }
inline UInt32 Read32(const UInt8* b)
{
    return UInt32(b[0]) | (UInt32(b[1]) << 8) | (UInt32(b[2]) << 16) | (UInt32(b[3]) << 24);
}

const UInt32 MaxBlockLength = 1000000;
const int HeaderBytes = 15;     // offsets 8 to 22, covered by the header CRC
const int BlockHeaderBytes = 6; // covered by the block CRC with the data
const UInt32 HeaderTotal = 23;  // magic, CRC and header bytes
// Per-block bytes before the data: four CRC bytes plus the six block-header bytes.
const UInt32 BlockOverhead = 10;

bool ReadExactly(File* file, UInt8* buffer, int count)
{
    return file->Read(buffer, count) == count;
}

} // namespace

UInt32 ComputeCrc32(const UInt8* data, UPInt length, UInt32 crc)
{
    const Crc32Table& table = CrcTable();
    // Inverting on entry and exit lets a returned value be passed back in, so the CRC of A and
    // then B, chained, equals the CRC of A and B joined.
    crc = ~crc;
    for (UPInt i = 0; i < length; i++)
        crc = table.Entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace TAV

using namespace TAV;

FirmwareImage::~FirmwareImage() { FreeData(); }

void FirmwareImage::FreeData()
{
    if (Data)
    {
        Allocator* a = Allocator::GetInstance();
        if (a)
            a->Free(Data);
        Data = nullptr;
    }
}

int DecodeBcdByte(UInt8 value) { return (value >> 4) * 10 + (value & 15); }

int LoadFirmwareImageFromFile(FirmwareImage* image, File* file)
{
    if (!image || !file || !file->IsValid())
        return FirmwareImage_OpenFailed;

    // Header fields that were already set are kept; only the block buffer and Length are reset.
    auto fail = [image](int code) {
        image->FreeData();
        image->Length = 0;
        return code;
    };

    SInt64 fileLength = file->GetLength64();

    UInt8 magic[4];
    if (!ReadExactly(file, magic, 4))
        return fail(FirmwareImage_ShortRead);
    if (std::memcmp(magic, "TAVF", 4) != 0)
        return fail(FirmwareImage_BadMagic);

    UInt8 crcBytes[4];
    UInt8 header[HeaderBytes];
    if (!ReadExactly(file, crcBytes, 4) || !ReadExactly(file, header, HeaderBytes))
        return fail(FirmwareImage_ShortRead);
    if (ComputeCrc32(header, HeaderBytes) != Read32(crcBytes))
        return fail(FirmwareImage_Corrupt);

    image->VendorId = Read16(header + 1);
    image->ProductId = Read16(header + 3);
    image->Version = Read16(header + 5);
    UInt32 totalLength = Read32(header + 7);
    UInt32 blockCount = Read32(header + 11);

    if (fileLength != SInt64(totalLength))
        return fail(FirmwareImage_LengthMismatch);

    // An image carries exactly one block; anything else would flash only
    // part of what the file holds.
    if (blockCount != 1)
        return fail(FirmwareImage_Corrupt);

    // Blocks start right after the 23 header bytes, and position tracks where the next one begins.
    UInt64 position = HeaderTotal;
    for (UInt32 block = 0; block < blockCount; block++)
    {
        UInt8 blockCrc[4];
        UInt8 blockHeader[BlockHeaderBytes];
        if (!ReadExactly(file, blockCrc, 4) || !ReadExactly(file, blockHeader, BlockHeaderBytes))
            return fail(FirmwareImage_ShortRead);
        image->BlockByte0 = blockHeader[0];
        image->BlockByte1 = blockHeader[1];

        UInt32 length = Read32(blockHeader + 2);
        if (length > MaxBlockLength)
            return fail(FirmwareImage_Corrupt);
        // The block must end inside the file the header describes.
        if (position + BlockOverhead + length > totalLength)
            return fail(FirmwareImage_ShortRead);

        // A buffer left from an earlier load into this image is freed first.
        image->FreeData();
        image->Length = 0;
        Allocator* a = Allocator::GetInstance();
        // A zero-length block still gets a one-byte buffer, so a successful load always leaves
        // Data non-null.
        UInt8* data = a ? static_cast<UInt8*>(a->Alloc(length ? length : 1)) : nullptr;
        if (!data)
            return fail(FirmwareImage_OutOfMemory);
        image->Data = data;

        if (length && !ReadExactly(file, data, int(length)))
            return fail(FirmwareImage_ShortRead);
        image->Length = length;

        // The block CRC runs over the block header and then the data, chained through the running
        // value.
        UInt32 crc = ComputeCrc32(blockHeader, BlockHeaderBytes);
        crc = ComputeCrc32(data, length, crc);
        if (crc != Read32(blockCrc))
            return fail(FirmwareImage_Corrupt);
        // Example: one 100-byte block ends at 23 + 10 + 100 = 133, so the header's total length
        // and the file length must both be exactly 133 to pass this loop and the check after it.
        position += BlockOverhead + length;
    }

    // Bytes after the last block mean the header and blocks disagree.
    if (position != totalLength)
        return fail(FirmwareImage_Corrupt);
    return FirmwareImage_Success;
}

int LoadFirmwareImage(FirmwareImage* image, const char* path)
{
    if (!image || !path)
        return FirmwareImage_OpenFailed;
    SysFile file;
    if (!file.Open(String(path), FileConstants::Open_Read, FileConstants::Mode_Read))
        return FirmwareImage_OpenFailed;
    int result = LoadFirmwareImageFromFile(image, &file);
    file.Close();
    return result;
}
