// libFuzzer target for the first-generation sensor's input report decoder:
// any bytes give one of the three kinds without reading past the report,
// and a decoded report holds only what its bytes say.

#include "DeviceLayer/TAV_SensorInputReport.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const TAV::UInt8* data, size_t size)
{
    // An exact-size copy, so a read past the end is caught.
    std::vector<TAV::UInt8> bytes(data, data + size);
    TAV::SensorInputReport report;
    TAV::SensorInputReport::Kind kind = report.Decode(bytes.data(), TAV::UInt32(size));
    if (int(kind) != report.Type)
        abort();

    switch (kind)
    {
    case TAV::SensorInputReport::SensorInput_Samples:
    {
        if (size < 62 || bytes[0] != 1)
            abort();
        if (report.SampleCount != bytes[1] || report.Timestamp != TAV::UInt16(bytes[2] | (bytes[3] << 8)))
            abort();
        int carried = report.SampleCount < 3 ? report.SampleCount : 3;
        for (int i = 0; i < 3; i++)
        {
            const TAV::SInt32* v = &report.Samples[i].AccelX;
            for (int j = 0; j < 6; j++)
            {
                if (v[j] < -(1 << 20) || v[j] >= (1 << 20))
                    abort();
                if (i >= carried && v[j] != 0)
                    abort();
            }
        }
        if (report.MagZ != TAV::SInt16(TAV::UInt16(bytes[60] | (bytes[61] << 8))))
            abort();
        break;
    }
    case TAV::SensorInputReport::SensorInput_OtherReport:
        if (size <= 3 || bytes[0] == 1)
            abort();
        break;
    case TAV::SensorInputReport::SensorInput_SizeError:
        if (size > 3 && (bytes[0] != 1 || size >= 62))
            abort();
        break;
    default:
        abort();
    }
    // Nothing but the kind is filled unless samples were decoded.
    if (kind != TAV::SensorInputReport::SensorInput_Samples && (report.SampleCount || report.MagX || report.Timestamp))
        abort();
    return 0;
}
