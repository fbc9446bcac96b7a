#pragma once
// The first-generation tracker sensor: its open sequence, the 62-byte input
// report turned into calibrated body frames on host time, the keep-alive and
// the settings both generations share. The second generation derives from it
// and overrides InitializeSensor, OnInputReport, OnTicks and its own reports.

#include "DeviceLayer/TAV_SensorDevice.h"
#include "DeviceLayer/TAV_SensorInputReport.h"
#include "DeviceLayer/TAV_SensorTimeFilter.h"

#include <type_traits>

namespace TAV {

class SensorDeviceImpl : public HIDDeviceImpl<SensorDevice>
{
public:
    explicit SensorDeviceImpl(SensorDeviceCreateDesc* createDesc);
    ~SensorDeviceImpl() override;

    // The first generation's clock: 1 ms ticks over a full-speed USB link.
    static const SensorTimeFilter::Settings FirstGenerationTimeSettings;

    // ---- device thread
    bool Initialize(DeviceBase* parent) override;
    void Shutdown() override;
    void OnInputReport(UInt8* data, UInt32 length) override;
    double OnTicks(double tickSeconds) override;
    // Reads and sets up the sensor once its HID device is open.
    virtual bool InitializeSensor();

    void AddMessageHandler(MessageHandler* handler) override;

    // ---- SensorDevice
    unsigned GetMinorVersion() const override;
    bool SetCoordinateFrame(SensorDevice::CoordinateFrame frame) override;
    SensorDevice::CoordinateFrame GetCoordinateFrame() const override { return CoordinateFrame; }
    bool SetReportRate(unsigned rate) override;
    unsigned GetReportRate() const override;
    bool SetRange(const SensorRange& range, bool waitFlag = false) override;
    bool GetRange(SensorRange* range) const override;
    bool GetFactoryCalibration(Vector3f* accelOffset, Vector3f* gyroOffset, Matrix4f* accelMatrix,
                               Matrix4f* gyroMatrix, float* temperature) override;
    bool SetFactoryCalibration(const Vector3f& accelOffset, const Vector3f& gyroOffset, const Matrix4f& accelMatrix,
                               const Matrix4f& gyroMatrix, float temperature) override;
    bool WriteFactoryCalibration() override;
    bool SetOnboardCalibrationEnabled(bool enabled) override;
    bool IsMagCalibrated() override { return MagCalibrated; }
    bool SetSerialReport(const SerialReport& report) override;
    bool GetSerialReport(SerialReport* report) override;
    // Devices.json in the user's configuration folder.
    bool SetMagCalibrationReport(const MagCalibrationReport& report) override;
    bool GetMagCalibrationReport(MagCalibrationReport* report) override;
    bool GetSerialNumberAndUUID(String serialAndUuid[2]) override;

    SensorDeviceCreateDesc* GetSensorCreateDesc() const
    {
        return static_cast<SensorDeviceCreateDesc*>(this->pCreateDesc);
    }

    // The magnetometer triple of a report, in the frame asked for, calibrated.
    Vector3f CalibrateMagnetometer(SInt16 magX, SInt16 magY, SInt16 magZ, bool convert) const;

protected:
    // For the second generation, whose clock differs.
    SensorDeviceImpl(SensorDeviceCreateDesc* createDesc, const SensorTimeFilter::Settings& timeSettings);

    // Thread-side bodies, shared by both generations.
    // Report 4 into CurrentRange, also handed back.
    bool ReadRangeOnThread(SensorRange* range);
    // Report 3 into the factory calibration fields.
    bool ReadFactoryCalibrationOnThread();
    bool SetCoordinateFrameOnThread(SensorDevice::CoordinateFrame frame);
    bool SetReportRateOnThread(unsigned rate);
    bool SetRangeOnThread(const SensorRange& range);
    bool SetOnboardCalibrationOnThread(bool enabled);
    bool SetSerialReportOnThread(const SerialReport& report);
    bool GetSerialReportOnThread(SerialReport* report);

    void ProcessInputReport(const SensorInputReport& report);
    // Sends the keep-alive when due (every 3 s of host time, also after the
    // clock stepped back); the seconds until the next tick is wanted.
    double ScheduleKeepAlive(double now);
    // Report 8: keep streaming for 10 s. The second generation sends its own.
    virtual bool SendKeepAlive();

    // Feature reports on the open HID device, called on the device thread.
    bool GetFeature(UInt8* buffer, UInt32 length) const;
    bool SetFeature(UInt8* buffer, UInt32 length) const;

    bool HasMessageHandlers() const;

    // Runs a member on the device thread and waits for it (the call itself
    // when already there); false when the command could not be queued.
    template <class C, class A>
    bool CallOnThread(bool (C::*fn)(A), const std::decay_t<A>& argument, bool waitFlag = true)
    {
        DeviceManagerImpl* manager = GetManagerImpl();
        ThreadCommandQueue* queue = manager ? manager->GetThreadQueue() : nullptr;
        if (!queue)
            return false;
        bool result = false;
        ThreadCommandMF1<C, bool, A> command(static_cast<C*>(this), fn, waitFlag ? &result : nullptr, argument,
                                             waitFlag);
        if (!queue->PushCommand(command))
            return false;
        return waitFlag ? result : true;
    }

    SensorDevice::CoordinateFrame CoordinateFrame;
    SensorDevice::CoordinateFrame HWCoordinateFrame;
    double NextKeepAliveTime;
    bool SequenceValid;
    UInt16 LastTimestamp;
    UInt8 LastSampleCount;
    float LastTemperature;
    Vector3f LastAcceleration;
    Vector3f LastRotationRate;
    Vector3f LastMagneticField;
    UInt32 FullTimestamp;
    SensorRange CurrentRange;
    Vector3f AccelOffset;
    Vector3f GyroOffset;
    Matrix4f AccelMatrix;
    Matrix4f GyroMatrix;
    float Temperature;
    SensorTimeFilter TimeFilter;
    double PrevAbsoluteTime;
    Matrix4f MagCalibrationMatrix;
    bool MagCalibrated;
};

} // namespace TAV
