/*
 * Drives the tracker's boot loader over HID feature reports. A static factory recognizes its
 * vendor and product ids, and enumeration wraps each matching HID description in a
 * TrackerBootLoaderCreateDesc that also carries image information. Initialize queries the device
 * for its first usable firmware image and stores its id, parameter, block size and delay in that
 * descriptor. WriteBlock, ReadBlock and UsableBlockSize read those stored values, so block
 * transfers depend on a successful query. Commands travel in a six-byte report holding the report
 * id, the command and a little-endian 32-bit parameter.
 */
#include "DeviceLayer/TAV_TrackerBootLoader.h"

#include "Foundation/TAV_Log.h"

#include <cstring>

namespace TAV {

namespace {

// Built before main, as every static factory.
TrackerBootLoaderFactory BootLoaderFactoryInstance;

// Little-endian helpers for the boot loader's multi-byte fields.
inline void Put32(UInt8* b, UInt32 v)
{
    b[0] = UInt8(v);
    b[1] = UInt8(v >> 8);
    b[2] = UInt8(v >> 16);
    b[3] = UInt8(v >> 24);
}
inline UInt32 Get32(const UInt8* b)
{
    return UInt32(b[0]) | (UInt32(b[1]) << 8) | (UInt32(b[2]) << 16) | (UInt32(b[3]) << 24);
}
inline UInt16 Get16(const UInt8* b) { return UInt16(b[0] | (b[1] << 8)); }

const UInt16 BootLoaderProduct = 0x1001;
const UInt16 BootLoaderProductBit = 0x20;

} // namespace

// Writes four fixed bytes; the buffer must hold BootLoaderSwitchReportSize bytes.
void MakeBootLoaderSwitchReport(UInt8 report[BootLoaderSwitchReportSize])
{
    report[0] = 0x06;
    report[1] = 0x01;
    report[2] = 0x00;
    report[3] = 0x01;
}

// ---- factory

TrackerBootLoaderFactory& TrackerBootLoaderFactory::GetInstance() { return BootLoaderFactoryInstance; }

bool TrackerBootLoaderFactory::MatchVendorProduct(UInt16 vendorId, UInt16 productId) const
{
    // Bit 0x20 of the product id is ignored, so 0x1001 and 0x1021 both match.
    return vendorId == Device_VendorId && UInt16(productId & ~BootLoaderProductBit) == BootLoaderProduct;
}

namespace {

class BootLoaderEnumerator : public HIDEnumerateVisitor
{
public:
    BootLoaderEnumerator(TrackerBootLoaderFactory* factory, DeviceFactory::EnumerateVisitor& visitor)
        : Factory(factory), Visitor(visitor) {}

    // Filtering is left to the factory, so Visit is reached only for boot loader ids.
    bool MatchVendorProduct(UInt16 vendorId, UInt16 productId) override
    {
        return Factory->MatchVendorProduct(vendorId, productId);
    }
    void Visit(const HIDDeviceDesc& desc) override
    {
        TrackerBootLoaderCreateDesc createDesc(Factory, desc);
        Visitor.Visit(createDesc);
    }

private:
    TrackerBootLoaderFactory* Factory;
    DeviceFactory::EnumerateVisitor& Visitor;
};

} // namespace

void TrackerBootLoaderFactory::EnumerateDevices(EnumerateVisitor& visitor)
{
    // Without a manager or its HID manager nothing is visited.
    HIDDeviceManager* hid = pManager ? pManager->GetHIDDeviceManager() : nullptr;
    if (!hid)
        return;
    BootLoaderEnumerator enumerator(this, visitor);
    hid->Enumerate(&enumerator);
}

bool TrackerBootLoaderFactory::DetectHIDDevice(DeviceManager* manager, const HIDDeviceDesc& desc)
{
    if (!manager || !MatchVendorProduct(desc.VendorId, desc.ProductId))
        return false;
    TrackerBootLoaderCreateDesc createDesc(this, desc);
    // The manager is taken to be a DeviceManagerImpl, and detection succeeds when adding the
    // device returned a non-empty handle.
    return !static_cast<DeviceManagerImpl*>(manager)->AddDeviceLocked(createDesc).IsEmpty();
}

// ---- descriptor

DeviceBase* TrackerBootLoaderCreateDesc::NewDeviceInstance() { return new TrackerBootLoaderImpl(this); }

bool TrackerBootLoaderCreateDesc::GetDeviceInfo(DeviceInfo* info) const
{
    // Only a generic request or a boot loader one is answered; the image fields are written only
    // when the class type says the caller passed a BootLoaderInfo.
    if (!info || (info->InfoClassType != Device_None && info->InfoClassType != Device_TrackerBootLoader))
        return false;
    info->Type = Device_TrackerBootLoader;
    info->ProductName = HIDDesc.Product;
    info->Manufacturer = HIDDesc.Manufacturer;
    if (info->InfoClassType == Device_TrackerBootLoader)
    {
        BootLoaderInfo* bl = static_cast<BootLoaderInfo*>(info);
        bl->VendorId = HIDDesc.VendorId;
        bl->ProductId = HIDDesc.ProductId;
        bl->Version = HIDDesc.VersionNumber;
        bl->ImageInfoValid = ImageInfoValid;
        bl->ImageId = ImageId;
        bl->ImageParameter = ImageParameter;
        bl->BlockSize = BlockSize;
        bl->BlockDelayMs = BlockDelayMs;
    }
    return true;
}

DeviceCreateDesc::MatchResult TrackerBootLoaderCreateDesc::MatchDevice(const DeviceCreateDesc& other,
                                                                        DeviceCreateDesc**) const
{
    if (other.Factory != Factory || other.Type != Device_TrackerBootLoader)
        return Match_None;
    const TrackerBootLoaderCreateDesc& o = static_cast<const TrackerBootLoaderCreateDesc&>(other);
    UInt16 product = o.HIDDesc.ProductId;
    // Besides the factory's two ids this also accepts product 0x1031 on the other descriptor;
    // MatchHIDDevice has the final say.
    if (UInt16(product & ~BootLoaderProductBit) != BootLoaderProduct && product != 0x1031)
        return Match_None;
    return MatchHIDDevice(o.HIDDesc) ? Match_Found : Match_None;
}

// ---- device

TrackerBootLoaderImpl::TrackerBootLoaderImpl(TrackerBootLoaderCreateDesc* createDesc)
    : HIDDeviceImpl<TrackerBootLoaderDevice>(createDesc)
{
}

bool TrackerBootLoaderImpl::Initialize(DeviceBase* parent)
{
    if (!HIDDeviceImpl<TrackerBootLoaderDevice>::Initialize(parent))
        return false;
    // A failed image query does not fail initialization; it leaves the descriptor's image fields
    // as they were.
    QueryImage();
    LogText("TAV::TrackerBootLoaderDevice initialized.\n");
    return true;
}

void TrackerBootLoaderImpl::QueryImage()
{
    HIDDevice* device = GetInternalDevice();
    TrackerBootLoaderCreateDesc* desc = GetBootLoaderDesc();

    UInt8 count[4] = {Report_ImageCount, 0, 0, 0};
    UInt32 images = 1; // assumed when the count cannot be read
    // Byte 3 of the count report holds the number of images.
    if (device->GetFeatureReport(count, sizeof(count)))
        images = count[3];

    for (UInt32 index = 0; index < images; index++)
    {
        // Each image is selected by index before its info report is read; the first one reporting
        // 1 in byte 2 with a usable block size is stored and ends the loop.
        if (!SendCommand(Command_SelectImage, index))
            continue;
        UInt8 info[12];
        std::memset(info, 0, sizeof(info));
        info[0] = Report_ImageInfo;
        if (!device->GetFeatureReport(info, sizeof(info)) || info[2] != 1)
            continue;

        UInt16 blockSize = Get16(info + 8);
        if (blockSize == 0 || blockSize > MaxBlockSize)
        {
            // Blocks of that size cannot travel in the block report.
            LogError("TAV::TrackerBootLoaderDevice - image %u has an unusable block size of %u.\n",
                     unsigned(info[1]), unsigned(blockSize));
            continue;
        }
        desc->ImageInfoValid = 1;
        desc->ImageId = info[1];
        desc->ImageParameter = Get32(info + 4);
        desc->BlockSize = blockSize;
        // The stored delay is twice the field: a field of 5 gives 10.
        desc->BlockDelayMs = UInt16(Get16(info + 10) * 2);
        return;
    }
}

void TrackerBootLoaderImpl::Shutdown()
{
    HIDDeviceImpl<TrackerBootLoaderDevice>::Shutdown();
    LogText("TAV::SensorDevice - Closed '%s'\n", GetHIDCreateDesc()->HIDDesc.Path.ToCStr());
}

bool TrackerBootLoaderImpl::UsableBlockSize() const
{
    UInt16 size = GetBootLoaderDesc()->BlockSize;
    // These are the bounds QueryImage applies, so any block size it stored passes.
    return size > 0 && size <= MaxBlockSize;
}

bool TrackerBootLoaderImpl::SendCommand(UInt8 command, UInt32 parameter)
{
    HIDDevice* device = GetInternalDevice();
    if (!device)
        return false;
    UInt8 report[6];
    std::memset(report, 0, sizeof(report));
    report[0] = Report_Command;
    report[1] = command;
    Put32(report + 2, parameter);
    return device->SetFeatureReport(report, sizeof(report));
}

bool TrackerBootLoaderImpl::StartWrite() { return SendCommand(Command_StartWrite, 0); }
bool TrackerBootLoaderImpl::StopWrite() { return SendCommand(Command_StopWrite, 0); }
bool TrackerBootLoaderImpl::ExitBootLoader() { return SendCommand(Command_ExitBootLoader, 0); }

bool TrackerBootLoaderImpl::BuildBlockReport(UInt8* report, const FirmwareImage& image, UInt32 blockIndex,
                                             UInt8 imageId, UInt16 blockSize)
{
    if (blockSize == 0 || blockSize > MaxBlockSize || !image.Data)
        return false;
    // Computed in 64 bits so index times size cannot wrap. Example: a 1000-byte image with
    // 256-byte blocks has blocks 0 to 3; block 3 copies 232 bytes and pads 24 with 0xFF, and block
    // 4 starts at 1024 and returns false.
    UInt64 start = UInt64(blockIndex) * blockSize;
    if (start >= image.Length)
        return false; // past the image

    // Zeroed first, so any bytes past blockSize go out as zero.
    std::memset(report, 0, BlockReportSize);
    report[0] = Report_Block;
    report[1] = imageId;
    // The block index goes in bytes 2-5, little endian, after the report id and the image id.
    Put32(report + 2, blockIndex);
    UInt8* area = report + BlockDataOffset;
    UInt64 remaining = image.Length - start;
    if (remaining < blockSize)
    {
        // The last, partial block: the rest of the block is 0xFF.
        std::memset(area, 0xFF, blockSize);
        std::memcpy(area, image.Data + start, size_t(remaining));
    }
    else
    {
        std::memcpy(area, image.Data + start, blockSize);
    }
    return true;
}

bool TrackerBootLoaderImpl::WriteBlock(const FirmwareImage& image, UInt32 blockIndex)
{
    HIDDevice* device = GetInternalDevice();
    if (!device || !UsableBlockSize())
        return false;
    const TrackerBootLoaderCreateDesc* desc = GetBootLoaderDesc();
    UInt8 report[BlockReportSize];
    // The image id and block size are the ones QueryImage stored.
    if (!BuildBlockReport(report, image, blockIndex, desc->ImageId, desc->BlockSize))
        return false;
    return device->SetFeatureReport(report, sizeof(report));
}

bool TrackerBootLoaderImpl::ReadBlock(UInt32 blockIndex, UInt8* buffer, UInt32* length)
{
    HIDDevice* device = GetInternalDevice();
    if (!device || !buffer || !length || !UsableBlockSize())
        return false;
    const TrackerBootLoaderCreateDesc* desc = GetBootLoaderDesc();

    // Any other index relies on the device having advanced after the previous read, and the result
    // of this selection is not checked.
    if (blockIndex == 0)
        SendCommand(Command_SelectImage, desc->ImageId); // starts the read-back at block 0

    UInt8 report[BlockReportSize];
    std::memset(report, 0, sizeof(report));
    report[0] = Report_Block;
    if (!device->GetFeatureReport(report, sizeof(report)))
        return false;
    // A reply for another image or block is refused, so an out-of-order read fails instead of
    // copying the wrong data.
    if (report[1] != desc->ImageId || Get32(report + 2) != blockIndex)
        return false;
    // Copies BlockSize bytes, so the buffer must hold at least that many.
    std::memcpy(buffer, report + BlockDataOffset, desc->BlockSize);
    *length = desc->BlockSize;
    return true;
}

} // namespace TAV
