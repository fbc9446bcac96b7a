// Feeds arbitrary bytes to the tracking-state reader as the two shared
// segments the service maps for it: counters, slots and values all as a
// misbehaving service could leave them, and segments of any size.

#include "FuzzSupport.h"

#include "Foundation/TAV_System.h"
#include "HmdRuntime/TAV_TrackingStateReader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace TAV;

namespace {

// The reader's answers for a handful of times an application asks for.
void Query(TrackingStateReader& reader)
{
    for (double t : {0.0, 100.0, 100.05, 1.0e9, -1.0})
    {
        TrackingState state;
        reader.PredictStateAtTime(state, t);
        Pose<float> pose;
        reader.GetPoseAtTime(t, pose);
    }
    reader.GetStatus();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TAVFuzz::StartKernel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    data++;
    size--;

    // Each segment in a block of exactly its mapped size, so a read past
    // the end is caught; the tracking segment comes first.
    const size_t sensorBytes = size < size_t(TrackingSegmentMinBytes) ? size : size_t(TrackingSegmentMinBytes);
    const std::vector<uint8_t> sensor(data, data + sensorBytes);
    const std::vector<uint8_t> camera(data + sensorBytes, data + size);

    TrackingStateReader reader;
    reader.SetReadAttempts(1 + flags % 4);
    const uint8_t* sensorData = (flags & 0x10) || sensor.empty() ? nullptr : sensor.data();
    const uint8_t* cameraData = (flags & 0x20) || camera.empty() ? nullptr : camera.data();
    // A segment given and accepted is read; one refused is not.
    const bool used = reader.SetSources(sensorData, sensor.size(), cameraData, camera.size());
    if (used && sensorData && reader.GetSensorSource() == nullptr)
        std::abort();
    if (!used && reader.GetSensorSource() && reader.GetCameraSource())
        std::abort();
    Query(reader);
    if (flags & 0x40)
    {
        reader.Recenter(Vector3<float>(0.0f, 0.075f, 0.0805f));
        Query(reader);
    }
    return 0;
}
