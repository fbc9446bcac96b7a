#pragma once
// The tracker sensor as callers see it, whichever generation it is: the
// device interface, its calibrated sample message and its creation descriptor.

#include "DeviceLayer/TAV_HIDDeviceImpl.h"
#include "DeviceLayer/TAV_SensorFeatureReports.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_String.h"

namespace TAV {

// Records of the second generation's own feature reports; defined with
// that generation's report codecs.
struct TrackingReport;
struct DisplayReport;
struct PositionCalibrationReport;
struct CustomPatternReport;
struct KeepAliveMuxReport;
struct ManufacturingReport;
struct UUIDReport;
struct TemperatureReport;
struct GyroOffsetReport;
struct LensDistortionReport;

// A magnetometer calibration: the first generation keeps it in Devices.json,
// the second in its feature report 0x0E.
struct MagCalibrationReport
{
    UInt16 CommandId;
    UInt8 Version; // 0: no calibration
    Matrix4f Calibration;

    MagCalibrationReport(UInt16 commandId = 0, UInt8 version = 0, const Matrix4f& calibration = Matrix4f())
        : CommandId(commandId), Version(version), Calibration(calibration) {}
};

// One calibrated sample, sent to a sensor's message handlers.
struct MessageBodyFrame : public Message
{
    Vector3f Acceleration;  // m/s^2
    Vector3f RotationRate;  // rad/s
    Vector3f MagneticField; // gauss
    float Temperature;      // degrees Celsius
    double AbsoluteTimeSeconds; // host clock of the sample
    float TimeDelta;            // seconds the sample stands for

    explicit MessageBodyFrame(DeviceBase* device = nullptr)
        : Message(Message_BodyFrame, device), Temperature(0.0f), AbsoluteTimeSeconds(0.0), TimeDelta(0.0f) {}
};

// Product ids of the sensors (the vendor id is Device_VendorId).
enum SensorProductId
{
    SensorProduct_FirstGeneration = 0x0001,
    SensorProduct_FirstGenerationB = 0x0010,
    SensorProduct_SecondGeneration = 0x0021,
    SensorProduct_SecondGenerationB = 0x0031,
};

inline bool IsSecondGenerationSensor(UInt16 productId)
{
    return productId == SensorProduct_SecondGeneration || productId == SensorProduct_SecondGenerationB;
}

class SensorDevice : public HIDDeviceBase, public DeviceBase
{
public:
    static const DeviceType EnumDeviceType = Device_Sensor;

    enum CoordinateFrame
    {
        CoordinateFrame_Sensor = 0, // the sensor's own axes
        CoordinateFrame_Hmd = 1,    // the headset's axes
    };

    DeviceType GetType() const override { return Device_Sensor; }

    // The low byte of the HID version number read as two BCD digits.
    virtual unsigned GetMinorVersion() const = 0;

    virtual bool SetCoordinateFrame(CoordinateFrame frame) = 0;
    virtual CoordinateFrame GetCoordinateFrame() const = 0;

    // Samples per second; 0 means the default.
    virtual bool SetReportRate(unsigned rate) = 0;
    virtual unsigned GetReportRate() const = 0;
    virtual unsigned GetDefaultReportRate() const { return 500; }

    // Without wait: true once queued.
    virtual bool SetRange(const SensorRange& range, bool waitFlag = false) = 0;
    virtual bool GetRange(SensorRange* range) const = 0;

    virtual bool GetFactoryCalibration(Vector3f* accelOffset, Vector3f* gyroOffset, Matrix4f* accelMatrix,
                                       Matrix4f* gyroMatrix, float* temperature) = 0;
    virtual bool SetFactoryCalibration(const Vector3f& accelOffset, const Vector3f& gyroOffset,
                                       const Matrix4f& accelMatrix, const Matrix4f& gyroMatrix,
                                       float temperature) = 0;
    // Sends the stored factory calibration back to the sensor.
    virtual bool WriteFactoryCalibration() = 0;

    virtual bool SetOnboardCalibrationEnabled(bool enabled) = 0;
    virtual bool IsMagCalibrated() { return false; }

    virtual bool SetSerialReport(const SerialReport&) { return false; }
    virtual bool GetSerialReport(SerialReport*) { return false; }

    virtual bool SetTrackingReport(const TrackingReport&) { return false; }
    virtual bool GetTrackingReport(TrackingReport*) { return false; }
    virtual bool SetDisplayReport(const DisplayReport&) { return false; }
    virtual bool GetDisplayReport(DisplayReport*) { return false; }
    virtual bool SetMagCalibrationReport(const MagCalibrationReport&) { return false; }
    virtual bool GetMagCalibrationReport(MagCalibrationReport*) { return false; }
    virtual bool SetPositionCalibrationReport(const PositionCalibrationReport&) { return false; }
    virtual bool GetAllPositionCalibrationReports(Array<PositionCalibrationReport>*) { return false; }
    virtual bool SetCustomPatternReport(const CustomPatternReport&) { return false; }
    virtual bool GetCustomPatternReport(CustomPatternReport*) { return false; }
    virtual bool SetKeepAliveMuxReport(const KeepAliveMuxReport&) { return false; }
    virtual bool GetKeepAliveMuxReport(KeepAliveMuxReport*) { return false; }
    virtual bool SetManufacturingReport(const ManufacturingReport&) { return false; }
    virtual bool GetManufacturingReport(ManufacturingReport*) { return false; }
    virtual bool SetUUIDReport(const UUIDReport&) { return false; }
    virtual bool GetUUIDReport(UUIDReport*) { return false; }
    virtual bool SetTemperatureReport(const TemperatureReport&) { return false; }
    virtual bool GetAllTemperatureReports(Array<Array<TemperatureReport>>*) { return false; }
    virtual bool GetGyroOffsetReport(GyroOffsetReport*) { return false; }
    virtual bool SetLensDistortionReport(const LensDistortionReport&) { return false; }
    virtual bool GetLensDistortionReport(LensDistortionReport*) { return false; }

    // serialAndUuid[0] the serial text, [1] the UUID text.
    virtual bool GetSerialNumberAndUUID(String serialAndUuid[2]) { (void)serialAndUuid; return false; }
};

// What the sensor factory reports for one sensor: a copy of its HID identity.
class SensorDeviceCreateDesc : public HIDDeviceCreateDesc
{
public:
    SensorDeviceCreateDesc(DeviceFactory* factory, const HIDDeviceDesc& hidDesc)
        : HIDDeviceCreateDesc(factory, Device_Sensor, hidDesc) {}

    DeviceCreateDesc* Clone() const override { return new SensorDeviceCreateDesc(*this); }
    // The device object of the sensor's generation.
    DeviceBase* NewDeviceInstance() override;
    // Accepts a plain DeviceInfo or a SensorInfo.
    bool GetDeviceInfo(DeviceInfo* info) const override;
    MatchResult MatchDevice(const DeviceCreateDesc& other, DeviceCreateDesc** pcandidate) const override;
    // Same path, serial number and version number.
    bool MatchHIDDevice(const HIDDeviceDesc& hidDesc) const override;

protected:
    SensorDeviceCreateDesc(const SensorDeviceCreateDesc& other) = default;
};

// Recognises the four sensor products of the headset maker.
class SensorDeviceFactory : public DeviceFactory
{
public:
    static SensorDeviceFactory& GetInstance();

    void EnumerateDevices(EnumerateVisitor& visitor) override;
    bool MatchVendorProduct(UInt16 vendorId, UInt16 productId) const override;
    bool DetectHIDDevice(DeviceManager* manager, const HIDDeviceDesc& desc) override;
};

} // namespace TAV
