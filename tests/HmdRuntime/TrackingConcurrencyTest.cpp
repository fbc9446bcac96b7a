// A writer hammering the shared record while a reader checks that every
// sample it gets is whole: from another thread, and from another process
// through a read-only mapping of a real POSIX segment.

#include "TrackingTestSupport.h"

#include "Foundation/TAV_SharedMemory.h"
#include "HmdRuntime/TAV_FrameTiming.h"
#include "HmdRuntime/TAV_TrackingStateReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TAV;

namespace {

const int Writes = 200000;

// The writers run a thousand times faster than the service's 1 kHz, but not
// back to back: a writer that never pauses can keep overwriting the slot a
// slower reader copies until every attempt fails, which no real writer does.
void PauseBetweenWrites()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
    while (std::chrono::steady_clock::now() < until)
        __builtin_ia32_pause();
}

// Every field of sample k is derived from k, so a mix of two samples shows.
Vision::LocklessSensorState SampleFor(int k)
{
    Vision::LocklessSensorState s;
    std::memset(static_cast<void*>(&s), 0, sizeof(s));
    const double d = k;
    s.WorldFromImu.ThePose = Posed(Quatd(), Vector3d(d, 2 * d, 3 * d));
    s.WorldFromImu.AngularAcceleration = Vector3d(d, d, d);
    s.WorldFromImu.LinearAcceleration = Vector3d(-d, -d, -d);
    s.WorldFromImu.TimeInSeconds = d;
    s.RawSensorData.Accelerometer = Vector3f(float(k), float(k), float(k));
    s.RawSensorData.Gyro = Vector3f(float(-k), 0, float(k));
    s.RawSensorData.Temperature = float(k);
    s.RawSensorData.TimeInSeconds = d;
    s.OtherPose = Posed(Quatd(), Vector3d(d, d, d));
    s.StatusFlags = 0xA7;
    s.ImuFromHead = Posed();
    return s;
}

// Checks one read; returns the sample number, or -1 after a failure.
int CheckSample(const TrackingState& out)
{
    const double k = out.Sensors.TimeInSeconds;
    const float f = float(k);
    const bool whole = out.Status == 0xA7 && out.Head.ThePose.Translation == Vector3f(f, 2 * f, 3 * f) &&
                       out.Head.AngularAcceleration == Vector3f(f, f, f) &&
                       out.Head.LinearAcceleration == Vector3f(-f, -f, -f) &&
                       out.Sensors.Accelerometer == Vector3f(f, f, f) && out.Sensors.Gyro == Vector3f(-f, 0, f) &&
                       out.Sensors.Temperature == f && out.Head.ThePose.Rotation == Quatf();
    EXPECT_TRUE(whole) << "torn sample near " << k;
    return whole ? int(k) : -1;
}

// Reads until done() and once more after; every sample whole, none older
// than one seen before, the last one the writer's last.
void ReadWhileWriting(const TrackingStateReader& reader, const std::function<bool()>& done)
{
    int last = -1, reads = 0, failures = 0;
    for (;;)
    {
        const bool finished = done();
        TrackingState out;
        if (reader.PredictStateAtTime(out, 0.0))
        {
            const int k = CheckSample(out);
            if (k < 0)
                return;
            EXPECT_GE(k, last) << "went back in time";
            last = k;
        }
        else
            ++failures;
        ++reads;
        if (finished)
            break;
    }
    EXPECT_EQ(last, Writes);
    EXPECT_GT(reads, 1);
    EXPECT_EQ(failures, 0) << "a read gave up while a writer was busy";
}

} // namespace

TEST(TrackingConcurrency, WriterThreadNeverTearsASample)
{
    TrackingTest::SegmentImage seg(TrackingSegmentMinBytes);
    auto* record = reinterpret_cast<Vision::CombinedHmdUpdater*>(seg.Data());
    record->SensorState.SetState(SampleFor(0));
    TrackingStateReader reader;
    ASSERT_TRUE(reader.SetSources(seg.Data(), seg.Size(), nullptr, 0));

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int k = 1; k <= Writes; ++k)
        {
            record->SensorState.SetState(SampleFor(k));
            PauseBetweenWrites();
        }
        done.store(true);
    });
    ReadWhileWriting(reader, [&] { return done.load(); });
    writer.join();
}

TEST(TrackingConcurrency, FrameTimingRecordReadersSeeWholeRecords)
{
    CAPI::FrameTimingUpdater record;
    record.Clear();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int k = 1; k <= Writes; ++k)
        {
            const double d = k;
            record.SetState(CAPI::FrameTimingRecord{1, k, d, d + 1, d + 2, d + 3, d + 4, d + 5});
            PauseBetweenWrites();
        }
        done.store(true);
    });
    // Failures end the reading only: the writer is joined either way.
    int last = 0;
    bool ok = true;
    while (ok)
    {
        const bool finished = done.load();
        CAPI::FrameTimingRecord r;
        ok = record.TryGetState(r);
        EXPECT_TRUE(ok) << "a read gave up while the writer was busy";
        if (ok && r.Valid)
        {
            const double d = r.FrameIndex;
            ok = r.ThisFrameTime == d && r.FrameBasisTime == d + 1 && r.VsyncMargin == d + 2 &&
                 r.FrameDelta == d + 3 && r.ScreenDelay == d + 4 && r.PhotonOffset == d + 5;
            EXPECT_TRUE(ok) << "torn record near " << d;
            EXPECT_GE(r.FrameIndex, last);
            ok = ok && r.FrameIndex >= last;
            last = r.FrameIndex;
        }
        if (finished)
            break;
    }
    writer.join();
    if (ok)
    {
        EXPECT_EQ(last, Writes);
    }
}

TEST(TrackingConcurrency, WriterProcessThroughAReadOnlyMapping)
{
    const std::string name = "TavTrackingTest_" + std::to_string(::getpid());
    const std::string path = "/" + name;
    ::shm_unlink(path.c_str());
    const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, TrackingSegmentMinBytes), 0);
    void* writable = ::mmap(nullptr, TrackingSegmentMinBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(writable, MAP_FAILED);
    auto* record = static_cast<Vision::CombinedHmdUpdater*>(writable);
    record->SensorState.SetState(SampleFor(0));

    // Through the kernel's factory, read-only, as the HMD state maps it.
    SharedMemoryOpenParams params;
    params.GlobalName = name.c_str();
    params.MinSizeBytes = TrackingSegmentMinBytes;
    params.OpenMode = SharedMemoryOpenParams::OpenMode_OpenOnly;
    params.AccessMode = SharedMemoryOpenParams::AccessMode_ReadOnly;
    Ptr<SharedMemory> mapping = SharedMemoryFactory::GetInstance()->Open(params);
    ASSERT_TRUE(mapping.GetPtr() != nullptr);
    TrackingStateReader reader;
    ASSERT_TRUE(reader.SetSources(mapping->GetData(), std::size_t(mapping->GetSize()), nullptr, 0));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        for (int k = 1; k <= Writes; ++k)
        {
            record->SensorState.SetState(SampleFor(k));
            PauseBetweenWrites();
        }
        ::_exit(0);
    }
    int status = -1;
    bool exited = false;
    ReadWhileWriting(reader, [&] {
        if (!exited && ::waitpid(child, &status, WNOHANG) == child)
            exited = true;
        return exited;
    });
    if (!exited)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    mapping.Clear();
    ::munmap(writable, TrackingSegmentMinBytes);
    ::shm_unlink(path.c_str());
}
