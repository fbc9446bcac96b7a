#pragma once
// The second-generation tracker sensor: opens with its own sequence, decodes
// the 0x0B IMU report (two samples, magnetometer, pixel-read and camera
// times on a microsecond clock), calibrates every frame, keeps streaming
// through the keep-alive multiplexer and offers feature reports 0x0C-0x16.

#include "DeviceLayer/TAV_Sensor2FeatureReports.h"
#include "DeviceLayer/TAV_Sensor2InputReport.h"
#include "DeviceLayer/TAV_SensorDeviceImpl.h"

namespace TAV {

class SensorCalibration;

// The sensor read out a row of the camera image (514).
struct MessagePixelRead : public Message
{
    UInt8 FrameId = 0;
    UInt16 FrameCount = 0;
    UInt32 RawSensorTimestamp = 0;
    UInt32 RawFrameTimestamp = 0;
    double SensorTime = 0; // host time of the newest sample
    double FrameTime = 0;  // host time of the pixel read

    explicit MessagePixelRead(DeviceBase* device = nullptr) : Message(Message_PixelRead, device) {}
};

// The tracking camera took a frame (513).
struct MessageCameraFrame : public Message
{
    UInt8 CameraPattern = 0;
    UInt32 CameraFrameCount = 0; // extended past 16 bits
    double CameraTime = 0;       // host time

    explicit MessageCameraFrame(DeviceBase* device = nullptr) : Message(Message_CameraFrame, device) {}
};

class Sensor2DeviceImpl : public SensorDeviceImpl
{
public:
    explicit Sensor2DeviceImpl(SensorDeviceCreateDesc* createDesc);
    ~Sensor2DeviceImpl() override;

    // Its clock runs in microseconds over a high-speed link: windows close sooner.
    static const SensorTimeFilter::Settings SecondGenerationTimeSettings;

    // The list reads of the open stop after this many reports or this long.
    enum { MaxListReports = 1024 };
    static const double MaxListSeconds;

    // ---- device thread
    bool InitializeSensor() override;
    void OnInputReport(UInt8* data, UInt32 length) override;
    double OnTicks(double tickSeconds) override;

    // ---- SensorDevice
    unsigned GetDefaultReportRate() const override { return 500; }
    bool IsMagCalibrated() override;
    // False also when the serial bytes do not parse; the serial string then stays.
    bool GetSerialNumberAndUUID(String serialAndUuid[2]) override;

    bool SetTrackingReport(const TrackingReport& report) override;
    bool GetTrackingReport(TrackingReport* report) override;
    bool SetDisplayReport(const DisplayReport& report) override;
    bool GetDisplayReport(DisplayReport* report) override;
    bool SetMagCalibrationReport(const MagCalibrationReport& report) override;
    bool GetMagCalibrationReport(MagCalibrationReport* report) override;
    bool SetPositionCalibrationReport(const PositionCalibrationReport& report) override;
    bool GetAllPositionCalibrationReports(Array<PositionCalibrationReport>* reports) override;
    bool SetCustomPatternReport(const CustomPatternReport& report) override;
    bool GetCustomPatternReport(CustomPatternReport* report) override;
    bool SetKeepAliveMuxReport(const KeepAliveMuxReport& report) override;
    bool GetKeepAliveMuxReport(KeepAliveMuxReport* report) override;
    bool SetManufacturingReport(const ManufacturingReport& report) override;
    bool GetManufacturingReport(ManufacturingReport* report) override;
    bool SetUUIDReport(const UUIDReport& report) override;
    bool GetUUIDReport(UUIDReport* report) override;
    bool SetTemperatureReport(const TemperatureReport& report) override;
    bool GetAllTemperatureReports(Array<Array<TemperatureReport>>* bins) override;
    bool GetGyroOffsetReport(GyroOffsetReport* report) override;
    bool SetLensDistortionReport(const LensDistortionReport& report) override;
    bool GetLensDistortionReport(LensDistortionReport* report) override;

    SensorCalibration* GetCalibration() const { return pCalibration; }

protected:
    // Report 0x11: keep sending the IMU report for 10 s.
    bool SendKeepAlive() override;

    void ProcessIMUReport(const Sensor2InputReport& report);

    // The transfers themselves, on the device thread.
    template <class R>
    bool WriteReportOnThread(const R& report);
    template <class R>
    bool ReadReportOnThread(R* report);
    bool SetMagCalibrationReportOnThread(const MagCalibrationReport& report);
    bool GetMagCalibrationReportOnThread(MagCalibrationReport* report);
    bool GetAllPositionCalibrationReportsOnThread(Array<PositionCalibrationReport>* reports);
    bool GetAllTemperatureReportsOnThread(Array<Array<TemperatureReport>>* bins);

    SInt32 ExtendedSampleCount;
    UInt64 ExtendedTimestamp; // microseconds
    double LastSampleTime;
    UInt32 CameraFrameCount;
    UInt32 LastCameraTimestamp;
    UInt32 LastFrameTimestamp;
    SensorCalibration* pCalibration;
};

} // namespace TAV
