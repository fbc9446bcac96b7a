#pragma once
// Maps a sensor's millisecond clock onto host time. The least-delayed
// sample of each short window estimates the offset between the clocks;
// the filter follows its drift, corrects gently, resets on jumps and gaps,
// never goes back in time and never runs far ahead of the host clock.
// Plain arithmetic: no I/O, no locks, no allocation; one thread per filter.

namespace TAV {

class SensorTimeFilter
{
public:
    struct Settings
    {
        int MinSamples;            // samples a window holds before it may close
        double OffsetBias;         // s, added to every raw offset
        double LeadLimit;          // s, a result never exceeds host time + this
        double BackstepResetDelay; // s of host time the device clock may stay behind
        double MaxSkew;            // bound of the skew estimate
        double MaxCorrectionRate;  // bound of the correction rate
    };

    explicit SensorTimeFilter(const Settings& settings);

    // Host time of a sample taken at device time t (s) that arrived at host
    // time h (s); p is what the filter returned for the previous sample (0 at first).
    double SampleToSystemTime(double t, double h, double p);

    // Restarts as if the first sample had had this offset.
    void Reset(double t, double offset);

    // Change of the offset per device second: the clocks' relative drift.
    double GetSkew() const { return Skew; }
    double GetOffset() const { return Offset; }
    int GetHistoryCount() const { return (HistoryEnd - HistoryStart + HistorySize) % HistorySize; }
    const Settings& GetSettings() const { return Config; }

    enum { HistorySize = 360 };

private:
    struct HistoryEntry
    {
        double Offset;
        double DeviceTime;
    };

    // The closing window's minimum against the offset in use.
    void Update(double t, double raw);
    // Back to the start of the windows, with the offset given.
    void Restart(double t, double offset);
    double Clamp(double h, double p, double est) const;

    Settings Config;
    bool Initialized;
    double Offset;
    double Skew;
    double CorrectionRate;
    double CorrectionRemaining;
    double SkewHoldUntil;
    double LastDeviceTime;
    double BackstepResetTime;
    int UpdateCount;
    double Window;
    double NextUpdateTime;
    double MinOffset;
    int WindowSampleCount;
    HistoryEntry History[HistorySize];
    int HistoryEnd;
    int HistoryStart;
};

} // namespace TAV
