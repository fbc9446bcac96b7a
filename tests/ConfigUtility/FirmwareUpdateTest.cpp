// The firmware update end to end: the main window and the tray in-process
// against the stand-in service, the headset's USB devices simulated behind
// the device layer's hidraw seam and a fake libudev, and images written by
// scripts/make-firmware-images.py.

#include "SimulatedUsbTestSupport.h"

#include "FirmwareCheck.h"
#include "VornFirmLoad.h"

#include "SimulatedBootLoader.h"
#include "SimulatedSensor.h"

#include "DeviceLayer/TAV_DeviceImpl.h"
#include "DeviceLayer/TAV_FirmwareImage.h"
#include "DeviceLayer/TAV_TrackerBootLoader.h"
#include "Foundation/TAV_System.h"

#include <QKeyEvent>
#include <QProgressBar>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using namespace WindowTest;

// The boot loader's sysfs path and hidraw node are used together: the simulator holds the device
// under the node, and udev's add and remove events name the sysfs path.
const char* const LoaderSys = "/sys/devices/usb1/1-2/hidraw/hidraw3";
const char* const LoaderNode = "/dev/hidraw3";

// TAV_FIRMWARE_IMAGE_DIR is set at build time; the returned path is not checked for existence, so
// a missing image ("missing.tavf") reaches the code under test as a path that won't open.
std::string ImagePath(const char* name) { return std::string(TAV_FIRMWARE_IMAGE_DIR) + "/" + name; }

// The data block of an image file (one block, 23 + 10 bytes of headers).
Bytes ImageData(const char* name)
{
    std::ifstream file(ImagePath(name), std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file of 33 bytes or fewer, or one that could not be opened, gives an empty vector;
    // otherwise the 33 header bytes are dropped, so zeph2_0212.tavf's 2500 data bytes are what the
    // flash must hold.
    return all.size() > 33 ? Bytes(all.begin() + 33, all.end()) : Bytes();
}

// A boot loader that can fail or vanish at a chosen block, or answer a read
// with other bytes.
class FaultyBootLoader : public SimulatedBootLoader
{
public:
    // Kind chooses the fault and At the block index it strikes at; FailExit ignores At, and None
    // leaves every call to the base simulator.
    enum Fault { None, FailWrite, VanishWrite, FailRead, VanishRead, WrongRead, FailExit };

    FaultyBootLoader(std::string path, HIDSimulator& sim, FakeUdevLibrary& udev)
        : SimulatedBootLoader(std::move(path)), Sim(sim), Udev(udev) {}

    // Only report 5 is intercepted; every other report ID goes straight to the base loader.
    bool GetFeature(uint8_t reportId, Bytes* out) override
    {
        if (reportId == 5)
        {
            // ReadCursor is read before the base call, so the index compared with At is the block
            // this read answers, not the next one.
            const uint32_t index = ReadCursor;
            if (index == At && (Kind == FailRead || Kind == VanishRead))
            {
                if (Kind == VanishRead)
                    Vanish();
                return false;
            }
            const bool answered = SimulatedBootLoader::GetFeature(reportId, out);
            // The answer comes from the real flash and then has one bit of byte 23 flipped, so the
            // write succeeds but the read-back compare fails for block At.
            if (answered && index == At && Kind == WrongRead)
                (*out)[6 + 17] ^= 0x40;
            return answered;
        }
        return SimulatedBootLoader::GetFeature(reportId, out);
    }

    // Only 1030-byte writes with report ID 5 carry a block index; shorter feature reports pass
    // through unless they match the exit command.
    bool SetFeatureBytes(const Bytes& bytes) override
    {
        if (bytes.size() == 1030 && bytes[0] == 5)
        {
            // The block index is little-endian in bytes 2 and 3, e.g. bytes 0x02, 0x00 give block
            // 2.
            const uint32_t index = bytes[2] | (bytes[3] << 8);
            if (index == At && (Kind == FailWrite || Kind == VanishWrite))
            {
                if (Kind == VanishWrite)
                    Vanish();
                return false;
            }
        }
        // A 6-byte report 3 whose command byte is 3 is the exit command, the last of the start,
        // stop, select and exit sequence; refusing it leaves the flash fully written but the
        // update failed.
        if (Kind == FailExit && bytes.size() == 6 && bytes[0] == 3 && bytes[1] == 3)
            return false;
        return SimulatedBootLoader::SetFeatureBytes(bytes);
    }

    // The flash as the image's bytes, without the last block's padding.
    Bytes FlashBytes(size_t length)
    {
        // StateMutex guards Flash and Commands against the device layer's threads while the test
        // reads them.
        std::lock_guard<std::mutex> g(StateMutex);
        Bytes out;
        // Flash is iterated in key order and each block contributes exactly BlockSize bytes; for
        // 2500 bytes in 1024-byte blocks the three blocks give 3072 bytes, which are then cut back
        // to 2500.
        for (auto& block : Flash)
            out.insert(out.end(), block.second.begin(), block.second.begin() + Images[0].BlockSize);
        if (out.size() > length)
            out.resize(length);
        return out;
    }

    // The count of distinct blocks in Flash, so a block written twice still counts once.
    size_t BlocksWritten()
    {
        std::lock_guard<std::mutex> g(StateMutex);
        return Flash.size();
    }

    // A copy is returned so the caller can inspect it without holding the lock.
    std::vector<uint8_t> CommandsSent()
    {
        std::lock_guard<std::mutex> g(StateMutex);
        return Commands;
    }

    // Tests set Kind and At before the loader is plugged, because the update reads them from the
    // device layer's threads without the lock.
    Fault Kind = None;
    uint32_t At = 0;

private:
    // Gone from the bus mid-transfer, as an unplug looks to hidraw and udev.
    void Vanish()
    {
        // The hidraw node stops answering first, then udev reports the removal, matching the order
        // of a real unplug.
        Sim.Unplug(Path);
        Udev.QueueEvent("remove", LoaderSys);
    }

    HIDSimulator& Sim;
    FakeUdevLibrary& Udev;
};

// Closes the update dialog once it has failed, keeping what it showed.
class FailedDialogCloser : public QObject
{
public:
    // Polling every 20 ms works because UpdateFirmware keeps the event loop running while its
    // dialog is up, so this timer fires before UpdateFirmware returns.
    explicit FailedDialogCloser(ConfigWnd* window) : Window(window)
    {
        Timer.setInterval(20);
        QObject::connect(&Timer, &QTimer::timeout, [this] { Look(); });
        Timer.start();
    }

    std::string Status;
    int Progress = -1;
    int Maximum = -1;
    std::string BarStyle;

private:
    // Until the dialog exists, has failed and is still shown, each tick does nothing; the readings
    // are taken only once, since the click hides the dialog and later ticks stop at the visibility
    // check.
    void Look()
    {
        VornFirmLoad* dialog = Window->GetFirmwareDialog();
        if (!dialog || dialog->GetState() != VornFirmLoad::State_Failed || !dialog->isVisible())
            return;
        Status = dialog->Form().StatusText->text().toStdString();
        Progress = dialog->Form().StatusProgress->value();
        Maximum = dialog->Form().StatusProgress->maximum();
        BarStyle = dialog->Form().StatusProgress->styleSheet().toStdString();
        // The Close button is used rather than close() because the dialog refuses other ways of
        // closing while running, and this lets UpdateFirmware return so the test can read the
        // captured fields.
        dialog->Form().CloseBtn->click();
    }

    ConfigWnd* Window;
    QTimer Timer;
};

class FirmwareUpdateTest : public SimulatedUsbTest
{
protected:
    // The loader is added to the simulator here but has no udev node until PlugBootLoader, so
    // tests that never plug it see no device.
    void SetUp() override
    {
        SimulatedUsbTest::SetUp();
        Loader = std::make_shared<FaultyBootLoader>(LoaderNode, Sim, Udev);
        // The fourth field is the block size read by FlashBytes;
        // UnusableBlockSizeIsRefusedBeforeWriting changes it together with the second.
        Loader->Images = {{7, true, 0, 1024, 5}};
        Sim.AddDevice(Loader);
    }

    void PlugBootLoader()
    {
        // Product 1021 is the boot loader that zeph2 images fit, per the ImageFitsBootLoader
        // cases; the other strings are its serial, version, manufacturer and product name as udev
        // reports them.
        Udev.AddNode(LoaderSys, LoaderNode, true, "35d2", "1021", "BL0001", "0200", "Tavrin VR", "Zeph2 Boot Loader");
    }

    // The window with the service and the link up, no headset in the service.
    void OpenWithoutHeadset()
    {
        // "--no-hmd" keeps the service from claiming a headset, so the window's status reaches the
        // no-HMD line before an update starts.
        ASSERT_TRUE(Service.Start({"--no-hmd"}));
        MakeTray(Service.Port);
        OpenWindow();
        // find() == 0 requires the status to begin with the text, not merely contain it.
        ASSERT_TRUE(PollUntil([this] { return Status().find("No HMD Detected") == 0; }));
    }

    std::shared_ptr<FaultyBootLoader> Loader;
};

// ------------------------------------------------------------ decisions

TEST(FirmwareCheck, VersionsReadAsBcdWithSmallMinorsWhole)
{
    // The low byte reads as two BCD digits (0x0212 is 2.12, 0x1099 is 10.99), except 0x0A to 0x0C,
    // which are not BCD and are taken whole, so 0x000B is 0.11 just as 0x0011 would be.
    struct Case { uint16_t Raw; int Major, Minor; } cases[] = {
        {0x0212, 2, 12}, {0x000B, 0, 11}, {0x000A, 0, 10}, {0x000C, 0, 12}, {0x0211, 2, 11},
        {0x0200, 2, 0}, {0x0112, 1, 12}, {0x1099, 10, 99}, {0x0010, 0, 10},
    };
    for (const Case& c : cases)
    {
        const FirmwareVersion v = DecodeFirmwareVersion(c.Raw);
        EXPECT_EQ(v.Major, c.Major) << std::hex << c.Raw;
        EXPECT_EQ(v.Minor, c.Minor) << std::hex << c.Raw;
    }
}

TEST(FirmwareCheck, QuestionFollowsInstalledVersionOnlyWithASensor)
{
    // Without a sensor the installed version is not compared, so even an image numbered 0 is
    // offered as a plain install rather than a reinstall.
    struct Case { bool Sensor; int Installed, Image; FirmwareQuestion Expected; } cases[] = {
        {true, 11, 12, FirmwareQuestion_Install},   {true, 13, 12, FirmwareQuestion_Downgrade},
        {true, 12, 12, FirmwareQuestion_Reinstall}, {false, 0, 12, FirmwareQuestion_Install},
        // An x.0 image on a headset that is only its boot loader.
        {false, 0, 0, FirmwareQuestion_Install},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseFirmwareQuestion(c.Sensor, c.Installed, c.Image), c.Expected)
            << c.Sensor << " " << c.Installed << " " << c.Image;
}

TEST(FirmwareCheck, ImageMustBeForTheBootLoadersSensorGeneration)
{
    // Only vendor 0x35D2 fits; products 0x0021 and 0x0031 fit loader 0x1021, products 0x0001 and
    // 0x0010 fit loader 0x1001, and product 0x0000 or the loader's own ID fits neither.
    struct Case { uint16_t Vendor, Product, Loader; bool Fits; } cases[] = {
        {0x35D2, 0x0021, 0x1021, true},  {0x35D2, 0x0031, 0x1021, true},  {0x35D2, 0x0001, 0x1001, true},
        {0x35D2, 0x0010, 0x1001, true},  {0x35D2, 0x0001, 0x1021, false}, {0x35D2, 0x0021, 0x1001, false},
        {0x35D2, 0x1021, 0x1021, false}, {0x046D, 0x0021, 0x1021, false}, {0x35D2, 0x0000, 0x1001, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageFitsBootLoader(c.Vendor, c.Product, 0x35D2, c.Loader), c.Fits)
            << std::hex << c.Vendor << " " << c.Product << " " << c.Loader;
}

TEST(FirmwareCheck, OutOfDateBelowTwoTwelve)
{
    // The cut is at 2.12, so an older major with a high minor such as 1.99 is still out of date.
    EXPECT_TRUE(IsFirmwareOutOfDate(1, 99));
    EXPECT_TRUE(IsFirmwareOutOfDate(2, 11));
    EXPECT_TRUE(IsFirmwareOutOfDate(2, 0));
    EXPECT_FALSE(IsFirmwareOutOfDate(2, 12));
    EXPECT_FALSE(IsFirmwareOutOfDate(3, 0));
}

TEST(FirmwareCheck, ReminderDueAfterADayOrWhenNeverGiven)
{
    const QDateTime now(QDate(2026, 12, 15), QTime(12, 0));
    // A stored time 23 hours back is not due and 25 hours back is; a time in the future also
    // counts as not due, while anything that is not a date counts as never given.
    struct Case { QVariant Stored; bool Due; } cases[] = {
        {QVariant(), true},                        // a fresh install
        {QVariant(now.addSecs(-23 * 3600)), false},
        {QVariant(now.addSecs(-25 * 3600)), true},
        {QVariant(QStringLiteral("not a date")), true},
        {QVariant(now.addSecs(3600)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirmwareReminderDue(c.Stored, now), c.Due) << c.Stored.toString().toStdString();
}

// ------------------------------------------------------------ the update with the boot loader only

TEST_F(FirmwareUpdateTest, BootLoaderOnlyIsFlashedVerifiedAndRestarted)
{
    // The node must exist before the window opens so the boot loader is found when exclusive
    // access is taken.
    PlugBootLoader();
    OpenWithoutHeadset();

    // Yes answers the confirmation and Ok the restart box; any further box would make the count
    // check below fail.
    ModalAnswerer answers({QMessageBox::Yes, QMessageBox::Ok});
    Window->UpdateFirmware(QString::fromStdString(ImagePath("zeph2_0212.tavf")));

    ASSERT_EQ(answers.Boxes.size(), 2u);
    EXPECT_EQ(answers.Boxes[0].Title, "Confirm");
    EXPECT_EQ(answers.Boxes[0].Text, "Are you sure you want to install Tavrin firmware version 2.12?");
    EXPECT_EQ(answers.Boxes[1].Title, "Restart Required");

    // 2500 bytes over 1024-byte blocks is three blocks, the last padded, which is why three are
    // written and FlashBytes is cut to 2500.
    const Bytes expected = ImageData("zeph2_0212.tavf");
    ASSERT_EQ(expected.size(), 2500u);
    EXPECT_EQ(Loader->BlocksWritten(), 3u);
    EXPECT_EQ(Loader->FlashBytes(expected.size()), expected);
    // Start, stop, select for the read-back, exit; in that order after the query.
    const std::vector<uint8_t> commands = Loader->CommandsSent();
    ASSERT_GE(commands.size(), 4u);
    // Only the last four commands are checked, since the query before them may send others.
    EXPECT_EQ(std::vector<uint8_t>(commands.end() - 4, commands.end()), (std::vector<uint8_t>{1, 2, 4, 3}));

    // After a successful flash the window gives up exclusive access, unpauses the tray and sets
    // the application to exit for the restart.
    EXPECT_FALSE(Window->HasExclusiveAccess());
    EXPECT_FALSE(Tray->Paused);
    EXPECT_TRUE(TavrinApp::Exiting);
    EXPECT_TRUE(Window->IsClosing());
    EXPECT_EQ(Window->Form().DeviceTxt->text().toStdString(), "Zeph2 Boot Loader\n");
}

TEST_F(FirmwareUpdateTest, XZeroImageOnABootLoaderAsksToInstall)
{
    PlugBootLoader();
    OpenWithoutHeadset();

    // Cancelling the confirmation must still release access, checked by ExpectAccessGivenBack.
    ModalAnswerer answers({QMessageBox::Cancel});
    Window->UpdateFirmware(QString::fromStdString(ImagePath("zeph2_0200.tavf")));

    ASSERT_EQ(answers.Boxes.size(), 1u);
    EXPECT_EQ(answers.Boxes[0].Title, "Confirm");
    EXPECT_EQ(answers.Boxes[0].Text, "Are you sure you want to install Tavrin firmware version 2.0?");
    EXPECT_EQ(Loader->BlocksWritten(), 0u);
    ExpectAccessGivenBack();
}

TEST_F(FirmwareUpdateTest, RefusedImagesWriteNothingAndGiveAccessBack)
{
    PlugBootLoader();
    OpenWithoutHeadset();

    // Each refusal is a single Load Error box, covering a wrong-product image, a non-firmware
    // file, a missing file and an image with no data.
    struct Case { const char* Image; const char* Text; } cases[] = {
        {"zeph1_0212.tavf", "Invalid firmware! The firmware is for a different product"},
        {"not_firmware.tavf", "Not a valid Tavrin firmware file."},
        {"missing.tavf", "File Open Failed"},
        {"zeph2_empty.tavf", "Not a valid Tavrin firmware file."},
    };
    for (const Case& c : cases)
    {
        // A fresh answerer per case keeps each case's box count separate.
        ModalAnswerer answers({QMessageBox::Ok});
        Window->UpdateFirmware(QString::fromStdString(ImagePath(c.Image)));
        ASSERT_EQ(answers.Boxes.size(), 1u) << c.Image;
        EXPECT_EQ(answers.Boxes[0].Title, "Load Error") << c.Image;
        EXPECT_EQ(answers.Boxes[0].Text, c.Text) << c.Image;
        EXPECT_EQ(Loader->BlocksWritten(), 0u) << c.Image;
        ExpectAccessGivenBack();
        EXPECT_FALSE(Window->IsClosing());
    }
}

TEST_F(FirmwareUpdateTest, NoDeviceAsksToRetryThenDenies)
{
    // No boot loader is plugged, so taking exclusive access finds no device.
    OpenWithoutHeadset();
    // Retry makes the search run again and Cancel ends it, after which the Update Denied box takes
    // Ok.
    ModalAnswerer answers({QMessageBox::Retry, QMessageBox::Cancel, QMessageBox::Ok});
    Window->UpdateFirmware(QString::fromStdString(ImagePath("zeph2_0212.tavf")));

    EXPECT_EQ(Titles(answers), (std::vector<std::string>{"Tavrin VR : Exclusive Access", "Tavrin VR : Exclusive Access",
                                                          "Update Denied"}));
    EXPECT_EQ(answers.Boxes[2].Text, "You must close all Tavrin-enabled applications before updating firmware.");
    ExpectAccessGivenBack();
}

TEST_F(FirmwareUpdateTest, WithoutServiceAccessIsDenied)
{
    // An unused port means the tray's link has no service to reach.
    const unsigned short port = FreePort();
    ASSERT_NE(port, 0);
    PlugBootLoader();
    MakeTray(port);
    OpenWindow();
    ModalAnswerer answers({QMessageBox::Ok});
    // Access is asked for directly first, to show the denial without any update dialog.
    EXPECT_FALSE(Window->AcquireExclusiveAccess());
    EXPECT_FALSE(Window->HasExclusiveAccess());
    Window->UpdateFirmware(QString::fromStdString(ImagePath("zeph2_0212.tavf")));
    ASSERT_EQ(answers.Boxes.size(), 1u);
    EXPECT_EQ(answers.Boxes[0].Title, "Update Denied");
    EXPECT_EQ(Loader->BlocksWritten(), 0u);
}

// A boot loader that cannot give a block count fails before anything is written.
TEST_F(FirmwareUpdateTest, UnusableBlockSizeIsRefusedBeforeWriting)
{
    PlugBootLoader();
    OpenWithoutHeadset();
    // A size of 0 is reported as no size at all, while 1025 is a reported size that is still
    // refused.
    for (uint16_t blockSize : {uint16_t(0), uint16_t(1025)})
    {
        // The second field is set false together with a zero block size, so that case has no size
        // reported.
        Loader->Images = {{7, blockSize != 0, 0, blockSize, 5}};
        // A new closer per iteration reads this iteration's failed dialog, not the last one's.
        FailedDialogCloser closer(Window);
        ModalAnswerer answers({QMessageBox::Yes});
        Window->UpdateFirmware(QString::fromStdString(ImagePath("zeph2_0212.tavf")));
        EXPECT_EQ(closer.Status, "Error: The boot device reported no usable block size.") << blockSize;
        EXPECT_EQ(Loader->BlocksWritten(), 0u);
        const std::vector<uint8_t> commands = Loader->CommandsSent();
        // Command 1 starts a write, so its absence shows the refusal came before any block was
        // sent.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), 1), 0) << "no start-write command";
        ExpectAccessGivenBack();
    }
}

// ------------------------------------------------------------ the update from a running sensor

// The first-generation sensor takes the switch report, leaves the bus and
// its boot loader appears in its place; the image goes onto that.
TEST_F(FirmwareUpdateTest, SensorIsSwitchedAndItsBootLoaderFlashed)
{
    const char* const sensorSys = "/sys/devices/usb1/1-2/hidraw/hidraw2";
    const char* const sensorNode = "/dev/hidraw2";
    // The sensor has product 0001, which fits loader 1001 and so takes the zeph1 image.
    auto sensor = std::make_shared<SimulatedSensor>(sensorNode, 1, "SENSOR000001");
    std::atomic<bool> switched{false};
    // Only this exact four-byte report 6 sets switched; any other value written there clears it
    // again.
    sensor->OnSetFeature(6, [&](const Bytes& b) {
        switched = b == Bytes{0x06, 0x01, 0x00, 0x01};
        return true;
    });
    Sim.AddDevice(sensor);
    Udev.AddNode(sensorSys, sensorNode, true, "35d2", "0001", "SENSOR000001", "0211", "Tavrin VR", "Tracker");
    OpenWithoutHeadset();

    // The sensor restarting as its boot loader, as udev reports it.
    bool swapped = false;
    QTimer swap;
    swap.setInterval(20);
    // The swap runs on a timer because the switch arrives during UpdateFirmware, and it runs once
    // so a second tick does not re-add the loader node.
    QObject::connect(&swap, &QTimer::timeout, [&] {
        if (!switched || swapped)
            return;
        swapped = true;
        Sim.Unplug(sensorNode);
        Udev.QueueEvent("remove", sensorSys);
        Udev.AddNode(LoaderSys, LoaderNode, true, "35d2", "1001", "BL0001", "0200", "Tavrin VR", "Boot Loader");
        Udev.QueueEvent("add", LoaderSys);
    });
    swap.start();

    // One Yes and one Ok suffice: the switch and the flash ask nothing more.
    ModalAnswerer answers({QMessageBox::Yes, QMessageBox::Ok});
    Window->UpdateFirmware(QString::fromStdString(ImagePath("zeph1_0212.tavf")));

    EXPECT_TRUE(swapped);
    ASSERT_EQ(Titles(answers), (std::vector<std::string>{"Confirm", "Restart Required"}));
    EXPECT_EQ(answers.Boxes[0].Text, "Are you sure you want to install Tavrin firmware version 2.12?");
    const Bytes expected = ImageData("zeph1_0212.tavf");
    EXPECT_EQ(Loader->FlashBytes(expected.size()), expected);
    EXPECT_FALSE(Window->HasExclusiveAccess());
    // The sensor's removal must also clear the window's sensor pointer.
    EXPECT_EQ(Window->GetSensor(), nullptr);
}

// What a held sensor reports decides the question or refuses the image;
// nothing is written while only asking.
TEST_F(FirmwareUpdateTest, SensorVersionChoosesTheQuestion)
{
    // The 0112 sensor is refused as a different device model, while the zeph2 image on this
    // first-generation sensor is refused as a different product.
    struct Case { const char* SensorVersion; const char* Image; const char* Title; const char* Text; } cases[] = {
        {"0211", "zeph1_0212.tavf", "Confirm", "Are you sure you want to install Tavrin firmware version 2.12?"},
        {"0213", "zeph1_0212.tavf", "Warning",
         "This firmware will DOWNGRADE the currently installed firmware.  Are you sure you want to install Tavrin "
         "firmware version 2.12?"},
        {"0212", "zeph1_0212.tavf", "Warning",
         "This version of the firmware is already installed on the device.  Are you sure you want to reinstall "
         "Tavrin firmware version 2.12?"},
        {"0112", "zeph1_0212.tavf", "Load Error", "Invalid firmware! The firmware is for a different device model"},
        {"0211", "zeph2_0212.tavf", "Load Error", "Invalid firmware! The firmware is for a different product"},
    };
    OpenWithoutHeadset();
    int n = 0;
    for (const Case& c : cases)
    {
        // Each case gets a new node number from 10 upward, so a sensor from an earlier case never
        // shares a path with the next.
        const std::string sys = "/sys/devices/usb1/1-7/hidraw/hidraw" + std::to_string(10 + n);
        const std::string node = "/dev/hidraw" + std::to_string(10 + n);
        ++n;
        Sim.AddDevice(std::make_shared<SimulatedSensor>(node, 1, "SENSOR000002"));
        Udev.AddNode(sys.c_str(), node.c_str(), true, "35d2", "0001", "SENSOR000002", c.SensorVersion, "Tavrin VR",
                     "Tracker");
        // Cancel answers a question box and Ok a Load Error box; each case expects exactly one
        // box.
        ModalAnswerer answers({QMessageBox::Cancel, QMessageBox::Ok});
        Window->UpdateFirmware(QString::fromStdString(ImagePath(c.Image)));
        ASSERT_EQ(answers.Boxes.size(), 1u) << c.SensorVersion << " " << c.Image;
        EXPECT_EQ(answers.Boxes[0].Title, c.Title) << c.SensorVersion << " " << c.Image;
        EXPECT_EQ(answers.Boxes[0].Text, c.Text) << c.SensorVersion << " " << c.Image;
        EXPECT_EQ(Loader->BlocksWritten(), 0u);
        ExpectAccessGivenBack();
        // Removing the node leaves only the next case's sensor visible to the following update.
        Udev.RemoveNode(sys.c_str());
    }
}

// ------------------------------------------------------------ command-line mode

// The run as -f starts it: the update begins when the service's headset
// attaches, questions become console lines taken as yes, the restart box
// is still a real one.
TEST_F(FirmwareUpdateTest, CommandLineRunFlashesWhenTheHeadsetAttaches)
{
    PlugBootLoader();
    ASSERT_TRUE(Service.Start());
    MakeTray(Service.Port);
    // In command-line mode the update is started by the tray rather than by calling
    // UpdateFirmware, once the service's headset attaches.
    Tray->SetCommandLineMode(QString::fromStdString(ImagePath("zeph2_0212.tavf")));
    ModalAnswerer answers({QMessageBox::Ok});
    ::testing::internal::CaptureStdout();
    OpenWindow();
    // The poll waits up to 90 seconds, because the run ends only when the window closes after
    // flashing.
    const bool ended = PollUntil([this] { return Window->IsClosing(); }, 90000);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);

    // The confirmation is printed with the CommandLine prefix and treated as yes, so no Confirm
    // box appears among the answered ones.
    EXPECT_NE(out.find("[VornConfigUtil:CommandLine] Confirm: Are you sure you want to install Tavrin firmware "
                       "version 2.12?\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(Titles(answers), std::vector<std::string>{"Restart Required"});
    const Bytes expected = ImageData("zeph2_0212.tavf");
    EXPECT_EQ(Loader->FlashBytes(expected.size()), expected);
    EXPECT_EQ(Tray->GetCommandLineExitCode(), 0);
    EXPECT_FALSE(Window->HasExclusiveAccess());
}

// A -f run whose headset's boot loader comes up only while the device
// search waits: the window's timers are served during the search (so it
// keeps painting), the device is seen and the update completes.
TEST_F(FirmwareUpdateTest, CommandLineDeviceSearchServesTheWindowsEvents)
{
    ASSERT_TRUE(Service.Start());
    MakeTray(Service.Port);
    Tray->SetCommandLineMode(QString::fromStdString(ImagePath("zeph2_0212.tavf")));
    ModalAnswerer answers({QMessageBox::Ok});
    // Ticks are counted only while the window holds access but has found neither a boot loader nor
    // a sensor, which is the device search.
    int ticksWhileSearching = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!Window || !Window->HasExclusiveAccess() || Window->GetBootLoader() || Window->GetSensor())
            return;
        // At the fifth tick of the search the loader's node is added and its udev add event
        // queued, so it can only be found by a search that keeps serving events.
        if (++ticksWhileSearching == 5)
        {
            PlugBootLoader();
            Udev.QueueEvent("add", LoaderSys);
        }
    });
    probe.start();
    ::testing::internal::CaptureStdout();
    OpenWindow();
    const bool ended = PollUntil([this] { return Window->IsClosing(); }, 90000);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);

    EXPECT_GE(ticksWhileSearching, 5);
    // No Exclusive Access line means the search found the device without falling back to the retry
    // question.
    EXPECT_EQ(out.find("Exclusive Access"), std::string::npos) << out;
    EXPECT_EQ(Titles(answers), std::vector<std::string>{"Restart Required"});
    const Bytes expected = ImageData("zeph2_0212.tavf");
    EXPECT_EQ(Loader->FlashBytes(expected.size()), expected);
    EXPECT_EQ(Tray->GetCommandLineExitCode(), 0);
}

TEST_F(FirmwareUpdateTest, CommandLineRunWithAnUnreadablePathFailsWithOneLine)
{
    PlugBootLoader();
    ASSERT_TRUE(Service.Start());
    MakeTray(Service.Port);
    Tray->SetCommandLineMode(QString::fromStdString(ImagePath("missing.tavf")));
    // No answers are given, so any box shown would be counted and fail the empty check below.
    ModalAnswerer answers({});
    ::testing::internal::CaptureStdout();
    OpenWindow();
    const bool ended = PollUntil([this] { return Window->IsClosing(); }, 60000);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);

    const std::string line = "[VornConfigUtil:CommandLine] Load Error: File Open Failed\n";
    ASSERT_NE(out.find(line), std::string::npos) << out;
    // Searching again from one past the first match finds nothing, so the error line appears
    // exactly once.
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << "printed once";
    EXPECT_TRUE(answers.Boxes.empty());
    EXPECT_EQ(Loader->BlocksWritten(), 0u);
    EXPECT_EQ(Tray->GetCommandLineExitCode(), 1);
    // Given back once, and not taken again by the headset attaching anew.
    ExpectAccessGivenBack();
    // Extra polls give the headset's attach a chance to take access again; it must not.
    for (int i = 0; i < 4; ++i)
        Poll();
    EXPECT_FALSE(Window->HasExclusiveAccess());
    EXPECT_EQ(out.find("Load Error", out.find(line) + line.size()), std::string::npos);
}

// ------------------------------------------------------------ interruptions

struct Interruption
{
    const char* Name;
    FaultyBootLoader::Fault Kind;
    uint32_t At;
    const char* Message;
};

// gtest prints the parameter by its Name instead of its raw bytes.
void PrintTo(const Interruption& c, std::ostream* os) { *os << c.Name; }

class FirmwareInterruptionTest : public FirmwareUpdateTest, public ::testing::WithParamInterface<Interruption>
{
};

TEST_P(FirmwareInterruptionTest, FailsWithItsMessageAndGivesAccessBack)
{
    const Interruption& c = GetParam();
    // The fault is set before the loader is plugged so it applies from the first block.
    Loader->Kind = c.Kind;
    Loader->At = c.At;
    PlugBootLoader();
    OpenWithoutHeadset();

    FailedDialogCloser closer(Window);
    ModalAnswerer answers({QMessageBox::Yes});
    Window->UpdateFirmware(QString::fromStdString(ImagePath("zeph2_0212.tavf")));

    EXPECT_EQ(closer.Status, c.Message);
    // A failed update turns the bar red through its style sheet.
    EXPECT_NE(closer.BarStyle.find("rgb(255, 50, 50)"), std::string::npos);
    // Only the confirmation: no restart is asked for.
    EXPECT_EQ(Titles(answers), std::vector<std::string>{"Confirm"});
    EXPECT_FALSE(TavrinApp::Exiting);
    EXPECT_FALSE(Window->IsClosing());
    ExpectAccessGivenBack();
}

// Writes fail at blocks 1 and 2, reads at blocks 1 and 0, the read-back differs at block 2, and
// the exit command is refused after all blocks; the lambda names each case by its Name.
INSTANTIATE_TEST_SUITE_P(
    Blocks, FirmwareInterruptionTest,
    ::testing::Values(
        Interruption{"VanishWhileWriting", FaultyBootLoader::VanishWrite, 1, "Error writing firmware block 1\n"},
        Interruption{"WriteRefused", FaultyBootLoader::FailWrite, 2, "Error writing firmware block 2\n"},
        Interruption{"VanishWhileVerifying", FaultyBootLoader::VanishRead, 1, "Error reading firmware block 1\n"},
        Interruption{"ReadRefused", FaultyBootLoader::FailRead, 0, "Error reading firmware block 0\n"},
        Interruption{"ReadBackDiffers", FaultyBootLoader::WrongRead, 2,
                     "Error: Firmware block 2 was not written correctly\n"},
        Interruption{"ExitRefused", FaultyBootLoader::FailExit, 0,
                     "Error: The device did not leave firmware update mode.  You may need to replug the device."}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------ the dialog on its own

TEST_F(FirmwareUpdateTest, DialogWithoutAnyDeviceGivesUpAfterSixTicksAndOnlyThenCloses)
{
    OpenWithoutHeadset();
    {
        // A default image and no plugged device let the dialog run its search until it gives up on
        // its own.
        FirmwareImage image;
        VornFirmLoad dialog(Window, &image);
        EXPECT_EQ(dialog.objectName().toStdString(), "VornFirmLoadClass");
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Firmware Update");
        EXPECT_FALSE(dialog.Form().CloseBtn->isEnabled());

        std::vector<std::string> whileRunning;
        QTimer probe;
        // A 300 ms period lets the dialog reach its waiting state before the probe acts, and the
        // empty check makes it act once.
        probe.setInterval(300);
        // close() and Escape are both tried while running; the dialog must still be visible
        // afterwards.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (dialog.GetState() != VornFirmLoad::State_WaitForBootLoader || !whileRunning.empty())
                return;
            whileRunning.push_back(dialog.Form().StatusText->text().toStdString());
            // Neither the window's close nor Escape ends a running update.
            dialog.close();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(&dialog, &escape);
            whileRunning.push_back(dialog.isVisible() ? "visible" : "closed");
        });
        probe.start();
        QTimer closeFailed;
        closeFailed.setInterval(20);
        // Escape works once the dialog has failed, which ends exec() and lets the checks after it
        // run.
        QObject::connect(&closeFailed, &QTimer::timeout, [&] {
            if (dialog.GetState() == VornFirmLoad::State_Failed && dialog.isVisible())
            {
                EXPECT_EQ(dialog.Form().StatusText->text().toStdString(),
                          "Error: The device is not detected.  You may need to replug the device and try again.");
                // After six ticks without a device the bar stands at 6 of a maximum of 214.
                EXPECT_EQ(dialog.Form().StatusProgress->value(), 6);
                EXPECT_EQ(dialog.Form().StatusProgress->maximum(), 214);
                EXPECT_TRUE(dialog.Form().CloseBtn->isEnabled());
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(&dialog, &escape);
            }
        });
        closeFailed.start();
        dialog.exec();
        EXPECT_EQ(dialog.GetState(), VornFirmLoad::State_Failed);
        EXPECT_EQ(whileRunning, (std::vector<std::string>{"Searching for boot device...", "visible"}));
    }
}

TEST_F(FirmwareUpdateTest, OneBlockImageEndsWithAFullGreenBar)
{
    PlugBootLoader();
    OpenWithoutHeadset();
    std::string finalStyle;
    // finalValue starts at -1 and finalMaximum at 0, so the equality check fails if the Done state
    // was never seen.
    int finalValue = -1, finalMaximum = 0;
    QTimer watch;
    watch.setInterval(20);
    // The values are overwritten on each tick while Done, keeping the last ones before the dialog
    // goes away.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        VornFirmLoad* dialog = Window->GetFirmwareDialog();
        if (dialog && dialog->GetState() == VornFirmLoad::State_Done)
        {
            finalStyle = dialog->Form().StatusProgress->styleSheet().toStdString();
            finalValue = dialog->Form().StatusProgress->value();
            finalMaximum = dialog->Form().StatusProgress->maximum();
        }
    });
    watch.start();
    ModalAnswerer answers({QMessageBox::Yes, QMessageBox::Ok});
    Window->UpdateFirmware(QString::fromStdString(ImagePath("zeph2_one_block.tavf")));

    EXPECT_EQ(Titles(answers), (std::vector<std::string>{"Confirm", "Restart Required"}));
    EXPECT_EQ(Loader->BlocksWritten(), 1u);
    EXPECT_EQ(Loader->FlashBytes(1024), ImageData("zeph2_one_block.tavf"));
    EXPECT_EQ(finalValue, finalMaximum);
    // The bar's maximum is 214 for a one-block image as for the empty image of the dialog test.
    EXPECT_EQ(finalMaximum, 214);
    EXPECT_NE(finalStyle.find("rgb(34, 200, 76)"), std::string::npos);
}

// ------------------------------------------------------------ device messages

// Handles still queued to the GUI thread when access ends are freed later
// without touching the kernel that made them.
TEST_F(FirmwareUpdateTest, QueuedDeviceMessagesOutliveTheirKernel)
{
    PlugBootLoader();
    OpenWithoutHeadset();
    // The local kernel reports at its end what was never freed.
    TAV::Allocator::SetLeakTracking(true);
    ASSERT_TRUE(Window->AcquireExclusiveAccess());
    ASSERT_NE(Window->GetBootLoader(), nullptr);
    QCoreApplication::processEvents();

    // A second boot loader that cannot be opened: its added message is
    // queued, and its retry keeps a handle alive.
    const char* sys2 = "/sys/devices/usb1/1-3/hidraw/hidraw5";
    // The node is added and then unplugged, so udev announces a device whose hidraw node cannot be
    // opened.
    auto second = std::make_shared<SimulatedBootLoader>("/dev/hidraw5");
    Sim.AddDevice(second);
    Sim.Unplug("/dev/hidraw5");
    Udev.AddNode(sys2, "/dev/hidraw5", true, "35d2", "1001", "BL0002");
    ASSERT_EQ(Udev.QueueEvent("add", sys2), 0);
    // A pending handle shows the failed open has queued a retry holding the device.
    ASSERT_TRUE(AppTest::WaitFor([this] { return Window->GetPendingHandleCount() > 0; }, 10000));

    ::testing::internal::CaptureStdout();
    // Capturing output around the release catches the leak report the local kernel prints as it
    // ends.
    Window->ReleaseExclusiveAccess();
    const std::string ending = ::testing::internal::GetCapturedStdout();
    TAV::Allocator::SetLeakTracking(false);
    // No "[Leak]" line means the queued handle was not counted as a leak of the ended kernel.
    EXPECT_EQ(ending.find("[Leak]"), std::string::npos) << ending;
    // The queued slots run now, after the local kernel is gone.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(Window->GetPendingHandleCount(), 0);
    ExpectAccessGivenBack();
}

TEST_F(FirmwareUpdateTest, BootLoaderThatWillNotOpenIsTriedTenTimes)
{
    PlugBootLoader();
    OpenWithoutHeadset();
    // The tray's link runs the kernel the manager needs.
    ASSERT_TRUE(TAV::System::IsInitialized());
    struct ManagerRef
    {
        // ManagerRef releases the manager when the test returns, including on an early ASSERT
        // failure.
        TAV::DeviceManager* Manager = TAV::DeviceManager::Create();
        ~ManagerRef()
        {
            if (Manager)
                Manager->Release();
        }
    } ref;
    ASSERT_NE(ref.Manager, nullptr);
    // The boot loader factory is added so the enumerator finds the plugged loader.
    static_cast<TAV::DeviceManagerImpl*>(ref.Manager)->AddFactory(&TAV::TrackerBootLoaderFactory::GetInstance());
    // The enumerator's type is checked to confirm a boot loader was found before its node is taken
    // away.
    TAV::DeviceEnumerator found = ref.Manager->EnumerateDevicesTyped<TAV::TrackerBootLoaderDevice>(true);
    ASSERT_EQ(found.GetType(), TAV::Device_TrackerBootLoader);
    // Known to the manager, but its node no longer opens.
    Sim.Unplug(LoaderNode);

    const char* const failure = "ConfigWnd::OnDeviceAttached - Failed to create boot device";
    auto failures = [&](const std::string& text) {
        int n = 0;
        for (size_t at = text.find(failure); at != std::string::npos; at = text.find(failure, at + 1))
            ++n;
        return n;
    };
    ::testing::internal::CaptureStdout();
    // The window takes the new handle and frees it after its last attempt, so the test does not
    // delete it.
    QMetaObject::invokeMethod(Window, "OnDeviceAttached", Qt::QueuedConnection,
                              Q_ARG(void*, new TAV::DeviceHandle(found)));
    // Each attempt sleeps 200 ms and queues the next; after the tenth the
    // handle is freed and nothing is queued any more.
    for (int i = 0; i < 40; ++i)
        QCoreApplication::processEvents();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failures(out), 10);
    // The retry counter is reset once the attempts stop.
    EXPECT_EQ(Window->GetBootLoaderRetries(), 0);
    EXPECT_EQ(Window->GetBootLoader(), nullptr);

    // The enumerator's device is dropped while the manager is still held.
    found.Reset();
}

} // namespace
