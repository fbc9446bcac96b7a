#pragma once
// Byte layouts of the feature reports both tracker sensor generations share,
// and the 21-bit packed vector their reports use. Pure value code.

#include "DeviceLayer/TAV_Device.h"
#include "Foundation/TAV_Types.h"
#include "Foundation/TAV_Math.h"

namespace TAV {

// Three signed 21-bit integers in 8 bytes, big endian at bit level.
void UnpackSensorTriple(const UInt8* buffer, SInt32* x, SInt32* y, SInt32* z);
void PackSensorTriple(UInt8* buffer, SInt32 x, SInt32 y, SInt32 z);

// Report 2: coordinate frame, calibration switches, rate and keep-alive.
struct SensorConfigImpl
{
    enum { PacketSize = 7, ReportId = 2 };
    enum
    {
        Flag_SensorFrame = 0x40,
        Flag_Calibration = 0x0C,
    };

    UInt8 Buffer[PacketSize];
    UInt16 CommandId;
    UInt16 PacketInterval;
    UInt16 KeepAliveIntervalMs;
    UInt8 Flags;

    SensorConfigImpl();

    void Pack();
    void Unpack();

    void SetSensorFrame(bool sensorFrame);
    bool IsSensorFrame() const;
    void SetCalibration(bool enabled);
    bool IsCalibration() const;

    // Samples per second to the interval field. 0 means 500; the rate is
    // held to [4, 1000] so the interval always fits its report byte.
    static UInt16 RateToPacketInterval(UInt32 rate);
    static UInt32 PacketIntervalToRate(UInt16 packetInterval);
};

// Report 3: factory accelerometer and gyro offsets and matrices.
struct SensorFactoryCalibrationImpl
{
    enum { PacketSize = 69, ReportId = 3 };

    UInt8 Buffer[PacketSize];
    Vector3f AccelOffset;
    Vector3f GyroOffset;
    Matrix4f AccelMatrix;
    Matrix4f GyroMatrix;
    float Temperature;

    SensorFactoryCalibrationImpl();

    // Neither touches the command id in bytes 1-2, so a read-modify-write
    // sends back what the device gave.
    void Pack();
    void Unpack();
};

// Report 4: full-scale settings of the three sensors.
struct SensorRangeImpl
{
    enum { PacketSize = 8, ReportId = 4 };

    UInt8 Buffer[PacketSize];
    UInt16 CommandId;
    UInt16 AccelScale; // g
    UInt16 GyroScale;  // degrees per second
    UInt16 MagScale;   // milligauss

    SensorRangeImpl();

    // Picks the smallest supported scales that reach the request.
    void Pack(const SensorRange& range, UInt16 commandId = 0);
    void PackFields();
    void Unpack();

    SensorRange GetSensorRange() const;
    static SensorRange GetMaxSensorRange();
};

// Report 8: keeps the sensor streaming for the given time.
struct SensorKeepAliveImpl
{
    enum { PacketSize = 5, ReportId = 8 };

    UInt8 Buffer[PacketSize];
    UInt16 CommandId;
    UInt16 KeepAliveIntervalMs;

    SensorKeepAliveImpl();

    void Pack(UInt16 intervalMs, UInt16 commandId = 0);
    void Unpack();
};

// Report 9: display information of the first generation.
struct SensorDisplayInfoImpl
{
    enum { PacketSize = 56, ReportId = 9 };

    UInt8 Buffer[PacketSize];
    UInt16 CommandId;
    UInt8 DistortionType;
    UInt16 Value16[2];
    float Value32[4];     // micro-units scaled to units
    float NotCarried[8];  // values this report does not hold: -1

    SensorDisplayInfoImpl();

    void Unpack();
};

// Report 10: the 12 serial-number bytes.
struct SerialReport
{
    enum { PacketSize = 15, ReportId = 10, SerialSize = 12 };

    UInt16 CommandId;
    UInt8 SerialNumberValue[SerialSize];

    SerialReport();

    // Fills a PacketSize buffer from the record.
    void Pack(UInt8* buffer) const;
    // Reads the record back from a PacketSize buffer.
    void Unpack(const UInt8* buffer);
};

} // namespace TAV
