// Sensor feature-report codecs, the 21-bit packed vector and the serial-number codec.

#include "DeviceLayer/TAV_SensorFeatureReports.h"
#include "DeviceLayer/TAV_SerialNumberCodec.h"
#include "Foundation/TAV_System.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace TAV;
using Bytes8 = std::vector<UInt8>;

// ---- packed triple

TEST(SensorTriple, UnpackAtTheRangeLimits)
{
    // Each case gives eight bytes and the three 21-bit values they hold, from -1048576 to 1048575;
    // the three axes take 63 of the 64 bits.
    struct Case
    {
        Bytes8 Bytes;
        SInt32 X, Y, Z;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, -1, -1, -1},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1, -1, -1}, // bit 0 ignored
        {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, -1048576, 0, 0},
        {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 1048575, -1, -1},
        {{0x00, 0x00, 0x0F, 0xFF, 0xFF, 0xC0, 0x00, 0x00}, 1, -1, 0},
        {{0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, -1048576, 0},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00}, 0, 0, -1048576},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0xFF, 0xFE}, 0, 0, 1048575},
    };
    for (const Case& c : cases)
    {
        SInt32 x, y, z;
        UnpackSensorTriple(c.Bytes.data(), &x, &y, &z);
        EXPECT_EQ(x, c.X);
        EXPECT_EQ(y, c.Y);
        EXPECT_EQ(z, c.Z);
    }
}

TEST(SensorTriple, PackRoundTripsAndWraps)
{
    UInt8 b[8];
    // The bytes expected here are those of the fifth unpack case, so pack and unpack agree on that
    // layout.
    PackSensorTriple(b, 1, -1, 0);
    EXPECT_EQ(Bytes8(b, b + 8), (Bytes8{0x00, 0x00, 0x0F, 0xFF, 0xFF, 0xC0, 0x00, 0x00}));

    // Every ordered triple of these nine values, 729 in all, round-trips, covering both range ends
    // on each axis.
    const SInt32 values[] = {0, 1, -1, 1048575, -1048576, 12345, -54321, 0x0AAAAA, -0x055555};
    for (SInt32 x : values)
        for (SInt32 y : values)
            for (SInt32 z : values)
            {
                PackSensorTriple(b, x, y, z);
                // The spare bit stays clear, matching the unpack that ignores it.
                EXPECT_EQ(b[7] & 1, 0);
                SInt32 ox, oy, oz;
                UnpackSensorTriple(b, &ox, &oy, &oz);
                ASSERT_EQ(ox, x);
                ASSERT_EQ(oy, y);
                ASSERT_EQ(oz, z);
            }

    // Values beyond 21 bits keep their low 21 bits.
    PackSensorTriple(b, 1048576, -1048577, 0x200001);
    SInt32 x, y, z;
    UnpackSensorTriple(b, &x, &y, &z);
    EXPECT_EQ(x, -1048576);
    EXPECT_EQ(y, 1048575);
    EXPECT_EQ(z, 1);
}

// ---- reports

TEST(SensorRangeReport, SelectsTheSmallestScaleThatReaches)
{
    // Each request picks the smallest accelerometer, gyro and magnetometer scale that reaches it;
    // a value beyond every scale, or NaN, gets the largest.
    struct Case
    {
        SensorRange Request;
        UInt16 Accel, Gyro, Mag;
    } cases[] = {
        {SensorRange(10.0f, 3.0f, 0.5f), 2, 250, 880},
        {SensorRange(100.0f, 10.0f, 2.0f), 16, 1000, 2500},
        {SensorRange(39.0f, 8.0f, 1.3f), 4, 500, 1300},
        {SensorRange(1000.0f, 1000.0f, 100.0f), 16, 2000, 2500},
        {SensorRange(-0.5f, -0.001f, -0.0001f), 2, 250, 880}, // truncates to 0
        {SensorRange(-20.0f, -1.0f, -1.0f), 16, 2000, 2500},  // negative: largest
        {SensorRange(1e30f, NAN, 1e9f), 16, 2000, 2500},
    };
    for (const Case& c : cases)
    {
        SensorRangeImpl r;
        // Pack is given command id 0x1234, which the copy below must carry back along with report
        // id 4.
        r.Pack(c.Request, 0x1234);
        EXPECT_EQ(r.AccelScale, c.Accel);
        EXPECT_EQ(r.GyroScale, c.Gyro);
        EXPECT_EQ(r.MagScale, c.Mag);

        SensorRangeImpl back;
        // Unpacking a byte copy rather than the packed object shows the scales survive the buffer
        // form itself.
        std::memcpy(back.Buffer, r.Buffer, sizeof(r.Buffer));
        back.Unpack();
        EXPECT_EQ(back.Buffer[0], 4);
        EXPECT_EQ(back.CommandId, 0x1234);
        EXPECT_EQ(back.AccelScale, c.Accel);
        EXPECT_EQ(back.GyroScale, c.Gyro);
        EXPECT_EQ(back.MagScale, c.Mag);
    }

    // The top scales 16, 2000 and 2500 must convert to the same physical limits GetMaxSensorRange
    // reports, within float tolerance.
    SensorRangeImpl max;
    max.AccelScale = 16, max.GyroScale = 2000, max.MagScale = 2500;
    SensorRange physical = max.GetSensorRange();
    SensorRange expected = SensorRangeImpl::GetMaxSensorRange();
    EXPECT_NEAR(physical.MaxAcceleration, expected.MaxAcceleration, 1e-3);
    EXPECT_NEAR(physical.MaxRotationRate, expected.MaxRotationRate, 1e-4);
    EXPECT_NEAR(physical.MaxMagneticField, expected.MaxMagneticField, 1e-6);
}

TEST(SensorConfigReport, ReadModifyWriteKeepsCommandIdAndOtherFlags)
{
    SensorConfigImpl c;
    // Report id 2, then command id, flags, packet interval and keep-alive; the checks below show
    // 0x34, 0x12 read as 0x1234 and 0x10, 0x27 as 10000, low byte first.
    const UInt8 fromDevice[7] = {2, 0x34, 0x12, 0x81, 1, 0x10, 0x27};
    std::memcpy(c.Buffer, fromDevice, 7);
    c.Unpack();
    EXPECT_EQ(c.CommandId, 0x1234);
    EXPECT_EQ(c.Flags, 0x81);
    EXPECT_EQ(c.PacketInterval, 1);
    EXPECT_EQ(c.KeepAliveIntervalMs, 10000);
    EXPECT_FALSE(c.IsSensorFrame());

    // Setting the two flags ORs in 0x40 and 0x0C, and clearing them takes back just those bits,
    // leaving 0x81 and the command id as read.
    c.SetSensorFrame(true);
    c.SetCalibration(true);
    c.Pack();
    EXPECT_EQ(c.Buffer[3], 0x81 | 0x40 | 0x0C);
    EXPECT_EQ(c.Buffer[1], 0x34);
    EXPECT_EQ(c.Buffer[2], 0x12);
    c.SetCalibration(false);
    c.SetSensorFrame(false);
    c.Pack();
    EXPECT_EQ(c.Buffer[3], 0x81);
}

TEST(SensorConfigReport, ReportRateToInterval)
{
    // The cases fit rate = 1000 / (interval + 1): 500 gives 1, 333 gives 2, 1000 and above give 0,
    // rates below 4 stop at 249, and rate 0 gives 1 like 500.
    struct Case
    {
        UInt32 Rate;
        UInt16 Interval;
    } cases[] = {{0, 1}, {500, 1}, {1000, 0}, {2000, 0}, {333, 2}, {4, 249}, {3, 249}, {1, 249}};
    for (const Case& c : cases)
    {
        UInt16 interval = SensorConfigImpl::RateToPacketInterval(c.Rate);
        EXPECT_EQ(interval, c.Interval) << c.Rate;
        EXPECT_LE(interval, 255); // always fits the report byte
    }
    EXPECT_EQ(SensorConfigImpl::PacketIntervalToRate(1), 500u);
    EXPECT_EQ(SensorConfigImpl::PacketIntervalToRate(0), 1000u);
}

TEST(SensorFactoryCalibrationReport, PackUnpackRoundTrip)
{
    SensorFactoryCalibrationImpl c;
    c.Buffer[1] = 0xCD;
    c.Buffer[2] = 0xAB;
    c.Pack();
    // Identity matrices travel as zeros.
    for (int i = 19; i < 67; i++)
        ASSERT_EQ(c.Buffer[i], 0) << i;
    EXPECT_EQ(c.Buffer[1], 0xCD); // command id untouched

    c.AccelOffset = Vector3f(0.5f, -0.25f, 0.0125f);
    c.GyroOffset = Vector3f(-0.01f, 0.02f, 0.0f);
    c.AccelMatrix.M[0][0] = 1.01f;
    c.AccelMatrix.M[1][2] = -0.02f;
    c.GyroMatrix.M[2][2] = 0.99f;
    // Only part of the 4x4 matrix is packed; after unpacking, M[3][3] is back to 1 and M[0][3] is
    // 0.
    c.AccelMatrix.M[3][3] = 5.0f; // does not travel
    c.Temperature = 36.5f;
    c.Pack();

    SensorFactoryCalibrationImpl back;
    // As with the range report, a byte copy is unpacked so only what the buffer carries comes
    // back; the tolerances allow for rounding in the buffer form.
    std::memcpy(back.Buffer, c.Buffer, sizeof(c.Buffer));
    back.Unpack();
    EXPECT_NEAR(back.AccelOffset.x, 0.5f, 1e-4);
    EXPECT_NEAR(back.AccelOffset.y, -0.25f, 1e-4);
    EXPECT_NEAR(back.AccelOffset.z, 0.0125f, 1e-4);
    EXPECT_NEAR(back.GyroOffset.x, -0.01f, 1e-4);
    EXPECT_NEAR(back.AccelMatrix.M[0][0], 1.01f, 1e-5);
    EXPECT_NEAR(back.AccelMatrix.M[1][2], -0.02f, 1e-5);
    EXPECT_NEAR(back.GyroMatrix.M[2][2], 0.99f, 1e-5);
    EXPECT_FLOAT_EQ(back.AccelMatrix.M[3][3], 1.0f);
    EXPECT_FLOAT_EQ(back.AccelMatrix.M[0][3], 0.0f);
    EXPECT_NEAR(back.Temperature, 36.5f, 1e-3);
}

TEST(SensorFactoryCalibrationReport, OutOfRangeValuesClampInsteadOfWrapping)
{
    SensorFactoryCalibrationImpl c;
    c.AccelOffset = Vector3f(1e9f, -1e9f, NAN);
    c.Temperature = 1e6f;
    c.Pack();
    SensorFactoryCalibrationImpl back;
    std::memcpy(back.Buffer, c.Buffer, sizeof(c.Buffer));
    back.Unpack();
    // 104.8575 and -104.8576 equal 1048575 and -1048576 divided by 10000, and 327.67 equals 32767
    // divided by 100.
    EXPECT_NEAR(back.AccelOffset.x, 104.8575f, 1e-3);
    EXPECT_NEAR(back.AccelOffset.y, -104.8576f, 1e-3);
    EXPECT_NEAR(back.Temperature, 327.67f, 1e-2);
}

TEST(SensorSmallReports, KeepAliveSerialAndDisplayInfo)
{
    SensorKeepAliveImpl k;
    // The keep-alive report holds id 8, command id 7, then 10000 as 0x10, 0x27; rewriting those
    // two bytes to 0xE8, 0x03 reads back 1000.
    k.Pack(10000, 7);
    EXPECT_EQ(Bytes8(k.Buffer, k.Buffer + 5), (Bytes8{8, 7, 0, 0x10, 0x27}));
    k.Buffer[3] = 0xE8, k.Buffer[4] = 0x03;
    k.Unpack();
    EXPECT_EQ(k.KeepAliveIntervalMs, 1000);

    SerialReport s;
    s.CommandId = 0x0102;
    for (int i = 0; i < 12; i++)
        s.SerialNumberValue[i] = UInt8('A' + i);
    UInt8 buffer[15];
    // Filling with 0xEE makes sure the checked bytes come from Pack: id 10 at byte 0, the command
    // id's low byte 0x02 at byte 1, and the twelfth serial letter, 'A' + 11 = 'L', at byte 14.
    std::memset(buffer, 0xEE, sizeof(buffer));
    s.Pack(buffer);
    EXPECT_EQ(buffer[0], 10);
    EXPECT_EQ(buffer[1], 0x02);
    EXPECT_EQ(buffer[14], 'L');
    SerialReport back;
    back.Unpack(buffer);
    EXPECT_EQ(back.CommandId, 0x0102);
    EXPECT_EQ(std::memcmp(back.SerialNumberValue, s.SerialNumberValue, 12), 0);

    SensorDisplayInfoImpl d;
    // A new display-info report already has its id 9 in byte 0.
    EXPECT_EQ(d.Buffer[0], 9);
    d.Buffer[3] = 0x21;
    // Three bytes reading 1000000 come back as Value32[0] = 1.0, one millionth per unit.
    d.Buffer[8] = 0x40, d.Buffer[9] = 0x42, d.Buffer[10] = 0x0F; // 1000000
    d.Unpack();
    EXPECT_EQ(d.DistortionType, 0x21);
    EXPECT_NEAR(d.Value32[0], 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(d.NotCarried[7], -1.0f);
}

// ---- serial numbers

class SerialCodecTest : public ::testing::Test
{
protected:
    // FormatText returns a kernel string.
    void SetUp() override { System::Init(); }
    void TearDown() override { System::Destroy(); }
};

// Twelve bytes go to a record, its text form and a 12-character string, and the string parses
// back; byte 0 is 0 and 0x12 gives nibbles 1 and 2.
TEST_F(SerialCodecTest, BinaryToTextAndBack)
{
    const UInt8 bytes[12] = {0x00, 0x12, 0x0A, 0xBC, 0xDE, 0x12, 0x34, 0x05, 0x06, 0x07, 0x08, 0x09};
    SerialNumberRecord rec;
    ASSERT_TRUE(SerialNumberCodec::ParseBinary(rec, bytes, false));
    SerialNumberRecord text;
    SerialNumberCodec::ToTextForm(text, rec);
    EXPECT_STREQ(SerialNumberCodec::FormatText(text).ToCStr(), "12NF6Y4HM567");

    SerialNumberRecord parsed;
    ASSERT_TRUE(SerialNumberCodec::ParseText(parsed, "12NF6Y4HM567", false));
    EXPECT_EQ(parsed.Nibble1, 1u);
    EXPECT_EQ(parsed.Nibble2, 2u);
    // 0x0A, 0xBC, 0xDE give the 20-bit value 0xABCDE, and 0x12, 0x34 give Word16 0x1234.
    EXPECT_EQ(parsed.Word24, 0xABCDEu);
    EXPECT_EQ(parsed.Word16, 0x1234u);
    EXPECT_EQ(parsed.Tail[0], 5);
    EXPECT_EQ(parsed.Tail[1], 6);
    EXPECT_EQ(parsed.Tail[2], 7);
    EXPECT_TRUE(SerialNumberCodec::EqualTextForm(parsed, rec));
    // The text does not carry the last two tail bytes, as the noisy test below shows, so the
    // record parsed from text matches the binary one only in text form.
    EXPECT_FALSE(SerialNumberCodec::EqualBinary(parsed, rec));

    UInt8 out[12];
    SerialNumberCodec::FormatBinary(rec, out);
    // FormatBinary on the record parsed from the bytes gives those bytes back unchanged.
    EXPECT_EQ(std::memcmp(out, bytes, 12), 0);
}

TEST_F(SerialCodecTest, StrictAndLenientBinaryParse)
{
    // Byte 0 must be 0 in both modes; second bytes 0x12 and 0x32 pass strict parsing, while 0x23,
    // 0x42 and 0x02 pass only leniently.
    struct Case
    {
        UInt8 Byte0, Byte1;
        bool Strict, Lenient;
    } cases[] = {
        {0x00, 0x12, true, true},  {0x00, 0x23, false, true}, {0x00, 0x42, false, true},
        {0x00, 0x02, false, true}, {0x01, 0x12, false, false}, {0x00, 0x32, true, true},
    };
    for (const Case& c : cases)
    {
        UInt8 bytes[12];
        std::memset(bytes, 0xFF, sizeof(bytes));
        bytes[0] = c.Byte0;
        bytes[1] = c.Byte1;
        SerialNumberRecord rec;
        EXPECT_EQ(SerialNumberCodec::ParseBinary(rec, bytes, false), c.Strict) << int(c.Byte1);
        EXPECT_EQ(SerialNumberCodec::ParseBinary(rec, bytes, true), c.Lenient) << int(c.Byte1);
    }

    // Leniently parsed all-ones fields come out as Z characters in the text.
    UInt8 bytes[12] = {0x00, 0x23, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    SerialNumberRecord rec, text;
    ASSERT_TRUE(SerialNumberCodec::ParseBinary(rec, bytes, true));
    SerialNumberCodec::ToTextForm(text, rec);
    EXPECT_STREQ(SerialNumberCodec::FormatText(text).ToCStr(), "23ZZZZZZZZZZ");
}

TEST_F(SerialCodecTest, BitsTheTextDoesNotCarryDoNotChangeIt)
{
    const UInt8 base[12] = {0x00, 0x12, 0x0A, 0xBC, 0xDE, 0x12, 0x34, 0x05, 0x06, 0x07, 0x08, 0x09};
    UInt8 noisy[12];
    std::memcpy(noisy, base, 12);
    // Each change sets only bits the text omits, so both records format to the same string.
    noisy[2] |= 0xF0;  // Word24 bits 20-23
    noisy[5] |= 0x80;  // Word16 bit 15
    noisy[7] |= 0xE0;  // top bits of the tail
    noisy[10] = 0x77;  // last two tail bytes
    noisy[11] = 0x66;
    SerialNumberRecord a, b, ta, tb;
    ASSERT_TRUE(SerialNumberCodec::ParseBinary(a, base, false));
    ASSERT_TRUE(SerialNumberCodec::ParseBinary(b, noisy, false));
    SerialNumberCodec::ToTextForm(ta, a);
    SerialNumberCodec::ToTextForm(tb, b);
    EXPECT_EQ(SerialNumberCodec::FormatText(ta), SerialNumberCodec::FormatText(tb));
}

TEST_F(SerialCodecTest, LenientTextParse)
{
    SerialNumberRecord canonical;
    // The canonical record is parsed from plain text; every accepted spelling below must equal it.
    ASSERT_TRUE(SerialNumberCodec::ParseText(canonical, "1200000011A1", false));
    // The accepted spellings show O and o read as 0, l, L, I, i and | as 1, and a as A; U is
    // rejected, and the text must be exactly 12 characters.
    struct Case
    {
        const char* Text;
        bool Ok;
    } cases[] = {
        {"1200000011A1", true}, {"12OOOOOOllA|", true}, {"12ooooooIia1", true}, {"12000000iLa1", true},
        {"1200000011AU", false}, {"U200000011A1", false}, {"1200000011A", false}, {"1200000011A10", false},
        {"", false}, {"4200000011A1", false},
    };
    for (const Case& c : cases)
    {
        SerialNumberRecord rec;
        bool ok = SerialNumberCodec::ParseText(rec, c.Text, false);
        EXPECT_EQ(ok, c.Ok) << c.Text;
        // Records are compared only when the parse and the expectation both say success.
        if (ok && c.Ok)
        {
            EXPECT_TRUE(SerialNumberCodec::Equal(rec, canonical)) << c.Text;
        }
    }
    SerialNumberRecord rec;
    // 4 as the first character passes only with the lenient flag; a null string fails even then.
    EXPECT_TRUE(SerialNumberCodec::ParseText(rec, "4200000011A1", true));
    EXPECT_FALSE(SerialNumberCodec::ParseText(rec, nullptr, true));
}

TEST_F(SerialCodecTest, OutOfRangeFieldsNeverIndexPastTheAlphabet)
{
    SerialNumberRecord rec;
    // Nibble1 and Word24 at all ones print as Z, Nibble2 at 32 as 0, and the output stays exactly
    // 12 characters.
    rec.Nibble1 = 0xFFFFFFFF;
    rec.Nibble2 = 32;
    rec.Word24 = 0xFFFFFFFF;
    String text = SerialNumberCodec::FormatText(rec);
    EXPECT_EQ(text.GetSize(), 12u);
    EXPECT_STREQ(text.ToCStr(), "Z0ZZZZ000000");
    // CheckLength returns 0 for an accepted length and -1 otherwise; 12 is accepted only with the
    // flag false.
    EXPECT_EQ(SerialNumberCodec::CheckLength(false, 12), 0);
    EXPECT_EQ(SerialNumberCodec::CheckLength(false, 11), -1);
    EXPECT_EQ(SerialNumberCodec::CheckLength(true, 12), -1);
}
