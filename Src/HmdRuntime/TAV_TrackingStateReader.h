#pragma once
// Reads the tracking service's shared records without locks, predicts the
// head pose for a requested time and applies the user's recentering.

#include "Foundation/TAV_Math.h"
#include "HmdRuntime/TAV_TrackingState.h"

#include <cstddef>

namespace TAV {

class TrackingStateReader
{
public:
    // No sources; identity recentering.
    TrackingStateReader();

    // Either may be null. The reader owns neither; the caller keeps the
    // memory mapped for as long as the reader is used.
    void SetSources(const Vision::CombinedHmdUpdater* sensor, const Vision::CameraStateUpdater* camera);
    // The same from mapped segments of the given sizes. A segment that is too
    // small for its record, or misaligned, is not used (logged); false then.
    bool SetSources(const void* sensorData, std::size_t sensorBytes, const void* cameraData, std::size_t cameraBytes);

    // Fills out for the absolute time. True when orientation, position or
    // camera pose is tracked; then every field is written. Otherwise only
    // Status and the camera frame counter are written and the rest stays as
    // the caller set it.
    bool PredictStateAtTime(TrackingState& out, double absoluteTime) const;

    // Recentres on the current head pose with the neck model vector. False
    // without a sensor source (nothing changes) or when the head points
    // within 20 degrees of straight up or down (yaw reset, position still
    // recentred).
    bool Recenter(const Vector3<float>& neck);
    bool SetCenteredFromHeadPose(const Pose<double>& headPose, const Vector3<double>& neck);

    // The predicted head pose alone; false when the prediction fails.
    bool GetPoseAtTime(double absoluteTime, Pose<float>& pose) const;
    // The status flags alone, at time 0.
    UInt32 GetStatus() const;

    // How many times one record read may start over while the writer keeps
    // overwriting it, before the read gives up.
    void SetReadAttempts(int attempts) { ReadAttempts = attempts; }

    const Vision::CombinedHmdUpdater* GetSensorSource() const { return SensorSource; }
    const Vision::CameraStateUpdater* GetCameraSource() const { return CameraSource; }

    // The head pose at T predicted from a sensor state (before recentering is
    // applied, see the .cpp); exposed for the frame-time code and tests.
    static PoseState<float> PredictHeadPose(const Vision::LocklessSensorState& state, double absoluteTime,
                                            const Pose<double>& centeredFromWorld);

    // Longest look-ahead from a sample's own time, in seconds.
    static constexpr double MaxPredictionInterval = 0.1;

private:
    bool ReadSensor(Vision::LocklessSensorState& state) const;
    bool ReadCamera(Vision::LocklessCameraState& state) const;

    const Vision::CombinedHmdUpdater* SensorSource;
    const Vision::CameraStateUpdater* CameraSource;

public:
    // World space into the user's recentred space. The application stores
    // these seven doubles in the user profile.
    Pose<double> CenteredFromWorld;

private:
    int ReadAttempts;
    // Set while a record keeps failing to settle, so it is logged once.
    mutable bool SensorUnsettledLogged;
    mutable bool CameraUnsettledLogged;
};

// The process-wide default pose (identity); recentering starts from its inverse.
const Pose<double>& DefaultTrackingPose();

} // namespace TAV
