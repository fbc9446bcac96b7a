#pragma once
// Simulated USB HID devices behind the device layer's hidraw calls. A node
// opened by the layer becomes one end of a SOCK_SEQPACKET socket pair: the
// real poll loop runs on it and each read yields one input report. Feature
// ioctls are answered from a table of reports (GET returns bytes, SET runs
// a handler).

#include <dlfcn.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

class SimulatedHIDDevice
{
public:
    explicit SimulatedHIDDevice(std::string path) : Path(std::move(path)) {}
    virtual ~SimulatedHIDDevice() = default;

    const std::string Path;

    // GET of report id: the bytes to answer with (byte 0 the id); empty
    // means the device refuses the report.
    void SetFeature(uint8_t reportId, const Bytes& bytes);
    // SET of report id runs the handler; false refuses it.
    void OnSetFeature(uint8_t reportId, std::function<bool(const Bytes&)> handler);

    // Answer a GET; may be overridden to model a device's state machine.
    virtual bool GetFeature(uint8_t reportId, Bytes* out);
    virtual bool SetFeatureBytes(const Bytes& bytes);

    // Writes one input report to the open node; false when not open.
    bool PushInputReport(const Bytes& report);

    // Every SET that reached the device, in order.
    std::vector<Bytes> SetHistory();
    // Report id and buffer length of every GET, in order. A real device
    // answers with its report's own length, so a longer request fails.
    std::vector<std::pair<uint8_t, size_t>> GetRequests();

    Bytes ReportDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};
    int OpenCount = 0;

private:
    friend class HIDSimulator;
    std::mutex Mutex;
    std::map<uint8_t, Bytes> Features;
    std::map<uint8_t, std::function<bool(const Bytes&)>> SetHandlers;
    std::vector<Bytes> History;
    std::vector<std::pair<uint8_t, size_t>> Requests;
    int PeerFd = -1;
    bool Unplugged = false;
};

class HIDSimulator
{
public:
    // Installs itself behind the hidraw calls; the destructor restores libc.
    HIDSimulator();
    ~HIDSimulator();

    void AddDevice(std::shared_ptr<SimulatedHIDDevice> device);
    std::shared_ptr<SimulatedHIDDevice> Find(const std::string& path);

    // The node fails as hidraw does after an unplug: reads fail, the peer hangs up.
    void Unplug(const std::string& path);
    // Plugged in again (the layer opens it anew).
    void Replug(const std::string& path);

    // Number of nodes the layer holds open now.
    int OpenNodes();

    static HIDSimulator* Instance;

private:
    static int Open(const char* path, int flags);
    static int Close(int fd);
    static ssize_t Read(int fd, void* buffer, size_t count);
    static int Ioctl(int fd, unsigned long request, void* argument);

    std::shared_ptr<SimulatedHIDDevice> ByFd(int fd);

    std::mutex Mutex;
    std::map<std::string, std::shared_ptr<SimulatedHIDDevice>> Devices;
    std::map<int, std::shared_ptr<SimulatedHIDDevice>> OpenFds;
};

// The fake libudev shared library and its control functions.
class FakeUdevLibrary
{
public:
    explicit FakeUdevLibrary(const char* path);
    ~FakeUdevLibrary();

    bool IsLoaded() const { return Handle != nullptr; }

    void Reset() { reset(); }
    // A hidraw node; hex attributes as sysfs shows them.
    void AddNode(const char* syspath, const char* devnode, bool usbParent, const char* vendor, const char* product,
                 const char* serial, const char* version = "0100", const char* manufacturer = "Tavrin VR",
                 const char* productName = "Latency Tester")
    {
        add_node(syspath, devnode, usbParent ? 1 : 0, vendor, product, version, serial, manufacturer, productName);
    }
    void RemoveNode(const char* syspath) { remove_node(syspath); }
    int QueueEvent(const char* action, const char* syspath) { return queue_event(action, syspath); }
    int LiveObjects() { return live_objects(); }

private:
    void* Handle = nullptr;
    void (*reset)() = nullptr;
    void (*add_node)(const char*, const char*, int, const char*, const char*, const char*, const char*, const char*,
                     const char*) = nullptr;
    void (*remove_node)(const char*) = nullptr;
    int (*queue_event)(const char*, const char*) = nullptr;
    int (*live_objects)() = nullptr;
};
