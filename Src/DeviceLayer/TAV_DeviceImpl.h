#pragma once
// The platform-independent core behind the device interfaces: creation
// descriptors, the manager lock, factories, the per-device state and the
// manager base.

#include "DeviceLayer/TAV_Device.h"
#include "DeviceLayer/TAV_HIDDevice.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_List.h"
#include "Foundation/TAV_Lock.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_ThreadCommandQueue.h"

#include <atomic>

namespace TAV {

class DeviceFactory;
class DeviceManagerImpl;
class HIDDeviceManager;
struct HIDDeviceDesc;

// One recursive lock shared by every descriptor of a manager; outlives the
// manager because each descriptor holds a reference.
class DeviceManagerLock : public RefCountBase<DeviceManagerLock>
{
public:
    Lock CreateLock;
    std::atomic<DeviceManagerImpl*> Manager{nullptr}; // null once the manager shut down
};

// What a factory reports and the manager keeps: enough to create a device.
class DeviceCreateDesc : public ListNode<DeviceCreateDesc>, public NewOverrideBase
{
public:
    DeviceCreateDesc(DeviceFactory* factory, DeviceType type);
    virtual ~DeviceCreateDesc();

    // A heap copy: no lock, no handles, no device, enumerated.
    virtual DeviceCreateDesc* Clone() const = 0;
    virtual DeviceBase* NewDeviceInstance() = 0;
    virtual bool GetDeviceInfo(DeviceInfo* info) const = 0;

    enum MatchResult { Match_None = 0, Match_Found = 1 };
    virtual MatchResult MatchDevice(const DeviceCreateDesc& other, DeviceCreateDesc** pcandidate) const = 0;
    virtual bool UpdateMatchedCandidate(const DeviceCreateDesc&, bool* newDeviceFlag = nullptr)
    {
        (void)newDeviceFlag;
        return false;
    }
    virtual bool MatchHIDDevice(const HIDDeviceDesc&) const { return false; }
    virtual bool MatchHIDDevicePath(const char*) const { return false; }

    void AddHandleRef() { HandleCount.fetch_add(1); }
    // Drops one handle; the last one may free the descriptor.
    void Release();

    DeviceManagerImpl* GetManagerImpl() const { return Lock ? Lock->Manager.load() : nullptr; }
    bool IsLinked() const { return pNext != nullptr; }

    DeviceFactory* Factory;
    DeviceType Type;
    Ptr<DeviceManagerLock> Lock;
    std::atomic<SInt32> HandleCount;
    DeviceBase* Device;
    bool Enumerated;

protected:
    DeviceCreateDesc(const DeviceCreateDesc& other);
};

// The manager's own descriptor; it makes the manager lock.
class DeviceManagerCreateDesc : public DeviceCreateDesc
{
public:
    explicit DeviceManagerCreateDesc(DeviceFactory* factory = nullptr);

    DeviceCreateDesc* Clone() const override { return nullptr; }
    DeviceBase* NewDeviceInstance() override { return nullptr; }
    bool GetDeviceInfo(DeviceInfo*) const override { return false; }
    MatchResult MatchDevice(const DeviceCreateDesc&, DeviceCreateDesc**) const override { return Match_None; }
};

// Recognises one kind of device. Factories are static singletons; the
// manager never frees them.
class DeviceFactory : public ListNode<DeviceFactory>
{
public:
    class EnumerateVisitor
    {
    public:
        virtual ~EnumerateVisitor() = default;
        virtual void Visit(const DeviceCreateDesc& createDesc) = 0;
    };

    DeviceFactory() : pManager(nullptr) {}
    virtual ~DeviceFactory() = default;

    virtual bool AddedToManager(DeviceManagerImpl* manager)
    {
        pManager = manager;
        return true;
    }
    virtual void RemovedFromManager() { pManager = nullptr; }
    virtual void EnumerateDevices(EnumerateVisitor& visitor) = 0;
    virtual bool MatchVendorProduct(UInt16, UInt16) const { return false; }
    virtual bool DetectHIDDevice(DeviceManager*, const HIDDeviceDesc&) { return false; }

    DeviceManagerImpl* GetManagerImpl() const { return pManager; }
    // A factory is a process-wide object: a released manager lets go of it on
    // its own thread while the next manager may already be taking it, so
    // membership is claimed and given back through this flag, not the links.
    bool IsInManager() const { return InManager.load(std::memory_order_acquire); }

protected:
    DeviceManagerImpl* pManager;

private:
    friend class DeviceManagerImpl;
    std::atomic<bool> InManager{false};
};

// State every device object embeds.
class DeviceCommon
{
public:
    explicit DeviceCommon(DeviceCreateDesc* createDesc);
    virtual ~DeviceCommon();

    virtual bool Initialize(DeviceBase* parent) = 0;
    virtual void Shutdown() = 0;

    DeviceManagerLock* GetLock() const { return pCreateDesc->Lock; }
    DeviceManagerImpl* GetManagerImpl() const { return pCreateDesc->GetManagerImpl(); }

    std::atomic<SInt32> RefCount;
    DeviceHandle CreateDesc;
    DeviceCreateDesc* pCreateDesc;
    Ptr<DeviceBase> Parent;
    std::atomic<bool> Connected; // read by any thread, set on the manager thread
    Ptr<DeviceMessageEmitter> MessageEmitter;
};

// The shared implementation of the DeviceBase slots over a DeviceCommon.
template <class T>
class DeviceImpl : public T, public DeviceCommon
{
public:
    explicit DeviceImpl(DeviceCreateDesc* createDesc) : DeviceCommon(createDesc) {}

    DeviceCommon* GetDeviceCommon() const override
    {
        return const_cast<DeviceCommon*>(static_cast<const DeviceCommon*>(this));
    }

    DeviceManagerImpl* GetManagerImpl() const { return DeviceCommon::GetManagerImpl(); }
};

namespace DeviceCore {
// The device's last release under the manager lock: shutdown, destruction,
// descriptor handle release. Also used inline when no manager thread is
// left to queue it to.
void DestroyDevice(DeviceBase* device);
} // namespace DeviceCore

// The manager's shared part: descriptor and factory lists, enumeration,
// creation and release on the manager thread.
class DeviceManagerImpl : public DeviceImpl<DeviceManager>
{
public:
    DeviceManagerImpl();
    ~DeviceManagerImpl() override;

    // The manager's own descriptor makes the lock, so it needs no parent.
    bool Initialize(DeviceBase* parent) override;
    void Shutdown() override;

    DeviceManager* GetManager() const override
    {
        return const_cast<DeviceManagerImpl*>(this);
    }
    DeviceBase* GetParent() const override { return nullptr; }

    void AddFactory(DeviceFactory* factory);

    DeviceEnumerator EnumerateDevices(const DeviceEnumerationFilter& filter) override;

    // Caller holds the manager lock.
    DeviceHandle AddDeviceLocked(const DeviceCreateDesc& createDesc);

    void EnumerateAllFactoryDevices();
    void EnumerateFactoryDevices(DeviceFactory* factory);

    bool DetectHIDDevice(const HIDDeviceDesc& desc);
    DeviceHandle FindHIDDevice(const HIDDeviceDesc& desc, bool createdOnly);
    DeviceHandle FindHIDDeviceByPath(const char* path, DeviceType type);

    HIDDeviceManager* GetHIDDeviceManager() const { return HIDManager; }

    DeviceBase* CreateDeviceOnManagerThread(DeviceCreateDesc* createDesc, DeviceBase* parent);
    void ReleaseDeviceOnManagerThread(DeviceBase* device);

    DeviceManagerLock* GetManagerLock() const { return pCreateDesc->Lock; }
    DeviceMessageEmitter* GetEmitter() const { return MessageEmitter; }

    List<DeviceCreateDesc> Devices;
    List<DeviceFactory> Factories;
    Ptr<HIDDeviceManager> HIDManager;

protected:
    static DeviceCreateDesc* NewManagerDesc();
};

} // namespace TAV
