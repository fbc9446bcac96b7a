// Byte layouts of the second-generation sensor's feature reports.

#include "DeviceLayer/TAV_Sensor2FeatureReports.h"
#include "DeviceLayer/TAV_SensorDevice.h"
#include "DeviceLayer/TAV_SensorFeatureReports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace TAV;
using Bytes8 = std::vector<UInt8>;

namespace {

template <class R>
Bytes8 Packed(const R& record)
{
    // The 0xCC fill makes any byte that Pack leaves unwritten show up when the buffer is compared
    // with an expected layout.
    Bytes8 b(R::PacketSize, 0xCC);
    record.Pack(b.data());
    return b;
}

template <class R>
R Unpacked(const Bytes8& bytes)
{
    EXPECT_EQ(bytes.size(), size_t(R::PacketSize));
    R r;
    r.Unpack(bytes.data());
    return r;
}

// Little-endian readers over a test buffer. The top byte goes through UInt32 before its 24-bit
// shift, so it never shifts into an int's sign bit. The SInt16 cast makes {0xFF, 0xFF} read as -1.
SInt32 Le32(const Bytes8& b, int at) { return SInt32(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (UInt32(b[at + 3]) << 24)); }
SInt16 Le16(const Bytes8& b, int at) { return SInt16(b[at] | (b[at + 1] << 8)); }

} // namespace

TEST(Sensor2Reports, TrackingBitsAndWords)
{
    // Byte 0 is the report id and bytes 1-2 the command id, low byte first. Byte 4 = 0x2B = binary
    // 101011, which sets flags 0, 1, 3 and 5.
    const Bytes8 wire = {0x0C, 0x34, 0x12, 0x07, 0x2B, 0x00, 0x66, 0x55, 0x88, 0x77, 0xAA, 0x99, 0xEE};
    TrackingReport r = Unpacked<TrackingReport>(wire);
    EXPECT_EQ(r.CommandId, 0x1234);
    EXPECT_EQ(r.Byte3, 7);
    EXPECT_TRUE(r.Flag0 && r.Flag1 && !r.Flag2 && r.Flag3 && !r.Flag4 && r.Flag5);
    EXPECT_EQ(r.Word6, 0x5566);
    EXPECT_EQ(r.Word8, 0x7788);
    EXPECT_EQ(r.Word10, 0x99AA);
    EXPECT_EQ(r.Byte12, 0xEE);
    // Because Packed prefills with 0xCC, an exact match means Pack writes all 13 bytes, including
    // the zero at byte 5.
    EXPECT_EQ(Packed(r), wire);
}

TEST(Sensor2Reports, DisplayFieldsShareByteFour)
{
    // Byte 4 = 0xF9 = 1111 1001: the low four bits give Field4Low 9, bits 4-5 give Field4High 3,
    // and bits 6 and 7 are the two flags. Byte 5 = 0x0A sets bits 1 and 3.
    const Bytes8 wire = {0x0D, 0x01, 0x00, 0x05, 0xF9, 0x0A, 0x00, 0x00,
                         0x11, 0x00, 0x22, 0x00, 0x33, 0x00, 0x44, 0x00};
    DisplayReport r = Unpacked<DisplayReport>(wire);
    EXPECT_EQ(r.Field4Low, 9);
    EXPECT_EQ(r.Field4High, 3);
    EXPECT_TRUE(r.Flag4_6 && r.Flag4_7);
    EXPECT_TRUE(!r.Flag5_0 && r.Flag5_1 && !r.Flag5_2 && r.Flag5_3);
    EXPECT_EQ(r.Word8, 0x11);
    EXPECT_EQ(r.Word14, 0x44);
    EXPECT_EQ(Packed(r), wire);

    // Out-of-range values keep to their own bits.
    DisplayReport wide;
    // 0x1F is cut to four bits (0xF) and 7 to two bits (3), so byte 4 becomes (3 << 4) | 0xF =
    // 0x3F with the flag bits left clear.
    wide.Field4Low = 0x1F;
    wide.Field4High = 7;
    EXPECT_EQ(Packed(wide)[4], 0x3F);
    EXPECT_EQ(Unpacked<DisplayReport>(Packed(wide)).Field4High, 3);
}

TEST(Sensor2Reports, MagCalibrationCarriesThreeRows)
{
    MagCalibrationReport r;
    r.Version = 1;
    r.Calibration.M[0][0] = 1.5f;
    r.Calibration.M[0][1] = -0.25f;
    r.Calibration.M[0][3] = 0.00019f; // truncated toward zero
    r.Calibration.M[1][3] = -0.00019f;
    r.Calibration.M[3][0] = 9.0f; // row 3 does not travel
    Bytes8 b(MagCalibrationReportCodec::PacketSize, 0xCC);
    MagCalibrationReportCodec::Pack(r, b.data());
    EXPECT_EQ(b[0], 0x0E);
    EXPECT_EQ(b[3], 1);
    // Entries go out as 32-bit ten-thousandths, truncated: 1.5 gives 15000, -0.25 gives -2500, and
    // 0.00019 gives 1.9 and so 1. Rows 0-2 follow the 4-byte header at 16 bytes each, so row r,
    // column c sits at 4 + 16r + 4c.
    EXPECT_EQ(Le32(b, 4), 15000);
    EXPECT_EQ(Le32(b, 8), -2500);
    EXPECT_EQ(Le32(b, 16), 1);
    EXPECT_EQ(Le32(b, 20 + 12), -1);
    EXPECT_EQ(Le32(b, 48), 0); // row 2, column 3: the last bytes of the report
    EXPECT_EQ(Le32(b, 20), 0);      // row 1, column 0
    EXPECT_EQ(Le32(b, 36 + 8), 10000); // row 2, column 2

    MagCalibrationReport back;
    MagCalibrationReportCodec::Unpack(b.data(), &back);
    EXPECT_FLOAT_EQ(back.Calibration.M[0][0], 1.5f);
    EXPECT_FLOAT_EQ(back.Calibration.M[0][3], 0.0001f);
    EXPECT_EQ(back.Calibration.M[3][0], 0.0f);
    EXPECT_EQ(back.Calibration.M[3][3], 1.0f);

    // Version 0 with all-zero rows: no calibration, rows 0-2 read as zeros and row 3 as identity.
    Bytes8 none(MagCalibrationReportCodec::PacketSize, 0);
    none[0] = 0x0E;
    MagCalibrationReport empty(0, 7);
    MagCalibrationReportCodec::Unpack(none.data(), &empty);
    EXPECT_EQ(empty.Version, 0);
    EXPECT_EQ(empty.Calibration.M[0][0], 0.0f);
    EXPECT_EQ(empty.Calibration.M[3][3], 1.0f);
}

TEST(Sensor2Reports, PositionWriteMirrorsRoundsAndClamps)
{
    struct Case
    {
        Vector3f Position, Normal;
        float Angle0, Angle1;
        SInt32 X, Y, Z;       // micrometres on the wire
        SInt16 Nx, Ny, Nz;
        UInt8 A0, A1;
    } cases[] = {
        // x and z mirrored; halves and fractions to the nearest integer.
        {{0.0015f, -0.002f, 0.25f}, {0, 0, 0}, 0.0f, 0.0f, -1500, -2000, -250000, 0, 0, 0, 0, 0},
        {{-1.6e-6f, 1.6e-6f, 0}, {0, 2, 0}, 0.5f, 1.0f, 2, 2, 0, 0, 32767, 0, 57, 115},
        // Angles beyond 255 half-degrees and negative ones are held to the byte.
        {{0, 0, 0}, {3, 0, 4}, 3.0f, -0.1f, 0, 0, 0, -19660, 0, -26214, 255, 0},
        // Beyond the 32-bit range: held to +-(2^31 - 1) before mirroring.
        {{1e6f, -1e6f, std::nanf("")}, {-1, 0, 0}, std::nanf(""), 0.0f, -2147483647, -2147483647, 0, 32767, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        PositionCalibrationReport r;
        r.Position = c.Position;
        r.Normal = c.Normal;
        r.Angle0 = c.Angle0;
        r.Angle1 = c.Angle1;
        r.Index = 3;
        r.Count = 9;
        r.EntryType = 1;
        // Traced through the cases: 0.0015 m is 1500 um, sent as -1500, while y keeps its sign.
        // The normal (3, 0, 4) has length 5, and 0.6 and 0.8 times 32767 give 19660.2 and 26213.6,
        // sent as -19660 and -26214. 0.5 rad is 57.3 half-degrees and goes out as 57, while 3.0
        // rad is 343.8 and is held at 255. A NaN position or angle gives 0.
        Bytes8 b = Packed(r);
        EXPECT_EQ(Le32(b, 4), c.X);
        EXPECT_EQ(Le32(b, 8), c.Y);
        EXPECT_EQ(Le32(b, 12), c.Z);
        EXPECT_EQ(Le16(b, 16), c.Nx);
        EXPECT_EQ(Le16(b, 18), c.Ny);
        EXPECT_EQ(Le16(b, 20), c.Nz);
        EXPECT_EQ(b[22], c.A0);
        EXPECT_EQ(b[23], c.A1);
        EXPECT_EQ(Le16(b, 24), 3);
        EXPECT_EQ(Le16(b, 26), 9);
        EXPECT_EQ(Le16(b, 28), 1);
    }
}

TEST(Sensor2Reports, PositionReadMirrorsScalesAndDefaultsTheAngles)
{
    Bytes8 b(PositionCalibrationReport::PacketSize, 0);
    b[0] = 0x0F;
    b[3] = 2;
    auto put32 = [&](int at, SInt32 v) { for (int i = 0; i < 4; i++) b[at + i] = UInt8(UInt32(v) >> (8 * i)); };
    auto put16 = [&](int at, SInt16 v) { b[at] = UInt8(v), b[at + 1] = UInt8(UInt16(v) >> 8); };
    put32(4, 1500);
    put32(8, -2000);
    put32(12, -250000);
    put16(16, 0);
    put16(18, 0);
    put16(20, 100);
    // Reading divides by 10^6 and negates x and z, so 1500 gives -0.0015 and -250000 gives 0.25.
    // The normal (0, 0, 100) comes back at unit length with z negated, as (0, 0, -1).
    PositionCalibrationReport r = Unpacked<PositionCalibrationReport>(b);
    EXPECT_EQ(r.Version, 2u);
    EXPECT_FLOAT_EQ(r.Position.x, -0.0015f);
    EXPECT_FLOAT_EQ(r.Position.y, -0.002f);
    EXPECT_FLOAT_EQ(r.Position.z, 0.25f);
    EXPECT_EQ(r.Normal, Vector3f(0, 0, -1));
    // Both angle bytes 0: 80 and 70 degrees.
    EXPECT_FLOAT_EQ(r.Angle0, 1.3962634f);
    EXPECT_FLOAT_EQ(r.Angle1, 1.2217305f);

    // With byte 22 set, the defaults no longer apply: 90 half-degrees is 45 degrees, and byte 23,
    // still 0, now reads as 0 rad.
    b[22] = 90; // 45 degrees
    EXPECT_FLOAT_EQ(Unpacked<PositionCalibrationReport>(b).Angle0, 0.7853981f);
    EXPECT_EQ(Unpacked<PositionCalibrationReport>(b).Angle1, 0.0f);
}

TEST(Sensor2Reports, PositionReadMirrorsTheMostNegativeRawValues)
{
    // -32768 and -2^31 mirror to the positive side, not back onto themselves.
    Bytes8 b(PositionCalibrationReport::PacketSize, 0);
    b[0] = 0x0F;
    // Negating an int32 -2^31 or an int16 -32768 does not fit the type. The expected results are
    // +2^31 um = 2147.483648 m and a unit normal pointing the opposite way.
    b[4] = 0x00, b[5] = 0x00, b[6] = 0x00, b[7] = 0x80;    // x = -2^31
    b[12] = 0x00, b[13] = 0x00, b[14] = 0x00, b[15] = 0x80; // z = -2^31
    b[16] = 0x00, b[17] = 0x80;                             // normal x = -32768
    PositionCalibrationReport r = Unpacked<PositionCalibrationReport>(b);
    EXPECT_FLOAT_EQ(r.Position.x, 2147.483648f);
    EXPECT_FLOAT_EQ(r.Position.z, 2147.483648f);
    EXPECT_EQ(r.Normal, Vector3f(1, 0, 0));

    b[16] = 0x00, b[17] = 0x00;
    b[20] = 0x00, b[21] = 0x80; // normal z = -32768
    EXPECT_EQ(Unpacked<PositionCalibrationReport>(b).Normal, Vector3f(0, 0, 1));
}

TEST(Sensor2Reports, TemperatureTruncatesTowardZero)
{
    TemperatureReport r;
    r.Version = 2;
    r.NumBins = 4;
    r.Bin = 1;
    r.NumSamples = 3;
    r.Sample = 2;
    // Temperatures go out as hundredths truncated toward zero, so 35.0 gives 3500 and -12.345
    // gives -1234, not -1235. On reading they come back as 35.0 and -12.34.
    r.TargetTemperature = 35.0;
    r.ActualTemperature = -12.345;
    r.Time = 0x5A5B5C5D;
    // Offsets go out as ten-thousandths through the sensor triple at byte 16. 0.00005 becomes 0.5
    // and then 0, -0.01239 becomes -123.9 and then -123, and 0.5 becomes 5000.
    r.Offset = Vector3d(0.00005, -0.01239, 0.5);
    Bytes8 b = Packed(r);
    // Header layout: id 0x14, two zero bytes, then Version, NumBins, Bin, NumSamples and Sample,
    // one byte each.
    EXPECT_EQ((Bytes8(b.begin(), b.begin() + 8)), (Bytes8{0x14, 0, 0, 2, 4, 1, 3, 2}));
    EXPECT_EQ(Le16(b, 8), 3500);
    EXPECT_EQ(Le16(b, 10), -1234);
    EXPECT_EQ(UInt32(Le32(b, 12)), 0x5A5B5C5Du);
    SInt32 x, y, z;
    UnpackSensorTriple(b.data() + 16, &x, &y, &z);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, -123);
    EXPECT_EQ(z, 5000);

    TemperatureReport back = Unpacked<TemperatureReport>(b);
    EXPECT_EQ(back.Bin, 1);
    EXPECT_EQ(back.Sample, 2);
    EXPECT_DOUBLE_EQ(back.TargetTemperature, 35.0);
    EXPECT_DOUBLE_EQ(back.ActualTemperature, -12.34);
    EXPECT_DOUBLE_EQ(back.Offset.y, -0.0123);
    EXPECT_EQ(back.Time, 0x5A5B5C5Du);
}

TEST(Sensor2Reports, GyroOffsetScalesInSinglePrecision)
{
    Bytes8 b(GyroOffsetReport::PacketSize, 0);
    b[0] = 0x15;
    b[1] = 0x02;
    b[3] = 1;
    PackSensorTriple(b.data() + 4, 100, -200, 300);
    b[12] = 0xF6, b[13] = 0x09; // 2550
    GyroOffsetReport r = Unpacked<GyroOffsetReport>(b);
    EXPECT_EQ(r.CommandId, 2);
    EXPECT_EQ(r.Version, 1u);
    // Exact equality needs the count multiplied by 1e-4 held as a float, which widens to
    // 9.9999997473787516e-05. A double 1e-4 would not match. Bytes 12-13, 0x09F6, are 2550
    // hundredths, or 25.5.
    EXPECT_EQ(r.Offset.x, 100 * 9.9999997473787516e-05);
    EXPECT_EQ(r.Offset.y, -200 * 9.9999997473787516e-05);
    EXPECT_DOUBLE_EQ(r.Temperature, 25.5);
}

TEST(Sensor2Reports, PlainRecordsKeepTheirOffsets)
{
    KeepAliveMuxReport mux;
    mux.InReport = 0x0B;
    mux.KeepAliveIntervalMs = 10000;
    EXPECT_EQ(Packed(mux), (Bytes8{0x11, 0x00, 0x00, 0x0B, 0x10, 0x27}));

    CustomPatternReport pattern;
    pattern.CommandId = 0x0102;
    pattern.Byte3 = 3;
    pattern.Dword4 = 0x07060504;
    pattern.Word8 = 0x0908;
    pattern.Word10 = 0x0B0A;
    EXPECT_EQ(Packed(pattern), (Bytes8{0x10, 2, 1, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B}));

    ManufacturingReport m;
    m.Byte3 = 3, m.Byte4 = 4, m.Byte5 = 5, m.Word6 = 0x0706, m.Dword8 = 0x0B0A0908, m.Dword12 = 0x0F0E0D0C;
    EXPECT_EQ(Packed(m), (Bytes8{0x12, 0, 0, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
    ManufacturingReport mb = Unpacked<ManufacturingReport>(Packed(m));
    EXPECT_EQ(mb.Dword12, m.Dword12);
    EXPECT_EQ(mb.Word6, m.Word6);

    UUIDReport u;
    for (int i = 0; i < UUIDReport::UUIDSize; i++)
        u.UUID[i] = UInt8('A' + i);
    Bytes8 ub = Packed(u);
    EXPECT_EQ(ub[3], 'A');
    EXPECT_EQ(ub[22], 'T');
    EXPECT_EQ(Unpacked<UUIDReport>(ub).UUID[19], 'T');

    LensDistortionReport lens;
    lens.Byte3 = 3, lens.Byte4 = 4, lens.Byte5 = 5, lens.Word6 = 6, lens.Word8 = 8, lens.Word10 = 10;
    for (int i = 0; i < 11; i++)
        lens.Values12[i] = UInt16(0x100 + i);
    for (int i = 0; i < 6; i++)
        lens.Values34[i] = UInt16(0x200 + i);
    // Values12 fills bytes 12-33 with 11 words and Values34 fills bytes 34-45 with 6. The 18 bytes
    // from 46 on come out zero rather than the 0xCC prefill.
    Bytes8 lb = Packed(lens);
    EXPECT_EQ(lb[0], 0x16);
    EXPECT_EQ(Le16(lb, 12), 0x100);
    EXPECT_EQ(Le16(lb, 32), 0x10A);
    EXPECT_EQ(Le16(lb, 34), 0x200);
    EXPECT_EQ(Le16(lb, 44), 0x205);
    EXPECT_EQ(Bytes8(lb.begin() + 46, lb.end()), Bytes8(18, 0));
    LensDistortionReport lback = Unpacked<LensDistortionReport>(lb);
    EXPECT_EQ(lback.Values34[5], 0x205);
    EXPECT_EQ(lback.Word10, 10);
}
