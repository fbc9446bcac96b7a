// The firmware image reader against fixtures written by a script with zlib,
// and damaged copies of them.

#include "DeviceLayer/TAV_FirmwareImage.h"
#include "Foundation/TAV_System.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace TAV;
using Bytes = std::vector<UInt8>;

namespace {

// Joins a name onto TAV_FIXTURE_DIR, the fixture directory macro.
std::string Fixture(const char* name) { return std::string(TAV_FIXTURE_DIR) + "/" + name; }

Bytes ReadAll(const std::string& path)
{
    // A file that can't be opened yields an empty vector rather than an error, so callers check
    // the size.
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Bytes FromHex(const std::string& hex)
{
    Bytes out;
    // The vectors file can't hold an empty token, so "-" stands for empty input. The i + 1 bound
    // drops an odd trailing digit; for example, "0aff" gives {0x0A, 0xFF}.
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(UInt8(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void Put32(Bytes& b, size_t at, UInt32 v)
{
    // Writes v little-endian at offset at, so b must already hold at + 4 bytes. For example,
    // 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; i++)
        b[at + i] = UInt8(v >> (8 * i));
}

// An image built with zlib's CRC, for sizes no fixture file should carry.
Bytes BuildImage(UInt32 dataLength)
{
    // Block layout: a CRC at 0, two bytes at 4 and 5, the data length at 6, and the data from 10.
    // The CRC covers 6 + dataLength bytes starting at offset 4.
    Bytes data(dataLength, 0xA5);
    Bytes block(10 + dataLength);
    block[4] = 1, block[5] = 2;
    Put32(block, 6, dataLength);
    std::copy(data.begin(), data.end(), block.begin() + 10);
    Put32(block, 0, UInt32(crc32(0, block.data() + 4, UInt32(6 + dataLength))));

    // The header is 23 bytes: magic at 0, a CRC at 4 over bytes 8 to 22, the total length at 15
    // and the block count at 19. Its CRC is written last because it covers the length and count.
    // With dataLength 16 the block is 26 bytes and the total is 49.
    Bytes image(23);
    image[0] = 'T', image[1] = 'A', image[2] = 'V', image[3] = 'F';
    image[8] = 1;
    image[9] = 0xD2, image[10] = 0x35;
    Put32(image, 15, UInt32(23 + block.size()));
    Put32(image, 19, 1);
    Put32(image, 4, UInt32(crc32(0, image.data() + 8, 15)));
    image.insert(image.end(), block.begin(), block.end());
    return image;
}

class FirmwareImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The system is started before the temp folder is made, and TearDown undoes both in
        // reverse order.
        System::Init();
        ASSERT_TRUE(Folder.Create("tav-firmware-"));
        Dir = Folder.Path;
    }
    void TearDown() override
    {
        Folder.Remove();
        System::Destroy();
    }

    std::string Write(const Bytes& bytes)
    {
        // Each write gets a new numbered name, so cases never overwrite an earlier file, and all
        // files go away with the folder.
        std::string path = Dir + "/image" + std::to_string(Files.size()) + ".tavf";
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        Files.push_back(path);
        return path;
    }

    int Load(const std::string& path)
    {
        FirmwareImage image;
        int code = LoadFirmwareImage(&image, path.c_str());
        // On any failure the image must also be left without a data buffer.
        if (code != FirmwareImage_Success)
        {
            EXPECT_EQ(image.Data, nullptr) << "a failed load keeps no data";
        }
        return code;
    }

    TAV::Test::TempFolder Folder;
    std::string Dir;
    std::vector<std::string> Files;
};

} // namespace

TEST(FirmwareCrc, MatchesZlibOnTheScriptsVectors)
{
    std::ifstream f(Fixture("crc32_vectors.txt"));
    ASSERT_TRUE(f.good());
    std::string hex, crc;
    int count = 0;
    // Each line holds hex input and then its expected CRC in hex. Requiring at least 20 vectors
    // catches a truncated or unread file.
    while (f >> hex >> crc)
    {
        Bytes data = FromHex(hex);
        EXPECT_EQ(ComputeCrc32(data.data(), data.size()), UInt32(std::stoul(crc, nullptr, 16))) << hex;
        count++;
    }
    EXPECT_GE(count, 20);
}

TEST(FirmwareCrc, RunningValueEqualsOneShot)
{
    // The fixed seed gives the same data on every run. Splitting at 1234 and passing the first CRC
    // as the running value must equal the one-shot result, which zlib confirms.
    std::mt19937 rng(7);
    Bytes data(5000);
    for (auto& b : data)
        b = UInt8(rng());
    UInt32 whole = ComputeCrc32(data.data(), data.size());
    EXPECT_EQ(whole, UInt32(crc32(0, data.data(), UInt32(data.size()))));
    UInt32 split = ComputeCrc32(data.data(), 1234);
    split = ComputeCrc32(data.data() + 1234, data.size() - 1234, split);
    EXPECT_EQ(split, whole);
}

TEST_F(FirmwareImageTest, LoadsTheOneBlockImage)
{
    FirmwareImage image;
    ASSERT_EQ(LoadFirmwareImage(&image, Fixture("one_block.tavf").c_str()), FirmwareImage_Success);
    EXPECT_EQ(image.VendorId, 0x35D2);
    EXPECT_EQ(image.ProductId, 0x0021);
    EXPECT_EQ(image.Version, 0x0212);
    EXPECT_EQ(image.BlockByte0, 0x11);
    EXPECT_EQ(image.BlockByte1, 0x22);
    Bytes expected = ReadAll(Fixture("one_block.bin"));
    ASSERT_EQ(image.Length, expected.size());
    ASSERT_NE(image.Data, nullptr);
    EXPECT_EQ(Bytes(image.Data, image.Data + image.Length), expected);

    // Each Version byte is BCD, so 0x0212 decodes to 2 and 12.
    EXPECT_EQ(DecodeBcdByte(UInt8(image.Version >> 8)), 2);
    EXPECT_EQ(DecodeBcdByte(UInt8(image.Version)), 12);
}

TEST_F(FirmwareImageTest, DamagedFixturesGiveTheirCodes)
{
    struct Case
    {
        const char* Name;
        int Code;
    } cases[] = {
        {"zero_blocks.tavf", FirmwareImage_Corrupt},     {"two_blocks.tavf", FirmwareImage_Corrupt},
        {"trailing_bytes.tavf", FirmwareImage_Corrupt},  {"length_mismatch.tavf", FirmwareImage_LengthMismatch},
        {"block_past_end.tavf", FirmwareImage_ShortRead}, {"no_such_file.tavf", FirmwareImage_OpenFailed},
        {"empty_block.tavf", FirmwareImage_Success},
    };
    // empty_block.tavf shows that a block with no data still loads successfully.
    for (const Case& c : cases)
        EXPECT_EQ(Load(Fixture(c.Name)), c.Code) << c.Name;
}

TEST_F(FirmwareImageTest, TruncatedAtEveryOffset)
{
    Bytes good = ReadAll(Fixture("one_block.tavf"));
    ASSERT_GT(good.size(), 33u);
    // Steps byte by byte through the header and the start of the block, then by 113. Cuts under 23
    // bytes lose part of the header and read short. Longer cuts, and one extra byte, leave a whole
    // header whose total length no longer matches the file.
    for (size_t n = 0; n < good.size(); n += (n < 40 ? 1 : 113))
    {
        Bytes cut(good.begin(), good.begin() + long(n));
        int expected = n < 23 ? FirmwareImage_ShortRead : FirmwareImage_LengthMismatch;
        EXPECT_EQ(Load(Write(cut)), expected) << "cut at " << n;
    }
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(Load(Write(longer)), FirmwareImage_LengthMismatch);
}

TEST_F(FirmwareImageTest, FlippedBytes)
{
    Bytes good = ReadAll(Fixture("one_block.tavf"));
    // Flips the low bit of each of the first 40 bytes, then of every 97th byte, and checks which
    // check rejects the image.
    for (size_t at = 0; at < good.size(); at += (at < 40 ? 1 : 97))
    {
        Bytes bad = good;
        bad[at] ^= 0x01;
        int code = Load(Write(bad));
        if (at < 4)
        {
            EXPECT_EQ(code, FirmwareImage_BadMagic) << at;
        }
        else if (at >= 29 && at < 33)
        {
            // The block's data length: too long for the file, or caught by the CRC.
            EXPECT_TRUE(code == FirmwareImage_Corrupt || code == FirmwareImage_ShortRead) << at << " " << code;
        }
        else
        {
            // Header bytes (the total length among them) fail the header CRC
            // first; block bytes fail the block CRC.
            EXPECT_EQ(code, FirmwareImage_Corrupt) << at;
        }
    }
}

TEST_F(FirmwareImageTest, BlockLengthLimit)
{
    // One million data bytes load. Writing 1000001 as the length at 23 + 6 in a 16-byte image
    // gives Corrupt, not ShortRead, even though the file is far shorter.
    EXPECT_EQ(Load(Write(BuildImage(1000000))), FirmwareImage_Success);
    Bytes over = BuildImage(16);
    Put32(over, 23 + 6, 1000001);
    EXPECT_EQ(Load(Write(over)), FirmwareImage_Corrupt);
}

TEST(FirmwareBcd, Digits)
{
    // The high nibble gives the tens and the low nibble the units, so 0x12 decodes to 12.
    EXPECT_EQ(DecodeBcdByte(0x12), 12);
    EXPECT_EQ(DecodeBcdByte(0x09), 9);
    EXPECT_EQ(DecodeBcdByte(0x99), 99);
    EXPECT_EQ(DecodeBcdByte(0x00), 0);
}
