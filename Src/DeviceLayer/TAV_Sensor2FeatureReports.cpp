/*
 * Packs and unpacks the second-generation feature reports 0x0C to 0x16 into fixed-size
 * little-endian buffers. Each Pack zeroes the whole packet through Begin and writes the report id
 * at byte 0 and the command id at bytes 1-2. It then writes its fields at fixed offsets, and the
 * matching Unpack reads the same offsets, skipping byte 0. Physical values are stored as scaled
 * integers, and every float-to-int conversion goes through TruncateClamped or RoundClamped.
 */
#include "DeviceLayer/TAV_Sensor2FeatureReports.h"

#include "DeviceLayer/TAV_ReportBytes.h"
#include "DeviceLayer/TAV_SensorDevice.h"
#include "DeviceLayer/TAV_SensorFeatureReports.h"

#include <cmath>
#include <cstring>

namespace TAV {

using namespace ReportBytes;

namespace {

// Float-to-int conversions held to the target range first (NaN gives 0), so
// no value from a caller reaches an undefined conversion.
SInt32 TruncateClamped(double v, double lo, double hi)
{
    // NaN compares false both ways, so it has to be caught first.
    if (std::isnan(v))
        return 0;
    // Out-of-range values take the nearer bound and others drop their fraction toward zero: 3.7
    // gives 3, -3.7 gives -3, and 5e9 with the Int32 bounds gives 2147483647.
    return SInt32(v < lo ? lo : (v > hi ? hi : std::trunc(v)));
}

// Nearest integer, halves away from zero.
SInt32 RoundClamped(double v, double lo, double hi) { return TruncateClamped(std::round(v), lo, hi); }

// Both bounds are exactly representable in double, so they convert without loss.
const double Int32Min = -2147483648.0;
const double Int32Max = 2147483647.0;

// Zeroes the whole packet first, so any byte no field writes goes out as zero.
inline void Begin(UInt8* buffer, int size, int id, UInt16 commandId)
{
    std::memset(buffer, 0, size);
    buffer[0] = UInt8(id);
    EncodeUInt16(buffer + 1, commandId);
}

inline bool Bit(UInt8 byte, int bit) { return (byte >> bit) & 1; }

// Radians per half degree, since the angle bytes count half degrees.
const float HalfDegree = 0.5f * 0.017453292f;
const float DefaultAngle0 = 1.3962634f; // 80 degrees
const float DefaultAngle1 = 1.2217305f; // 70 degrees

} // namespace

// ---- 0x0C tracking

void TrackingReport::Pack(UInt8* b) const
{
    Begin(b, PacketSize, ReportId, CommandId);
    b[3] = Byte3;
    // Six flags sit in bits 0-5 of byte 4; bits 6-7 and byte 5 stay zero.
    b[4] = UInt8(Flag0 | (Flag1 << 1) | (Flag2 << 2) | (Flag3 << 3) | (Flag4 << 4) | (Flag5 << 5));
    EncodeUInt16(b + 6, Word6);
    EncodeUInt16(b + 8, Word8);
    EncodeUInt16(b + 10, Word10);
    b[12] = Byte12;
}

void TrackingReport::Unpack(const UInt8* b)
{
    CommandId = DecodeUInt16(b + 1);
    Byte3 = b[3];
    Flag0 = Bit(b[4], 0);
    Flag1 = Bit(b[4], 1);
    Flag2 = Bit(b[4], 2);
    Flag3 = Bit(b[4], 3);
    Flag4 = Bit(b[4], 4);
    Flag5 = Bit(b[4], 5);
    Word6 = DecodeUInt16(b + 6);
    Word8 = DecodeUInt16(b + 8);
    Word10 = DecodeUInt16(b + 10);
    Byte12 = b[12];
}

// ---- 0x0D display

void DisplayReport::Pack(UInt8* b) const
{
    Begin(b, PacketSize, ReportId, CommandId);
    b[3] = Byte3;
    // Masks keep each field inside its bits: Field4Low takes bits 0-3 (0x1F packs as 0xF),
    // Field4High bits 4-5, and the flags bits 6 and 7; bytes 6-7 stay zero.
    b[4] = UInt8((Field4Low & 0x0F) | ((Field4High & 3) << 4) | (Flag4_6 << 6) | (Flag4_7 << 7));
    b[5] = UInt8(Flag5_0 | (Flag5_1 << 1) | (Flag5_2 << 2) | (Flag5_3 << 3));
    EncodeUInt16(b + 8, Word8);
    EncodeUInt16(b + 10, Word10);
    EncodeUInt16(b + 12, Word12);
    EncodeUInt16(b + 14, Word14);
}

void DisplayReport::Unpack(const UInt8* b)
{
    CommandId = DecodeUInt16(b + 1);
    Byte3 = b[3];
    Field4Low = b[4] & 0x0F;
    Field4High = (b[4] >> 4) & 3;
    Flag4_6 = Bit(b[4], 6);
    Flag4_7 = Bit(b[4], 7);
    Flag5_0 = Bit(b[5], 0);
    Flag5_1 = Bit(b[5], 1);
    Flag5_2 = Bit(b[5], 2);
    Flag5_3 = Bit(b[5], 3);
    Word8 = DecodeUInt16(b + 8);
    Word10 = DecodeUInt16(b + 10);
    Word12 = DecodeUInt16(b + 12);
    Word14 = DecodeUInt16(b + 14);
}

// ---- 0x0E magnetometer calibration

void MagCalibrationReportCodec::Pack(const MagCalibrationReport& r, UInt8* b)
{
    Begin(b, PacketSize, ReportId, r.CommandId);
    b[3] = r.Version;
    // Only three rows of four go on the wire, 16 bytes per row from byte 4, each value multiplied
    // by 10000 and truncated: 1.23456 packs as 12345.
    for (int row = 0; row < 3; row++)
        for (int c = 0; c < 4; c++)
            EncodeUInt32(b + 4 + 16 * row + 4 * c,
                         UInt32(TruncateClamped(double(r.Calibration.M[row][c]) * 10000.0, Int32Min, Int32Max)));
}

void MagCalibrationReportCodec::Unpack(const UInt8* b, MagCalibrationReport* r)
{
    r->CommandId = DecodeUInt16(b + 1);
    r->Version = b[3];
    // Reset first, so the fourth row, which the packet does not carry, holds Matrix4f()'s default.
    r->Calibration = Matrix4f();
    for (int row = 0; row < 3; row++)
        for (int c = 0; c < 4; c++)
            r->Calibration.M[row][c] = float(DecodeSInt32(b + 4 + 16 * row + 4 * c)) * 0.0001f;
}

// ---- 0x0F position calibration

void PositionCalibrationReport::Pack(UInt8* b) const
{
    Begin(b, PacketSize, ReportId, CommandId);
    b[3] = UInt8(Version);
    // Negated after rounding and clamping to +-(2^31 - 1), so the mirror
    // image of every value exists.
    const double posMax = Int32Max;
    // Position is scaled by 1e6 and rounded, with x and z negated: x 0.5 packs as -500000.
    EncodeUInt32(b + 4, UInt32(-RoundClamped(double(Position.x) * 1e6, -posMax, posMax)));
    EncodeUInt32(b + 8, UInt32(RoundClamped(double(Position.y) * 1e6, -posMax, posMax)));
    EncodeUInt32(b + 12, UInt32(-RoundClamped(double(Position.z) * 1e6, -posMax, posMax)));

    // The normal is normalized, then each component is scaled to +-32767, with x and z negated as
    // for the position.
    Vector3f n = Normal.Normalized();
    EncodeUInt16(b + 16, UInt16(-RoundClamped(double(n.x) * 32767.0, -32767.0, 32767.0)));
    EncodeUInt16(b + 18, UInt16(RoundClamped(double(n.y) * 32767.0, -32767.0, 32767.0)));
    EncodeUInt16(b + 20, UInt16(-RoundClamped(double(n.z) * 32767.0, -32767.0, 32767.0)));

    // Radians to half degrees, clamped to a byte: 1.3962634 rad (80 degrees) packs as 160.
    b[22] = UInt8(RoundClamped(double(Angle0) * 2.0 * 57.29578, 0.0, 255.0));
    b[23] = UInt8(RoundClamped(double(Angle1) * 2.0 * 57.29578, 0.0, 255.0));
    EncodeUInt16(b + 24, Index);
    EncodeUInt16(b + 26, Count);
    EncodeUInt16(b + 28, UInt16(EntryType));
}

void PositionCalibrationReport::Unpack(const UInt8* b)
{
    CommandId = DecodeUInt16(b + 1);
    Version = b[3];
    // Negated in a wider type: the most negative raw value mirrors to its
    // positive counterpart instead of staying negative.
    Position.x = float(-double(DecodeSInt32(b + 4))) * 1e-6f;
    Position.y = float(DecodeSInt32(b + 8)) * 1e-6f;
    Position.z = float(-double(DecodeSInt32(b + 12))) * 1e-6f;
    // Renormalized after decoding, since the rounded integer components need not give unit length.
    Normal = Vector3f(-float(DecodeSInt16(b + 16)), float(DecodeSInt16(b + 18)), -float(DecodeSInt16(b + 20)))
                 .Normalized();
    Angle0 = float(b[22]) * HalfDegree;
    Angle1 = float(b[23]) * HalfDegree;
    // When both bytes are zero, the default angles replace the zero decodes.
    if (b[22] == 0 && b[23] == 0)
    {
        Angle0 = DefaultAngle0;
        Angle1 = DefaultAngle1;
    }
    Index = DecodeUInt16(b + 24);
    Count = DecodeUInt16(b + 26);
    EntryType = DecodeUInt16(b + 28);
}

// ---- 0x10 custom pattern

void CustomPatternReport::Pack(UInt8* b) const
{
    Begin(b, PacketSize, ReportId, CommandId);
    b[3] = Byte3;
    EncodeUInt32(b + 4, Dword4);
    EncodeUInt16(b + 8, Word8);
    EncodeUInt16(b + 10, Word10);
}

void CustomPatternReport::Unpack(const UInt8* b)
{
    CommandId = DecodeUInt16(b + 1);
    Byte3 = b[3];
    Dword4 = DecodeUInt32(b + 4);
    Word8 = DecodeUInt16(b + 8);
    Word10 = DecodeUInt16(b + 10);
}

// ---- 0x11 keep-alive multiplexer

void KeepAliveMuxReport::Pack(UInt8* b) const
{
    Begin(b, PacketSize, ReportId, CommandId);
    b[3] = InReport;
    // Interval in milliseconds at bytes 4-5, after the input report id.
    EncodeUInt16(b + 4, KeepAliveIntervalMs);
}

void KeepAliveMuxReport::Unpack(const UInt8* b)
{
    CommandId = DecodeUInt16(b + 1);
    InReport = b[3];
    KeepAliveIntervalMs = DecodeUInt16(b + 4);
}

// ---- 0x12 manufacturing

void ManufacturingReport::Pack(UInt8* b) const
{
    Begin(b, PacketSize, ReportId, CommandId);
    b[3] = Byte3;
    b[4] = Byte4;
    b[5] = Byte5;
    EncodeUInt16(b + 6, Word6);
    EncodeUInt32(b + 8, Dword8);
    EncodeUInt32(b + 12, Dword12);
}

void ManufacturingReport::Unpack(const UInt8* b)
{
    CommandId = DecodeUInt16(b + 1);
    Byte3 = b[3];
    Byte4 = b[4];
    Byte5 = b[5];
    Word6 = DecodeUInt16(b + 6);
    Dword8 = DecodeUInt32(b + 8);
    Dword12 = DecodeUInt32(b + 12);
}

// ---- 0x13 UUID

void UUIDReport::Pack(UInt8* b) const
{
    Begin(b, PacketSize, ReportId, CommandId);
    // UUIDSize raw bytes from byte 3; no terminator is written.
    std::memcpy(b + 3, UUID, UUIDSize);
}

void UUIDReport::Unpack(const UInt8* b)
{
    CommandId = DecodeUInt16(b + 1);
    std::memcpy(UUID, b + 3, UUIDSize);
}

// ---- 0x14 temperature

void TemperatureReport::Pack(UInt8* b) const
{
    Begin(b, PacketSize, ReportId, CommandId);
    b[3] = Version;
    b[4] = NumBins;
    b[5] = Bin;
    b[6] = NumSamples;
    b[7] = Sample;
    // Temperatures are packed as hundredths of a degree and offsets in units of 1e-4.
    EncodeUInt16(b + 8, UInt16(TruncateClamped(TargetTemperature * 100.0, Int32Min, Int32Max)));
    EncodeUInt16(b + 10, UInt16(TruncateClamped(ActualTemperature * 100.0, Int32Min, Int32Max)));
    EncodeUInt32(b + 12, Time);
    PackSensorTriple(b + 16, TruncateClamped(Offset.x * 10000.0, Int32Min, Int32Max),
                     TruncateClamped(Offset.y * 10000.0, Int32Min, Int32Max),
                     TruncateClamped(Offset.z * 10000.0, Int32Min, Int32Max));
}

void TemperatureReport::Unpack(const UInt8* b)
{
    CommandId = DecodeUInt16(b + 1);
    Version = b[3];
    NumBins = b[4];
    Bin = b[5];
    NumSamples = b[6];
    Sample = b[7];
    // Signed hundredths: raw 2534 gives 25.34 and raw 0xFFFF gives -0.01.
    TargetTemperature = DecodeSInt16(b + 8) * 0.01;
    ActualTemperature = DecodeSInt16(b + 10) * 0.01;
    Time = DecodeUInt32(b + 12);
    SInt32 x, y, z;
    UnpackSensorTriple(b + 16, &x, &y, &z);
    // Offsets come back in units of 1e-4, reversing Pack's scaling.
    Offset = Vector3d(x * 0.0001, y * 0.0001, z * 0.0001);
}

// ---- 0x15 gyro offset

void GyroOffsetReport::Unpack(const UInt8* b)
{
    CommandId = DecodeUInt16(b + 1);
    Version = b[3];
    SInt32 x, y, z;
    UnpackSensorTriple(b + 4, &x, &y, &z);
    // The float constant is widened to double, so the scale is the float nearest 1e-4 rather than
    // the double 1e-4 that TemperatureReport uses.
    const double scale = double(0.0001f);
    Offset = Vector3d(x * scale, y * scale, z * scale);
    // Temperature at bytes 12-13 in signed hundredths; this report is only read, never packed
    // here.
    Temperature = DecodeSInt16(b + 12) * 0.01;
}

// ---- 0x16 lens distortion

void LensDistortionReport::Pack(UInt8* b) const
{
    Begin(b, PacketSize, ReportId, CommandId);
    b[3] = Byte3;
    b[4] = Byte4;
    b[5] = Byte5;
    EncodeUInt16(b + 6, Word6);
    EncodeUInt16(b + 8, Word8);
    EncodeUInt16(b + 10, Word10);
    // Eleven 16-bit values fill bytes 12-33, then six more fill bytes 34-45.
    for (int i = 0; i < 11; i++)
        EncodeUInt16(b + 12 + 2 * i, Values12[i]);
    for (int i = 0; i < 6; i++)
        EncodeUInt16(b + 34 + 2 * i, Values34[i]);
}

void LensDistortionReport::Unpack(const UInt8* b)
{
    CommandId = DecodeUInt16(b + 1);
    Byte3 = b[3];
    Byte4 = b[4];
    Byte5 = b[5];
    Word6 = DecodeUInt16(b + 6);
    Word8 = DecodeUInt16(b + 8);
    Word10 = DecodeUInt16(b + 10);
    for (int i = 0; i < 11; i++)
        Values12[i] = DecodeUInt16(b + 12 + 2 * i);
    for (int i = 0; i < 6; i++)
        Values34[i] = DecodeUInt16(b + 34 + 2 * i);
}

} // namespace TAV
