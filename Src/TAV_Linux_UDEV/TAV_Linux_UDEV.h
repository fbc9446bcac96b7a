#pragma once
// libudev, loaded at run time: the functions the HID layer uses.

struct udev;
struct udev_device;
struct udev_enumerate;
struct udev_list_entry;
struct udev_monitor;

namespace TAV { namespace Linux {

// The resolved libudev functions, in the order they are looked up.
struct UDEVFunctions
{
    struct udev* (*udev_new)(void);
    struct udev* (*udev_unref)(struct udev*);
    struct udev_device* (*udev_device_new_from_syspath)(struct udev*, const char*);
    const char* (*udev_device_get_action)(struct udev_device*);
    const char* (*udev_device_get_devnode)(struct udev_device*);
    struct udev_device* (*udev_device_get_parent_with_subsystem_devtype)(struct udev_device*, const char*, const char*);
    const char* (*udev_device_get_sysattr_value)(struct udev_device*, const char*);
    struct udev_device* (*udev_device_unref)(struct udev_device*);
    struct udev_enumerate* (*udev_enumerate_new)(struct udev*);
    int (*udev_enumerate_add_match_subsystem)(struct udev_enumerate*, const char*);
    struct udev_list_entry* (*udev_enumerate_get_list_entry)(struct udev_enumerate*);
    int (*udev_enumerate_scan_devices)(struct udev_enumerate*);
    struct udev_enumerate* (*udev_enumerate_unref)(struct udev_enumerate*);
    const char* (*udev_list_entry_get_name)(struct udev_list_entry*);
    struct udev_list_entry* (*udev_list_entry_get_next)(struct udev_list_entry*);
    struct udev_monitor* (*udev_monitor_new_from_netlink)(struct udev*, const char*);
    int (*udev_monitor_enable_receiving)(struct udev_monitor*);
    int (*udev_monitor_filter_add_match_subsystem_devtype)(struct udev_monitor*, const char*, const char*);
    int (*udev_monitor_get_fd)(struct udev_monitor*);
    struct udev_device* (*udev_monitor_receive_device)(struct udev_monitor*);
    struct udev_monitor* (*udev_monitor_unref)(struct udev_monitor*);
};

// The process-wide table; valid once LoadUDEVSymbols has returned true.
extern UDEVFunctions UDEV;

// Opens "libudev.so.1" (then "libudev.so.0") and resolves all 21 functions.
// True once loaded; later calls return at once.
bool LoadUDEVSymbols();

// Test hooks: other library names to open instead of the system's, and a
// way to forget a loaded library so the next load starts over. Null names
// restore the defaults.
void SetUDEVLibraryNamesForTesting(const char* first, const char* second);
void UnloadUDEVSymbolsForTesting();

}} // namespace TAV::Linux
