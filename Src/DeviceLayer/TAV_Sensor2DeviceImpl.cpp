/*
 * Drives the second-generation sensor on its device thread. InitializeSensor reads ranges and
 * factory calibration, writes frame, rate, onboard-calibration and keep-alive settings, then loads
 * the host-side calibration. Each decoded input report goes to ProcessIMUReport. It extends the
 * 32-bit microsecond clock and the sample counter into ExtendedTimestamp and ExtendedSampleCount,
 * and maps sample time to host time through TimeFilter. It then sends one calibrated body frame
 * per carried sample, plus one blended frame for a gap, and pixel-read and camera messages when
 * their timestamps change. Public Set/Get report methods forward through CallOnThread to templated
 * pack/unpack transfers, and ListReadBudget bounds the list reads.
 */
#include "DeviceLayer/TAV_Sensor2DeviceImpl.h"

#include "DeviceLayer/TAV_SensorCalibration.h"
#include "DeviceLayer/TAV_SerialNumberCodec.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_Timer.h"

#include <cmath>
#include <cstring>

namespace TAV {

namespace {

// The keep-alive asks the sensor to keep sending its IMU input report, named by that report's own
// id.
const UInt8 KeepAliveInReport = Sensor2InputReport::ReportId;
// Ten seconds, written into the keep-alive report by SendKeepAlive.
const UInt16 KeepAliveIntervalMs = 10000;
// Report rate written during InitializeSensor; it matches GetDefaultReportRate.
const unsigned OpenReportRate = 500;
// Longer gaps get no interpolated frame.
const SInt32 MaxGapFrame = 253;
// One sample per millisecond; ProcessIMUReport stretches this base period by the time filter's
// skew.
const float SampleSeconds = 0.001f;

// Raw IMU integers are in units of 1e-4, so a raw 98100 becomes 9.81.
Vector3f Scaled(const SInt32 v[3]) { return Vector3f(float(v[0]), float(v[1]), float(v[2])) * 0.0001f; }

// Seconds from the newest sample to an event on the same 32-bit clock.
double EventOffset(UInt32 eventTimestamp, UInt64 extendedTimestamp)
{
    // Taking the 32-bit difference as signed gives the short way round the wrap: an event at
    // 0x00000010 against a newest sample at low word 0xFFFFFFF0 gives +32 µs, 3.2e-5 s.
    return double(SInt32(eventTimestamp - UInt32(extendedTimestamp))) * 1e-6;
}

} // namespace

const SensorTimeFilter::Settings Sensor2DeviceImpl::SecondGenerationTimeSettings = {15,  -0.0002, 0.0008,
                                                                                    0.2, 0.004,   0.004};
const double Sensor2DeviceImpl::MaxListSeconds = 5.0;

// Owns the calibration object, which the destructor deletes; every counter starts at zero until
// the first report restarts the sequence.
Sensor2DeviceImpl::Sensor2DeviceImpl(SensorDeviceCreateDesc* createDesc)
    : SensorDeviceImpl(createDesc, SecondGenerationTimeSettings), ExtendedSampleCount(0), ExtendedTimestamp(0),
      LastSampleTime(0), CameraFrameCount(0), LastCameraTimestamp(0), LastFrameTimestamp(0),
      pCalibration(new SensorCalibration(this))
{
}

Sensor2DeviceImpl::~Sensor2DeviceImpl() { delete pCalibration; }

// ---- open

bool Sensor2DeviceImpl::InitializeSensor()
{
    // The sensor's own ranges are kept; none is written.
    SensorRange range;
    // Both reads come before anything is written to the sensor, and either failing aborts the
    // open.
    if (!ReadRangeOnThread(&range) || !ReadFactoryCalibrationOnThread())
        return false;

    // The stored frame is updated before the write is tried, so it reads Hmd even when the write
    // fails.
    CoordinateFrame = CoordinateFrame_Hmd;
    // Onboard calibration is switched off; frames are calibrated on the host by
    // pCalibration->Apply in ProcessIMUReport.
    if (!SetCoordinateFrameOnThread(CoordinateFrame_Hmd) || !SetReportRateOnThread(OpenReportRate) ||
        !SetOnboardCalibrationOnThread(false))
        return false;
    // The keep-alive goes last, after the frame, rate and calibration settings; if it fails, the
    // open fails.
    if (!SendKeepAlive())
        return false;

    // A calibration that cannot be read is logged by the calibration and
    // stays neutral; the sensor opens anyway, so a firmware update can
    // still reach a sensor whose tables are damaged.
    pCalibration->Initialize(true);
    return true;
}

bool Sensor2DeviceImpl::SendKeepAlive()
{
    // Names the IMU input report and the 10 s interval; Pack adds the report and command ids.
    KeepAliveMuxReport report;
    report.InReport = KeepAliveInReport;
    report.KeepAliveIntervalMs = KeepAliveIntervalMs;
    return WriteReportOnThread(report);
}

// The interval returned by ScheduleKeepAlive is passed straight back to the caller.
double Sensor2DeviceImpl::OnTicks(double tickSeconds) { return ScheduleKeepAlive(tickSeconds); }

bool Sensor2DeviceImpl::IsMagCalibrated() { return pCalibration->MagCalibrated; }

// ---- IMU report

void Sensor2DeviceImpl::OnInputReport(UInt8* data, UInt32 length)
{
    // Reports that do not decode fully are dropped with no message sent.
    Sensor2InputReport report;
    if (report.Decode(data, length) != Sensor2InputReport::Sensor2Input_Decoded)
        return;
    ProcessIMUReport(report);
}

void Sensor2DeviceImpl::ProcessIMUReport(const Sensor2InputReport& report)
{
    // Host time at arrival, handed to the time filter to map sample time onto the host clock.
    const double now = Timer::GetSeconds();
    // Microseconds the report's samples span, 1000 per sample: a two-sample report spans 2000.
    const UInt32 nominal = UInt32(report.NumSamples) * 1000u;

    // A restart happens on the first report and whenever the sensor clock runs backwards.
    bool restart = !SequenceValid;
    // Wrapped 32-bit step from the low word of the extended clock; as an unsigned value it also
    // absorbs a forward wrap of the sensor clock.
    UInt32 delta = report.SampleTimestamp - UInt32(ExtendedTimestamp);
    if (SequenceValid && SInt32(delta) < 0)
    {
        // The clock went back: the sensor restarted. Taken as a wrap it would
        // read as 71 minutes of lost samples; start the sequence again instead,
        // in the next clock epoch so the extended time never goes back.
        LogText("Sample Timestamp went back: %08x, was %08x\n", unsigned(report.SampleTimestamp),
                unsigned(UInt32(ExtendedTimestamp)));
        restart = true;
    }
    if (restart)
    {
        // Next 2^32 boundary above the current time, e.g. 0x1_2345_6789 gives 0x2_0000_0000, so
        // the restarted clock resumes ahead of every earlier sample; the very first start uses
        // epoch 0.
        UInt64 epoch = SequenceValid ? ((ExtendedTimestamp >> 32) + 1) << 32 : 0;
        if (!SequenceValid)
            LastSampleTime = 0;
        // Counting restarts from this report, so its samples are not taken as lost.
        ExtendedSampleCount = report.SampleCount;
        // Backdated by one report span so that the step recomputed below equals nominal: a
        // two-sample report at 5000 µs gives 3000, then delta 2000, so the first report still
        // yields frames.
        ExtendedTimestamp = epoch + UInt32(report.SampleTimestamp - nominal);
        if (!SequenceValid)
        {
            // Only on the very first start are the camera and frame baselines taken from the
            // report, so no stale event is sent; after a mid-run restart they are kept and the
            // camera count keeps rising.
            CameraFrameCount = report.CameraFrameCount;
            LastCameraTimestamp = report.CameraTimestamp;
            LastFrameTimestamp = report.FrameTimestamp;
        }
        // Blend sources are cleared so that no gap frame mixes in samples from before the restart.
        LastTemperature = 0;
        LastAcceleration = LastRotationRate = LastMagneticField = Vector3f();
        SequenceValid = true;
        // Recomputed against the new baseline; it equals nominal modulo 2^32.
        delta = report.SampleTimestamp - UInt32(ExtendedTimestamp);
    }

    const UInt64 previous = ExtendedTimestamp;
    // The unsigned step is added in 64 bits, so the high word counts the 32-bit wraps of the
    // sensor clock.
    ExtendedTimestamp += delta;
    const double sampleTime = double(ExtendedTimestamp) * 1e-6;
    // The low word ends below the step only when the addition carried into the high word, that is,
    // when the sensor clock wrapped.
    if (report.SampleTimestamp < delta)
        LogText("Sample Timestamp wrap: %016llx, was %016llx\n", (unsigned long long)ExtendedTimestamp,
                (unsigned long long)previous);

    // A zero step means a report with the same timestamp: no frames are built, though the pixel
    // and camera events below are still checked.
    if (delta != 0)
    {
        // Host time of the newest sample; the previous mapped time goes in and is then updated for
        // the next report.
        const double hostTime = TimeFilter.SampleToSystemTime(sampleTime, now, LastSampleTime);
        LastSampleTime = hostTime;

        // The 16-bit sample counter is extended by its wrapped step, folded back into 0..65535 so
        // elapsed is never negative. With ExtendedSampleCount 102 and a 2-sample report whose
        // SampleCount is 103, elapsed is 2+103-102 = 3 and lost is 1.
        SInt32 elapsed = SInt16(UInt16(UInt32(report.NumSamples) + report.SampleCount - UInt32(ExtendedSampleCount)));
        if (elapsed < 0)
            elapsed += 65536;
        ExtendedSampleCount = SInt32(UInt32(ExtendedSampleCount) + UInt32(elapsed));
        // Per-sample period in seconds: 1 ms stretched by the filter's skew.
        const double dt = (1.0 + TimeFilter.GetSkew()) * double(SampleSeconds);
        // A single lost sample is not logged but still gets a gap frame below; repeated samples
        // are logged and then counted as none lost.
        SInt32 lost = elapsed - report.NumSamples;
        if (lost > 1)
            LogText("Lost %d IMU samples: %d %u %d\n", int(lost), int(delta), unsigned(report.NumSamples), int(elapsed));
        else if (lost < 0)
        {
            LogText("Repeated %d IMU samples: %d %u %d\n", int(-lost), int(delta), unsigned(report.NumSamples),
                    int(elapsed));
            lost = 0;
        }

        // No more samples are read than the report structure holds, even if NumSamples claims
        // more.
        const int count = report.NumSamples < Sensor2InputReport::MaxSamples ? report.NumSamples
                                                                            : int(Sensor2InputReport::MaxSamples);
        // Temperature arrives in hundredths of a degree; the one magnetometer field is shared by
        // every frame of the report.
        const float temperature = float(report.Temperature) * 0.01f;
        const Vector3f field = Vector3f(float(report.Mag[0]), float(report.Mag[1]), float(report.Mag[2])) * 0.0001f;
        DeviceBase* self = static_cast<DeviceBase*>(this);

        // Builds an uncalibrated frame for sample i with the report-wide temperature and field;
        // each caller sets the time fields.
        auto frameOf = [&](int i) {
            MessageBodyFrame frame(self);
            frame.Temperature = temperature;
            frame.Acceleration = Scaled(report.Samples[i].Accel);
            frame.RotationRate = Scaled(report.Samples[i].Gyro);
            frame.MagneticField = field;
            return frame;
        };

        bool built = false;
        MessageBodyFrame last(self);
        // After a restart elapsed equals NumSamples, so lost is 0 and no gap frame is built.
        if (lost >= 1 && lost <= MaxGapFrame)
        {
            // One frame stands for the lost samples, blended from the last
            // frame sent toward this report's first sample.
            MessageBodyFrame gap = frameOf(0);
            // Placed one period before the report's first sample, and its TimeDelta covers all the
            // lost periods.
            gap.AbsoluteTimeSeconds = hostTime - count * dt;
            gap.TimeDelta = float(lost * dt);
            // Calibrated before blending, because the Last values it is mixed with come from
            // calibrated frames.
            pCalibration->Apply(gap);
            // The weight toward the new sample grows with the gap: lost 3 gives f 0.75, three
            // parts new sample to one part last frame.
            const float f = float(lost) / float(lost + 1);
            gap.Acceleration = gap.Acceleration * f + LastAcceleration * (1.0f - f);
            gap.RotationRate = gap.RotationRate * f + LastRotationRate * (1.0f - f);
            gap.MagneticField = gap.MagneticField * f + LastMagneticField * (1.0f - f);
            gap.Temperature = (temperature - LastTemperature) * f + LastTemperature;
            SendDeviceMessage(MessageEmitter, gap);
            last = gap;
            built = true;
        }
        for (int i = 0; i < count; i++)
        {
            MessageBodyFrame frame = frameOf(i);
            // The newest sample lands on hostTime and earlier ones one period apart each: with
            // count 2, sample 0 is at hostTime - dt and sample 1 at hostTime.
            frame.AbsoluteTimeSeconds = hostTime - (count - 1 - i) * dt;
            // A first sample of a long report stands for those not carried.
            frame.TimeDelta = float(i == 0 && report.NumSamples > 2 ? (report.NumSamples - 1) * dt : dt);
            pCalibration->Apply(frame);
            SendDeviceMessage(MessageEmitter, frame);
            last = frame;
            built = true;
        }
        // Kept for the next gap blend; a report that carries no sample leaves them zeroed.
        LastTemperature = built ? last.Temperature : 0.0f;
        LastAcceleration = built ? last.Acceleration : Vector3f();
        LastRotationRate = built ? last.RotationRate : Vector3f();
        LastMagneticField = built ? last.MagneticField : Vector3f();
    }

    DeviceBase* self = static_cast<DeviceBase*>(this);
    // A pixel-read event is sent only when its timestamp changes; the first report's value was
    // taken as the baseline.
    if (report.FrameTimestamp != LastFrameTimestamp)
    {
        // The offset is relative to the newest sample, so the event's host time is LastSampleTime
        // plus the offset; more than 0.25 s either way is only logged.
        const double offset = EventOffset(report.FrameTimestamp, ExtendedTimestamp);
        LastFrameTimestamp = report.FrameTimestamp;
        if (std::fabs(offset) > 0.25)
            LogText("PixelReadTime >.25 sec away from SampleTime: %.4f, %.4f\n", sampleTime + offset, offset);
        MessagePixelRead pixel(self);
        pixel.FrameId = report.FrameId;
        pixel.FrameCount = report.FrameCount;
        pixel.RawSensorTimestamp = report.SampleTimestamp;
        pixel.RawFrameTimestamp = report.FrameTimestamp;
        // LastSampleTime comes from this report, or from an earlier one when this report's step
        // was zero.
        pixel.SensorTime = LastSampleTime;
        pixel.FrameTime = LastSampleTime + offset;
        SendDeviceMessage(MessageEmitter, pixel);
    }
    if (report.CameraTimestamp != LastCameraTimestamp)
    {
        const double offset = EventOffset(report.CameraTimestamp, ExtendedTimestamp);
        LastCameraTimestamp = report.CameraTimestamp;
        // The 16-bit camera count is extended the same way as the sample counter: stored 0x1FFFF
        // and a report of 0x0002 give step 3 and 0x20002.
        SInt32 step = SInt16(UInt16(report.CameraFrameCount - UInt16(CameraFrameCount)));
        if (step < 0)
            step += 65536;
        CameraFrameCount += UInt32(step);
        if (std::fabs(offset) > 0.25)
            LogText("CameraTime >.25 sec away from SampleTime: %.4f, %.4f\n", sampleTime + offset, offset);
        MessageCameraFrame camera(self);
        camera.CameraPattern = report.CameraPattern;
        camera.CameraFrameCount = CameraFrameCount;
        camera.CameraTime = LastSampleTime + offset;
        SendDeviceMessage(MessageEmitter, camera);
    }
}

// ---- serial number and UUID

bool Sensor2DeviceImpl::GetSerialNumberAndUUID(String serialAndUuid[2])
{
    // A null array fails before any transfer.
    if (!serialAndUuid)
        return false;
    SerialReport serial;
    UUIDReport uuid;
    // Both reports are read before either string is written.
    if (!GetSerialReport(&serial) || !GetUUIDReport(&uuid))
        return false;

    // The UUID field has no terminator of its own, so it is copied into a buffer one byte longer
    // and closed with a zero.
    char text[UUIDReport::UUIDSize + 1];
    std::memcpy(text, uuid.UUID, UUIDReport::UUIDSize);
    text[UUIDReport::UUIDSize] = 0;
    // Set before the serial is parsed, so the UUID string is filled even when the call returns
    // false.
    serialAndUuid[1] = String(text);

    SerialNumberRecord record;
    if (!SerialNumberCodec::ParseBinary(record, serial.SerialNumberValue, false))
        return false;
    SerialNumberRecord textForm;
    // The parsed binary record is converted to its text form before formatting.
    SerialNumberCodec::ToTextForm(textForm, record);
    serialAndUuid[0] = SerialNumberCodec::FormatText(textForm);
    return true;
}

// ---- feature reports on the device thread

template <class R>
bool Sensor2DeviceImpl::WriteReportOnThread(const R& report)
{
    // A stack buffer of the report's exact packet size; Pack zeroes it and sets the ids before
    // writing its fields.
    UInt8 buffer[R::PacketSize];
    report.Pack(buffer);
    return SetFeature(buffer, R::PacketSize);
}

template <class R>
bool Sensor2DeviceImpl::ReadReportOnThread(R* report)
{
    // Byte 0 carries the report id so GetFeature knows which report to fetch; the rest starts
    // zeroed.
    UInt8 buffer[R::PacketSize] = {R::ReportId};
    // A null report fails before the transfer.
    if (!report || !GetFeature(buffer, R::PacketSize))
        return false;
    report->Unpack(buffer);
    return true;
}

bool Sensor2DeviceImpl::SetMagCalibrationReportOnThread(const MagCalibrationReport& report)
{
    // The magnetometer report is packed by its codec rather than by a member Pack, so it cannot go
    // through the template.
    UInt8 buffer[MagCalibrationReportCodec::PacketSize];
    MagCalibrationReportCodec::Pack(report, buffer);
    return SetFeature(buffer, MagCalibrationReportCodec::PacketSize);
}

bool Sensor2DeviceImpl::GetMagCalibrationReportOnThread(MagCalibrationReport* report)
{
    UInt8 buffer[MagCalibrationReportCodec::PacketSize] = {MagCalibrationReportCodec::ReportId};
    if (!report || !GetFeature(buffer, MagCalibrationReportCodec::PacketSize))
        return false;
    MagCalibrationReportCodec::Unpack(buffer, report);
    return true;
}

namespace {

// Bounds one list read of the open in reports and in time.
class ListReadBudget
{
public:
    // The deadline is fixed at construction, so the time limit covers the whole list read, the
    // first report included.
    explicit ListReadBudget(const char* what) : What(what), Deadline(Timer::GetSeconds() + Sensor2DeviceImpl::MaxListSeconds) {}

    bool Allows(UInt32 reports) const
    {
        // Refuses lists longer than MaxListReports before anything is resized.
        if (reports <= UInt32(Sensor2DeviceImpl::MaxListReports))
            return true;
        LogError("[SensorDevice] %s list of %u reports refused (at most %d)", What, unsigned(reports),
                 int(Sensor2DeviceImpl::MaxListReports));
        return false;
    }
    bool InTime() const
    {
        // Checked before each report, so a read already under way is never cut short.
        if (Timer::GetSeconds() <= Deadline)
            return true;
        LogError("[SensorDevice] %s list not read within %.0f s", What, Sensor2DeviceImpl::MaxListSeconds);
        return false;
    }

private:
    const char* What;
    double Deadline;
};

} // namespace

bool Sensor2DeviceImpl::GetAllPositionCalibrationReportsOnThread(Array<PositionCalibrationReport>* reports)
{
    if (!reports)
        return false;
    ListReadBudget budget("Position");
    // The first report only supplies Count; it is not stored, and count further reads fill the
    // list.
    PositionCalibrationReport first;
    if (!ReadReportOnThread(&first))
        return false;
    const UInt16 count = first.Count;
    // A count of zero passes and returns true with an empty list.
    if (!budget.Allows(count))
        return false;
    // Cleared before reading, so a failure part way through leaves the list partly filled.
    reports->Clear();
    // Each entry is placed by its Index, so reports may arrive in any order; slots that no report
    // names keep their default value.
    reports->Resize(count);
    for (UInt32 i = 0; i < count; i++)
    {
        PositionCalibrationReport entry;
        if (!budget.InTime() || !ReadReportOnThread(&entry))
            return false;
        // Every entry must agree with the first report's Count.
        if (entry.Count != count)
        {
            LogError("{ERR-006} [SensorDevice] Incorrect LED count (expected: %d, read: %d)", int(count),
                     int(entry.Count));
            return false;
        }
        // The entry at the last index must be of type 1.
        if (entry.Index == count - 1 && entry.EntryType != 1)
        {
            LogError("{ERR-007} [SensorDevice] Incorrect position report type %d (index: %d)", int(entry.EntryType),
                     int(count - 1));
            return false;
        }
        // Checked before the store, so a bad index never writes past the list.
        if (entry.Index >= count)
        {
            LogError("[SensorDevice] Position report index %d outside the list of %d", int(entry.Index), int(count));
            return false;
        }
        (*reports)[entry.Index] = entry;
    }
    return true;
}

bool Sensor2DeviceImpl::GetAllTemperatureReportsOnThread(Array<Array<TemperatureReport>>* bins)
{
    if (!bins)
        return false;
    ListReadBudget budget("Temperature");
    TemperatureReport first;
    if (!ReadReportOnThread(&first))
        return false;
    // The table has NumBins by NumSamples slots, one report each: 10 bins of 5 samples take 50
    // reads, within the 1024 limit.
    const UInt32 numBins = first.NumBins, numSamples = first.NumSamples;
    // Both counts come from single bytes, so the product is at most 65025 and cannot overflow.
    if (!budget.Allows(numBins * numSamples))
        return false;
    bins->Clear();
    bins->Resize(numBins);
    // Every bin is sized up front so that each report can be stored straight into its slot.
    for (UInt32 b = 0; b < numBins; b++)
        (*bins)[b].Resize(numSamples);
    for (UInt32 i = 0; i < numBins * numSamples; i++)
    {
        TemperatureReport slot;
        if (!budget.InTime() || !ReadReportOnThread(&slot))
            return false;
        // Each report must agree with the first one on the bin count.
        if (slot.NumBins != numBins)
        {
            LogError("{ERR-008} [SensorDevice] Incorrect temperature bins count (expected: %d, read: %d)",
                     int(numBins), int(slot.NumBins));
            return false;
        }
        // The range check comes before the store, so Bin and Sample always index inside the table.
        if (slot.Bin >= numBins || slot.Sample >= numSamples)
        {
            LogError("[SensorDevice] Temperature report slot (%d, %d) outside the table of %d x %d", int(slot.Bin),
                     int(slot.Sample), int(numBins), int(numSamples));
            return false;
        }
        (*bins)[slot.Bin][slot.Sample] = slot;
    }
    return true;
}

// ---- the report operations, run on the device thread

#define TAV_SENSOR2_WRITE(Name, Record)                                                                             \
    bool Sensor2DeviceImpl::Set##Name(const Record& report)                                                        \
    {                                                                                                              \
        return CallOnThread<Sensor2DeviceImpl, const Record&>(&Sensor2DeviceImpl::WriteReportOnThread<Record>,    \
                                                              report);                                             \
    }
// Each read expansion defines a public Get that refuses a null pointer and otherwise runs
// ReadReportOnThread<Record> on the device thread, returning its result.
#define TAV_SENSOR2_READ(Name, Record)                                                                              \
    bool Sensor2DeviceImpl::Get##Name(Record* report)                                                              \
    {                                                                                                              \
        return report && CallOnThread<Sensor2DeviceImpl, Record*>(&Sensor2DeviceImpl::ReadReportOnThread<Record>, \
                                                                  report);                                         \
    }

// Each write expansion runs WriteReportOnThread<Record> on the device thread through CallOnThread.
// Position calibration, temperature and gyro offset get only one direction here; the list reads
// are defined below.
TAV_SENSOR2_WRITE(TrackingReport, TrackingReport)
TAV_SENSOR2_READ(TrackingReport, TrackingReport)
TAV_SENSOR2_WRITE(DisplayReport, DisplayReport)
TAV_SENSOR2_READ(DisplayReport, DisplayReport)
TAV_SENSOR2_WRITE(PositionCalibrationReport, PositionCalibrationReport)
TAV_SENSOR2_WRITE(CustomPatternReport, CustomPatternReport)
TAV_SENSOR2_READ(CustomPatternReport, CustomPatternReport)
TAV_SENSOR2_WRITE(KeepAliveMuxReport, KeepAliveMuxReport)
TAV_SENSOR2_READ(KeepAliveMuxReport, KeepAliveMuxReport)
TAV_SENSOR2_WRITE(ManufacturingReport, ManufacturingReport)
TAV_SENSOR2_READ(ManufacturingReport, ManufacturingReport)
TAV_SENSOR2_WRITE(UUIDReport, UUIDReport)
TAV_SENSOR2_READ(UUIDReport, UUIDReport)
TAV_SENSOR2_WRITE(TemperatureReport, TemperatureReport)
TAV_SENSOR2_READ(GyroOffsetReport, GyroOffsetReport)
TAV_SENSOR2_WRITE(LensDistortionReport, LensDistortionReport)
TAV_SENSOR2_READ(LensDistortionReport, LensDistortionReport)

#undef TAV_SENSOR2_WRITE
#undef TAV_SENSOR2_READ

bool Sensor2DeviceImpl::SetMagCalibrationReport(const MagCalibrationReport& report)
{
    // Routed to the codec-based transfer on the device thread.
    return CallOnThread<Sensor2DeviceImpl, const MagCalibrationReport&>(
        &Sensor2DeviceImpl::SetMagCalibrationReportOnThread, report);
}

bool Sensor2DeviceImpl::GetMagCalibrationReport(MagCalibrationReport* report)
{
    // A null pointer is refused before dispatch.
    return report && CallOnThread<Sensor2DeviceImpl, MagCalibrationReport*>(
                         &Sensor2DeviceImpl::GetMagCalibrationReportOnThread, report);
}

bool Sensor2DeviceImpl::GetAllPositionCalibrationReports(Array<PositionCalibrationReport>* reports)
{
    // Whole-list reads also run on the device thread, where the budget's deadline applies.
    return reports && CallOnThread<Sensor2DeviceImpl, Array<PositionCalibrationReport>*>(
                          &Sensor2DeviceImpl::GetAllPositionCalibrationReportsOnThread, reports);
}

bool Sensor2DeviceImpl::GetAllTemperatureReports(Array<Array<TemperatureReport>>* bins)
{
    return bins && CallOnThread<Sensor2DeviceImpl, Array<Array<TemperatureReport>>*>(
                       &Sensor2DeviceImpl::GetAllTemperatureReportsOnThread, bins);
}

} // namespace TAV
