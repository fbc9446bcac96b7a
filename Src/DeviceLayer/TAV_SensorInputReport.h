#pragma once
// Input report 1 of the first-generation sensor: 62 bytes with up to three
// accelerometer and gyro samples and one magnetometer reading.

#include "Foundation/TAV_Types.h"

namespace TAV {

struct SensorInputReport
{
    enum { ReportId = 1, PacketSize = 62, MaxSamples = 3 };
    enum Kind
    {
        SensorInput_None = 0,
        SensorInput_Samples = 1,
        SensorInput_OtherReport = 256,
        SensorInput_SizeError = 257,
    };

    struct Sample
    {
        SInt32 AccelX, AccelY, AccelZ;
        SInt32 GyroX, GyroY, GyroZ;
    };

    SInt32 Type;
    UInt8 SampleCount; // samples taken since the previous report; may exceed 3
    UInt16 Timestamp;  // device milliseconds, wraps at 65536
    UInt16 LastCommandId;
    SInt16 Temperature; // degrees Celsius x 100
    Sample Samples[MaxSamples];
    SInt16 MagX, MagY, MagZ;

    SensorInputReport() { Clear(); }
    void Clear();
    // Fills the record; only samples 0 .. min(SampleCount, 3) - 1 are read.
    Kind Decode(const UInt8* data, UInt32 length);
};

} // namespace TAV
