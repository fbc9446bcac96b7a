#pragma once
// Publishes one simulated HMD's tracking records in two POSIX shared-memory
// segments, rewriting them continuously through the runtime's own lock-free
// record, so writer and reader share one implementation of the protocol.

#include "HmdRuntime/TAV_TrackingState.h"

#include <atomic>
#include <string>
#include <thread>

namespace StandIn {

// Segment sizes: the combined HMD record (sensor state padded to 512 bytes
// per slot, then the latency ring) and the camera record.
constexpr int kHmdSegmentBytes = int(sizeof(TAV::Vision::CombinedHmdUpdater));
constexpr int kCameraSegmentBytes = int(sizeof(TAV::Vision::CameraStateUpdater));

constexpr unsigned kHmdStatus = 0x01 | 0x02 | 0x04 | 0x20 | 0x80;
constexpr unsigned kCameraStatus = 0x04 | 0x20 | 0x80;
// Without a tracker only the orientation is tracked.
constexpr unsigned kHmdStatusWithoutTracker = 0x01 | 0x80;
// The simulated camera's frame rate; its frame counter follows it.
constexpr double kCameraFramesPerSecond = 60.0;

// A headset turned in every direction on one spot inside a distorted field:
// the magnetometer then reads points of a fixed ellipsoid (semi-axes along
// the sensor's axes) instead of one constant value.
struct MagneticSweep
{
    bool On = false;
    TAV::Vector3f Centre;
    TAV::Vector3f Axes;
};
// The sweep's turn about the vertical and its nod; unequal so that every
// direction comes round within a few seconds.
constexpr double kSweepTurnSeconds = 1.3;
constexpr double kSweepNodSeconds = 5.3;

class TrackingPublisher
{
public:
    explicit TrackingPublisher(const MagneticSweep& sweep = MagneticSweep()) : Sweep(sweep) {}
    ~TrackingPublisher() { Stop(); }
    TrackingPublisher(const TrackingPublisher&) = delete;
    TrackingPublisher& operator=(const TrackingPublisher&) = delete;

    // Creates both segments (names without the leading '/') and starts the
    // writer. Without a tracker the camera record stays empty. False when a
    // segment cannot be made; nothing is left behind.
    bool Start(const std::string& hmdName, const std::string& cameraName, bool tracker);
    // Stops the writer, unmaps and removes both segments.
    void Stop();
    bool IsRunning() const { return Running.load(); }

    // One update of both records for the given time (seconds on the SDK's
    // wall clock); the writer thread calls it every few milliseconds.
    void WriteOnce(double time);

private:
    // The orientation, rates and readings of the sweep s seconds after Start.
    void WriteSweep(double s, TAV::Vision::LocklessSensorState& sensor) const;
    static void* CreateSegment(const std::string& name, int bytes, int* fd);

    std::string HmdName, CameraName;
    TAV::Vision::CombinedHmdUpdater* HmdData = nullptr;
    TAV::Vision::CameraStateUpdater* CameraData = nullptr;
    int HmdFd = -1, CameraFd = -1;
    double CameraStart = 0; // when the camera's first frame came; the sweep starts then too
    bool Tracker = true;
    MagneticSweep Sweep;
    std::atomic<bool> Running{false};
    std::thread Writer;
};

} // namespace StandIn
