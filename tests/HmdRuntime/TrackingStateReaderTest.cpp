// The tracking-state reader over hand-built segments: what it reads at
// which offset, status rules, prediction, recentering and damaged sources.

#include "TrackingTestSupport.h"

#include "HmdRuntime/TAV_TrackingStateReader.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TAV;

namespace {

using TrackingTest::PublishCamera;
using TrackingTest::PublishSensor;
using TrackingTest::QuatNear;
using TrackingTest::SegmentImage;
using TrackingTest::SensorSlotValues;
using TrackingTest::TestLog;
using TrackingTest::VecNear;

Quatd AxisAngle(double x, double y, double z, double angle) { return Quatd(Vector3d(x, y, z), angle); }

// A state the caller prepared, so untouched fields can be seen.
TrackingState Sentinel()
{
    // Recognisable values show which fields a failed read overwrites: Status and
    // LastCameraFrameCounter are reset to 0, while pose and sensor fields stay as they were.
    TrackingState s;
    s.Head.ThePose.Translation = Vector3f(-7, -7, -7);
    s.Head.TimeInSeconds = -7;
    s.Sensors.Temperature = -7;
    s.Status = 0xDEAD;
    s.LastCameraFrameCounter = 0xDEAD;
    return s;
}

// Holds one sensor and one camera segment image with a reader bound to both. The images are
// declared before the reader, so they are built first and destroyed last, outliving the pointers
// the reader holds.
class TrackingReader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log is shared, so it is cleared here and message counts cover only the current test.
        TestLog().Clear();
        reader.SetSources(sensor.AsCombined(), camera.AsCamera());
    }

    SegmentImage sensor{TrackingSegmentMinBytes};
    SegmentImage camera{CameraSegmentMinBytes};
    TrackingStateReader reader;
};

} // namespace

TEST_F(TrackingReader, ReadsEveryFieldFromTheServiceOffsets)
{
    SensorSlotValues v;
    v.Orientation = AxisAngle(0.3, 1, -0.2, 0.7);
    v.Position = Vector3d(0.1, 1.5, -0.25);
    v.AngularVelocity = Vector3d(0.4, -1.1, 0.2);
    v.LinearVelocity = Vector3d(0.05, 0.02, -0.03);
    // Clock values as the service's epoch-based clock gives them: a float
    // would put both on the same 128-second step.
    v.Time = 1765800000.5;
    v.RawTime = 1765800000.497;
    v.Status = 0xA3;
    // Newest value in slot 1; slot 0 holds an older one that must not show.
    SensorSlotValues old = v;
    old.Position = Vector3d(9, 9, 9);
    old.Status = 0;
    TrackingTest::WriteSensorSlot(sensor, TrackingTest::SensorSlot0, old);
    // Publishing with count 1 puts the value in slot 1 (count & 1), so the older slot 0 must be
    // ignored.
    PublishSensor(sensor, 1, v);
    // The frame counter is near the top of the 32-bit range and must come through unchanged.
    PublishCamera(camera, 1, AxisAngle(1, 0, 0, -0.2), Vector3d(0, 0.3, -1.2), 0x24, 0xFFFFFFF3u);

    TrackingState out;
    // At the sample's own time nothing is predicted.
    ASSERT_TRUE(reader.PredictStateAtTime(out, v.Time));
    // The status is the OR of sensor and camera bits: 0xA3 | 0x24 = 0xA7.
    EXPECT_EQ(out.Status, 0xA7u);
    EXPECT_EQ(out.LastCameraFrameCounter, 0xFFFFFFF3u);
    EXPECT_TRUE(QuatNear(Quatf(v.Orientation), out.Head.ThePose.Rotation, 1e-6f));
    EXPECT_TRUE(VecNear(Vector3f(0.1f, 1.5f, -0.25f), out.Head.ThePose.Translation, 1e-6f));
    EXPECT_EQ(out.Head.AngularVelocity, Vector3f(0.4f, -1.1f, 0.2f));
    EXPECT_EQ(out.Head.LinearVelocity, Vector3f(0.05f, 0.02f, -0.03f));
    EXPECT_EQ(out.Head.AngularAcceleration, Vector3f(7, 8, 9));
    EXPECT_EQ(out.Head.LinearAcceleration, Vector3f(10, 11, 12));
    EXPECT_EQ(out.Head.TimeInSeconds, v.Time);
    EXPECT_EQ(out.Sensors.Accelerometer, v.Accel);
    EXPECT_EQ(out.Sensors.Gyro, v.Gyro);
    EXPECT_EQ(out.Sensors.Magnetometer, v.Mag);
    EXPECT_EQ(out.Sensors.Temperature, 31.5f);
    EXPECT_EQ(out.Sensors.TimeInSeconds, v.RawTime);
    EXPECT_TRUE(QuatNear(Quatf(AxisAngle(1, 0, 0, -0.2)), out.Camera.Rotation, 1e-6f));
    EXPECT_TRUE(VecNear(Vector3f(0, 0.3f, -1.2f), out.Camera.Translation, 1e-6f));
    // This camera is only pitched about X; the levelled pose drops its rotation and keeps its
    // position.
    EXPECT_EQ(out.CameraLevelled.Rotation, Quatf());
    EXPECT_TRUE(VecNear(Vector3f(0, 0.3f, -1.2f), out.CameraLevelled.Translation, 1e-6f));

    const tavTrackingState pub = ToPublicTrackingState(out);
    EXPECT_EQ(pub.Status, 0xA7u);
    EXPECT_EQ(pub.Sensors.TimeInSeconds, v.RawTime);
    // The public struct must keep the 0.003 s gap between the head and raw sensor times.
    EXPECT_NEAR(pub.Head.TimeInSeconds - pub.Sensors.TimeInSeconds, 0.003, 1e-6);
    EXPECT_EQ(pub.Head.TimeInSeconds, v.Time);
    EXPECT_EQ(pub.LastCameraFrameCounter, 0xFFFFFFF3u);
    EXPECT_EQ(pub.Head.LinearAcceleration.z, 12.0f);
    EXPECT_EQ(pub.Camera.Position.z, out.Camera.Translation.z);
    EXPECT_EQ(pub.Sensors.Magnetometer.y, v.Mag.y);
}

// With no source the read fails; only Status and the frame counter are zeroed, and GetPoseAtTime
// fails as well.
TEST(TrackingStateReader, WithoutSourcesOnlyTheStatusIsWritten)
{
    TrackingStateReader reader;
    TrackingState out = Sentinel();
    EXPECT_FALSE(reader.PredictStateAtTime(out, 10.0));
    EXPECT_EQ(out.Status, 0u);
    EXPECT_EQ(out.LastCameraFrameCounter, 0u);
    EXPECT_EQ(out.Head.ThePose.Translation, Vector3f(-7, -7, -7));
    EXPECT_EQ(out.Head.TimeInSeconds, -7);
    EXPECT_EQ(out.Sensors.Temperature, -7);
    EXPECT_EQ(reader.GetStatus(), 0u);
    Posef pose;
    EXPECT_FALSE(reader.GetPoseAtTime(1.0, pose));
}

TEST_F(TrackingReader, StatusRules)
{
    struct Case
    {
        std::uint32_t sensor, camera, status;
        bool result;
    };
    // In every row the read returns true exactly when bit 0x01 is left in the combined status.
    const Case cases[] = {
        {0x21, 0x00, 0x20, false}, // no HMD: every tracked bit goes
        {0x83, 0x00, 0x81, true},  // no position tracker: only orientation stays
        {0xA7, 0x00, 0xA7, true},
        {0x81, 0x24, 0xA5, true},  // the camera supplies its own bits
        {0x00, 0x84, 0x80, false}, // camera pose without a position tracker
        {0xA0, 0x00, 0xA0, false}, // connected, nothing tracked
    };
    // Each row publishes with the next count, so every row reads a fresh slot and camera counter
    // 100 + n.
    int n = 1;
    for (const Case& c : cases)
    {
        SensorSlotValues v;
        v.Status = c.sensor;
        v.Time = 5.0;
        PublishSensor(sensor, n, v);
        PublishCamera(camera, n, Quatd(), Vector3d(), c.camera, std::uint32_t(100 + n));
        TrackingState out = Sentinel();
        EXPECT_EQ(reader.PredictStateAtTime(out, 5.0), c.result) << std::hex << c.sensor << " " << c.camera;
        EXPECT_EQ(out.Status, c.status) << std::hex << c.sensor << " " << c.camera;
        // The frame counter comes with the status, tracked or not.
        EXPECT_EQ(out.LastCameraFrameCounter, std::uint32_t(100 + n));
        ++n;
        EXPECT_EQ(reader.GetStatus(), c.status);
        if (!c.result)
        {
            EXPECT_EQ(out.Head.TimeInSeconds, -7) << "a failed prediction leaves the pose alone";
        }
    }
}

TEST_F(TrackingReader, ConstantVelocityPredictionMatchesTheClosedForm)
{
    struct Case
    {
        Vector3d omega, velocity;
        double dt, used; // requested interval and the interval the reader must use
    };
    // The interval actually used shrinks with slow motion. It is the full 0.05 s at about 1.3
    // rad/s, 0.01 s at 0.05 rad/s, 0.02 s for a 0.1 m/s drift and 0.0001 s at 0.0005 rad/s, and a
    // request 0.25 s ahead is capped at 0.1 s.
    const Case cases[] = {
        {{0.4, 1.2, -0.3}, {0.1, 0, -0.2}, 0.05, 0.05},  // fast: full interval
        {{0, 0.05, 0}, {0, 0, 0}, 0.05, 0.01},            // slow turn: 0.2 * 0.05 s
        {{0, 0, 0}, {0.1, 0, 0}, 0.05, 0.02},             // slow drift, no rotation
        {{0.0005, 0, 0}, {0, 0, 0}, 0.05, 0.0001},        // too slow to rotate at all
        {{2.0, 0, 1.0}, {0, 0, 0}, 0.25, 0.1},            // stale: capped at 0.1 s
    };
    const Quatd q0 = AxisAngle(0, 1, 0, 0.3) * AxisAngle(1, 0, 0, -0.1);
    const Vector3d p0(0.2, 1.6, -0.4);
    int n = 1;
    for (const Case& c : cases)
    {
        SensorSlotValues v;
        v.Orientation = q0;
        v.Position = p0;
        v.AngularVelocity = c.omega;
        v.LinearVelocity = c.velocity;
        v.Time = 200.0 + n;
        PublishSensor(sensor, n++, v);

        TrackingState out;
        ASSERT_TRUE(reader.PredictStateAtTime(out, v.Time + c.dt));
        const double w = c.omega.Length();
        // The turn of angle w × used about ω / w is applied on the right of q0. Below 0.001 rad/s
        // no rotation is expected, so the 0.0005 rad/s row keeps q0.
        const Quatd expected = w > 0.001 ? q0 * Quatd(c.omega / w, w * c.used) : q0;
        EXPECT_TRUE(QuatNear(Quatf(expected), out.Head.ThePose.Rotation, 2e-6f)) << "dt " << c.dt;
        EXPECT_TRUE(VecNear(Vector3f(p0 + c.velocity * c.used), out.Head.ThePose.Translation, 1e-6f));
        // The stamp is the requested time even when a shorter interval was used.
        EXPECT_EQ(out.Head.TimeInSeconds, v.Time + c.dt);
        // Derivatives stay as read.
        EXPECT_EQ(out.Head.AngularVelocity, Vector3f(c.omega));
    }
}

TEST_F(TrackingReader, EarlierRequestsAndRestingStatesAreNotPredicted)
{
    SensorSlotValues v;
    v.Orientation = AxisAngle(0, 0, 1, 0.4);
    v.Position = Vector3d(1, 2, 3);
    v.AngularVelocity = Vector3d(3, 0, 0);
    v.LinearVelocity = Vector3d(0, 1, 0);
    v.Time = 50.0;
    PublishSensor(sensor, 1, v);
    TrackingState out;
    // A request before the sample time is not extrapolated backwards: the pose stays as read but
    // takes the requested stamp.
    ASSERT_TRUE(reader.PredictStateAtTime(out, 49.5));
    EXPECT_TRUE(QuatNear(Quatf(v.Orientation), out.Head.ThePose.Rotation, 1e-6f));
    EXPECT_EQ(out.Head.ThePose.Translation, Vector3f(1, 2, 3));
    EXPECT_EQ(out.Head.TimeInSeconds, 49.5);

    v.AngularVelocity = Vector3d();
    v.LinearVelocity = Vector3d();
    // With both velocities zero, a request 0.09 s ahead leaves the pose unchanged.
    PublishSensor(sensor, 2, v);
    ASSERT_TRUE(reader.PredictStateAtTime(out, 50.09));
    EXPECT_TRUE(QuatNear(Quatf(v.Orientation), out.Head.ThePose.Rotation, 1e-6f));
    EXPECT_EQ(out.Head.ThePose.Translation, Vector3f(1, 2, 3));
}

TEST_F(TrackingReader, StaleSampleIsClampedAndReportedOncePerSample)
{
    SensorSlotValues v;
    v.AngularVelocity = Vector3d(0, 2, 0);
    v.Time = 100.0;
    PublishSensor(sensor, 1, v);
    TrackingState out;
    // 2 rad/s over the 0.1 s cap gives 0.2 rad about Y instead of 0.5 rad.
    ASSERT_TRUE(reader.PredictStateAtTime(out, 100.25));
    EXPECT_TRUE(QuatNear(Quatf(AxisAngle(0, 1, 0, 0.2)), out.Head.ThePose.Rotation, 1e-6f));
    EXPECT_TRUE(TestLog().HasExact(LogType_Text,
        "[TrackingStateReader] Prediction interval too high: 0.250000 s, clamping at 0.100000 s\n"));
    // A second late request on the same sample logs nothing new; the next sample, at time 101,
    // logs again.
    ASSERT_TRUE(reader.PredictStateAtTime(out, 100.5));
    EXPECT_EQ(TestLog().Count("Prediction interval too high"), 1);

    v.Time = 101.0;
    PublishSensor(sensor, 2, v);
    ASSERT_TRUE(reader.PredictStateAtTime(out, 101.3));
    EXPECT_EQ(TestLog().Count("Prediction interval too high"), 2);
}

TEST_F(TrackingReader, RecenteringAndHeadOffsetAreApplied)
{
    SensorSlotValues v;
    v.Orientation = AxisAngle(0.2, 1, 0.1, 0.9);
    v.Position = Vector3d(0.3, 1.2, -0.5);
    v.HeadOffsetRotation = AxisAngle(1, 0, 0, 0.15);
    v.HeadOffsetPosition = Vector3d(0, 0.075, -0.08);
    v.Time = 10.0;
    PublishSensor(sensor, 1, v);
    const Quatd camQ = AxisAngle(0, 1, 0, 0.5);
    const Vector3d camP(0.1, 0.2, -1.0);
    PublishCamera(camera, 1, camQ, camP, 0x24);
    reader.CenteredFromWorld = Posed(AxisAngle(0, 1, 0, 1.1), Vector3d(-0.2, 0.1, 0.4));

    TrackingState out;
    ASSERT_TRUE(reader.PredictStateAtTime(out, 10.0));
    // Order matters: recentering on the left, then the tracked pose, then the head offset on the
    // right.
    const Posed expected =
        reader.CenteredFromWorld * Posed(v.Orientation, v.Position) * Posed(v.HeadOffsetRotation, v.HeadOffsetPosition);
    EXPECT_TRUE(QuatNear(Quatf(expected.Rotation), out.Head.ThePose.Rotation, 1e-6f));
    EXPECT_TRUE(VecNear(Vector3f(expected.Translation), out.Head.ThePose.Translation, 1e-6f));
    // The camera gets only the recentering, with no head offset.
    const Posed cam = reader.CenteredFromWorld * Posed(camQ, camP);
    EXPECT_TRUE(QuatNear(Quatf(cam.Rotation), out.Camera.Rotation, 1e-6f));
    EXPECT_TRUE(VecNear(Vector3f(cam.Translation), out.Camera.Translation, 1e-6f));
    // The levelled camera rotation is the recentering rotation alone; the camera's own 0.5 rad yaw
    // is not in it.
    EXPECT_TRUE(QuatNear(Quatf(reader.CenteredFromWorld.Rotation), out.CameraLevelled.Rotation, 1e-6f));
    EXPECT_TRUE(VecNear(Vector3f(cam.Translation), out.CameraLevelled.Translation, 1e-6f));
}

TEST_F(TrackingReader, RecenterCases)
{
    const Vector3f neck(0, 0.12f, 0.08f);
    struct Case
    {
        const char* name;
        Quatd head;
        bool result;
    };
    // Rows pitched 75 degrees up or down must make Recenter fail.
    const Case cases[] = {
        {"yaw left", AxisAngle(0, 1, 0, 1.2), true},
        {"yaw with pitch and roll", AxisAngle(0, 1, 0, -2.0) * AxisAngle(1, 0, 0, 0.3) * AxisAngle(0, 0, 1, 0.2), true},
        {"75 degrees up", AxisAngle(1, 0, 0, DegreeToRad(75.0)), false},
        {"75 degrees down, turned", AxisAngle(0, 1, 0, 0.5) * AxisAngle(1, 0, 0, -DegreeToRad(75.0)), false},
        {"looking backwards", Quatd(0, 1, 0, 0), true},
    };
    int n = 1;
    for (const Case& c : cases)
    {
        SensorSlotValues v;
        v.Orientation = c.head;
        v.Position = Vector3d(0.4, 1.7, -0.3);
        v.HeadOffsetPosition = Vector3d(0, 0.05, -0.1);
        v.Time = 30.0;
        PublishSensor(sensor, n++, v);
        // Whatever recentering was in place before does not matter.
        reader.CenteredFromWorld = Posed(AxisAngle(0, 0, 1, 0.7), Vector3d(5, 5, 5));
        EXPECT_EQ(reader.Recenter(neck), c.result) << c.name;
        const Posed before = reader.CenteredFromWorld;
        reader.CenteredFromWorld = Posed(AxisAngle(1, 0, 0, 0.4), Vector3d(-1, 0, 2));
        // Recentering again from a different prior frame must give the same rotation, so the
        // result depends only on the current head pose.
        EXPECT_EQ(reader.Recenter(neck), c.result) << c.name;
        EXPECT_TRUE(QuatNear(Quatf(before.Rotation), Quatf(reader.CenteredFromWorld.Rotation), 1e-6f)) << c.name;

        // The recentred frame only ever turns about +Y.
        const Quatd r = reader.CenteredFromWorld.Rotation;
        EXPECT_NEAR(r.x, 0, 1e-12) << c.name;
        EXPECT_NEAR(r.z, 0, 1e-12) << c.name;

        // The head (tracked point carried by the offset) at the recentring time.
        const Posed head = Posed(v.Orientation, v.Position) * Posed(Quatd(), v.HeadOffsetPosition);
        const Vector3d n3(neck);
        TrackingState out;
        ASSERT_TRUE(reader.PredictStateAtTime(out, 30.0));
        const Vector3d forward = Vector3d(Quatd(out.Head.ThePose.Rotation).Rotate(Vector3d(0, 0, -1)));
        if (c.result)
        {
            // Facing straight ahead (-Z) in the recentred frame, pitch kept.
            EXPECT_NEAR(forward.x, 0, 1e-6) << c.name;
            EXPECT_LT(forward.z, 0) << c.name;
            EXPECT_NEAR(forward.y, head.Rotation.Rotate(Vector3d(0, 0, -1)).y, 1e-6) << c.name;
        }
        else
        {
            // On failure the yaw is reset to identity, but the translation is still set, as the
            // centre check below shows for every row.
            EXPECT_EQ(r, Quatd()) << c.name << ": yaw reset";
        }
        // The eye centre of a level head at this yaw lands on the origin.
        const Quatd yaw = r.Conj();
        // Undo the head's full rotation on the neck vector and reapply only the yaw r.Conj(),
        // giving the eye centre of a level head; recentering must move that point to the origin.
        const Vector3d centre = head.Translation + head.Rotation.Rotate(-n3) + yaw.Rotate(n3);
        EXPECT_TRUE(VecNear(Vector3f(), Vector3f(reader.CenteredFromWorld.Transform(centre)), 1e-6f)) << c.name;
    }
    // Straight backwards: half a turn about +Y.
    EXPECT_NEAR(std::fabs(reader.CenteredFromWorld.Rotation.y), 1.0, 1e-12);
}

// With no sensor source Recenter fails and keeps the previous frame exactly.
TEST(TrackingStateReader, RecenterWithoutSourceChangesNothing)
{
    TrackingStateReader reader;
    const Posed set(Quatd(0, 0.6, 0, 0.8), Vector3d(1, 2, 3));
    reader.CenteredFromWorld = set;
    EXPECT_FALSE(reader.Recenter(Vector3f(0, 0.1f, 0.1f)));
    EXPECT_EQ(reader.CenteredFromWorld, set);
}

// Yaw 0.8 with pitch 0.25: the stored rotation undoes only the 0.8 rad yaw, and with a zero neck
// vector the head position (1, 0, 0) becomes the origin.
TEST(TrackingStateReader, SetCenteredFromHeadPoseKeepsOnlyYaw)
{
    TrackingStateReader reader;
    const Quatd head = AxisAngle(0, 1, 0, 0.8) * AxisAngle(1, 0, 0, 0.25);
    EXPECT_TRUE(reader.SetCenteredFromHeadPose(Posed(head, Vector3d(1, 0, 0)), Vector3d()));
    EXPECT_TRUE(QuatNear(Quatf(AxisAngle(0, 1, 0, -0.8)), Quatf(reader.CenteredFromWorld.Rotation), 1e-6f));
    EXPECT_TRUE(VecNear(Vector3f(), Vector3f(reader.CenteredFromWorld.Transform(Vector3d(1, 0, 0))), 1e-9f));
}

TEST(TrackingStateReader, DefaultPoseIsIdentityAndTheReaderStartsFromIt)
{
    EXPECT_EQ(DefaultTrackingPose(), Posed());
    TrackingStateReader reader;
    EXPECT_EQ(reader.CenteredFromWorld, Posed());
    EXPECT_EQ(reader.GetSensorSource(), nullptr);
    EXPECT_EQ(reader.GetCameraSource(), nullptr);
}

TEST(TrackingStateReader, SegmentsTooSmallOrMisalignedAreRefused)
{
    // Images are 8 bytes longer, so a pointer moved by 4 bytes still has the minimum size behind
    // it; only its alignment is off.
    SegmentImage sensor(TrackingSegmentMinBytes + 8), camera(CameraSegmentMinBytes + 8);
    SensorSlotValues v;
    PublishSensor(sensor, 1, v);
    PublishCamera(camera, 1, Quatd(), Vector3d(), 0x24);
    struct Case
    {
        const char* name;
        const void* sensorData;
        std::size_t sensorBytes;
        const void* cameraData;
        std::size_t cameraBytes;
        bool ok, haveSensor, haveCamera;
    };
    // Each source is judged on its own: a refused one is dropped and logged while the other is
    // kept, and SetSources returns false if either is refused. Passing no sources at all is
    // accepted without a log.
    const Case cases[] = {
        {"both fit", sensor.Data(), TrackingSegmentMinBytes, camera.Data(), CameraSegmentMinBytes, true, true, true},
        {"sensor short", sensor.Data(), TrackingSegmentMinBytes - 1, camera.Data(), CameraSegmentMinBytes, false, false,
         true},
        {"camera short", sensor.Data(), TrackingSegmentMinBytes, camera.Data(), 64, false, true, false},
        {"sensor misaligned", sensor.Data() + 4, TrackingSegmentMinBytes, nullptr, 0, false, false, false},
        {"none", nullptr, 0, nullptr, 0, true, false, false},
    };
    for (const Case& c : cases)
    {
        TestLog().Clear();
        TrackingStateReader reader;
        EXPECT_EQ(reader.SetSources(c.sensorData, c.sensorBytes, c.cameraData, c.cameraBytes), c.ok) << c.name;
        EXPECT_EQ(reader.GetSensorSource() != nullptr, c.haveSensor) << c.name;
        EXPECT_EQ(reader.GetCameraSource() != nullptr, c.haveCamera) << c.name;
        EXPECT_EQ(TestLog().Count("[TrackingStateReader]") > 0, !c.ok) << c.name;
    }
    // A refused sensor segment reads as no sensor at all.
    TrackingStateReader reader;
    // A 100-byte sensor segment is refused, so the read fails exactly as with no source.
    reader.SetSources(sensor.Data(), 100, nullptr, 0);
    TrackingState out = Sentinel();
    EXPECT_FALSE(reader.PredictStateAtTime(out, 0.0));
    EXPECT_EQ(out.Status, 0u);
    EXPECT_EQ(out.Head.TimeInSeconds, -7);
}

// The reader takes slot end & 1: end 2 or -2 gives slot 0 and end 3 gives slot 1, even while begin
// is one ahead and the writer is filling the other slot.
TEST_F(TrackingReader, WriterMidUpdateGivesTheFinishedSlot)
{
    // counters as the writer leaves them, and the slot holding the value
    // that was last finished; the other slot holds a half-written one.
    struct Case
    {
        std::int32_t begin, end;
        std::size_t finished, torn;
    };
    const Case cases[] = {
        {2, 2, TrackingTest::SensorSlot0, TrackingTest::SensorSlot1},
        {3, 3, TrackingTest::SensorSlot1, TrackingTest::SensorSlot0},
        {3, 2, TrackingTest::SensorSlot0, TrackingTest::SensorSlot1}, // writing slot 1
        {4, 3, TrackingTest::SensorSlot1, TrackingTest::SensorSlot0}, // writing slot 0
        {-1, -2, TrackingTest::SensorSlot0, TrackingTest::SensorSlot1}, // counters wrapped negative
    };
    for (const Case& c : cases)
    {
        SensorSlotValues good, torn;
        good.Position = Vector3d(1, 2, 3);
        good.Time = 7.0;
        torn.Position = Vector3d(-1, -1, -1);
        torn.Status = 0x00;
        TrackingTest::WriteSensorSlot(sensor, c.finished, good);
        TrackingTest::WriteSensorSlot(sensor, c.torn, torn);
        // The begin count sits at byte 0 and the end count at byte 4 of the segment.
        sensor.PutI32(0, c.begin);
        sensor.PutI32(4, c.end);
        TrackingState out;
        ASSERT_TRUE(reader.PredictStateAtTime(out, 7.0)) << c.begin << "/" << c.end;
        EXPECT_EQ(out.Head.ThePose.Translation, Vector3f(1, 2, 3)) << c.begin << "/" << c.end;
    }
}

TEST_F(TrackingReader, RecordThatNeverSettlesGivesTheNeutralStateAndOneError)
{
    SensorSlotValues v;
    v.Time = 3.0;
    PublishSensor(sensor, 1, v);
    // Zero attempts makes every read give up as if the record never stopped changing.
    reader.SetReadAttempts(0);
    for (int i = 0; i < 3; ++i)
    {
        TrackingState out = Sentinel();
        EXPECT_FALSE(reader.PredictStateAtTime(out, 3.0));
        EXPECT_EQ(out.Status, 0u);
        EXPECT_EQ(out.Head.TimeInSeconds, -7);
    }
    const Posed before = reader.CenteredFromWorld;
    EXPECT_FALSE(reader.Recenter(Vector3f(0, 0.1f, 0.1f)));
    EXPECT_EQ(reader.CenteredFromWorld, before);
    // Three failed reads and a failed Recenter log the error only once.
    EXPECT_EQ(TestLog().Count("[TrackingStateReader] Tracking-state record still changing"), 1);

    // Once a read succeeds again, a later failure is reported anew.
    reader.SetReadAttempts(LocklessReadAttempts);
    TrackingState out;
    EXPECT_TRUE(reader.PredictStateAtTime(out, 3.0));
    reader.SetReadAttempts(0);
    EXPECT_FALSE(reader.PredictStateAtTime(out, 3.0));
    EXPECT_EQ(TestLog().Count("[TrackingStateReader] Tracking-state record still changing"), 2);
}

// A write with new count i sets both counters to i and lands in slot i & 1, leaving i - 1 in the
// other slot. After Clear, a read succeeds and yields a zeroed value.
TEST(TrackingLocklessUpdater, EachWriteLandsInTheSlotOfTheNewCount)
{
    struct Value
    {
        std::int32_t a, b;
    };
    LocklessUpdater<Value> record;
    record.Clear();
    Value out{0, 0};
    EXPECT_TRUE(record.TryGetState(out));
    EXPECT_EQ(out.a, 0);
    for (int i = 1; i <= 5; ++i)
    {
        record.SetState(Value{i, -i});
        EXPECT_EQ(record.UpdateBegin, i);
        EXPECT_EQ(record.UpdateEnd, i);
        EXPECT_EQ(record.Slots[i & 1].a, i);
        EXPECT_EQ(record.Slots[(i & 1) ^ 1].a, i - 1);
        ASSERT_TRUE(record.TryGetState(out));
        EXPECT_EQ(out.a, i);
        EXPECT_EQ(out.b, -i);
    }
}
