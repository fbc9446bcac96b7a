// The firmware boot loader against a simulated boot loader's flash, through
// the real HID layer (fake libudev, simulated hidraw nodes).

#include "DeviceTestSupport.h"
#include "HIDSimulator.h"
#include "SimulatedBootLoader.h"

#include "DeviceLayer/TAV_LatencyTestDeviceImpl.h"
#include "DeviceLayer/TAV_TrackerBootLoader.h"
#include "Foundation/TAV_Allocator.h"
#include "TAV_Linux_UDEV/TAV_Linux_UDEV.h"

#include <cstring>

using namespace TAV;

namespace {

// The sysfs path and device node of the simulated loader; AddNode links them, and the removal test
// sends its remove event for the sysfs path.
const char* const LoaderSys = "/sys/devices/usb1/1-1/hidraw/hidraw4";
const char* const LoaderNode = "/dev/hidraw4";

// Runs the device manager over a fake udev library and simulated hidraw nodes with one simulated
// boot loader; the manager and device are made per test and released in TearDown.
class BootLoaderTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Udev.IsLoaded());
        // The udev symbols are dropped and the library name pointed at the fake before the kernel
        // starts, so the next load picks up the fake.
        Linux::UnloadUDEVSymbolsForTesting();
        Linux::SetUDEVLibraryNamesForTesting(TAV_FAKE_UDEV_PATH, nullptr);
        Loader = std::make_shared<SimulatedBootLoader>(LoaderNode);
        // Two image records; QueriesTheImageToUse expects the second, flagged one to be reported,
        // with id 7, parameter 0xDEADBEEF and block size 1024.
        Loader->Images = {{3, false, 0, 512, 5}, {7, true, 0xDEADBEEF, 1024, 10}};
        Sim.AddDevice(Loader);
        // Vendor 35d2 and product 1021 match the boot-loader factory; the version and product name
        // come back in the device info.
        Udev.AddNode(LoaderSys, LoaderNode, true, "35d2", "1021", "BL0001", "0200", "Tavrin VR", "Boot Loader");
        KernelFixture::SetUp();
        Manager = DeviceManager::Create();
        ASSERT_NE(Manager, nullptr);
        // The application adds the boot-loader factory itself.
        static_cast<DeviceManagerImpl*>(Manager)->AddFactory(&TrackerBootLoaderFactory::GetInstance());
    }

    void TearDown() override
    {
        Handle.Reset(); // handles must go while the kernel still runs
        if (Device)
            Device->Release();
        Device = nullptr;
        // The device goes before the manager that created it, and both before the kernel shuts
        // down.
        if (Manager)
            Manager->Release();
        KernelFixture::TearDown();
        Linux::UnloadUDEVSymbolsForTesting();
        Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
    }

    TrackerBootLoaderDevice* Open()
    {
        // Takes the first enumerated boot loader and gives nullptr for any other type or none;
        // Handle keeps the enumerator for info queries and the IsCreated wait, Device the open
        // device for TearDown to release.
        DeviceEnumerator e = Manager->EnumerateDevicesTyped<TrackerBootLoaderDevice>(true);
        if (e.GetType() != Device_TrackerBootLoader)
            return nullptr;
        Handle = e;
        Device = e.CreateDeviceTyped<TrackerBootLoaderDevice>();
        return Device;
    }

    // An image record whose data lives in allocator memory, as the reader makes it.
    void MakeImage(FirmwareImage& image, UInt32 length)
    {
        // The pattern i * 7 + 3 wraps in UInt8 and gives neighbouring bytes different values, so a
        // block landing at a wrong offset shows up in the compare.
        image.Data = static_cast<UInt8*>(Allocator::GetInstance()->Alloc(length));
        image.Length = length;
        for (UInt32 i = 0; i < length; i++)
            image.Data[i] = UInt8(i * 7 + 3);
    }

    FakeUdevLibrary Udev{TAV_FAKE_UDEV_PATH};
    HIDSimulator Sim;
    std::shared_ptr<SimulatedBootLoader> Loader;
    DeviceManager* Manager = nullptr;
    DeviceHandle Handle;
    TrackerBootLoaderDevice* Device = nullptr;
};

} // namespace

TEST(BootLoaderFactory, AcceptsTheBootLoaderProducts)
{
    struct Case
    {
        UInt16 Vendor, Product;
        bool Accepted;
    } cases[] = {
        {Device_VendorId, 0x1001, true}, {Device_VendorId, 0x1021, true},  {Device_VendorId, 0x1011, false},
        {Device_VendorId, 0x1000, false}, {Device_VendorId, 0x0021, false}, {0x046D, 0x1001, false},
    };
    // Only products 0x1001 and 0x1021 under Device_VendorId pass; 0x046D with 0x1001 fails on the
    // vendor alone.
    for (const Case& c : cases)
        EXPECT_EQ(TrackerBootLoaderFactory::GetInstance().MatchVendorProduct(c.Vendor, c.Product), c.Accepted)
            << std::hex << c.Product;
}

TEST(BootLoaderReports, LastBlockIsPaddedWithFF)
{
    // System::Init provides the allocator the image data comes from; the inner scope ends the
    // image record before System::Destroy.
    System::Init();
    {
        FirmwareImage image;
        image.Data = static_cast<UInt8*>(Allocator::GetInstance()->Alloc(2500));
        image.Length = 2500;
        std::memset(image.Data, 0x5A, 2500);
        UInt8 report[1030];
        // 2500 bytes in blocks of 1024 split as 1024, 1024 and 452, so block 2 carries 452 image
        // bytes and 572 bytes of 0xFF; each report is a 6-byte header followed by the block.
        for (UInt32 block = 0; block < 3; block++)
        {
            ASSERT_TRUE(TrackerBootLoaderImpl::BuildBlockReport(report, image, block, 9, 1024));
            EXPECT_EQ(report[0], 5);
            EXPECT_EQ(report[1], 9);
            EXPECT_EQ(report[2], block);
            UInt32 imageBytes = block < 2 ? 1024 : 452;
            for (UInt32 i = 0; i < 1024; i++)
                ASSERT_EQ(report[6 + i], i < imageBytes ? 0x5A : 0xFF) << block << " " << i;
        }
        // Past the image, a zero or oversized block: no report.
        EXPECT_FALSE(TrackerBootLoaderImpl::BuildBlockReport(report, image, 3, 9, 1024));
        // Block 0xFFFFFFFF is refused as well, although its product with 1024 overflows 32 bits.
        EXPECT_FALSE(TrackerBootLoaderImpl::BuildBlockReport(report, image, 0xFFFFFFFF, 9, 1024));
        EXPECT_FALSE(TrackerBootLoaderImpl::BuildBlockReport(report, image, 0, 9, 0));
        EXPECT_FALSE(TrackerBootLoaderImpl::BuildBlockReport(report, image, 0, 9, 1025));
        FirmwareImage empty;
        EXPECT_FALSE(TrackerBootLoaderImpl::BuildBlockReport(report, empty, 0, 9, 1024));
    }
    System::Destroy();

    UInt8 sw[BootLoaderSwitchReportSize];
    MakeBootLoaderSwitchReport(sw);
    EXPECT_EQ(Bytes(sw, sw + 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
}

TEST_F(BootLoaderTest, QueriesTheImageToUse)
{
    ASSERT_NE(Open(), nullptr);
    BootLoaderInfo info;
    ASSERT_TRUE(Handle.GetDeviceInfo(&info));
    EXPECT_EQ(info.Type, Device_TrackerBootLoader);
    EXPECT_EQ(info.ProductId, 0x1021);
    EXPECT_EQ(info.Version, 0x0200u);
    EXPECT_EQ(info.ImageInfoValid, 1);
    EXPECT_EQ(info.ImageId, 7);
    EXPECT_EQ(info.ImageParameter, 0xDEADBEEFu);
    EXPECT_EQ(info.BlockSize, 1024);
    EXPECT_EQ(info.BlockDelayMs, 20);
    EXPECT_STREQ(info.ProductName.ToCStr(), "Boot Loader");

    SensorInfo sensor;
    // A boot-loader handle answers only its own info type, so the sensor query fails.
    EXPECT_FALSE(Handle.GetDeviceInfo(&sensor));
}

TEST_F(BootLoaderTest, WritesAndReadsBackThroughTheFlash)
{
    ASSERT_NE(Open(), nullptr);
    FirmwareImage image;
    MakeImage(image, 2500);

    // Writing goes StartWrite, one WriteBlock per block, StopWrite; block 3 would start at 3072,
    // past the 2500-byte image, so it is refused.
    ASSERT_TRUE(Device->StartWrite());
    for (UInt32 block = 0; block < 3; block++)
        ASSERT_TRUE(Device->WriteBlock(image, block)) << block;
    EXPECT_FALSE(Device->WriteBlock(image, 3));
    ASSERT_TRUE(Device->StopWrite());
    {
        std::lock_guard<std::mutex> g(Loader->StateMutex);
        EXPECT_EQ(Loader->WrittenImageIds, (std::vector<uint8_t>{7, 7, 7}));
        // Clearing the log here leaves only the read-back's commands for the check below.
        Loader->Commands.clear();
    }

    UInt8 buffer[1024];
    for (UInt32 block = 0; block < 3; block++)
    {
        UInt32 length = 0;
        ASSERT_TRUE(Device->ReadBlock(block, buffer, &length)) << block;
        ASSERT_EQ(length, 1024u);
        for (UInt32 i = 0; i < 1024; i++)
        {
            UInt32 at = block * 1024 + i;
            // Offsets 2500 to 3071 were padding and read back as 0xFF.
            UInt8 expected = at < 2500 ? image.Data[at] : 0xFF;
            ASSERT_EQ(buffer[i], expected) << at;
        }
    }
    {
        // The select command went out once, before block 0.
        std::lock_guard<std::mutex> g(Loader->StateMutex);
        EXPECT_EQ(Loader->Commands, (std::vector<uint8_t>{4}));
        EXPECT_EQ(Loader->ReadImageId, 7);
    }
    EXPECT_TRUE(Device->ExitBootLoader());
}

TEST_F(BootLoaderTest, ReplyForAnotherBlockFailsWithoutCopying)
{
    ASSERT_NE(Open(), nullptr);
    {
        std::lock_guard<std::mutex> g(Loader->StateMutex);
        // With IndexSkew 1 the simulator answers with a different block number than the one asked
        // for.
        Loader->IndexSkew = 1;
    }
    UInt8 buffer[1024];
    std::memset(buffer, 0xCC, sizeof(buffer));
    UInt32 length = 77;
    EXPECT_FALSE(Device->ReadBlock(0, buffer, &length));
    // Length and buffer keep their sentinels 77 and 0xCC, so nothing from the mismatched reply was
    // copied.
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(buffer[0], 0xCC);
    EXPECT_FALSE(Device->ReadBlock(0, nullptr, &length));
}

TEST_F(BootLoaderTest, UnusableBlockSizesAreRefused)
{
    // Sizes 0, 1025 and 4096 lie outside 1 to 1024, so the image info is marked invalid and both
    // block transfers are refused.
    for (UInt16 size : {UInt16(0), UInt16(1025), UInt16(4096)})
    {
        Loader->Images = {{7, true, 0, size, 10}};
        ASSERT_NE(Open(), nullptr) << size;
        BootLoaderInfo info;
        ASSERT_TRUE(Handle.GetDeviceInfo(&info));
        EXPECT_EQ(info.ImageInfoValid, 0) << size;
        FirmwareImage image;
        MakeImage(image, 100);
        EXPECT_FALSE(Device->WriteBlock(image, 0));
        UInt8 buffer[1024];
        UInt32 length = 0;
        EXPECT_FALSE(Device->ReadBlock(0, buffer, &length));
        // The boot loader can still be left.
        EXPECT_TRUE(Device->ExitBootLoader());
        Device->Release();
        Device = nullptr;
        // Waiting until the handle is no longer created, then resetting it, lets the next round's
        // Open find and open the loader afresh.
        ASSERT_TRUE(WaitFor([&] { return !Handle.IsCreated(); }));
        Handle.Reset();
    }
}

TEST_F(BootLoaderTest, WithoutImageCountOneImageIsAssumed)
{
    // AnswerCount false leaves the image-count query unanswered; the single record must still be
    // reported as valid.
    Loader->AnswerCount = false;
    Loader->Images = {{5, true, 1, 256, 1}};
    ASSERT_NE(Open(), nullptr);
    BootLoaderInfo info;
    ASSERT_TRUE(Handle.GetDeviceInfo(&info));
    EXPECT_EQ(info.ImageInfoValid, 1);
    EXPECT_EQ(info.ImageId, 5);
    EXPECT_EQ(info.BlockSize, 256);
}

TEST_F(BootLoaderTest, BlocksNeverReachADeviceAfterRemoval)
{
    ASSERT_NE(Open(), nullptr);
    FirmwareImage image;
    MakeImage(image, 1024);

    // Unplugging, a queued remove event and removing the node together model a real removal; the
    // wait makes sure the device has seen it before the new device arrives.
    Sim.Unplug(LoaderNode);
    ASSERT_EQ(Udev.QueueEvent("remove", LoaderSys), 0);
    Udev.RemoveNode(LoaderSys);
    ASSERT_TRUE(WaitFor([&] { return !Device->IsConnected(); }));

    // Another device arrives and may get the same descriptor number.
    auto other = std::make_shared<SimulatedHIDDevice>("/dev/hidraw8");
    Sim.AddDevice(other);
    Udev.AddNode("/sys/devices/usb1/1-8/hidraw/hidraw8", "/dev/hidraw8", true, "35d2", "0101", "LT0008");
    // The latency tester is opened before the writes, so its node is live when the removed device
    // tries to send.
    DeviceEnumerator e = Manager->EnumerateDevicesTyped<LatencyTestDevice>(true);
    ASSERT_EQ(e.GetType(), Device_LatencyTester);
    LatencyTestDevice* tester = e.CreateDeviceTyped<LatencyTestDevice>();
    ASSERT_NE(tester, nullptr);

    EXPECT_FALSE(Device->WriteBlock(image, 0));
    EXPECT_FALSE(Device->StartWrite());
    // An empty set-report history on the new device shows neither call reached it.
    EXPECT_TRUE(other->SetHistory().empty());
    tester->Release();
}
