#pragma once
// Tracking samples: the internal sample the runtime hands out, and the
// records the tracking service publishes in shared memory. The shared
// records are written by the service; every offset below is fixed by it.

#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_Types.h"
#include "HmdRuntime/TAV_CAPI_Types.h"
#include "HmdRuntime/TAV_LocklessUpdater.h"

#include <cstddef>

namespace TAV {

// A pose with its derivatives and the time it holds for.
template <class T>
struct PoseState
{
    Pose<T>    ThePose;
    Vector3<T> AngularVelocity;     // rad/s, world frame
    Vector3<T> LinearVelocity;      // m/s
    Vector3<T> AngularAcceleration;
    Vector3<T> LinearAcceleration;
    double     TimeInSeconds = 0;

    PoseState() = default;
    template <class U>
    explicit PoseState(const PoseState<U>& o)
        : ThePose(o.ThePose), AngularVelocity(o.AngularVelocity), LinearVelocity(o.LinearVelocity),
          AngularAcceleration(o.AngularAcceleration), LinearAcceleration(o.LinearAcceleration),
          TimeInSeconds(o.TimeInSeconds)
    {
    }
};

// Raw sensor readings of one sample.
struct RawSensorState
{
    Vector3f Accelerometer; // m/s^2
    Vector3f Gyro;          // rad/s
    Vector3f Magnetometer;
    float    Temperature = 0;
    double   TimeInSeconds = 0;
};

// One tracking sample as the runtime produces it; the public
// tavTrackingState has the same fields.
struct TrackingState
{
    PoseState<float> Head;           // predicted head pose, time = the requested time
    Pose<float>      Camera;         // camera pose in the recentred frame
    Pose<float>      CameraLevelled; // camera position, recentering rotation only
    RawSensorState   Sensors;
    UInt32           Status = 0;     // tavTrackingStatusBits
    UInt32           LastCameraFrameCounter = 0; // the camera's frame count when read
};

// The public record of a sample.
tavTrackingState ToPublicTrackingState(const TrackingState& state);

namespace Vision {

// The sensor-fusion state of one sample, as the service writes it.
struct LocklessSensorState
{
    PoseState<double> WorldFromImu;   // the tracked point in world space
    RawSensorState    RawSensorData;
    Pose<double>      OtherPose;      // written by the service, not read here
    UInt32            StatusFlags;    // tavTrackingStatusBits
    UInt32            Pad0;
    Pose<double>      ImuFromHead;    // carries the tracked point to the head
};

// The positional camera's state.
struct LocklessCameraState
{
    Pose<double> WorldFromCamera;
    UInt32       StatusFlags;         // tavTrackingStatusBits
    UInt32       FrameCounter;        // frames the camera has delivered; wraps
};

} // namespace Vision

// The last four latency-test colours the headset's light sensor saw.
struct LatencyReadbackRing
{
    struct Entry
    {
        SInt32 ColorIndex; // 0 = empty
        SInt32 Pad0;
        double Time;
    };
    enum { Size = 4 };

    Entry  Entries[Size];
    SInt32 NextSlot;       // written next; the newest is NextSlot - 1 (mod 4)
    SInt32 Pad0;

    // The entry at ring position 1..4, oldest first. Any NextSlot value from
    // the service maps into the ring.
    const Entry& AtPosition(int position) const { return Entries[(UInt32(NextSlot) + UInt32(position - 1)) & 3u]; }
};

namespace Vision {

using SensorStateUpdater = LocklessUpdater<LocklessSensorState, LocklessPadding<LocklessSensorState, 512>>;
using CameraStateUpdater = LocklessUpdater<LocklessCameraState, LocklessPadding<LocklessCameraState, 512>>;
using LatencyRingUpdater = LocklessUpdater<LatencyReadbackRing>;

// The tracking-state segment.
struct CombinedHmdUpdater
{
    SensorStateUpdater SensorState;
    LatencyRingUpdater LatencyRing;
};

} // namespace Vision

// Smallest segments that hold the records.
enum
{
    TrackingSegmentMinBytes = 1184,
    CameraSegmentMinBytes = 1032,
};

// ----------------------------------------------------------------- layout

static_assert(sizeof(PoseState<double>) == 160, "PoseState<double> layout");
static_assert(offsetof(PoseState<double>, AngularVelocity) == 56, "PoseState<double> layout");
static_assert(offsetof(PoseState<double>, LinearVelocity) == 80, "PoseState<double> layout");
static_assert(offsetof(PoseState<double>, AngularAcceleration) == 104, "PoseState<double> layout");
static_assert(offsetof(PoseState<double>, LinearAcceleration) == 128, "PoseState<double> layout");
static_assert(offsetof(PoseState<double>, TimeInSeconds) == 152, "PoseState<double> layout");
static_assert(sizeof(Pose<double>) == 56 && offsetof(Pose<double>, Translation) == 32, "Pose<double> layout");

static_assert(offsetof(RawSensorState, Gyro) == 12 && offsetof(RawSensorState, Magnetometer) == 24, "RawSensorState layout");
static_assert(offsetof(RawSensorState, Temperature) == 36 && offsetof(RawSensorState, TimeInSeconds) == 40, "RawSensorState layout");
static_assert(sizeof(RawSensorState) == 48, "RawSensorState layout");

static_assert(offsetof(Vision::LocklessSensorState, WorldFromImu) == 0, "sensor slot layout");
static_assert(offsetof(Vision::LocklessSensorState, RawSensorData) == 160, "sensor slot layout");
static_assert(offsetof(Vision::LocklessSensorState, OtherPose) == 208, "sensor slot layout");
static_assert(offsetof(Vision::LocklessSensorState, StatusFlags) == 264, "sensor slot layout");
static_assert(offsetof(Vision::LocklessSensorState, ImuFromHead) == 272, "sensor slot layout");
static_assert(sizeof(Vision::LocklessSensorState) == 328, "sensor slot layout");

static_assert(offsetof(Vision::LocklessCameraState, StatusFlags) == 56, "camera slot layout");
static_assert(offsetof(Vision::LocklessCameraState, FrameCounter) == 60, "camera slot layout");
static_assert(sizeof(Vision::LocklessCameraState) == 64, "camera slot layout");

static_assert(offsetof(LatencyReadbackRing::Entry, Time) == 8 && sizeof(LatencyReadbackRing::Entry) == 16, "ring entry layout");
static_assert(offsetof(LatencyReadbackRing, NextSlot) == 64 && sizeof(LatencyReadbackRing) == 72, "ring layout");

static_assert(offsetof(Vision::SensorStateUpdater, UpdateBegin) == 0, "sensor record layout");
static_assert(offsetof(Vision::SensorStateUpdater, UpdateEnd) == 4, "sensor record layout");
static_assert(offsetof(Vision::SensorStateUpdater, Slots) == 8, "sensor record layout");
static_assert(sizeof(Vision::SensorStateUpdater) == 1032, "sensor record layout");
static_assert(offsetof(Vision::CombinedHmdUpdater, LatencyRing) == 1032, "combined record layout");
static_assert(offsetof(Vision::LatencyRingUpdater, Slots) == 8 && sizeof(Vision::LatencyRingUpdater) == 152, "ring record layout");
static_assert(sizeof(Vision::CombinedHmdUpdater) == TrackingSegmentMinBytes, "combined record layout");
static_assert(offsetof(Vision::CameraStateUpdater, Slots) == 8, "camera record layout");
static_assert(sizeof(Vision::CameraStateUpdater) == CameraSegmentMinBytes, "camera record layout");

static_assert(offsetof(TrackingState, Camera) == 88 && offsetof(TrackingState, Sensors) == 144, "TrackingState layout");
static_assert(offsetof(TrackingState, LastCameraFrameCounter) == offsetof(tavTrackingState, LastCameraFrameCounter) &&
                  sizeof(TrackingState) == sizeof(tavTrackingState),
              "TrackingState layout");

} // namespace TAV
