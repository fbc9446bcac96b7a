#pragma once
// The magnetometer calibration computation: readings thinned in time and
// balanced over directions on the sphere, a sphere fit for the hard-iron
// centre, then an ellipsoid fit turned into the 4x4 matrix that maps a raw
// reading onto the unit sphere.

#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_Types.h"
#include "HmdRuntime/TAV_CAPI.h"

class MagCalibration
{
public:
    enum State { Idle = 0, Collecting = 1, Done = 2, Failed = 3 };

    MagCalibration();
    ~MagCalibration();

    void Begin();
    void AddSample(const tavTrackingState& state);
    void Stop() { CalibrationState = Idle; }

    // Share of stored readings that Matrix maps onto the unit sphere within 0.05.
    float Quality() const;
    float Progress() const;

    // The code a failure is reported with: code 0 (out of time) becomes 1 to
    // 5 from the extents; 6 and 7 stay.
    int FinalErrorCode(int code) const;

    // True when every element of m is a finite number.
    static bool IsFinite(const TAV::Matrix4f& m);

    int   Refinements;
    State CalibrationState;
    TAV::Array<TAV::Vector3f> Samples;
    double LastSampleTime;
    float  BinAngle;
    TAV::UInt32 MinBinSamples;
    TAV::SInt32 MaxBinSamples;
    float  FillFraction;
    TAV::Array<TAV::Vector3f> BinDirections;
    TAV::Array<TAV::SInt32> BinCounts;
    TAV::UInt64 FilledBins;
    TAV::Vector3f Centre;
    TAV::Matrix4f Matrix;
    float OrientationMin[4];
    float OrientationMax[4];
    TAV::Vector3f MagMin;
    TAV::Vector3f MagMax;

    void BuildDirectionBins();
    // Counts v in its bin; true when that bin is over-full.
    bool BinSample(const TAV::Vector3f& v);
    void RebinSamples();
    void FitSphere();
    void FitEllipsoid();

private:
    bool HaveOrientation; // the orientation range holds a reading of this run
};

// The symmetric U with U U = c, for a symmetric positive-definite c (upper-left 3x3).
TAV::Matrix4f SymmetricSquareRoot(const TAV::Matrix4f& c);
