#pragma once
// Plain records of the C-style HMD interface that carry poses, tracking
// samples and frame timing. They cross the API boundary by layout, so
// every field keeps its place.

#include <stdint.h>

// Xlib defines Status as a macro; keep it away from the field of that name.
#pragma push_macro("Status")
#undef Status

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tavVector2f_ { float x, y; } tavVector2f;
typedef struct tavVector3f_ { float x, y, z; } tavVector3f;
typedef struct tavQuatf_ { float x, y, z, w; } tavQuatf;
typedef struct tavSizei_ { int32_t w, h; } tavSizei;
typedef struct tavRecti_ { int32_t x, y, w, h; } tavRecti;
// Row-major, translation in the last column.
typedef struct tavMatrix4f_ { float M[4][4]; } tavMatrix4f;

typedef struct tavPosef_
{
    tavQuatf    Orientation;
    tavVector3f Position;
} tavPosef;

typedef struct tavPoseStatef_
{
    tavPosef    ThePose;
    tavVector3f AngularVelocity;
    tavVector3f LinearVelocity;
    tavVector3f AngularAcceleration;
    tavVector3f LinearAcceleration;
    double      TimeInSeconds;
} tavPoseStatef;

typedef struct tavSensorData_
{
    tavVector3f Accelerometer; // m/s^2
    tavVector3f Gyro;          // rad/s
    tavVector3f Magnetometer;
    float       Temperature;
    // Double: the service's clock counts from the epoch, where a float
    // cannot tell samples a few milliseconds apart.
    double      TimeInSeconds;
} tavSensorData;

typedef enum tavTrackingStatusBits_
{
    tavStatus_OrientationTracked = 0x0001,
    tavStatus_PositionTracked = 0x0002,
    tavStatus_CameraPoseTracked = 0x0004,
    tavStatus_PositionConnected = 0x0020,
    tavStatus_HmdConnected = 0x0080
} tavTrackingStatusBits;

typedef struct tavTrackingState_
{
    tavPoseStatef Head;           // predicted head pose
    tavPosef      Camera;         // camera pose in the recentred frame
    tavPosef      CameraLevelled; // the same with the camera's tilt removed
    tavSensorData Sensors;
    uint32_t      Status;         // tavTrackingStatusBits
    uint32_t      LastCameraFrameCounter; // moves while the camera delivers frames
} tavTrackingState;

typedef struct tavFrameTiming_
{
    float  FrameDelta;
    double FrameStart;
    double RotationSampleTime;
    double NextFrameStart;
    double ScanoutMidpoint;
    double EyeScanout[2]; // left, right
} tavFrameTiming;

#ifdef __cplusplus
} // extern "C"

#include <cstddef>

static_assert(sizeof(tavPosef) == 28, "tavPosef layout");
static_assert(offsetof(tavPoseStatef, AngularVelocity) == 28, "tavPoseStatef layout");
static_assert(offsetof(tavPoseStatef, LinearAcceleration) == 64, "tavPoseStatef layout");
static_assert(offsetof(tavPoseStatef, TimeInSeconds) == 80 && sizeof(tavPoseStatef) == 88, "tavPoseStatef layout");
static_assert(offsetof(tavSensorData, Temperature) == 36 && offsetof(tavSensorData, TimeInSeconds) == 40, "tavSensorData layout");
static_assert(sizeof(tavSensorData) == 48, "tavSensorData layout");
static_assert(offsetof(tavTrackingState, Camera) == 88, "tavTrackingState layout");
static_assert(offsetof(tavTrackingState, CameraLevelled) == 116, "tavTrackingState layout");
static_assert(offsetof(tavTrackingState, Sensors) == 144, "tavTrackingState layout");
static_assert(offsetof(tavTrackingState, Status) == 192, "tavTrackingState layout");
static_assert(offsetof(tavTrackingState, LastCameraFrameCounter) == 196 && sizeof(tavTrackingState) == 200,
              "tavTrackingState layout");
static_assert(offsetof(tavFrameTiming, FrameStart) == 8 && offsetof(tavFrameTiming, EyeScanout) == 40, "tavFrameTiming layout");
static_assert(sizeof(tavMatrix4f) == 64, "tavMatrix4f layout");
#endif

#pragma pop_macro("Status")
