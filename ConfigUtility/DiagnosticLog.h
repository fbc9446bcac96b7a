#pragma once
// The pieces of the diagnostic log: JSON objects for the service's state,
// one headset, a user profile and one tracking sample. Member names and
// order are what the tools that read these logs expect.

#include "HmdRuntime/TAV_CAPI.h"

namespace TAV { class JSON; class Profile; }

namespace DiagnosticLog {

// A number item; a value JSON cannot hold (NaN, infinities) becomes null so
// that the log stays valid and can be saved.
TAV::JSON* Number(double value);

// Whole hours, minutes and seconds of a running time (hours are not wrapped).
struct RunningTime { long long Hours; int Minutes; int Seconds; };
RunningTime SplitRunningTime(double seconds);

// Adds "Time" .. "Service Running Time" / "Service Status:" to the root.
void AddServiceState(TAV::JSON* root, const char* time, tavHmd mainHmd);

// One "Devices" element for a created HMD; the tracker's details come from
// the main window's HMD.
TAV::JSON* Device(tavHmd hmd, tavHmd mainHmd);

TAV::JSON* Profile(const TAV::Profile* profile);

// Roll, pitch and yaw of a head orientation.
void OrientationAngles(const tavQuatf& q, float& roll, float& pitch, float& yaw);

TAV::JSON* Sample(const tavTrackingState& state, double seconds);

} // namespace DiagnosticLog
