#pragma once
// Frame timing: predicts when the frame being rendered reaches the display,
// measures the real frame interval and the distortion pass, and runs the
// second-generation headset's latency test. All times are seconds on the
// tav_GetTimeInSeconds clock.

#include "Foundation/TAV_Types.h"
#include "HmdRuntime/TAV_CAPI_Types.h"
#include "HmdRuntime/TAV_HmdTypes.h"
#include "HmdRuntime/TAV_LocklessUpdater.h"
#include "HmdRuntime/TAV_TrackingState.h"

namespace TAV {

class HmdRenderInfo;

namespace CAPI {

// Where "now" comes from: the SDK timer unless a test puts in its own.
struct FrameClock
{
    using Function = double (*)(void* user);
    Function Now = nullptr;
    void*    User = nullptr;

    double operator()() const;
};

// The last few values with their statistics; no allocation.
class MedianWindow
{
public:
    enum { MaxCapacity = 12 };

    // Capacity is clamped to 1..MaxCapacity.
    explicit MedianWindow(int capacity = MaxCapacity);

    void Resize(int capacity); // also clears
    void Clear();
    void Add(double value);

    int  GetCount() const { return Count; }
    int  GetCapacity() const { return Capacity; }
    bool IsFull() const { return Count >= Capacity; }

    // Of the values held; 0 when empty. The median of an even count is the
    // lower middle value.
    double GetMedian() const;
    double GetMin() const;
    double GetMax() const;
    double GetMean() const;

private:
    void UpdateStatistics() const;

    double Values[MaxCapacity];
    int    WritePosition;
    int    Count;
    int    Capacity;

    mutable double Sorted[MaxCapacity];
    mutable double Minimum, Maximum, Mean, Median;
    mutable bool   Dirty;
};

// Measures the interval between vertical syncs.
class FrameIntervalEstimator
{
public:
    FrameIntervalEstimator();

    // Starts over with defaultDelta as the default and current estimate.
    void Init(double defaultDelta);
    // A new predicted vsync time, with the interval it was predicted with.
    void Update(double nextVsyncTime, double delta);
    // 0 when disabled, else the current estimate.
    double GetFrameDelta() const { return Enabled ? CurrentFrameDelta : 0.0; }

    bool         Enabled;
    double       DefaultFrameDelta;
    double       CurrentFrameDelta;
    int          LastVsyncIndex;
    double       LastVsyncTime; // 0 = none yet
    MedianWindow Intervals;

private:
    double ComputeEstimate() const;
};

// One prediction as published to the timing readers.
struct FrameTimingRecord
{
    UInt32 Valid;       // 1 after a prediction, 0 after a reset
    SInt32 FrameIndex;
    double ThisFrameTime;
    double FrameBasisTime;
    double VsyncMargin;
    double FrameDelta;
    double ScreenDelay;
    double PhotonOffset;
};
static_assert(sizeof(FrameTimingRecord) == 56, "FrameTimingRecord layout");

using FrameTimingUpdater = LocklessUpdater<FrameTimingRecord>;

// Frame index -> scan-out start of the last few timing queries.
class FrameTimeHistory
{
public:
    enum { Size = 8 };

    FrameTimeHistory();
    void Clear();
    void Add(SInt32 frameIndex, double scanoutStart);
    // 0 for an index not held.
    double Lookup(SInt32 frameIndex) const;

private:
    struct Entry
    {
        SInt32 FrameIndex;
        double ScanoutStart;
    };
    Entry Entries[Size];
    int   Newest; // -1 while empty
};

// What the frame-time manager reads of the HMD's render state; all three
// stay owned by the HMD state and are read live.
struct FrameTimingInputs
{
    const HmdRenderInfo* RenderInfo = nullptr;
    const UInt32*        EnabledHmdCaps = nullptr;
    const UInt32*        DistortionCaps = nullptr;
};

// Colours of the latency test and the measurements of one drawn frame.
struct LatencyFrameSample
{
    double NextFrameTime = 0;
    double LastTimingQueryTime = 0;
    double TimewarpPointTime = 0;
    double ScanoutStartTime = 0;
    double HistoryScanoutStart = 0; // the frame's scan-out start from FrameTimeHistory
};

struct LatencyTestRecord
{
    SInt32             Index = 0;   // colour index drawn, 1..7
    double             FrameTime = 0;
    bool               Matched = false;
    LatencyFrameSample Sample;
};

struct LatencyResults
{
    double RenderLatency = 0;
    double TimewarpLatency = 0;
    double VsyncToLightLatency = 0; // median of the measured delays
    double PredictionError = 0;
    double ScanoutLatency = 0;
};

class FrameLatencyTracker
{
public:
    enum { RecordCount = 7 };

    FrameLatencyTracker();

    // Channel value of colour index 0..7: index * 32 + 16.
    static UInt8 EncodeColor(int index);
    // The index of a channel value, when it lies within 9 of a code.
    static bool DecodeColor(UInt8 value, int* index);

    UInt8 GetNextDrawColor() const;
    void  SaveDrawColor(const LatencyFrameSample& sample);
    void  ProcessReadbacks(const LatencyReadbackRing& ring);
    bool  IsLatencyTimingAvailable() const;
    LatencyResults GetLatencyTimings() const;
    bool  GetVsyncToScanout(double& out) const;
    // The three bytes the renderer draws this frame.
    void  GetDrawColor(UInt8 rgb[3]) const;

    void SetClock(FrameClock clock) { Clock = clock; }

    SInt32            Enabled;
    SInt32            Running;
    SInt32            MatchCount;
    LatencyTestRecord Records[RecordCount];
    SInt32            RecordsUsed;
    MedianWindow      Latencies;
    double            LastReadbackTime;
    double            RenderLatency;
    double            TimewarpLatency;
    double            PredictionError;
    double            ScanoutLatency;

private:
    void Measure(LatencyTestRecord& record, const LatencyReadbackRing::Entry& entry);
    void EndSequence();

    FrameClock Clock;
};

// Scan-out of one frame as a timing query reports it.
struct FrameTimes
{
    double ScanoutMidpoint = 0;
    double ScanoutStart = 0;
    double FrameDelta = 0;
};

class FrameTimeManager
{
public:
    // Capability bits this code acts on.
    enum
    {
        HmdCap_NoVSync = 0x1000,      // frame timing without vertical sync
        HmdCap_LatencyTest2 = 0x200,  // second-generation latency test
        DistortionCap_TimedStart = 0x1000, // tavDistortionCap_TimedStart
    };

    FrameTimeManager();

    // True at once when already initialised; false for a missing input.
    bool Init(const FrameTimingInputs& inputs, FrameLatencyTracker* latencyTracker);
    void ResetFrameTiming();
    // One prediction; callers pass 0 as the time.
    void BeginFrame(SInt32 frameIndex, double thisFrameTime = 0);
    void AddDistortionTimeMeasurement(double seconds);

    double GetFrameDelta() const;
    double GetScreenDelay(double now) const;

    // From the published record (any thread).
    FrameTimes GetTimingForFrame(UInt32 frameIndex) const;
    // End of a frame: LastFrameEndTime = now and, with the latency test on,
    // the frame's colour and the sensor's readback ring go to the tracker.
    void EndFrameTiming(const Vision::CombinedHmdUpdater* combined, double lastTimingQueryTime,
                        double historyScanoutStart);

    const FrameTimingUpdater* GetTimingRecord() const { return &TimingRecord; }
    bool IsInitialized() const { return Initialized; }
    void SetClock(FrameClock clock) { Clock = clock; }
    double Now() const { return Clock(); }

    double                 LastFrameEndTime;
    double                 NextFrameTime;
    double                 FrameBasisTime;
    double                 VsyncMargin;
    MedianWindow           DistortionTimes;
    double                 DistortionTimeMedian;
    FrameLatencyTracker*   LatencyTracker;
    FrameTimingInputs      Inputs;
    double                 PhotonOffset;
    FrameIntervalEstimator IntervalEstimator;
    double                 NextVsyncTime;
    bool                   Initialized;
    double                 ScanoutStartTime;
    double                 TimewarpWaitTime;
    double                 EyeTimewarpTimes[4]; // left start, left end, right start, right end
    double                 TimewarpPointTime;

private:
    UInt32 EnabledHmdCaps() const { return Inputs.EnabledHmdCaps ? *Inputs.EnabledHmdCaps : 0u; }
    UInt32 DistortionCaps() const { return Inputs.DistortionCaps ? *Inputs.DistortionCaps : 0u; }
    double RenderInfoFrameDelta() const;
    ShutterType RenderInfoShutter() const;

    FrameTimingUpdater TimingRecord;
    FrameClock         Clock;
};

// The public timing of a frame from a timing query.
tavFrameTiming MakeFrameTiming(ShutterType shutter, const FrameTimes& times);

} // namespace CAPI
} // namespace TAV
