#pragma once
// Calibration of the second-generation sensor's raw IMU values: factory
// accelerometer and gyro corrections, the magnetometer matrix stored on the
// sensor, the gyro offset against temperature from the sensor's table, and
// a live gyro offset learnt while the sensor lies still, written back into
// that table.

#include "DeviceLayer/TAV_OffsetInterpolationTable.h"
#include "DeviceLayer/TAV_SensorFilter.h"
#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Math.h"

namespace TAV {

class Sensor2DeviceImpl;
struct MessageBodyFrame;

class SensorCalibration : public NewOverrideBase
{
public:
    enum { GyroFilterCapacity = 6000 };

    explicit SensorCalibration(Sensor2DeviceImpl* sensor);

    // Reads the calibration from the sensor, on the device thread. What
    // cannot be read is logged and left neutral (factory gyro offset, no
    // temperature table, no magnetometer matrix): false then, but the
    // calibration stays usable.
    bool Initialize(bool reportMissingMagCalibration);

    // Learns from the raw rotation rate, then calibrates the frame in place.
    void Apply(MessageBodyFrame& frame);

    // Offered for service work; the system does not call them.
    void ClearTemperatureReports();
    void DebugDumpTemperatureReports();

    void UpdateGyroOffset(const MessageBodyFrame& frame);
    void AutoCalibrate();

    Sensor2DeviceImpl* pSensor;
    bool MagCalibrated;
    Matrix4f AccelMatrix, GyroMatrix, MagMatrix;
    Vector3f AccelOffset;
    TemperatureReportBins TemperatureReports;
    OffsetInterpolationTable OffsetTables[3];
    Vision::SensorFilter<float> GyroFilter;
    Vector3f GyroOffset;          // rad/s
    float GyroOffsetTemperature; // degrees Celsius

    // Seconds since 1970 for the slots written back; time() unless a test sets it.
    static long (*CurrentTime)();

private:
    void BuildTables();
};

} // namespace TAV
