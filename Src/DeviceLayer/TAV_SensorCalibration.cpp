/*
 * Turns raw IMU frames into calibrated ones. Initialize reads the factory, gyro-offset,
 * temperature-table and magnetometer calibration from the sensor and builds one offset table per
 * axis. Apply then feeds each frame to UpdateGyroOffset, which learns an offset while the sensor
 * lies still, and applies the temperature-interpolated offset and the matrices. When the still
 * filter is full, AutoCalibrate writes the learnt offset into one slot of the sensor's temperature
 * table and rebuilds the tables. Initialize is meant to run before Apply, which otherwise works
 * from the constructor's defaults.
 */
#include "DeviceLayer/TAV_SensorCalibration.h"

#include "DeviceLayer/TAV_Sensor2DeviceImpl.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_Thread.h"

#include <cmath>
#include <ctime>

namespace TAV {

namespace {

long SystemTime() { return long(std::time(nullptr)); }

// (x', y', z', w) = m (v, 1), divided by w.
Vector3f TransformPoint(const Matrix4f& m, const Vector3f& v)
{
    float r[4];
    for (int i = 0; i < 4; i++)
        r[i] = m.M[i][0] * v.x + m.M[i][1] * v.y + m.M[i][2] * v.z + m.M[i][3];
    // The fourth row gives w, and the result is divided by it; with a bottom row of 0, 0, 0, 1, w
    // is 1 and this is the plain affine transform.
    return Vector3f(r[0] / r[3], r[1] / r[3], r[2] / r[3]);
}

// This is compared with the squared length of the smoothed rate, so a rate of 0.4 rad/s or more
// counts as motion and empties the filter.
const double StillRateSq = 0.16000001f;                 // (0.4 rad/s)^2
const double DeviationLimit = double(0.00140625f);
const UInt32 RecentSeconds = 86400;

} // namespace

long (*SensorCalibration::CurrentTime)() = SystemTime;

SensorCalibration::SensorCalibration(Sensor2DeviceImpl* sensor)
    : pSensor(sensor), MagCalibrated(false), GyroFilter(GyroFilterCapacity), GyroOffsetTemperature(0)
{
}

void SensorCalibration::BuildTables()
{
    for (int axis = 0; axis < 3; axis++)
        OffsetTables[axis].Build(TemperatureReports, axis);
}

bool SensorCalibration::Initialize(bool reportMissingMagCalibration)
{
    bool complete = true;
    Vector3f gyroOffset;
    float temperature = 0;
    // The factory gyro offset and temperature are the fallback, kept when the gyro report cannot
    // be read or has Version 0.
    pSensor->GetFactoryCalibration(&AccelOffset, &gyroOffset, &AccelMatrix, &GyroMatrix, &temperature);
    GyroOffset = gyroOffset;
    GyroOffsetTemperature = temperature;

    // A table the sensor cannot deliver whole is left out rather than
    // failing the open: the sensor must still open for a firmware update.
    GyroOffsetReport gyro;
    if (!pSensor->GetGyroOffsetReport(&gyro))
    {
        LogError("[SensorCalibration] Gyro offset report unavailable, using the factory offset\n");
        complete = false;
    }
    else if (gyro.Version != 0)
    {
        GyroOffset = Vector3f(gyro.Offset);
        GyroOffsetTemperature = float(gyro.Temperature);
    }

    if (!pSensor->GetAllTemperatureReports(&TemperatureReports))
    {
        LogError("[SensorCalibration] Temperature calibration unavailable, no temperature correction\n");
        // Clearing on failure keeps a partly read table out of BuildTables.
        TemperatureReports.Clear();
        complete = false;
    }
    // Runs in either case, so the offset tables always follow what TemperatureReports now holds,
    // even when it is empty.
    BuildTables();

    MagCalibrationReport mag;
    bool magRead = pSensor->GetMagCalibrationReport(&mag);
    // A magnetometer report that reads back with Version 0 is treated like a missing one, and
    // MagMatrix falls back to a default Matrix4f.
    MagCalibrated = magRead && mag.Version != 0;
    MagMatrix = MagCalibrated ? mag.Calibration : Matrix4f();
    if (!MagCalibrated && reportMissingMagCalibration)
        LogError("{ERR-010} [SensorCalibration] Magnetometer calibration not found!");
    // A readable magnetometer report of Version 0 still counts as complete here; only a failed
    // read makes it false.
    return complete && magRead;
}

void SensorCalibration::Apply(MessageBodyFrame& frame)
{
    // Runs on the raw RotationRate, so the filter learns from uncorrected rates, and an offset it
    // sets is already used for this frame.
    UpdateGyroOffset(frame);

    Vector3f offset;
    for (int axis = 0; axis < 3; axis++)
        offset[axis] = float(OffsetTables[axis].Interpolate(frame.Temperature, GyroOffsetTemperature, GyroOffset[axis]));
    // The offset is subtracted before the matrix is applied. The magnetometer gets its matrix
    // only, with no offset.
    frame.RotationRate = TransformPoint(GyroMatrix, frame.RotationRate - offset);
    frame.Acceleration = TransformPoint(AccelMatrix, frame.Acceleration - AccelOffset);
    if (MagCalibrated)
        frame.MagneticField = TransformPoint(MagMatrix, frame.MagneticField);
}

void SensorCalibration::UpdateGyroOffset(const MessageBodyFrame& frame)
{
    // Whole milliseconds the frame stands for; more than the filter holds
    // would only push the same value round again.
    double ms = double(frame.TimeDelta) / 0.001 + 0.5;
    // For example, a TimeDelta of 0.002 s gives 2.5, so 2 steps; 0.0004 s gives 0.9, so 0 steps
    // and nothing is pushed. Steps are capped at 6000.
    int steps = ms >= 1.0 ? (ms < double(GyroFilterCapacity) ? int(ms) : int(GyroFilterCapacity)) : 0;

    const Vector3f rate = frame.RotationRate;
    Vector3f smoothed = rate;
    if (!GyroFilter.IsEmpty())
    {
        // a is TimeDelta / (1.5 ms + TimeDelta); a 2 ms frame gives about 0.57, blending the new
        // rate with the last value pushed.
        float a = frame.TimeDelta / (0.0015f + frame.TimeDelta);
        smoothed = GyroFilter.PeekBack(0) * (1.0f - a) + rate * a;
    }

    // The filter is emptied on motion, or when the squared distance from the filter's mean, scaled
    // by the square root of the steps, reaches DeviationLimit.
    if (!(smoothed.LengthSq() < StillRateSq))
        GyroFilter.Clear();
    else if (double((smoothed - GyroFilter.Mean()).LengthSq()) * std::sqrt(double(steps)) >= DeviationLimit)
        GyroFilter.Clear();

    // The same value is pushed once per millisecond, so the 6000 entries stand for about six
    // seconds of stillness.
    for (int i = 0; i < steps; i++)
        GyroFilter.PushBack(smoothed);

    // Past 3000 entries the filter mean becomes the live offset. AutoCalibrate runs on every frame
    // that finds the filter at its full 6000.
    if (GyroFilter.GetSize() > GyroFilterCapacity / 2)
    {
        GyroOffset = GyroFilter.Mean();
        GyroOffsetTemperature = frame.Temperature;
        if (GyroFilter.GetSize() == GyroFilterCapacity)
            AutoCalibrate();
    }
}

void SensorCalibration::AutoCalibrate()
{
    const double t = GyroOffsetTemperature;
    const UInt32 now = UInt32(CurrentTime());

    // Nearest bin by its first slot's target; bins the sensor left empty
    // have no target and are passed over.
    int binIndex = -1;
    double best = 0;
    for (UPInt b = 0; b < TemperatureReports.GetSize(); b++)
    {
        if (TemperatureReports[b].IsEmpty())
            continue;
        double distance = std::fabs(t - TemperatureReports[b][0].TargetTemperature);
        // On equal distances the earlier bin is kept.
        if (binIndex < 0 || distance < best)
        {
            binIndex = int(b);
            best = distance;
        }
    }
    if (binIndex < 0)
        return;
    Array<TemperatureReport>& bin = TemperatureReports[binIndex];

    // Slots of a newer layout than this code writes are never touched.
    UPInt newest = 0, oldest = 0;
    // Ties in Time keep the lower index. A single slot above Version 2 abandons the whole write.
    for (UPInt s = 0; s < bin.GetSize(); s++)
    {
        if (bin[s].Version > 2)
            return;
        if (bin[s].Time > bin[newest].Time)
            newest = s;
        if (bin[s].Time < bin[oldest].Time)
            oldest = s;
    }

    UPInt slot;
    TemperatureReport& n = bin[newest];
    // The difference is taken in UInt32, so a slot time later than now wraps to a large value and
    // counts as not recent; 86400 seconds is one day.
    if (UInt32(now - n.Time) <= RecentSeconds)
    {
        // A recent slot is replaced only if the new temperature is closer to its target by more
        // than 0.5. For a target of 30 and an actual of 33, t = 31 gives 3 > 1.5 and replaces it,
        // while t = 32.6 gives 3 > 3.1, which is false, so the slot is kept.
        if (!(std::fabs(n.ActualTemperature - n.TargetTemperature) > std::fabs(t - n.TargetTemperature) + 0.5))
            return;
        slot = newest;
    }
    else
    {
        // Without a recent slot, the oldest one is reused, but only if t lies within 2.5 degrees
        // of that slot's target.
        if (!(std::fabs(t - bin[oldest].TargetTemperature) < 2.5))
            return;
        slot = oldest;
        bin[slot].Time = now;
    }

    TemperatureReport& r = bin[slot];
    r.ActualTemperature = t;
    r.Version = 2;
    r.Offset = Vector3d(GyroOffset);
    // The slot is named by where it sits in the table, with the table's
    // real size: a slot the sensor never delivered reads (0, 0) in its fields.
    r.Bin = UInt8(binIndex);
    r.Sample = UInt8(slot);
    r.NumBins = UInt8(TemperatureReports.GetSize());
    r.NumSamples = UInt8(bin.GetSize());
    // The cached slot is already changed either way; the tables are rebuilt only when the sensor
    // accepts the write.
    if (pSensor->SetTemperatureReport(r))
        BuildTables();
}

void SensorCalibration::ClearTemperatureReports()
{
    TemperatureReportBins scratch;
    pSensor->GetAllTemperatureReports(&scratch);
    if (TemperatureReports.IsEmpty() || TemperatureReports[0].IsEmpty())
        return;
    // Every slot is written with Version, ActualTemperature, Time and Offset zeroed and its own
    // Bin and Sample; all other fields come from slot [0][0].
    TemperatureReport blank = TemperatureReports[0][0];
    blank.Version = 0;
    blank.ActualTemperature = 0;
    blank.Time = 0;
    blank.Offset = Vector3d();
    for (UPInt b = 0; b < TemperatureReports.GetSize(); b++)
        for (UPInt s = 0; s < TemperatureReports[b].GetSize(); s++)
        {
            blank.Bin = UInt8(b);
            blank.Sample = UInt8(s);
            pSensor->SetTemperatureReport(blank);
            // Waits 50 ms after each write, so a table of n slots takes at least n × 50 ms.
            Thread::SleepMilliseconds(50);
        }
}

void SensorCalibration::DebugDumpTemperatureReports()
{
    LogText("TemperatureReports:\n");
    for (UPInt i = 0; i < TemperatureReports.GetSize(); i++)
        for (UPInt j = 0; j < TemperatureReports[i].GetSize(); j++)
        {
            const TemperatureReport& r = TemperatureReports[i][j];
            LogText("[%d][%d]: Version=%3d, Bin=%d/%d, Sample=%d/%d, TargetTemp=%3.1lf, ActualTemp=%4.1lf, "
                    "Offset=(%7.2lf, %7.2lf, %7.2lf), Time=%d\n",
                    int(i), int(j), r.Version, r.Bin, r.NumBins, r.Sample, r.NumSamples, r.TargetTemperature,
                    r.ActualTemperature, r.Offset.x, r.Offset.y, r.Offset.z, int(r.Time));
        }
}

} // namespace TAV
