/*
 * Publishes a moving simulated headset through two POSIX shared-memory segments. Start makes the
 * HMD segment, then the camera segment, writes one record at once and starts a thread that calls
 * WriteOnce about every 2 ms until Stop. Stop clears the Running flag, joins that thread and only
 * then unmaps and unlinks the segments, so the thread never writes into freed memory. WriteOnce
 * builds a slow look-around and sway; with Sweep.On, WriteSweep replaces the rotation and the raw
 * readings with a fast turn-and-nod. The camera record is written only when a tracker is present.
 */
#include "TrackingPublisher.h"

#include "Foundation/TAV_Timer.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace StandIn {

void* TrackingPublisher::CreateSegment(const std::string& name, int bytes, int* fd)
{
    // Any segment of the same name left behind is unlinked first, so the O_EXCL create does not
    // fail on it.
    const std::string path = "/" + name;
    ::shm_unlink(path.c_str());
    *fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    if (*fd < 0)
        return nullptr;
    // On each failure the descriptor is closed and the name unlinked, so nothing remains and *fd
    // is -1.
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

bool TrackingPublisher::Start(const std::string& hmdName, const std::string& cameraName, bool tracker)
{
    Stop();
    Tracker = tracker;
    HmdName = hmdName;
    CameraName = cameraName;
    // The segments are zero-filled, which is a valid empty record.
    HmdData = static_cast<TAV::Vision::CombinedHmdUpdater*>(CreateSegment(HmdName, kHmdSegmentBytes, &HmdFd));
    // The camera segment is only attempted once the HMD segment exists.
    CameraData = HmdData ? static_cast<TAV::Vision::CameraStateUpdater*>(
                               CreateSegment(CameraName, kCameraSegmentBytes, &CameraFd))
                         : nullptr;
    if (!HmdData || !CameraData)
    {
        // Forces Stop past its early return, so it unmaps and unlinks whichever segment was made.
        Running.store(true); // let Stop clean up what was made
        Stop();
        return false;
    }
    // Writing once before the thread starts means a complete record is already there when Start
    // returns.
    CameraStart = TAV::Timer::GetSeconds();
    WriteOnce(CameraStart);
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
    // exchange both clears the flag that ends the writer loop and lets a second Stop, for example
    // from the destructor, return at once.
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
    HmdData = nullptr;
    CameraData = nullptr;
    HmdFd = CameraFd = -1;
}

void TrackingPublisher::WriteSweep(double s, TAV::Vision::LocklessSensorState& sensor) const
{
    const double twoPi = 2.0 * 3.14159265358979323846;
    // A full turn every 1.3 s, for example yaw = 2π at s = 1.3. Pitch swings between ±π/2 with a
    // 5.3 s period, and pitchRate is its time derivative.
    const double yaw = twoPi * s / kSweepTurnSeconds, yawRate = twoPi / kSweepTurnSeconds;
    const double nod = twoPi * s / kSweepNodSeconds;
    const double pitch = 1.5707963267948966 * std::sin(nod);
    const double pitchRate = 1.5707963267948966 * std::cos(nod) * twoPi / kSweepNodSeconds;
    const TAV::Quatd turn(TAV::Vector3d(0.0, 1.0, 0.0), yaw);
    const TAV::Quatd q = turn * TAV::Quatd(TAV::Vector3d(1.0, 0.0, 0.0), pitch);
    // The pitch axis is the X axis after the yaw turn, so its rate is rotated by turn before being
    // added to the yaw rate about world Y.
    const TAV::Vector3d spin = TAV::Vector3d(0.0, yawRate, 0.0) + turn.Rotate(TAV::Vector3d(pitchRate, 0.0, 0.0));
    sensor.WorldFromImu.ThePose.Rotation = q;
    sensor.WorldFromImu.AngularVelocity = spin;
    // The gyro and accelerometer report body-frame values, so the world spin and the upward 9.81
    // reaction are rotated into the headset frame.
    const TAV::Vector3d gyro = q.InverseRotate(spin);
    const TAV::Vector3d up = q.InverseRotate(TAV::Vector3d(0.0, 9.81, 0.0));
    sensor.RawSensorData.Gyro = TAV::Vector3f(float(gyro.x), float(gyro.y), float(gyro.z));
    sensor.RawSensorData.Accelerometer = TAV::Vector3f(float(up.x), float(up.y), float(up.z));
    // A horizontal field seen from the turned headset, distorted onto the ellipsoid.
    const TAV::Vector3d u = q.InverseRotate(TAV::Vector3d(0.0, 0.0, -1.0));
    // u is a unit vector, so (m − Centre) / Axes has length 1 and every reading lies on the
    // ellipsoid.
    sensor.RawSensorData.Magnetometer = TAV::Vector3f(Sweep.Centre.x + Sweep.Axes.x * float(u.x),
                                                      Sweep.Centre.y + Sweep.Axes.y * float(u.y),
                                                      Sweep.Centre.z + Sweep.Axes.z * float(u.z));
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
    // Sway of 1 cm sideways and 5 mm vertically, with velocities that are the derivatives (0.01 ×
    // 0.7 = 0.007).
    const double px = 0.01 * std::sin(0.7 * t), vx = 0.007 * std::cos(0.7 * t);
    const double py = 0.005 * std::sin(0.9 * t), vy = 0.0045 * std::cos(0.9 * t);

    TAV::Vision::LocklessSensorState sensor = {};
    sensor.WorldFromImu.ThePose = TAV::Posed(TAV::Quatd(qx, qy, qz, qw), TAV::Vector3d(px, py, 0.0));
    sensor.WorldFromImu.AngularVelocity = TAV::Vector3d(pitchRate, yawRate, 0.0);
    sensor.WorldFromImu.LinearVelocity = TAV::Vector3d(vx, vy, 0.0);
    sensor.WorldFromImu.TimeInSeconds = t;
    sensor.RawSensorData.Accelerometer = TAV::Vector3f(0.0f, 9.81f, 0.0f);
    sensor.RawSensorData.Gyro = TAV::Vector3f(float(pitchRate), float(yawRate), 0.0f);
    sensor.RawSensorData.Magnetometer = TAV::Vector3f(0.21f, -0.38f, 0.12f);
    // The sweep overwrites the rotation, angular velocity, gyro, accelerometer and magnetometer,
    // but keeps the position and linear velocity.
    if (Sweep.On)
        WriteSweep(t - CameraStart, sensor);
    sensor.RawSensorData.Temperature = 31.5f;
    sensor.RawSensorData.TimeInSeconds = t;
    sensor.StatusFlags = Tracker ? kHmdStatus : kHmdStatusWithoutTracker;
    // Tracked point to head: the eyes sit a little above and in front.
    sensor.ImuFromHead = TAV::Posed(TAV::Quatd(0.0, 0.0, 0.0, 1.0), TAV::Vector3d(0.0, 0.075, -0.08));
    HmdData->SensorState.SetState(sensor);

    // Without a tracker the camera record keeps its zero fill from creation.
    if (!Tracker)
        return;
    TAV::Vision::LocklessCameraState camera = {};
    camera.WorldFromCamera = TAV::Posed(TAV::Quatd(0.0, 0.0, 0.0, 1.0), TAV::Vector3d(0.0, 0.0, -1.2));
    camera.StatusFlags = kCameraStatus;
    // Elapsed seconds × 60 wraps at 2^32, so 10 s gives 600. The first write, at CameraStart
    // itself, gives 0.
    camera.FrameCounter = t > CameraStart ? TAV::UInt32(std::fmod((t - CameraStart) * kCameraFramesPerSecond, 4294967296.0)) : 0;
    CameraData->SetState(camera);
}

} // namespace StandIn
