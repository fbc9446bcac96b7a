/*
 * Ties the tracker sensor into device enumeration. The singleton factory accepts HID devices with
 * Device_VendorId and one of four product ids, and wraps each in a SensorDeviceCreateDesc. That
 * descriptor later creates the device object of the right generation, fills DeviceInfo and decides
 * whether two descriptors name the same sensor. Enumeration runs through SensorEnumerator, which
 * filters with the factory's MatchVendorProduct and hands each match to the caller's visitor.
 */
#include "DeviceLayer/TAV_Sensor2DeviceImpl.h"
#include "DeviceLayer/TAV_SensorDeviceImpl.h"

namespace TAV {

// ---- factory

SensorDeviceFactory& SensorDeviceFactory::GetInstance()
{
    // A function-local static, constructed once on the first call.
    static SensorDeviceFactory instance;
    return instance;
}

bool SensorDeviceFactory::MatchVendorProduct(UInt16 vendorId, UInt16 productId) const
{
    if (vendorId != Device_VendorId)
        return false;
    return productId == SensorProduct_FirstGeneration || productId == SensorProduct_FirstGenerationB ||
           IsSecondGenerationSensor(productId);
}

namespace {

class SensorEnumerator : public HIDEnumerateVisitor
{
public:
    SensorEnumerator(SensorDeviceFactory* factory, DeviceFactory::EnumerateVisitor& visitor)
        : Factory(factory), Visitor(visitor) {}

    bool MatchVendorProduct(UInt16 vendorId, UInt16 productId) override
    {
        return Factory->MatchVendorProduct(vendorId, productId);
    }
    void Visit(const HIDDeviceDesc& desc) override
    {
        SensorDeviceCreateDesc createDesc(Factory, desc);
        Visitor.Visit(createDesc);
    }

private:
    SensorDeviceFactory* Factory;
    DeviceFactory::EnumerateVisitor& Visitor;
};

} // namespace

void SensorDeviceFactory::EnumerateDevices(EnumerateVisitor& visitor)
{
    // Without a manager or a HID manager nothing is enumerated and no error is given.
    HIDDeviceManager* hid = pManager ? pManager->GetHIDDeviceManager() : nullptr;
    if (!hid)
        return;
    SensorEnumerator enumerator(this, visitor);
    hid->Enumerate(&enumerator);
}

bool SensorDeviceFactory::DetectHIDDevice(DeviceManager* manager, const HIDDeviceDesc& desc)
{
    if (!manager || !MatchVendorProduct(desc.VendorId, desc.ProductId))
        return false;
    SensorDeviceCreateDesc createDesc(this, desc);
    // The cast assumes the manager is a DeviceManagerImpl. The result is true only when
    // AddDeviceLocked returns a non-empty handle.
    return !static_cast<DeviceManagerImpl*>(manager)->AddDeviceLocked(createDesc).IsEmpty();
}

// ---- descriptor

DeviceBase* SensorDeviceCreateDesc::NewDeviceInstance()
{
    // Only product ids 0x0021 and 0x0031 get Sensor2DeviceImpl; every other id gets the
    // first-generation implementation.
    if (IsSecondGenerationSensor(HIDDesc.ProductId))
        return new Sensor2DeviceImpl(this);
    return new SensorDeviceImpl(this);
}

bool SensorDeviceCreateDesc::GetDeviceInfo(DeviceInfo* info) const
{
    // Device_None asks for the base fields only, Device_Sensor also gets the ids and the maximum
    // ranges, and any other info class is refused.
    if (!info || (info->InfoClassType != Device_None && info->InfoClassType != Device_Sensor))
        return false;
    info->Type = Device_Sensor;
    info->ProductName = HIDDesc.Product;
    info->Manufacturer = HIDDesc.Manufacturer;
    info->Version = HIDDesc.VersionNumber;
    if (info->InfoClassType == Device_Sensor)
    {
        SensorInfo* sensor = static_cast<SensorInfo*>(info);
        sensor->VendorId = HIDDesc.VendorId;
        sensor->ProductId = HIDDesc.ProductId;
        sensor->MaxRanges = SensorRangeImpl::GetMaxSensorRange();
    }
    return true;
}

DeviceCreateDesc::MatchResult SensorDeviceCreateDesc::MatchDevice(const DeviceCreateDesc& other,
                                                                  DeviceCreateDesc**) const
{
    // Type and Factory are checked first, so the static_cast below only ever sees sensor
    // descriptors from this factory.
    if (other.Type != Device_Sensor || other.Factory != Factory)
        return Match_None;
    const SensorDeviceCreateDesc& o = static_cast<const SensorDeviceCreateDesc&>(other);
    return MatchHIDDevice(o.HIDDesc) ? Match_Found : Match_None;
}

bool SensorDeviceCreateDesc::MatchHIDDevice(const HIDDeviceDesc& hidDesc) const
{
    // Because the version number must match too, a device at the same path and serial whose
    // version number changes counts as a different device.
    return MatchPathAndSerial(hidDesc) && HIDDesc.VersionNumber == hidDesc.VersionNumber;
}

} // namespace TAV
