/*
 * Keeps creation descriptors, devices and the device manager consistent across threads. Handles
 * count references on descriptors. The manager's Devices list, each descriptor's Device pointer
 * and the published manager pointer are all guarded by one shared DeviceManagerLock (CreateLock
 * plus the atomic Manager). Device objects are created and destroyed on the manager thread by
 * commands pushed to its queue; calls already on that thread run directly. Enumeration marks every
 * descriptor unenumerated, lets each factory report devices through AddDeviceLocked, then sends
 * removed messages for descriptors nobody reported. Shutdown clears Manager first, so later handle
 * calls find no manager and descriptors go away with their last handle.
 */
#include "DeviceLayer/TAV_DeviceImpl.h"

#include "Foundation/TAV_Log.h"

namespace TAV {

const char* const Device_ManufacturerName = "Tavrin VR LLC";

// ---- handles

DeviceHandle::DeviceHandle(DeviceCreateDesc* impl) : pImpl(impl)
{
    // Each constructor takes one handle reference; the destructor and Assign give it back through
    // DeviceCreateDesc::Release.
    if (pImpl)
        pImpl->AddHandleRef();
}

DeviceHandle::DeviceHandle(const DeviceHandle& other) : pImpl(other.pImpl)
{
    if (pImpl)
        pImpl->AddHandleRef();
}

DeviceHandle::~DeviceHandle()
{
    if (pImpl)
        pImpl->Release();
}

// The new descriptor is referenced before the old one is released, so assigning a handle its own
// descriptor never lets the count reach zero and free it.
void DeviceHandle::Assign(DeviceCreateDesc* impl)
{
    if (impl)
        impl->AddHandleRef();
    DeviceCreateDesc* old = pImpl;
    pImpl = impl;
    if (old)
        old->Release();
}

DeviceType DeviceHandle::GetType() const { return pImpl ? pImpl->Type : Device_None; }

// Available means enumerated by the last scan while the manager is still published; Shutdown
// clears Manager, so every descriptor reads unavailable afterwards.
bool DeviceHandle::IsAvailable() const
{
    if (!pImpl || !pImpl->Lock)
        return false;
    Lock::ScopedLock lock(&pImpl->Lock->CreateLock);
    return pImpl->Enumerated && pImpl->Lock->Manager.load() != nullptr;
}

bool DeviceHandle::IsCreated() const
{
    if (!pImpl)
        return false;
    // A descriptor without a lock belongs to no manager, so Device is read without locking.
    if (!pImpl->Lock)
        return pImpl->Device != nullptr;
    Lock::ScopedLock lock(&pImpl->Lock->CreateLock);
    return pImpl->Device != nullptr;
}

DeviceBase* DeviceHandle::GetDeviceAddRef() const
{
    if (!pImpl || !pImpl->Lock)
        return nullptr;
    Lock::ScopedLock lock(&pImpl->Lock->CreateLock);
    if (pImpl->Device)
        pImpl->Device->AddRef();
    return pImpl->Device;
}

bool DeviceHandle::RefersTo(DeviceBase* device) const
{
    if (!pImpl || !device || !pImpl->Lock)
        return false;
    Lock::ScopedLock lock(&pImpl->Lock->CreateLock);
    return pImpl->Device == device;
}

bool DeviceHandle::GetDeviceInfo(DeviceInfo* info) const
{
    if (!pImpl || !info)
        return false;
    if (!pImpl->Lock)
        return pImpl->GetDeviceInfo(info);
    // Fillers read fields a device fills in on the manager thread.
    Lock::ScopedLock lock(&pImpl->Lock->CreateLock);
    return pImpl->GetDeviceInfo(info);
}

// Returns the existing device with a new reference, or creates it on the manager thread. The local
// Ptr keeps the lock alive, and the manager's extra reference keeps the manager alive after
// CreateLock is dropped. On the manager thread the creation call runs directly; elsewhere it is
// pushed as a command that writes its result into device. A missing queue or a refused push gives
// null.
DeviceBase* DeviceHandle::CreateDevice()
{
    if (!pImpl || !pImpl->Lock)
        return nullptr;

    Ptr<DeviceManagerLock> lock = pImpl->Lock;
    DeviceManagerImpl* manager = nullptr;
    {
        Lock::ScopedLock guard(&lock->CreateLock);
        if (pImpl->Device)
        {
            pImpl->Device->AddRef();
            return pImpl->Device;
        }
        manager = lock->Manager.load();
        if (!manager)
            return nullptr;
        manager->AddRef();
    }

    DeviceBase* device = nullptr;
    if (manager->GetThreadId() == GetCurrentThreadId())
    {
        device = manager->CreateDeviceOnManagerThread(pImpl, nullptr);
    }
    else
    {
        ThreadCommandQueue* queue = manager->GetThreadQueue();
        ThreadCommandMF2<DeviceManagerImpl, DeviceBase*, DeviceCreateDesc*, DeviceBase*> command(
            manager, &DeviceManagerImpl::CreateDeviceOnManagerThread, &device, pImpl, nullptr, true);
        if (!queue || !queue->PushCommand(command))
            device = nullptr;
    }
    manager->Release();
    return device;
}

// With Device_All and AvailableOnly false every descriptor matches; with Device_Sensor and true,
// only sensors found by the last enumeration match.
bool DeviceEnumerationFilter::MatchesDesc(const DeviceCreateDesc& desc) const
{
    return (desc.Type == Type || Type == Device_All) && (desc.Enumerated || !AvailableOnly);
}

// Walks forward from the current descriptor under CreateLock. A descriptor already unlinked from
// Devices, as after Shutdown, cannot be walked from, so the walk stops there. At the end the
// handle is reset, and the next call returns false at once.
bool DeviceEnumerator::Next()
{
    if (!pImpl || pImpl->Type == Device_None || !pImpl->Lock)
        return false;

    Ptr<DeviceManagerLock> lock = pImpl->Lock;
    Lock::ScopedLock guard(&lock->CreateLock);
    // The lock keeps the manager from going away during the walk.
    DeviceManagerImpl* manager = lock->Manager.load();
    if (!manager || !pImpl->IsLinked())
        return false;

    List<DeviceCreateDesc>& devices = manager->Devices;
    for (DeviceCreateDesc* desc = devices.GetNext(pImpl); !devices.IsNull(desc); desc = devices.GetNext(desc))
    {
        if (Filter.MatchesDesc(*desc))
        {
            Assign(desc);
            return true;
        }
    }
    Reset();
    return false;
}

// ---- messages and handlers

MessageHandler::MessageHandler()
    : Listener(MessageDelegate::FromMember<MessageHandler, &MessageHandler::OnMessage>(this))
{
}

// Disconnecting here keeps the emitter from calling OnMessage on a destroyed handler.
MessageHandler::~MessageHandler() { Listener.Disconnect(); }

void MessageHandler::RemoveHandlerFromDevices() { Listener.Disconnect(); }

bool MessageHandler::IsHandlerInstalled() const { return Listener.IsConnected(); }

bool MessageHandler::ConnectTo(DeviceMessageEmitter* emitter) { return Listener.Connect(emitter); }

void SendDeviceMessage(DeviceMessageEmitter* emitter, const Message& message)
{
    if (emitter)
        emitter->Emit(message);
}

// ---- creation descriptors

DeviceCreateDesc::DeviceCreateDesc(DeviceFactory* factory, DeviceType type)
    : Factory(factory), Type(type), HandleCount(0), Device(nullptr), Enumerated(true)
{
}

// A copy takes only the factory and type: no handles, no device and an unlinked list node.
// AddDeviceLocked gives the clone the manager's lock.
DeviceCreateDesc::DeviceCreateDesc(const DeviceCreateDesc& other)
    : ListNode<DeviceCreateDesc>(), NewOverrideBase(), Factory(other.Factory), Type(other.Type),
      HandleCount(0), Device(nullptr), Enumerated(true)
{
}

DeviceCreateDesc::~DeviceCreateDesc() = default;

// Lock-free decrement while other handles remain. For the last handle of a descriptor in a
// manager, the drop to zero is decided under CreateLock. A descriptor that is still enumerated
// with its manager alive stays listed with no handles; otherwise it is unlinked and deleted. The
// local Ptr keeps the lock object alive for the Unlock that follows delete this.
void DeviceCreateDesc::Release()
{
    for (;;)
    {
        SInt32 count = HandleCount.load();
        if (count != 1)
        {
            if (HandleCount.compare_exchange_weak(count, count - 1))
                return;
            continue;
        }

        if (!Lock)
        {
            // Not part of a manager: nobody else can free it.
            if (HandleCount.compare_exchange_weak(count, 0))
                return;
            continue;
        }

        // The last handle: decide under the lock whether the descriptor stays.
        Ptr<DeviceManagerLock> lock = Lock;
        lock->CreateLock.DoLock();
        // A failed exchange means another thread took a handle meanwhile, so the count is read
        // again.
        if (!HandleCount.compare_exchange_strong(count, 0))
        {
            lock->CreateLock.Unlock();
            continue;
        }
        if (lock->Manager.load() && Enumerated)
        {
            lock->CreateLock.Unlock();
            return;
        }
        if (IsLinked())
            RemoveNode();
        delete this;
        lock->CreateLock.Unlock();
        return;
    }
}

// The manager's own descriptor creates the lock that AddDeviceLocked later hands to every
// descriptor the manager adds.
DeviceManagerCreateDesc::DeviceManagerCreateDesc(DeviceFactory* factory)
    : DeviceCreateDesc(factory, Device_Manager)
{
    Lock = *new DeviceManagerLock;
}

// ---- device base slots

void DeviceBase::AddRef() { GetDeviceCommon()->RefCount.fetch_add(1); }

// A Release that finds the count at 1 does not decrement it. DestroyDevice makes the last
// decrement under CreateLock, so a reference taken meanwhile through the descriptor's Device
// pointer is seen and the device survives.
void DeviceBase::Release()
{
    DeviceCommon* common = GetDeviceCommon();
    for (;;)
    {
        SInt32 count = common->RefCount.load();
        if (count == 1)
            break;
        if (count <= 0)
            return; // already on its way out
        if (common->RefCount.compare_exchange_weak(count, count - 1))
            return;
    }

    // The last reference: destruction always happens on the manager thread,
    // queued behind whatever runs there now.
    Ptr<DeviceManagerLock> lock = common->GetLock();
    DeviceManagerImpl* manager = lock ? lock->Manager.load() : nullptr;
    if (manager)
    {
        ThreadCommandQueue* queue = manager->GetThreadQueue();
        ThreadCommandMF1<DeviceManagerImpl, Void, DeviceBase*> command(
            manager, &DeviceManagerImpl::ReleaseDeviceOnManagerThread, nullptr, this, false);
        if (queue && queue->PushCommand(command))
            return;
    }
    // No manager thread left to take it (after shutdown, or while its queue
    // exits): destroy it here, under the lock.
    DeviceCore::DestroyDevice(this);
}

DeviceBase* DeviceBase::GetParent() const { return GetDeviceCommon()->Parent.GetPtr(); }

DeviceManager* DeviceBase::GetManager() const { return GetDeviceCommon()->GetManagerImpl(); }

void DeviceBase::AddMessageHandler(MessageHandler* handler)
{
    if (handler)
        handler->ConnectTo(GetDeviceCommon()->MessageEmitter);
}

DeviceType DeviceBase::GetType() const { return GetDeviceCommon()->pCreateDesc->Type; }

bool DeviceBase::GetDeviceInfo(DeviceInfo* info) const
{
    return info ? GetDeviceCommon()->pCreateDesc->GetDeviceInfo(info) : false;
}

bool DeviceBase::IsConnected() { return GetDeviceCommon()->Connected; }

namespace DeviceCore {

// Runs under CreateLock when there is one. A count of 2 or more is only decremented. A count of 1
// goes to 0 and the device is destroyed. A count already at 0 or below returns without touching
// anything.
void DestroyDevice(DeviceBase* device)
{
    DeviceCommon* common = device->GetDeviceCommon();
    Ptr<DeviceManagerLock> lock = common->GetLock();
    if (lock)
        lock->CreateLock.DoLock();

    for (;;)
    {
        SInt32 count = common->RefCount.load();
        if (count >= 2)
        {
            // Someone took a reference meanwhile: it lives on.
            if (common->RefCount.compare_exchange_weak(count, count - 1))
            {
                if (lock)
                    lock->CreateLock.Unlock();
                return;
            }
            continue;
        }
        if (count == 1)
        {
            if (common->RefCount.compare_exchange_weak(count, 0))
                break;
            continue;
        }
        if (lock)
            lock->CreateLock.Unlock();
        return;
    }

    // This handle keeps the descriptor alive through the device's deletion, since ~DeviceCommon
    // resets the device's own handle. It is reset only after Unlock because
    // DeviceCreateDesc::Release takes CreateLock itself.
    DeviceHandle handle(common->pCreateDesc);
    common->pCreateDesc->Device = nullptr;
    common->Shutdown();
    delete device;
    if (lock)
        lock->CreateLock.Unlock();
    // May free the descriptor.
    handle.Reset();
}

} // namespace DeviceCore

// ---- per-device state

DeviceCommon::DeviceCommon(DeviceCreateDesc* createDesc)
    : RefCount(1), CreateDesc(createDesc), pCreateDesc(createDesc), Connected(true)
{
    MessageEmitter = *new DeviceMessageEmitter;
}

DeviceCommon::~DeviceCommon()
{
    if (MessageEmitter)
        MessageEmitter->Shutdown();
    MessageEmitter.Clear();
    Parent.Clear();
    // Dropping this handle may bring the descriptor's handle count down; DestroyDevice holds
    // another for the duration.
    CreateDesc.Reset();
}

// ---- manager

DeviceEnumerator DeviceManager::EnumerateDevices(const DeviceEnumerationFilter&) { return DeviceEnumerator(); }

DeviceCreateDesc* DeviceManagerImpl::NewManagerDesc() { return new DeviceManagerCreateDesc(); }

// The manager is built on its own descriptor, which NewManagerDesc creates before the base class
// is constructed.
DeviceManagerImpl::DeviceManagerImpl() : DeviceImpl<DeviceManager>(NewManagerDesc()) {}

// Factories are detached under the lock. Clearing InManager with release ordering lets another
// manager's AddFactory claim them.
DeviceManagerImpl::~DeviceManagerImpl()
{
    DeviceManagerLock* lock = GetManagerLock();
    {
        Lock::ScopedLock guard(&lock->CreateLock);
        while (!Factories.IsEmpty())
        {
            DeviceFactory* factory = Factories.GetFirst();
            factory->RemovedFromManager();
            Factories.Remove(factory);
            factory->InManager.store(false, std::memory_order_release);
        }
    }
    // Normally done by Shutdown; a manager that never started lands here.
    DeviceManagerImpl::Shutdown();
    HIDManager.Clear();
}

bool DeviceManagerImpl::Initialize(DeviceBase*)
{
    DeviceManagerLock* lock = GetManagerLock();
    if (!lock)
        return false;
    // Publishing the manager is what lets handles create devices and report themselves available.
    lock->Manager.store(this);
    return true;
}

// Manager is cleared first so concurrent handle calls stop using it. Each descriptor is unlinked
// and marked unenumerated. One with no handles is deleted here; the rest are deleted by their last
// DeviceCreateDesc::Release, which now finds no manager.
void DeviceManagerImpl::Shutdown()
{
    DeviceManagerLock* lock = GetManagerLock();
    Lock::ScopedLock guard(&lock->CreateLock);
    lock->Manager.store(nullptr);
    while (!Devices.IsEmpty())
    {
        DeviceCreateDesc* desc = Devices.GetFirst();
        Devices.Remove(desc);
        desc->Enumerated = false;
        if (desc->HandleCount.load() == 0)
            delete desc;
    }
}

void DeviceManagerImpl::AddFactory(DeviceFactory* factory)
{
    if (!factory)
        return;
    Lock::ScopedLock guard(&GetManagerLock()->CreateLock);
    bool free = false;
    // The exchange only succeeds from false, so adding a factory already held by any manager is
    // logged and ignored.
    if (!factory->InManager.compare_exchange_strong(free, true, std::memory_order_acq_rel))
    {
        // A factory serves one manager at a time.
        LogError("TAV::DeviceManager - factory already belongs to a manager.\n");
        return;
    }
    Factories.PushBack(factory);
    factory->AddedToManager(this);
}

DeviceEnumerator DeviceManagerImpl::EnumerateDevices(const DeviceEnumerationFilter& filter)
{
    Lock::ScopedLock guard(&GetManagerLock()->CreateLock);
    // An empty list gives an empty enumerator, whose Next returns false.
    if (Devices.IsEmpty())
        return DeviceEnumerator(DeviceHandle(), DeviceEnumerationFilter(Device_None, true));

    DeviceEnumerator e(DeviceHandle(Devices.GetFirst()), filter);
    // If the first descriptor does not match, Next moves to the first one that does, or leaves the
    // enumerator empty.
    if (!filter.MatchesDesc(*Devices.GetFirst()))
        e.Next();
    return e;
}

// The caller holds CreateLock. An exact match is marked enumerated again, and an added message is
// sent only when it has no device object. Otherwise the first candidate named by MatchDevice gets
// a chance to take over the report. Failing both, a clone with the manager's lock is appended and
// announced. A failed clone gives an empty handle.
DeviceHandle DeviceManagerImpl::AddDeviceLocked(const DeviceCreateDesc& createDesc)
{
    DeviceCreateDesc* candidate = nullptr;
    for (DeviceCreateDesc* desc = Devices.GetFirst(); !Devices.IsNull(desc); desc = Devices.GetNext(desc))
    {
        DeviceCreateDesc* named = nullptr;
        if (desc->MatchDevice(createDesc, &named) == DeviceCreateDesc::Match_Found)
        {
            desc->Enumerated = true;
            DeviceHandle handle(desc);
            if (!desc->Device)
                SendDeviceMessage(GetEmitter(), MessageDeviceStatus(Message_DeviceAdded, this, handle));
            return handle;
        }
        if (named && !candidate)
            candidate = named;
    }

    if (candidate)
    {
        bool newDevice = false;
        if (candidate->UpdateMatchedCandidate(createDesc, &newDevice))
        {
            candidate->Enumerated = true;
            DeviceHandle handle(candidate);
            if (!candidate->Device || newDevice)
                SendDeviceMessage(GetEmitter(), MessageDeviceStatus(Message_DeviceAdded, this, handle));
            return handle;
        }
    }

    DeviceCreateDesc* clone = createDesc.Clone();
    if (!clone)
        return DeviceHandle();
    clone->Lock = GetManagerLock();
    Devices.PushBack(clone);
    clone->Enumerated = true;
    DeviceHandle handle(clone);
    SendDeviceMessage(GetEmitter(), MessageDeviceStatus(Message_DeviceAdded, this, handle));
    return handle;
}

namespace {

// Passes each descriptor a factory reports to AddDeviceLocked and discards the returned handle.
class AddingVisitor : public DeviceFactory::EnumerateVisitor
{
public:
    explicit AddingVisitor(DeviceManagerImpl* manager) : Manager(manager) {}
    void Visit(const DeviceCreateDesc& createDesc) override { Manager->AddDeviceLocked(createDesc); }

private:
    DeviceManagerImpl* Manager;
};

} // namespace

void DeviceManagerImpl::EnumerateFactoryDevices(DeviceFactory* factory)
{
    AddingVisitor visitor(this);
    factory->EnumerateDevices(visitor);
}

void DeviceManagerImpl::EnumerateAllFactoryDevices()
{
    Lock::ScopedLock guard(&GetManagerLock()->CreateLock);

    // Clearing the flags first means any descriptor no factory reports this time stays
    // unenumerated and gets a removed message below.
    for (DeviceCreateDesc* desc = Devices.GetFirst(); !Devices.IsNull(desc); desc = Devices.GetNext(desc))
        desc->Enumerated = false;

    for (DeviceFactory* f = Factories.GetFirst(); !Factories.IsNull(f); f = Factories.GetNext(f))
        EnumerateFactoryDevices(f);

    // The handle on the current descriptor lives across iterations: it is
    // let go only once the successor is held, so a descriptor that is gone
    // is freed after its removed message and never before it is visited.
    DeviceHandle current(Devices.IsNull(Devices.GetFirst()) ? nullptr : Devices.GetFirst());
    while (DeviceCreateDesc* desc = current.GetCreateDesc())
    {
        DeviceCreateDesc* next = Devices.GetNext(desc);
        DeviceHandle keepNext(Devices.IsNull(next) ? nullptr : next);
        // Once current moves past an unenumerated descriptor, its last handle can go; since
        // Enumerated is false, Release then unlinks and deletes it.
        if (!desc->Enumerated)
            SendDeviceMessage(GetEmitter(), MessageDeviceStatus(Message_DeviceRemoved, this, DeviceHandle(desc)));
        // A handler may have taken the successor out of the list.
        if (!keepNext.IsEmpty() && !next->IsLinked())
            keepNext.Reset();
        current = keepNext;
    }
}

// The first factory that accepts the HID device wins; later factories are not asked.
bool DeviceManagerImpl::DetectHIDDevice(const HIDDeviceDesc& desc)
{
    Lock::ScopedLock guard(&GetManagerLock()->CreateLock);
    for (DeviceFactory* f = Factories.GetFirst(); !Factories.IsNull(f); f = Factories.GetNext(f))
        if (f->DetectHIDDevice(this, desc))
            return true;
    return false;
}

// Returns the first matching descriptor; with createdOnly, descriptors without a device object are
// skipped.
DeviceHandle DeviceManagerImpl::FindHIDDevice(const HIDDeviceDesc& hidDesc, bool createdOnly)
{
    Lock::ScopedLock guard(&GetManagerLock()->CreateLock);
    for (DeviceCreateDesc* desc = Devices.GetFirst(); !Devices.IsNull(desc); desc = Devices.GetNext(desc))
        if (desc->MatchHIDDevice(hidDesc) && (!createdOnly || desc->Device))
            return DeviceHandle(desc);
    return DeviceHandle();
}

// Device_None as the type matches descriptors of any type.
DeviceHandle DeviceManagerImpl::FindHIDDeviceByPath(const char* path, DeviceType type)
{
    Lock::ScopedLock guard(&GetManagerLock()->CreateLock);
    for (DeviceCreateDesc* desc = Devices.GetFirst(); !Devices.IsNull(desc); desc = Devices.GetNext(desc))
        if ((type == Device_None || desc->Type == type) && desc->MatchHIDDevicePath(path))
            return DeviceHandle(desc);
    return DeviceHandle();
}

// Checks again under the lock, so two queued creations of one descriptor give one device. The new
// device's count starts at 1, and that reference goes to the caller. It is parented to the given
// device or to the manager. A failed Initialize deletes it, leaving Device null.
DeviceBase* DeviceManagerImpl::CreateDeviceOnManagerThread(DeviceCreateDesc* createDesc, DeviceBase* parent)
{
    Lock::ScopedLock guard(&GetManagerLock()->CreateLock);
    if (createDesc->Device)
    {
        createDesc->Device->AddRef();
        return createDesc->Device;
    }
    DeviceBase* device = createDesc->NewDeviceInstance();
    if (!device)
        return nullptr;
    if (!device->GetDeviceCommon()->Initialize(parent ? parent : this))
    {
        delete device;
        return nullptr;
    }
    createDesc->Device = device;
    return device;
}

// The queued end of DeviceBase::Release; DestroyDevice checks the count again, so a reference
// taken in the meantime keeps the device.
void DeviceManagerImpl::ReleaseDeviceOnManagerThread(DeviceBase* device)
{
    if (device)
        DeviceCore::DestroyDevice(device);
}

} // namespace TAV
