#pragma once
// Independent reference evaluations for the lens and stereo tests, written
// in double precision and in a different form from the library code.

#include "HmdRuntime/TAV_LensConfig.h"

#include <cmath>

namespace HmdMathTest {

// Cubic Hermite segment in the plain basis-polynomial form.
inline double Hermite(double p0, double m0, double p1, double m1, double t)
{
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * p1 +
           (t3 - t2) * m1;
}

// Spline through knots at x = 0..10: the first segment starts at 1, the
// segment beyond the last knot is the straight line of the last two knots.
inline double RefSpline(const float* K, double x)
{
    int k = static_cast<int>(std::floor(x));
    if (k < 0)
        k = 0;
    if (k > 10)
        k = 10;
    const double t = x - k;
    auto at = [&](int i) { return static_cast<double>(K[i]); };
    if (k == 10)
    {
        const double slope = at(10) - at(9);
        return at(10) + slope * t;
    }
    const double p0 = (k == 0) ? 1.0 : at(k);
    const double p1 = at(k + 1);
    const double m0 = (k == 0) ? at(1) - at(0) : 0.5 * (at(k + 1) - at(k - 1));
    const double m1 = (k == 9) ? at(10) - at(9) : 0.5 * (at(k + 2) - at(k));
    return Hermite(p0, m0, p1, m1, t);
}

// Distortion scale of a lens, evaluated from its equation.
inline double RefScale(const TAV::LensConfig& l, double rsq)
{
    const double poly = l.K[0] + rsq * l.K[1] + rsq * rsq * l.K[2] + rsq * rsq * rsq * l.K[3];
    switch (l.Eqn)
    {
    case 0:
        return poly;
    case 1:
        return 1.0 / poly;
    case 2:
        return RefSpline(l.K, 10.0 * rsq / (static_cast<double>(l.MaxR) * l.MaxR));
    default:
        return 1.0;
    }
}

inline bool AllFinite(const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

inline bool LensIsFinite(const TAV::LensConfig& l)
{
    return AllFinite(l.K, 11) && AllFinite(l.InvK, 11) && AllFinite(l.ChromaticAberration, 4) &&
           std::isfinite(l.MaxR) && std::isfinite(l.MaxInvR) &&
           std::isfinite(l.MetersPerTanAngleAtCenter);
}

} // namespace HmdMathTest
