#pragma once
// Input report 0x0B of the second-generation sensor: 64 bytes with up to two
// accelerometer and gyro samples, one magnetometer reading, and the times of
// the latest pixel read and camera event on the sensor's clock.

#include "Foundation/TAV_Types.h"

namespace TAV {

struct Sensor2InputReport
{
    enum { ReportId = 0x0B, PacketSize = 64, MaxSamples = 2 };
    enum Result
    {
        Sensor2Input_Decoded = 11,
        Sensor2Input_OtherReport = 256,
        Sensor2Input_SizeError = 257,
    };

    struct Sample
    {
        SInt32 Accel[3]; // 10^-4 m/s^2
        SInt32 Gyro[3];  // 10^-4 rad/s
    };

    SInt32 Decoded;
    UInt16 CommandId;
    UInt8 NumSamples;     // samples taken since the previous report; may exceed 2
    UInt16 SampleCount;   // the sensor's counter before this report's samples
    SInt16 Temperature;   // degrees Celsius x 100
    UInt32 SampleTimestamp; // microseconds of the sensor clock
    Sample Samples[MaxSamples];
    SInt16 Mag[3]; // 10^-4 gauss
    UInt16 FrameCount;
    UInt32 FrameTimestamp; // pixel read
    UInt8 FrameId;
    UInt8 CameraPattern;
    UInt16 CameraFrameCount;
    UInt32 CameraTimestamp;

    Sensor2InputReport() { Clear(); }
    void Clear();
    // Only samples 0 .. min(NumSamples, 2) - 1 are read; the others stay 0.
    Result Decode(const UInt8* data, UInt32 length);
};

} // namespace TAV
