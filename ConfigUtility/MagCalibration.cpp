/*
 * Calibrates a magnetometer from readings taken while the headset is turned. Begin builds the
 * direction bins and resets the state; AddSample depends on it. AddSample throttles the readings
 * and sorts each one by its direction from the current centre. Readings for full bins are dropped,
 * and every 100 stored samples the sphere centre is refitted and the bins are recounted. Once
 * enough bins are filled, an ellipsoid fit becomes a matrix that maps readings onto the unit
 * sphere; a poor first fit triggers one more pass with bins half as wide.
 */
#include "MagCalibration.h"

#include "FloatMatrix.h"

#include "Foundation/TAV_Log.h"

#include <cfloat>
#include <cmath>

namespace {

const float Pi = 3.14159265358979f;

float Trace3(const TAV::Matrix4f& c)
{
    return c.M[0][0] + c.M[1][1] + c.M[2][2];
}

TAV::Matrix4f Multiply3(const TAV::Matrix4f& a, const TAV::Matrix4f& b)
{
    TAV::Matrix4f r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k)
                sum += a.M[i][k] * b.M[k][j];
            r.M[i][j] = sum;
        }
    return r;
}

float Determinant3(const TAV::Matrix4f& c)
{
    const float (*m)[4] = c.M;
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// p = m (v, 1) divided by its fourth component.
TAV::Vector3f ApplyPoint(const TAV::Matrix4f& m, const TAV::Vector3f& v)
{
    float r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = m.M[i][0] * v.x + m.M[i][1] * v.y + m.M[i][2] * v.z + m.M[i][3];
    return TAV::Vector3f(r[0] / r[3], r[1] / r[3], r[2] / r[3]);
}

float Length(const TAV::Vector3f& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

bool Finite(const TAV::Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

// Square root of a symmetric positive-definite 3x3 block, built from C's invariants (trace i1,
// second invariant i2, determinant i3). The largest eigenvalue comes from the trigonometric
// solution of the characteristic cubic, U's invariants follow from it, and U = (iU iiiU I + (iU^2
// - iiU) C - C^2) / (iU iiU - iiiU). Only the 3x3 block is written.
TAV::Matrix4f SymmetricSquareRoot(const TAV::Matrix4f& c)
{
    const float i1 = Trace3(c);
    const TAV::Matrix4f cc = Multiply3(c, c);
    const float i2 = (i1 * i1 - Trace3(cc)) / 2.0f;
    const float i3 = Determinant3(c);
    TAV::Matrix4f u;
    const float k = i1 * i1 - 3.0f * i2;
    // k is never negative in exact arithmetic; a rounded-negative k (a
    // sphere's nearly equal eigenvalues) would make the roots below NaN.
    if (k < 1e-5f)
    {
        const float root = std::sqrt(i1 / 3.0f);
        for (int i = 0; i < 3; ++i)
            u.M[i][i] = root;
        return u;
    }
    const float l = i1 * (i1 * i1 - 4.5f * i2) + 13.5f * i3;
    const float k32 = float(std::sqrt(double(k) * double(k) * double(k)));
    // Rounding can push x just outside [-1, 1], where acos has no value, so it is clamped to the
    // matching end angle.
    const float x = float(double(l) / double(k32));
    float theta;
    if (x > 1.0f)
        theta = 0.0f;
    else if (x < -1.0f)
        theta = Pi;
    else
        theta = float(std::acos(double(x)));
    const float sqrtK = float(std::sqrt(double(k)));
    const float cosTheta3 = float(std::cos(double(theta) / 3.0));
    // The largest eigenvalue of C; its root, lambda, is the largest eigenvalue of U.
    const float lambda2 = float((double(i1) + 2.0 * double(sqrtK) * double(cosTheta3)) / 3.0);
    const float lambda = std::sqrt(lambda2);
    // iiiU is U's determinant, iU its trace; iiU then follows from trace(U)^2 = trace(C) + 2 iiU.
    const float iiiU = std::sqrt(i3);
    const float iU = lambda + float(std::sqrt(double(i1 - lambda2 + 2.0f * iiiU / lambda)));
    const float iiU = (iU * iU - i1) / 2.0f;
    const float denominator = iU * iiU - iiiU;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            const float identity = i == j ? iU * iiiU : 0.0f;
            u.M[i][j] = (identity + (iU * iU - iiU) * c.M[i][j] - cc.M[i][j]) / denominator;
        }
    return u;
}

MagCalibration::MagCalibration()
    : Refinements(0), CalibrationState(Idle), LastSampleTime(-DBL_MAX), BinAngle(0.7f), MinBinSamples(5),
      MaxBinSamples(25), FillFraction(0.75f), FilledBins(0), Centre(0.0f, 0.0f, 0.0f), MagMin(0.0f, 0.0f, 0.0f),
      MagMax(1.0f, 1.0f, 1.0f), HaveOrientation(false)
{
    for (int i = 0; i < 4; ++i)
    {
        OrientationMin[i] = 0.0f;
        OrientationMax[i] = 1.0f;
    }
}

MagCalibration::~MagCalibration()
{
    Stop();
}

// Places bin centres on rings of latitude around the y axis, spaced pi/rings apart; each ring gets
// bins in proportion to its circumference, and each pole gets one. With BinAngle 0.7 and no
// refinement, step 0.7 gives 4 rings, so five rings hold 1, 6, 8, 6 and 1 bins, 22 in all. A
// refinement halves the step.
void MagCalibration::BuildDirectionBins()
{
    BinDirections.Clear();
    BinCounts.Clear();
    const float step = BinAngle / float(1 << Refinements);
    const int rings = int(Pi / step);
    for (int i = 0; i <= rings; ++i)
    {
        const float a = float(i) * (Pi / float(rings));
        const double s = std::sin(double(a));
        int m = int(2.0 * double(Pi) * s / double(step));
        if (m <= 0)
            m = 1;
        const float c = std::cos(a);
        for (int j = 0; j < m; ++j)
        {
            const float b = float(j) * (2.0f * Pi / float(m));
            BinDirections.PushBack(TAV::Vector3f(float(double(std::cos(b)) * s), c, float(double(std::sin(b)) * s)));
        }
    }
    for (size_t i = 0; i < BinDirections.GetSize(); ++i)
        BinCounts.PushBack(0);
}

// Counts v in the bin whose direction is nearest. FilledBins rises once per bin, when that bin
// reaches MinBinSamples. True means the bin now holds more than MaxBinSamples (for example, its
// 26th sample) and tells AddSample to drop the reading; with no bins, every reading is dropped.
bool MagCalibration::BinSample(const TAV::Vector3f& v)
{
    if (BinDirections.GetSize() == 0)
        return true;
    TAV::Vector3f n = v;
    const float length = Length(v);
    if (length > 0.0f)
        n = v / length;
    size_t best = 0;
    float bestDistance = Length(n - BinDirections[0]);
    // The zero vector is as far from every direction; rounding of the unit
    // vectors must not pick one of them, so it stays in the first bin.
    for (size_t i = 1; length > 0.0f && i < BinDirections.GetSize(); ++i)
    {
        const float d = Length(n - BinDirections[i]);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = i;
        }
    }
    const TAV::SInt32 count = ++BinCounts[best];
    if (TAV::UInt32(count) == MinBinSamples)
        ++FilledBins;
    return count > MaxBinSamples;
}

// Recounts every stored sample against the current centre; no sample is removed here, even if a
// bin now exceeds MaxBinSamples.
void MagCalibration::RebinSamples()
{
    for (size_t i = 0; i < BinCounts.GetSize(); ++i)
        BinCounts[i] = 0;
    FilledBins = 0;
    for (size_t i = 0; i < Samples.GetSize(); ++i)
        BinSample(Samples[i] - Centre);
}

void MagCalibration::Begin()
{
    Refinements = 0;
    LastSampleTime = -DBL_MAX;
    Samples.Clear();
    BuildDirectionBins();
    RebinSamples();
    // The extremes start inverted so that the first reading sets both ends; the orientation range
    // is reset the same way.
    MagMin = TAV::Vector3f(10000.0f, 10000.0f, 10000.0f);
    MagMax = TAV::Vector3f(-10000.0f, -10000.0f, -10000.0f);
    for (int i = 0; i < 4; ++i)
    {
        OrientationMin[i] = 1.0f;
        OrientationMax[i] = 0.0f;
    }
    HaveOrientation = false;
    CalibrationState = Collecting;
}

void MagCalibration::AddSample(const tavTrackingState& state)
{
    const tavQuatf& q = state.Head.ThePose.Orientation;
    const float orientation[4] = {q.x, q.y, q.z, q.w};
    const TAV::Vector3f mag(state.Sensors.Magnetometer.x, state.Sensors.Magnetometer.y, state.Sensors.Magnetometer.z);
    const double t = double(state.Sensors.TimeInSeconds);

    // The orientation range starts from the first reading: a fixed start
    // would count as movement for a still headset.
    if (std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))
    {
        if (!HaveOrientation)
            for (int i = 0; i < 4; ++i)
                OrientationMin[i] = OrientationMax[i] = orientation[i];
        HaveOrientation = true;
        for (int i = 0; i < 4; ++i)
        {
            OrientationMin[i] = std::min(OrientationMin[i], orientation[i]);
            OrientationMax[i] = std::max(OrientationMax[i], orientation[i]);
        }
    }
    // One bad reading must not poison the extents, the bins or the fits.
    if (!Finite(mag) || !std::isfinite(t))
        return;
    MagMin = TAV::Vector3f(std::min(MagMin.x, mag.x), std::min(MagMin.y, mag.y), std::min(MagMin.z, mag.z));
    MagMax = TAV::Vector3f(std::max(MagMax.x, mag.x), std::max(MagMax.y, mag.y), std::max(MagMax.z, mag.z));

    // Readings less than 0.01 s after the last kept one are skipped, so about 100 per second at
    // most reach the bins; the extents above still take every finite reading.
    if (LastSampleTime + 0.01 > t)
        return;
    LastSampleTime = t;

    const size_t n = Samples.GetSize();
    // Each bin choice depends on the centre, so every 100 stored samples the centre is refitted
    // and all bins are recounted.
    if (n % 100 == 0 && n > 3)
    {
        FitSphere();
        RebinSamples();
    }
    // Binned relative to the centre but stored raw, so later fits and rebinning can use a new
    // centre.
    if (!BinSample(mag - Centre))
        Samples.PushBack(mag);
    // For example, 22 bins at 0.75 need 17 filled bins, since 16 is below 16.5.
    if (float(FilledBins) >= float(BinDirections.GetSize()) * FillFraction)
        FitEllipsoid();
}

void MagCalibration::FitSphere()
{
    // No fit until every axis has spanned at least 0.1.
    if (double(MagMax.x) - double(MagMin.x) < 0.1 || double(MagMax.y) - double(MagMin.y) < 0.1 ||
        double(MagMax.z) - double(MagMin.z) < 0.1)
        return;
    const int n = int(Samples.GetSize());
    FloatMatrix a(n, 4);
    FloatMatrix b(n, 1);
    // Least squares for |v|^2 = 2 c·v + d, a sphere with centre c; the fourth unknown, d, is not
    // used.
    for (int i = 0; i < n; ++i)
    {
        const TAV::Vector3f& v = Samples[size_t(i)];
        a[i][0] = 2.0f * v.x;
        a[i][1] = 2.0f * v.y;
        a[i][2] = 2.0f * v.z;
        a[i][3] = 1.0f;
        b[i][0] = v.x * v.x + v.y * v.y + v.z * v.z;
    }
    const FloatMatrix p = PseudoInverse(a).Multiply(b);
    if (p.GetRows() == 4)
        Centre = TAV::Vector3f(p[0][0], p[1][0], p[2][0]);
}

// Fits v^T A v + 2 b·v = 1, with symmetric A from q0..q5 and b from q6..q8. A solution of the
// wrong shape becomes NaN, so the finiteness check below rejects it.
void MagCalibration::FitEllipsoid()
{
    const int n = int(Samples.GetSize());
    FloatMatrix d(n, 9);
    FloatMatrix ones(n, 1);
    for (int i = 0; i < n; ++i)
    {
        const TAV::Vector3f& v = Samples[size_t(i)];
        float* row = d[i];
        row[0] = v.x * v.x;
        row[1] = v.y * v.y;
        row[2] = v.z * v.z;
        row[3] = 2.0f * v.x * v.y;
        row[4] = 2.0f * v.x * v.z;
        row[5] = 2.0f * v.y * v.z;
        row[6] = 2.0f * v.x;
        row[7] = 2.0f * v.y;
        row[8] = 2.0f * v.z;
        ones[i][0] = 1.0f;
    }
    const FloatMatrix solution = PseudoInverse(d).Multiply(ones);
    float q[9];
    for (int i = 0; i < 9; ++i)
        q[i] = solution.GetRows() == 9 ? solution[i][0] : NAN;
    // Flips the whole equation so that A's first diagonal term is positive; the right side becomes
    // sign.
    const float sign = q[0] > 0.0f ? 1.0f : -1.0f;
    for (float& v : q)
        v *= sign;

    TAV::Matrix4f a3(q[0], q[3], q[4], 0.0f, q[3], q[1], q[5], 0.0f, q[4], q[5], q[2], 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    const TAV::Vector3f b(q[6], q[7], q[8]);
    // With R = sqrt(A) and t = R^-1 b, the equation becomes |R v + t|^2 = |t|^2 + sign, so R and t
    // divided by radius map each fitted sample to length 1.
    TAV::Matrix4f r = SymmetricSquareRoot(a3);
    // Keeps only the 3x3 block, with 1 in the corner, so the inverse and ApplyPoint treat it as a
    // plain linear map.
    for (int i = 0; i < 3; ++i)
        r.M[i][3] = r.M[3][i] = 0.0f;
    r.M[3][3] = 1.0f;

    const TAV::Matrix4f inverse = r.Adjugate() * (1.0f / r.Determinant());
    const TAV::Vector3f t = ApplyPoint(inverse, b);
    const float radius = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z + sign);

    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            Matrix.M[i][j] = r.M[i][j] / radius;
    Matrix.M[0][3] = t.x / radius;
    Matrix.M[1][3] = t.y / radius;
    Matrix.M[2][3] = t.z / radius;
    Matrix.M[3][3] = 1.0f;

    const float (*m)[4] = Matrix.M;
    TAV::LogText("calibration matrix:\n%f %f %f %f\n%f %f %f %f\n%f %f %f %f\n%f %f %f %f\n", m[0][0], m[0][1],
                 m[0][2], m[0][3], m[1][0], m[1][1], m[1][2], m[1][3], m[2][0], m[2][1], m[2][2], m[2][3], m[3][0],
                 m[3][1], m[3][2], m[3][3]);
    const float quality = Quality();
    TAV::LogText("solution quality: %f\n", quality);

    // Any non-finite element makes the matrix unusable, not only the first.
    const bool finite = IsFinite(Matrix);
    // The first fit is kept when it is finite with quality of at least 0.8; otherwise the bins are
    // rebuilt at half the angle and filling starts over. The second fit ends the run: Done
    // whenever it is finite, whatever its quality.
    if (Refinements != 0)
        CalibrationState = finite ? Done : Failed;
    else if (!finite || quality < 0.8f)
    {
        Refinements = 1;
        BuildDirectionBins();
        RebinSamples();
    }
    else
        CalibrationState = Done;
}

bool MagCalibration::IsFinite(const TAV::Matrix4f& m)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(m.M[i][j]))
                return false;
    return true;
}

// Share of stored samples that map to within 0.05 of unit length; for example, 30 misses among 200
// samples give 0.85.
float MagCalibration::Quality() const
{
    const size_t n = Samples.GetSize();
    size_t outside = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const float norm = Length(ApplyPoint(Matrix, Samples[i]));
        // A norm that is no number is no hit either.
        if (!(std::fabs(norm - 1.0f) <= 0.05f))
            ++outside;
    }
    return 1.0f - float(outside) / float(n);
}

float MagCalibration::Progress() const
{
    return 0.5f * float(FilledBins) / (float(BinDirections.GetSize()) * FillFraction) + 0.5f * float(Refinements);
}

// A nonzero code passes through. Otherwise the result is 1 when the orientation's x, y or z
// spanned less than 0.5; 3, 4 or 5 for the first magnetometer axis that spanned less than 0.1; and
// 2 when every check passes.
int MagCalibration::FinalErrorCode(int code) const
{
    if (code != 0)
        return code;
    for (int i = 0; i < 3; ++i)
        if (OrientationMax[i] - OrientationMin[i] < 0.5f)
            return 1;
    if (MagMax.x - MagMin.x < 0.1f)
        return 3;
    if (MagMax.y - MagMin.y < 0.1f)
        return 4;
    if (MagMax.z - MagMin.z < 0.1f)
        return 5;
    return 2;
}
