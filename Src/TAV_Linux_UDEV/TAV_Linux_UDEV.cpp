/*
 * Loads libudev at run time with dlopen and fills the process-wide UDEV function table, so the
 * program does not link against the library. LoadUDEVSymbols tries the first library name, then
 * the second, resolves every symbol into a local table and copies it into UDEV only when all
 * lookups succeed. A missing symbol closes the handle and leaves UDEV as it was. One mutex
 * serialises loading with the two test hooks, which change the names to open, or close the library
 * and zero the table so the next load starts over.
 */
#include "TAV_Linux_UDEV/TAV_Linux_UDEV.h"

#include "Foundation/TAV_Log.h"

#include <dlfcn.h>
#include <mutex>

namespace TAV { namespace Linux {

// All null until a load succeeds; the test unload sets it back to all null.
UDEVFunctions UDEV = {};

namespace {

const char* const DefaultNames[2] = {"libudev.so.1", "libudev.so.0"};
// The names actually opened. The test hook can repoint them, and a null second entry skips the
// fallback dlopen.
const char* LibraryNames[2] = {DefaultNames[0], DefaultNames[1]};

std::mutex LoadMutex;
// Kept only so the test unload can dlclose it; nothing else here closes a loaded library.
void* LibraryHandle = nullptr;
bool Loaded = false;

struct SymbolSlot
{
    const char* Name;
    void** Target;
};

// Gives the address of a function-pointer field as void**, so the loop can store each dlsym result
// through one slot type.
template <class F>
void** Slot(F*& f) { return reinterpret_cast<void**>(&f); }

} // namespace

bool LoadUDEVSymbols()
{
    std::lock_guard<std::mutex> guard(LoadMutex);
    // The flag is checked under the lock, so callers racing on the first load open the library
    // only once.
    if (Loaded)
        return true;

    void* handle = dlopen(LibraryNames[0], RTLD_LAZY | RTLD_GLOBAL);
    if (!handle && LibraryNames[1])
        handle = dlopen(LibraryNames[1], RTLD_LAZY | RTLD_GLOBAL);
    if (!handle)
        return false;

    // Filled locally so that a failure part-way through never leaves UDEV half populated.
    UDEVFunctions table = {};
    const SymbolSlot slots[] = {
        {"udev_new", Slot(table.udev_new)},
        {"udev_unref", Slot(table.udev_unref)},
        {"udev_device_new_from_syspath", Slot(table.udev_device_new_from_syspath)},
        {"udev_device_get_action", Slot(table.udev_device_get_action)},
        {"udev_device_get_devnode", Slot(table.udev_device_get_devnode)},
        {"udev_device_get_parent_with_subsystem_devtype", Slot(table.udev_device_get_parent_with_subsystem_devtype)},
        {"udev_device_get_sysattr_value", Slot(table.udev_device_get_sysattr_value)},
        {"udev_device_unref", Slot(table.udev_device_unref)},
        {"udev_enumerate_new", Slot(table.udev_enumerate_new)},
        {"udev_enumerate_add_match_subsystem", Slot(table.udev_enumerate_add_match_subsystem)},
        {"udev_enumerate_get_list_entry", Slot(table.udev_enumerate_get_list_entry)},
        {"udev_enumerate_scan_devices", Slot(table.udev_enumerate_scan_devices)},
        {"udev_enumerate_unref", Slot(table.udev_enumerate_unref)},
        {"udev_list_entry_get_name", Slot(table.udev_list_entry_get_name)},
        {"udev_list_entry_get_next", Slot(table.udev_list_entry_get_next)},
        {"udev_monitor_new_from_netlink", Slot(table.udev_monitor_new_from_netlink)},
        {"udev_monitor_enable_receiving", Slot(table.udev_monitor_enable_receiving)},
        {"udev_monitor_filter_add_match_subsystem_devtype", Slot(table.udev_monitor_filter_add_match_subsystem_devtype)},
        {"udev_monitor_get_fd", Slot(table.udev_monitor_get_fd)},
        {"udev_monitor_receive_device", Slot(table.udev_monitor_receive_device)},
        {"udev_monitor_unref", Slot(table.udev_monitor_unref)},
    };

    for (const SymbolSlot& s : slots)
    {
        // Clearing the error first ties any later dlerror text to this dlsym; a null symbol is
        // treated as missing too.
        dlerror();
        void* sym = dlsym(handle, s.Name);
        const char* err = dlerror();
        if (err || !sym)
        {
            LogError("TAV::Linux::LoadUDEVSymbols - missing '%s'\n", s.Name);
            dlclose(handle);
            return false;
        }
        *s.Target = sym;
    }

    UDEV = table;
    LibraryHandle = handle;
    Loaded = true;
    return true;
}

void SetUDEVLibraryNamesForTesting(const char* first, const char* second)
{
    std::lock_guard<std::mutex> guard(LoadMutex);
    LibraryNames[0] = first ? first : DefaultNames[0];
    // A null first restores both defaults; otherwise second is taken as given, so a null second
    // turns off the fallback name.
    LibraryNames[1] = first ? second : DefaultNames[1];
}

void UnloadUDEVSymbolsForTesting()
{
    std::lock_guard<std::mutex> guard(LoadMutex);
    if (LibraryHandle)
        dlclose(LibraryHandle);
    LibraryHandle = nullptr;
    Loaded = false;
    UDEV = UDEVFunctions();
}

}} // namespace TAV::Linux
