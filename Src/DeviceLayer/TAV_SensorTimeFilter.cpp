/*
 * Each sample gives a raw offset, host minus device time, and the smallest raw offset of a window
 * marks its least-delayed sample. When a window closes, Update compares that minimum with the
 * offset in use and turns the error into a reset, a stepped or gradual correction, and a skew
 * estimate taken from a ring of past window minima. SampleToSystemTime runs per sample, advancing
 * the offset by skew and pending correction, and Clamp bounds every result. The first sample, or
 * Reset, seeds the offset.
 */
#include "DeviceLayer/TAV_SensorTimeFilter.h"

#include <algorithm>
#include <cmath>

namespace TAV {

namespace {

const double FirstWindow = 0.25;
const double SteadyWindow = 0.5;
const double GapSeconds = 1.0;
// A window error above 8 ms is treated as a clock jump and reset rather than corrected.
const double JumpLimit = 0.008;
const double BackstepTolerance = 0.00001;
const double MaxSkewHold = 60.0;

} // namespace

SensorTimeFilter::SensorTimeFilter(const Settings& settings)
    : Config(settings), Initialized(false), Offset(0), Skew(0), CorrectionRate(0), CorrectionRemaining(0),
      SkewHoldUntil(0), LastDeviceTime(0), BackstepResetTime(0), UpdateCount(0), Window(0), NextUpdateTime(0),
      MinOffset(0), WindowSampleCount(0), History(), HistoryEnd(0), HistoryStart(0)
{
}

double SensorTimeFilter::Clamp(double h, double p, double est) const
{
    // The result is not below p and not above h + LeadLimit; when the two conflict the lead limit
    // wins. Example: h 10, LeadLimit 0.01, p 10.02 and est 10.00 give 10.01.
    return std::min(h + Config.LeadLimit, std::max(p, est));
}

void SensorTimeFilter::Restart(double t, double offset)
{
    Offset = MinOffset = offset;
    Skew = CorrectionRate = CorrectionRemaining = SkewHoldUntil = 0;
    UpdateCount = WindowSampleCount = 0;
    Window = FirstWindow;
    NextUpdateTime = t + FirstWindow;
    BackstepResetTime = 0;
    // Minima from before the restart describe another clock relation.
    HistoryEnd = HistoryStart = 0;
}

void SensorTimeFilter::Reset(double t, double offset)
{
    Initialized = true;
    Restart(t, offset);
    LastDeviceTime = t;
}

double SensorTimeFilter::SampleToSystemTime(double t, double h, double p)
{
    const double raw = h - t + Config.OffsetBias;
    const double dt = t - LastDeviceTime;

    if (!Initialized)
    {
        Initialized = true;
        Restart(t, raw);
    }
    else if (dt < 0)
    {
        // The device clock went back: hold the result until it has stayed
        // behind for longer than the reset delay.
        const double est = t + Offset;
        if (est > p - BackstepTolerance)
            return Clamp(h, p, est);
        // Zero stands for no backstep timer running, and the first backstep starts it. The early
        // returns skip setting LastDeviceTime, so later samples are still compared with the last
        // forward device time.
        if (BackstepResetTime < 0.0001)
        {
            BackstepResetTime = h + Config.BackstepResetDelay;
            return Clamp(h, p, est);
        }
        if (!(h > BackstepResetTime))
            return Clamp(h, p, est);
        Restart(t, raw);
    }
    else
    {
        // A device gap of a second or more closes the window at once; otherwise the window stays
        // open until its time is up and it holds MinSamples samples.
        if (dt < GapSeconds && (t < NextUpdateTime || WindowSampleCount < Config.MinSamples))
        {
            MinOffset = std::min(MinOffset, raw);
            WindowSampleCount++;
        }
        else
        {
            Update(t, raw);
        }

        Offset += Skew * dt;
        BackstepResetTime = 0;
        if (CorrectionRemaining > 0.000001)
        {
            // CorrectionRemaining counts device seconds left. Example: an error of 0.001 gets 8 s
            // at 0.000125 per second, 0.001 in total, unless MaxCorrectionRate cuts the rate.
            const double step = std::min(CorrectionRemaining, dt);
            CorrectionRemaining -= step;
            Offset += step * CorrectionRate;
        }
    }

    LastDeviceTime = t;
    return Clamp(h, p, t + Offset);
}

void SensorTimeFilter::Update(double t, double raw)
{
    double e = MinOffset - Offset;
    const double sinceLast = t - LastDeviceTime;

    if (std::fabs(e) > JumpLimit || sinceLast >= GapSeconds)
    {
        if (HistoryEnd != HistoryStart)
        {
            const int newest = (HistoryEnd + HistorySize - 1) % HistorySize;
            // Skew keeps its value but is not re-estimated for as long as the cleared history had
            // spanned, at most 60 s.
            SkewHoldUntil =
                t + std::min(MaxSkewHold, History[newest].DeviceTime - History[HistoryStart].DeviceTime);
        }
        CorrectionRemaining = CorrectionRate = 0;
        HistoryEnd = HistoryStart = 0;
        Window = FirstWindow;
        UpdateCount = 1;
        // After a gap longer than a second the current raw offset is taken, since the window
        // minimum predates the gap; a plain jump takes the window minimum.
        Offset = sinceLast > GapSeconds ? raw : MinOffset;
    }
    else
    {
        if (HistoryEnd != HistoryStart && t > SkewHoldUntil)
        {
            const HistoryEntry& oldest = History[HistoryStart];
            const double span = t - oldest.DeviceTime;
            // Skew is the slope of window minima from the oldest kept entry to now, clamped to
            // MaxSkew. Example: 0.1000 at device time 10 and 0.1001 at 110 give 1e-6 per second.
            if (span > 0.000001)
                Skew = std::max(-Config.MaxSkew, std::min(Config.MaxSkew, (MinOffset - oldest.Offset) / span));
            else
                Skew = 0;
        }

        History[HistoryEnd] = HistoryEntry{MinOffset, t};
        HistoryEnd = (HistoryEnd + 1) % HistorySize;
        // A full ring drops its oldest entry; since start equal to end means empty, at most
        // HistorySize - 1 entries are held.
        if (HistoryEnd == HistoryStart)
            HistoryStart = (HistoryStart + 1) % HistorySize;

        double rate;
        const double magnitude = std::fabs(e);
        if (magnitude >= 0.00125)
        {
            // Jump all but 1.75 ms at once, spread the rest over a second.
            if (magnitude > 0.00175)
            {
                Offset += e > 0 ? e - 0.00175 : e + 0.00175;
                e = MinOffset - Offset;
            }
            CorrectionRemaining = 1.0;
            rate = e;
        }
        else if (magnitude > 0.0005)
        {
            CorrectionRemaining = 8.0;
            rate = e * 0.125;
        }
        else
        {
            CorrectionRemaining = 15.0;
            rate = e / 15.0;
        }
        CorrectionRate = std::max(-Config.MaxCorrectionRate, std::min(Config.MaxCorrectionRate, rate));

        // After more than five updates since a reset, windows widen from 0.25 s to 0.5 s.
        if (++UpdateCount > 5)
            Window = SteadyWindow;
    }

    NextUpdateTime = t + Window;
    MinOffset = raw;
    WindowSampleCount = 0;
}

} // namespace TAV
