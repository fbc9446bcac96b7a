// EDID base-block decoding from hand-made blocks.

#include "HmdRuntime/TAV_EDID.h"

#include "Foundation/TAV_System.h"

#include "DisplayTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using TAV::EDIDInfo;

namespace {

// Lets EdidPtr free the object Decode returns with plain delete, so each test releases the decoded
// result even when an ASSERT ends it early.
struct EdidDeleter
{
    void operator()(EDIDInfo* p) const { delete p; }
};
using EdidPtr = std::unique_ptr<EDIDInfo, EdidDeleter>;

class EdidDecode : public ::testing::Test
{
protected:
    // Each test runs between its own System::Init and System::Destroy, so every Decode call
    // happens with the system set up.
    void SetUp() override { TAV::System::Init(); }
    void TearDown() override { TAV::System::Destroy(); }

    // Wraps the raw pointer from EDID::Decode; a rejected block gives a null EdidPtr, which the
    // tests check with ASSERT_TRUE or EXPECT_FALSE.
    static EdidPtr Decode(const std::vector<uint8_t>& b)
    {
        return EdidPtr(TAV::EDID::Decode(b.data(), b.size()));
    }
};

// The helper's block must decode with a zero checksum sum, one detailed timing and three text
// fields, so a change to MakeBaseBlock shows up here first.
TEST_F(EdidDecode, GoodBlockDecodesEveryGroupOfFields)
{
    EdidPtr e = Decode(DisplayTest::MakeBaseBlock("TAV", 0x0003));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ChecksumSum, 0u);
    EXPECT_STREQ(e->Manufacturer, "TAV");
    EXPECT_EQ(e->ProductCode, 3);
    EXPECT_EQ(e->SerialNumber, 0x12345678u);
    EXPECT_EQ(e->Week, 12);
    EXPECT_EQ(e->Year, 2014);
    // ModelYear stays -1 while Week and Year hold a manufacture date; WeekAndYearForms covers the
    // model-year form.
    EXPECT_EQ(e->ModelYear, -1);
    EXPECT_EQ(e->EdidVersion, 1);
    EXPECT_EQ(e->EdidRevision, 3);

    EXPECT_EQ(e->Digital, 1);
    EXPECT_EQ(e->BitDepth, 8);
    EXPECT_EQ(e->Interface, 5);
    EXPECT_EQ(e->RGB444, 1);
    EXPECT_EQ(e->YCrCb444, 1);
    EXPECT_EQ(e->YCrCb422, 0);

    EXPECT_EQ(e->ScreenWidthMM, 130);
    EXPECT_EQ(e->ScreenHeightMM, 70);
    // With both screen sizes given the ratio field stays 0, as in the last case of
    // ScreenSizeAspectAndGammaForms.
    EXPECT_DOUBLE_EQ(e->AspectRatio, 0.0);
    EXPECT_DOUBLE_EQ(e->Gamma, 2.2);
    EXPECT_EQ(e->DPMSStandby, 1);
    EXPECT_EQ(e->DPMSSuspend, 0);
    EXPECT_EQ(e->PreferredTimingMode, 1);
    EXPECT_EQ(e->ContinuousTimings, 0);

    // Established: 640x480@60 then 1152x870@75; the manufacturer bit is skipped.
    EXPECT_EQ(e->EstablishedTimings[0].Width, 640);
    EXPECT_EQ(e->EstablishedTimings[0].Height, 480);
    EXPECT_EQ(e->EstablishedTimings[0].Refresh, 60);
    EXPECT_EQ(e->EstablishedTimings[1].Width, 1152);
    EXPECT_EQ(e->EstablishedTimings[1].Refresh, 75);
    EXPECT_EQ(e->EstablishedTimings[2].Width, 0);

    EXPECT_EQ(e->StandardTimings[0].Width, 1920);
    EXPECT_EQ(e->StandardTimings[0].Height, 1080);
    EXPECT_EQ(e->StandardTimings[0].Refresh, 60);
    // Slots 1 to 7 must stay zero; a nonzero width here means unused standard-timing bytes were
    // read as a mode.
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(e->StandardTimings[i].Width, 0) << i;

    // ASSERT rather than EXPECT keeps the next line from reading DetailedTimings[0] when no timing
    // was found.
    ASSERT_EQ(e->DetailedTimingCount, 1);
    const TAV::EDIDDetailedTiming& t = e->DetailedTimings[0];
    EXPECT_EQ(t.PixelClock, 148500000);
    EXPECT_EQ(t.HActive, 1920);
    EXPECT_EQ(t.HBlank, 280);
    EXPECT_EQ(t.VActive, 1080);
    EXPECT_EQ(t.VBlank, 45);
    EXPECT_EQ(t.HSyncOffset, 88);
    EXPECT_EQ(t.HSyncWidth, 44);
    EXPECT_EQ(t.VSyncOffset, 4);
    EXPECT_EQ(t.VSyncWidth, 5);
    EXPECT_EQ(t.WidthMM, 126);
    EXPECT_EQ(t.HeightMM, 71);
    EXPECT_EQ(t.Interlaced, 0);
    EXPECT_EQ(t.StereoMode, 0);
    EXPECT_EQ(t.SyncFlags, 0x1E);

    EXPECT_STREQ(e->MonitorName, "Tavrin HMD");
    EXPECT_STREQ(e->SerialText, "AB CD");
    EXPECT_STREQ(e->DescriptorText, "0123456789ABC");
}

// A wrong checksum does not stop decoding; the good block sums to 0, so raising byte 127 by 5 must
// leave ChecksumSum at exactly 5.
TEST_F(EdidDecode, BadChecksumStillDecodesAndRecordsTheSum)
{
    std::vector<uint8_t> b = DisplayTest::MakeBaseBlock();
    b[127] = uint8_t(b[127] + 5);
    EdidPtr e = Decode(b);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ChecksumSum, 5u);
    EXPECT_STREQ(e->Manufacturer, "TAV");
}

TEST_F(EdidDecode, RejectsWrongHeaderShortAndNullBlocks)
{
    std::vector<uint8_t> good = DisplayTest::MakeBaseBlock();
    // Flipping bit 0 of any one of the eight header bytes must make Decode return null.
    for (int i = 0; i < 8; ++i)
    {
        std::vector<uint8_t> b = good;
        b[i] ^= 0x01;
        EXPECT_FALSE(Decode(b)) << "header byte " << i;
    }
    // A 127-byte block, a zero length with real data and a null pointer with length 128 are all
    // rejected.
    std::vector<uint8_t> shortBlock(good.begin(), good.begin() + 127);
    EXPECT_FALSE(Decode(shortBlock));
    EXPECT_FALSE(TAV::EDID::Decode(good.data(), 0));
    EXPECT_FALSE(TAV::EDID::Decode(nullptr, 128));
}

TEST_F(EdidDecode, ManufacturerBytes)
{
    std::vector<uint8_t> b = DisplayTest::MakeBaseBlock();
    // Writes the two packed manufacturer bytes directly instead of through MakeBaseBlock and
    // expects the same three letters.
    b[8] = 0x50;
    b[9] = 0x36;
    EdidPtr e = Decode(b);
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->Manufacturer, "TAV");
}

TEST_F(EdidDecode, WeekAndYearForms)
{
    // Byte 17 adds to 1990: week 0 means unknown (-1) with year 2010; week 255 turns byte 17 into
    // a model year (24 gives 2014) with Week and Year -1; 7 with 25 gives week 7 of 2015.
    struct Case { uint8_t b16, b17; int week, year, modelYear; };
    const Case cases[] = {
        {0, 20, -1, 2010, -1},
        {255, 24, -1, -1, 2014},
        {7, 25, 7, 2015, -1},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> b = DisplayTest::MakeBaseBlock();
        b[16] = c.b16;
        b[17] = c.b17;
        EdidPtr e = Decode(b);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Week, c.week) << int(c.b16);
        EXPECT_EQ(e->Year, c.year) << int(c.b16);
        EXPECT_EQ(e->ModelYear, c.modelYear) << int(c.b16);
    }
}

TEST_F(EdidDecode, ScreenSizeAspectAndGammaForms)
{
    // Gamma is (byte + 100) / 100, so 100 gives 2.0, 0 gives 1.0, 120 gives 2.2, and 255 gives -1.
    // One nonzero size byte is an aspect ratio: 79 + 99 = 178, stored as 100/178 for landscape and
    // 178/100 for portrait, with both sizes -1. Two zeros give -1 everywhere; two nonzero bytes
    // are centimetres, so 52 x 32 becomes 520 x 320 mm.
    struct Case { uint8_t w, h, gamma; int wmm, hmm; double aspect, g; };
    const Case cases[] = {
        {0, 0, 255, -1, -1, -1.0, -1.0},
        {79, 0, 100, -1, -1, 100.0 / 178.0, 2.0},  // landscape ratio given in byte 21
        {0, 79, 0, -1, -1, 178.0 / 100.0, 1.0},    // portrait ratio given in byte 22
        {52, 32, 120, 520, 320, 0.0, 2.2},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> b = DisplayTest::MakeBaseBlock();
        b[21] = c.w;
        b[22] = c.h;
        b[23] = c.gamma;
        EdidPtr e = Decode(b);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->ScreenWidthMM, c.wmm);
        EXPECT_EQ(e->ScreenHeightMM, c.hmm);
        EXPECT_DOUBLE_EQ(e->AspectRatio, c.aspect);
        EXPECT_DOUBLE_EQ(e->Gamma, c.g);
    }
}

TEST_F(EdidDecode, AnalogInput)
{
    std::vector<uint8_t> b = DisplayTest::MakeBaseBlock();
    // Bits 3 and 1 of 0x15 are clear, which is why SeparateSync and SyncOnGreen must read 0 below.
    b[20] = (2 << 5) | 0x15;     // levels 1.0/0.4/1.4, set-up, composite sync, serrations
    b[24] = (b[24] & ~0x18) | 0x10; // display type bits 10 -> 3
    EdidPtr e = Decode(b);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Digital, 0);
    EXPECT_DOUBLE_EQ(e->VideoLevel, 1.0);
    EXPECT_DOUBLE_EQ(e->SyncLevel, 0.4);
    EXPECT_DOUBLE_EQ(e->TotalLevel, 1.4);
    EXPECT_EQ(e->BlankToBlackSetup, 1);
    EXPECT_EQ(e->SeparateSync, 0);
    EXPECT_EQ(e->CompositeSync, 1);
    EXPECT_EQ(e->SyncOnGreen, 0);
    EXPECT_EQ(e->SerratedVSync, 1);
    EXPECT_EQ(e->DisplayType, 3);
}

TEST_F(EdidDecode, DigitalBitDepthAndInterfaceLimits)
{
    std::vector<uint8_t> b = DisplayTest::MakeBaseBlock();
    // The good block decodes to BitDepth 8 and Interface 5; codes outside those tables must come
    // out as -1 and 0.
    b[20] = 0x80 | (7 << 4) | 9; // depth code 7 undefined, interface 9 unknown
    EdidPtr e = Decode(b);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->BitDepth, -1);
    EXPECT_EQ(e->Interface, 0);
}

TEST_F(EdidDecode, ChromaticityTakesTenBits)
{
    std::vector<uint8_t> b = DisplayTest::MakeBaseBlock();
    // Each coordinate is (high byte * 4 + two low bits) / 1024; red x here is (91 * 4 + 3) / 1024
    // = 367/1024, its low bits taken from byte 25.
    b[25] = 0xE4; // red x low 11, red y 10, green x 01, green y 00
    b[26] = 0x1B; // blue x 00, blue y 01, white x 10, white y 11
    for (int i = 27; i <= 34; ++i)
        b[i] = uint8_t(0x40 + i);
    EdidPtr e = Decode(b);
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->RedX, ((0x40 + 27) * 4 + 3) / 1024.0);
    EXPECT_DOUBLE_EQ(e->RedY, ((0x40 + 28) * 4 + 2) / 1024.0);
    EXPECT_DOUBLE_EQ(e->GreenX, ((0x40 + 29) * 4 + 1) / 1024.0);
    EXPECT_DOUBLE_EQ(e->GreenY, ((0x40 + 30) * 4 + 0) / 1024.0);
    EXPECT_DOUBLE_EQ(e->BlueX, ((0x40 + 31) * 4 + 0) / 1024.0);
    EXPECT_DOUBLE_EQ(e->BlueY, ((0x40 + 32) * 4 + 1) / 1024.0);
    EXPECT_DOUBLE_EQ(e->WhiteX, ((0x40 + 33) * 4 + 2) / 1024.0);
    EXPECT_DOUBLE_EQ(e->WhiteY, ((0x40 + 34) * 4 + 3) / 1024.0);
}

TEST_F(EdidDecode, StandardTimingAspectCodes)
{
    struct Case { uint8_t b0, b1; int w, h, hz; };
    // Width is (b0 + 31) * 8, e.g. (0xD1 + 31) * 8 = 1920; the top two bits of b1 choose the
    // aspect that gives the height, and its low six bits plus 60 give the refresh, so 0x4F gives
    // 15 + 60 = 75. A byte of 0x01 in either position empties the slot.
    const Case cases[] = {
        {0xD1, 0xC0, 1920, 1080, 60},
        {0x81, 0x00, 1280, 800, 60},   // 16:10
        {0x61, 0x4F, 1024, 768, 75},   // 4:3
        {0x81, 0x80, 1280, 1024, 60},  // 5:4
        {0x01, 0x40, 0, 0, 0},         // unused
        {0x81, 0x01, 0, 0, 0},         // unused by its second byte
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> b = DisplayTest::MakeBaseBlock();
        b[38] = c.b0;
        b[39] = c.b1;
        EdidPtr e = Decode(b);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->StandardTimings[0].Width, c.w) << std::hex << int(c.b0) << " " << int(c.b1);
        EXPECT_EQ(e->StandardTimings[0].Height, c.h);
        EXPECT_EQ(e->StandardTimings[0].Refresh, c.hz);
    }
}

TEST_F(EdidDecode, DetailedTimingsAreCompactedAndStereoCoded)
{
    std::vector<uint8_t> b = DisplayTest::MakeBaseBlock();
    // Turn the text descriptor at 108 into a second timing, interlaced,
    // stereo bits 6-5 = 01 and bit 0 = 1 (code index 3).
    uint8_t* d = &b[108];
    // Offset 108 is the last of the four descriptors, yet its timing lands in DetailedTimings[1],
    // so timings fill the slots in order with text descriptors skipped.
    std::memset(d, 0, 18);
    // Little-endian 0x2710 = 10000 units of 10 kHz, which is the 100000000 checked below; HActive
    // takes its low byte from d[2] and its top nibble from d[4].
    d[0] = 0x10; d[1] = 0x27;     // 10000 * 10 kHz
    d[2] = 0x00; d[4] = 0x50;     // 0x500 = 1280
    d[17] = 0x80 | 0x20 | 0x01;
    EdidPtr e = Decode(b);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->DetailedTimingCount, 2);
    EXPECT_EQ(e->DetailedTimings[1].PixelClock, 100000000);
    EXPECT_EQ(e->DetailedTimings[1].HActive, 1280);
    EXPECT_EQ(e->DetailedTimings[1].Interlaced, 1);
    EXPECT_EQ(e->DetailedTimings[1].StereoMode, 2);
    EXPECT_EQ(e->DetailedTimings[1].SyncFlags, 0x01);
    // Overwriting the text descriptor empties DescriptorText while the monitor-name descriptor
    // still decodes.
    EXPECT_STREQ(e->DescriptorText, "");
    EXPECT_STREQ(e->MonitorName, "Tavrin HMD");
}

TEST_F(EdidDecode, RandomBlocksWithAValidHeaderNeverMisbehave)
{
    // Every byte value pattern after the header decodes without reading past
    // the block (the sanitizers watch the reads).
    uint32_t seed = 12345;
    // A fixed seed makes the 500 blocks the same on every run; bytes 0-7 keep the header, so each
    // block passes the header check and reaches field decoding.
    for (int round = 0; round < 500; ++round)
    {
        std::vector<uint8_t> b = DisplayTest::MakeBaseBlock();
        for (size_t i = 8; i < b.size(); ++i)
        {
            seed = seed * 1103515245u + 12345u;
            b[i] = uint8_t(seed >> 16);
        }
        // Exactly 128 bytes in a heap block of that size.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[128]);
        std::memcpy(exact.get(), b.data(), 128);
        EdidPtr e(TAV::EDID::Decode(exact.get(), 128));
        ASSERT_TRUE(e);
        // At most four detailed slots and text fields under 14 characters must hold for any byte
        // pattern; the good block's 13-character text is the longest form.
        EXPECT_LE(e->DetailedTimingCount, 4);
        EXPECT_LT(std::strlen(e->MonitorName), 14u);
        EXPECT_LT(std::strlen(e->SerialText), 14u);
        EXPECT_LT(std::strlen(e->DescriptorText), 14u);
    }
}

} // namespace
