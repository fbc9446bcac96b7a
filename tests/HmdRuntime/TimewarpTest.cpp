// Timewarp matrices against hand-computed values, and the matrices a
// tracking reader gives for one eye.

#include "TrackingTestSupport.h"

#include "HmdRuntime/TAV_Timewarp.h"
#include "HmdRuntime/TAV_TrackingStateReader.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TAV;

namespace {

::testing::AssertionResult MatrixNear(const float (&expected)[4][4], const Matrix4f& m, float tol = 1e-6f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(expected[r][c] - m.M[r][c]) > tol)
                return ::testing::AssertionFailure() << "entry " << r << "," << c << ": expected " << expected[r][c]
                                                     << " got " << m.M[r][c];
    return ::testing::AssertionSuccess();
}

const float H = float(std::sqrt(0.5));

} // namespace

TEST(TrackingTimewarp, OrientationMatricesOfKnownTurns)
{
    struct Case
    {
        const char* name;
        Quatf a, b;
        float m[4][4];
    };
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    const Case cases[] = {
        {"equal orientations cancel", Quatf(0.1f, 0.2f, 0.3f, 0.927362f).Conj(), Quatf(0.1f, 0.2f, 0.3f, 0.927362f),
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        // Quarter turn about Z: R = [0 -1 0; 1 0 0; 0 0 1], mirrored in x.
        {"quarter turn about z", Quatf(), Quatf(0, 0, H, H), {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        // Quarter turn about X: R = [1 0 0; 0 0 -1; 0 1 0]; no entry mixes x.
        {"quarter turn about x", Quatf(), Quatf(H, 0, 0, H), {{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}},
        // Quarter turn about Y: R = [0 0 1; 0 1 0; -1 0 0], mirrored.
        {"quarter turn about y", Quatf(), Quatf(0, H, 0, H), {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}},
        // a on the left: a = 0.6 rad about Y with b = -0.3 rad leaves 0.3 rad.
        {"product of both", Quatf(0, std::sin(0.3f), 0, std::cos(0.3f)), Quatf(0, std::sin(-0.15f), 0, std::cos(-0.15f)),
         {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}}},
    };
    for (const Case& k : cases)
        EXPECT_TRUE(MatrixNear(k.m, OrientationTimewarpMatrix(k.a, k.b), 2e-6f)) << k.name;
}

TEST(TrackingTimewarp, TranslationColumn)
{
    // p = tb + v rotated by qa + ta, stored as (p.x, -p.y, -p.z).
    const Posef a(Quatf(0, 0, H, H), Vector3f(1, 2, 3));
    const Posef b(Quatf(0, 0, -H, H), Vector3f(0.5f, 0, 0));
    const Matrix4f m = TimewarpMatrix(a, b, Vector3f(1, 0, 0)); // v turns onto +Y
    const float expected[4][4] = {{1, 0, 0, 1.5f}, {0, 1, 0, -3}, {0, 0, 1, -3}, {0, 0, 0, 1}};
    EXPECT_TRUE(MatrixNear(expected, m, 2e-6f));
}

TEST(TrackingTimewarp, MatricesFromTrackingFollowThePredictedHead)
{
    TrackingTest::SegmentImage seg(TrackingSegmentMinBytes);
    TrackingTest::SensorSlotValues v;
    v.AngularVelocity = Vector3d(0, 1, 0); // turning left at 1 rad/s
    v.Time = 10.0;
    v.RawTime = 9.998;
    v.Status = 0x81;
    TrackingTest::PublishSensor(seg, 1, v);
    TrackingStateReader reader;
    reader.SetSources(seg.AsCombined(), nullptr);

    Matrix4f m[2];
    double sampleTime = -1;
    ASSERT_TRUE(TimewarpMatricesFromTracking(Quatf(), reader, 10.02, 10.05, m, &sampleTime));
    EXPECT_EQ(sampleTime, 9.998);
    for (int i = 0; i < 2; ++i)
    {
        const float angle = i == 0 ? 0.02f : 0.05f;
        const float c = std::cos(angle), s = std::sin(angle);
        const float expected[4][4] = {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}};
        EXPECT_TRUE(MatrixNear(expected, m[i], 2e-6f)) << i;
    }

    // Rendered where the head is at the end: the end matrix has no rotation.
    const Quatf endOrientation(0, std::sin(0.025f), 0, std::cos(0.025f));
    ASSERT_TRUE(TimewarpMatricesFromTracking(endOrientation, reader, 10.02, 10.05, m, &sampleTime));
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    EXPECT_TRUE(MatrixNear(identity, m[1], 2e-6f));
}

TEST(TrackingTimewarp, FailedReadGivesIdentityAndNoSampleTime)
{
    TrackingStateReader reader; // no sources
    Matrix4f m[2];
    m[0].M[0][1] = 5;
    m[1].M[2][3] = 5;
    double sampleTime = 7;
    EXPECT_FALSE(TimewarpMatricesFromTracking(Quatf(0, H, 0, H), reader, 1, 2, m, &sampleTime));
    EXPECT_EQ(m[0], Matrix4f::Identity());
    EXPECT_EQ(m[1], Matrix4f::Identity());
    EXPECT_EQ(sampleTime, 0.0);

    // A headset that is not connected fails the read too.
    TrackingTest::SegmentImage seg(TrackingSegmentMinBytes);
    TrackingTest::SensorSlotValues v;
    v.Status = 0x01;
    TrackingTest::PublishSensor(seg, 1, v);
    reader.SetSources(seg.AsCombined(), nullptr);
    EXPECT_FALSE(TimewarpMatricesFromTracking(Quatf(), reader, 1, 2, m, nullptr));
}
