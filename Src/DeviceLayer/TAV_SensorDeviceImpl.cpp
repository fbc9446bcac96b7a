/*
 * Drives a first-generation tracker sensor over HID. Initialize opens the device, then
 * InitializeSensor reads the range, factory calibration and display info. It then writes the
 * coordinate frame, report rate and a keep-alive, and loads the magnetometer calibration from a
 * file looked up by serial number. OnInputReport decodes each sample report, and
 * ProcessInputReport turns its samples into MessageBodyFrame messages stamped with host time from
 * TimeFilter, filling short gaps with a copy of the last sample. Public setters hand their
 * *OnThread bodies to CallOnThread so feature reports are exchanged on the device thread, and
 * OnTicks keeps the stream alive.
 */
#include "DeviceLayer/TAV_SensorDeviceImpl.h"

#include "DeviceLayer/TAV_MagCalibrationFile.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_Timer.h"

#include <cmath>
#include <cstring>
#include <ctime>

namespace TAV {

namespace {

// Host-side resend period, shorter than the 10 s the sensor is told to keep streaming, so one late
// tick does not end the stream.
const double KeepAliveSeconds = 3.0;
// Sent in report 8; the sensor keeps streaming this many milliseconds after each keep-alive.
const UInt16 KeepAliveIntervalMs = 10000;
// Samples per second asked for at open; RateToPacketInterval turns 500 into a packet interval of
// 1.
const unsigned OpenReportRate = 500;
// Asks for the widest magnetometer range: 2.5 × 1000 = 2500 selects the top MagScale in
// SensorRangeImpl::Pack.
const float MaxMagneticRange = 2.5f;
// Longer gaps are not filled with copies of the last sample.
const UInt32 MaxFilledGap = 254;

} // namespace

// Handed to TimeFilter by the one-argument constructor.
const SensorTimeFilter::Settings SensorDeviceImpl::FirstGenerationTimeSettings = {50,    -0.0002, 0.0008,
                                                                                  0.2,   0.004,   0.004};

SensorDeviceImpl::SensorDeviceImpl(SensorDeviceCreateDesc* createDesc)
    : SensorDeviceImpl(createDesc, FirstGenerationTimeSettings)
{
}

SensorDeviceImpl::SensorDeviceImpl(SensorDeviceCreateDesc* createDesc, const SensorTimeFilter::Settings& timeSettings)
    : HIDDeviceImpl<SensorDevice>(createDesc), CoordinateFrame(CoordinateFrame_Sensor),
      HWCoordinateFrame(CoordinateFrame_Hmd), NextKeepAliveTime(0), SequenceValid(false), LastTimestamp(0),
      LastSampleCount(0), LastTemperature(0), FullTimestamp(0), Temperature(0), TimeFilter(timeSettings),
      PrevAbsoluteTime(0), MagCalibrated(false)
{
}

// Detaches this object as the HID device's handler before the device reference is released.
SensorDeviceImpl::~SensorDeviceImpl()
{
    if (InternalDevice)
    {
        InternalDevice->SetHandler(nullptr);
        InternalDevice.Clear();
    }
}

// ---- open and close

bool SensorDeviceImpl::Initialize(DeviceBase* parent)
{
    // The HID layer must be open first, since every step of InitializeSensor exchanges feature
    // reports with it.
    if (!HIDDeviceImpl<SensorDevice>::Initialize(parent))
        return false;
    return InitializeSensor();
}

bool SensorDeviceImpl::ReadRangeOnThread(SensorRange* range)
{
    SensorRangeImpl report;
    if (!GetFeature(report.Buffer, SensorRangeImpl::PacketSize))
        return false;
    report.Unpack();
    *range = report.GetSensorRange();
    Lock::ScopedLock guard(&GetLock()->CreateLock);
    CurrentRange = *range;
    return true;
}

bool SensorDeviceImpl::ReadFactoryCalibrationOnThread()
{
    SensorFactoryCalibrationImpl factory;
    if (!GetFeature(factory.Buffer, SensorFactoryCalibrationImpl::PacketSize))
        return false;
    factory.Unpack();
    AccelOffset = factory.AccelOffset;
    GyroOffset = factory.GyroOffset;
    AccelMatrix = factory.AccelMatrix;
    GyroMatrix = factory.GyroMatrix;
    Temperature = factory.Temperature;
    return true;
}

bool SensorDeviceImpl::InitializeSensor()
{
    // Keep the sensor's accelerometer and gyro ranges; widen the magnetometer fully.
    SensorRange wanted;
    if (!ReadRangeOnThread(&wanted))
        return false;
    wanted.MaxMagneticField = MaxMagneticRange;
    SetRangeOnThread(wanted);

    if (!ReadFactoryCalibrationOnThread())
        return false;

    SensorDisplayInfoImpl display;
    if (!GetFeature(display.Buffer, SensorDisplayInfoImpl::PacketSize))
        return false;
    display.Unpack();
    // A nonzero low nibble of the distortion type selects headset axes, otherwise sensor axes; the
    // choice is then written to the sensor.
    CoordinateFrame = (display.DistortionType & 0x0F) ? CoordinateFrame_Hmd : CoordinateFrame_Sensor;

    if (!SetCoordinateFrameOnThread(CoordinateFrame))
        return false;
    if (!SetReportRateOnThread(OpenReportRate))
        return false;
    if (!SendKeepAlive())
        return false;

    // If the read fails, the matrix becomes identity and the sensor counts as uncalibrated. A
    // record of version 0 changes neither field, and any other version installs its matrix.
    MagCalibrationReport mag(0, 0, Matrix4f::Identity());
    if (!GetMagCalibrationReport(&mag))
    {
        MagCalibrationMatrix = Matrix4f::Identity();
        MagCalibrated = false;
        LogError("{ERR-011} [SensorImpl] Magnetometer calibration not found!");
    }
    else if (mag.Version != 0)
    {
        MagCalibrationMatrix = mag.Calibration;
        MagCalibrated = true;
    }
    // A missing magnetometer calibration is logged but does not fail the open.
    return true;
}

void SensorDeviceImpl::Shutdown()
{
    HIDDeviceImpl<SensorDevice>::Shutdown();
    LogText("TAV::SensorDevice - Closed '%s'\n", GetHIDCreateDesc()->HIDDesc.Path.ToCStr());
}

void SensorDeviceImpl::AddMessageHandler(MessageHandler* handler)
{
    HIDDeviceImpl<SensorDevice>::AddMessageHandler(handler);
}

bool SensorDeviceImpl::HasMessageHandlers() const
{
    // True only when an emitter exists and has listeners; without them ProcessInputReport decodes
    // just the newest sample.
    return MessageEmitter && MessageEmitter->HasListeners();
}

bool SensorDeviceImpl::GetFeature(UInt8* buffer, UInt32 length) const
{
    // The pointer is read once. The result is false when no HID device is open or the transfer
    // fails.
    HIDDevice* device = InternalDevice;
    return device && device->GetFeatureReport(buffer, length);
}

bool SensorDeviceImpl::SetFeature(UInt8* buffer, UInt32 length) const
{
    HIDDevice* device = InternalDevice;
    return device && device->SetFeatureReport(buffer, length);
}

// ---- input reports

void SensorDeviceImpl::OnInputReport(UInt8* data, UInt32 length)
{
    SensorInputReport report;
    // Only sample reports are processed; any other decode result is dropped.
    if (report.Decode(data, length) != SensorInputReport::SensorInput_Samples)
        return;
    ProcessInputReport(report);
}

// gap is the difference of 16-bit millisecond timestamps between this report and the previous one,
// and FullTimestamp extends that counter to 32 bits. Host time of the newest sample comes from
// TimeFilter, and earlier samples are stamped dt apart before it.
void SensorDeviceImpl::ProcessInputReport(const SensorInputReport& report)
{
    const double now = Timer::GetSeconds();
    const unsigned n = report.SampleCount;
    // k is the index of the newest sample; an empty report uses 0.
    const unsigned k = n ? n - 1 : 0;

    const bool later = SequenceValid;
    UInt32 gap = 0;
    // The first report of a sequence has no predecessor, so nothing is filled and the stored last
    // sample is zeroed.
    if (!later)
    {
        LastAcceleration = LastRotationRate = LastMagneticField = Vector3f();
        LastTemperature = 0;
        SequenceValid = true;
        FullTimestamp = report.Timestamp;
    }
    else
    {
        // Wrap of the 16-bit counter: last 0xFFF0 and now 0x0005 give gap 0x0005 + 0x10000 -
        // 0xFFF0 = 21 and carry one into the upper half.
        if (report.Timestamp < LastTimestamp)
        {
            FullTimestamp += 0x10000;
            gap = UInt32(report.Timestamp) + 0x10000 - LastTimestamp;
        }
        else
        {
            gap = UInt32(report.Timestamp) - LastTimestamp;
        }
        // Keeps the upper 16 bits, incremented on wrap, and takes the low 16 from the report.
        FullTimestamp = (FullTimestamp & 0xFFFF0000u) | report.Timestamp;
    }

    // The newest sample is k ticks after the report timestamp; milliseconds are converted to
    // seconds.
    const double deviceTime = (double(FullTimestamp) + k) * 0.001;
    const double absTime = TimeFilter.SampleToSystemTime(deviceTime, now, PrevAbsoluteTime);
    PrevAbsoluteTime = absTime;
    // One 1 ms tick corrected by the filter's skew; with skew 0 it is 0.001 s.
    const double dt = (1.0 + TimeFilter.GetSkew()) * 0.001;

    DeviceBase* self = static_cast<DeviceBase*>(this);
    const bool handlers = HasMessageHandlers();
    // A fill is sent only when more ticks passed than the previous report carried samples. With a
    // previous count of 1 and gap 3, the 2 unsent ticks go out as one frame with TimeDelta 2 × dt.
    // The first report and gaps over MaxFilledGap are not filled.
    if (later && LastSampleCount < gap && gap <= MaxFilledGap && handlers)
    {
        // Samples the sensor took but never sent stand as copies of the last one.
        MessageBodyFrame fill(self);
        fill.Acceleration = LastAcceleration;
        fill.RotationRate = LastRotationRate;
        fill.MagneticField = LastMagneticField;
        fill.Temperature = LastTemperature;
        // Stamped one dt before the first sample of this report.
        fill.AbsoluteTimeSeconds = absTime - n * dt;
        fill.TimeDelta = float((gap - LastSampleCount) * dt);
        SendDeviceMessage(MessageEmitter, fill);
    }

    // Stored only after the fill test, which needs the previous report's values.
    LastSampleCount = UInt8(n);
    LastTimestamp = report.Timestamp;

    // An empty report clears the stored last sample, so a later fill copies zeros.
    if (n == 0)
    {
        LastAcceleration = LastRotationRate = LastMagneticField = Vector3f();
        LastTemperature = 0;
        return;
    }

    // The caller wants sensor axes but the hardware still reports headset axes.
    const bool convert = CoordinateFrame == CoordinateFrame_Sensor && HWCoordinateFrame == CoordinateFrame_Hmd;
    const unsigned maxCarried = SensorInputReport::MaxSamples;
    // A report can count more samples than it carries. Only the first MaxSamples are read, and
    // last is the index of the newest carried one.
    const unsigned carried = n < maxCarried ? n : maxCarried;
    const unsigned last = n > maxCarried ? maxCarried - 1 : n - 1;
    // The magnetometer and temperature are read once per report and shared by all its frames;
    // temperature arrives in hundredths.
    const Vector3f field = CalibrateMagnetometer(report.MagX, report.MagY, report.MagZ, convert);
    const float temperature = float(report.Temperature) * 0.01f;

    // Without handlers only the newest carried sample is decoded, just to update the stored last
    // sample used for gap filling.
    for (unsigned i = handlers ? 0 : last; i < carried; i++)
    {
        const SensorInputReport::Sample& s = report.Samples[i];
        MessageBodyFrame frame(self);
        if (convert)
        {
            // Headset axes become sensor axes as (x, y, z) to (x, z, -y); raw counts are scaled by
            // 1e-4.
            frame.Acceleration = Vector3f(float(s.AccelX), float(s.AccelZ), float(-s.AccelY)) * 0.0001f;
            frame.RotationRate = Vector3f(float(s.GyroX), float(s.GyroZ), float(-s.GyroY)) * 0.0001f;
        }
        else
        {
            frame.Acceleration = Vector3f(float(s.AccelX), float(s.AccelY), float(s.AccelZ)) * 0.0001f;
            frame.RotationRate = Vector3f(float(s.GyroX), float(s.GyroY), float(s.GyroZ)) * 0.0001f;
        }
        frame.MagneticField = field;
        frame.Temperature = temperature;
        // The newest carried sample gets absTime and each earlier one is dt earlier: with last 2,
        // sample 0 is stamped absTime - 2 × dt.
        frame.AbsoluteTimeSeconds = absTime - double(last - i) * dt;
        // A first carried sample of a long report stands for those not carried.
        frame.TimeDelta = float(i == 0 && n > maxCarried ? (n - 2) * dt : dt);
        if (handlers)
            SendDeviceMessage(MessageEmitter, frame);

        // These feed the next report's gap fill.
        LastAcceleration = frame.Acceleration;
        LastRotationRate = frame.RotationRate;
        LastMagneticField = frame.MagneticField;
        LastTemperature = frame.Temperature;
    }
}

// The scaled vector is multiplied as a homogeneous point (w = 1) by MagCalibrationMatrix, then
// divided by the resulting w. With the identity matrix the scaled vector comes back unchanged.
Vector3f SensorDeviceImpl::CalibrateMagnetometer(SInt16 magX, SInt16 magY, SInt16 magZ, bool convert) const
{
    // The magnetometer's Y and Z are exchanged against the accelerometer's.
    // Negated as int: -32768 has no 16-bit opposite.
    const Vector3f v = convert ? Vector3f(float(magX), float(magY), float(-int(magZ))) * 0.0001f
                               : Vector3f(float(magX), float(magZ), float(magY)) * 0.0001f;
    const Matrix4f& m = MagCalibrationMatrix;
    float out[4];
    for (int r = 0; r < 4; r++)
        out[r] = m.M[r][0] * v.x + m.M[r][1] * v.y + m.M[r][2] * v.z + m.M[r][3];
    // A projective calibration can send a sample to w = 0 (or past float's
    // range); that one sample keeps its raw field rather than becoming
    // infinite.
    const Vector3f field = Vector3f(out[0], out[1], out[2]) / out[3];
    if (out[3] == 0.0f || !std::isfinite(field.x) || !std::isfinite(field.y) || !std::isfinite(field.z))
        return v;
    return field;
}

// ---- keep-alive

double SensorDeviceImpl::OnTicks(double tickSeconds)
{
    // Returns the delay until the next wanted tick.
    return ScheduleKeepAlive(tickSeconds);
}

// At now 100 with the next keep-alive due at 103 this returns 3. Once now reaches 103 the
// keep-alive goes out and the next one is due at 106.
double SensorDeviceImpl::ScheduleKeepAlive(double now)
{
    // A wall clock set back must not postpone the keep-alive past the
    // sensor's own 10 s: never wait longer than one interval from now.
    if (NextKeepAliveTime - now > KeepAliveSeconds)
        NextKeepAliveTime = now + KeepAliveSeconds;
    if (now >= NextKeepAliveTime)
    {
        SendKeepAlive();
        NextKeepAliveTime = now + KeepAliveSeconds;
    }
    return NextKeepAliveTime - now;
}

bool SensorDeviceImpl::SendKeepAlive()
{
    SensorKeepAliveImpl keepAlive;
    // Command id 0; the sensor is told to keep streaming for KeepAliveIntervalMs.
    keepAlive.Pack(KeepAliveIntervalMs, 0);
    return SetFeature(keepAlive.Buffer, SensorKeepAliveImpl::PacketSize);
}

// ---- settings

unsigned SensorDeviceImpl::GetMinorVersion() const
{
    // The low byte of the HID version is binary-coded decimal: 0x12 gives 1 × 10 + 2 = 12.
    const unsigned bcd = GetHIDCreateDesc()->HIDDesc.VersionNumber & 0xFF;
    return (bcd >> 4) * 10 + (bcd & 0x0F);
}

bool SensorDeviceImpl::SetCoordinateFrame(SensorDevice::CoordinateFrame frame)
{
    // Waits for the device thread's result.
    return CallOnThread<SensorDeviceImpl, SensorDevice::CoordinateFrame>(
        &SensorDeviceImpl::SetCoordinateFrameOnThread, frame);
}

// Read-modify-write keeps the other configuration fields. A final read learns which frame the
// hardware actually uses, which ProcessInputReport compares with CoordinateFrame.
bool SensorDeviceImpl::SetCoordinateFrameOnThread(SensorDevice::CoordinateFrame frame)
{
    // The requested frame is kept even if the exchange below fails.
    CoordinateFrame = frame;
    SensorConfigImpl config;
    if (!GetFeature(config.Buffer, SensorConfigImpl::PacketSize))
        return false;
    config.Unpack();
    config.SetSensorFrame(frame == CoordinateFrame_Sensor);
    config.Pack();
    if (!SetFeature(config.Buffer, SensorConfigImpl::PacketSize))
        return false;
    if (!GetFeature(config.Buffer, SensorConfigImpl::PacketSize))
        return false;
    config.Unpack();
    HWCoordinateFrame = config.IsSensorFrame() ? CoordinateFrame_Sensor : CoordinateFrame_Hmd;
    return true;
}

bool SensorDeviceImpl::SetReportRate(unsigned rate)
{
    return CallOnThread<SensorDeviceImpl, unsigned>(&SensorDeviceImpl::SetReportRateOnThread, rate);
}

bool SensorDeviceImpl::SetReportRateOnThread(unsigned rate)
{
    // Read-modify-write leaves the other configuration fields as the sensor had them.
    SensorConfigImpl config;
    if (!GetFeature(config.Buffer, SensorConfigImpl::PacketSize))
        return false;
    config.Unpack();
    config.PacketInterval = SensorConfigImpl::RateToPacketInterval(rate);
    config.Pack();
    return SetFeature(config.Buffer, SensorConfigImpl::PacketSize);
}

// Reads the sensor directly rather than through the device thread; 0 means the read failed.
unsigned SensorDeviceImpl::GetReportRate() const
{
    SensorConfigImpl config;
    if (!GetFeature(config.Buffer, SensorConfigImpl::PacketSize))
        return 0;
    config.Unpack();
    return SensorConfigImpl::PacketIntervalToRate(config.PacketInterval);
}

bool SensorDeviceImpl::SetRange(const SensorRange& range, bool waitFlag)
{
    // Unlike the other setters, the caller's waitFlag decides whether to wait; without waiting,
    // the result is true once the command is queued.
    return CallOnThread<SensorDeviceImpl, const SensorRange&>(&SensorDeviceImpl::SetRangeOnThread, range, waitFlag);
}

bool SensorDeviceImpl::SetRangeOnThread(const SensorRange& range)
{
    SensorRangeImpl report;
    // The request is rounded up to the sensor's scales, and CurrentRange keeps those rounded
    // values rather than the request.
    report.Pack(range, 0);
    if (!SetFeature(report.Buffer, SensorRangeImpl::PacketSize))
        return false;
    Lock::ScopedLock guard(&GetLock()->CreateLock);
    CurrentRange = report.GetSensorRange();
    return true;
}

bool SensorDeviceImpl::GetRange(SensorRange* range) const
{
    if (!range)
        return false;
    // Taken under the same lock as ReadRangeOnThread and SetRangeOnThread, so the copy does not
    // overlap their writes.
    Lock::ScopedLock guard(&GetLock()->CreateLock);
    *range = CurrentRange;
    return true;
}

bool SensorDeviceImpl::GetFactoryCalibration(Vector3f* accelOffset, Vector3f* gyroOffset, Matrix4f* accelMatrix,
                                             Matrix4f* gyroMatrix, float* temperature)
{
    // Returns the values cached at open or by SetFactoryCalibration; null pointers are skipped.
    if (accelOffset)
        *accelOffset = AccelOffset;
    if (gyroOffset)
        *gyroOffset = GyroOffset;
    if (accelMatrix)
        *accelMatrix = AccelMatrix;
    if (gyroMatrix)
        *gyroMatrix = GyroMatrix;
    if (temperature)
        *temperature = Temperature;
    return true;
}

bool SensorDeviceImpl::SetFactoryCalibration(const Vector3f& accelOffset, const Vector3f& gyroOffset,
                                             const Matrix4f& accelMatrix, const Matrix4f& gyroMatrix,
                                             float temperature)
{
    // Only the cached copy changes; WriteFactoryCalibration sends it to the sensor.
    AccelOffset = accelOffset;
    GyroOffset = gyroOffset;
    AccelMatrix = accelMatrix;
    GyroMatrix = gyroMatrix;
    Temperature = temperature;
    return true;
}

bool SensorDeviceImpl::WriteFactoryCalibration()
{
    SensorFactoryCalibrationImpl report;
    // Report 3 is read first so bytes outside the calibration fields go back as the sensor had
    // them.
    if (!GetFeatureReport(report.Buffer, SensorFactoryCalibrationImpl::PacketSize))
        return false;
    report.Unpack();
    report.AccelOffset = AccelOffset;
    report.GyroOffset = GyroOffset;
    report.AccelMatrix = AccelMatrix;
    report.GyroMatrix = GyroMatrix;
    report.Temperature = Temperature;
    report.Pack();
    return SetFeatureReport(report.Buffer, SensorFactoryCalibrationImpl::PacketSize);
}

bool SensorDeviceImpl::SetOnboardCalibrationEnabled(bool enabled)
{
    return CallOnThread<SensorDeviceImpl, bool>(&SensorDeviceImpl::SetOnboardCalibrationOnThread, enabled);
}

bool SensorDeviceImpl::SetOnboardCalibrationOnThread(bool enabled)
{
    SensorConfigImpl config;
    if (!GetFeature(config.Buffer, SensorConfigImpl::PacketSize))
    {
        LogError("{ERR-012} [Sensor2Impl] GetFeatureReport(SensorConfigImpl) failed");
        return false;
    }
    config.Unpack();
    config.SetCalibration(enabled);
    config.Pack();
    if (!SetFeature(config.Buffer, SensorConfigImpl::PacketSize))
    {
        LogError("{ERR-013} [Sensor2Impl] SetFeatureReport(SensorConfigImpl) failed");
        return false;
    }
    return true;
}

// ---- serial number

bool SensorDeviceImpl::SetSerialReport(const SerialReport& report)
{
    return CallOnThread<SensorDeviceImpl, const SerialReport&>(&SensorDeviceImpl::SetSerialReportOnThread, report);
}

bool SensorDeviceImpl::GetSerialReport(SerialReport* report)
{
    if (!report)
        return false;
    return CallOnThread<SensorDeviceImpl, SerialReport*>(&SensorDeviceImpl::GetSerialReportOnThread, report);
}

bool SensorDeviceImpl::SetSerialReportOnThread(const SerialReport& report)
{
    UInt8 buffer[SerialReport::PacketSize];
    report.Pack(buffer);
    return SetFeature(buffer, SerialReport::PacketSize);
}

bool SensorDeviceImpl::GetSerialReportOnThread(SerialReport* report)
{
    // The first byte names report 10 for the read.
    UInt8 buffer[SerialReport::PacketSize] = {SerialReport::ReportId};
    if (!GetFeature(buffer, SerialReport::PacketSize))
        return false;
    report->Unpack(buffer);
    return true;
}

bool SensorDeviceImpl::GetSerialNumberAndUUID(String serialAndUuid[2])
{
    if (!serialAndUuid)
        return false;
    SerialReport report;
    if (!GetSerialReport(&report))
        return false;
    // The serial bytes need not end in a NUL, so they are copied into a buffer one byte longer and
    // terminated.
    char text[SerialReport::SerialSize + 1];
    std::memcpy(text, report.SerialNumberValue, SerialReport::SerialSize);
    text[SerialReport::SerialSize] = 0;
    serialAndUuid[0] = String(text);
    // The first generation has no UUID report.
    serialAndUuid[1] = String("(UUID Unavailable)");
    return true;
}

// ---- magnetometer calibration, kept in Devices.json

bool SensorDeviceImpl::GetMagCalibrationReport(MagCalibrationReport* report)
{
    if (!report)
        return false;
    // Without the serial there is no record to look up; an empty one would
    // find a record of no headset.
    String serial[2];
    if (!GetSerialNumberAndUUID(serial))
        return false;

    MagCalibrationFileOptions options;
    options.HonourYawCorrection = true;
    MagCalibrationEntry entry;
    // Any result other than MagCalibrationRead_Unusable fills the report from the entry.
    MagCalibrationReadResult result =
        MagCalibrationFile::Read(MagCalibrationFile::GetDefaultPath().ToCStr(), serial[0].ToCStr(), &entry, options);
    if (result == MagCalibrationRead_Unusable)
        return false;
    report->Version = UInt8(entry.Version);
    report->Calibration = entry.Calibration;
    return true;
}

bool SensorDeviceImpl::SetMagCalibrationReport(const MagCalibrationReport& report)
{
    // A record without a serial could never be found again.
    String serial[2];
    if (!GetSerialNumberAndUUID(serial) || serial[0].IsEmpty())
        return false;
    const HIDDeviceDesc& hid = GetHIDCreateDesc()->HIDDesc;
    MagCalibrationIdentity identity;
    identity.Product = hid.Product;
    identity.ProductId = hid.ProductId;
    identity.Serial = serial[0];
    // The record is keyed by product, product id and serial, and stamped with the current time.
    return MagCalibrationFile::Write(MagCalibrationFile::GetDefaultPath().ToCStr(), identity, report.Calibration,
                                     time(nullptr));
}

} // namespace TAV
