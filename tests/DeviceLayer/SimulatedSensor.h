#pragma once
// A simulated first-generation tracker sensor behind the HID simulator: its
// feature reports answered at their own lengths, the configuration it keeps
// (the sensor-frame bit only where granted), the keep-alives it receives,
// and 62-byte input reports built from raw samples.

#include "HIDSimulator.h"

#include "DeviceLayer/TAV_SensorFeatureReports.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

class SimulatedSensor : public SimulatedHIDDevice
{
public:
    SimulatedSensor(std::string path, uint8_t distortionType, const std::string& serial)
        : SimulatedHIDDevice(std::move(path))
    {
        SetFeature(2, {2, 0x34, 0x12, 0x00, 9, 0x10, 0x27});
        SetFeature(4, {4, 0, 0, 4, 0xF4, 0x01, 0x70, 0x03}); // 4 g, 500 deg/s, 880 mG

        TAV::SensorFactoryCalibrationImpl factory;
        factory.AccelOffset = TAV::Vector3f(0.5f, -0.25f, 1.0f);
        factory.GyroOffset = TAV::Vector3f(0.01f, 0.02f, -0.03f);
        factory.AccelMatrix.M[0][1] = 0.125f;
        factory.GyroMatrix.M[2][0] = -0.0625f;
        factory.Temperature = 31.5f;
        factory.Pack();
        factory.Buffer[1] = 0x78, factory.Buffer[2] = 0x56; // a command id of the sensor's own
        SetFeature(3, Bytes(factory.Buffer, factory.Buffer + sizeof(factory.Buffer)));

        Bytes display(TAV::SensorDisplayInfoImpl::PacketSize, 0);
        display[0] = 9;
        display[3] = distortionType;
        SetFeature(9, display);

        SetSerial(serial);

        OnSetFeature(2, [this](const Bytes& b) {
            if (b.size() != 7)
                return false;
            Bytes kept = b;
            if (!GrantSensorFrame)
                kept[3] &= uint8_t(~0x40);
            SetFeature(2, kept);
            return true;
        });
        OnSetFeature(4, [this](const Bytes& b) {
            if (b.size() != 8)
                return false;
            SetFeature(4, b);
            return true;
        });
        OnSetFeature(8, [this](const Bytes& b) {
            KeepAlives++;
            return b.size() == 5;
        });
    }

    void SetSerial(const std::string& serial)
    {
        Bytes report(15, 0);
        report[0] = 10;
        std::memcpy(report.data() + 3, serial.data(), std::min<size_t>(serial.size(), 12));
        SetFeature(10, report);
    }

    Bytes Feature(uint8_t id)
    {
        Bytes out;
        GetFeature(id, &out);
        return out;
    }

    // Sets of one report id, in order.
    std::vector<Bytes> SetsOf(uint8_t id)
    {
        std::vector<Bytes> out;
        for (const Bytes& b : SetHistory())
            if (!b.empty() && b[0] == id)
                out.push_back(b);
        return out;
    }

    std::atomic<bool> GrantSensorFrame{true};
    std::atomic<int> KeepAlives{0};
};

struct RawSample
{
    int32_t Accel[3];
    int32_t Gyro[3];
};

// Input report 1 with up to three samples; length and id may be changed to
// build reports the sensor must drop.
inline Bytes SensorInput(uint8_t sampleCount, uint16_t timestamp, const std::vector<RawSample>& samples,
                         const int16_t mag[3], int16_t temperature = 2512, uint8_t id = 1, size_t length = 62)
{
    Bytes report(62, 0);
    report[0] = id;
    report[1] = sampleCount;
    report[2] = uint8_t(timestamp), report[3] = uint8_t(timestamp >> 8);
    report[4] = 0x22, report[5] = 0x11;
    report[6] = uint8_t(temperature), report[7] = uint8_t(uint16_t(temperature) >> 8);
    for (size_t i = 0; i < samples.size() && i < 3; i++)
    {
        const RawSample& s = samples[i];
        TAV::PackSensorTriple(report.data() + 8 + 16 * i, s.Accel[0], s.Accel[1], s.Accel[2]);
        TAV::PackSensorTriple(report.data() + 16 + 16 * i, s.Gyro[0], s.Gyro[1], s.Gyro[2]);
    }
    for (int i = 0; i < 3; i++)
    {
        report[56 + 2 * i] = uint8_t(mag[i]);
        report[57 + 2 * i] = uint8_t(uint16_t(mag[i]) >> 8);
    }
    report.resize(length);
    return report;
}
