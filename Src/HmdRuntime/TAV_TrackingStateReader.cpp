/*
 * Turns the tracking service's shared-memory records into recentred tracking samples predicted for
 * a requested time. SetSources attaches the mapped sensor and camera records. PredictStateAtTime
 * reads each record with the updater's bounded retry, merges and masks their status flags, and
 * passes the sensor sample to PredictHeadPose, which extrapolates it and maps it through
 * CenteredFromWorld. Recenter and SetCenteredFromHeadPose rebuild CenteredFromWorld from a head
 * pose, so every later head and camera pose is relative to it. Per-record logged flags and the
 * last clamped sample time keep repeated failures from flooding the log.
 */
#include "HmdRuntime/TAV_TrackingStateReader.h"

#include "Foundation/TAV_Log.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace TAV {

namespace {

// Identity rotation (w = 1) and zero translation; the constructor inverts it, so CenteredFromWorld
// starts as the identity.
const Pose<double> DefaultPose{Quat<double>(0, 0, 0, 1), Vector3<double>(0, 0, 0)};

// Sample time of the last prediction that had to be clamped; the message is
// logged once per stale sample rather than once per call.
std::atomic<double> LastClampedSampleTime{0.0};

// cos 20 degrees: a forward vector closer than this to vertical has no yaw.
constexpr double CosTwentyDegrees = 0.9396926207859084;

// A sample is usable when any of these bits survives the masking in PredictStateAtTime.
const UInt32 TrackedBits = tavStatus_OrientationTracked | tavStatus_PositionTracked | tavStatus_CameraPoseTracked;

// The records hold doubles and are read in place, so a mapped segment must start on an 8-byte
// boundary.
bool IsAligned8(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 7u) == 0; }

// Used when no sensor source is set: StatusFlags is 0, so only the camera's flags can make such a
// sample tracked.
Vision::LocklessSensorState RestingSensorState()
{
    Vision::LocklessSensorState s;
    s.WorldFromImu = PoseState<double>();
    s.RawSensorData = RawSensorState();
    s.OtherPose = Pose<double>();
    s.StatusFlags = 0;
    s.Pad0 = 0;
    s.ImuFromHead = Pose<double>();
    return s;
}

tavVector3f ToPublic(const Vector3f& v) { return tavVector3f{v.x, v.y, v.z}; }
tavPosef ToPublic(const Posef& p)
{
    return tavPosef{tavQuatf{p.Rotation.x, p.Rotation.y, p.Rotation.z, p.Rotation.w}, ToPublic(p.Translation)};
}

} // namespace

const Pose<double>& DefaultTrackingPose() { return DefaultPose; }

tavTrackingState ToPublicTrackingState(const TrackingState& s)
{
    tavTrackingState out;
    out.Head.ThePose = ToPublic(s.Head.ThePose);
    out.Head.AngularVelocity = ToPublic(s.Head.AngularVelocity);
    out.Head.LinearVelocity = ToPublic(s.Head.LinearVelocity);
    out.Head.AngularAcceleration = ToPublic(s.Head.AngularAcceleration);
    out.Head.LinearAcceleration = ToPublic(s.Head.LinearAcceleration);
    out.Head.TimeInSeconds = s.Head.TimeInSeconds;
    out.Camera = ToPublic(s.Camera);
    out.CameraLevelled = ToPublic(s.CameraLevelled);
    out.Sensors.Accelerometer = ToPublic(s.Sensors.Accelerometer);
    out.Sensors.Gyro = ToPublic(s.Sensors.Gyro);
    out.Sensors.Magnetometer = ToPublic(s.Sensors.Magnetometer);
    out.Sensors.Temperature = s.Sensors.Temperature;
    out.Sensors.TimeInSeconds = s.Sensors.TimeInSeconds;
    out.Status = s.Status;
    out.LastCameraFrameCounter = s.LastCameraFrameCounter;
    return out;
}

TrackingStateReader::TrackingStateReader()
    : SensorSource(nullptr), CameraSource(nullptr), CenteredFromWorld(DefaultPose.Inverted()), ReadAttempts(LocklessReadAttempts),
      SensorUnsettledLogged(false), CameraUnsettledLogged(false)
{
}

void TrackingStateReader::SetSources(const Vision::CombinedHmdUpdater* sensor, const Vision::CameraStateUpdater* camera)
{
    SensorSource = sensor;
    CameraSource = camera;
}

// A null pointer clears that source without counting as failure. A rejected segment also leaves
// its source null while the other segment is still applied, so one bad segment does not block the
// other.
bool TrackingStateReader::SetSources(const void* sensorData, std::size_t sensorBytes, const void* cameraData,
                                     std::size_t cameraBytes)
{
    bool ok = true;
    const Vision::CombinedHmdUpdater* sensor = nullptr;
    const Vision::CameraStateUpdater* camera = nullptr;
    if (sensorData)
    {
        if (sensorBytes < sizeof(Vision::CombinedHmdUpdater) || !IsAligned8(sensorData))
        {
            LogError("[TrackingStateReader] Tracking-state segment of %u bytes cannot hold its %u-byte record; not read",
                     unsigned(sensorBytes), unsigned(sizeof(Vision::CombinedHmdUpdater)));
            ok = false;
        }
        else
            sensor = static_cast<const Vision::CombinedHmdUpdater*>(sensorData);
    }
    if (cameraData)
    {
        if (cameraBytes < sizeof(Vision::CameraStateUpdater) || !IsAligned8(cameraData))
        {
            LogError("[TrackingStateReader] Camera-state segment of %u bytes cannot hold its %u-byte record; not read",
                     unsigned(cameraBytes), unsigned(sizeof(Vision::CameraStateUpdater)));
            ok = false;
        }
        else
            camera = static_cast<const Vision::CameraStateUpdater*>(cameraData);
    }
    SetSources(sensor, camera);
    return ok;
}

bool TrackingStateReader::ReadSensor(Vision::LocklessSensorState& state) const
{
    // Callers check SensorSource for null first. A success re-arms the log flag, so each new
    // streak of failed reads is reported once.
    if (SensorSource->SensorState.TryGetState(state, ReadAttempts))
    {
        SensorUnsettledLogged = false;
        return true;
    }
    if (!SensorUnsettledLogged)
    {
        SensorUnsettledLogged = true;
        LogError("[TrackingStateReader] Tracking-state record still changing after %d reads; no tracking state",
                 ReadAttempts);
    }
    return false;
}

bool TrackingStateReader::ReadCamera(Vision::LocklessCameraState& state) const
{
    if (CameraSource->TryGetState(state, ReadAttempts))
    {
        CameraUnsettledLogged = false;
        return true;
    }
    if (!CameraUnsettledLogged)
    {
        CameraUnsettledLogged = true;
        LogError("[TrackingStateReader] Camera-state record still changing after %d reads; camera not tracked",
                 ReadAttempts);
    }
    return false;
}

PoseState<float> TrackingStateReader::PredictHeadPose(const Vision::LocklessSensorState& state, double absoluteTime,
                                                      const Pose<double>& c)
{
    const PoseState<double>& s = state.WorldFromImu;
    // dt is the look-ahead from the sample's own time. A requested time at or before the sample,
    // or a NaN, gives 0, and anything beyond MaxPredictionInterval (0.1 s) is cut to it.
    double dt = absoluteTime - s.TimeInSeconds;
    if (!(dt > 0)) // also a NaN time
        dt = 0;
    if (dt > MaxPredictionInterval)
    {
        // exchange stores this sample time and returns the previous one, so the message appears
        // once per distinct sample however often it is clamped.
        if (LastClampedSampleTime.exchange(s.TimeInSeconds, std::memory_order_relaxed) != s.TimeInSeconds)
            LogText("[TrackingStateReader] Prediction interval too high: %f s, clamping at %f s\n", dt,
                    MaxPredictionInterval);
        dt = MaxPredictionInterval;
    }

    // The look-ahead is min(0.2 × (angular + linear speed), dt). With 1 rad/s, 0.5 m/s and dt =
    // 0.05 s, p = 0.05; with 0.1 rad/s and no motion, p = 0.02 although dt = 0.05.
    const double angularSpeed = s.AngularVelocity.Length();
    const double linearSpeed = s.LinearVelocity.Length();
    // Slow motion is predicted less far ahead.
    const double p = std::fmin(0.2 * (angularSpeed + linearSpeed), dt);

    Quat<double> q = s.ThePose.Rotation;
    // Below 0.001 rad/s the axis is ill-defined and the sampled rotation is kept. Otherwise a turn
    // of speed × p about the velocity axis is multiplied on the right of the sampled rotation.
    if (angularSpeed > 0.001)
    {
        const Vector3<double> axis = s.AngularVelocity / angularSpeed;
        const double half = 0.5 * angularSpeed * p;
        const double sh = std::sin(half);
        q = q * Quat<double>(axis.x * sh, axis.y * sh, axis.z * sh, std::cos(half));
    }
    const Vector3<double> position = s.ThePose.Translation + s.LinearVelocity * p;

    // The result is C · WorldFromImu · ImuFromHead: rotation c.R·q·h.R, translation c.T +
    // c.R(position) + (c.R·q)(h.T).
    const Pose<double>& h = state.ImuFromHead;
    const Quat<double> cq = c.Rotation * q;

    // Velocities and accelerations are copied from the sample unchanged and narrowed to float;
    // only the pose and time are replaced.
    PoseState<float> out(s);
    out.ThePose.Rotation = Quat<float>(cq * h.Rotation);
    out.ThePose.Translation = Vector3<float>(c.Translation + c.Rotation.Rotate(position) + cq.Rotate(h.Translation));
    out.TimeInSeconds = absoluteTime;
    return out;
}

bool TrackingStateReader::PredictStateAtTime(TrackingState& out, double absoluteTime) const
{
    // Without a camera source or a settled camera record, the flags and the frame counter stay 0.
    Pose<double> cameraPose;
    UInt32 cameraFlags = 0;
    UInt32 cameraFrames = 0;
    if (CameraSource)
    {
        Vision::LocklessCameraState camera;
        if (ReadCamera(camera))
        {
            cameraPose = camera.WorldFromCamera;
            cameraFlags = camera.StatusFlags;
            cameraFrames = camera.FrameCounter;
        }
    }
    // Written before any early return, so the frame counter is set on every path.
    out.LastCameraFrameCounter = cameraFrames;

    Vision::LocklessSensorState sensor = RestingSensorState();
    if (SensorSource && !ReadSensor(sensor))
    {
        out.Status = 0;
        return false;
    }

    // Example: HmdConnected, OrientationTracked and PositionTracked without PositionConnected
    // leave only OrientationTracked, and the call still succeeds. Without HmdConnected, every
    // tracked bit is removed.
    UInt32 flags = cameraFlags | sensor.StatusFlags;
    if (!(flags & tavStatus_HmdConnected))
        flags &= ~TrackedBits;
    if (!(flags & tavStatus_PositionConnected))
        flags &= ~UInt32(tavStatus_PositionTracked | tavStatus_CameraPoseTracked);
    out.Status = flags;
    if (!(flags & TrackedBits))
        return false;

    out.Head = PredictHeadPose(sensor, absoluteTime, CenteredFromWorld);

    // Camera takes the full recentred rotation; CameraLevelled takes only the recentering rotation
    // at the same position.
    const Vector3<double> cameraPosition =
        CenteredFromWorld.Translation + CenteredFromWorld.Rotation.Rotate(cameraPose.Translation);
    out.Camera = Pose<float>(Pose<double>(CenteredFromWorld.Rotation * cameraPose.Rotation, cameraPosition));
    out.CameraLevelled = Pose<float>(Pose<double>(CenteredFromWorld.Rotation, cameraPosition));
    out.Sensors = sensor.RawSensorData;
    return true;
}

bool TrackingStateReader::Recenter(const Vector3<float>& neck)
{
    if (!SensorSource)
        return false;
    Vision::LocklessSensorState sensor;
    if (!ReadSensor(sensor))
        return false;
    // The current head pose, without prediction.
    const Pose<double>& s = sensor.WorldFromImu.ThePose;
    const Pose<double>& h = sensor.ImuFromHead;
    const Pose<double> head(s.Rotation * h.Rotation, s.Translation + s.Rotation.Rotate(h.Translation));
    return SetCenteredFromHeadPose(head, Vector3<double>(neck));
}

bool TrackingStateReader::SetCenteredFromHeadPose(const Pose<double>& headPose, const Vector3<double>& neck)
{
    // forward is the head's -Z axis in world space; |y| below cos 20° means it lies more than 20
    // degrees from vertical.
    const Vector3<double> forward = headPose.Rotation.Rotate(Vector3<double>(0, 0, -1));
    bool result = false;
    Quat<double> yaw; // identity
    if (std::fabs(forward.y) < CosTwentyDegrees)
    {
        result = true;
        // The 20-degree test keeps the horizontal part at least sin 20° long, so normalising never
        // divides by zero.
        const Vector3<double> h = Vector3<double>(forward.x, 0, forward.z).Normalized();
        // Half-angle form of the turn about +Y that carries -Z onto h.
        const Quat<double> y(0, -h.x, 0, 1 - h.z);
        // For h = (-1,0,0) this gives (0,1,0,1), which normalises to 90° about +Y and turns -Z
        // onto -X. Facing +Z gives length 0, so the 180° turn about Y is used.
        yaw = y.LengthSq() > 0 ? y.Normalized() : Quat<double>(0, -1, 0, 0);
    }
    // The eye centre as it would be with the head level at the same yaw.
    const Vector3<double> centre = headPose.Translation + headPose.Rotation.Rotate(-neck) + yaw.Rotate(neck);
    // yaw has unit length, so its conjugate inverts it. The inverse of Pose(yaw, centre) sends the
    // levelled eye centre to the origin.
    const Quat<double> inverseYaw = yaw.Conj();
    CenteredFromWorld = Pose<double>(inverseYaw, -inverseYaw.Rotate(centre));
    return result;
}

bool TrackingStateReader::GetPoseAtTime(double absoluteTime, Pose<float>& pose) const
{
    TrackingState state;
    if (!PredictStateAtTime(state, absoluteTime))
        return false;
    pose = state.Head.ThePose;
    return true;
}

UInt32 TrackingStateReader::GetStatus() const
{
    TrackingState state;
    // At time 0 dt normally becomes 0, so no extrapolation happens; Status is written on every
    // path, including failure.
    PredictStateAtTime(state, 0.0);
    return state.Status;
}

} // namespace TAV
