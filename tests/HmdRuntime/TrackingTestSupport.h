#pragma once
// Helpers of the tracking tests: a log that keeps what it was given, hand-
// built shared segments filled at the service's byte offsets, and a clock
// the test moves by hand.

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_Math.h"
#include "HmdRuntime/TAV_TrackingState.h"
#include "Support/CaptureLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace TrackingTest {

using CaptureLog = TAV::Test::CaptureLog;

CaptureLog& TestLog();

// A segment image in ordinary memory, 8-byte aligned, written at raw byte
// offsets the way the service lays it out.
class SegmentImage
{
public:
    explicit SegmentImage(std::size_t bytes) : Words((bytes + 7) / 8, 0), Bytes(bytes) {}

    unsigned char* Data() { return reinterpret_cast<unsigned char*>(Words.data()); }
    std::size_t Size() const { return Bytes; }

    void PutI32(std::size_t at, std::int32_t v) { std::memcpy(Data() + at, &v, 4); }
    void PutU32(std::size_t at, std::uint32_t v) { std::memcpy(Data() + at, &v, 4); }
    void PutDoubles(std::size_t at, std::initializer_list<double> values)
    {
        for (double v : values)
        {
            std::memcpy(Data() + at, &v, 8);
            at += 8;
        }
    }
    void PutFloats(std::size_t at, std::initializer_list<float> values)
    {
        for (float v : values)
        {
            std::memcpy(Data() + at, &v, 4);
            at += 4;
        }
    }

    const TAV::Vision::CombinedHmdUpdater* AsCombined()
    {
        return reinterpret_cast<const TAV::Vision::CombinedHmdUpdater*>(Data());
    }
    const TAV::Vision::CameraStateUpdater* AsCamera()
    {
        return reinterpret_cast<const TAV::Vision::CameraStateUpdater*>(Data());
    }

private:
    std::vector<std::uint64_t> Words;
    std::size_t Bytes;
};

// Offsets of the sensor record's slots inside the tracking segment.
constexpr std::size_t SensorSlot0 = 8, SensorSlot1 = 520, RingSlot0 = 1040, RingSlot1 = 1112;

// One sensor slot's contents, written at the service's offsets.
struct SensorSlotValues
{
    TAV::Quatd Orientation;
    TAV::Vector3d Position, AngularVelocity, LinearVelocity;
    double Time = 0;
    TAV::Vector3f Accel{0.5f, 9.75f, -0.25f}, Gyro{0.125f, -0.5f, 1.5f}, Mag{0.2f, -0.4f, 0.1f};
    float Temperature = 31.5f;
    double RawTime = 0;
    std::uint32_t Status = 0xA7;
    TAV::Quatd HeadOffsetRotation;
    TAV::Vector3d HeadOffsetPosition;
};

inline void WriteSensorSlot(SegmentImage& seg, std::size_t slot, const SensorSlotValues& v)
{
    seg.PutDoubles(slot + 0, {v.Orientation.x, v.Orientation.y, v.Orientation.z, v.Orientation.w});
    seg.PutDoubles(slot + 32, {v.Position.x, v.Position.y, v.Position.z});
    seg.PutDoubles(slot + 56, {v.AngularVelocity.x, v.AngularVelocity.y, v.AngularVelocity.z});
    seg.PutDoubles(slot + 80, {v.LinearVelocity.x, v.LinearVelocity.y, v.LinearVelocity.z});
    seg.PutDoubles(slot + 104, {7, 8, 9});    // accelerations are not used
    seg.PutDoubles(slot + 128, {10, 11, 12});
    seg.PutDoubles(slot + 152, {v.Time});
    seg.PutFloats(slot + 160, {v.Accel.x, v.Accel.y, v.Accel.z});
    seg.PutFloats(slot + 172, {v.Gyro.x, v.Gyro.y, v.Gyro.z});
    seg.PutFloats(slot + 184, {v.Mag.x, v.Mag.y, v.Mag.z});
    seg.PutFloats(slot + 196, {v.Temperature});
    seg.PutDoubles(slot + 200, {v.RawTime});
    seg.PutDoubles(slot + 208, {0.5, 0.5, 0.5, 0.5, 3, 3, 3}); // not read
    seg.PutU32(slot + 264, v.Status);
    seg.PutDoubles(slot + 272, {v.HeadOffsetRotation.x, v.HeadOffsetRotation.y, v.HeadOffsetRotation.z,
                                v.HeadOffsetRotation.w});
    seg.PutDoubles(slot + 304, {v.HeadOffsetPosition.x, v.HeadOffsetPosition.y, v.HeadOffsetPosition.z});
}

// A settled record: both counters n, newest value in slot n & 1.
inline void PublishSensor(SegmentImage& seg, std::int32_t n, const SensorSlotValues& v)
{
    WriteSensorSlot(seg, (n & 1) ? SensorSlot1 : SensorSlot0, v);
    seg.PutI32(0, n);
    seg.PutI32(4, n);
}

inline void PublishCamera(SegmentImage& seg, std::int32_t n, const TAV::Quatd& q, const TAV::Vector3d& p,
                          std::uint32_t status, std::uint32_t frameCounter = 0)
{
    const std::size_t slot = (n & 1) ? 520 : 8;
    seg.PutDoubles(slot, {q.x, q.y, q.z, q.w, p.x, p.y, p.z});
    seg.PutU32(slot + 56, status);
    seg.PutU32(slot + 60, frameCounter);
    seg.PutI32(0, n);
    seg.PutI32(4, n);
}

// A clock the test sets; for the frame-timing code.
struct ManualClock
{
    double Now = 1000.0;
    static double Read(void* self) { return static_cast<ManualClock*>(self)->Now; }
};

inline ::testing::AssertionResult QuatNear(const TAV::Quatf& expected, const TAV::Quatf& actual, float tol)
{
    // q and -q are the same rotation.
    const float d = std::fabs(expected.Dot(actual));
    if (std::fabs(d - 1.0f) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected (" << expected.x << ", " << expected.y << ", " << expected.z
                                         << ", " << expected.w << ") got (" << actual.x << ", " << actual.y << ", "
                                         << actual.z << ", " << actual.w << ")";
}

inline ::testing::AssertionResult VecNear(const TAV::Vector3f& expected, const TAV::Vector3f& actual, float tol)
{
    if (std::fabs(expected.x - actual.x) <= tol && std::fabs(expected.y - actual.y) <= tol &&
        std::fabs(expected.z - actual.z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected (" << expected.x << ", " << expected.y << ", " << expected.z
                                         << ") got (" << actual.x << ", " << actual.y << ", " << actual.z << ")";
}

} // namespace TrackingTest
