#pragma once
// When each eye is scanned out, and the matrices that re-aim an eye image
// rendered for one head orientation at the orientations predicted for the
// start and end of its scan-out.

#include "Foundation/TAV_Math.h"
#include "HmdRuntime/TAV_HmdTypes.h"

namespace TAV {

class TrackingStateReader;

// Start and end of each eye's timewarp, from scan-out start s and frame
// interval d. A shutter type outside 0..3 writes nothing.
void EyeTimewarpTimes(ShutterType shutter, double s, double d, double left[2], double right[2]);
// The time each eye's image should be posed for; outside 0..3 writes nothing.
void EyeRenderTimes(ShutterType shutter, double s, double d, double* left, double* right);

// Rotation of a x b with the x axis mirrored on both sides, and the
// translation b + a applied to v, plus a's own.
Matrix4f TimewarpMatrix(const Pose<float>& a, const Pose<float>& b, const Vector3<float>& offset);
Matrix4f OrientationTimewarpMatrix(const Quat<float>& a, const Quat<float>& b);

// The start and end matrices of one eye rendered at renderOrientation,
// from the head orientations predicted for the two times. False, with
// identity matrices and sample time 0, when a tracking read fails.
bool TimewarpMatricesFromTracking(const Quat<float>& renderOrientation, const TrackingStateReader& reader,
                                  double startTime, double endTime, Matrix4f matrices[2], double* sampleTime);

} // namespace TAV
