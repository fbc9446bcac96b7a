/*
 * Builds the JSON sections of a diagnostic report: service state, headset device details, user
 * profile values and timed tracking samples. Private helpers create empty objects and add named
 * numbers, strings, vectors and version triples. Every number passes through Number, so NaN or
 * infinity is stored as JSON null. A null string is stored as empty text. Each builder returns a
 * new object tree that AddServiceState or the caller attaches elsewhere. Sample turns the head
 * orientation quaternion into roll, pitch and yaw through OrientationAngles.
 */
#include "DiagnosticLog.h"

#include "Foundation/TAV_JSON.h"
#include "HmdRuntime/TAV_Profile.h"
#include "ServiceLink/TAV_NetClient.h"

#include <cmath>

namespace DiagnosticLog {

namespace {

const char* const SDKVersion = "0.5.0.1";

TAV::JSON* Object()
{
    return new TAV::JSON(TAV::JSON_Object);
}

void AddNumber(TAV::JSON* parent, const char* name, double value)
{
    parent->AddItem(name, Number(value));
}

void AddString(TAV::JSON* parent, const char* name, const char* value)
{
    // A null value becomes an empty string, so the key is always written.
    parent->AddItem(name, TAV::JSON::CreateString(value ? value : ""));
}

TAV::JSON* Vector(const tavVector3f& v)
{
    TAV::JSON* o = Object();
    AddNumber(o, "x", v.x);
    AddNumber(o, "y", v.y);
    AddNumber(o, "z", v.z);
    return o;
}

TAV::JSON* Version(int major, int minor, int patch)
{
    TAV::JSON* o = Object();
    AddNumber(o, "Major", major);
    AddNumber(o, "Minor", minor);
    AddNumber(o, "Patch", patch);
    return o;
}

TAV::JSON* PositionalTracker(tavHmd mainHmd, const char* serial)
{
    TAV::JSON* o = Object();
    AddString(o, "Calibration Value", tavHmd_GetString(mainHmd, "server:CameraCalibration", "No Calibration"));
    AddString(o, "Serial", serial);
    AddString(o, "UUID", tavHmd_GetString(mainHmd, "server:CameraUUID", ""));
    // Entries the read does not fill stay 0. Element 0 is never reported; Major, Minor and Build
    // come from elements 1 to 3.
    float firmware[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    tavHmd_GetFloatArray(mainHmd, "server:CameraFirmwareVersion", firmware, 4);
    TAV::JSON* version = Object();
    AddNumber(version, "Major", firmware[1]);
    AddNumber(version, "Minor", firmware[2]);
    AddNumber(version, "Build", firmware[3]);
    o->AddItem("Firmware Version", version);
    return o;
}

} // namespace

TAV::JSON* Number(double value)
{
    // Non-finite input such as 1.0/0.0 or NaN yields a JSON null node rather than a number.
    if (std::isfinite(value))
        return TAV::JSON::CreateNumber(value);
    return new TAV::JSON(TAV::JSON_Null);
}

RunningTime SplitRunningTime(double seconds)
{
    RunningTime r = {0, 0, 0};
    // Zero, negative and NaN input (the comparison is false for NaN) give all zeros. The upper
    // bound keeps the cast to long long in range. For example, 3725.9 truncates to 3725, giving 1
    // hour, 2 minutes and 5 seconds.
    if (!(seconds > 0.0) || seconds > 9.0e15)
        return r;
    const long long whole = (long long)(seconds);
    r.Hours = whole / 3600;
    r.Minutes = int((whole / 60) % 60);
    r.Seconds = int(whole % 60);
    return r;
}

void AddServiceState(TAV::JSON* root, const char* time, tavHmd mainHmd)
{
    AddString(root, "Time", time);
    AddString(root, "SDK Version", SDKVersion);
    TAV::Service::NetClient* client = TAV::Service::NetClient::GetInstance();
    int major = 0, minor = 0, patch = 0;
    // The same three variables are reused for the remote query below.
    client->GetLocalProtocolVersion(major, minor, patch);
    root->AddItem("Service Protocol", Version(major, minor, patch));
    // Without a remote version the key still appears, holding an Error object instead of a
    // version.
    if (client->GetRemoteProtocolVersion(major, minor, patch))
        root->AddItem("RemoteProtocolVersion", Version(major, minor, patch));
    else
    {
        TAV::JSON* error = Object();
        AddString(error, "Error", "Server not connected");
        root->AddItem("RemoteProtocolVersion", error);
    }
    // A time of zero or less, including the 0 default when nothing is read, is reported as a
    // status string instead of a time.
    const double running = tavHmd_GetFloat(mainHmd, "server:ServiceRunningTime", 0.0f);
    if (running > 0.0)
    {
        const RunningTime r = SplitRunningTime(running);
        TAV::JSON* o = Object();
        AddNumber(o, "Hours", double(r.Hours));
        AddNumber(o, "Minutes", r.Minutes);
        AddNumber(o, "Seconds", r.Seconds);
        root->AddItem("Service Running Time", o);
    }
    else
        AddString(root, "Service Status:", "Not Connected");
}

TAV::JSON* Device(tavHmd hmd, tavHmd mainHmd)
{
    TAV::JSON* o = Object();
    // A null headset gives an empty object, not null, so callers can always attach the result.
    if (!hmd)
        return o;
    AddNumber(o, "Product ID", hmd->UsbProductId);
    AddString(o, "Product Name", hmd->ProductText);
    AddString(o, "Manufacturer", hmd->Maker);
    AddString(o, "Serial Number", hmd->SerialText);
    AddNumber(o, "Vendor ID", hmd->UsbVendorId);
    AddString(o, "EDID Serial", tavHmd_GetString(hmd, "server:EDIDSerial", "No Serial"));
    AddNumber(o, "Resolution Height", hmd->ResolutionPixels.h);
    AddNumber(o, "Resolution Width", hmd->ResolutionPixels.w);
    TAV::JSON* firmware = Object();
    AddNumber(firmware, "Major", hmd->FirmwareVersionMajor);
    AddNumber(firmware, "Minor", hmd->FirmwareVersionMinor);
    o->AddItem("Firmware", firmware);
    TAV::JSON* frustum = Object();
    AddNumber(frustum, "Far Z Metres", hmd->TrackerFarZ);
    AddNumber(frustum, "H Fov Radians", hmd->TrackerHFov);
    AddNumber(frustum, "Near Z Metres", hmd->TrackerNearZ);
    AddNumber(frustum, "V Fov Radians", hmd->TrackerVFov);
    o->AddItem("Frustum", frustum);

    // The returned text lives only until the next string read: keep a copy.
    const TAV::String serial(tavHmd_GetString(mainHmd, "server:CameraSerial", "No Value"));
    // The tracker section is added only when a camera serial other than the default was read and
    // the headset's tracking status at time 0 has any bit set.
    if (serial != "No Value" && tavHmd_GetTrackingState(hmd, 0.0).Status != 0)
        o->AddItem("Positional Tracker", PositionalTracker(mainHmd, serial.ToCStr()));
    return o;
}

TAV::JSON* Profile(const TAV::Profile* profile)
{
    TAV::JSON* o = Object();
    if (!profile)
        return o;
    char text[256];
    AddString(o, "Player Name", profile->CopyValue("User", text, sizeof(text)));
    AddNumber(o, "IPD", profile->GetDoubleValue("IPD", 0.064));
    AddNumber(o, "Eye height", profile->GetFloatValue("EyeHeight", 1.675f));
    AddString(o, "Eye Cup", profile->CopyValue("EyeCup", text, sizeof(text)));
    AddNumber(o, "Eye Relief", profile->GetFloatValue("EyeReliefDial", 3.0f));
    AddString(o, "Gender", profile->CopyValue("Gender", text, sizeof(text)));
    // Stored as {horizontal, vertical}; the neck-to-eye distance is the vertical one.
    double neck[2] = {0.0, 0.075};
    // Two values read gives the vertical one, one value gives that value, and none gives the
    // single-value read with a 0.075 default. For example, stored {0.12, 0.08} gives 0.08.
    const int count = profile->GetDoubleValues("NeckEyeDistance", neck, 2);
    double eyeToNeck = profile->GetDoubleValue("NeckEyeDistance", 0.075);
    if (count >= 2)
        eyeToNeck = neck[1];
    else if (count == 1)
        eyeToNeck = neck[0];
    AddNumber(o, "Eye To Neck", eyeToNeck);
    AddNumber(o, "Player Height", profile->GetDoubleValue("PlayerHeight", 1.778));

    // The defaults form an identity quaternion. Any successful read writes the section, and unread
    // elements keep their defaults. The first four values are reported as the quaternion and the
    // last three as Rotation.
    double centred[7] = {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0};
    if (profile->GetDoubleValues("CenteredFromWorld", centred, 7) >= 1)
    {
        TAV::JSON* pose = Object();
        TAV::JSON* orientation = Object();
        AddNumber(orientation, "x", centred[0]);
        AddNumber(orientation, "y", centred[1]);
        AddNumber(orientation, "z", centred[2]);
        AddNumber(orientation, "w", centred[3]);
        pose->AddItem("Camera Centered From World", orientation);
        TAV::JSON* rotation = Object();
        AddNumber(rotation, "x", centred[4]);
        AddNumber(rotation, "y", centred[5]);
        AddNumber(rotation, "z", centred[6]);
        pose->AddItem("Rotation", rotation);
        o->AddItem("Camera Centered From World", pose);
    }
    return o;
}

void OrientationAngles(const tavQuatf& q, float& roll, float& pitch, float& yaw)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    // s is the sine of yaw. Near ±1 the other two angles cannot be separated, so pitch is set to
    // 0, roll takes the combined rotation and yaw is set to ±π/2.
    const float s = 2.0f * (y * w + x * z);
    if (s < -0.9999999f || s > 0.9999999f)
    {
        roll = float(std::atan2(double(2.0f * (x * y + w * z)), double(w * w + y * y - x * x - z * z)));
        pitch = 0.0f;
        yaw = s < 0.0f ? -float(M_PI / 2) : float(M_PI / 2);
        return;
    }
    // For the identity quaternion (0,0,0,1), s is 0 and both atan2 calls get (0,1), so roll, pitch
    // and yaw all come out 0.
    roll = float(std::atan2(double(2.0f * (w * z - x * y)), double(w * w + x * x - y * y - z * z)));
    pitch = -float(std::atan2(double(-2.0f * (x * w - y * z)), double(w * w - x * x - y * y + z * z)));
    // The branch above leaves |s| at most 0.9999999, inside asin's domain.
    yaw = std::asin(s);
}

TAV::JSON* Sample(const tavTrackingState& state, double seconds)
{
    TAV::JSON* o = Object();
    // Each flag is reported separately by testing its own bit in Status.
    o->AddItem("Vision Tracking On", TAV::JSON::CreateBool((state.Status & tavStatus_PositionTracked) != 0));
    o->AddItem("Orientation Tracked", TAV::JSON::CreateBool((state.Status & tavStatus_OrientationTracked) != 0));
    AddNumber(o, "Time", seconds);
    AddNumber(o, "Temperature", state.Sensors.Temperature);
    o->AddItem("Position", Vector(state.Head.ThePose.Position));
    float roll, pitch, yaw;
    OrientationAngles(state.Head.ThePose.Orientation, roll, pitch, yaw);
    TAV::JSON* angles = Object();
    AddNumber(angles, "Roll", roll);
    AddNumber(angles, "Pitch", pitch);
    AddNumber(angles, "Yaw", yaw);
    o->AddItem("Orientation", angles);
    TAV::JSON* raw = Object();
    raw->AddItem("Accelerometer", Vector(state.Sensors.Accelerometer));
    raw->AddItem("Magnetometer", Vector(state.Sensors.Magnetometer));
    raw->AddItem("Gyro", Vector(state.Sensors.Gyro));
    o->AddItem("Raw Data", raw);
    return o;
}

} // namespace DiagnosticLog
