#pragma once
// HID devices on Linux: hidraw nodes for reports, libudev for finding them
// and for hot-plug events.

#include "DeviceLayer/TAV_HIDDevice.h"
#include "DeviceLayer/TAV_Linux_DeviceManager.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Lock.h"

#include <sys/types.h>

struct udev;
struct udev_device;
struct udev_monitor;

namespace TAV { namespace Linux {

// The hidraw calls of the HID device class, libc by default. Tests put a
// simulated device behind them.
struct HIDRawFunctions
{
    int (*Open)(const char* path, int flags);
    int (*Close)(int fd);
    ssize_t (*Read)(int fd, void* buffer, size_t count);
    int (*Ioctl)(int fd, unsigned long request, void* argument);
};

const HIDRawFunctions& GetHIDRawFunctions();
// Null restores the libc calls.
void SetHIDRawFunctions(const HIDRawFunctions* functions);

class HIDDeviceManager;

class HIDDevice : public TAV::HIDDevice, public DeviceManagerThread::Notifier
{
public:
    enum { ReadBufferSize = 96 };

    explicit HIDDevice(HIDDeviceManager* manager);
    ~HIDDevice() override;

    // First open of a path: look it up in udev, open, register.
    bool HIDInitialize(const String& path);

    bool SetFeatureReport(UInt8* data, UInt32 length) override;
    bool GetFeatureReport(UInt8* data, UInt32 length) override;

    void OnEvent(int index, int fd) override;
    double OnTicks(double tickSeconds) override;

    // A hot-plug event (256 added, 257 removed); true when it is about this
    // device. `error` is set when a re-added device could not be reopened.
    bool OnDeviceNotify(MessageType type, const HIDDeviceDesc& desc, bool* error);

    bool IsOpen();
    const HIDDeviceDesc& GetDesc() const { return DevDesc; }

private:
    bool OpenPath(const String& path);
    void CloseDescriptor();

    bool InMinimalMode;
    HIDDeviceManager* HIDManager;
    int DeviceFd;
    // Guards DeviceFd: feature calls of the boot loader come from another
    // thread than the one that closes the node on removal.
    Lock FdLock;
    HIDDeviceDesc DevDesc;
    UInt8 ReadBuffer[ReadBufferSize];
    bool Registered;
};

class HIDDeviceManager : public TAV::HIDDeviceManager, public DeviceManagerThread::Notifier
{
public:
    explicit HIDDeviceManager(DeviceManager* manager);
    ~HIDDeviceManager() override;

    // The manager with one reference, or null.
    static HIDDeviceManager* Create(DeviceManager* manager);

    bool Enumerate(HIDEnumerateVisitor* visitor) override;
    TAV::HIDDevice* Open(const String& path) override;

    virtual bool Initialize();
    virtual void Shutdown();
    void OnEvent(int index, int fd) override;

    // udev look-up of one node: true when a USB parent with a serial was found.
    bool GetDescriptorFromPath(const char* devNodePath, HIDDeviceDesc* desc);

    DeviceManagerThread* GetThread() const { return DevManager ? DevManager->GetThread() : nullptr; }
    DeviceManager* GetDeviceManager() const { return DevManager; }

    void AddOpenDevice(HIDDevice* device) { OpenDevices.PushBack(device); }
    void RemoveOpenDevice(HIDDevice* device);

private:
    bool InitializeMonitor();
    static bool GetFullDesc(udev_device* usbParent, HIDDeviceDesc* desc);
    static UInt16 GetHexAttribute(udev_device* device, const char* key);

    DeviceManager* DevManager;
    udev* Udev;
    udev_monitor* Monitor;
    int MonitorFd;
    Array<HIDDevice*> OpenDevices;
};

}} // namespace TAV::Linux
