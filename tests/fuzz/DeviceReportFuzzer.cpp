// Feeds arbitrary bytes to the report decoders of the device layer: the
// latency tester's input reports, as long as the device sent them, and the
// tracker's feature reports. A decoded report stays within what it was
// given; the feature reports with a plain layout pack back to their bytes.

#include "FuzzSupport.h"

#include "DeviceLayer/TAV_LatencyTestDeviceImpl.h"
#include "DeviceLayer/TAV_SensorFeatureReports.h"
#include "Foundation/TAV_System.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace TAV;

using TAVFuzz::Check;

namespace {

template <class Report>
void DecodeLatency(const std::vector<UInt8>& bytes)
{
    Report report;
    const int result = report.Decode(bytes.data(), UInt32(bytes.size()));
    if (result == Report::ReportId)
        Check(bytes.size() >= Report::MinLength && bytes[0] == Report::ReportId);
    else
        Check(result == LatencyTestDecode_WrongId || result == LatencyTestDecode_TooShort);
}

// The report's buffer filled from the input, zero beyond it.
template <class Report>
void Fill(Report& report, const UInt8* data, size_t size)
{
    std::memset(report.Buffer, 0, sizeof(report.Buffer));
    std::memcpy(report.Buffer, data, std::min(size, sizeof(report.Buffer)));
}

// Unpacking and packing again gives the same bytes after the report id.
template <class Report, class PackFn>
void RoundTrip(const UInt8* data, size_t size, PackFn pack)
{
    Report report;
    Fill(report, data, size);
    UInt8 original[sizeof(report.Buffer)];
    std::memcpy(original, report.Buffer, sizeof(original));
    report.Unpack();
    pack(report);
    Check(report.Buffer[0] == Report::ReportId);
    Check(std::memcmp(report.Buffer + 1, original + 1, sizeof(original) - 1) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TAVFuzz::StartKernel();

    // Exactly sized, so a read past the report's end is caught.
    const std::vector<UInt8> bytes(data, data + size);
    DecodeLatency<LatencyTestSamplesReport>(bytes);
    DecodeLatency<LatencyTestColorDetectedReport>(bytes);
    DecodeLatency<LatencyTestStartedReport>(bytes);
    DecodeLatency<LatencyTestButtonReport>(bytes);
    {
        LatencyTestSamplesReport samples;
        if (samples.Decode(bytes.data(), UInt32(bytes.size())) == LatencyTestSamplesReport::ReportId)
            Check(samples.SampleCount <= LatencyTestSamplesReport::MaxSamples &&
                  4u + 3u * samples.SampleCount <= bytes.size());
    }

    RoundTrip<SensorConfigImpl>(data, size, [](SensorConfigImpl& r) { r.Pack(); });
    RoundTrip<SensorRangeImpl>(data, size, [](SensorRangeImpl& r) { r.PackFields(); });
    RoundTrip<SensorKeepAliveImpl>(data, size,
                                   [](SensorKeepAliveImpl& r) { r.Pack(r.KeepAliveIntervalMs, r.CommandId); });

    {
        SensorFactoryCalibrationImpl calibration;
        Fill(calibration, data, size);
        calibration.Unpack();
        calibration.Pack();
        SensorDisplayInfoImpl display;
        Fill(display, data, size);
        display.Unpack();
        SensorRangeImpl range;
        Fill(range, data, size);
        range.Unpack();
        range.Pack(range.GetSensorRange(), range.CommandId);
    }
    if (size >= SerialReport::PacketSize)
    {
        SerialReport serial;
        serial.Unpack(data);
        UInt8 again[SerialReport::PacketSize];
        serial.Pack(again);
        Check(std::memcmp(again + 1, data + 1, sizeof(again) - 1) == 0);
    }
    if (size >= 8)
    {
        // Three 21-bit values in 8 bytes: the last bit carries nothing.
        SInt32 x, y, z;
        UnpackSensorTriple(data, &x, &y, &z);
        UInt8 again[8];
        PackSensorTriple(again, x, y, z);
        Check(std::memcmp(again, data, 7) == 0 && (again[7] & 0xFE) == (data[7] & 0xFE));
    }
    return 0;
}
