/*
 * HIDDeviceCreateDesc carries the identity of one hidraw device, and HIDDeviceImpl turns it into a
 * live device object. Initialize asks the manager's HID device manager to open the descriptor's
 * path and registers the object as that HID device's handler, and Shutdown unregisters it. Plug
 * and unplug notices update Connected and go out on the device's emitter first, then on the
 * manager's. Feature-report calls run on the manager thread: directly when the caller is already
 * on it, otherwise through a queued command that the caller waits for.
 */
#pragma once
// The HID creation descriptor and the generic HID device template every HID
// device class is built on.

#include "DeviceLayer/TAV_DeviceImpl.h"
#include "DeviceLayer/TAV_HIDDevice.h"
#include "Foundation/TAV_String.h"

namespace TAV {

class HIDDeviceCreateDesc : public DeviceCreateDesc
{
public:
    HIDDeviceCreateDesc(DeviceFactory* factory, DeviceType type, const HIDDeviceDesc& hidDesc)
        : DeviceCreateDesc(factory, type), HIDDesc(hidDesc) {}

    bool MatchHIDDevicePath(const char* path) const override
    {
        // A null path matches nothing; otherwise the paths compare without regard to case.
        return path && String::CompareNoCase(HIDDesc.Path.ToCStr(), path) == 0;
    }

    // Same node (without regard to case) and the same serial number.
    bool MatchPathAndSerial(const HIDDeviceDesc& desc) const
    {
        return String::CompareNoCase(HIDDesc.Path.ToCStr(), desc.Path.ToCStr()) == 0 &&
               HIDDesc.SerialNumber == desc.SerialNumber;
    }

    HIDDeviceDesc HIDDesc;

protected:
    // Protected so only derived descriptors can copy it; the copy takes HIDDesc along with the
    // base fields.
    HIDDeviceCreateDesc(const HIDDeviceCreateDesc& other) = default;
};

// T is a device interface with HIDDeviceBase first and DeviceBase second.
template <class T>
class HIDDeviceImpl : public DeviceImpl<T>, public HIDDevice::HIDHandler
{
public:
    explicit HIDDeviceImpl(HIDDeviceCreateDesc* createDesc) : DeviceImpl<T>(createDesc) {}
    ~HIDDeviceImpl() override { InternalDevice.Clear(); }

    // Re-plugged (0) or unplugged (1): to this device's handlers, then the manager's.
    void OnDeviceMessage(HIDDevice::HIDDeviceMessageType message) override
    {
        MessageType type;
        if (message == HIDDevice::HIDDeviceMessage_DeviceAdded)
        {
            type = Message_DeviceAdded;
            this->Connected = true;
        }
        else if (message == HIDDevice::HIDDeviceMessage_DeviceRemoved)
        {
            type = Message_DeviceRemoved;
            this->Connected = false;
        }
        else
        {
            // Any other message value leaves Connected and every emitter untouched.
            return;
        }

        DeviceHandle handle(this->pCreateDesc);
        SendDeviceMessage(this->MessageEmitter, MessageDeviceStatus(type, static_cast<DeviceBase*>(this), handle));
        if (DeviceManagerImpl* manager = this->GetManagerImpl())
            SendDeviceMessage(manager->GetEmitter(), MessageDeviceStatus(type, manager, handle));
    }

    bool Initialize(DeviceBase* parent) override
    {
        DeviceManagerImpl* manager = this->GetManagerImpl();
        HIDDeviceManager* hid = manager ? manager->GetHIDDeviceManager() : nullptr;
        // Without a manager or an HID device manager this fails, with InternalDevice left empty
        // and no handler set.
        if (!hid)
            return false;
        HIDDevice* device = hid->Open(GetHIDCreateDesc()->HIDDesc.Path);
        if (!device)
            return false;
        InternalDevice = *device;
        // Only once the device is held does it route input reports and plug notices to this
        // object.
        device->SetHandler(this);
        this->Parent = parent;
        return true;
    }

    void Shutdown() override
    {
        // Clearing the handler means the HID device no longer points at this object;
        // InternalDevice itself is released only in the destructor.
        if (InternalDevice)
            InternalDevice->SetHandler(nullptr);
        this->Parent.Clear();
    }

    bool SetFeatureReport(UInt8* data, UInt32 length) override
    {
        return MarshalFeature(&HIDDeviceBase::SetFeatureReport, data, length);
    }

    bool GetFeatureReport(UInt8* data, UInt32 length) override
    {
        return MarshalFeature(&HIDDeviceBase::GetFeatureReport, data, length);
    }

    HIDDeviceCreateDesc* GetHIDCreateDesc() const
    {
        return static_cast<HIDDeviceCreateDesc*>(this->pCreateDesc);
    }

    HIDDevice* GetInternalDevice() const { return InternalDevice; }

protected:
    // Runs the transfer on the manager thread and waits for it.
    bool MarshalFeature(bool (HIDDeviceBase::*fn)(UInt8*, UInt32), UInt8* data, UInt32 length)
    {
        DeviceManagerImpl* manager = this->GetManagerImpl();
        HIDDevice* device = InternalDevice;
        // A null buffer, a device that was never opened or a manager already gone all give false
        // before anything is queued.
        if (!manager || !device || !data)
            return false;
        ThreadCommandQueue* queue = manager->GetThreadQueue();
        if (!queue)
            return false;
        // On the manager thread the transfer runs at once instead of being queued to that same
        // thread.
        if (manager->GetThreadId() == GetCurrentThreadId())
            return (device->*fn)(data, length);
        bool result = false;
        // The command waits (last argument true) and writes the transfer's outcome into result. fn
        // is a HIDDeviceBase member called on the HIDDevice, so it reaches the HID layer and not
        // this class's override, which would come back here.
        ThreadCommandMF2<HIDDeviceBase, bool, UInt8*, UInt32> command(device, fn, &result, data, length, true);
        if (!queue->PushCommand(command))
            return false;
        return result;
    }

    Ptr<HIDDevice> InternalDevice;
};

} // namespace TAV
