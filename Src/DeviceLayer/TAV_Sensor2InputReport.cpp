/*
 * Decodes one 64-byte input report of the second-generation sensor into the fields of
 * Sensor2InputReport, clearing the record first so that anything not read stays 0. A report under
 * 4 bytes is a size error whatever its id. From 4 bytes on, a foreign id is reported as another
 * report before the full length is checked.
 */
#include "DeviceLayer/TAV_Sensor2InputReport.h"

#include "DeviceLayer/TAV_ReportBytes.h"
#include "DeviceLayer/TAV_SensorFeatureReports.h"

#include <cstring>

namespace TAV {

using namespace ReportBytes;

// memset over the whole object works because the record holds only plain integer fields.
void Sensor2InputReport::Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

Sensor2InputReport::Result Sensor2InputReport::Decode(const UInt8* data, UInt32 length)
{
    Clear();
    if (!data || length < 4)
        return Result(Decoded = Sensor2Input_SizeError);
    if (data[0] != ReportId)
        return Result(Decoded = Sensor2Input_OtherReport);
    if (length < PacketSize)
        return Result(Decoded = Sensor2Input_SizeError);

    CommandId = DecodeUInt16(data + 1);
    NumSamples = data[3];
    SampleCount = DecodeUInt16(data + 4);
    Temperature = DecodeSInt16(data + 6);
    SampleTimestamp = DecodeUInt32(data + 8);
    // With NumSamples of 5, carried is 2, so blocks at bytes 12 and 28 are read and the loop never
    // reaches the magnetometer at byte 44.
    const int carried = NumSamples < int(MaxSamples) ? int(NumSamples) : int(MaxSamples);
    for (int i = 0; i < carried; i++)
    {
        const UInt8* s = data + 12 + 16 * i;
        UnpackSensorTriple(s, &Samples[i].Accel[0], &Samples[i].Accel[1], &Samples[i].Accel[2]);
        UnpackSensorTriple(s + 8, &Samples[i].Gyro[0], &Samples[i].Gyro[1], &Samples[i].Gyro[2]);
    }
    for (int k = 0; k < 3; k++)
        Mag[k] = DecodeSInt16(data + 44 + 2 * k);
    FrameCount = DecodeUInt16(data + 50);
    FrameTimestamp = DecodeUInt32(data + 52);
    FrameId = data[56];
    CameraPattern = data[57];
    CameraFrameCount = DecodeUInt16(data + 58);
    CameraTimestamp = DecodeUInt32(data + 60);
    return Result(Decoded = Sensor2Input_Decoded);
}

} // namespace TAV
