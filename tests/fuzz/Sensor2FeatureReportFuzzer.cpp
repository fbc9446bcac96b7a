// Feeds arbitrary bytes to the second-generation sensor's feature reports
// 0x0C-0x16: each unpacks from exactly its own length, packs into exactly its
// own length with its report id first, and one unpack-pack round settles it
// (a second round gives the same bytes). The magnetometer calibration is the
// and position calibrations are the exceptions (see below).

#include "FuzzSupport.h"

#include "DeviceLayer/TAV_Sensor2FeatureReports.h"
#include "DeviceLayer/TAV_SensorDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace TAV;

using TAVFuzz::Check;

namespace {

// The input's first bytes, zero beyond them, in a block of the report's size.
std::vector<UInt8> Wire(const uint8_t* data, size_t size, size_t length)
{
    std::vector<UInt8> bytes(length, 0);
    std::memcpy(bytes.data(), data, std::min(size, length));
    return bytes;
}

template <class Report>
std::vector<UInt8> PackOf(const std::vector<UInt8>& wire)
{
    Report report;
    report.Unpack(wire.data());
    std::vector<UInt8> packed(Report::PacketSize, 0xCC);
    report.Pack(packed.data());
    return packed;
}

template <class Report>
void Settles(const uint8_t* data, size_t size)
{
    const std::vector<UInt8> once = PackOf<Report>(Wire(data, size, Report::PacketSize));
    Check(once[0] == Report::ReportId);
    Check(PackOf<Report>(once) == once);
}

struct MagCalibrationCodec
{
    enum { PacketSize = MagCalibrationReportCodec::PacketSize, ReportId = MagCalibrationReportCodec::ReportId };
    MagCalibrationReport Record;
    void Unpack(const UInt8* buffer) { MagCalibrationReportCodec::Unpack(buffer, &Record); }
    void Pack(UInt8* buffer) const { MagCalibrationReportCodec::Pack(Record, buffer); }
};

SInt32 ElementAt(const std::vector<UInt8>& b, int row, int c)
{
    const UInt8* p = b.data() + 4 + 16 * row + 4 * c;
    return SInt32(UInt32(p[0]) | (UInt32(p[1]) << 8) | (UInt32(p[2]) << 16) | (UInt32(p[3]) << 24));
}

// Report 0x0E carries each element x 10000 truncated toward zero, read back
// x 0.0001 in single precision; a round may lose a unit toward zero, and
// from 2^22 units on the rounding of the single-precision product.
void MatrixDriftsTowardZero(const uint8_t* data, size_t size)
{
    const std::vector<UInt8> wire = Wire(data, size, MagCalibrationCodec::PacketSize);
    const std::vector<UInt8> once = PackOf<MagCalibrationCodec>(wire);
    Check(once[0] == MagCalibrationCodec::ReportId);
    Check(std::memcmp(once.data() + 1, wire.data() + 1, 3) == 0);
    for (int row = 0; row < 3; row++)
        for (int c = 0; c < 4; c++)
        {
            const SInt64 before = ElementAt(wire, row, c), after = ElementAt(once, row, c);
            const SInt64 drift = after - before, magnitude = before < 0 ? -before : before;
            if (magnitude < (SInt64(1) << 22))
                Check(drift == 0 || (before > 0 && drift == -1) || (before < 0 && drift == 1));
            else // near a float's 24 bits: the product's rounding as well
                Check((drift < 0 ? -drift : drift) <= 1 + (magnitude >> 22));
        }
}

// Report 0x0F: the position goes through single precision and the normal is
// normalised again on every round, so those bytes may move by rounding; the
// normal reads as unit length or zero, and every other byte settles.
void PositionSettlesOutsideItsFloats(const uint8_t* data, size_t size)
{
    typedef PositionCalibrationReport Report;
    const std::vector<UInt8> once = PackOf<Report>(Wire(data, size, Report::PacketSize));
    const std::vector<UInt8> twice = PackOf<Report>(once);
    Check(once[0] == Report::ReportId);
    Check(std::memcmp(once.data(), twice.data(), 4) == 0 && std::memcmp(once.data() + 22, twice.data() + 22, 8) == 0);
    Report report;
    report.Unpack(once.data());
    const float length = report.Normal.Length();
    Check(length == 0.0f || (length > 0.999f && length < 1.001f));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TAVFuzz::StartKernel();
    Settles<TrackingReport>(data, size);
    Settles<DisplayReport>(data, size);
    MatrixDriftsTowardZero(data, size);
    PositionSettlesOutsideItsFloats(data, size);
    Settles<CustomPatternReport>(data, size);
    Settles<KeepAliveMuxReport>(data, size);
    Settles<ManufacturingReport>(data, size);
    Settles<UUIDReport>(data, size);
    Settles<TemperatureReport>(data, size);
    Settles<LensDistortionReport>(data, size);
    {
        // Read only: it must stay within its bytes.
        const std::vector<UInt8> wire = Wire(data, size, GyroOffsetReport::PacketSize);
        GyroOffsetReport report;
        report.Unpack(wire.data());
    }
    {
        // Only rows 0-2 travel; row 3 reads back as 0, 0, 0, 1.
        MagCalibrationReport record;
        MagCalibrationReportCodec::Unpack(Wire(data, size, MagCalibrationReportCodec::PacketSize).data(), &record);
        const Matrix4f& m = record.Calibration;
        Check(m.M[3][0] == 0 && m.M[3][1] == 0 && m.M[3][2] == 0 && m.M[3][3] == 1);
    }
    return 0;
}
