// A small stand-in for libudev, loaded by the device layer's udev loader in
// tests. It serves a fixture of hidraw nodes with USB parents and a monitor
// whose descriptor (an eventfd) a test fires to queue add and remove events.

#include "FakeUdevControl.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

// A fixture node keyed by SysPath. An empty DevNode is reported as null. Attributes are the values
// handed to the USB parent.
struct FakeNode
{
    std::string SysPath;
    std::string DevNode;
    bool HasUsbParent = false;
    std::map<std::string, std::string> Attributes;
};

struct udev
{
    // Starts at 1. udev_unref frees the object when the count reaches zero.
    int RefCount = 1;
};

struct udev_device
{
    FakeNode Node;
    std::string Action;
    udev_device* Parent = nullptr; // owned by the child, as in the real library
    // Marks a parent, so udev_device_unref leaves it alone. FreeDevice deletes it together with
    // its child.
    bool IsParent = false;
};

struct udev_list_entry
{
    std::string Name;
    // Entries form a singly linked list through Next. The enumerate object's vector owns them.
    udev_list_entry* Next = nullptr;
};

struct udev_enumerate
{
    std::vector<udev_list_entry*> Entries;
    bool Scanned = false;
};

struct udev_monitor
{
    int Fd = -1;
    bool Receiving = false;
};

namespace {

// Guards Nodes, Events, ActiveMonitor and LiveObjects. Tests call the control functions on their
// own thread while the device layer calls the library functions on its thread.
std::mutex FixtureMutex;
std::map<std::string, FakeNode> Nodes;
// Queued events are owned here until udev_monitor_receive_device hands one out. After that the
// caller frees it with udev_device_unref.
std::deque<udev_device*> Events;
// The most recently created monitor. Queued events signal its eventfd.
udev_monitor* ActiveMonitor = nullptr;
// Counts contexts, enumerations, monitors and devices. A device with its parent counts as one.
// Tests read it through fakeudev_live_objects to find leaks.
int LiveObjects = 0;

// Callers hold FixtureMutex, since the counter changes here. The parent receives only the
// attribute map, with no path or devnode.
udev_device* MakeDevice(const FakeNode& node, const char* action)
{
    udev_device* d = new udev_device;
    d->Node = node;
    d->Action = action ? action : "";
    if (node.HasUsbParent)
    {
        d->Parent = new udev_device;
        d->Parent->IsParent = true;
        d->Parent->Node.Attributes = node.Attributes;
    }
    LiveObjects++;
    return d;
}

void FreeDevice(udev_device* d)
{
    delete d->Parent;
    delete d;
    LiveObjects--;
}

} // namespace

extern "C" {

// ---- control interface for tests

void fakeudev_reset()
{
    std::lock_guard<std::mutex> g(FixtureMutex);
    Nodes.clear();
    // The queue is emptied, but an eventfd count already raised stays. A monitor woken for a
    // cleared event then finds the queue empty and returns null.
    for (udev_device* d : Events)
        FreeDevice(d);
    Events.clear();
}

void fakeudev_add_node(const char* syspath, const char* devnode, int hasUsbParent, const char* idVendor,
                       const char* idProduct, const char* bcdDevice, const char* serial, const char* manufacturer,
                       const char* product)
{
    std::lock_guard<std::mutex> g(FixtureMutex);
    FakeNode node;
    node.SysPath = syspath;
    node.DevNode = devnode ? devnode : "";
    node.HasUsbParent = hasUsbParent != 0;
    // Null values are left out, so udev_device_get_sysattr_value returns null for them. Re-adding
    // a syspath replaces the earlier node.
    auto put = [&](const char* key, const char* value) {
        if (value)
            node.Attributes[key] = value;
    };
    put("idVendor", idVendor);
    put("idProduct", idProduct);
    put("bcdDevice", bcdDevice);
    put("serial", serial);
    put("manufacturer", manufacturer);
    put("product", product);
    Nodes[syspath] = node;
}

void fakeudev_remove_node(const char* syspath)
{
    std::lock_guard<std::mutex> g(FixtureMutex);
    // Queued events keep their own copies of the node.
    Nodes.erase(syspath);
}

int fakeudev_queue_event(const char* action, const char* syspath)
{
    std::lock_guard<std::mutex> g(FixtureMutex);
    FakeNode node;
    auto it = Nodes.find(syspath);
    if (it != Nodes.end())
        node = it->second;
    else
        node.SysPath = syspath; // a removal of a node already gone keeps only its path
    if (std::strcmp(action, "remove") == 0 && it == Nodes.end())
        return -1;
    Events.push_back(MakeDevice(node, action));
    // Without a monitor the event stays queued, but the caller gets -1.
    if (!ActiveMonitor)
        return -1;
    uint64_t one = 1;
    // Each event adds one to the eventfd counter. In semaphore mode each read then takes exactly
    // one.
    return write(ActiveMonitor->Fd, &one, sizeof(one)) == sizeof(one) ? 0 : -1;
}

int fakeudev_live_objects()
{
    std::lock_guard<std::mutex> g(FixtureMutex);
    return LiveObjects;
}

int fakeudev_monitor_fd()
{
    std::lock_guard<std::mutex> g(FixtureMutex);
    return ActiveMonitor ? ActiveMonitor->Fd : -1;
}

// ---- the library's functions

udev* udev_new(void)
{
    std::lock_guard<std::mutex> g(FixtureMutex);
    LiveObjects++;
    return new udev;
}

udev* udev_unref(udev* u)
{
    // Returns null in every case. The lock is taken only for the free.
    if (u && --u->RefCount == 0)
    {
        std::lock_guard<std::mutex> g(FixtureMutex);
        delete u;
        LiveObjects--;
    }
    return nullptr;
}

udev_device* udev_device_new_from_syspath(udev*, const char* syspath)
{
    std::lock_guard<std::mutex> g(FixtureMutex);
    // A null or unknown path returns null. Otherwise the caller gets a fresh device with no
    // action.
    auto it = syspath ? Nodes.find(syspath) : Nodes.end();
    if (it == Nodes.end())
        return nullptr;
    return MakeDevice(it->second, nullptr);
}

const char* udev_device_get_action(udev_device* d)
{
    return d && !d->Action.empty() ? d->Action.c_str() : nullptr;
}

const char* udev_device_get_devnode(udev_device* d)
{
    return d && !d->Node.DevNode.empty() ? d->Node.DevNode.c_str() : nullptr;
}

udev_device* udev_device_get_parent_with_subsystem_devtype(udev_device* d, const char* subsystem, const char* devtype)
{
    // A parent is returned only for the usb/usb_device pair. It belongs to the child and must not
    // outlive it.
    if (!d || !subsystem || !devtype || std::strcmp(subsystem, "usb") != 0 || std::strcmp(devtype, "usb_device") != 0)
        return nullptr;
    return d->Parent;
}

const char* udev_device_get_sysattr_value(udev_device* d, const char* key)
{
    if (!d || !key)
        return nullptr;
    auto it = d->Node.Attributes.find(key);
    return it == d->Node.Attributes.end() ? nullptr : it->second.c_str();
}

udev_device* udev_device_unref(udev_device* d)
{
    // Unreferencing a parent does nothing, since the child frees it.
    if (d && !d->IsParent)
    {
        std::lock_guard<std::mutex> g(FixtureMutex);
        FreeDevice(d);
    }
    return nullptr;
}

udev_enumerate* udev_enumerate_new(udev*)
{
    std::lock_guard<std::mutex> g(FixtureMutex);
    LiveObjects++;
    return new udev_enumerate;
}

int udev_enumerate_add_match_subsystem(udev_enumerate*, const char* subsystem)
{
    // Only "hidraw" is accepted, but the match is not stored. Scanning lists every fixture node.
    return subsystem && std::strcmp(subsystem, "hidraw") == 0 ? 0 : -1;
}

udev_list_entry* udev_enumerate_get_list_entry(udev_enumerate* e)
{
    return e && !e->Entries.empty() ? e->Entries.front() : nullptr;
}

int udev_enumerate_scan_devices(udev_enumerate* e)
{
    if (!e)
        return -1;
    std::lock_guard<std::mutex> g(FixtureMutex);
    // Nodes is a std::map, so entries come out in syspath order. A second scan appends again and
    // links onto the previous tail.
    for (auto& kv : Nodes)
    {
        udev_list_entry* entry = new udev_list_entry;
        entry->Name = kv.first;
        if (!e->Entries.empty())
            e->Entries.back()->Next = entry;
        e->Entries.push_back(entry);
    }
    e->Scanned = true;
    return 0;
}

udev_enumerate* udev_enumerate_unref(udev_enumerate* e)
{
    if (e)
    {
        std::lock_guard<std::mutex> g(FixtureMutex);
        for (udev_list_entry* entry : e->Entries)
            delete entry;
        delete e;
        LiveObjects--;
    }
    return nullptr;
}

const char* udev_list_entry_get_name(udev_list_entry* entry) { return entry ? entry->Name.c_str() : nullptr; }

udev_list_entry* udev_list_entry_get_next(udev_list_entry* entry) { return entry ? entry->Next : nullptr; }

udev_monitor* udev_monitor_new_from_netlink(udev*, const char* name)
{
    if (!name || std::strcmp(name, "udev") != 0)
        return nullptr;
    std::lock_guard<std::mutex> g(FixtureMutex);
    udev_monitor* m = new udev_monitor;
    // Non-blocking, so an unsignalled read fails instead of waiting. Semaphore mode makes each
    // read consume one event.
    m->Fd = eventfd(0, EFD_NONBLOCK | EFD_SEMAPHORE | EFD_CLOEXEC);
    // A newer monitor takes over as the one that queued events signal.
    ActiveMonitor = m;
    LiveObjects++;
    return m;
}

int udev_monitor_enable_receiving(udev_monitor* m)
{
    // Fails when eventfd could not be created.
    if (!m || m->Fd < 0)
        return -1;
    m->Receiving = true;
    return 0;
}

int udev_monitor_filter_add_match_subsystem_devtype(udev_monitor* m, const char*, const char*)
{
    // The filter is ignored, so every queued event is delivered.
    return m ? 0 : -1;
}

int udev_monitor_get_fd(udev_monitor* m) { return m ? m->Fd : -1; }

udev_device* udev_monitor_receive_device(udev_monitor* m)
{
    if (!m)
        return nullptr;
    uint64_t value = 0;
    // No pending count means no event, so null is returned without blocking. The lock is taken
    // only after the read.
    if (read(m->Fd, &value, sizeof(value)) != sizeof(value))
        return nullptr;
    std::lock_guard<std::mutex> g(FixtureMutex);
    if (Events.empty())
        return nullptr;
    udev_device* d = Events.front();
    Events.pop_front();
    return d;
}

#ifndef FAKEUDEV_WITHOUT_MONITOR_UNREF
// Compiled out when FAKEUDEV_WITHOUT_MONITOR_UNREF is defined, so the library then has no
// udev_monitor_unref. Unreferencing a monitor that is no longer active leaves the queue alone.
udev_monitor* udev_monitor_unref(udev_monitor* m)
{
    if (m)
    {
        std::lock_guard<std::mutex> g(FixtureMutex);
        if (m->Fd >= 0)
            close(m->Fd);
        if (ActiveMonitor == m)
        {
            ActiveMonitor = nullptr;
            // Events the monitor never received go with it, as with a real one.
            for (udev_device* d : Events)
                FreeDevice(d);
            Events.clear();
        }
        delete m;
        LiveObjects--;
    }
    return nullptr;
}
#endif

} // extern "C"
