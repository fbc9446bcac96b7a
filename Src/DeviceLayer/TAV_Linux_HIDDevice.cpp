/*
 * Connects hidraw nodes to the device thread: a HIDDeviceManager lists present hidraw devices
 * through udev and watches a udev monitor for add and remove events, and each HIDDevice owns one
 * open node. Every open, close, read and ioctl call goes through a replaceable table of functions
 * that defaults to libc. An opened device registers its descriptor and itself as a ticks notifier
 * with the device thread; its OnEvent reads one input report into ReadBuffer and hands it to the
 * Handler. Monitor events are offered to each open device through OnDeviceNotify, and an add that
 * no device claims goes to DevManager->DetectHIDDevice. DeviceFd is read and changed only under
 * FdLock.
 */
#include "DeviceLayer/TAV_Linux_HIDDevice.h"

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"
#include "TAV_Linux_UDEV/TAV_Linux_UDEV.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace TAV { namespace Linux {

// ---- hidraw calls

namespace {

int LibcOpen(const char* path, int flags) { return ::open(path, flags); }
int LibcClose(int fd) { return ::close(fd); }
ssize_t LibcRead(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
int LibcIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

// The default table; SetHIDRawFunctions replaces the pointer to it, and passing null restores it.
const HIDRawFunctions LibcFunctions = {LibcOpen, LibcClose, LibcRead, LibcIoctl};
const HIDRawFunctions* CurrentFunctions = &LibcFunctions;

const HIDRawFunctions& Raw() { return *CurrentFunctions; }

// Read-write so that feature reports can be sent as well as fetched; O_CLOEXEC keeps the node out
// of child processes.
const int OpenFlags = O_RDWR | O_CLOEXEC;

// Calls visit(device) for every hidraw device udev lists, releasing each
// after its visit; false when the list cannot be made.
template <class Visit>
bool ForEachHidraw(udev* context, Visit visit)
{
    udev_enumerate* enumerate = UDEV.udev_enumerate_new(context);
    if (!enumerate)
        return false;
    // Only the hidraw subsystem is listed; an entry whose syspath no longer resolves to a device
    // is skipped.
    UDEV.udev_enumerate_add_match_subsystem(enumerate, "hidraw");
    UDEV.udev_enumerate_scan_devices(enumerate);

    for (udev_list_entry* entry = UDEV.udev_enumerate_get_list_entry(enumerate); entry;
         entry = UDEV.udev_list_entry_get_next(entry))
    {
        udev_device* hid = UDEV.udev_device_new_from_syspath(context, UDEV.udev_list_entry_get_name(entry));
        if (!hid)
            continue;
        visit(hid);
        UDEV.udev_device_unref(hid);
    }
    UDEV.udev_enumerate_unref(enumerate);
    return true;
}

} // namespace

const HIDRawFunctions& GetHIDRawFunctions() { return *CurrentFunctions; }

void SetHIDRawFunctions(const HIDRawFunctions* functions)
{
    CurrentFunctions = functions ? functions : &LibcFunctions;
}

// ---- device

HIDDevice::HIDDevice(HIDDeviceManager* manager)
    : InMinimalMode(false), HIDManager(manager), DeviceFd(-1), Registered(false)
{
    std::memset(ReadBuffer, 0, sizeof(ReadBuffer));
}

HIDDevice::~HIDDevice()
{
    // In minimal mode the destructor neither unregisters nor closes anything.
    if (InMinimalMode)
        return;
    // Registered becomes true only after a successful HIDInitialize, so a device whose open failed
    // does not try to leave lists it never joined.
    if (Registered)
    {
        if (DeviceManagerThread* thread = HIDManager->GetThread())
            thread->RemoveTicksNotifier(this);
        HIDManager->RemoveOpenDevice(this);
    }
    if (IsOpen())
        CloseDescriptor();
    LogText("TAV::Linux::HIDDevice - HIDShutdown '%s'\n", DevDesc.Path.ToCStr());
}

bool HIDDevice::IsOpen()
{
    Lock::ScopedLock guard(&FdLock);
    return DeviceFd >= 0;
}

bool HIDDevice::HIDInitialize(const String& path)
{
    // Only a device that opened joins the tick notifiers and the open-device list.
    if (!OpenPath(path))
    {
        LogError("TAV::Linux::HIDDevice - Failed to open HIDDevice: %s", path.ToCStr());
        return false;
    }
    if (DeviceManagerThread* thread = HIDManager->GetThread())
        thread->AddTicksNotifier(this);
    HIDManager->AddOpenDevice(this);
    Registered = true;
    LogText("TAV::Linux::HIDDevice - Opened '%s'\n                    Manufacturer:'%s'  Product:'%s'  Serial#:'%s'\n",
            DevDesc.Path.ToCStr(), DevDesc.Manufacturer.ToCStr(), DevDesc.Product.ToCStr(),
            DevDesc.SerialNumber.ToCStr());
    return true;
}

bool HIDDevice::OpenPath(const String& path)
{
    HIDDeviceDesc desc;
    // A node without a USB parent or without a serial string yields no descriptor and is therefore
    // not opened.
    if (!HIDManager->GetDescriptorFromPath(path.ToCStr(), &desc))
        return false;

    int fd = Raw().Open(path.ToCStr(), OpenFlags);
    if (fd < 0)
        return false;

    // The report descriptor is not interpreted; reading it checks the node.
    int descSize = 0;
    // Zeroed, so size and contents start at 0.
    hidraw_report_descriptor* reportDesc = static_cast<hidraw_report_descriptor*>(std::calloc(1, sizeof(hidraw_report_descriptor)));
    bool ok = reportDesc && Raw().Ioctl(fd, HIDIOCGRDESCSIZE, &descSize) >= 0;
    if (ok)
    {
        // Clamped so the kernel is never asked for more than the structure holds: a reported size
        // of 5000 becomes HID_MAX_DESCRIPTOR_SIZE.
        if (descSize < 0)
            descSize = 0;
        if (descSize > HID_MAX_DESCRIPTOR_SIZE)
            descSize = HID_MAX_DESCRIPTOR_SIZE;
        reportDesc->size = UInt32(descSize);
        ok = Raw().Ioctl(fd, HIDIOCGRDESC, reportDesc) >= 0;
    }
    std::free(reportDesc);
    if (!ok)
    {
        Raw().Close(fd);
        return false;
    }

    DeviceManagerThread* thread = HIDManager->GetThread();
    {
        Lock::ScopedLock guard(&FdLock);
        // DeviceFd is set before the descriptor joins the poll list, so OnEvent already recognises
        // the first event on it.
        DeviceFd = fd;
    }
    DevDesc = desc;
    // If there is no thread or it refuses the descriptor, the node is closed and DeviceFd reset
    // under the lock.
    if (!thread || !thread->AddSelectFd(this, fd))
    {
        Lock::ScopedLock guard(&FdLock);
        Raw().Close(fd);
        DeviceFd = -1;
        return false;
    }
    return true;
}

void HIDDevice::CloseDescriptor()
{
    int fd;
    {
        Lock::ScopedLock guard(&FdLock);
        fd = DeviceFd;
        if (fd < 0)
            return;
        // Leaves the poll list before it is closed, all while FdLock is held, so OnEvent cannot
        // match a number that is already released.
        if (DeviceManagerThread* thread = HIDManager->GetThread())
            thread->RemoveSelectFd(this, fd);
        Raw().Close(fd);
        DeviceFd = -1;
    }
    LogText("TAV::Linux::HIDDevice - HID Device Closed '%s'\n", DevDesc.Path.ToCStr());
}

bool HIDDevice::GetFeatureReport(UInt8* data, UInt32 length)
{
    if (!data || length == 0)
        return false;
    Lock::ScopedLock guard(&FdLock);
    if (DeviceFd < 0)
        return false;
    // The request encodes length; data[0] carries the report id and r is the number of bytes
    // returned.
    int r = Raw().Ioctl(DeviceFd, HIDIOCGFEATURE(length), data);
    if (r < 0 || UInt32(r) < length)
    {
        // A short reply must not leave the caller reading stale bytes.
        if (r >= 0)
            std::memset(data + 1, 0, length - 1);
        LogError("[HIDDevice] GetFeatureReport %d failed\n", int(data[0]));
        return false;
    }
    return true;
}

bool HIDDevice::SetFeatureReport(UInt8* data, UInt32 length)
{
    if (!data || length == 0)
        return false;
    Lock::ScopedLock guard(&FdLock);
    if (DeviceFd < 0)
        return false;
    UInt8* send = data;
    UInt32 sendLength = length;
    // With id 0 and length 9, only the 8 bytes from data+1 are passed to the ioctl.
    if (data[0] == 0)
    {
        // No report id: the id byte does not go on the wire.
        send = data + 1;
        sendLength = length - 1;
    }
    int r = Raw().Ioctl(DeviceFd, HIDIOCSFEATURE(sendLength), send);
    if (r < 0)
    {
        LogError("[HIDDevice] SetFeatureReport %d failed\n", int(send[0]));
        return false;
    }
    return true;
}

void HIDDevice::OnEvent(int, int fd)
{
    {
        // An event for a descriptor that is no longer ours (closed and its
        // number reused) is not about this device.
        Lock::ScopedLock guard(&FdLock);
        if (fd < 0 || fd != DeviceFd)
            return;
    }
    // One read returns one report, so the handler gets exactly the bytes read, up to
    // ReadBufferSize.
    ssize_t bytes = Raw().Read(fd, ReadBuffer, ReadBufferSize);
    if (bytes < 0)
    {
        LogError("TAV::Linux::HIDDevice - Lost connection to '%s'\n", DevDesc.Path.ToCStr());
        // A failed read closes the node; it is opened again only when a udev add event reaches
        // OnDeviceNotify.
        CloseDescriptor();
        return;
    }
    if (Handler)
        Handler->OnInputReport(ReadBuffer, UInt32(bytes));
}

double HIDDevice::OnTicks(double tickSeconds)
{
    // 1000 s is the answer when there is no handler, so an idle device barely shortens the poll
    // time-out.
    return Handler ? Handler->OnTicks(tickSeconds) : 1000.0;
}

bool HIDDevice::OnDeviceNotify(MessageType type, const HIDDeviceDesc& desc, bool* error)
{
    if (error)
        *error = false;

    if (type == Message_DeviceRemoved)
    {
        // Paths are compared case-insensitively; only the device on that node claims the removal.
        if (String::CompareNoCase(DevDesc.Path.ToCStr(), desc.Path.ToCStr()) != 0)
            return false;
        CloseDescriptor();
        if (Handler)
            Handler->OnDeviceMessage(HIDDeviceMessage_DeviceRemoved);
        return true;
    }

    if (type != Message_DeviceAdded)
        return false;

    // Only events about this very device are ours; others go to the factories.
    if (desc.VendorId != DevDesc.VendorId || desc.ProductId != DevDesc.ProductId ||
        desc.SerialNumber != DevDesc.SerialNumber)
        return false;

    if (IsOpen())
        return true; // already open: nothing to do

    if (OpenPath(desc.Path))
    {
        LogText("TAV::Linux::HIDDevice - Reopened device '%s'\n", desc.Path.ToCStr());
        if (Handler)
            Handler->OnDeviceMessage(HIDDeviceMessage_DeviceAdded);
    }
    else
    {
        LogError("TAV::Linux::HIDDevice - Failed to reopen a device '%s' that was re-added.\n", desc.Path.ToCStr());
        if (error)
            *error = true;
    }
    // The add is claimed even when the reopen fails, and the error flag tells the caller about the
    // failure.
    return true;
}

// ---- manager

HIDDeviceManager::HIDDeviceManager(DeviceManager* manager)
    : DevManager(manager), Udev(nullptr), Monitor(nullptr), MonitorFd(-1)
{
}

// Shutdown nulls every pointer it releases, so calling it here after an explicit Shutdown releases
// nothing twice.
HIDDeviceManager::~HIDDeviceManager() { Shutdown(); }

HIDDeviceManager* HIDDeviceManager::Create(DeviceManager* manager)
{
    if (!System::IsInitialized() || !manager)
        return nullptr;
    HIDDeviceManager* hid = new HIDDeviceManager(manager);
    if (!hid)
        return nullptr;
    if (!hid->Initialize())
    {
        hid->Release();
        return nullptr;
    }
    return hid;
}

bool HIDDeviceManager::Initialize()
{
    if (!LoadUDEVSymbols())
    {
        LogError("TAV::Linux::HIDDeviceManager - libudev could not be loaded.\n");
        return false;
    }
    Udev = UDEV.udev_new();
    if (!Udev)
        return false;
    return InitializeMonitor();
}

bool HIDDeviceManager::InitializeMonitor()
{
    // Returns at once when the monitor already exists, so GetDescriptorFromPath and Enumerate can
    // call it every time.
    if (Monitor)
        return true;
    if (!Udev)
        return false;

    udev_monitor* monitor = UDEV.udev_monitor_new_from_netlink(Udev, "udev");
    if (!monitor)
        return false;
    // Receives events that udev has already processed, filtered to the hidraw subsystem with any
    // devtype.
    UDEV.udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr);
    if (UDEV.udev_monitor_enable_receiving(monitor) != 0)
    {
        UDEV.udev_monitor_unref(monitor);
        return false;
    }
    int fd = UDEV.udev_monitor_get_fd(monitor);
    if (fd < 0)
    {
        UDEV.udev_monitor_unref(monitor);
        return false;
    }
    DeviceManagerThread* thread = GetThread();
    // Without a thread the monitor is released and Monitor stays null, so a later call tries
    // again.
    if (!thread || !thread->AddSelectFd(this, fd))
    {
        // The monitor owns its descriptor and closes it.
        UDEV.udev_monitor_unref(monitor);
        return false;
    }
    Monitor = monitor;
    MonitorFd = fd;
    return true;
}

void HIDDeviceManager::Shutdown()
{
    // Logs only when something was running, so a second call stays silent.
    bool wasRunning = Udev != nullptr || Monitor != nullptr;
    if (Monitor)
    {
        // Out of the poll list first, so the thread never polls a closed
        // (and perhaps reused) descriptor.
        if (DeviceManagerThread* thread = GetThread())
            thread->RemoveSelectFd(this, MonitorFd);
        MonitorFd = -1;
        UDEV.udev_monitor_unref(Monitor);
        Monitor = nullptr;
    }
    if (Udev)
    {
        UDEV.udev_unref(Udev);
        Udev = nullptr;
    }
    if (wasRunning)
        LogText("TAV::Linux::HIDDeviceManager - shutting down.\n");
}

void HIDDeviceManager::RemoveOpenDevice(HIDDevice* device)
{
    for (UPInt i = 0; i < OpenDevices.GetSize(); i++)
    {
        if (OpenDevices[i] == device)
        {
            OpenDevices.RemoveAt(i);
            return;
        }
    }
}

UInt16 HIDDeviceManager::GetHexAttribute(udev_device* device, const char* key)
{
    const char* text = UDEV.udev_device_get_sysattr_value(device, key);
    if (!text)
        return 0;
    // Parses the text in base 16: "1a2b" gives 0x1a2b; text that does not parse gives 0, and
    // values above 0xFFFF keep only their low 16 bits.
    return UInt16(std::strtol(text, nullptr, 16));
}

bool HIDDeviceManager::GetFullDesc(udev_device* usbParent, HIDDeviceDesc* desc)
{
    desc->VendorId = GetHexAttribute(usbParent, "idVendor");
    desc->ProductId = GetHexAttribute(usbParent, "idProduct");
    desc->VersionNumber = GetHexAttribute(usbParent, "bcdDevice");

    const char* serial = UDEV.udev_device_get_sysattr_value(usbParent, "serial");
    // The ids are filled even when the serial is missing, but the call then returns false;
    // manufacturer and product are optional.
    if (!serial)
        return false;
    desc->SerialNumber = serial;
    if (const char* manufacturer = UDEV.udev_device_get_sysattr_value(usbParent, "manufacturer"))
        desc->Manufacturer = manufacturer;
    if (const char* product = UDEV.udev_device_get_sysattr_value(usbParent, "product"))
        desc->Product = product;
    return true;
}

bool HIDDeviceManager::GetDescriptorFromPath(const char* devNodePath, HIDDeviceDesc* desc)
{
    if (!devNodePath || !InitializeMonitor())
        return false;

    bool found = false;
    // Node paths must match exactly; found reflects the last node that matched.
    ForEachHidraw(Udev, [&](udev_device* hid) {
        const char* node = UDEV.udev_device_get_devnode(hid);
        if (!node || std::strcmp(node, devNodePath) != 0)
            return;
        udev_device* parent = UDEV.udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_device");
        if (!parent)
            return;
        HIDDeviceDesc candidate;
        candidate.Path = devNodePath;
        found = GetFullDesc(parent, &candidate);
        if (found)
            *desc = candidate;
    });
    return found;
}

bool HIDDeviceManager::Enumerate(HIDEnumerateVisitor* visitor)
{
    if (!visitor || !InitializeMonitor())
        return false;

    return ForEachHidraw(Udev, [&](udev_device* hid) {
        const char* node = UDEV.udev_device_get_devnode(hid);
        udev_device* parent = UDEV.udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_device");
        // Nodes without a USB parent are dropped first, then the visitor filters by vendor and
        // product before any strings are read.
        if (!parent || !node)
            return;
        HIDDeviceDesc desc;
        desc.VendorId = GetHexAttribute(parent, "idVendor");
        desc.ProductId = GetHexAttribute(parent, "idProduct");
        desc.VersionNumber = GetHexAttribute(parent, "bcdDevice");
        if (!visitor->MatchVendorProduct(desc.VendorId, desc.ProductId))
            return;
        desc.Path = node;
        // A device without a serial string is still offered.
        GetFullDesc(parent, &desc);

        DeviceHandle existing = DevManager->FindHIDDevice(desc, true);
        if (!existing.IsEmpty())
        {
            // Created and still present: keep it, do not reopen the node.
            existing.GetCreateDesc()->Enumerated = true;
            return;
        }
        // Opened and closed at once with the same flags to check that the node can be opened
        // before it is offered.
        int fd = Raw().Open(node, OpenFlags);
        if (fd >= 0)
        {
            Raw().Close(fd);
            visitor->Visit(desc);
        }
    });
}

TAV::HIDDevice* HIDDeviceManager::Open(const String& path)
{
    HIDDevice* device = new HIDDevice(this);
    if (!device)
        return nullptr;
    if (!device->HIDInitialize(path))
    {
        // Release drops the creation reference; since Registered is still false, the destructor
        // unregisters nothing.
        device->Release();
        return nullptr;
    }
    return device;
}

void HIDDeviceManager::OnEvent(int, int fd)
{
    // Only this manager's monitor descriptor is handled; an event for any other number is ignored.
    if (!Monitor || fd != MonitorFd)
        return;
    udev_device* hid = UDEV.udev_monitor_receive_device(Monitor);
    if (!hid)
        return;

    const char* node = UDEV.udev_device_get_devnode(hid);
    const char* action = UDEV.udev_device_get_action(hid);

    HIDDeviceDesc desc;
    // An event without a node keeps an empty path and stays Message_None, so it is only released.
    desc.Path = node ? node : "";
    MessageType type = Message_None;
    if (node && action && std::strcmp(action, "add") == 0)
    {
        udev_device* parent = UDEV.udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_device");
        if (parent)
        {
            // An add without a USB parent is skipped; one without a serial is still reported as an
            // add.
            GetFullDesc(parent, &desc);
            type = Message_DeviceAdded;
        }
    }
    else if (node && action && std::strcmp(action, "remove") == 0)
    {
        type = Message_DeviceRemoved;
    }

    if (type != Message_None)
    {
        bool claimed = false;
        // The first device that claims the event ends the loop; the error flag is not looked at
        // here.
        for (UPInt i = 0; i < OpenDevices.GetSize() && !claimed; i++)
        {
            bool error = false;
            claimed = OpenDevices[i]->OnDeviceNotify(type, desc, &error);
        }
        // An unclaimed removal is dropped, while an unclaimed add goes to the factories for
        // detection.
        if (!claimed && type == Message_DeviceAdded)
            DevManager->DetectHIDDevice(desc);
    }
    UDEV.udev_device_unref(hid);
}

}} // namespace TAV::Linux
