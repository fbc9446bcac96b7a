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

// The sysfs path and device node that tie the fake udev entry to the simulated sensor; SetUp
// registers the sensor under SensorNode and adds the udev node with the same name, so enumeration
// finds the simulator.
const char* const SensorSys = "/sys/devices/usb1/1-3/hidraw/hidraw5";
const char* const SensorNode = "/dev/hidraw5";
const double Dt = double(0.001f); // nominal sample interval before any skew estimate

// Copies of the sensor's messages.
class SensorMessages : public MessageHandler
{
public:
    // The handler is added to the device with AddMessageHandler, so it may be called on a thread
    // other than the test's; every access to the three vectors therefore takes M. Message types
    // other than these three are ignored.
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
    // Swapping the list out empties Frames, so each Stream call returns only the frames its own
    // reports produced. Pixels and Cameras are kept and still count in Total.
    std::vector<MessageBodyFrame> TakeFrames()
    {
        std::lock_guard<std::mutex> g(M);
        std::vector<MessageBodyFrame> out;
        out.swap(Frames);
        return out;
    }

    // M is public so a test can lock it and read Pixels or Cameras directly.
    std::mutex M;
    std::vector<MessageBodyFrame> Frames;
    std::vector<MessagePixelRead> Pixels;
    std::vector<MessageCameraFrame> Cameras;
};

// Builds an IMU report with only the sample clock (microseconds in these tests), the sample
// counter and the number of samples set; everything else keeps its default. Two samples is the
// default, which gives two body frames per report.
Imu Report(uint32_t timestamp, uint16_t count, uint8_t samples = 2)
{
    Imu r;
    r.SampleTimestamp = timestamp;
    r.SampleCount = count;
    r.NumSamples = samples;
    return r;
}

// Fills axis k with value times (k + 1). For example, accel 1000 gives (1000, 2000, 3000), which
// the identity calibration turns into (0.1, 0.2, 0.3).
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
    // The order matters. The udev symbols are unloaded and the library names pointed at the fake
    // before the sensor and its node exist, so the next load picks up the fake. The simulated
    // device and its node are added before KernelFixture::SetUp runs.
    void SetUp() override
    {
        ASSERT_TRUE(Udev.IsLoaded());
        ASSERT_TRUE(Home.Enter("sensor2-home"));
        Linux::UnloadUDEVSymbolsForTesting();
        Linux::SetUDEVLibraryNamesForTesting(TAV_FAKE_UDEV_PATH, nullptr);
        Sensor = std::make_shared<SimulatedSensor2>(SensorNode);
        Sim.AddDevice(Sensor);
        Udev.AddNode(SensorSys, SensorNode, true, "35d2", "0021", "S2SERIAL", "0112", "Tavrin VR", "Tavrin Tracker");
        KernelFixture::SetUp();
        Log::SetGlobalLog(&Logged);
        // The calibration clock is pinned to Now, so any slot the calibration writes is stamped
        // uint32_t(Now), and slot ages in the tests are counted from the same value.
        SensorCalibration::CurrentTime = [] { return long(Now); };
    }

    void TearDown() override
    {
        // The handler is detached before the device is released, and the device is released before
        // its manager.
        Messages.RemoveHandlerFromDevices();
        if (Device)
            Device->Release();
        if (Manager)
            Manager->Release();
        KernelFixture::TearDown();
        Log::SetGlobalLog(nullptr);
        SensorCalibration::CurrentTime = DefaultTime;
        // Every node the device layer opened on the simulator must have been closed again by the
        // time both are released.
        EXPECT_EQ(Sim.OpenNodes(), 0);
        Linux::UnloadUDEVSymbolsForTesting();
        Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
    }

    // Opens the sensor as the simulated state stands now.
    Sensor2DeviceImpl* Open()
    {
        // Each step returns nullptr on failure, so a caller's ASSERT_NE covers enumeration and
        // creation alike. The cast assumes the enumerated sensor is the second-generation
        // implementation.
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

    // ASSERT_TRUE inside a void helper returns only from the helper, not from the test, though the
    // failure is still recorded.
    void Push(const Imu& r) { ASSERT_TRUE(Sensor->PushInputReport(r.Encode())); }

    // Pushes the reports and waits until the body frames they should give have arrived.
    std::vector<MessageBodyFrame> Stream(const std::vector<Imu>& reports, size_t frames)
    {
        for (const Imu& r : reports)
            Push(r);
        // Reports are handled in the order they were pushed, so the marker below is processed
        // last. Once Total grows past its old value, every earlier report has been handled, and
        // any extra frames they produced are already in Frames.
        EXPECT_TRUE(WaitFor([&] { return Messages.FrameCount() >= frames; }));
        // Nothing more than expected trails behind: a marker report with a
        // new camera time arrives after everything pushed before it.
        const size_t before = Messages.Total();
        Imu marker = reports.back();
        // With no samples the marker adds no body frame. Only its camera time is new, which is
        // what makes Total grow.
        marker.NumSamples = 0;
        // A camera time just before the newest sample, unlike the last one.
        marker.CameraTimestamp = marker.SampleTimestamp - 1 - (Markers++ % 1000);
        // If the last report already carried that camera time, the marker would not differ from
        // it, so it is moved one more step back.
        if (marker.CameraTimestamp == reports.back().CameraTimestamp)
            marker.CameraTimestamp--;
        Push(marker);
        EXPECT_TRUE(WaitFor([&] { return Messages.Total() > before; }));
        return Messages.TakeFrames();
    }

    // Counts the set-feature writes whose first byte, the report id, equals id; empty writes are
    // skipped.
    int SetCount(uint8_t id)
    {
        int n = 0;
        for (const Bytes& b : Sensor->SetHistory())
            n += !b.empty() && b[0] == id;
        return n;
    }

    static long DefaultTime() { return long(std::time(nullptr)); }
    // Fixed seconds since 1970, shared by the calibration clock and the slot times the calibration
    // tests build.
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
    // The rate and frame reported after open are the adjusted ones, not those the sensor first
    // held.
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
    // Report 9 must never be read, and report 8 never written.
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
            // The first call finds the keep-alive overdue, sends it and returns the full 3 s wait.
            // The second call, 1 s later, sends nothing and returns the remaining 2 s, so exactly
            // one write is added.
            Out[0] = S->OnTicks(1e10);
            Out[1] = S->OnTicks(1e10 + 1.0);
        }
        // The queue keeps its own copy made by placement new. Only the pointers are copied, so
        // waits must outlive the command; the waiting push guarantees that.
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
    // A failed read leaves the caller's strings as they were.
    EXPECT_STREQ(ids[0].ToCStr(), "before");

    // Once the sensor refuses report 0x13, the call fails; a null output also fails.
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
    // The temperature is in hundredths of a degree: 2650 reads as 26.5.
    r.Temperature = 2650;
    // The magnetometer uses the same 1e-4 scale, so -2000 on y reads as -0.2.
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
    // A first report has nothing before it, so nothing is logged as lost or repeated.
    EXPECT_FALSE(Logged.Contains("Lost"));
    EXPECT_FALSE(Logged.Contains("Repeated"));
}

TEST_F(Sensor2Test, LostSamplesGiveOneBlendedGapFrame)
{
    struct Case
    {
        // Example with Lost = 3: the second report comes 5000 microseconds and 5 counts after the
        // first, so samples 102 to 104 are missing and one gap frame stands for them.
        int Lost; // samples missing between two reports of two samples each
        bool Gap;
        // Equal to Lost / (Lost + 1): the share of the gap frame taken from the second report's
        // first sample, with the rest from the first report's last sample.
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
        // The clock and the counter move by the same number of missing samples, so both agree on
        // the loss.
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
            // For Lost = 3: 0.1 × 0.75 + 0.02 × 0.25 = 0.08. The gyro z values come from
            // SetSample's factor of 3: 100 becomes 0.03 and 20 becomes 0.006.
            EXPECT_NEAR(gap.Acceleration.x, 0.1f * c.Weight + 0.02f * (1 - c.Weight), 1e-6);
            EXPECT_NEAR(gap.RotationRate.z, 0.03f * c.Weight + 0.006f * (1 - c.Weight), 1e-6);
            EXPECT_NEAR(gap.Temperature, 30.0f * c.Weight + 25.0f * (1 - c.Weight), 1e-4);
            // The frame after the gap keeps the nominal one-interval spacing.
            EXPECT_NEAR(frames[3].AbsoluteTimeSeconds - gap.AbsoluteTimeSeconds, Dt, 1e-6);
        }
        // The counter moves past all four samples and the lost ones, so the next case's first
        // report continues without a loss. The clock jumps a full second between cases.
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
    // The one lost sample still gives a gap frame (five frames), but as with Lost = 1 above, it is
    // not logged.
    auto frames = Stream({a, b}, 5);
    EXPECT_EQ(frames.size(), 5u);
    EXPECT_EQ(Logged.Count("Sample Timestamp wrap: 0000000100000100, was 00000000ffffff00"), 1);
    EXPECT_FALSE(Logged.Contains("Lost "));
}

TEST_F(Sensor2Test, ClockGoingBackRestartsTheSequence)
{
    ASSERT_NE(Open(), nullptr);
    // Two contiguous reports, 2000 microseconds and two counts apart, set up the sequence that the
    // restart then breaks.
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
    // No gap frame, and a report's host time never goes back. Its first
    // sample is dated one sample period before it, so on a busy machine that
    // one may fall before the report that came before it.
    EXPECT_GE(after[1].AbsoluteTimeSeconds, before.back().AbsoluteTimeSeconds);
    EXPECT_GE(after[3].AbsoluteTimeSeconds, after[1].AbsoluteTimeSeconds);
    for (size_t i = 1; i < after.size(); i += 2)
        EXPECT_GE(after[i].AbsoluteTimeSeconds, after[i - 1].AbsoluteTimeSeconds);
    // After the restart the first frame has the nominal interval, not a gap length.
    EXPECT_FLOAT_EQ(after[0].TimeDelta, float(Dt));
}

TEST_F(Sensor2Test, LongReportsAndRepeatedSamples)
{
    ASSERT_NE(Open(), nullptr);
    // Five samples: two carried, the first stands for four.
    auto frames = Stream({Report(2000000, 10, 5)}, 2);
    ASSERT_EQ(frames.size(), 2u);
    // The first frame stands for the four samples not carried, so its delta is four intervals.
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
    // Waiting for the pixel read shows the report was handled. Since Stream took all earlier
    // frames, a zero frame count means the repeated sample time gave none.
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
    // One byte short of a full report.
    shortReport.resize(63);
    Bytes foreign = Report(1000, 1).Encode();
    foreign[0] = 0x0A;
    ASSERT_TRUE(Sensor->PushInputReport(shortReport));
    ASSERT_TRUE(Sensor->PushInputReport(foreign));
    // The marker inside Stream is pushed after both bad reports. Exactly two frames from this
    // single valid report show that the dropped ones added nothing.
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
        // The first report and its marker produce camera messages; they are cleared so Cameras[0]
        // below belongs to the second report.
        Messages.Cameras.clear();
    }

    Imu next = Report(10002000, 2);
    next.FrameTimestamp = 10001500; // 0.5 ms before the newest sample
    next.FrameId = 7;
    next.FrameCount = 33;
    next.CameraTimestamp = 9000000; // a second before: logged
    // The 16-bit camera count goes from 0xFFFF to 0x0002, which is three steps across the wrap.
    // The extended count is 0xFFFF + 3.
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
    // 9000000 against the sample time 10002000 is 1.002 s earlier, beyond the 0.25 s limit, so it
    // is logged. The pixel read's 0.5 ms offset is not.
    EXPECT_NEAR(c.CameraTime - p.SensorTime, -1.002, 1e-6);
    EXPECT_TRUE(Logged.Contains("CameraTime >.25 sec away from SampleTime"));
    EXPECT_FALSE(Logged.Contains("PixelReadTime"));
}

// ---- feature reports and their lists

namespace {

TAV::PositionCalibrationReport Position(uint16_t index, uint16_t count, uint32_t type, float x)
{
    TAV::PositionCalibrationReport r;
    r.Index = index;
    r.Count = count;
    r.EntryType = type;
    r.Position = Vector3f(x, 0, 0);
    r.Angle0 = 0.5f;
    return r;
}

} // namespace

TEST_F(Sensor2Test, ReportsTravelThroughTheDeviceThread)
{
    ASSERT_NE(Open(), nullptr);
    TrackingReport tracking;
    tracking.Word8 = 0x1234;
    tracking.Flag3 = true;
    ASSERT_TRUE(Device->SetTrackingReport(tracking));
    TrackingReport back;
    ASSERT_TRUE(Device->GetTrackingReport(&back));
    EXPECT_EQ(back.Word8, 0x1234);
    EXPECT_TRUE(back.Flag3);

    MagCalibrationReport mag;
    mag.Version = 3;
    mag.Calibration.M[1][3] = 0.25f;
    ASSERT_TRUE(Device->SetMagCalibrationReport(mag));
    EXPECT_EQ(Sensor->Stored(0x0E).size(), 52u);
    MagCalibrationReport magBack;
    ASSERT_TRUE(Device->GetMagCalibrationReport(&magBack));
    EXPECT_EQ(magBack.Version, 3);
    EXPECT_FLOAT_EQ(magBack.Calibration.M[1][3], 0.25f);
    EXPECT_EQ(magBack.Calibration.M[3][3], 1.0f);

    Sensor->Refuse(0x16);
    LensDistortionReport lens;
    EXPECT_FALSE(Device->SetLensDistortionReport(lens));
    EXPECT_FALSE(Device->GetLensDistortionReport(&lens));
    EXPECT_FALSE(Device->GetLensDistortionReport(nullptr));
}

TEST_F(Sensor2Test, PositionListIsCheckedBeforeItIsStored)
{
    ASSERT_NE(Open(), nullptr);
    Array<PositionCalibrationReport> list;

    // Entries in any order land at their index.
    Sensor->SetPositions({Position(2, 3, 1, 0.3f), Position(0, 3, 0, 0.1f), Position(1, 3, 0, 0.2f)});
    ASSERT_TRUE(Device->GetAllPositionCalibrationReports(&list));
    ASSERT_EQ(list.GetSize(), 3u);
    EXPECT_NEAR(list[0].Position.x, 0.1f, 1e-6);
    EXPECT_NEAR(list[2].Position.x, 0.3f, 1e-6);

    struct Case
    {
        std::vector<PositionCalibrationReport> Entries;
        const char* Logged;
    } cases[] = {
        {{Position(0, 3, 0, 0), Position(1, 4, 0, 0)}, "{ERR-006} [SensorDevice] Incorrect LED count (expected: 3, read: 4)"},
        {{Position(0, 2, 0, 0), Position(1, 2, 0, 0)}, "{ERR-007} [SensorDevice] Incorrect position report type 0 (index: 1)"},
        {{Position(0, 2, 0, 0), Position(7, 2, 1, 0)}, "Position report index 7 outside the list of 2"},
    };
    for (const Case& c : cases)
    {
        Logged.Clear();
        Sensor->SetPositions(c.Entries);
        EXPECT_FALSE(Device->GetAllPositionCalibrationReports(&list));
        EXPECT_TRUE(Logged.Contains(c.Logged)) << c.Logged;
    }
}

TEST_F(Sensor2Test, TemperatureTableIsStoredByBinAndSample)
{
    ASSERT_NE(Open(), nullptr);
    std::vector<TemperatureReport> entries;
    // Entries are supplied bin-descending and sample-descending, so storing by Bin and Sample is
    // what puts them in place. ActualTemperature is 20 + 10 × bin + sample; bin 1, sample 2 gives
    // 32.
    for (int b = 1; b >= 0; b--)
        for (int s = 2; s >= 0; s--)
        {
            TemperatureReport r;
            r.NumBins = 2, r.NumSamples = 3, r.Bin = uint8_t(b), r.Sample = uint8_t(s);
            r.ActualTemperature = 20 + 10 * b + s;
            entries.push_back(r);
        }
    Sensor->SetTableEntries(entries);
    Array<Array<TemperatureReport>> bins;
    ASSERT_TRUE(Device->GetAllTemperatureReports(&bins));
    ASSERT_EQ(bins.GetSize(), 2u);
    ASSERT_EQ(bins[1].GetSize(), 3u);
    EXPECT_DOUBLE_EQ(bins[1][2].ActualTemperature, 32);
    EXPECT_DOUBLE_EQ(bins[0][1].ActualTemperature, 21);

    // entries[3] is bin 0, sample 2. Its bin count disagrees with the 2 read from the earlier
    // entries, so the whole read fails.
    entries[3].NumBins = 3;
    Sensor->SetTableEntries(entries);
    EXPECT_FALSE(Device->GetAllTemperatureReports(&bins));
    EXPECT_TRUE(Logged.Contains("{ERR-008} [SensorDevice] Incorrect temperature bins count (expected: 2, read: 3)"));
}

// ---- calibration

namespace {

// Builds a raw gyro offset feature report: the version at byte 3, the packed triple from byte 4,
// and a 16-bit temperature at byte 12. The rest stays zero.
Bytes GyroOffsetBytes(uint8_t version, int32_t x, int32_t y, int32_t z, int16_t temperature)
{
    Bytes b(GyroOffsetReport::PacketSize, 0);
    b[0] = GyroOffsetReport::ReportId;
    b[3] = version;
    PackSensorTriple(&b[4], x, y, z);
    SimulatedSensor2::Put16(b, 12, uint16_t(temperature));
    return b;
}

Bytes MagBytes(const MagCalibrationReport& r)
{
    Bytes b(MagCalibrationReportCodec::PacketSize, 0);
    MagCalibrationReportCodec::Pack(r, b.data());
    return b;
}

// The version defaults to 2 and the offset to zero. Both bin and sample counts are carried in each
// slot, as the device reads them.
TemperatureReport Slot(int numBins, int bin, int numSamples, int sample, double target, double actual,
                       uint32_t time, uint8_t version = 2, Vector3d offset = Vector3d())
{
    TemperatureReport r;
    r.NumBins = uint8_t(numBins), r.Bin = uint8_t(bin), r.NumSamples = uint8_t(numSamples), r.Sample = uint8_t(sample);
    r.TargetTemperature = target;
    r.ActualTemperature = actual;
    r.Time = time;
    r.Version = version;
    r.Offset = offset;
    return r;
}

// Runs a function on the device thread and waits for it.
struct OnDeviceThread : ThreadCommand
{
    // Holds only a pointer to the function, so the function must live until Execute has run; the
    // push waits for that.
    explicit OnDeviceThread(const std::function<void()>* fn) : ThreadCommand(sizeof(OnDeviceThread), true), Fn(fn) {}
    void Execute() const override { (*Fn)(); }
    ThreadCommand* CopyConstruct(void* p) const override { return new (p) OnDeviceThread(*this); }
    const std::function<void()>* Fn;
};

} // namespace

TEST_F(Sensor2Test, CalibrationCorrectsKnownSamples)
{
    SensorFactoryCalibrationImpl factory;
    factory.AccelOffset = Vector3f(0.1f, -0.2f, 0);
    factory.AccelMatrix.M[0][0] = 2;
    factory.GyroMatrix.M[2][2] = 2;
    factory.Temperature = 30;
    factory.Pack();
    Sensor->Store(Bytes(factory.Buffer, factory.Buffer + SensorFactoryCalibrationImpl::PacketSize));
    // Reference gyro offset (0.01, 0.02, -0.01) at 30 degrees; the table's slope
    // between 20 and 40 degrees is (0.002, 0.004, -0.002) per degree.
    Sensor->Store(GyroOffsetBytes(1, 100, 200, -100, 3000));
    Sensor->SetTableEntries({Slot(2, 0, 1, 0, 20, 20, 1), Slot(2, 1, 1, 0, 40, 40, 1, 2, Vector3d(0.04, 0.08, -0.04))});
    MagCalibrationReport mag;
    mag.Version = 1;
    mag.Calibration.M[0][0] = 2;
    mag.Calibration.M[1][3] = 0.05f;
    mag.Calibration.M[2][2] = -1;
    // Magnetometer matrix: x is doubled, y gets +0.05, z is negated. Raw (1000, 2000, 3000) gives
    // (0.1, 0.2, 0.3), which becomes (0.2, 0.25, -0.3).
    Sensor->Store(MagBytes(mag));
    ASSERT_NE(Open(), nullptr);
    EXPECT_TRUE(Device->IsMagCalibrated());

    Imu r = Report(1000000, 0, 1);
    r.Temperature = 2800;
    // Raw accel (1, 2, 9.81) after scaling. x is offset by 0.1 and then doubled to 1.8. y minus
    // -0.2 gives 2.2. The gyro z of -0.05, less its offset, is doubled by the gyro matrix.
    r.Samples[0] = {{10000, 20000, 98100}, {1000, 2000, -500}};
    r.Mag[0] = 1000, r.Mag[1] = 2000, r.Mag[2] = 3000;
    auto frames = Stream({r}, 1);
    ASSERT_EQ(frames.size(), 1u);
    const MessageBodyFrame& f = frames[0];
    // Gyro offset at 28 degrees: the reference moved along the slope by -2 degrees.
    const Vector3f offset(0.01f - 0.004f, 0.02f - 0.008f, -0.01f + 0.004f);
    EXPECT_NEAR(f.RotationRate.x, 0.1f - offset.x, 1e-5);
    EXPECT_NEAR(f.RotationRate.y, 0.2f - offset.y, 1e-5);
    EXPECT_NEAR(f.RotationRate.z, 2 * (-0.05f - offset.z), 1e-5);
    EXPECT_NEAR(f.Acceleration.x, 2 * (1.0f - 0.1f), 1e-5);
    EXPECT_NEAR(f.Acceleration.y, 2.2f, 1e-5);
    EXPECT_NEAR(f.Acceleration.z, 9.81f, 1e-5);
    EXPECT_NEAR(f.MagneticField.x, 0.2f, 1e-6);
    EXPECT_NEAR(f.MagneticField.y, 0.25f, 1e-6);
    EXPECT_NEAR(f.MagneticField.z, -0.3f, 1e-6);
    EXPECT_FLOAT_EQ(f.Temperature, 28.0f);
}

TEST_F(Sensor2Test, StillSensorLearnsItsGyroOffsetAndWritesItBack)
{
    // One bin at 25 degrees with two slots older than a day.
    Sensor->SetTableEntries({Slot(1, 0, 2, 0, 25, 24, uint32_t(Now - 2 * 86400), 2, Vector3d(0.001, 0.001, 0.001)),
                             Slot(1, 0, 2, 1, 25, 26, uint32_t(Now - 3 * 86400), 1)});
    ASSERT_NE(Open(), nullptr);
    EXPECT_FALSE(Device->IsMagCalibrated());
    EXPECT_TRUE(Logged.Contains("{ERR-010} [SensorCalibration] Magnetometer calibration not found!"));

    // Reports of 255 samples: 255 ms of stillness each, at (0.005, -0.003, 0.002) rad/s.
    std::vector<Imu> still;
    for (int i = 0; i < 30; i++)
    {
        // Each report advances clock and counter by exactly its 255 samples, so there is no loss
        // across the 30 reports, about 7.65 s of stillness. Gyro (50, -30, 20) scales to (0.005,
        // -0.003, 0.002).
        Imu r = Report(1000000 + 255000u * uint32_t(i), uint16_t(255 * i), 255);
        r.Samples[0] = {{0, 0, 98100}, {50, -30, 20}};
        r.Samples[1] = r.Samples[0];
        still.push_back(r);
    }
    auto frames = Stream(still, 60);
    ASSERT_EQ(frames.size(), 60u);
    // Once learnt, the offset is taken off the rate.
    EXPECT_NEAR(frames.back().RotationRate.x, 0.0f, 1e-5);
    // The first frame still carries the full rate; only later frames have the learnt offset
    // removed.
    EXPECT_NEAR(frames[0].RotationRate.x, 0.005f, 1e-6);

    auto written = Sensor->WrittenSlots();
    ASSERT_EQ(written.size(), 1u); // the refreshed slot is not rewritten by later frames
    const TemperatureReport& w = written[0];
    EXPECT_EQ(w.Bin, 0);
    EXPECT_EQ(w.Sample, 1); // the oldest slot
    EXPECT_EQ(w.NumBins, 1);
    EXPECT_EQ(w.NumSamples, 2);
    EXPECT_EQ(w.Version, 2);
    // The stamp comes from the pinned calibration clock.
    EXPECT_EQ(w.Time, uint32_t(Now));
    EXPECT_NEAR(w.ActualTemperature, 25.0, 1e-9);
    EXPECT_NEAR(w.Offset.x, 0.005, 1.5e-4);
    EXPECT_NEAR(w.Offset.y, -0.003, 1.5e-4);
    EXPECT_NEAR(w.Offset.z, 0.002, 1.5e-4);
}

TEST_F(Sensor2Test, WriteBackChoosesItsSlot)
{
    const uint32_t now = uint32_t(Now);
    struct Case
    {
        const char* Name;
        std::vector<std::vector<TemperatureReport>> Bins;
        double T;
        int Bin, Sample; // -1: nothing written
        uint32_t Time;
        int NumBins, NumSamples;
    } cases[] = {
        {"newest written a day ago is recent",
         {{Slot(1, 0, 2, 0, 25, 27, now - 86400), Slot(1, 0, 2, 1, 25, 25, now - 100000)}},
         25.4, 0, 0, now - 86400, 1, 2},
        {"a second older, the oldest slot is replaced",
         {{Slot(1, 0, 2, 0, 25, 27, now - 86401), Slot(1, 0, 2, 1, 25, 25, now - 100000)}},
         25.4, 0, 1, now, 1, 2},
        {"recent and not nearer the target by half a degree",
         {{Slot(1, 0, 1, 0, 25, 25.8, now - 10)}}, 25.31, -1, -1, 0, 0, 0},
        {"2.49 degrees from the target",
         {{Slot(1, 0, 1, 0, 25, 27, now - 90000)}}, 27.49, 0, 0, now, 1, 1},
        {"2.5 degrees from the target",
         {{Slot(1, 0, 1, 0, 25, 27, now - 90000)}}, 27.5, -1, -1, 0, 0, 0},
        {"a newer layout in slot 0",
         {{Slot(1, 0, 2, 0, 25, 25, now - 90000, 3), Slot(1, 0, 2, 1, 25, 25, now - 90000)}}, 25, -1, -1, 0, 0, 0},
        {"nearest bin, ties to the lower one",
         {{Slot(3, 0, 1, 0, 20, 20, 5)}, {Slot(3, 1, 1, 0, 30, 30, 5)}, {Slot(3, 2, 1, 0, 31, 31, 5)}},
         30.5, 1, 0, now, 3, 1},
        {"empty bins are passed over",
         {{}, {Slot(2, 1, 1, 0, 40, 40, 5)}}, 41, 1, 0, now, 2, 1},
        {"no bin holds a slot", {{}, {}, {}}, 25, -1, -1, 0, 0, 0},
        // Slots the sensor never delivered are zero records that read (0, 0).
        {"a slot never delivered",
         {{Slot(1, 0, 3, 0, 0, 0.5, now - 90000), TemperatureReport(), TemperatureReport()}},
         1.0, 0, 1, now, 1, 3},
    };

    Sensor2DeviceImpl* sensor = Open();
    ASSERT_NE(sensor, nullptr);
    SensorCalibration* calibration = sensor->GetCalibration();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const size_t before = Sensor->WrittenSlots().size();
        // Runs on the device thread: the table is replaced, a known offset and temperature are
        // set, and then AutoCalibrate decides on the write-back.
        std::function<void()> run = [&] {
            calibration->TemperatureReports.Clear();
            for (const auto& bin : c.Bins)
            {
                Array<TemperatureReport> slots;
                for (const TemperatureReport& s : bin)
                    slots.PushBack(s);
                calibration->TemperatureReports.PushBack(slots);
            }
            calibration->GyroOffset = Vector3f(0.001f, 0.002f, 0.003f);
            calibration->GyroOffsetTemperature = float(c.T);
            calibration->AutoCalibrate();
        };
        ASSERT_TRUE(Manager->GetThreadQueue()->PushCommand(OnDeviceThread(&run)));
        auto written = Sensor->WrittenSlots();
        if (c.Bin < 0)
        {
            // Nothing written means the simulator's write history did not grow.
            EXPECT_EQ(written.size(), before);
            continue;
        }
        ASSERT_EQ(written.size(), before + 1);
        const TemperatureReport& w = written.back();
        EXPECT_EQ(w.Bin, c.Bin);
        EXPECT_EQ(w.Sample, c.Sample);
        EXPECT_EQ(w.NumBins, c.NumBins);
        EXPECT_EQ(w.NumSamples, c.NumSamples);
        EXPECT_EQ(w.Time, c.Time);
        EXPECT_EQ(w.Version, 2);
        // The written temperature matches the set one to about a hundredth of a degree.
        EXPECT_NEAR(w.ActualTemperature, c.T, 0.011);
        EXPECT_NEAR(w.Offset.z, 0.003, 1.5e-4);
    }
}

TEST_F(Sensor2Test, DamagedCalibrationStillOpens)
{
    struct Case
    {
        const char* Name;
        std::function<void(SimulatedSensor2&)> Damage;
        const char* Logged;
    } cases[] = {
        {"no temperature table", [](SimulatedSensor2& s) { s.Refuse(0x14); }, "Temperature calibration unavailable"},
        {"a slot outside the table",
         [](SimulatedSensor2& s) { s.SetTableEntries({Slot(2, 0, 2, 0, 20, 20, 1), Slot(2, 5, 2, 0, 20, 20, 1)}); },
         "Temperature report slot (5, 0) outside the table of 2 x 2"},
        {"a sample outside the table",
         [](SimulatedSensor2& s) { s.SetTableEntries({Slot(2, 0, 2, 0, 20, 20, 1), Slot(2, 1, 2, 9, 20, 20, 1)}); },
         "Temperature report slot (1, 9) outside the table of 2 x 2"},
        {"bins that disagree",
         [](SimulatedSensor2& s) { s.SetTableEntries({Slot(2, 0, 1, 0, 20, 20, 1), Slot(3, 1, 1, 0, 20, 20, 1)}); },
         "{ERR-008}"},
        {"a table too large to read", [](SimulatedSensor2& s) { s.SetTable(255, 255, 0); },
         "Temperature list of 65025 reports refused"},
        {"no gyro offset", [](SimulatedSensor2& s) { s.Refuse(0x15); }, "Gyro offset report unavailable"},
        {"no magnetometer report", [](SimulatedSensor2& s) { s.Refuse(0x0E); }, "{ERR-010}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh simulated sensor, so damage from an earlier case does not carry
        // over.
        Sensor = std::make_shared<SimulatedSensor2>(SensorNode);
        Sim.AddDevice(Sensor);
        c.Damage(*Sensor);
        Logged.Clear();
        ASSERT_NE(Open(), nullptr);
        EXPECT_TRUE(Logged.Contains(c.Logged));
        // With report 0x14 read at most once for the header and four times for the largest table
        // here (2 × 2), the 255 × 255 table is refused without being read.
        EXPECT_LE(Sensor->Reads(0x14), 1 + 4); // never more than the table announced
        Imu r = Report(1000000, 0, 1);
        r.Samples[0] = {{1000, 0, 0}, {100, 0, 0}};
        auto frames = Stream({r}, 1);
        ASSERT_EQ(frames.size(), 1u);
        // Whatever failed, frames still come through with raw scaling: 1000 becomes 0.1 and 100
        // becomes 0.01.
        EXPECT_NEAR(frames[0].Acceleration.x, 0.1f, 1e-6);
        EXPECT_NEAR(frames[0].RotationRate.x, 0.01f, 1e-6);

        Messages.RemoveHandlerFromDevices();
        // Released here and the pointers nulled, so the next Open starts clean and TearDown does
        // not release twice.
        Device->Release();
        Device = nullptr;
        Manager->Release();
        Manager = nullptr;
        // The manager lets go of its factories on its own thread; the next
        // open needs the sensor factory free again.
        ASSERT_TRUE(WaitFor([] { return !SensorDeviceFactory::GetInstance().IsInManager(); }));
    }
}
