/*
 * Simulates the sensor for tests by answering HID feature reads and writes from state held under
 * one mutex. The constructor seeds a map of fixed reports, keyed by their first byte, and a
 * one-entry temperature table. Tests then change that state with Store, Refuse, SetTable and
 * SetPositions, and inspect it with Stored, Reads, TableEntries and WrittenSlots. GetFeature
 * counts each read, then answers from a rotating list for the temperature and position reports, or
 * from the map for any other id. SetFeatureBytes changes the same state, and Imu only lays out the
 * bytes of one input report.
 */
#pragma once
// A simulated second-generation tracker sensor behind the HID simulator: the
// configuration report keeps what is written, each read of a list report
// (0x0F positions, 0x14 temperature table) returns the next entry, and a
// write of a temperature slot lands in the table. IMU reports are built by
// Imu and pushed as input reports.

#include "HIDSimulator.h"

#include "DeviceLayer/TAV_ReportBytes.h"
#include "DeviceLayer/TAV_Sensor2FeatureReports.h"
#include "DeviceLayer/TAV_SensorFeatureReports.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

class SimulatedSensor2 : public SimulatedHIDDevice
{
public:
    // Seeds each report a reader may ask for. Store keys by byte 0, so a test that later stores
    // bytes with the same id replaces the seeded ones.
    explicit SimulatedSensor2(std::string path) : SimulatedHIDDevice(std::move(path))
    {
        Store(Bytes{2, 0, 0, 0x00, 0x01, 0x10, 0x27}); // configuration: headset frame, 500/s
        Store(Bytes{4, 0, 0, 4, 0xF4, 0x01, 0x6C, 0x07}); // 4 g, 500 deg/s, 1900 mG
        TAV::SensorFactoryCalibrationImpl factory;
        // Pack fills factory.Buffer from the default-constructed fields, so the stored bytes are
        // whatever those defaults encode.
        factory.Pack();
        Store(Bytes(factory.Buffer, factory.Buffer + sizeof(factory.Buffer)));
        // Serial bytes that parse strictly: 12NF6Y4HM567 in text.
        Store(Bytes{10, 0, 0, 0x00, 0x12, 0x0A, 0xBC, 0xDE, 0x12, 0x34, 0x05, 0x06, 0x07, 0x08, 0x09});
        Bytes uuid(TAV::UUIDReport::PacketSize, 0);
        uuid[0] = 0x13;
        const char text[] = "UUID-0123456789ABCDE";
        // Copies exactly 20 characters starting at byte 3. The string's terminating null is not
        // copied, and the rest of the packet stays zero.
        std::copy(text, text + 20, uuid.begin() + 3);
        Store(uuid);
        Bytes gyro(TAV::GyroOffsetReport::PacketSize, 0);
        gyro[0] = 0x15;
        Store(gyro);
        Bytes mag(52, 0);
        mag[0] = 0x0E;
        Store(mag);
        // One bin with one sample targeting 25.0, so a temperature read succeeds from the start
        // instead of failing on an empty table.
        SetTable(1, 1, 25.0);
    }

    // ---- state

    // Keeps the bytes as the answer to reads of their report.
    void Store(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> g(StateMutex);
        // One entry per report id, and the newest bytes win. The caller must pass at least one
        // byte.
        Reports[bytes[0]] = bytes;
    }
    Bytes Stored(uint8_t id)
    {
        std::lock_guard<std::mutex> g(StateMutex);
        // operator[] inserts an empty Bytes for an id never stored, so such an id yields an empty
        // vector instead of failing.
        return Reports[id];
    }
    // Reads and writes of the report fail.
    void Refuse(uint8_t id)
    {
        std::lock_guard<std::mutex> g(StateMutex);
        Refused.insert(id);
    }
    int Reads(uint8_t id)
    {
        std::lock_guard<std::mutex> g(StateMutex);
        // Counts every GetFeature call for the id, refused ones included, because the increment
        // comes before the refusal check.
        return ReadCounts[id];
    }

    // A table of empty slots (version 0) with bin targets from `firstTarget` on, 10 degrees apart.
    void SetTable(int bins, int samples, double firstTarget)
    {
        std::vector<TAV::TemperatureReport> table;
        // Entries are bin-major. For 2 bins of 3 samples the order is
        // (0,0),(0,1),(0,2),(1,0),(1,1),(1,2), with targets 25 then 35 when firstTarget is 25.
        for (int b = 0; b < bins; b++)
            for (int s = 0; s < samples; s++)
            {
                TAV::TemperatureReport r;
                r.NumBins = uint8_t(bins);
                r.Bin = uint8_t(b);
                r.NumSamples = uint8_t(samples);
                r.Sample = uint8_t(s);
                r.TargetTemperature = firstTarget + 10 * b;
                table.push_back(r);
            }
        SetTableEntries(table);
    }
    // The entries in the order reads return them.
    void SetTableEntries(const std::vector<TAV::TemperatureReport>& entries)
    {
        std::lock_guard<std::mutex> g(StateMutex);
        Table = entries;
        // The next temperature read starts again from the first entry.
        TableCursor = 0;
    }
    std::vector<TAV::TemperatureReport> TableEntries()
    {
        std::lock_guard<std::mutex> g(StateMutex);
        return Table;
    }
    void SetPositions(const std::vector<TAV::PositionCalibrationReport>& entries)
    {
        std::lock_guard<std::mutex> g(StateMutex);
        Positions = entries;
        PositionCursor = 0;
    }

    // ---- HID

    bool GetFeature(uint8_t id, Bytes* out) override
    {
        std::lock_guard<std::mutex> g(StateMutex);
        ReadCounts[id]++;
        if (Refused.count(id))
            return false;
        if (id == TAV::TemperatureReport::ReportId)
            return Next(Table, TableCursor, out);
        if (id == TAV::PositionCalibrationReport::ReportId)
            return Next(Positions, PositionCursor, out);
        auto it = Reports.find(id);
        if (it == Reports.end())
            return false;
        *out = it->second;
        return true;
    }

    bool SetFeatureBytes(const Bytes& bytes) override
    {
        // The base call runs before the lock and before the refusal check, so it sees refused and
        // empty writes too.
        SimulatedHIDDevice::SetFeatureBytes(bytes);
        std::lock_guard<std::mutex> g(StateMutex);
        if (bytes.empty() || Refused.count(bytes[0]))
            return false;
        if (bytes[0] == TAV::TemperatureReport::ReportId)
        {
            TAV::TemperatureReport r;
            r.Unpack(bytes.data());
            Written.push_back(r);
            // Each slot with the same bin and sample is replaced. If none match, the table is
            // unchanged, but the write is still kept in Written and still succeeds.
            for (auto& slot : Table)
                if (slot.Bin == r.Bin && slot.Sample == r.Sample)
                    slot = r;
            return true;
        }
        // Any other report overwrites its stored bytes, so a later read returns what was written.
        Reports[bytes[0]] = bytes;
        return true;
    }

    // Temperature slots written, in order.
    std::vector<TAV::TemperatureReport> WrittenSlots()
    {
        std::lock_guard<std::mutex> g(StateMutex);
        return Written;
    }

    // ---- IMU report 0x0B

    struct Sample
    {
        int32_t Accel[3];
        int32_t Gyro[3];
    };
    struct Imu
    {
        uint8_t NumSamples = 1;
        uint16_t SampleCount = 0;
        int16_t Temperature = 2500;
        uint32_t SampleTimestamp = 0;
        Sample Samples[2] = {};
        int16_t Mag[3] = {};
        uint16_t FrameCount = 0;
        uint32_t FrameTimestamp = 0;
        uint8_t FrameId = 0;
        uint8_t CameraPattern = 0;
        uint16_t CameraFrameCount = 0;
        uint32_t CameraTimestamp = 0;

        Bytes Encode() const
        {
            // The buffer is zero-filled, so bytes 1 and 2 always stay zero.
            Bytes b(64, 0);
            b[0] = 0x0B;
            b[3] = NumSamples;
            Put16(b, 4, SampleCount);
            Put16(b, 6, uint16_t(Temperature));
            Put32(b, 8, SampleTimestamp);
            for (int i = 0; i < 2; i++)
            {
                // Both samples are packed whatever NumSamples says: accel at 12 and 28, gyro at 20
                // and 36, 16 bytes apart per sample.
                TAV::PackSensorTriple(&b[12 + 16 * i], Samples[i].Accel[0], Samples[i].Accel[1], Samples[i].Accel[2]);
                TAV::PackSensorTriple(&b[20 + 16 * i], Samples[i].Gyro[0], Samples[i].Gyro[1], Samples[i].Gyro[2]);
            }
            for (int k = 0; k < 3; k++)
                Put16(b, 44 + 2 * k, uint16_t(Mag[k]));
            Put16(b, 50, FrameCount);
            Put32(b, 52, FrameTimestamp);
            b[56] = FrameId;
            b[57] = CameraPattern;
            Put16(b, 58, CameraFrameCount);
            Put32(b, 60, CameraTimestamp);
            return b;
        }
    };

    static void Put16(Bytes& b, int at, uint16_t v) { TAV::ReportBytes::EncodeUInt16(&b[at], v); }
    static void Put32(Bytes& b, int at, uint32_t v) { TAV::ReportBytes::EncodeUInt32(&b[at], v); }

private:
    template <class R>
    static bool Next(const std::vector<R>& list, size_t& cursor, Bytes* out)
    {
        if (list.empty())
            return false;
        // The cursor wraps modulo the list size: with 3 entries, reads return entries 0, 1, 2, 0,
        // 1 and so on.
        const R& r = list[cursor++ % list.size()];
        out->assign(R::PacketSize, 0);
        r.Pack(out->data());
        return true;
    }

    std::mutex StateMutex;
    // Fixed report bytes by report id, read by GetFeature for every id except the two list
    // reports.
    std::map<uint8_t, Bytes> Reports;
    std::set<uint8_t> Refused;
    std::map<uint8_t, int> ReadCounts;
    std::vector<TAV::TemperatureReport> Table;
    // Index of the next table read before the wrap. SetTableEntries resets it to 0.
    size_t TableCursor = 0;
    std::vector<TAV::PositionCalibrationReport> Positions;
    size_t PositionCursor = 0;
    // Each temperature write in arrival order, kept even when no slot matched.
    std::vector<TAV::TemperatureReport> Written;
};
