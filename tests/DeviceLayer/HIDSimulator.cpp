/*
 * Simulates hidraw nodes by installing static Open, Close, Read and Ioctl functions into the
 * device layer through SetHIDRawFunctions; these reach the simulator through the static Instance
 * pointer. Open looks a device up by path and makes a socket pair. The layer gets one end, and the
 * device keeps the other as PeerFd so that PushInputReport can write input reports into it. Ioctl
 * answers descriptor and feature requests from the device's tables and records each request. Lock
 * order is the simulator's Mutex before a device's Mutex, and no code here takes them the other
 * way round. FakeUdevLibrary opens the fake libudev with dlopen and resets its state when it loads
 * and again before it unloads.
 */
#include "HIDSimulator.h"

#include "DeviceLayer/TAV_Linux_HIDDevice.h"

#include <cerrno>
#include <cstring>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// The static hidraw functions get no context argument, so they find the live simulator through
// this pointer; only one simulator can be installed at a time.
HIDSimulator* HIDSimulator::Instance = nullptr;


// ---- device

void SimulatedHIDDevice::SetFeature(uint8_t reportId, const Bytes& bytes)
{
    // Replaces any earlier reply for this id; storing an empty vector makes later GETs of the id
    // fail.
    std::lock_guard<std::mutex> g(Mutex);
    Features[reportId] = bytes;
}

void SimulatedHIDDevice::OnSetFeature(uint8_t reportId, std::function<bool(const Bytes&)> handler)
{
    std::lock_guard<std::mutex> g(Mutex);
    SetHandlers[reportId] = std::move(handler);
}

bool SimulatedHIDDevice::GetFeature(uint8_t reportId, Bytes* out)
{
    // A missing entry and an empty one are both refusals; Ioctl turns a false result into EPIPE.
    std::lock_guard<std::mutex> g(Mutex);
    auto it = Features.find(reportId);
    if (it == Features.end() || it->second.empty())
        return false;
    *out = it->second;
    return true;
}

bool SimulatedHIDDevice::SetFeatureBytes(const Bytes& bytes)
{
    // History is recorded before the lookup, so refused SETs and SETs with no handler still
    // appear. An empty report looks up id 0. The handler is copied under the lock and called after
    // it is released, so a handler can call SetFeature without deadlocking on the non-recursive
    // mutex.
    std::function<bool(const Bytes&)> handler;
    {
        std::lock_guard<std::mutex> g(Mutex);
        History.push_back(bytes);
        auto it = SetHandlers.find(bytes.empty() ? 0 : bytes[0]);
        if (it == SetHandlers.end())
            return true;
        handler = it->second;
    }
    return handler(bytes);
}

std::vector<Bytes> SimulatedHIDDevice::SetHistory()
{
    std::lock_guard<std::mutex> g(Mutex);
    return History;
}

std::vector<std::pair<uint8_t, size_t>> SimulatedHIDDevice::GetRequests()
{
    std::lock_guard<std::mutex> g(Mutex);
    return Requests;
}

bool SimulatedHIDDevice::PushInputReport(const Bytes& report)
{
    // PeerFd is read under the lock and used outside it. SOCK_SEQPACKET keeps each report as one
    // message for one read. MSG_NOSIGNAL makes a closed layer end an error rather than SIGPIPE,
    // and a partial send counts as failure.
    int fd;
    {
        std::lock_guard<std::mutex> g(Mutex);
        fd = PeerFd;
    }
    if (fd < 0)
        return false;
    return send(fd, report.data(), report.size(), MSG_NOSIGNAL) == ssize_t(report.size());
}

// ---- simulator

HIDSimulator::HIDSimulator()
{
    Instance = this;
    // The table is static so that the pointer handed to the layer stays valid after the
    // constructor returns.
    static const TAV::Linux::HIDRawFunctions functions = {&HIDSimulator::Open, &HIDSimulator::Close,
                                                          &HIDSimulator::Read, &HIDSimulator::Ioctl};
    TAV::Linux::SetHIDRawFunctions(&functions);
}

HIDSimulator::~HIDSimulator()
{
    // Unhooks from the layer first. Then each peer is closed so that any layer end still open sees
    // a hang-up.
    TAV::Linux::SetHIDRawFunctions(nullptr);
    std::lock_guard<std::mutex> g(Mutex);
    for (auto& kv : Devices)
    {
        std::lock_guard<std::mutex> dg(kv.second->Mutex);
        if (kv.second->PeerFd >= 0)
            close(kv.second->PeerFd);
        kv.second->PeerFd = -1;
    }
    Instance = nullptr;
}

void HIDSimulator::AddDevice(std::shared_ptr<SimulatedHIDDevice> device)
{
    std::lock_guard<std::mutex> g(Mutex);
    // A second device with the same path replaces the first in the map.
    Devices[device->Path] = device;
}

std::shared_ptr<SimulatedHIDDevice> HIDSimulator::Find(const std::string& path)
{
    std::lock_guard<std::mutex> g(Mutex);
    auto it = Devices.find(path);
    return it == Devices.end() ? nullptr : it->second;
}

std::shared_ptr<SimulatedHIDDevice> HIDSimulator::ByFd(int fd)
{
    std::lock_guard<std::mutex> g(Mutex);
    auto it = OpenFds.find(fd);
    return it == OpenFds.end() ? nullptr : it->second;
}

void HIDSimulator::Unplug(const std::string& path)
{
    // Find releases the simulator lock before the device lock is taken. Closing the peer makes the
    // layer's end read a hang-up; the fd stays in OpenFds until the layer closes it.
    auto device = Find(path);
    if (!device)
        return;
    std::lock_guard<std::mutex> g(device->Mutex);
    device->Unplugged = true;
    if (device->PeerFd >= 0)
    {
        close(device->PeerFd);
        device->PeerFd = -1;
    }
}

void HIDSimulator::Replug(const std::string& path)
{
    auto device = Find(path);
    if (!device)
        return;
    std::lock_guard<std::mutex> g(device->Mutex);
    // Only clears the flag; the layer must open the node again to get a new socket pair.
    device->Unplugged = false;
}

int HIDSimulator::OpenNodes()
{
    std::lock_guard<std::mutex> g(Mutex);
    return int(OpenFds.size());
}

int HIDSimulator::Open(const char* path, int)
{
    HIDSimulator* self = Instance;
    // A null path is looked up as the empty string, so it fails with ENOENT unless such a device
    // was added.
    auto device = self ? self->Find(path ? path : "") : nullptr;
    if (!device)
    {
        errno = ENOENT;
        return -1;
    }
    int pair[2];
    {
        std::lock_guard<std::mutex> g(device->Mutex);
        if (device->Unplugged)
        {
            errno = ENODEV;
            return -1;
        }
        // If socketpair fails, errno is left as socketpair set it. An earlier peer is closed so
        // its open sees a hang-up. pair[1] becomes PeerFd, and pair[0] is the layer's end.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return -1;
        if (device->PeerFd >= 0)
            close(device->PeerFd);
        device->PeerFd = pair[1];
        device->OpenCount++;
    }
    std::lock_guard<std::mutex> g(self->Mutex);
    self->OpenFds[pair[0]] = device;
    return pair[0];
}

int HIDSimulator::Close(int fd)
{
    HIDSimulator* self = Instance;
    if (self)
    {
        std::lock_guard<std::mutex> g(self->Mutex);
        // Erases even fds it never handed out, then does the real close.
        self->OpenFds.erase(fd);
    }
    return close(fd);
}

ssize_t HIDSimulator::Read(int fd, void* buffer, size_t count)
{
    HIDSimulator* self = Instance;
    // An fd this simulator did not open goes straight to the real read.
    auto device = self ? self->ByFd(fd) : nullptr;
    if (device)
    {
        std::lock_guard<std::mutex> g(device->Mutex);
        // Once a device is unplugged, reads fail with ENODEV even if reports are still queued in
        // the socket.
        if (device->Unplugged)
        {
            errno = ENODEV;
            return -1;
        }
    }
    return read(fd, buffer, count);
}

int HIDSimulator::Ioctl(int fd, unsigned long request, void* argument)
{
    HIDSimulator* self = Instance;
    auto device = self ? self->ByFd(fd) : nullptr;
    if (!device)
    {
        errno = EBADF;
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(device->Mutex);
        if (device->Unplugged)
        {
            errno = ENODEV;
            return -1;
        }
    }

    if (request == HIDIOCGRDESCSIZE)
    {
        *static_cast<int*>(argument) = int(device->ReportDescriptor.size());
        return 0;
    }
    if (request == HIDIOCGRDESC)
    {
        hidraw_report_descriptor* desc = static_cast<hidraw_report_descriptor*>(argument);
        // Copies at most the size the caller asked for, so a longer descriptor is cut short.
        size_t n = std::min<size_t>(desc->size, device->ReportDescriptor.size());
        if (n)
            std::memcpy(desc->value, device->ReportDescriptor.data(), n);
        return 0;
    }
    if (_IOC_TYPE(request) == 'H' && _IOC_NR(request) == 0x07) // get feature
    {
        uint8_t* data = static_cast<uint8_t*>(argument);
        // The buffer length comes from the request's size field. The request is logged before the
        // answer, so refused GETs also show up in GetRequests.
        size_t length = _IOC_SIZE(request);
        {
            std::lock_guard<std::mutex> g(device->Mutex);
            device->Requests.emplace_back(data[0], length);
        }
        Bytes reply;
        if (!device->GetFeature(data[0], &reply))
        {
            errno = EPIPE;
            return -1;
        }
        // A reply shorter than the buffer returns its own length. For example, a reply of {5, 1,
        // 44} in a 5-byte buffer returns 3, and the caller must treat that as short.
        size_t n = std::min(length, reply.size());
        if (n) // an empty answer has no data to copy from
            std::memcpy(data, reply.data(), n);
        return int(n);
    }
    if (_IOC_TYPE(request) == 'H' && _IOC_NR(request) == 0x06) // set feature
    {
        const uint8_t* data = static_cast<const uint8_t*>(argument);
        // The SET carries exactly the request's size in bytes, and success returns that count.
        Bytes bytes(data, data + _IOC_SIZE(request));
        if (!device->SetFeatureBytes(bytes))
        {
            errno = EPIPE;
            return -1;
        }
        return int(bytes.size());
    }
    // Any other request fails with EINVAL.
    errno = EINVAL;
    return -1;
}

// ---- fake libudev

FakeUdevLibrary::FakeUdevLibrary(const char* path)
{
    // RTLD_NOW resolves every symbol at load time; RTLD_GLOBAL makes the library's symbols
    // available to libraries loaded afterwards.
    Handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!Handle)
        return;
    reset = reinterpret_cast<void (*)()>(dlsym(Handle, "fakeudev_reset"));
    add_node = reinterpret_cast<decltype(add_node)>(dlsym(Handle, "fakeudev_add_node"));
    remove_node = reinterpret_cast<decltype(remove_node)>(dlsym(Handle, "fakeudev_remove_node"));
    queue_event = reinterpret_cast<decltype(queue_event)>(dlsym(Handle, "fakeudev_queue_event"));
    live_objects = reinterpret_cast<decltype(live_objects)>(dlsym(Handle, "fakeudev_live_objects"));
    // If any control function is missing, the library is closed again and IsLoaded reports false.
    // Otherwise its state is reset so that each test starts with no nodes.
    if (!reset || !add_node || !remove_node || !queue_event || !live_objects)
    {
        dlclose(Handle);
        Handle = nullptr;
    }
    else
    {
        reset();
    }
}

FakeUdevLibrary::~FakeUdevLibrary()
{
    if (Handle)
    {
        // Reset runs before dlclose because the function lives in the library being closed.
        reset();
        dlclose(Handle);
    }
}
