#pragma once
// Public interface of the device layer: handles, enumeration, device
// description records, messages, message handlers and the device manager.

#include "DeviceLayer/TAV_DeviceConstants.h"
#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Callbacks.h"
#include "Foundation/TAV_Mutex.h"
#include "Foundation/TAV_String.h"
#include "Foundation/TAV_Types.h"

namespace TAV {

class DeviceBase;
class DeviceCommon;
class DeviceCreateDesc;
class DeviceManager;
class ThreadCommandQueue;

// ---- description records

// A filler looks at InfoClassType to know how much of the record it may fill.
class DeviceInfo
{
public:
    explicit DeviceInfo(DeviceType infoClass = Device_None)
        : InfoClassType(infoClass), Type(infoClass), Version(0) {}
    virtual ~DeviceInfo() = default;

    DeviceType InfoClassType;
    DeviceType Type;
    String ProductName;
    String Manufacturer;
    UInt32 Version;
};

// Physical measuring range of a sensor.
struct SensorRange
{
    float MaxAcceleration = 0.0f;  // m/s^2
    float MaxRotationRate = 0.0f;  // rad/s
    float MaxMagneticField = 0.0f; // gauss

    SensorRange() = default;
    SensorRange(float accel, float rate, float field)
        : MaxAcceleration(accel), MaxRotationRate(rate), MaxMagneticField(field) {}
};

class SensorInfo : public DeviceInfo
{
public:
    SensorInfo() : DeviceInfo(Device_Sensor), VendorId(0), ProductId(0) {}

    UInt16 VendorId;
    UInt16 ProductId;
    SensorRange MaxRanges;
};

class BootLoaderInfo : public DeviceInfo
{
public:
    BootLoaderInfo()
        : DeviceInfo(Device_TrackerBootLoader), VendorId(0), ProductId(0), ImageInfoValid(0), ImageId(0),
          ImageParameter(0), BlockSize(0), BlockDelayMs(0) {}

    UInt16 VendorId;
    UInt16 ProductId;
    UInt8 ImageInfoValid;
    UInt8 ImageId;
    UInt32 ImageParameter;
    UInt16 BlockSize;
    UInt16 BlockDelayMs;
};

// ---- handles

// Counted reference to a creation descriptor: names a device that may not
// exist as an object yet.
class DeviceHandle
{
public:
    DeviceHandle() : pImpl(nullptr) {}
    explicit DeviceHandle(DeviceCreateDesc* impl);
    DeviceHandle(const DeviceHandle& other);
    ~DeviceHandle();

    DeviceHandle& operator=(const DeviceHandle& other)
    {
        Assign(other.pImpl);
        return *this;
    }

    void Assign(DeviceCreateDesc* impl);
    void Reset() { Assign(nullptr); }

    bool IsEmpty() const { return pImpl == nullptr; }
    DeviceType GetType() const;
    bool IsAvailable() const;
    bool IsCreated() const;
    bool GetDeviceInfo(DeviceInfo* info) const;
    bool RefersTo(DeviceBase* device) const;

    // The existing device with one more reference, or null.
    DeviceBase* GetDeviceAddRef() const;
    // The device with one reference for the caller, created when needed.
    DeviceBase* CreateDevice();

    template <class T>
    T* CreateDeviceTyped()
    {
        DeviceBase* device = CreateDevice();
        return device ? static_cast<T*>(device) : nullptr;
    }

    DeviceCreateDesc* GetCreateDesc() const { return pImpl; }

    bool operator==(const DeviceHandle& other) const { return pImpl == other.pImpl; }
    bool operator!=(const DeviceHandle& other) const { return pImpl != other.pImpl; }

protected:
    DeviceCreateDesc* pImpl;
};

struct DeviceEnumerationFilter
{
    DeviceType Type;
    bool AvailableOnly;

    DeviceEnumerationFilter(DeviceType type = Device_All, bool availableOnly = true)
        : Type(type), AvailableOnly(availableOnly) {}

    bool MatchesDesc(const DeviceCreateDesc& desc) const;
};

// A handle that walks the manager's descriptors matching a filter.
class DeviceEnumerator : public DeviceHandle
{
public:
    DeviceEnumerator() : Filter(Device_None, true) {}
    DeviceEnumerator(const DeviceHandle& first, const DeviceEnumerationFilter& filter)
        : DeviceHandle(first), Filter(filter) {}

    // Moves to the next matching descriptor; false (and empty) at the end.
    bool Next();

    const DeviceEnumerationFilter& GetFilter() const { return Filter; }

private:
    DeviceEnumerationFilter Filter;
};

// ---- messages

struct Message
{
    MessageType Type;
    DeviceBase* pDevice;

    Message(MessageType type = Message_None, DeviceBase* device = nullptr)
        : Type(type), pDevice(device) {}
};

// Device added (256) or removed (257).
struct MessageDeviceStatus : public Message
{
    DeviceHandle Handle;

    MessageDeviceStatus(MessageType type, DeviceBase* device, const DeviceHandle& handle)
        : Message(type, device), Handle(handle) {}
};

using MessageDelegate = Delegate1<void, const Message&>;
using DeviceMessageEmitter = FloatingCallbackEmitter<MessageDelegate>;

// Hears about devices through OnMessage, on the thread that sends them
// (the device manager thread): never block there waiting for another thread.
class MessageHandler
{
public:
    MessageHandler();
    virtual ~MessageHandler();

    virtual void OnMessage(const Message&) {}

    // Disconnects from the emitter it listens to.
    void RemoveHandlerFromDevices();
    bool IsHandlerInstalled() const;

    // Connects to a device's emitter (one emitter at a time).
    bool ConnectTo(DeviceMessageEmitter* emitter);

private:
    CallbackListener<MessageDelegate> Listener;
};

// Delivers a message to every handler connected to the emitter, in order.
void SendDeviceMessage(DeviceMessageEmitter* emitter, const Message& message);

// ---- devices

class DeviceBase : public NewOverrideBase
{
public:
    virtual ~DeviceBase() = default;

    virtual void AddRef();
    virtual void Release();
    virtual DeviceBase* GetParent() const;
    virtual DeviceManager* GetManager() const;
    virtual void AddMessageHandler(MessageHandler* handler);
    virtual DeviceType GetType() const;
    virtual bool GetDeviceInfo(DeviceInfo* info) const;
    virtual bool IsConnected();
    virtual DeviceCommon* GetDeviceCommon() const = 0;
};

class DeviceManager : public DeviceBase
{
public:
    static const DeviceType EnumDeviceType = Device_Manager;

    // A new manager with its own device thread, one reference for the
    // caller; null without an initialised kernel or when it cannot start.
    static DeviceManager* Create();
    // The same manager without any factory, stored into `manager` (its old
    // reference is released); true when the new manager has HID access.
    static bool Create(DeviceManager*& manager);

    DeviceType GetType() const override { return Device_Manager; }

    virtual DeviceEnumerator EnumerateDevices(const DeviceEnumerationFilter& filter);

    template <class T>
    DeviceEnumerator EnumerateDevicesTyped(bool availableOnly = true)
    {
        return EnumerateDevices(DeviceEnumerationFilter(T::EnumDeviceType, availableOnly));
    }

    // The queue of the thread that owns every device (null without one).
    virtual ThreadCommandQueue* GetThreadQueue() = 0;
    virtual ThreadId GetThreadId() const = 0;
};

} // namespace TAV
