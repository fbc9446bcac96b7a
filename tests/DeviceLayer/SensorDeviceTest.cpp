// The first-generation tracker sensor through the real device manager, the
// real device thread and the Linux HID layer, with a simulated sensor behind
// the hidraw calls and Devices.json in a scratch HOME: the open sequence,
// body frames decoded from a scripted input stream, the keep-alive, the
// settings and the close.

#include "DeviceTestSupport.h"
#include "HIDSimulator.h"
#include "SimulatedSensor.h"

#include "DeviceLayer/TAV_Linux_DeviceManager.h"
#include "DeviceLayer/TAV_MagCalibrationFile.h"
#include "DeviceLayer/TAV_SensorDeviceImpl.h"
#include "Support/CaptureLog.h"
#include "Support/TempFolder.h"
#include "TAV_Linux_UDEV/TAV_Linux_UDEV.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace TAV;

namespace {

// The serial links the simulated sensor, the udev node and the Devices.json records that should
// match it.
const char* const SensorSys = "/sys/devices/usb1/1-3/hidraw/hidraw4";
const char* const SensorNode = "/dev/hidraw4";
const char* const SensorSerial = "TR1234567890";

// Keeps a copy of every body frame.
class FrameRecorder : public MessageHandler
{
public:
    // OnMessage runs on the device thread, and the mutex pairs it with Take and Count on the test
    // thread. Only body frames are copied, so the cast follows the type check.
    void OnMessage(const Message& message) override
    {
        if (message.Type != Message_BodyFrame)
            return;
        std::lock_guard<std::mutex> g(Mutex);
        Frames.push_back(static_cast<const MessageBodyFrame&>(message));
    }

    // Swapping under the lock hands out each frame once. A later call sees only frames that
    // arrived after this one.
    std::vector<MessageBodyFrame> Take()
    {
        std::lock_guard<std::mutex> g(Mutex);
        std::vector<MessageBodyFrame> out;
        out.swap(Frames);
        return out;
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> g(Mutex);
        return Frames.size();
    }

private:
    std::mutex Mutex;
    std::vector<MessageBodyFrame> Frames;
};

class SensorDeviceTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        // The udev symbols are unloaded and pointed at the fake library, and the simulated node is
        // added, all before DeviceManager::Create runs.
        ASSERT_TRUE(Udev.IsLoaded());
        ASSERT_TRUE(Home.Enter("tav-sensor-home-"));
        Linux::UnloadUDEVSymbolsForTesting();
        Linux::SetUDEVLibraryNamesForTesting(TAV_FAKE_UDEV_PATH, nullptr);
        Sensor = std::make_shared<SimulatedSensor>(SensorNode, 0x01, SensorSerial);
        Sim.AddDevice(Sensor);
        Udev.AddNode(SensorSys, SensorNode, true, "35d2", "0001", SensorSerial, "0112", "Tavrin VR", "Tavrin Tracker");

        KernelFixture::SetUp();
        // The log is captured before the manager exists, so errors logged while a sensor opens can
        // be checked.
        Log::SetGlobalLog(&Captured);
        Manager = DeviceManager::Create();
        ASSERT_NE(Manager, nullptr);
    }

    void TearDown() override
    {
        // The recorder is detached and emptied, then the device is released, then the manager.
        // After that, no hidraw node may remain open and no udev object may stay alive.
        Frames.RemoveHandlerFromDevices();
        Frames.Take();
        CloseSensor();
        if (Manager)
            Manager->Release();
        Log::SetGlobalLog(nullptr);
        KernelFixture::TearDown();
        EXPECT_EQ(Sim.OpenNodes(), 0);
        EXPECT_EQ(Udev.LiveObjects(), 0);
        Linux::UnloadUDEVSymbolsForTesting();
        Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
    }

    std::vector<DeviceHandle> Sensors()
    {
        std::vector<DeviceHandle> out;
        // Collects handles until the enumerator shows a type other than sensor or Next fails. With
        // no sensor present the list is empty.
        DeviceEnumerator e = Manager->EnumerateDevicesTyped<SensorDevice>(true);
        while (e.GetType() == Device_Sensor)
        {
            out.push_back(e);
            if (!e.Next())
                break;
        }
        return out;
    }

    SensorDevice* OpenSensor()
    {
        auto sensors = Sensors();
        // Returns null unless exactly one sensor is present. The opened device is kept in Device
        // so that CloseSensor and TearDown release it.
        if (sensors.size() != 1)
            return nullptr;
        Device = sensors[0].CreateDeviceTyped<SensorDevice>();
        if (Device)
            Device->AddMessageHandler(&Frames);
        return Device;
    }

    void CloseSensor()
    {
        // Clearing Device after Release makes a second call do nothing.
        if (Device)
            Device->Release();
        Device = nullptr;
    }

    // Pushes reports and waits for the frames they should give.
    std::vector<MessageBodyFrame> Stream(const std::vector<Bytes>& reports, size_t expectedFrames)
    {
        for (const Bytes& r : reports)
            EXPECT_TRUE(Sensor->PushInputReport(r));
        // Waits for at least, not exactly, the expected count.
        EXPECT_TRUE(WaitFor([&] { return Frames.Count() >= expectedFrames; }));
        // Anything beyond would come with the same read; let a stray one show.
        std::vector<MessageBodyFrame> frames = Frames.Take();
        EXPECT_EQ(frames.size(), expectedFrames);
        return frames;
    }

    std::string DevicesPath() { return Home.Path() + "/.config/Tavrin/Devices.json"; }

    // Writes raw text, so files that MagCalibrationFile::Write would never produce can be tested.
    void PutDevicesFile(const std::string& text)
    {
        MagCalibrationFile::GetDefaultPath(); // makes the folder
        // The temporary stream is flushed and closed at the end of the statement, before any
        // sensor is opened.
        std::ofstream(DevicesPath()) << text;
    }

    // Members are built in this order and destroyed in reverse. SetUp checks that this fake
    // library loaded.
    FakeUdevLibrary Udev{TAV_FAKE_UDEV_PATH};
    TAV::Test::TempHome Home;
    HIDSimulator Sim;
    std::shared_ptr<SimulatedSensor> Sensor;
    TAV::Test::CaptureLog Captured;
    DeviceManager* Manager = nullptr;
    SensorDevice* Device = nullptr;
    FrameRecorder Frames;
};

// Raw magnetometer counts. In the headset frame each count reads as 0.0001, and Y and Z are
// exchanged, giving (0.1, 0.3, 0.2).
const int16_t Mag[3] = {1000, 2000, 3000};

RawSample Raw(int marker)
{
    // Acceleration x carries the marker: 1000 × marker counts read as marker × 0.1, so each frame
    // shows which sample it came from.
    return RawSample{{1000 * marker, 2000, -3000}, {100, -200 * marker, 300}};
}

void ExpectVector(const Vector3f& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-6) << what;
    EXPECT_NEAR(v.y, y, 1e-6) << what;
    EXPECT_NEAR(v.z, z, 1e-6) << what;
}

} // namespace

TEST(SensorDeviceFactory, RecognisesTheFourSensorProducts)
{
    const SensorDeviceFactory& factory = SensorDeviceFactory::GetInstance();
    const struct
    {
        UInt16 Vendor;
        UInt16 Product;
        bool Match;
    } cases[] = {
        {Device_VendorId, 0x0001, true},  {Device_VendorId, 0x0010, true},  {Device_VendorId, 0x0021, true},
        {Device_VendorId, 0x0031, true},  {Device_VendorId, 0x0101, false}, {Device_VendorId, 0x1001, false},
        {Device_VendorId, 0x1021, false}, {Device_VendorId, 0x0000, false}, {0x046d, 0x0001, false},
    };
    // Only the four products under this vendor id match. Ids that differ in higher bits (0x0101,
    // 0x1001, 0x1021), zero and another vendor's id all fail to match.
    for (const auto& c : cases)
        EXPECT_EQ(factory.MatchVendorProduct(c.Vendor, c.Product), c.Match) << std::hex << c.Vendor << ":" << c.Product;
}

TEST_F(SensorDeviceTest, EnumerationDescribesTheSensor)
{
    auto sensors = Sensors();
    ASSERT_EQ(sensors.size(), 1u);
    SensorInfo info;
    ASSERT_TRUE(sensors[0].GetDeviceInfo(&info));
    EXPECT_EQ(info.Type, Device_Sensor);
    EXPECT_EQ(info.VendorId, Device_VendorId);
    EXPECT_EQ(info.ProductId, 0x0001);
    // The version comes from the udev string "0112". The magnetometer range of 2.5 is known before
    // any open.
    EXPECT_EQ(info.Version, 0x0112u);
    EXPECT_STREQ(info.ProductName.ToCStr(), "Tavrin Tracker");
    EXPECT_STREQ(info.Manufacturer.ToCStr(), "Tavrin VR");
    EXPECT_FLOAT_EQ(info.MaxRanges.MaxMagneticField, 2.5f);
    DeviceInfo plain;
    // A plain DeviceInfo is accepted, but info typed for another kind of device is refused.
    EXPECT_TRUE(sensors[0].GetDeviceInfo(&plain));
    DeviceInfo other(Device_LatencyTester);
    EXPECT_FALSE(sensors[0].GetDeviceInfo(&other));

    // A second sensor plugged in reaches the factory.
    Sim.AddDevice(std::make_shared<SimulatedSensor>("/dev/hidraw7", 0x01, "TR0000000007"));
    // The running manager picks up the new node from the queued add event, so a fresh enumeration
    // finds two sensors.
    Udev.AddNode("/sys/devices/usb1/1-7/hidraw/hidraw7", "/dev/hidraw7", true, "35d2", "0021", "TR0000000007");
    ASSERT_EQ(Udev.QueueEvent("add", "/sys/devices/usb1/1-7/hidraw/hidraw7"), 0);
    EXPECT_TRUE(WaitFor([&] { return Sensors().size() == 2; }));
}

TEST_F(SensorDeviceTest, OpenReadsAndConfiguresTheSensor)
{
    ASSERT_NE(OpenSensor(), nullptr);

    // Every report is requested at its own length.
    const std::map<uint8_t, size_t> lengths = {{2, 7}, {3, 69}, {4, 8}, {9, 56}, {10, 15}};
    auto requests = Sensor->GetRequests();
    ASSERT_FALSE(requests.empty());
    for (auto& r : requests)
    {
        ASSERT_TRUE(lengths.count(r.first)) << int(r.first);
        EXPECT_EQ(r.second, lengths.at(r.first)) << "report " << int(r.first);
    }

    // Range kept but for the magnetometer, then headset frame, 500 Hz, keep-alive.
    auto sets = Sensor->SetHistory();
    ASSERT_GE(sets.size(), 4u);
    // Range report: 4 at byte 3 for acceleration, 0x01F4 = 500 for rotation and 0x09C4 = 2500 for
    // the magnetometer, which reads back below as 2.5.
    EXPECT_EQ(sets[0], (Bytes{4, 0, 0, 4, 0xF4, 0x01, 0xC4, 0x09}));
    // Configuration with command id 0x1234 is written twice: first with byte 3 at 0 and interval
    // 9, then with interval 1, the 500 Hz setting. Bytes 5-6 hold 0x2710 = 10000 both times.
    EXPECT_EQ(sets[1], (Bytes{2, 0x34, 0x12, 0x00, 9, 0x10, 0x27}));
    EXPECT_EQ(sets[2], (Bytes{2, 0x34, 0x12, 0x00, 1, 0x10, 0x27}));
    // Every later write is a keep-alive, report 8 carrying 10000. There can be several, because
    // the device thread keeps sending them.
    for (size_t i = 3; i < sets.size(); i++)
        EXPECT_EQ(sets[i], (Bytes{8, 0, 0, 0x10, 0x27})) << i;

    SensorRange range;
    ASSERT_TRUE(Device->GetRange(&range));
    EXPECT_FLOAT_EQ(range.MaxAcceleration, 4 * 9.81f);
    EXPECT_NEAR(range.MaxRotationRate, 500 * 0.017453292f, 1e-5);
    EXPECT_FLOAT_EQ(range.MaxMagneticField, 2.5f);

    Vector3f accelOffset, gyroOffset;
    Matrix4f accelMatrix, gyroMatrix;
    float temperature = 0;
    ASSERT_TRUE(Device->GetFactoryCalibration(&accelOffset, &gyroOffset, &accelMatrix, &gyroMatrix, &temperature));
    ExpectVector(accelOffset, 0.5f, -0.25f, 1.0f, "accel offset");
    ExpectVector(gyroOffset, 0.01f, 0.02f, -0.03f, "gyro offset");
    EXPECT_NEAR(accelMatrix.M[0][1], 0.125f, 1e-6);
    EXPECT_NEAR(gyroMatrix.M[2][0], -0.0625f, 1e-6);
    EXPECT_FLOAT_EQ(temperature, 31.5f);

    EXPECT_EQ(Device->GetCoordinateFrame(), SensorDevice::CoordinateFrame_Hmd);
    EXPECT_EQ(Device->GetReportRate(), 500u);
    EXPECT_EQ(Device->GetMinorVersion(), 12u);
    String ids[2];
    ASSERT_TRUE(Device->GetSerialNumberAndUUID(ids));
    EXPECT_STREQ(ids[0].ToCStr(), SensorSerial);
    EXPECT_STREQ(ids[1].ToCStr(), "(UUID Unavailable)");

    // No Devices.json: identity and the error, yet open.
    EXPECT_FALSE(Device->IsMagCalibrated());
    EXPECT_TRUE(Captured.HasExact(LogType_Error, "{ERR-011} [SensorImpl] Magnetometer calibration not found!"));
}

TEST_F(SensorDeviceTest, FailedReportsStopTheOpen)
{
    struct Case
    {
        const char* What;
        std::function<void(SimulatedSensor&)> Break;
        bool Opens;
    };
    // An empty feature stands for a failed read. The failing range write is the only case that
    // still lets the open finish. A calibration report of 68 bytes, one short of 69, stops the
    // open.
    const Case cases[] = {
        {"range read", [](SimulatedSensor& s) { s.SetFeature(4, {}); }, false},
        {"range write", [](SimulatedSensor& s) { s.OnSetFeature(4, [](const Bytes&) { return false; }); }, true},
        {"factory calibration read", [](SimulatedSensor& s) { s.SetFeature(3, {}); }, false},
        {"factory calibration one byte short", [](SimulatedSensor& s) { s.SetFeature(3, Bytes(68, 3)); }, false},
        {"display read", [](SimulatedSensor& s) { s.SetFeature(9, {}); }, false},
        {"configuration read", [](SimulatedSensor& s) { s.SetFeature(2, {}); }, false},
        {"configuration write", [](SimulatedSensor& s) { s.OnSetFeature(2, [](const Bytes&) { return false; }); },
         false},
        {"keep-alive write", [](SimulatedSensor& s) { s.OnSetFeature(8, [](const Bytes&) { return false; }); },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        // Each case builds a fresh sensor at the same node with one report broken.
        auto sensor = std::make_shared<SimulatedSensor>(SensorNode, 0x01, SensorSerial);
        c.Break(*sensor);
        Sim.AddDevice(sensor);
        Sensor = sensor;
        SensorDevice* device = Sensors()[0].CreateDeviceTyped<SensorDevice>();
        EXPECT_EQ(device != nullptr, c.Opens);
        if (device)
            device->Release();
        // The next case starts only once the node is closed again, whether or not the open
        // succeeded.
        EXPECT_TRUE(WaitFor([&] { return Sim.OpenNodes() == 0; }));
    }
}

// One scripted stream; frames carry the sample they came from in the x
// of their acceleration (marker / 10).
TEST_F(SensorDeviceTest, InputStreamBecomesBodyFrames)
{
    ASSERT_NE(OpenSensor(), nullptr);
    const double dt = 0.001; // the filter has no skew estimate yet
    struct Expected
    {
        float Marker;    // acceleration x / 0.1
        double Delta;    // TimeDelta in dt
        double Behind;   // AbsoluteTimeSeconds before the report's newest sample, in dt
    };
    struct Step
    {
        const char* What;
        Bytes Report;
        std::vector<Expected> Frames;
    };
    const Step steps[] = {
        {"first report, five samples",
         SensorInput(5, 100, {Raw(1), Raw(2), Raw(3)}, Mag), {{1, 3, 2}, {2, 1, 1}, {3, 1, 0}}},
        {"five more, no gap", SensorInput(5, 105, {Raw(4), Raw(5), Raw(6)}, Mag), {{4, 3, 2}, {5, 1, 1}, {6, 1, 0}}},
        {"two samples: the third slot is ignored", SensorInput(2, 110, {Raw(7), Raw(8), Raw(9)}, Mag),
         {{7, 1, 1}, {8, 1, 0}}},
        {"254 ms on: filled with the last sample", SensorInput(1, 364, {Raw(10)}, Mag), {{8, 252, 1}, {10, 1, 0}}},
        {"255 ms on: not filled", SensorInput(1, 619, {Raw(11)}, Mag), {{11, 1, 0}}},
        {"no samples", SensorInput(0, 620, {Raw(12)}, Mag), {}},
        {"too short", SensorInput(1, 621, {Raw(13)}, Mag, 2512, 1, 61), {}},
        {"another report id", SensorInput(1, 622, {Raw(14)}, Mag, 2512, 2), {}},
        {"just before the wrap", SensorInput(1, 65534, {Raw(15)}, Mag), {{15, 1, 0}}},
        {"across the wrap: a gap of 3", SensorInput(1, 1, {Raw(16)}, Mag), {{15, 2, 1}, {16, 1, 0}}},
    };

    double previous = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.What);
        // Reports without frames are checked by the frames of the next one.
        if (step.Frames.empty())
        {
            // Reports that give no frames are pushed without waiting. If one wrongly gave frames,
            // the next step's exact count would catch them.
            ASSERT_TRUE(Sensor->PushInputReport(step.Report));
            continue;
        }
        // Traced through the steps. The first report announces five samples but carries three, so
        // its first frame covers 5 - 3 + 1 = 3 dt and the others 1 each. After two samples from
        // 110, the next count due is 112, so 364 - 112 = 252 missing samples become one frame
        // repeating sample 8 with 252 dt. From 364 to 619 the step is 255, too far to fill, so
        // sample 11 gets just 1 dt. Counts are 16-bit: (1 - 65534) mod 65536 = 3, so two missing
        // samples are filled before sample 16.
        std::vector<MessageBodyFrame> frames = Stream({step.Report}, step.Frames.size());
        ASSERT_EQ(frames.size(), step.Frames.size());
        // Behind is measured from the report's newest frame, so only the spacing within a report
        // is checked, not the host clock itself.
        const double newest = frames.back().AbsoluteTimeSeconds;
        for (size_t i = 0; i < frames.size(); i++)
        {
            const MessageBodyFrame& f = frames[i];
            const Expected& e = step.Frames[i];
            // Every frame names the opened device as its source.
            EXPECT_EQ(f.pDevice, static_cast<DeviceBase*>(Device));
            EXPECT_NEAR(f.Acceleration.x, e.Marker * 0.1f, 1e-6) << "frame " << i;
            EXPECT_FLOAT_EQ(f.TimeDelta, float(e.Delta * dt)) << "frame " << i;
            // Host times near 2e9 s carry about 0.2 us of rounding.
            EXPECT_NEAR(newest - f.AbsoluteTimeSeconds, e.Behind * dt, 1e-6) << "frame " << i;
        }
        // The newest sample of each report is never earlier than the one before.
        EXPECT_GE(newest, previous);
        previous = newest;
    }
}

// The frame asked for against the frame the sensor grants: what reaches the
// handlers, with the magnetometer's Y and Z exchanged against the others.
TEST_F(SensorDeviceTest, AxesFollowTheCoordinateFrames)
{
    struct Case
    {
        const char* What;
        uint8_t DistortionType;
        bool Granted;
        SensorDevice::CoordinateFrame Frame;
        Vector3f Accel, Gyro, Field;
    };
    const Case cases[] = {
        {"headset frame", 0x01, true, SensorDevice::CoordinateFrame_Hmd, {0.1f, 0.2f, -0.3f}, {0.01f, -0.02f, 0.03f},
         {0.1f, 0.3f, 0.2f}},
        {"sensor frame granted", 0x10, true, SensorDevice::CoordinateFrame_Sensor, {0.1f, 0.2f, -0.3f},
         {0.01f, -0.02f, 0.03f}, {0.1f, 0.3f, 0.2f}},
        {"sensor frame refused", 0x10, false, SensorDevice::CoordinateFrame_Sensor, {0.1f, -0.3f, -0.2f},
         {0.01f, 0.03f, 0.02f}, {0.1f, 0.2f, -0.3f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        CloseSensor();
        Sensor = std::make_shared<SimulatedSensor>(SensorNode, c.DistortionType, SensorSerial);
        Sensor->GrantSensorFrame = c.Granted;
        Sim.AddDevice(Sensor);
        ASSERT_NE(OpenSensor(), nullptr);
        EXPECT_EQ(Device->GetCoordinateFrame(), c.Frame);
        // Config bit 0x40 is set only when the sensor frame was both asked for and granted.
        EXPECT_EQ((Sensor->Feature(2)[3] & 0x40) != 0, c.Frame == SensorDevice::CoordinateFrame_Sensor && c.Granted);

        auto frames = Stream({SensorInput(1, 10, {Raw(1)}, Mag)}, 1);
        ASSERT_EQ(frames.size(), 1u);
        // When the frame is refused, the values show each vector turned from (x, y, z) to (x, z,
        // -y) on the host. Acceleration (0.1, 0.2, -0.3) becomes (0.1, -0.3, -0.2), and the field
        // (0.1, 0.3, 0.2) becomes (0.1, 0.2, -0.3).
        ExpectVector(frames[0].Acceleration, c.Accel.x, c.Accel.y, c.Accel.z, "acceleration");
        ExpectVector(frames[0].RotationRate, c.Gyro.x, c.Gyro.y, c.Gyro.z, "rotation rate");
        ExpectVector(frames[0].MagneticField, c.Field.x, c.Field.y, c.Field.z, "magnetic field");
        EXPECT_FLOAT_EQ(frames[0].Temperature, 25.12f);
    }

    // The negated -32768 reads as +32768, not as itself.
    const int16_t extreme[3] = {0, 0, -32768};
    // This runs on the device left open by the last case, the refused sensor frame. Raw z of
    // -32768 reaches field y as -3.2768, and (x, z, -y) then negates it into z as +3.2768.
    auto frames = Stream({SensorInput(1, 11, {Raw(1)}, extreme)}, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FLOAT_EQ(frames[0].MagneticField.z, 3.2768f);
}

TEST_F(SensorDeviceTest, MagnetometerCalibrationComesFromDevicesFile)
{
    // Another headset's record first, then this one's with a hard-iron offset.
    MagCalibrationIdentity other;
    other.Product = "Tavrin Tracker";
    other.ProductId = 1;
    other.Serial = "TR0000000001";
    const String path = MagCalibrationFile::GetDefaultPath();
    ASSERT_TRUE(MagCalibrationFile::Write(path.ToCStr(), other, Matrix4f::Scaling(2, 2, 2), 0));
    // Row by row, applied to (0.1, 0.3, 0.2): x = 2 × 0.1 + 0.01 = 0.21, y = 0.3 + 0.02 = 0.32,
    // and z = 0.5 × 0.2 - 0.03 = 0.07.
    Matrix4f m(2, 0, 0, 0.01f, 0, 1, 0, 0.02f, 0, 0, 0.5f, -0.03f, 0, 0, 0, 1);
    MagCalibrationIdentity self = other;
    self.Serial = SensorSerial;
    ASSERT_TRUE(MagCalibrationFile::Write(path.ToCStr(), self, m, 0));

    ASSERT_NE(OpenSensor(), nullptr);
    EXPECT_TRUE(Device->IsMagCalibrated());
    // With the record found, the missing-calibration error is not logged.
    EXPECT_FALSE(Captured.Contains("{ERR-011}"));
    auto frames = Stream({SensorInput(1, 10, {Raw(1)}, Mag)}, 1);
    ASSERT_EQ(frames.size(), 1u);
    // (0.1, 0.3, 0.2) through the matrix.
    ExpectVector(frames[0].MagneticField, 0.21f, 0.32f, 0.07f, "calibrated field");

    // The sensor's own writer replaces its entry and keeps the other record.
    MagCalibrationReport report(0, 2, Matrix4f::Translation(0.5f, 0, 0));
    // Written under this sensor's serial. Reading the file for the other serial afterwards still
    // finds that record's scaling.
    ASSERT_TRUE(Device->SetMagCalibrationReport(report));
    MagCalibrationReport readBack;
    ASSERT_TRUE(Device->GetMagCalibrationReport(&readBack));
    EXPECT_EQ(readBack.Version, 2);
    EXPECT_EQ(readBack.Calibration, Matrix4f::Translation(0.5f, 0, 0));
    MagCalibrationEntry entry;
    EXPECT_EQ(MagCalibrationFile::Read(path.ToCStr(), "TR0000000001", &entry), MagCalibrationRead_Found);
    EXPECT_EQ(entry.Calibration, Matrix4f::Scaling(2, 2, 2));
}

TEST_F(SensorDeviceTest, DevicesFileWithoutCalibrationForThisSensor)
{
    struct Case
    {
        const char* What;
        std::string Text;
        bool Error;
    };
    // The profile opens the Device object with this sensor's serial, and each case appends the
    // rest. The entry holds a well-formed calibration whose matrix is diag(2, 1, 1, 1).
    const std::string head = "{\"Tavrin Device Profile Version\": \"1.0\", \"Device\": {\"Serial\": \"" +
                             std::string(SensorSerial) + "\", ";
    const std::string entry =
        "\"MagCalibration\": {\"Version\": \"2.0\", \"Name\": \"default\", \"CalibrationMatrix\": \"2 0 0 0 0 1 0 0 "
        "0 0 1 0 0 0 0 1 \"}";
    // Yaw correction off, a missing entry, and a matrix whose last row is all zeros each leave the
    // sensor uncalibrated without logging the error. Only the two nested cases log it, and the
    // first does so even though a good entry follows the nesting.
    const Case cases[] = {
        {"yaw correction off", head + "\"EnableYawCorrection\": false, " + entry + "}}", false},
        {"no entry", head + "\"Product\": \"x\"}}", false},
        {"an entry that is not a usable matrix",
         head + "\"MagCalibration\": {\"Version\": \"2.0\", \"Name\": \"default\", \"CalibrationMatrix\": \"1 0 0 0 0 "
                "1 0 0 0 0 1 0 0 0 0 0 \"}}}",
         false},
        // Parsed on the 64 KiB device thread: refused before any recursion.
        {"nested deeply", head + "\"x\": " + std::string(120, '[') + std::string(120, ']') + ", " + entry + "}}",
         true},
        {"nested very deeply", head + "\"x\": " + std::string(100000, '{') + "}}", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        CloseSensor();
        // The log is cleared for each case, so the error check sees only this open.
        Captured.Clear();
        PutDevicesFile(c.Text);
        ASSERT_NE(OpenSensor(), nullptr);
        EXPECT_FALSE(Device->IsMagCalibrated());
        EXPECT_EQ(Captured.Contains("{ERR-011}"), c.Error);
        auto frames = Stream({SensorInput(1, 10, {Raw(1)}, Mag)}, 1);
        ASSERT_EQ(frames.size(), 1u);
        ExpectVector(frames[0].MagneticField, 0.1f, 0.3f, 0.2f, "uncalibrated field");
    }
}

// The stored matrix is projective: each sample is divided by its w, and a
// sample whose w is zero, or whose field would overflow, keeps its raw field.
TEST_F(SensorDeviceTest, ProjectiveCalibrationIsAppliedPerSample)
{
    struct Case
    {
        const char* What;
        float LastRow[4];
        Vector3f Field; // for the raw (0.1, 0.3, 0.2)
    };
    // For the field (0.1, 0.3, 0.2): w = 1 + 0.2 / 2 = 1.1, and w = y = 0.3. w = 0.1 - 0.2 / 2 =
    // 0, so the field stays raw. 0.3 / 1e-44 is about 3e43, beyond the float maximum near 3.4e38,
    // so that field stays raw too.
    const Case cases[] = {
        {"w = 1 + z / 2", {0, 0, 0.5f, 1}, Vector3f(0.1f, 0.3f, 0.2f) / 1.1f},
        {"w = y", {0, 1, 0, 0}, Vector3f(0.1f, 0.3f, 0.2f) / 0.3f},
        {"w = x - z / 2 = 0 for this sample", {1, 0, -0.5f, 0}, Vector3f(0.1f, 0.3f, 0.2f)},
        {"w too small for a float field", {0, 0, 0, 1e-44f}, Vector3f(0.1f, 0.3f, 0.2f)},
    };
    MagCalibrationIdentity self;
    self.Serial = SensorSerial;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        CloseSensor();
        // Rows 0-2 stay those of a default matrix, which the expected fields show to be identity.
        // Only row 3 is replaced.
        Matrix4f m;
        for (int i = 0; i < 4; i++)
            m.M[3][i] = c.LastRow[i];
        ASSERT_TRUE(MagCalibrationFile::Write(MagCalibrationFile::GetDefaultPath().ToCStr(), self, m, 0));
        ASSERT_NE(OpenSensor(), nullptr);
        EXPECT_TRUE(Device->IsMagCalibrated());
        auto frames = Stream({SensorInput(1, 10, {Raw(1)}, Mag)}, 1);
        ASSERT_EQ(frames.size(), 1u);
        ExpectVector(frames[0].MagneticField, c.Field.x, c.Field.y, c.Field.z, "field");
    }
}

// A sensor whose serial report fails has no record: it finds none (not the
// record of an empty serial) and writes none.
TEST_F(SensorDeviceTest, WithoutItsSerialTheSensorHasNoRecord)
{
    MagCalibrationIdentity nameless;
    // A record for the empty serial, which a sensor without a serial must not pick up.
    nameless.Serial = "";
    const String path = MagCalibrationFile::GetDefaultPath();
    ASSERT_TRUE(MagCalibrationFile::Write(path.ToCStr(), nameless, Matrix4f::Scaling(2, 2, 2), 0));
    // The file's bytes are kept so the end of the test can show that nothing rewrote them.
    const std::string before = [&] {
        std::ifstream in(path.ToCStr());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    // An empty serial report makes its read fail, yet the open still goes ahead.
    Sensor->SetFeature(10, {});

    ASSERT_NE(OpenSensor(), nullptr);
    EXPECT_FALSE(Device->IsMagCalibrated());
    EXPECT_TRUE(Captured.HasExact(LogType_Error, "{ERR-011} [SensorImpl] Magnetometer calibration not found!"));
    auto frames = Stream({SensorInput(1, 10, {Raw(1)}, Mag)}, 1);
    ASSERT_EQ(frames.size(), 1u);
    ExpectVector(frames[0].MagneticField, 0.1f, 0.3f, 0.2f, "uncalibrated field");

    // Both calls fail rather than read or write the empty serial's record.
    MagCalibrationReport report(0, 0, Matrix4f());
    EXPECT_FALSE(Device->GetMagCalibrationReport(&report));
    EXPECT_FALSE(Device->SetMagCalibrationReport(MagCalibrationReport(0, 2, Matrix4f::Translation(1, 0, 0))));
    std::ifstream in(path.ToCStr());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), before);
}

TEST_F(SensorDeviceTest, SettingsReachTheSensor)
{
    ASSERT_NE(OpenSensor(), nullptr);

    struct RateCase
    {
        unsigned Asked;
        uint8_t Interval;
        unsigned Rate;
    };
    // The numbers fit rate = 1000 / (interval + 1). Asking for 0 gives interval 1 and 500 Hz, 2000
    // is held at interval 0 and 1000 Hz, and 250 gives interval 3.
    for (const RateCase& c : {RateCase{0, 1, 500}, RateCase{2000, 0, 1000}, RateCase{250, 3, 250}})
    {
        ASSERT_TRUE(Device->SetReportRate(c.Asked));
        EXPECT_EQ(Sensor->Feature(2)[4], c.Interval) << c.Asked;
        EXPECT_EQ(Device->GetReportRate(), c.Rate) << c.Asked;
    }

    ASSERT_TRUE(Device->SetCoordinateFrame(SensorDevice::CoordinateFrame_Sensor));
    EXPECT_EQ(Device->GetCoordinateFrame(), SensorDevice::CoordinateFrame_Sensor);
    EXPECT_EQ(Sensor->Feature(2)[3] & 0x40, 0x40);

    // The on-board calibration switch reports what the sensor answered.
    ASSERT_TRUE(Device->SetOnboardCalibrationEnabled(true));
    // On-board calibration uses bits 2 and 3 (0x0C) of config byte 3. The coordinate frame uses
    // bit 6 (0x40).
    EXPECT_EQ(Sensor->Feature(2)[3] & 0x0C, 0x0C);
    ASSERT_TRUE(Device->SetOnboardCalibrationEnabled(false));
    EXPECT_EQ(Sensor->Feature(2)[3] & 0x0C, 0);
    EXPECT_EQ(Sensor->Feature(2)[3] & 0x40, 0x40); // other bits as they were
    // A refused write logs ERR-013, and a failed read logs ERR-012. While the report cannot be
    // read, the rate reads as 0.
    Sensor->OnSetFeature(2, [](const Bytes&) { return false; });
    EXPECT_FALSE(Device->SetOnboardCalibrationEnabled(true));
    EXPECT_TRUE(Captured.HasExact(LogType_Error, "{ERR-013} [Sensor2Impl] SetFeatureReport(SensorConfigImpl) failed"));
    Sensor->SetFeature(2, {});
    EXPECT_FALSE(Device->SetOnboardCalibrationEnabled(true));
    EXPECT_TRUE(Captured.HasExact(LogType_Error, "{ERR-012} [Sensor2Impl] GetFeatureReport(SensorConfigImpl) failed"));
    EXPECT_EQ(Device->GetReportRate(), 0u);

    // Range: the smallest scales that reach the request.
    ASSERT_TRUE(Device->SetRange(SensorRange(30.0f, 6.0f, 1.0f), true));
    // Bytes 6-7 = 0x0514 = 1300, which reads back as 1.3. Acceleration stays at 4 g, since 39.24
    // m/s² covers 30. Rotation stays at 500 degrees per second, about 8.73 rad/s, which covers 6.
    EXPECT_EQ(Sensor->SetsOf(4).back(), (Bytes{4, 0, 0, 4, 0xF4, 0x01, 0x14, 0x05}));
    SensorRange range;
    ASSERT_TRUE(Device->GetRange(&range));
    EXPECT_FLOAT_EQ(range.MaxAcceleration, 4 * 9.81f);
    EXPECT_FLOAT_EQ(range.MaxMagneticField, 1.3f);
    EXPECT_TRUE(Device->SetRange(SensorRange(1, 1, 1), false));

    // Factory calibration: read, modify, write back with the sensor's command id.
    ASSERT_TRUE(Device->SetFactoryCalibration(Vector3f(1, 2, 3), Vector3f(-0.5f, 0, 0.5f), Matrix4f(), Matrix4f(), 20));
    // Exactly one report 3 goes out, all 69 bytes, with 0x5678 in bytes 1-2, low byte first.
    ASSERT_TRUE(Device->WriteFactoryCalibration());
    auto written = Sensor->SetsOf(3);
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(written[0].size(), 69u);
    EXPECT_EQ(written[0][1], 0x78);
    EXPECT_EQ(written[0][2], 0x56);
    SensorFactoryCalibrationImpl decoded;
    // Decoding the written bytes with the calibration type shows that the offsets and temperature
    // set above were sent.
    std::copy(written[0].begin(), written[0].end(), decoded.Buffer);
    decoded.Unpack();
    ExpectVector(decoded.AccelOffset, 1, 2, 3, "written accel offset");
    ExpectVector(decoded.GyroOffset, -0.5f, 0, 0.5f, "written gyro offset");
    EXPECT_FLOAT_EQ(decoded.Temperature, 20.0f);

    // Serial numbers: a zero byte ends the text.
    Sensor->SetSerial(std::string("ABCDE\0GHIJKL", 12));
    String ids[2];
    ASSERT_TRUE(Device->GetSerialNumberAndUUID(ids));
    EXPECT_STREQ(ids[0].ToCStr(), "ABCDE");
    SerialReport serial;
    // Report 10 is the id, two zero bytes, then the 12 serial characters, 15 bytes in all.
    std::memcpy(serial.SerialNumberValue, "ZZ0000000001", 12);
    ASSERT_TRUE(Device->SetSerialReport(serial));
    EXPECT_EQ(Sensor->SetsOf(10).back(),
              (Bytes{10, 0, 0, 'Z', 'Z', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'}));
}

TEST_F(SensorDeviceTest, KeepAliveComesFromTheDeviceThreadWhileIdle)
{
    ASSERT_NE(OpenSensor(), nullptr);
    // One while opening, one at the first tick, then one 3 s later without
    // any input report waking the thread.
    EXPECT_TRUE(WaitFor([&] { return Sensor->KeepAlives >= 3; }));
}

TEST_F(SensorDeviceTest, CloseLogsAndReleasesTheNode)
{
    ASSERT_NE(OpenSensor(), nullptr);
    EXPECT_EQ(Sim.OpenNodes(), 1);
    // The recorder is detached first, so no frame reaches it while the device closes. The node's
    // close is waited for rather than checked at once.
    Frames.RemoveHandlerFromDevices();
    CloseSensor();
    EXPECT_TRUE(WaitFor([&] { return Sim.OpenNodes() == 0; }));
    EXPECT_TRUE(Captured.HasExact(LogType_Text, "TAV::SensorDevice - Closed '/dev/hidraw4'\n"));
}

namespace {

// The keep-alive schedule alone, with the sends counted.
class ScheduleProbe : public SensorDeviceImpl
{
public:
    explicit ScheduleProbe(SensorDeviceCreateDesc* desc) : SensorDeviceImpl(desc) {}
    // Counts each send instead of writing to a HID node, so OnTicks can be driven by itself.
    bool SendKeepAlive() override
    {
        Sent++;
        return true;
    }
    int Sent = 0;
};

} // namespace

TEST_F(SensorDeviceTest, KeepAliveScheduleSurvivesTheClockSteppingBack)
{
    HIDDeviceDesc hid;
    hid.Path = "/dev/none";
    SensorDeviceCreateDesc desc(&SensorDeviceFactory::GetInstance(), hid);
    ScheduleProbe probe(&desc);
    const struct
    {
        double Now;
        int Sent;
        double Wait;
    } ticks[] = {
        {1000.0, 1, 3.0}, // at once after open
        {1001.0, 1, 2.0},
        {1003.0, 2, 3.0},
        {900.0, 2, 3.0},  // the wall clock went back 103 s: still due within 3 s
        {902.5, 2, 0.5},
        {903.0, 3, 3.0},
        {5000.0, 4, 3.0}, // and forward: due at once
    };
    for (const auto& t : ticks)
    {
        // Traced through the ticks. The first tick sends at once and waits 3 s. 1003 is 3 s after
        // that send, so the second goes. At 900 the clock is behind the last send: nothing is sent
        // and the next is due 3 s from now, so 902.5 waits 0.5 and 903 sends. 5000 is long past
        // due, so it sends and waits 3 s again.
        EXPECT_NEAR(probe.OnTicks(t.Now), t.Wait, 1e-9) << t.Now;
        EXPECT_EQ(probe.Sent, t.Sent) << t.Now;
    }
}
