// The Linux HID layer through the real udev loader (pointed at a fake
// libudev) and the real device thread, with simulated hidraw nodes; the
// latency tester is the device on top.

#include "DeviceTestSupport.h"
#include "HIDSimulator.h"

#include "DeviceLayer/TAV_LatencyTestDeviceImpl.h"
#include "DeviceLayer/TAV_Linux_DeviceManager.h"
#include "DeviceLayer/TAV_Linux_HIDDevice.h"
#include "TAV_Linux_UDEV/TAV_Linux_UDEV.h"

#include <random>
#include <unistd.h>

using namespace TAV;

namespace {

// The fake udev and the simulator are both keyed by these, so a node must be added to both to be
// found and then opened.
const char* const TesterSys = "/sys/devices/usb1/1-1/hidraw/hidraw3";
const char* const TesterNode = "/dev/hidraw3";

class HIDLayerTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Udev.IsLoaded());
        // The loader is unloaded and pointed at the fake library before the manager exists, so
        // every udev call goes to the fake and not to a library loaded earlier.
        Linux::UnloadUDEVSymbolsForTesting();
        Linux::SetUDEVLibraryNamesForTesting(TAV_FAKE_UDEV_PATH, nullptr);

        // The tester, a keyboard without a USB parent, and someone else's device.
        Tester = std::make_shared<SimulatedHIDDevice>(TesterNode);
        // The nodes are registered before KernelFixture::SetUp and DeviceManager::Create, so the
        // manager's first enumeration already sees them.
        Sim.AddDevice(Tester);
        Sim.AddDevice(std::make_shared<SimulatedHIDDevice>("/dev/hidraw1"));
        Sim.AddDevice(std::make_shared<SimulatedHIDDevice>("/dev/hidraw2"));
        // Vendor and product are sysfs hex strings. The defaults supply version 0100 and the
        // manufacturer and product names that the enumeration test checks.
        Udev.AddNode(TesterSys, TesterNode, true, "35d2", "0101", "LT0001");
        Udev.AddNode("/sys/devices/bt/hidraw/hidraw1", "/dev/hidraw1", false, "35d2", "0101", "BT");
        Udev.AddNode("/sys/devices/usb1/1-2/hidraw/hidraw2", "/dev/hidraw2", true, "046d", "0101", "OTHER");

        KernelFixture::SetUp();
        Manager = DeviceManager::Create();
        ASSERT_NE(Manager, nullptr);
        Manager->AddMessageHandler(&ManagerMessages);
    }

    void TearDown() override
    {
        // Recorders are unhooked and drained before the device and manager are released.
        ManagerMessages.RemoveHandlerFromDevices();
        DeviceMessages.RemoveHandlerFromDevices();
        ManagerMessages.Take();
        DeviceMessages.Take();
        if (Device)
            Device->Release();
        if (Manager)
            Manager->Release();
        KernelFixture::TearDown();
        // These checks run after KernelFixture::TearDown, so they see what remains once the layer
        // has shut down.
        EXPECT_EQ(Sim.OpenNodes(), 0);
        // Every udev object the layer made was released, the monitor among them.
        EXPECT_EQ(Udev.LiveObjects(), 0);
        // Unloads again and restores the default names, so the next test starts from an unloaded
        // loader.
        Linux::UnloadUDEVSymbolsForTesting();
        Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
    }

    std::vector<DeviceHandle> Testers()
    {
        // Collects one handle per latency tester, stopping when the type changes or Next finds no
        // more.
        std::vector<DeviceHandle> out;
        DeviceEnumerator e = Manager->EnumerateDevicesTyped<LatencyTestDevice>(true);
        while (e.GetType() == Device_LatencyTester)
        {
            out.push_back(e);
            if (!e.Next())
                break;
        }
        return out;
    }

    LatencyTestDevice* OpenTester()
    {
        // Returns nullptr unless exactly one tester exists. The device is kept in Device so
        // TearDown releases it, and it is hooked to DeviceMessages.
        auto testers = Testers();
        if (testers.size() != 1)
            return nullptr;
        Device = testers[0].CreateDeviceTyped<LatencyTestDevice>();
        if (Device)
            Device->AddMessageHandler(&DeviceMessages);
        return Device;
    }

    FakeUdevLibrary Udev{TAV_FAKE_UDEV_PATH};
    HIDSimulator Sim;
    std::shared_ptr<SimulatedHIDDevice> Tester;
    DeviceManager* Manager = nullptr;
    LatencyTestDevice* Device = nullptr;
    MessageRecorder ManagerMessages;
    MessageRecorder DeviceMessages;
};

} // namespace

TEST_F(HIDLayerTest, EnumerationFindsOnlyUsbDevicesOfOurFactories)
{
    // Of the three nodes only the tester qualifies: hidraw1 has no USB parent and hidraw2 has
    // another vendor, so there is one DeviceAdded.
    auto testers = Testers();
    ASSERT_EQ(testers.size(), 1u);
    EXPECT_EQ(ManagerMessages.CountOf(Message_DeviceAdded), 1u);

    LatencyTestInfo info;
    ASSERT_TRUE(testers[0].GetDeviceInfo(&info));
    EXPECT_EQ(info.Type, Device_LatencyTester);
    EXPECT_EQ(info.VendorId, Device_VendorId);
    EXPECT_EQ(info.ProductId, 0x0101);
    // The default "0100" version string is read as 0x0100.
    EXPECT_EQ(info.Version, 0x0100u);
    EXPECT_STREQ(info.ProductName.ToCStr(), "Latency Tester");
    EXPECT_STREQ(info.Manufacturer.ToCStr(), "Tavrin VR");

    DeviceInfo plain;
    // A plain DeviceInfo is filled, but one of the sensor class is refused for a latency tester
    // handle.
    EXPECT_TRUE(testers[0].GetDeviceInfo(&plain));
    DeviceInfo sensorClass(Device_Sensor);
    EXPECT_FALSE(testers[0].GetDeviceInfo(&sensorClass));

    // The probe closed every node it opened.
    EXPECT_EQ(Sim.OpenNodes(), 0);
}

TEST_F(HIDLayerTest, UnplugAndReplugReopensTheSameDevice)
{
    ASSERT_NE(OpenTester(), nullptr);
    EXPECT_EQ(Sim.OpenNodes(), 1);
    EXPECT_TRUE(Device->IsConnected());
    // Keeps the open count as a baseline, and Take clears the enumeration's messages so the counts
    // below start at zero.
    int opens = Tester->OpenCount;
    ManagerMessages.Take();

    // The node is failed first, as hidraw does, and then the remove event is queued. QueueEvent
    // returns 0 once the event is queued, and RemoveNode keeps later enumerations from listing the
    // node.
    Sim.Unplug(TesterNode);
    ASSERT_EQ(Udev.QueueEvent("remove", TesterSys), 0);
    Udev.RemoveNode(TesterSys);
    ASSERT_TRUE(WaitFor([&] { return DeviceMessages.CountOf(Message_DeviceRemoved) == 1; }));
    ASSERT_TRUE(WaitFor([&] { return ManagerMessages.CountOf(Message_DeviceRemoved) == 1; }));
    // After removal the device reports disconnected, its node is closed, and a feature GET fails.
    EXPECT_FALSE(Device->IsConnected());
    EXPECT_EQ(Sim.OpenNodes(), 0);
    LatencyTestConfiguration config;
    EXPECT_FALSE(Device->GetConfiguration(&config));

    // The replug needs the simulator flag, a udev node and an add event. The same Device object
    // then reconnects with exactly one more open.
    Sim.Replug(TesterNode);
    Udev.AddNode(TesterSys, TesterNode, true, "35d2", "0101", "LT0001");
    ASSERT_EQ(Udev.QueueEvent("add", TesterSys), 0);
    ASSERT_TRUE(WaitFor([&] { return DeviceMessages.CountOf(Message_DeviceAdded) == 1; }));
    EXPECT_TRUE(Device->IsConnected());
    EXPECT_EQ(Tester->OpenCount, opens + 1);
    EXPECT_EQ(Sim.OpenNodes(), 1);

    // No second descriptor was made for it.
    EXPECT_EQ(Testers().size(), 1u);
}

TEST_F(HIDLayerTest, NewDeviceReachesTheFactoriesWhileAnotherIsOpen)
{
    ASSERT_NE(OpenTester(), nullptr);
    ManagerMessages.Take();

    // A second tester with its own node and serial arrives while the first is open, and the
    // manager must report it.
    auto second = std::make_shared<SimulatedHIDDevice>("/dev/hidraw5");
    Sim.AddDevice(second);
    Udev.AddNode("/sys/devices/usb1/1-5/hidraw/hidraw5", "/dev/hidraw5", true, "35d2", "0101", "LT0002");
    ASSERT_EQ(Udev.QueueEvent("add", "/sys/devices/usb1/1-5/hidraw/hidraw5"), 0);
    ASSERT_TRUE(WaitFor([&] { return ManagerMessages.CountOf(Message_DeviceAdded) == 1; }));
    auto added = ManagerMessages.Take();
    ASSERT_EQ(added.size(), 1u);
    // The new handle must not refer to the already open device.
    EXPECT_FALSE(added[0].Handle.RefersTo(Device));
    EXPECT_EQ(Testers().size(), 2u);

    // Hot-plug of a device without a USB parent is ignored.
    Udev.AddNode("/sys/devices/bt/hidraw/hidraw6", "/dev/hidraw6", false, "35d2", "0101", "BT2");
    // No WaitFor here, so the count is checked as soon as the event is queued.
    ASSERT_EQ(Udev.QueueEvent("add", "/sys/devices/bt/hidraw/hidraw6"), 0);
    EXPECT_EQ(Testers().size(), 2u);
}

TEST_F(HIDLayerTest, ReadFailureClosesTheNode)
{
    ASSERT_NE(OpenTester(), nullptr);
    ASSERT_EQ(Sim.OpenNodes(), 1);
    // Unplugged without a udev event: the read fails as hidraw does.
    Sim.Unplug(TesterNode);
    // With the node unplugged, the simulated read fails with ENODEV and the layer closes the node,
    // after which a waiting SET fails.
    ASSERT_TRUE(WaitFor([&] { return Sim.OpenNodes() == 0; }));
    EXPECT_FALSE(Device->SetCalibrate(Color(1, 2, 3), true));
}

TEST_F(HIDLayerTest, FeatureReportsOfTheLatencyTester)
{
    ASSERT_NE(OpenTester(), nullptr);

    // Each call with true waits for its SET, and the history below checks the exact bytes, each
    // starting with its report id.
    EXPECT_TRUE(Device->SetConfiguration(LatencyTestConfiguration(Color(10, 20, 30, 40), true), true));
    EXPECT_TRUE(Device->SetCalibrate(Color(1, 2, 3), true));
    EXPECT_TRUE(Device->SetStartTest(Color(4, 5, 6), true));
    EXPECT_TRUE(Device->SetDisplay(LatencyTestDisplay(2, 0x01020304), true));
    // Without waiting: true once queued; the next waiting call runs after it.
    EXPECT_TRUE(Device->SetCalibrate(Color(7, 8, 9), false));
    EXPECT_TRUE(Device->SetCalibrate(Color(0, 0, 0), true));

    // The configuration goes out as id, SendSamples, R, G, B, so A (40) is not sent. The display
    // value 0x01020304 goes out low byte first. The non-waiting calibrate keeps its queued place.
    std::vector<Bytes> expected = {
        {5, 1, 10, 20, 30},
        {7, 1, 2, 3},
        {8, 1, 0, 4, 5, 6},
        {9, 2, 4, 3, 2, 1},
        {7, 7, 8, 9},
        {7, 0, 0, 0},
    };
    EXPECT_EQ(Tester->SetHistory(), expected);

    // The GET reply sets SendSamples false and R, G and B; A is not in the report, so it keeps 99.
    Tester->SetFeature(5, {5, 0, 11, 22, 33});
    LatencyTestConfiguration config(Color(0, 0, 0, 99), true);
    ASSERT_TRUE(Device->GetConfiguration(&config));
    EXPECT_FALSE(config.SendSamples);
    EXPECT_EQ(config.Threshold.R, 11);
    EXPECT_EQ(config.Threshold.G, 22);
    EXPECT_EQ(config.Threshold.B, 33);
    EXPECT_EQ(config.Threshold.A, 99);

    // A short reply fails instead of leaving stale bytes behind.
    Tester->SetFeature(5, {5, 1, 44});
    // The short reply must also leave config untouched, so R stays 11.
    EXPECT_FALSE(Device->GetConfiguration(&config));
    EXPECT_EQ(config.Threshold.R, 11);

    // The device refusing a report is a failure too.
    Tester->OnSetFeature(9, [](const Bytes&) { return false; });
    // The handler's false becomes EPIPE in the simulator and a failed SetDisplay here.
    EXPECT_FALSE(Device->SetDisplay(LatencyTestDisplay(1, 1), true));
}

TEST_F(HIDLayerTest, EventsForAnotherDescriptorAreIgnored)
{
    ASSERT_NE(OpenTester(), nullptr);
    // These casts reach the internal Linux HIDDevice so that OnEvent can be called directly.
    auto* impl = static_cast<LatencyTestDeviceImpl*>(Device);
    auto* hid = static_cast<Linux::HIDDevice*>(impl->GetInternalDevice());
    ASSERT_NE(hid, nullptr);

    // A readable descriptor that is not the device's (as after a close and
    // a reuse of the number): nothing is read from it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "\x02", 1), 1);
    // The byte is still readable afterwards, which shows the handler read nothing from the foreign
    // descriptor; the message count confirms nothing was sent.
    hid->OnEvent(1, fds[0]);
    char byte = 0;
    EXPECT_EQ(read(fds[0], &byte, 1), 1);
    EXPECT_EQ(byte, 2);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(DeviceMessages.Count(), 0u);
}

TEST_F(HIDLayerTest, FeatureReportWithoutIdDropsTheIdByte)
{
    ASSERT_NE(OpenTester(), nullptr);
    // A leading id byte of 0 means the report has no id, so the SET carries only the three data
    // bytes.
    UInt8 report[4] = {0, 0xAA, 0xBB, 0xCC};
    EXPECT_TRUE(Device->SetFeatureReport(report, sizeof(report)));
    EXPECT_EQ(Tester->SetHistory().back(), (Bytes{0xAA, 0xBB, 0xCC}));
}

TEST_F(HIDLayerTest, InputReportsBecomeMessages)
{
    ASSERT_NE(OpenTester(), nullptr);

    // A samples report with count 2 in byte 1.
    Bytes samples(64, 0);
    samples[0] = 1;
    samples[1] = 2;
    samples[4] = 10, samples[5] = 11, samples[6] = 12;
    samples[7] = 20, samples[8] = 21, samples[9] = 22;
    // detected is 13 bytes and shortDetected one byte fewer. shortDetected and unknown (id 6) are
    // dropped, so six pushes give four messages, in push order.
    Bytes detected = {2, 0, 0, 0, 0, 0x34, 0x12, 1, 2, 3, 4, 5, 6};
    Bytes started = {3, 0, 0, 0, 0, 7, 8, 9};
    Bytes event = {4, 0, 0, 0, 0};
    Bytes shortDetected = {2, 0, 0, 0, 0, 0x34, 0x12, 1, 2, 3, 4, 5};
    Bytes unknown = {6, 1, 2, 3, 4, 5, 6, 7, 8};

    for (const Bytes& report : {shortDetected, unknown, samples, detected, started, event})
        ASSERT_TRUE(Tester->PushInputReport(report));
    ASSERT_TRUE(WaitFor([&] { return DeviceMessages.Count() == 4; }));
    auto messages = DeviceMessages.Take();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].Type, Message_LatencyTestSamples);
    EXPECT_EQ(messages[1].Type, Message_LatencyTestColorDetected);
    EXPECT_EQ(messages[2].Type, Message_LatencyTestStarted);
    EXPECT_EQ(messages[3].Type, Message_LatencyTestEvent);
    for (auto& m : messages)
        EXPECT_EQ(m.Device, static_cast<DeviceBase*>(Device));
}

TEST_F(HIDLayerTest, MessagesCarryTheDecodedFields)
{
    ASSERT_NE(OpenTester(), nullptr);
    std::mutex mutex;
    std::vector<Color> samples;
    UInt16 elapsed = 0;
    Color detectedValue, targetValue, startedTarget;
    // The hook runs on the device thread, so the captured values are written under the mutex; it
    // is cleared before the values are read.
    DeviceMessages.Hook = [&](const Message& m) {
        std::lock_guard<std::mutex> g(mutex);
        if (m.Type == Message_LatencyTestSamples)
        {
            auto& s = static_cast<const MessageLatencyTestSamples&>(m);
            samples.assign(s.Samples.begin(), s.Samples.end());
        }
        else if (m.Type == Message_LatencyTestColorDetected)
        {
            auto& d = static_cast<const MessageLatencyTestColorDetected&>(m);
            elapsed = d.Elapsed;
            detectedValue = d.DetectedValue;
            targetValue = d.TargetValue;
        }
        else if (m.Type == Message_LatencyTestStarted)
        {
            startedTarget = static_cast<const MessageLatencyTestStarted&>(m).TargetValue;
        }
    };

    // Each sample is three bytes starting at offset 4, and byte 1 gives the count.
    Bytes report(64, 0);
    report[0] = 1;
    report[1] = 2;
    report[4] = 10, report[5] = 11, report[6] = 12;
    report[7] = 20, report[8] = 21, report[9] = 22;
    ASSERT_TRUE(Tester->PushInputReport(report));
    // Bytes 5 and 6 form the elapsed time low byte first (0x1234); the detected colour is at 7 to
    // 9 and the target at 10 to 12. The started report's target is at 5 to 7.
    ASSERT_TRUE(Tester->PushInputReport({2, 0, 0, 0, 0, 0x34, 0x12, 1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(Tester->PushInputReport({3, 0, 0, 0, 0, 7, 8, 9}));
    ASSERT_TRUE(WaitFor([&] { return DeviceMessages.Count() == 3; }));
    DeviceMessages.Hook = nullptr;

    std::lock_guard<std::mutex> g(mutex);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].R, 10);
    EXPECT_EQ(samples[0].G, 11);
    EXPECT_EQ(samples[0].B, 12);
    // The reports carry no alpha, so decoded colours have A 255.
    EXPECT_EQ(samples[0].A, 255);
    EXPECT_EQ(samples[1].R, 20);
    EXPECT_EQ(samples[1].B, 22);
    EXPECT_EQ(elapsed, 0x1234);
    EXPECT_EQ(detectedValue.R, 1);
    EXPECT_EQ(detectedValue.B, 3);
    EXPECT_EQ(targetValue.R, 4);
    EXPECT_EQ(targetValue.B, 6);
    EXPECT_EQ(targetValue.A, 255);
    EXPECT_EQ(startedTarget.R, 7);
    EXPECT_EQ(startedTarget.B, 9);
}

TEST(UDEVLoader, MissingFunctionFailsTheLoad)
{
    // This fake library lacks a function, so the whole load fails and udev_new stays null.
    Linux::UnloadUDEVSymbolsForTesting();
    Linux::SetUDEVLibraryNamesForTesting(TAV_FAKE_UDEV_MISSING_PATH, "libtav-no-such-udev.so");
    EXPECT_FALSE(Linux::LoadUDEVSymbols());
    EXPECT_EQ(Linux::UDEV.udev_new, nullptr);

    // Neither name opens: false as well.
    Linux::SetUDEVLibraryNamesForTesting("libtav-no-such-udev.so", "libtav-no-such-udev.so.0");
    EXPECT_FALSE(Linux::LoadUDEVSymbols());

    // The second name is tried when the first fails; a loaded library stays.
    Linux::SetUDEVLibraryNamesForTesting("libtav-no-such-udev.so", TAV_FAKE_UDEV_PATH);
    EXPECT_TRUE(Linux::LoadUDEVSymbols());
    EXPECT_NE(Linux::UDEV.udev_monitor_unref, nullptr);
    // Once loaded, the symbols stay, so loading still succeeds even with names that would fail.
    Linux::SetUDEVLibraryNamesForTesting(TAV_FAKE_UDEV_MISSING_PATH, nullptr);
    EXPECT_TRUE(Linux::LoadUDEVSymbols());

    Linux::UnloadUDEVSymbolsForTesting();
    Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
}

TEST(UDEVLoader, ManagerWithoutLibudevFindsNothing)
{
    Linux::UnloadUDEVSymbolsForTesting();
    // With no loadable libudev, the manager is still created but enumerates nothing of any type.
    Linux::SetUDEVLibraryNamesForTesting(TAV_FAKE_UDEV_MISSING_PATH, nullptr);
    System::Init();
    DeviceManager* manager = DeviceManager::Create();
    ASSERT_NE(manager, nullptr);
    DeviceEnumerator e = manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, false));
    EXPECT_EQ(e.GetType(), Device_None);
    e.Reset();
    manager->Release();
    System::Destroy();
    Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
}

// ---- latency tester decoders

TEST(LatencyTestDecoders, ResultCodesByIdAndLength)
{
    struct Case
    {
        int Report;
        Bytes Data;
        int Expected;
    };
    Bytes full64(64, 0);
    full64[0] = 1;
    Bytes short63(63, 0);
    short63[0] = 1;
    // Decode returns the report id on success. The minimum lengths are 64, 13, 8 and 5, and a
    // wrong id byte (including no bytes at all) gives WrongId rather than TooShort.
    const Case cases[] = {
        {1, full64, 1},
        {1, short63, LatencyTestDecode_TooShort},
        {1, {}, LatencyTestDecode_WrongId},
        {2, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {2, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, LatencyTestDecode_TooShort},
        {2, full64, LatencyTestDecode_WrongId},
        {3, {3, 0, 0, 0, 0, 0, 0, 0}, 3},
        {3, {3, 0, 0, 0, 0, 0, 0}, LatencyTestDecode_TooShort},
        {4, {4, 0, 0, 0, 0}, 4},
        {4, {4, 0, 0, 0}, LatencyTestDecode_TooShort},
        {4, {5, 0, 0, 0, 0}, LatencyTestDecode_WrongId},
    };
    for (const Case& c : cases)
    {
        int result = 0;
        // Empty data is passed as nullptr with length 0.
        const UInt8* data = c.Data.empty() ? nullptr : c.Data.data();
        UInt32 length = UInt32(c.Data.size());
        switch (c.Report)
        {
        case 1: result = LatencyTestSamplesReport().Decode(data, length); break;
        case 2: result = LatencyTestColorDetectedReport().Decode(data, length); break;
        case 3: result = LatencyTestStartedReport().Decode(data, length); break;
        default: result = LatencyTestButtonReport().Decode(data, length); break;
        }
        EXPECT_EQ(result, c.Expected) << "report " << c.Report << " length " << length;
    }
}

TEST(LatencyTestDecoders, SampleCountHeldToWhatTheReportCarries)
{
    // A count byte of 200 is held to 20 because only (64 − 4) / 3 = 20 samples fit. Samples[19]
    // comes from bytes 61 to 63, so its B is 0x55.
    Bytes report(64, 0x55);
    report[0] = 1;
    report[1] = 200;
    LatencyTestSamplesReport decoded;
    ASSERT_EQ(decoded.Decode(report.data(), 64), 1);
    EXPECT_EQ(decoded.SampleCount, 20);
    EXPECT_EQ(decoded.Samples[19].B, 0x55);

    // A count of zero decodes to no samples.
    report[1] = 0;
    ASSERT_EQ(decoded.Decode(report.data(), 64), 1);
    EXPECT_EQ(decoded.SampleCount, 0);
}

TEST(LatencyTestDecoders, FuzzAllLengthsUpToTheReadBuffer)
{
    // The fixed seed makes every run the same. Byte 0 cycles through 1 to 5, so at every length
    // each decoder sees its own id as well as foreign ones.
    std::mt19937 rng(1234);
    for (UInt32 length = 0; length <= 96; length++)
    {
        for (int round = 0; round < 2000; round++)
        {
            // Exactly `length` bytes on the heap, so reading past them is caught.
            std::unique_ptr<UInt8[]> data(new UInt8[length ? length : 1]);
            for (UInt32 i = 0; i < length; i++)
                data[i] = UInt8(rng());
            if (length)
                data[0] = UInt8(1 + round % 5);
            LatencyTestSamplesReport a;
            LatencyTestColorDetectedReport b;
            LatencyTestStartedReport c;
            LatencyTestButtonReport d;
            int ra = a.Decode(data.get(), length);
            b.Decode(data.get(), length);
            c.Decode(data.get(), length);
            d.Decode(data.get(), length);
            if (ra == 1)
            {
                // A successful decode must claim no more samples than the bytes hold; at length 64
                // that is at most 20.
                ASSERT_LE(UInt32(4 + 3 * a.SampleCount), length);
            }
        }
    }
}
