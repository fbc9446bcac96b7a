// The magnetometer calibration computation: bins, fits, quality and the
// codes a failed run is reported with.

#include "FloatMatrix.h"
#include "MagCalibration.h"

#include "Support/CaptureLog.h"
#include "Support/KernelEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

TAV::Test::CaptureLog& TestLog()
{
    static TAV::Test::CaptureLog log;
    return log;
}

::testing::Environment* const Kernel =
    ::testing::AddGlobalTestEnvironment(new TAV::Test::KernelEnvironment(&TestLog()));

const double EpochStart = 1.7e9; // sensor clocks of the epoch's size

tavTrackingState Reading(double time, const TAV::Vector3f& mag, const tavQuatf& q)
{
    tavTrackingState s;
    std::memset(&s, 0, sizeof(s));
    s.Head.ThePose.Orientation = q;
    s.Sensors.Magnetometer = {mag.x, mag.y, mag.z};
    s.Sensors.TimeInSeconds = decltype(s.Sensors.TimeInSeconds)(time);
    return s;
}

// A field of the given raw ellipsoid seen from a head turning through all
// directions: raw = centre + axes (rotated by tilt) x u for unit u.
struct Ellipsoid
{
    TAV::Vector3f Centre;
    float Axes[3];
    TAV::Matrix4f Tilt; // rotation of the axes

    TAV::Vector3f Raw(const TAV::Vector3f& u) const
    {
        const TAV::Vector3f scaled(u.x * Axes[0], u.y * Axes[1], u.z * Axes[2]);
        return Tilt.TransformDirection(scaled) + Centre;
    }
    TAV::Vector3f Axis(int i) const
    {
        const TAV::Vector3f unit(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f);
        return Tilt.TransformDirection(unit);
    }
};

class Turning
{
public:
    explicit Turning(unsigned seed) : Random(seed) {}

    TAV::Vector3f Direction()
    {
        std::normal_distribution<float> normal(0.0f, 1.0f);
        TAV::Vector3f u(normal(Random), normal(Random), normal(Random));
        const float length = std::sqrt(u.Dot(u));
        return u / length;
    }
    tavQuatf Orientation()
    {
        const TAV::Vector3f axis = Direction();
        std::uniform_real_distribution<float> angle(-3.0f, 3.0f);
        const float a = angle(Random) / 2.0f;
        return {axis.x * std::sin(a), axis.y * std::sin(a), axis.z * std::sin(a), std::cos(a)};
    }
    float Noise(float size)
    {
        std::uniform_real_distribution<float> n(-size, size);
        return n(Random);
    }

private:
    std::mt19937 Random;
};

// Feeds readings 20 ms apart until the run leaves Collecting or the
// readings run out; how many were fed.
template<class Next>
int Feed(MagCalibration& calibration, int limit, Next next)
{
    int fed = 0;
    while (fed < limit && calibration.CalibrationState == MagCalibration::Collecting)
    {
        calibration.AddSample(next(EpochStart + 0.02 * fed));
        ++fed;
    }
    return fed;
}

// What the dialog reports for a run that ended as this one did.
int ReportedCode(const MagCalibration& c)
{
    switch (c.CalibrationState)
    {
    case MagCalibration::Collecting: return c.FinalErrorCode(0); // out of time
    case MagCalibration::Failed: return c.FinalErrorCode(7);
    case MagCalibration::Done: return c.Quality() < 0.7f ? c.FinalErrorCode(6) : -1;
    default: return -2;
    }
}

} // namespace

// ---------------------------------------------------------------- bins

TEST(MagCalibrationBins, RingsOfBothPasses)
{
    struct Case { int Refinements; std::vector<int> Rings; };
    const Case cases[] = {
        {0, {1, 6, 8, 6, 1}},
        {1, {1, 6, 12, 16, 17, 16, 12, 6, 1}},
    };
    for (const Case& c : cases)
    {
        MagCalibration m;
        m.Refinements = c.Refinements;
        m.BuildDirectionBins();
        std::vector<int> rings;
        float lastY = 2.0f;
        int total = 0;
        for (size_t i = 0; i < m.BinDirections.GetSize(); ++i)
        {
            const TAV::Vector3f& d = m.BinDirections[i];
            EXPECT_NEAR(std::sqrt(d.Dot(d)), 1.0f, 1e-5f);
            if (std::fabs(d.y - lastY) > 1e-4f)
                rings.push_back(0);
            ++rings.back();
            lastY = d.y;
            ++total;
        }
        EXPECT_EQ(rings, c.Rings);
        EXPECT_EQ(m.BinCounts.GetSize(), m.BinDirections.GetSize());
        EXPECT_EQ(m.BinDirections[0].y, 1.0f); // the first bin is the pole
        // Filled at 17 of 22 and 66 of 87.
        EXPECT_EQ(int(std::ceil(float(total) * m.FillFraction)), c.Refinements ? 66 : 17);
    }
}

TEST(MagCalibrationBins, ZeroFirstBinAndOverFullBins)
{
    MagCalibration m;
    m.Begin();
    EXPECT_FALSE(m.BinSample(TAV::Vector3f(0, 0, 0)));
    EXPECT_EQ(m.BinCounts[0], 1);
    // The sixth to twenty-fifth readings of a bin are kept, the rest are not,
    // and every one is counted.
    for (int i = 2; i <= 30; ++i)
    {
        const bool over = m.BinSample(TAV::Vector3f(0.0f, 3.0f, 0.0f));
        EXPECT_EQ(over, i > 25) << i;
        EXPECT_EQ(m.FilledBins, i >= 5 ? 1u : 0u) << i;
    }
    EXPECT_EQ(m.BinCounts[0], 30);
}

TEST(MagCalibrationSamples, TenMillisecondSpacingWithEpochTimes)
{
    MagCalibration m;
    m.Begin();
    const tavQuatf q = {0, 0, 0, 1};
    struct Step { double Offset; float X; size_t Stored; float MaxX; };
    const Step steps[] = {
        {0.0, 0.1f, 1, 0.1f},
        {0.004, 0.9f, 1, 0.9f}, // too soon: not stored, but widens the extents
        {0.0099, 0.2f, 1, 0.9f},
        {0.0101, 0.3f, 2, 0.9f},
        {0.0150, 0.4f, 2, 0.9f},
        {0.0202, 0.5f, 3, 0.9f},
    };
    for (const Step& s : steps)
    {
        m.AddSample(Reading(EpochStart + s.Offset, TAV::Vector3f(s.X, 0.5f, 0.0f), q));
        EXPECT_EQ(m.Samples.GetSize(), s.Stored) << s.Offset;
        EXPECT_EQ(m.MagMax.x, s.MaxX) << s.Offset;
    }
    EXPECT_EQ(m.MagMin.x, 0.1f);
}

TEST(MagCalibrationSamples, NonFiniteReadingsAreDroppedAndTheRunGoesOn)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    MagCalibration m;
    m.Begin();
    const tavQuatf q = {0.1f, 0.2f, 0.3f, 0.9f};
    m.AddSample(Reading(EpochStart, TAV::Vector3f(0.2f, 0.1f, 0.0f), q));
    m.AddSample(Reading(EpochStart + 0.02, TAV::Vector3f(nan, 0.1f, 0.0f), q));
    m.AddSample(Reading(EpochStart + 0.04, TAV::Vector3f(0.0f, inf, 0.0f), q));
    EXPECT_EQ(m.Samples.GetSize(), 1u);
    EXPECT_EQ(m.MagMax.x, 0.2f);
    EXPECT_EQ(m.MagMax.y, 0.1f);
    // An orientation that is no number leaves the field reading usable.
    m.AddSample(Reading(EpochStart + 0.06, TAV::Vector3f(0.3f, 0.1f, 0.0f), {nan, 0, 0, 1}));
    EXPECT_EQ(m.Samples.GetSize(), 2u);
    EXPECT_EQ(m.OrientationMin[0], 0.1f);
    EXPECT_EQ(m.OrientationMax[0], 0.1f);

    // A whole good run with a NaN every tenth reading still succeeds.
    Ellipsoid e{TAV::Vector3f(0.1f, -0.2f, 0.05f), {0.5f, 0.45f, 0.4f}, TAV::Matrix4f()};
    Turning turning(7);
    MagCalibration run;
    run.Begin();
    int i = 0;
    Feed(run, 5000, [&](double t) {
        const bool bad = ++i % 10 == 0;
        return Reading(t, bad ? TAV::Vector3f(nan, nan, nan) : e.Raw(turning.Direction()), turning.Orientation());
    });
    EXPECT_EQ(run.CalibrationState, MagCalibration::Done);
    EXPECT_GT(run.Quality(), 0.95f);
}

TEST(MagCalibrationSamples, SphereFitMovesTheCentreAtAHundredSamples)
{
    MagCalibration m;
    m.Begin();
    Turning turning(3);
    const TAV::Vector3f centre(0.3f, -0.1f, 0.2f);
    double t = EpochStart;
    while (m.Samples.GetSize() < 100)
    {
        m.AddSample(Reading(t, turning.Direction() * 0.5f + centre, {0, 0, 0, 1}));
        t += 0.02;
    }
    EXPECT_EQ(m.Centre, TAV::Vector3f(0, 0, 0)); // not yet fitted
    m.AddSample(Reading(t, turning.Direction() * 0.5f + centre, {0, 0, 0, 1}));
    EXPECT_NEAR(m.Centre.x, centre.x, 1e-3f);
    EXPECT_NEAR(m.Centre.y, centre.y, 1e-3f);
    EXPECT_NEAR(m.Centre.z, centre.z, 1e-3f);
    // A new run keeps the centre and the matrix of the last.
    m.Matrix.M[0][0] = 2.0f;
    m.Begin();
    EXPECT_NEAR(m.Centre.x, centre.x, 1e-3f);
    EXPECT_EQ(m.Matrix.M[0][0], 2.0f);
    EXPECT_EQ(m.Samples.GetSize(), 0u);
}

// ---------------------------------------------------------------- fits

TEST(MagCalibrationFit, SyntheticEllipsoidIsRecovered)
{
    const Ellipsoid shapes[] = {
        {TAV::Vector3f(0.1f, -0.2f, 0.05f), {0.5f, 0.4f, 0.3f}, TAV::Matrix4f()},
        {TAV::Vector3f(-0.35f, 0.15f, 0.4f), {0.6f, 0.35f, 0.45f},
         TAV::Matrix4f::RotationY(0.6f) * TAV::Matrix4f::RotationX(-0.4f)},
    };
    int seed = 11;
    for (const Ellipsoid& e : shapes)
    {
        SCOPED_TRACE(seed);
        Turning turning(unsigned(seed++));
        MagCalibration m;
        m.Begin();
        const int fed = Feed(m, 5000, [&](double t) {
            TAV::Vector3f raw = e.Raw(turning.Direction());
            raw += TAV::Vector3f(turning.Noise(0.002f), turning.Noise(0.002f), turning.Noise(0.002f));
            return Reading(t, raw, turning.Orientation());
        });
        ASSERT_EQ(m.CalibrationState, MagCalibration::Done) << fed;
        EXPECT_GT(m.Quality(), 0.95f);
        EXPECT_TRUE(MagCalibration::IsFinite(m.Matrix));
        EXPECT_EQ(m.Matrix.M[3][3], 1.0f);

        // The point mapped to the origin is the centre; each axis of the
        // ellipsoid maps back to its own length.
        const TAV::Matrix4f back = m.Matrix.Inverted();
        const TAV::Vector3f centre = back.Transform(TAV::Vector3f(0, 0, 0));
        EXPECT_NEAR(centre.x, e.Centre.x, 0.05f);
        EXPECT_NEAR(centre.y, e.Centre.y, 0.05f);
        EXPECT_NEAR(centre.z, e.Centre.z, 0.05f);
        for (int i = 0; i < 3; ++i)
        {
            const TAV::Vector3f axis = e.Axis(i);
            const TAV::Vector3f mapped = back.TransformDirection(axis);
            EXPECT_NEAR(std::sqrt(mapped.Dot(mapped)), e.Axes[i], 0.05f) << i;
            EXPECT_NEAR(mapped.Dot(axis), e.Axes[i], 0.05f) << i;
        }
        // Fresh readings of the same field land on the unit sphere.
        for (int i = 0; i < 20; ++i)
        {
            const TAV::Vector3f y = m.Matrix.Transform(e.Raw(turning.Direction()));
            EXPECT_NEAR(std::sqrt(y.Dot(y)), 1.0f, 0.05f);
        }
        EXPECT_TRUE(TestLog().Contains("calibration matrix:\n"));
        EXPECT_TRUE(TestLog().Contains("solution quality: "));
    }
}

TEST(MagCalibrationFit, DegenerateRunsGiveTheirCodes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Ellipsoid field{TAV::Vector3f(0.1f, -0.2f, 0.05f), {0.5f, 0.4f, 0.3f}, TAV::Matrix4f()};
    struct Case
    {
        const char* Name;
        std::function<tavTrackingState(double, Turning&)> Next;
        int Code;
    };
    const Case cases[] = {
        // A still headset held with negative components: too little rotation.
        {"constant", [](double t, Turning&) { return Reading(t, TAV::Vector3f(0.2f, 0.3f, -0.1f), {-0.6f, -0.3f, -0.1f, 0.74f}); }, 1},
        {"zero field, turning", [](double t, Turning& r) { return Reading(t, TAV::Vector3f(0, 0, 0), r.Orientation()); }, 3},
        {"field without z, turning",
         [&](double t, Turning& r) { TAV::Vector3f v = field.Raw(r.Direction()); v.z = 0.05f; return Reading(t, v, r.Orientation()); }, 5},
        // Turning about one axis only: the field sweeps a circle.
        {"planar rotation",
         [&](double t, Turning&) {
             const float a = float(t - EpochStart) * 2.0f;
             return Reading(t, field.Raw(TAV::Vector3f(std::cos(a), 0.0f, std::sin(a))), {0.0f, std::sin(a / 2), 0.0f, std::cos(a / 2)});
         }, 1},
        // No usable field reading at all while turning: no magnetic variation.
        {"all NaN", [&](double t, Turning& r) { return Reading(t, TAV::Vector3f(nan, nan, nan), r.Orientation()); }, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Turning turning(5);
        MagCalibration m;
        m.Begin();
        // 30 s of readings 20 ms apart.
        Feed(m, 1500, [&](double t) { return c.Next(t, turning); });
        EXPECT_EQ(ReportedCode(m), c.Code);
    }
}

TEST(MagCalibrationFit, RefinementAndStateDecisions)
{
    // Readings that fit no ellipsoid: the matrix is not a number.
    MagCalibration m;
    m.Begin();
    for (int i = 0; i < 120; ++i)
        m.Samples.PushBack(TAV::Vector3f(0.2f, 0.1f, -0.3f));
    m.FitEllipsoid();
    EXPECT_FALSE(MagCalibration::IsFinite(m.Matrix));
    // First pass: refine with the finer bins and go on collecting.
    EXPECT_EQ(m.CalibrationState, MagCalibration::Collecting);
    EXPECT_EQ(m.Refinements, 1);
    EXPECT_EQ(m.BinDirections.GetSize(), 87u);
    EXPECT_EQ(m.Samples.GetSize(), 120u);
    // In the refinement the same result fails.
    m.FitEllipsoid();
    EXPECT_EQ(m.CalibrationState, MagCalibration::Failed);
    EXPECT_EQ(ReportedCode(m), 7);

    // Readings on a sphere (equal eigenvalues, where rounding can make the
    // square root's discriminant negative) finish at once, in either pass.
    Turning turning(4);
    for (int refinements : {0, 1})
    {
        MagCalibration s;
        s.Begin();
        s.Refinements = refinements;
        for (int i = 0; i < 200; ++i)
            s.Samples.PushBack(turning.Direction() * 0.4f + TAV::Vector3f(0.1f, 0.0f, 0.0f));
        s.FitEllipsoid();
        EXPECT_EQ(s.CalibrationState, MagCalibration::Done) << refinements;
        EXPECT_EQ(s.Refinements, refinements);
        EXPECT_FLOAT_EQ(s.Quality(), 1.0f);
    }
}

TEST(MagCalibrationQuality, BandAndNonFiniteNorms)
{
    MagCalibration m;
    m.Begin();
    for (int i = 0; i < 8; ++i)
    {
        const float a = float(i);
        m.Samples.PushBack(TAV::Vector3f(std::cos(a), std::sin(a), 0.0f));
    }
    struct Case { float Scale; float Quality; };
    const Case cases[] = {{1.0f, 1.0f}, {1.04f, 1.0f}, {1.06f, 0.0f}, {0.94f, 0.0f}};
    for (const Case& c : cases)
    {
        m.Matrix = TAV::Matrix4f::Scaling(c.Scale, c.Scale, c.Scale);
        EXPECT_FLOAT_EQ(m.Quality(), c.Quality) << c.Scale;
    }
    // A matrix that is no number anywhere but its first element maps nothing.
    m.Matrix = TAV::Matrix4f();
    m.Matrix.M[1][2] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(MagCalibration::IsFinite(m.Matrix));
    EXPECT_FLOAT_EQ(m.Quality(), 0.0f);
    m.Samples.Clear();
    EXPECT_TRUE(std::isnan(m.Quality()));
}

TEST(MagCalibrationQuality, ProgressOverBothPasses)
{
    MagCalibration m;
    m.Begin();
    EXPECT_EQ(m.Progress(), 0.0f);
    m.FilledBins = 17;
    EXPECT_NEAR(m.Progress(), 0.5f * 17.0f / 16.5f, 1e-6f);
    m.Refinements = 1;
    m.BuildDirectionBins();
    m.FilledBins = 33;
    EXPECT_NEAR(m.Progress(), 0.5f * 33.0f / (87 * 0.75f) + 0.5f, 1e-6f);
}

// ---------------------------------------------------------------- matrices

TEST(MagCalibrationMath, SymmetricSquareRoot)
{
    const TAV::Matrix4f cases[] = {
        TAV::Matrix4f(4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1), // equal eigenvalues
        TAV::Matrix4f(4, 0, 0, 0, 0, 9, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
        TAV::Matrix4f(5, 1, 0.5f, 0, 1, 4, 0.2f, 0, 0.5f, 0.2f, 3, 0, 0, 0, 0, 1),
        TAV::Matrix4f(2.5f, -0.7f, 0.3f, 0, -0.7f, 6, 1.1f, 0, 0.3f, 1.1f, 8, 0, 0, 0, 0, 1),
    };
    for (const TAV::Matrix4f& c : cases)
    {
        const TAV::Matrix4f u = SymmetricSquareRoot(c);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                EXPECT_NEAR(u.M[i][j], u.M[j][i], 1e-5f);
                float sum = 0;
                for (int k = 0; k < 3; ++k)
                    sum += u.M[i][k] * u.M[k][j];
                EXPECT_NEAR(sum, c.M[i][j], 1e-3f) << i << j;
            }
        EXPECT_GT(u.M[0][0], 0.0f);
    }
}

TEST(MagCalibrationMath, DecompositionAndPseudoInverse)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    FloatMatrix a(40, 9);
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 9; ++j)
            a[i][j] = value(random);
    {
        SingularValueDecomposition svd(a);
        ASSERT_EQ(svd.ValueCount, 9);
        for (int k = 0; k + 1 < 9; ++k)
            EXPECT_GE(svd.S[k], svd.S[k + 1]);
        EXPECT_GT(svd.S[8], 0.0f);
        // U diag(s) V^T gives A back; U's columns are orthonormal.
        for (int i = 0; i < 40; ++i)
            for (int j = 0; j < 9; ++j)
            {
                float sum = 0;
                for (int k = 0; k < 9; ++k)
                    sum += svd.U[i][k] * svd.S[k] * svd.V[j][k];
                EXPECT_NEAR(sum, a[i][j], 1e-4f);
            }
        for (int p = 0; p < 9; ++p)
            for (int q = 0; q < 9; ++q)
            {
                float dot = 0;
                for (int i = 0; i < 40; ++i)
                    dot += svd.U[i][p] * svd.U[i][q];
                EXPECT_NEAR(dot, p == q ? 1.0f : 0.0f, 1e-4f);
            }
    }
    const FloatMatrix pinv = PseudoInverse(a);
    ASSERT_EQ(pinv.GetRows(), 9);
    ASSERT_EQ(pinv.GetColumns(), 40);
    const FloatMatrix identity = pinv.Multiply(a);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            EXPECT_NEAR(identity[i][j], i == j ? 1.0f : 0.0f, 1e-4f);

    // Zero singular values: no threshold, so the result is not finite.
    const FloatMatrix singular = PseudoInverse(FloatMatrix(40, 9));
    bool anyNonFinite = false;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 40; ++j)
            anyNonFinite |= !std::isfinite(singular[i][j]);
    EXPECT_TRUE(anyNonFinite);

    // Fewer rows than columns.
    const FloatMatrix wide = PseudoInverse(FloatMatrix(3, 9));
    EXPECT_TRUE(std::isnan(wide[0][0]));
}
