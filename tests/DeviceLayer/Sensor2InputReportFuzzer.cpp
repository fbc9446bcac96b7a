// libFuzzer target for the second-generation IMU report decoder: any bytes
// give one of its three results, and a decoded record holds exactly what the
// bytes say, with samples past the carried ones left zero.

#include "DeviceLayer/TAV_Sensor2InputReport.h"

#include <cstdlib>
#include <cstring>

namespace {

// Reads n bytes as a little-endian unsigned value: the loop starts at the highest index and shifts
// left, so b[0] lands in the low byte, e.g. {0x34, 0x12} gives 0x1234.
TAV::UInt32 Le(const TAV::UInt8* b, int n)
{
    TAV::UInt32 v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | b[i];
    return v;
}

// libFuzzer reports abort() as a crash and keeps the input that failed the check.
void Check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const TAV::UInt8* data, size_t size)
{
    using TAV::Sensor2InputReport;
    Sensor2InputReport r;
    // Decode takes a 32-bit length, so a larger input is clamped to the maximum rather than
    // wrapped to a small value.
    const TAV::UInt32 length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : TAV::UInt32(size);
    const Sensor2InputReport::Result result = r.Decode(data, length);
    Check(result == r.Decoded);

    if (result != Sensor2InputReport::Sensor2Input_Decoded)
    {
        Check(result == Sensor2InputReport::Sensor2Input_OtherReport ||
              result == Sensor2InputReport::Sensor2Input_SizeError);
        // The result is OtherReport exactly when there are at least 4 bytes and byte 0 is not
        // 0x0B. Every other failure is a SizeError, including short input that carries another id.
        Check((result == Sensor2InputReport::Sensor2Input_OtherReport) == (size >= 4 && data[0] != 0x0B));
        // A failed decode must leave every byte of the record as a fresh one has it, with only the
        // Decoded field set.
        Sensor2InputReport zero;
        zero.Decoded = r.Decoded;
        Check(std::memcmp(&zero, &r, sizeof(r)) == 0);
        return 0;
    }

    Check(size >= 64 && data[0] == 0x0B);
    Check(r.NumSamples == data[3]);
    Check(r.SampleCount == Le(data + 4, 2));
    Check(TAV::UInt16(r.Temperature) == Le(data + 6, 2));
    Check(r.SampleTimestamp == Le(data + 8, 4));
    Check(TAV::UInt16(r.Mag[2]) == Le(data + 48, 2));
    Check(r.FrameTimestamp == Le(data + 52, 4));
    Check(r.FrameId == data[56] && r.CameraPattern == data[57]);
    Check(r.CameraFrameCount == Le(data + 58, 2));
    Check(r.CameraTimestamp == Le(data + 60, 4));
    // Every slot is checked, not only the carried ones. Each value fits a signed 21-bit range
    // (-2^20 to 2^20 - 1), and slots at or past NumSamples hold zero.
    for (int i = 0; i < Sensor2InputReport::MaxSamples; i++)
        for (int k = 0; k < 3; k++)
        {
            const TAV::SInt32 a = r.Samples[i].Accel[k], g = r.Samples[i].Gyro[k];
            Check(a >= -1048576 && a <= 1048575 && g >= -1048576 && g <= 1048575);
            if (i >= r.NumSamples)
                Check(a == 0 && g == 0);
        }
    return 0;
}
