#pragma once
// HID access as the device classes see it: the identity of one hidraw
// device, the HID device object, and the manager that finds and opens them.

#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_String.h"
#include "Foundation/TAV_Types.h"

namespace TAV {

// Identity of one hidraw device, copied by value.
struct HIDDeviceDesc
{
    UInt16 VendorId = 0;
    UInt16 ProductId = 0;
    UInt16 VersionNumber = 0;
    String Path;
    String Manufacturer;
    String Product;
    String SerialNumber;
};

// First base of every HID device interface; byte 0 of a buffer is the report id.
class HIDDeviceBase
{
public:
    virtual ~HIDDeviceBase() = default;
    virtual bool SetFeatureReport(UInt8* data, UInt32 length) = 0;
    virtual bool GetFeatureReport(UInt8* data, UInt32 length) = 0;
};

// An open HID device as the layer below the device classes sees it.
class HIDDevice : public RefCountBase<HIDDevice>, public HIDDeviceBase
{
public:
    enum HIDDeviceMessageType
    {
        HIDDeviceMessage_DeviceAdded = 0,
        HIDDeviceMessage_DeviceRemoved = 1,
    };

    // What a device object hears from its HID device (manager thread).
    class HIDHandler
    {
    public:
        virtual ~HIDHandler() = default;
        virtual void OnInputReport(UInt8* data, UInt32 length)
        {
            (void)data;
            (void)length;
        }
        virtual double OnTicks(double tickSeconds)
        {
            (void)tickSeconds;
            return 1000.0;
        }
        virtual void OnDeviceMessage(HIDDeviceMessageType message) { (void)message; }
    };

    void SetHandler(HIDHandler* handler) { Handler = handler; }
    HIDHandler* GetHandler() const { return Handler; }

protected:
    HIDHandler* Handler = nullptr;
};

// Chooses which hidraw devices a factory wants and receives them.
class HIDEnumerateVisitor
{
public:
    virtual ~HIDEnumerateVisitor() = default;
    virtual bool MatchVendorProduct(UInt16 vendorId, UInt16 productId) = 0;
    virtual void Visit(const HIDDeviceDesc& desc) = 0;
};

class HIDDeviceManager : public RefCountBase<HIDDeviceManager>
{
public:
    virtual ~HIDDeviceManager() = default;
    virtual bool Enumerate(HIDEnumerateVisitor* visitor) = 0;
    // A new open device with one reference, or null.
    virtual HIDDevice* Open(const String& path) = 0;
};

} // namespace TAV
