#pragma once
// The firmware boot loader the tracker sensor restarts as: its factory,
// creation descriptor and device with the block write and read-back the
// firmware update drives.

#include "DeviceLayer/TAV_FirmwareImage.h"
#include "DeviceLayer/TAV_HIDDeviceImpl.h"

namespace TAV {

class TrackerBootLoaderDevice : public HIDDeviceBase, public DeviceBase
{
public:
    static const DeviceType EnumDeviceType = Device_TrackerBootLoader;

    DeviceType GetType() const override { return Device_TrackerBootLoader; }

    // These run on the calling thread, directly on the HID device.
    virtual bool StartWrite() = 0;
    // Block `blockIndex` of BlockSize bytes; a last partial block is padded with 0xFF.
    virtual bool WriteBlock(const FirmwareImage& image, UInt32 blockIndex) = 0;
    // Blocks come back in order from 0; `buffer` holds at least BlockSize bytes.
    virtual bool ReadBlock(UInt32 blockIndex, UInt8* buffer, UInt32* length) = 0;
    virtual bool StopWrite() = 0;
    virtual bool ExitBootLoader() = 0;
};

class TrackerBootLoaderCreateDesc : public HIDDeviceCreateDesc
{
public:
    TrackerBootLoaderCreateDesc(DeviceFactory* factory, const HIDDeviceDesc& hidDesc)
        : HIDDeviceCreateDesc(factory, Device_TrackerBootLoader, hidDesc), ImageInfoValid(0), ImageId(0),
          ImageParameter(0), BlockSize(0), BlockDelayMs(0) {}

    DeviceCreateDesc* Clone() const override { return new TrackerBootLoaderCreateDesc(*this); }
    DeviceBase* NewDeviceInstance() override;
    bool GetDeviceInfo(DeviceInfo* info) const override;
    MatchResult MatchDevice(const DeviceCreateDesc& other, DeviceCreateDesc** pcandidate) const override;
    bool MatchHIDDevice(const HIDDeviceDesc& hidDesc) const override { return MatchPathAndSerial(hidDesc); }

    UInt8 ImageInfoValid;
    UInt8 ImageId;
    UInt32 ImageParameter;
    UInt16 BlockSize;
    UInt16 BlockDelayMs;

protected:
    TrackerBootLoaderCreateDesc(const TrackerBootLoaderCreateDesc& other) = default;
};

class TrackerBootLoaderImpl : public HIDDeviceImpl<TrackerBootLoaderDevice>
{
public:
    enum
    {
        Report_ImageCount = 2,
        Report_Command = 3,
        Report_ImageInfo = 4,
        Report_Block = 5,

        Command_StartWrite = 1,
        Command_StopWrite = 2,
        Command_ExitBootLoader = 3,
        Command_SelectImage = 4,

        BlockReportSize = 1030,
        BlockDataOffset = 6,
        MaxBlockSize = 1024, // the report's data area
    };

    explicit TrackerBootLoaderImpl(TrackerBootLoaderCreateDesc* createDesc);

    bool Initialize(DeviceBase* parent) override;
    void Shutdown() override;
    void OnInputReport(UInt8*, UInt32) override {}

    bool StartWrite() override;
    bool WriteBlock(const FirmwareImage& image, UInt32 blockIndex) override;
    bool ReadBlock(UInt32 blockIndex, UInt8* buffer, UInt32* length) override;
    bool StopWrite() override;
    bool ExitBootLoader() override;

    TrackerBootLoaderCreateDesc* GetBootLoaderDesc() const
    {
        return static_cast<TrackerBootLoaderCreateDesc*>(pCreateDesc);
    }

    // Builds the block report for one block; false when the index or the
    // image does not give a block. Exposed for checking the padding.
    static bool BuildBlockReport(UInt8* report, const FirmwareImage& image, UInt32 blockIndex, UInt8 imageId,
                                 UInt16 blockSize);

private:
    bool SendCommand(UInt8 command, UInt32 parameter);
    void QueryImage();
    bool UsableBlockSize() const;
};

class TrackerBootLoaderFactory : public DeviceFactory
{
public:
    // The one static factory; the application adds it to its manager.
    static TrackerBootLoaderFactory& GetInstance();

    void EnumerateDevices(EnumerateVisitor& visitor) override;
    bool MatchVendorProduct(UInt16 vendorId, UInt16 productId) const override;
    bool DetectHIDDevice(DeviceManager* manager, const HIDDeviceDesc& desc) override;
};

// The feature report that makes a tracker sensor restart as the boot loader.
enum { BootLoaderSwitchReportSize = 4 };
void MakeBootLoaderSwitchReport(UInt8 report[BootLoaderSwitchReportSize]);

} // namespace TAV
