/*
 * Builds a per-axis table of temperature and offset pairs from binned sensor reports, and
 * interpolates an offset for a given temperature. Build takes the median report of each bin, keeps
 * those with version 1 to 15, and inserts them into the parallel Temperatures and Offsets arrays
 * sorted by temperature. Interpolate picks a segment of that table and extends its line to the
 * requested temperature.
 */
#include "DeviceLayer/TAV_OffsetInterpolationTable.h"

#include <algorithm>
#include <cmath>

namespace TAV {

const TemperatureReport* OffsetInterpolationTable::MedianReport(const Array<TemperatureReport>& bin, int axis)
{
    if (bin.IsEmpty())
        return nullptr;
    Array<double> values;
    for (const TemperatureReport& slot : bin)
        if (slot.ActualTemperature != 0.0) // exactly 0 marks an empty slot
            values.PushBack(slot.Offset[axis]);
    if (values.IsEmpty())
        return &bin[0];
    std::sort(values.begin(), values.end());
    // This is the lower median, for example the second smallest of four values. The slot returned
    // is the first non-empty one whose offset equals it.
    double median = values[(values.GetSize() - 1) / 2];
    for (const TemperatureReport& slot : bin)
        if (slot.ActualTemperature != 0.0 && slot.Offset[axis] == median)
            return &slot;
    return &bin[0];
}

void OffsetInterpolationTable::Build(const TemperatureReportBins& bins, int axis)
{
    Temperatures.Clear();
    Offsets.Clear();
    for (const Array<TemperatureReport>& bin : bins)
    {
        const TemperatureReport* report = MedianReport(bin, axis);
        if (!report || report->Version < 1 || report->Version > 15)
            continue;
        // Insert in ascending temperature (after equal ones): the segment
        // search below relies on the order and the sensor does not promise it.
        UPInt at = Temperatures.GetSize();
        // Scanning back from the end keeps the insertion stable: a report with an equal
        // temperature goes after earlier ones.
        while (at > 0 && Temperatures[at - 1] > report->ActualTemperature)
            at--;
        Temperatures.InsertAt(at, report->ActualTemperature);
        Offsets.InsertAt(at, report->Offset[axis]);
    }
}

double OffsetInterpolationTable::Interpolate(double t, double tr, double referenceOffset) const
{
    const int n = int(Temperatures.GetSize());
    const Array<double>& temps = Temperatures;
    const Array<double>& offs = Offsets;
    if (n == 0)
        return referenceOffset;
    // margin is the distance from t to the reference temperature, less one degree. If the chosen
    // point lies farther from t than this, the result is the reference offset plus the slope times
    // (t - tr).
    const double margin = std::fabs(tr - t) - 1.0;
    if (n == 1)
        return std::fabs(temps[0] - t) <= margin ? offs[0] : referenceOffset;

    // lo is the lower index of the segment holding t. It is clamped to the first segment below
    // temps[1] and to the last segment at or above temps[n-2].
    int lo = n - 2;
    if (t < temps[1])
        lo = 0;
    else if (!(t >= temps[n - 2]))
    {
        for (int i = 1; i < n - 2; i++)
            if (temps[i] <= t && t < temps[i + 1])
            {
                lo = i;
                break;
            }
    }
    int hi = lo + 1;

    // A segment narrower than 0.5 is widened by one point. Inside the table it grows toward the
    // side with the narrower three-point span.
    if (temps[hi] - temps[lo] < 0.5)
    {
        if (lo == 0)
        {
            if (n > 2)
                hi = 2;
        }
        else if (hi == n - 1)
            lo = lo - 1;
        else if (temps[lo + 2] - temps[lo] > temps[hi] - temps[lo - 1])
            lo = lo - 1;
        else
            hi = lo + 2;
    }

    const double width = temps[hi] - temps[lo];
    const double slope = width >= 0.5 ? (offs[hi] - offs[lo]) / width : 0.0;
    if (std::fabs(temps[hi] - t) > margin)
        return referenceOffset + (t - tr) * slope;
    // Example: points (20, 1.0) and (30, 2.0) with t=25 and tr=40 give margin 14 and slope 0.1, so
    // the result is 2.0 + (25-30)·0.1 = 1.5.
    return offs[hi] + (t - temps[hi]) * slope;
}

} // namespace TAV
