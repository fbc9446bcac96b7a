// The second-generation tracker sensor over the real device thread and HID
// layer, against a simulated sensor: open, IMU streaming with sample loss and
// clock wraps, camera and pixel-read messages, feature reports and the lists,
// calibration of frames, gyro offset learning and its write-back.

#include "DeviceTestSupport.h"
#include "SimulatedSensor2.h"

#include "DeviceLayer/TAV_Sensor2DeviceImpl.h"
#include "DeviceLayer/TAV_SensorCalibration.h"
#include "Support/CaptureLog.h"
#include "Support/TempFolder.h"
#include "TAV_Linux_UDEV/TAV_Linux_UDEV.h"

#include <cmath>

using namespace TAV;
using Imu = SimulatedSensor2::Imu;

namespace {

const char* const SensorSys = "/sys/devices/usb1/1-3/hidraw/hidraw5";
const char* const SensorNode = "/dev/hidraw5";
const double Dt = double(0.001f); // nominal sample interval before any skew estimate

// Copies of the sensor's messages.
class SensorMessages : public MessageHandler
{
public:
    void OnMessage(const Message& m) override
    {
        std::lock_guard<std::mutex> g(M);
        if (m.Type == Message_BodyFrame)
            Frames.push_back(static_cast<const MessageBodyFrame&>(m));
        else if (m.Type == Message_PixelRead)
            Pixels.push_back(static_cast<const MessagePixelRead&>(m));
        else if (m.Type == Message_CameraFrame)
            Cameras.push_back(static_cast<const MessageCameraFrame&>(m));
    }
    size_t FrameCount()
    {
        std::lock_guard<std::mutex> g(M);
        return Frames.size();
    }
    size_t Total()
    {
        std::lock_guard<std::mutex> g(M);
        return Frames.size() + Pixels.size() + Cameras.size();
    }
    std::vector<MessageBodyFrame> TakeFrames()
    {
        std::lock_guard<std::mutex> g(M);
        std::vector<MessageBodyFrame> out;
        out.swap(Frames);
        return out;
    }

    std::mutex M;
    std::vector<MessageBodyFrame> Frames;
    std::vector<MessagePixelRead> Pixels;
    std::vector<MessageCameraFrame> Cameras;
};

Imu Report(uint32_t timestamp, uint16_t count, uint8_t samples = 2)
{
    Imu r;
    r.SampleTimestamp = timestamp;
    r.SampleCount = count;
    r.NumSamples = samples;
    return r;
}

void SetSample(Imu& r, int i, int32_t accel, int32_t gyro)
{
    for (int k = 0; k < 3; k++)
    {
        r.Samples[i].Accel[k] = accel * (k + 1);
        r.Samples[i].Gyro[k] = gyro * (k + 1);
    }
}

class Sensor2Test : public KernelFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Udev.IsLoaded());
        ASSERT_TRUE(Home.Enter("sensor2-home"));
        Linux::UnloadUDEVSymbolsForTesting();
        Linux::SetUDEVLibraryNamesForTesting(TAV_FAKE_UDEV_PATH, nullptr);
        Sensor = std::make_shared<SimulatedSensor2>(SensorNode);
        Sim.AddDevice(Sensor);
        Udev.AddNode(SensorSys, SensorNode, true, "35d2", "0021", "S2SERIAL", "0112", "Tavrin VR", "Tracker DK2");
        KernelFixture::SetUp();
        Log::SetGlobalLog(&Logged);
        SensorCalibration::CurrentTime = [] { return long(Now); };
    }

    void TearDown() override
    {
        Messages.RemoveHandlerFromDevices();
        if (Device)
            Device->Release();
        if (Manager)
            Manager->Release();
        KernelFixture::TearDown();
        Log::SetGlobalLog(nullptr);
        SensorCalibration::CurrentTime = DefaultTime;
        EXPECT_EQ(Sim.OpenNodes(), 0);
        Linux::UnloadUDEVSymbolsForTesting();
        Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
    }

    // Opens the sensor as the simulated state stands now.
    Sensor2DeviceImpl* Open()
    {
        Manager = DeviceManager::Create();
        if (!Manager)
            return nullptr;
        DeviceEnumerator e = Manager->EnumerateDevicesTyped<SensorDevice>(true);
        if (e.GetType() != Device_Sensor)
            return nullptr;
        Device = e.CreateDeviceTyped<SensorDevice>();
        if (!Device)
            return nullptr;
        Device->AddMessageHandler(&Messages);
        return static_cast<Sensor2DeviceImpl*>(Device);
    }

    void Push(const Imu& r) { ASSERT_TRUE(Sensor->PushInputReport(r.Encode())); }

    // Pushes the reports and waits until the body frames they should give have arrived.
    std::vector<MessageBodyFrame> Stream(const std::vector<Imu>& reports, size_t frames)
    {
        for (const Imu& r : reports)
            Push(r);
        EXPECT_TRUE(WaitFor([&] { return Messages.FrameCount() >= frames; }));
        // Nothing more than expected trails behind: a marker report with a
        // new camera time arrives after everything pushed before it.
        const size_t before = Messages.Total();
        Imu marker = reports.back();
        marker.NumSamples = 0;
        // A camera time just before the newest sample, unlike the last one.
        marker.CameraTimestamp = marker.SampleTimestamp - 1 - (Markers++ % 1000);
        if (marker.CameraTimestamp == reports.back().CameraTimestamp)
            marker.CameraTimestamp--;
        Push(marker);
        EXPECT_TRUE(WaitFor([&] { return Messages.Total() > before; }));
        return Messages.TakeFrames();
    }

    int SetCount(uint8_t id)
    {
        int n = 0;
        for (const Bytes& b : Sensor->SetHistory())
            n += !b.empty() && b[0] == id;
        return n;
    }

    static long DefaultTime() { return long(std::time(nullptr)); }
    static long Now;

    FakeUdevLibrary Udev{TAV_FAKE_UDEV_PATH};
    HIDSimulator Sim;
    TAV::Test::TempHome Home;
    TAV::Test::CaptureLog Logged;
    std::shared_ptr<SimulatedSensor2> Sensor;
    DeviceManager* Manager = nullptr;
    SensorDevice* Device = nullptr;
    SensorMessages Messages;
    uint32_t Markers = 0;
};

long Sensor2Test::Now = 1800000000;

} // namespace

// ---- open and keep-alive

TEST_F(Sensor2Test, OpensInHeadsetFrameAndKeepsStreamingThroughTheMultiplexer)
{
    // Sensor frame and on-board calibration on, 1000/s: the open turns them round.
    Sensor->Store(Bytes{2, 0x34, 0x12, 0x4C | 0x01, 0x00, 0x10, 0x27});
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Device->GetDefaultReportRate(), 500u);
    EXPECT_EQ(Sensor->Stored(2), (Bytes{2, 0x34, 0x12, 0x01, 0x01, 0x10, 0x27}));
    EXPECT_EQ(Device->GetCoordinateFrame(), SensorDevice::CoordinateFrame_Hmd);
    EXPECT_EQ(Device->GetReportRate(), 500u);

    // The keep-alive goes out at open and again at the first tick, both the same bytes.
    ASSERT_TRUE(WaitFor([&] { return SetCount(0x11) >= 2; }));
    for (const Bytes& b : Sensor->SetHistory())
    {
        if (b[0] == 0x11)
        {
            EXPECT_EQ(b, (Bytes{0x11, 0x00, 0x00, 0x0B, 0x10, 0x27}));
        }
    }
    // The first generation's keep-alive and its display report are not used.
    EXPECT_EQ(SetCount(8), 0);
    EXPECT_EQ(Sensor->Reads(9), 0);

    SensorRange range;
    ASSERT_TRUE(Device->GetRange(&range));
    EXPECT_FLOAT_EQ(range.MaxAcceleration, 4 * 9.81f);
    EXPECT_FLOAT_EQ(range.MaxMagneticField, 1.9f);

    String ids[2];
    ASSERT_TRUE(Device->GetSerialNumberAndUUID(ids));
    EXPECT_STREQ(ids[0].ToCStr(), "12NF6Y4HM567");
    EXPECT_STREQ(ids[1].ToCStr(), "UUID-0123456789ABCDE");
}

TEST_F(Sensor2Test, TickSendsTheKeepAliveEveryThreeSeconds)
{
    Sensor2DeviceImpl* sensor = Open();
    ASSERT_NE(sensor, nullptr);
    ASSERT_TRUE(WaitFor([&] { return SetCount(0x11) >= 2; }));
    // Far beyond the device thread's own schedule: due at once, then in 3 s.
    struct Tick : ThreadCommand
    {
        Tick(Sensor2DeviceImpl* s, double* out) : ThreadCommand(sizeof(Tick), true), S(s), Out(out) {}
        void Execute() const override
        {
            Out[0] = S->OnTicks(1e6);
            Out[1] = S->OnTicks(1e6 + 1.0);
        }
        ThreadCommand* CopyConstruct(void* p) const override { return new (p) Tick(*this); }
        Sensor2DeviceImpl* S;
        double* Out;
    };
    const int before = SetCount(0x11);
    double waits[2] = {0, 0};
    ASSERT_TRUE(Manager->GetThreadQueue()->PushCommand(Tick(sensor, waits)));
    EXPECT_DOUBLE_EQ(waits[0], 3.0);
    EXPECT_DOUBLE_EQ(waits[1], 2.0);
    EXPECT_EQ(SetCount(0x11), before + 1);
}

TEST_F(Sensor2Test, SerialThatDoesNotParseIsAFailure)
{
    // Character value 3 in the second place does not parse strictly.
    Sensor->Store(Bytes{10, 0, 0, 0x00, 0x13, 0x0A, 0xBC, 0xDE, 0x12, 0x34, 0x05, 0x06, 0x07, 0x08, 0x09});
    ASSERT_NE(Open(), nullptr);
    String ids[2] = {String("before"), String()};
    EXPECT_FALSE(Device->GetSerialNumberAndUUID(ids));
    EXPECT_STREQ(ids[0].ToCStr(), "before");

    Sensor->Refuse(0x13);
    EXPECT_FALSE(Device->GetSerialNumberAndUUID(ids));
    EXPECT_FALSE(Device->GetSerialNumberAndUUID(nullptr));
}

// ---- IMU reports

TEST_F(Sensor2Test, FirstReportGivesTwoFramesOneIntervalApart)
{
    ASSERT_NE(Open(), nullptr);
    Imu r = Report(1000000, 100);
    SetSample(r, 0, 1000, 100);
    SetSample(r, 1, 2000, -300);
    r.Temperature = 2650;
    r.Mag[0] = 1000, r.Mag[1] = -2000, r.Mag[2] = 3000;
    auto frames = Stream({r}, 2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NEAR(frames[1].AbsoluteTimeSeconds - frames[0].AbsoluteTimeSeconds, Dt, 1e-6); // host seconds since 1970
    EXPECT_FLOAT_EQ(frames[0].TimeDelta, float(Dt));
    EXPECT_FLOAT_EQ(frames[1].TimeDelta, float(Dt));
    // Identity calibration: the raw values scaled.
    EXPECT_NEAR(frames[0].Acceleration.y, 0.2f, 1e-6);
    EXPECT_NEAR(frames[1].Acceleration.z, 0.6f, 1e-6);
    EXPECT_NEAR(frames[1].RotationRate.x, -0.03f, 1e-6);
    EXPECT_NEAR(frames[0].MagneticField.y, -0.2f, 1e-6);
    EXPECT_FLOAT_EQ(frames[0].Temperature, 26.5f);
    EXPECT_FALSE(Logged.Contains("Lost"));
    EXPECT_FALSE(Logged.Contains("Repeated"));
}

TEST_F(Sensor2Test, LostSamplesGiveOneBlendedGapFrame)
{
    struct Case
    {
        int Lost; // samples missing between two reports of two samples each
        bool Gap;
        float Weight;
        bool LostLog;
    } cases[] = {
        {0, false, 0, false},
        {1, true, 0.5f, false}, // one lost: a frame but no log
        {3, true, 0.75f, true},
        {253, true, 253.0f / 254.0f, true},
        {254, false, 0, true}, // too long a gap for a frame
    };
    ASSERT_NE(Open(), nullptr);
    uint32_t t = 5000000;
    uint16_t count = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Lost);
        Logged.Clear();
        Imu first = Report(t, count);
        SetSample(first, 0, 100, 10);
        SetSample(first, 1, 200, 20); // the last frame sent: accel 0.02, gyro 0.002
        Imu second = Report(t + 2000 + 1000 * uint32_t(c.Lost), uint16_t(count + 2 + c.Lost));
        SetSample(second, 0, 1000, 100); // accel 0.1, gyro 0.01
        SetSample(second, 1, 1100, 110);
        second.Temperature = 3000;
        auto frames = Stream({first, second}, c.Gap ? 5 : 4);
        ASSERT_EQ(frames.size(), c.Gap ? 5u : 4u);
        EXPECT_EQ(Logged.Contains("Lost "), c.LostLog);
        if (c.Gap)
        {
            const MessageBodyFrame& gap = frames[2];
            EXPECT_NEAR(gap.TimeDelta, c.Lost * Dt, 1e-6);
            EXPECT_NEAR(gap.Acceleration.x, 0.1f * c.Weight + 0.02f * (1 - c.Weight), 1e-6);
            EXPECT_NEAR(gap.RotationRate.z, 0.03f * c.Weight + 0.006f * (1 - c.Weight), 1e-6);
            EXPECT_NEAR(gap.Temperature, 30.0f * c.Weight + 25.0f * (1 - c.Weight), 1e-4);
            EXPECT_NEAR(frames[3].AbsoluteTimeSeconds - gap.AbsoluteTimeSeconds, Dt, 1e-6);
        }
        count = uint16_t(count + 4 + c.Lost);
        t += 1000000;
    }
}

TEST_F(Sensor2Test, CountersWrapModuloTheirWidth)
{
    ASSERT_NE(Open(), nullptr);
    // Clock: 2^32 - 256 to 256 is 512 microseconds on; counter 65534 to 1 with two samples: one lost.
    Imu a = Report(0xFFFFFF00u, 65534);
    Imu b = Report(0x00000100u, 1);
    auto frames = Stream({a, b}, 5);
    EXPECT_EQ(frames.size(), 5u);
    EXPECT_EQ(Logged.Count("Sample Timestamp wrap: 0000000100000100, was 00000000ffffff00"), 1);
    EXPECT_FALSE(Logged.Contains("Lost "));
}

TEST_F(Sensor2Test, ClockGoingBackRestartsTheSequence)
{
    ASSERT_NE(Open(), nullptr);
    auto before = Stream({Report(900000000, 500), Report(900002000, 502)}, 4);
    ASSERT_EQ(before.size(), 4u);
    // The sensor restarted: clock and counter begin again.
    Imu restarted = Report(4000, 3);
    SetSample(restarted, 0, 100, 1);
    auto after = Stream({restarted, Report(6000, 5)}, 4);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_FALSE(Logged.Contains("Lost "));
    EXPECT_FALSE(Logged.Contains("wrap"));
    EXPECT_TRUE(Logged.Contains("Sample Timestamp went back"));
    // No gap frame, and host times never go back.
    EXPECT_GE(after[0].AbsoluteTimeSeconds, before.back().AbsoluteTimeSeconds);
    for (size_t i = 1; i < after.size(); i++)
        EXPECT_GE(after[i].AbsoluteTimeSeconds, after[i - 1].AbsoluteTimeSeconds);
    EXPECT_FLOAT_EQ(after[0].TimeDelta, float(Dt));
}

TEST_F(Sensor2Test, LongReportsAndRepeatedSamples)
{
    ASSERT_NE(Open(), nullptr);
    // Five samples: two carried, the first stands for four.
    auto frames = Stream({Report(2000000, 10, 5)}, 2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NEAR(frames[0].TimeDelta, 4 * Dt, 1e-7);
    EXPECT_NEAR(frames[1].TimeDelta, Dt, 1e-7);

    // The counter went back by one: repeated, no gap frame.
    frames = Stream({Report(2002000, 14)}, 2);
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_TRUE(Logged.Contains("Repeated 1 IMU samples"));

    // The same sample time again: no body frame.
    Imu same = Report(2002000, 16);
    same.FrameTimestamp = 2001500;
    Push(same);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(Messages.M);
        return !Messages.Pixels.empty();
    }));
    EXPECT_EQ(Messages.FrameCount(), 0u);
}

TEST_F(Sensor2Test, ShortOrForeignReportsAreDropped)
{
    ASSERT_NE(Open(), nullptr);
    Bytes shortReport = Report(1000, 1).Encode();
    shortReport.resize(63);
    Bytes foreign = Report(1000, 1).Encode();
    foreign[0] = 0x0A;
    ASSERT_TRUE(Sensor->PushInputReport(shortReport));
    ASSERT_TRUE(Sensor->PushInputReport(foreign));
    auto frames = Stream({Report(3000, 1)}, 2);
    EXPECT_EQ(frames.size(), 2u);
}

TEST_F(Sensor2Test, PixelReadAndCameraMessages)
{
    ASSERT_NE(Open(), nullptr);
    Imu first = Report(10000000, 0);
    first.FrameTimestamp = 9999000;
    first.CameraTimestamp = 9998000;
    first.CameraFrameCount = 0xFFFF;
    Stream({first}, 2);
    {
        std::lock_guard<std::mutex> g(Messages.M);
        EXPECT_TRUE(Messages.Pixels.empty()); // the first report only sets the baseline
        Messages.Cameras.clear();
    }

    Imu next = Report(10002000, 2);
    next.FrameTimestamp = 10001500; // 0.5 ms before the newest sample
    next.FrameId = 7;
    next.FrameCount = 33;
    next.CameraTimestamp = 9000000; // a second before: logged
    next.CameraFrameCount = 0x0002;
    next.CameraPattern = 5;
    auto frames = Stream({next}, 2);
    ASSERT_EQ(frames.size(), 2u);
    std::lock_guard<std::mutex> g(Messages.M);
    ASSERT_GE(Messages.Pixels.size(), 1u);
    const MessagePixelRead& p = Messages.Pixels[0];
    EXPECT_EQ(p.FrameId, 7);
    EXPECT_EQ(p.FrameCount, 33);
    EXPECT_EQ(p.RawSensorTimestamp, 10002000u);
    EXPECT_EQ(p.RawFrameTimestamp, 10001500u);
    EXPECT_DOUBLE_EQ(p.SensorTime, frames[1].AbsoluteTimeSeconds);
    EXPECT_NEAR(p.FrameTime - p.SensorTime, -0.0005, 1e-6);
    ASSERT_GE(Messages.Cameras.size(), 1u);
    const MessageCameraFrame& c = Messages.Cameras[0];
    EXPECT_EQ(c.CameraPattern, 5);
    EXPECT_EQ(c.CameraFrameCount, 0xFFFFu + 3);
    EXPECT_NEAR(c.CameraTime - p.SensorTime, -1.002, 1e-6);
    EXPECT_TRUE(Logged.Contains("CameraTime >.25 sec away from SampleTime"));
    EXPECT_FALSE(Logged.Contains("PixelReadTime"));
}
