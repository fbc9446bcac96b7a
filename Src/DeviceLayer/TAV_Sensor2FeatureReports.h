#pragma once
// Feature reports 0x0C-0x16 of the second-generation tracker sensor: each
// record with its report id, length, and the conversion to and from the
// report's bytes. Pure value code. Positional names (Byte3, Word8, Flag0)
// are carried without being interpreted.

#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_Types.h"

namespace TAV {

struct MagCalibrationReport;

struct TrackingReport
{
    enum { PacketSize = 13, ReportId = 0x0C };

    UInt16 CommandId = 0;
    UInt16 Word6 = 0;
    UInt16 Word8 = 0;
    UInt16 Word10 = 0;
    UInt8 Byte12 = 0;
    UInt8 Byte3 = 0;
    bool Flag0 = false, Flag1 = false, Flag2 = false, Flag3 = false, Flag4 = false, Flag5 = false;

    void Pack(UInt8* buffer) const;
    void Unpack(const UInt8* buffer);
};

struct DisplayReport
{
    enum { PacketSize = 16, ReportId = 0x0D };

    UInt16 CommandId = 0;
    UInt8 Byte3 = 0;
    SInt32 Field4Low = 0;  // 4 bits on the wire
    SInt32 Field4High = 0; // 2 bits on the wire
    bool Flag4_6 = false, Flag4_7 = false;
    bool Flag5_0 = false, Flag5_1 = false, Flag5_2 = false, Flag5_3 = false;
    UInt16 Word8 = 0;
    UInt16 Word10 = 0;
    UInt16 Word12 = 0;
    UInt16 Word14 = 0;

    void Pack(UInt8* buffer) const;
    void Unpack(const UInt8* buffer);
};

// Report 0x0E, the magnetometer calibration stored on the sensor. Only
// rows 0-2 travel; row 3 reads back as 0, 0, 0, 1.
struct MagCalibrationReportCodec
{
    enum { PacketSize = 52, ReportId = 0x0E };

    static void Pack(const MagCalibrationReport& report, UInt8* buffer);
    static void Unpack(const UInt8* buffer, MagCalibrationReport* report);
};

// One entry of the sensor's list of tracking positions; x and z are
// mirrored on the wire.
struct PositionCalibrationReport
{
    enum { PacketSize = 30, ReportId = 0x0F };

    UInt16 CommandId = 0;
    UInt32 Version = 0;
    Vector3f Position; // metres
    Vector3f Normal;   // unit length or zero
    float Angle0 = 0;  // radians
    float Angle1 = 0;
    UInt16 Index = 0; // place in the list
    UInt16 Count = 0; // entries in the list
    UInt32 EntryType = 0;

    void Pack(UInt8* buffer) const;
    void Unpack(const UInt8* buffer);
};

struct CustomPatternReport
{
    enum { PacketSize = 12, ReportId = 0x10 };

    UInt16 CommandId = 0;
    UInt8 Byte3 = 0;
    UInt32 Dword4 = 0;
    UInt16 Word8 = 0;
    UInt16 Word10 = 0;

    void Pack(UInt8* buffer) const;
    void Unpack(const UInt8* buffer);
};

// Which input report the sensor keeps sending, and for how long.
struct KeepAliveMuxReport
{
    enum { PacketSize = 6, ReportId = 0x11 };

    UInt16 CommandId = 0;
    UInt8 InReport = 0;
    UInt16 KeepAliveIntervalMs = 0;

    void Pack(UInt8* buffer) const;
    void Unpack(const UInt8* buffer);
};

struct ManufacturingReport
{
    enum { PacketSize = 16, ReportId = 0x12 };

    UInt16 CommandId = 0;
    UInt8 Byte3 = 0;
    UInt8 Byte4 = 0;
    UInt8 Byte5 = 0;
    UInt16 Word6 = 0;
    UInt32 Dword8 = 0;
    UInt32 Dword12 = 0;

    void Pack(UInt8* buffer) const;
    void Unpack(const UInt8* buffer);
};

struct UUIDReport
{
    enum { PacketSize = 23, ReportId = 0x13, UUIDSize = 20 };

    UInt16 CommandId = 0;
    UInt8 UUID[UUIDSize] = {};

    void Pack(UInt8* buffer) const;
    void Unpack(const UInt8* buffer);
};

// One slot of the gyro-offset-versus-temperature table: NumBins bins of
// NumSamples slots each.
struct TemperatureReport
{
    enum { PacketSize = 24, ReportId = 0x14 };

    UInt16 CommandId = 0;
    UInt8 Version = 0;
    UInt8 NumBins = 0;
    UInt8 Bin = 0;
    UInt8 NumSamples = 0;
    UInt8 Sample = 0;
    double TargetTemperature = 0; // degrees Celsius
    double ActualTemperature = 0; // 0 marks an empty slot
    UInt32 Time = 0;              // seconds since 1970
    Vector3d Offset;              // rad/s

    void Pack(UInt8* buffer) const;
    void Unpack(const UInt8* buffer);
};

// Read only. Version 0: no offset stored.
struct GyroOffsetReport
{
    enum { PacketSize = 18, ReportId = 0x15 };

    UInt16 CommandId = 0;
    UInt32 Version = 0;
    Vector3d Offset;      // rad/s
    double Temperature = 0; // degrees Celsius

    void Unpack(const UInt8* buffer);
};

struct LensDistortionReport
{
    enum { PacketSize = 64, ReportId = 0x16 };

    UInt16 CommandId = 0;
    UInt8 Byte3 = 0;
    UInt8 Byte4 = 0;
    UInt8 Byte5 = 0;
    UInt16 Word6 = 0;
    UInt16 Word8 = 0;
    UInt16 Word10 = 0;
    UInt16 Values12[11] = {};
    UInt16 Values34[6] = {};

    void Pack(UInt8* buffer) const;
    void Unpack(const UInt8* buffer);
};

} // namespace TAV
