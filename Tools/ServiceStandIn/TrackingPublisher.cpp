#include "TrackingPublisher.h"

#include "Foundation/TAV_Timer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace StandIn {

namespace {

// Two-counter, two-slot record: the writer bumps UpdateBegin, writes the
// slot picked by its low bit, then bumps UpdateEnd.
void WriteRecord(void* base, int slotBytes, const unsigned char* value, int valueBytes)
{
    auto* begin = static_cast<std::int32_t*>(base);
    auto* end = begin + 1;
    const std::int32_t b = __atomic_add_fetch(begin, 1, __ATOMIC_ACQ_REL);
    unsigned char* slot = static_cast<unsigned char*>(base) + 8 + (b & 1) * slotBytes;
    std::memcpy(slot, value, size_t(valueBytes));
    __atomic_thread_fence(__ATOMIC_RELEASE);
    __atomic_add_fetch(end, 1, __ATOMIC_ACQ_REL);
}

void PutDoubles(unsigned char* p, std::initializer_list<double> values)
{
    for (double v : values)
    {
        std::memcpy(p, &v, 8);
        p += 8;
    }
}

void PutFloats(unsigned char* p, std::initializer_list<float> values)
{
    for (float v : values)
    {
        std::memcpy(p, &v, 4);
        p += 4;
    }
}

} // namespace

void* TrackingPublisher::CreateSegment(const std::string& name, int bytes, int* fd)
{
    const std::string path = "/" + name;
    ::shm_unlink(path.c_str());
    *fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    if (*fd < 0)
        return nullptr;
    if (::ftruncate(*fd, bytes) != 0)
    {
        ::close(*fd);
        *fd = -1;
        ::shm_unlink(path.c_str());
        return nullptr;
    }
    void* data = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    if (data == MAP_FAILED)
    {
        ::close(*fd);
        *fd = -1;
        ::shm_unlink(path.c_str());
        return nullptr;
    }
    std::memset(data, 0, size_t(bytes));
    return data;
}

bool TrackingPublisher::Start(const std::string& hmdName, const std::string& cameraName)
{
    Stop();
    HmdName = hmdName;
    CameraName = cameraName;
    HmdData = CreateSegment(HmdName, kHmdSegmentBytes, &HmdFd);
    CameraData = HmdData ? CreateSegment(CameraName, kCameraSegmentBytes, &CameraFd) : nullptr;
    if (!HmdData || !CameraData)
    {
        Running.store(true); // let Stop clean up what was made
        Stop();
        return false;
    }
    WriteOnce(TAV::Timer::GetSeconds());
    Running.store(true);
    Writer = std::thread([this] {
        while (Running.load())
        {
            WriteOnce(TAV::Timer::GetSeconds());
            ::usleep(2000);
        }
    });
    return true;
}

void TrackingPublisher::Stop()
{
    if (!Running.exchange(false) && !HmdData && !CameraData)
        return;
    if (Writer.joinable())
        Writer.join();
    if (HmdData)
    {
        ::munmap(HmdData, kHmdSegmentBytes);
        ::shm_unlink(("/" + HmdName).c_str());
    }
    if (CameraData)
    {
        ::munmap(CameraData, kCameraSegmentBytes);
        ::shm_unlink(("/" + CameraName).c_str());
    }
    if (HmdFd >= 0)
        ::close(HmdFd);
    if (CameraFd >= 0)
        ::close(CameraFd);
    HmdData = CameraData = nullptr;
    HmdFd = CameraFd = -1;
}

void TrackingPublisher::WriteOnce(double t)
{
    if (!HmdData || !CameraData)
        return;

    // A head that slowly looks around and sways a little.
    const double yaw = 0.35 * std::sin(0.5 * t), yawRate = 0.175 * std::cos(0.5 * t);
    const double pitch = 0.12 * std::sin(0.31 * t), pitchRate = 0.0372 * std::cos(0.31 * t);
    const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
    const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
    // q = yaw about +Y, then pitch about +X; stored x, y, z, w.
    const double qx = cy * sp, qy = sy * cp, qz = -sy * sp, qw = cy * cp;
    const double px = 0.01 * std::sin(0.7 * t), vx = 0.007 * std::cos(0.7 * t);
    const double py = 0.005 * std::sin(0.9 * t), vy = 0.0045 * std::cos(0.9 * t);

    unsigned char slot[kSlotBytes];
    std::memset(slot, 0, sizeof(slot));
    PutDoubles(slot + 0, {qx, qy, qz, qw});
    PutDoubles(slot + 32, {px, py, 0.0});
    PutDoubles(slot + 56, {pitchRate, yawRate, 0.0});
    PutDoubles(slot + 80, {vx, vy, 0.0});
    PutDoubles(slot + 104, {0.0, 0.0, 0.0});
    PutDoubles(slot + 128, {0.0, 0.0, 0.0});
    PutDoubles(slot + 152, {t});
    PutFloats(slot + 160, {0.0f, 9.81f, 0.0f});
    PutFloats(slot + 172, {float(pitchRate), float(yawRate), 0.0f});
    PutFloats(slot + 184, {0.21f, -0.38f, 0.12f});
    PutFloats(slot + 196, {31.5f});
    PutDoubles(slot + 200, {t});
    PutDoubles(slot + 208, {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0});
    const std::uint32_t status = kHmdStatus;
    std::memcpy(slot + kSensorStatusOffset, &status, 4);
    // Tracked point to head: the eyes sit a little above and in front.
    PutDoubles(slot + kHeadOffsetPoseOffset, {0.0, 0.0, 0.0, 1.0, 0.0, 0.075, -0.08});
    WriteRecord(HmdData, kSlotBytes, slot, kSlotBytes);

    unsigned char camera[kSlotBytes];
    std::memset(camera, 0, sizeof(camera));
    PutDoubles(camera + 0, {0.0, 0.0, 0.0, 1.0});
    PutDoubles(camera + 32, {0.0, 0.0, -1.2});
    const std::uint32_t cameraStatus = kCameraStatus;
    std::memcpy(camera + kCameraStatusOffset, &cameraStatus, 4);
    WriteRecord(CameraData, kSlotBytes, camera, kSlotBytes);
}

} // namespace StandIn
