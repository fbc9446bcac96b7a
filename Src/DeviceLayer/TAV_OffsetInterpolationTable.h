#pragma once
// Gyro offset against temperature for one axis, built from the sensor's
// temperature table: one point per bin, the bin's median sample.

#include "DeviceLayer/TAV_Sensor2FeatureReports.h"
#include "Foundation/TAV_Array.h"

namespace TAV {

using TemperatureReportBins = Array<Array<TemperatureReport>>;

class OffsetInterpolationTable
{
public:
    // Axis 0, 1 or 2. Points are kept in ascending temperature whatever
    // order the sensor's bins come in.
    void Build(const TemperatureReportBins& bins, int axis);

    // The offset at temperature t, given a reference offset known to hold
    // at temperature tr: the table's value when its points are nearer t
    // than the reference, else the reference moved along the table's slope.
    double Interpolate(double t, double tr, double referenceOffset) const;

    // The bin's slot whose offset on this axis is the lower median of the
    // slots holding a sample (slot 0 when none does); null for an empty bin.
    static const TemperatureReport* MedianReport(const Array<TemperatureReport>& bin, int axis);

    Array<double> Temperatures; // degrees Celsius
    Array<double> Offsets;      // rad/s
};

} // namespace TAV
