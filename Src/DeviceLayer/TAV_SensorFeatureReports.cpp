/*
 * Packs and unpacks the sensor's feature reports: configuration (2), factory calibration (3),
 * range (4), keep-alive (8), display information (9) and serial number (10). Each class holds a
 * byte Buffer whose first byte is its report id. Pack writes the fields into it little-endian and
 * Unpack reads them back, so callers fetch a report, Unpack, change fields, Pack and send.
 * Calibration values travel as 21-bit signed triples packed into 8 bytes, with floats scaled and
 * clamped to fit.
 */
#include "DeviceLayer/TAV_SensorFeatureReports.h"

#include <cmath>
#include <cstring>

namespace TAV {

namespace {

// Little-endian: byte 0 is the low byte.
inline UInt16 DecodeUInt16(const UInt8* b) { return UInt16(b[0] | (b[1] << 8)); }
inline SInt16 DecodeSInt16(const UInt8* b) { return SInt16(DecodeUInt16(b)); }
inline UInt32 DecodeUInt32(const UInt8* b)
{
    return UInt32(b[0]) | (UInt32(b[1]) << 8) | (UInt32(b[2]) << 16) | (UInt32(b[3]) << 24);
}
inline void EncodeUInt16(UInt8* b, UInt16 v)
{
    b[0] = UInt8(v);
    b[1] = UInt8(v >> 8);
}

// Bit 20 is the sign: 0x1FFFFF gives -1, while 0x0FFFFF stays 1048575.
inline SInt32 SignExtend21(UInt32 v)
{
    v &= 0x1FFFFF;
    return (v & 0x100000) ? SInt32(v | 0xFFE00000u) : SInt32(v);
}

// Truncates toward zero after clamping, so out-of-range or NaN products
// never reach an undefined float-to-int conversion.
inline SInt32 ClampToInt(double v, double lo, double hi)
{
    // Values below lo and NaN both give lo, since v > 0 is false for NaN.
    if (!(v >= lo)) // also catches NaN
        return v > 0 ? SInt32(hi) : SInt32(lo);
    if (v > hi)
        return SInt32(hi);
    return SInt32(v);
}

// The range of a 21-bit signed value.
const double Triple21Min = -1048576.0;
const double Triple21Max = 1048575.0;
// Matrix elements travel as deviations from identity in units of 1/1048575.
const float MatrixScale = 1048575.0f;

void SetIdentity(Matrix4f& m)
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            m.M[r][c] = (r == c) ? 1.0f : 0.0f;
}

// Acceleration and rotation requests converted into the report's unit:
// negative truncations count as out of range and pick the largest scale,
// as do values beyond 16 bits.
UInt16 ToScaleUnits(float request, double factor)
{
    // Example: 8 × 57.29578 = 458.37 truncates to 458.
    double v = std::trunc(double(request) * factor);
    if (!(v >= 0.0) || v > 65535.0)
        return 0xFFFF;
    return UInt16(v);
}

} // namespace

// ---- packed triple

void UnpackSensorTriple(const UInt8* b, SInt32* x, SInt32* y, SInt32* z)
{
    // Three 21-bit fields fill the first 63 bits of 8 bytes, most significant bit first: x takes
    // bits 0-20, y 21-41 and z 42-62.
    UInt32 xv = (UInt32(b[0]) << 13) | (UInt32(b[1]) << 5) | (UInt32(b[2]) >> 3);
    UInt32 yv = (UInt32(b[2] & 0x07) << 18) | (UInt32(b[3]) << 10) | (UInt32(b[4]) << 2) | (UInt32(b[5]) >> 6);
    UInt32 zv = (UInt32(b[5] & 0x3F) << 15) | (UInt32(b[6]) << 7) | (UInt32(b[7]) >> 1);
    *x = SignExtend21(xv);
    *y = SignExtend21(yv);
    *z = SignExtend21(zv);
}

void PackSensorTriple(UInt8* b, SInt32 x, SInt32 y, SInt32 z)
{
    // Masking to 21 bits keeps the two's-complement pattern of negative values. Larger magnitudes
    // would wrap, so the callers here clamp with ClampToInt first.
    UInt32 xv = UInt32(x) & 0x1FFFFF;
    UInt32 yv = UInt32(y) & 0x1FFFFF;
    UInt32 zv = UInt32(z) & 0x1FFFFF;
    b[0] = UInt8(xv >> 13);
    b[1] = UInt8(xv >> 5);
    b[2] = UInt8(((xv << 3) & 0xF8) | ((yv >> 18) & 0x07));
    b[3] = UInt8(yv >> 10);
    b[4] = UInt8(yv >> 2);
    b[5] = UInt8(((yv << 6) & 0xC0) | ((zv >> 15) & 0x3F));
    b[6] = UInt8(zv >> 7);
    // The low bit of byte 7 is always written as 0.
    b[7] = UInt8((zv << 1) & 0xFE);
}

// ---- configuration, report 2

SensorConfigImpl::SensorConfigImpl()
    : CommandId(0), PacketInterval(0), KeepAliveIntervalMs(0), Flags(0)
{
    // All other bytes start zeroed.
    std::memset(Buffer, 0, sizeof(Buffer));
    Buffer[0] = ReportId;
}

void SensorConfigImpl::Pack()
{
    Buffer[0] = ReportId;
    // Command id at bytes 1-2, flags at 3, packet interval at 4, keep-alive interval at 5-6.
    EncodeUInt16(Buffer + 1, CommandId);
    Buffer[3] = Flags;
    // Only the low byte of PacketInterval is sent; RateToPacketInterval keeps it at 249 or below.
    Buffer[4] = UInt8(PacketInterval);
    EncodeUInt16(Buffer + 5, KeepAliveIntervalMs);
}

void SensorConfigImpl::Unpack()
{
    CommandId = DecodeUInt16(Buffer + 1);
    Flags = Buffer[3];
    PacketInterval = Buffer[4];
    KeepAliveIntervalMs = DecodeUInt16(Buffer + 5);
}

void SensorConfigImpl::SetSensorFrame(bool sensorFrame)
{
    if (sensorFrame)
        Flags |= Flag_SensorFrame;
    else
        Flags &= UInt8(~Flag_SensorFrame);
}

bool SensorConfigImpl::IsSensorFrame() const { return (Flags & Flag_SensorFrame) != 0; }

void SensorConfigImpl::SetCalibration(bool enabled)
{
    if (enabled)
        Flags |= Flag_Calibration;
    else
        Flags &= 0xF3;
}

bool SensorConfigImpl::IsCalibration() const { return (Flags & Flag_Calibration) == Flag_Calibration; }

UInt16 SensorConfigImpl::RateToPacketInterval(UInt32 rate)
{
    // Rate 0 means the default 500, and other rates are clamped to 4-1000: 500 gives 1 and 1000
    // gives 0.
    if (rate == 0)
        rate = 500;
    else if (rate > 1000)
        rate = 1000;
    else if (rate < 4)
        rate = 4; // 1000 / 4 - 1 = 249 still fits the report byte
    return UInt16(1000 / rate - 1);
}

UInt32 SensorConfigImpl::PacketIntervalToRate(UInt16 packetInterval)
{
    // Inverse of RateToPacketInterval up to integer division: rate 300 becomes interval 2, which
    // reads back as 333.
    return 1000u / (UInt32(packetInterval) + 1u);
}

// ---- factory calibration, report 3

SensorFactoryCalibrationImpl::SensorFactoryCalibrationImpl()
    : AccelOffset(0, 0, 0), GyroOffset(0, 0, 0), Temperature(0)
{
    std::memset(Buffer, 0, sizeof(Buffer));
    Buffer[0] = ReportId;
    SetIdentity(AccelMatrix);
    SetIdentity(GyroMatrix);
}

void SensorFactoryCalibrationImpl::Pack()
{
    Buffer[0] = ReportId;
    auto offset = [](const Vector3f& v, UInt8* out) {
        PackSensorTriple(out,
                         ClampToInt(double(v.x * 10000.0f), Triple21Min, Triple21Max),
                         ClampToInt(double(v.y * 10000.0f), Triple21Min, Triple21Max),
                         ClampToInt(double(v.z * 10000.0f), Triple21Min, Triple21Max));
    };
    auto matrix = [](const Matrix4f& m, UInt8* out) {
        for (int r = 0; r < 3; r++)
        {
            SInt32 v[3];
            for (int c = 0; c < 3; c++)
            {
                // Diagonal elements are stored minus one, so the identity packs to all zeros.
                float e = (r == c) ? m.M[r][c] - 1.0f : m.M[r][c];
                v[c] = ClampToInt(double(e * MatrixScale), Triple21Min, Triple21Max);
            }
            PackSensorTriple(out + 8 * r, v[0], v[1], v[2]);
        }
    };
    // Offsets, scaled by 10000, go at bytes 3 and 11. The 3×3 parts of the two matrices go in
    // three 8-byte rows at 19 and 43, and temperature goes at 67.
    offset(AccelOffset, Buffer + 3);
    offset(GyroOffset, Buffer + 11);
    matrix(AccelMatrix, Buffer + 19);
    matrix(GyroMatrix, Buffer + 43);
    // Temperature in hundredths, clamped to signed 16 bits.
    SInt32 t = ClampToInt(double(Temperature * 100.0f), -32768.0, 32767.0);
    EncodeUInt16(Buffer + 67, UInt16(SInt16(t)));
}

void SensorFactoryCalibrationImpl::Unpack()
{
    SInt32 x, y, z;
    UnpackSensorTriple(Buffer + 3, &x, &y, &z);
    AccelOffset = Vector3f(float(x) * 1e-4f, float(y) * 1e-4f, float(z) * 1e-4f);
    UnpackSensorTriple(Buffer + 11, &x, &y, &z);
    GyroOffset = Vector3f(float(x) * 1e-4f, float(y) * 1e-4f, float(z) * 1e-4f);

    auto matrix = [](const UInt8* in, Matrix4f& m) {
        // The fourth row and column stay identity; only the 3×3 part is in the report.
        SetIdentity(m);
        for (int r = 0; r < 3; r++)
        {
            SInt32 v[3];
            UnpackSensorTriple(in + 8 * r, &v[0], &v[1], &v[2]);
            for (int c = 0; c < 3; c++)
                m.M[r][c] = float(double(v[c]) / 1048575.0);
            m.M[r][r] += 1.0f;
        }
    };
    matrix(Buffer + 19, AccelMatrix);
    matrix(Buffer + 43, GyroMatrix);
    Temperature = float(DecodeSInt16(Buffer + 67)) / 100.0f;
}

// ---- range, report 4

SensorRangeImpl::SensorRangeImpl() : CommandId(0), AccelScale(0), GyroScale(0), MagScale(0)
{
    std::memset(Buffer, 0, sizeof(Buffer));
    Buffer[0] = ReportId;
}

void SensorRangeImpl::Pack(const SensorRange& range, UInt16 commandId)
{
    // The factors are the inverses of those in GetSensorRange: 0.10193679 is 1/9.81 and 57.29578
    // is 1/0.017453292.
    UInt16 accel = ToScaleUnits(range.MaxAcceleration, 0.10193679f);
    UInt16 gyro = ToScaleUnits(range.MaxRotationRate, 57.29578f);
    UInt16 mag = ToScaleUnits(range.MaxMagneticField, 1000.0f);

    // Each scale is the smallest supported one at or above the request: a magnetic field of 2.5
    // gives 2500, and 1.0 gives 1300.
    AccelScale = accel <= 2 ? 2 : accel <= 4 ? 4 : accel <= 8 ? 8 : 16;
    GyroScale = gyro <= 250 ? 250 : gyro <= 500 ? 500 : gyro <= 1000 ? 1000 : 2000;
    MagScale = mag <= 880 ? 880 : mag <= 1300 ? 1300 : mag <= 1900 ? 1900 : 2500;
    CommandId = commandId;
    PackFields();
}

void SensorRangeImpl::PackFields()
{
    Buffer[0] = ReportId;
    EncodeUInt16(Buffer + 1, CommandId);
    Buffer[3] = UInt8(AccelScale);
    EncodeUInt16(Buffer + 4, GyroScale);
    EncodeUInt16(Buffer + 6, MagScale);
}

void SensorRangeImpl::Unpack()
{
    CommandId = DecodeUInt16(Buffer + 1);
    AccelScale = Buffer[3];
    GyroScale = DecodeUInt16(Buffer + 4);
    MagScale = DecodeUInt16(Buffer + 6);
}

SensorRange SensorRangeImpl::GetSensorRange() const
{
    // Turns the chosen scales back into the request's units, so a range read back is the one the
    // sensor actually uses.
    return SensorRange(float(AccelScale) * 9.81f, float(GyroScale) * 0.017453292f, float(MagScale) * 0.001f);
}

SensorRange SensorRangeImpl::GetMaxSensorRange()
{
    // The largest scales in those units: 16 × 9.81, 2000 × 0.017453292 and 2500 × 0.001.
    return SensorRange(156.96f, 34.906586f, 2.5f);
}

// ---- keep-alive, report 8

SensorKeepAliveImpl::SensorKeepAliveImpl() : CommandId(0), KeepAliveIntervalMs(0)
{
    std::memset(Buffer, 0, sizeof(Buffer));
    Buffer[0] = ReportId;
}

void SensorKeepAliveImpl::Pack(UInt16 intervalMs, UInt16 commandId)
{
    CommandId = commandId;
    KeepAliveIntervalMs = intervalMs;
    Buffer[0] = ReportId;
    EncodeUInt16(Buffer + 1, CommandId);
    // Command id at bytes 1-2, interval at 3-4.
    EncodeUInt16(Buffer + 3, KeepAliveIntervalMs);
}

void SensorKeepAliveImpl::Unpack()
{
    CommandId = DecodeUInt16(Buffer + 1);
    KeepAliveIntervalMs = DecodeUInt16(Buffer + 3);
}

// ---- display information, report 9

SensorDisplayInfoImpl::SensorDisplayInfoImpl() : CommandId(0), DistortionType(0)
{
    std::memset(Buffer, 0, sizeof(Buffer));
    Buffer[0] = ReportId;
    Value16[0] = Value16[1] = 0;
    for (float& v : Value32)
        v = 0.0f;
    for (float& v : NotCarried)
        v = 0.0f;
}

void SensorDisplayInfoImpl::Unpack()
{
    CommandId = DecodeUInt16(Buffer + 1);
    DistortionType = Buffer[3];
    Value16[0] = DecodeUInt16(Buffer + 4);
    Value16[1] = DecodeUInt16(Buffer + 6);
    for (int i = 0; i < 4; i++)
        Value32[i] = float(double(DecodeUInt32(Buffer + 8 + 4 * i)) * 1e-6);
    // NotCarried reads no buffer bytes; every Unpack sets it to -1.
    for (float& v : NotCarried)
        v = -1.0f;
}

// ---- serial number, report 10

SerialReport::SerialReport() : CommandId(0)
{
    std::memset(SerialNumberValue, 0, sizeof(SerialNumberValue));
}

void SerialReport::Pack(UInt8* buffer) const
{
    // Zeroed first so the bytes after the serial number go out as zeros.
    std::memset(buffer, 0, PacketSize);
    buffer[0] = ReportId;
    EncodeUInt16(buffer + 1, CommandId);
    std::memcpy(buffer + 3, SerialNumberValue, SerialSize);
}

void SerialReport::Unpack(const UInt8* buffer)
{
    CommandId = DecodeUInt16(buffer + 1);
    // Copied raw with no terminator; GetSerialNumberAndUUID adds one.
    std::memcpy(SerialNumberValue, buffer + 3, SerialSize);
}

} // namespace TAV
