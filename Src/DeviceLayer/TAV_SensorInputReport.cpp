/*
 * Decodes input report 1 into the record and returns a status that tells a sample report apart
 * from a foreign or short one.
 */
#include "DeviceLayer/TAV_SensorInputReport.h"

#include "DeviceLayer/TAV_ReportBytes.h"
#include "DeviceLayer/TAV_SensorFeatureReports.h"

#include <cstring>

namespace TAV {

using ReportBytes::DecodeSInt16;
using ReportBytes::DecodeUInt16;

void SensorInputReport::Clear()
{
    Type = SensorInput_None;
    SampleCount = 0;
    Timestamp = 0;
    LastCommandId = 0;
    Temperature = 0;
    std::memset(Samples, 0, sizeof(Samples));
    MagX = MagY = MagZ = 0;
}

SensorInputReport::Kind SensorInputReport::Decode(const UInt8* data, UInt32 length)
{
    // Clearing first means every early return leaves the record zeroed with only Type set.
    Clear();
    // Three bytes or fewer is a size error before the id is checked, while a longer report with
    // another id is OtherReport whatever its length.
    if (!data || length <= 3)
        return Kind(Type = SensorInput_SizeError);
    if (data[0] != ReportId)
        return Kind(Type = SensorInput_OtherReport);
    if (length < UInt32(PacketSize))
        return Kind(Type = SensorInput_SizeError);

    SampleCount = data[1];
    Timestamp = DecodeUInt16(data + 2);
    LastCommandId = DecodeUInt16(data + 4);
    Temperature = DecodeSInt16(data + 6);
    // SampleCount keeps the device's full count, but only three 16-byte slots exist: slot i has
    // accel at 8+16i and gyro at 16+16i, so slot 2 ends at byte 55 and the magnetometer starts at
    // 56.
    int carried = SampleCount < int(MaxSamples) ? int(SampleCount) : int(MaxSamples);
    for (int i = 0; i < carried; i++)
    {
        Sample& s = Samples[i];
        UnpackSensorTriple(data + 8 + 16 * i, &s.AccelX, &s.AccelY, &s.AccelZ);
        UnpackSensorTriple(data + 16 + 16 * i, &s.GyroX, &s.GyroY, &s.GyroZ);
    }
    MagX = DecodeSInt16(data + 56);
    MagY = DecodeSInt16(data + 58);
    MagZ = DecodeSInt16(data + 60);
    return Kind(Type = SensorInput_Samples);
}

} // namespace TAV
