/*
 * Predicts when frames reach the display, measures the frame interval and distortion time, and
 * runs the colour-coded latency test. BeginFrame snaps now onto a grid of frame intervals anchored
 * at a basis time, predicts the next vsync and scan-out, and publishes a FrameTimingRecord through
 * the lockless updater. GetTimingForFrame reads only that record, so any thread can project it to
 * other frame indices. EndFrameTiming records the frame end, which becomes the next basis, and
 * passes the frame's sample and the sensor's readback ring to the FrameLatencyTracker. Init must
 * succeed before BeginFrame, because the default interval, photon offset and capability pointers
 * come from its inputs.
 */
#include "HmdRuntime/TAV_FrameTiming.h"

#include "Foundation/TAV_Timer.h"
#include "HmdRuntime/TAV_HmdRenderInfo.h"
#include "HmdRuntime/TAV_Timewarp.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace TAV {
namespace CAPI {

namespace {

// Frame interval reported before the first prediction.
const double NoRecordFrameDelta = 0.013;
// A frame start more than this far from its grid origin restarts the grid.
const double MaxGridSpan = 10.0;
// When the clock has jumped, the restarted grid begins 2 ms before now, so now sits just inside
// the new interval.
const double GridRestartOffset = 0.002;

double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The start of the grid interval that holds now + margin, or a fresh start
// when the clock has jumped.
double SnapToGrid(double now, double basis, double margin, double delta)
{
    // The margin moves now forward, so a time just short of a grid line counts as past it. For
    // example, basis 1.000, now 1.030, margin 0.004 and delta 0.0111 give gap 0.034 and
    // floor(3.06) = 3, so the interval starts at 1.0333.
    const double gap = now - basis + margin;
    // The negated form also sends NaN here; a basis in the future, one over 10 s old, or a delta
    // that is not positive all restart the grid.
    if (!(gap >= 0 && gap <= MaxGridSpan) || !(delta > 0))
        return now - GridRestartOffset;
    return basis + std::floor(gap / delta) * delta;
}

} // namespace

// An injected function, called with its User pointer, replaces the SDK timer.
double FrameClock::operator()() const { return Now ? Now(User) : Timer::GetSeconds(); }

// ---------------------------------------------------------------- MedianWindow

MedianWindow::MedianWindow(int capacity) { Resize(capacity); }

void MedianWindow::Resize(int capacity)
{
    // Clearing is needed because WritePosition and Count may exceed a smaller new capacity.
    Capacity = capacity < 1 ? 1 : (capacity > MaxCapacity ? MaxCapacity : capacity);
    Clear();
}

void MedianWindow::Clear()
{
    std::memset(Values, 0, sizeof(Values));
    std::memset(Sorted, 0, sizeof(Sorted));
    WritePosition = 0;
    Count = 0;
    Minimum = Maximum = Mean = Median = 0;
    Dirty = false;
}

// Once Count reaches Capacity, each new value overwrites the oldest slot; Values are then no
// longer in time order, which the statistics do not need.
void MedianWindow::Add(double value)
{
    Values[WritePosition] = value;
    WritePosition = (WritePosition + 1) % Capacity;
    if (Count < Capacity)
        ++Count;
    Dirty = true;
}

// Statistics are computed lazily and cached in the mutable fields, so the const getters recompute
// only after an Add. Slots fill from 0 upward after Clear, so Values[0..Count) always holds real
// samples.
void MedianWindow::UpdateStatistics() const
{
    if (!Dirty)
        return;
    Dirty = false;
    if (Count == 0)
    {
        Minimum = Maximum = Mean = Median = 0;
        return;
    }
    double sum = 0;
    Minimum = Maximum = Values[0];
    for (int i = 0; i < Count; ++i)
    {
        // The copy into Sorted leaves the ring in Values untouched for later Adds.
        Sorted[i] = Values[i];
        sum += Values[i];
        if (Values[i] < Minimum)
            Minimum = Values[i];
        if (Values[i] > Maximum)
            Maximum = Values[i];
    }
    Mean = sum / Count;

    // Quickselect of rank (Count - 1) / 2 with a median-of-three pivot.
    const int k = (Count - 1) / 2;
    int lo = 0, hi = Count - 1;
    while (lo < hi)
    {
        const int mid = lo + (hi - lo) / 2;
        // Ordering lo, mid and hi places values at both ends that stop the inner scans, so i and j
        // stay inside the range.
        if (Sorted[mid] < Sorted[lo])
            std::swap(Sorted[mid], Sorted[lo]);
        if (Sorted[hi] < Sorted[lo])
            std::swap(Sorted[hi], Sorted[lo]);
        if (Sorted[hi] < Sorted[mid])
            std::swap(Sorted[hi], Sorted[mid]);
        const double pivot = Sorted[mid];
        int i = lo, j = hi;
        while (i <= j)
        {
            while (Sorted[i] < pivot)
                ++i;
            while (pivot < Sorted[j])
                --j;
            if (i <= j)
            {
                std::swap(Sorted[i], Sorted[j]);
                ++i;
                --j;
            }
        }
        // After partitioning, [lo..j] is at most the pivot and [i..hi] at least it. A k lying
        // strictly between j and i already holds a value equal to the pivot, so the search ends.
        if (k <= j)
            hi = j;
        else if (k >= i)
            lo = i;
        else
            break;
    }
    Median = Sorted[k];
}

double MedianWindow::GetMedian() const { UpdateStatistics(); return Median; }
double MedianWindow::GetMin() const { UpdateStatistics(); return Minimum; }
double MedianWindow::GetMax() const { UpdateStatistics(); return Maximum; }
double MedianWindow::GetMean() const { UpdateStatistics(); return Mean; }

// ---------------------------------------------------------------- FrameIntervalEstimator

FrameIntervalEstimator::FrameIntervalEstimator()
    : Enabled(true), DefaultFrameDelta(0), CurrentFrameDelta(0), LastVsyncIndex(0), LastVsyncTime(0),
      Intervals(MedianWindow::MaxCapacity)
{
}

void FrameIntervalEstimator::Init(double defaultDelta)
{
    DefaultFrameDelta = defaultDelta;
    CurrentFrameDelta = defaultDelta;
    LastVsyncIndex = 0;
    LastVsyncTime = 0;
    Intervals.Clear();
}

// With three or fewer intervals the default is used. A median more than 1 ms above the default is
// replaced by the default (for example, 0.0222 against 0.0111 means a skipped vsync), but a faster
// median is accepted.
double FrameIntervalEstimator::ComputeEstimate() const
{
    if (Intervals.GetCount() <= 3)
        return DefaultFrameDelta;
    const double median = Intervals.GetMedian();
    // A slower median means missed frames, not a slower panel.
    return median > DefaultFrameDelta + 0.001 ? DefaultFrameDelta : median;
}

// The first call only stores the time, because LastVsyncTime 0 leaves advanced at 0.
void FrameIntervalEstimator::Update(double nextVsyncTime, double delta)
{
    SInt32 advanced = 0;
    if (LastVsyncTime != 0 && delta > 0)
    {
        // Rounded number of intervals, kept in range so a clock jump cannot
        // overflow the index.
        const double intervals = Clamp((nextVsyncTime - LastVsyncTime + delta / 2) / delta, -1.0e9, 1.0e9);
        // The +delta/2 followed by truncation rounds positive counts to the nearest integer. For
        // example, last 1.000, next 1.0115 and delta 0.0111 give 1.536, so advanced is 1 and
        // 0.0115 is recorded.
        advanced = SInt32(intervals); // toward zero
    }
    // The addition is unsigned so that a wrap of the index is defined.
    const SInt32 index = SInt32(UInt32(LastVsyncIndex) + UInt32(advanced));
    // Only a single-interval step is a clean sample. Gaps over several vsyncs add nothing and
    // leave CurrentFrameDelta unchanged.
    if (LastVsyncTime != 0 && advanced == 1)
        Intervals.Add(nextVsyncTime - LastVsyncTime);
    if (advanced <= 1)
        CurrentFrameDelta = ComputeEstimate();
    LastVsyncTime = nextVsyncTime;
    LastVsyncIndex = index;
}

// ---------------------------------------------------------------- FrameTimeHistory

FrameTimeHistory::FrameTimeHistory() { Clear(); }

void FrameTimeHistory::Clear()
{
    for (Entry& e : Entries)
        e = Entry{0, 0.0};
    Newest = -1;
}

void FrameTimeHistory::Add(SInt32 frameIndex, double scanoutStart)
{
    // Newest starts at -1, so the first Add writes slot 0, and the ring then wraps after Size
    // entries.
    Newest = (Newest + 1) % Size;
    Entries[Newest] = Entry{frameIndex, scanoutStart};
}

double FrameTimeHistory::Lookup(SInt32 frameIndex) const
{
    if (Newest < 0)
        return 0;
    // The newest entry is checked first because queries are usually for the latest frame. Cleared
    // slots hold index 0 with time 0, so a hit on one still returns 0.
    if (Entries[Newest].FrameIndex == frameIndex)
        return Entries[Newest].ScanoutStart;
    for (const Entry& e : Entries)
        if (e.FrameIndex == frameIndex)
            return e.ScanoutStart;
    return 0;
}

// ---------------------------------------------------------------- FrameLatencyTracker

FrameLatencyTracker::FrameLatencyTracker()
    : Enabled(1), Running(0), MatchCount(0), RecordsUsed(0), Latencies(12), LastReadbackTime(0), RenderLatency(0),
      TimewarpLatency(0), PredictionError(0), ScanoutLatency(0)
{
}

// The result is (index & 7) * 32 + 16, so 0..7 map to 16..240; for example, 3 gives 112.
UInt8 FrameLatencyTracker::EncodeColor(int index) { return UInt8((index & 7) * 32 + 16); }

bool FrameLatencyTracker::DecodeColor(UInt8 value, int* index)
{
    // For example, 120 gives band 3 with centre 112 and is accepted, while 130 gives band 4 with
    // centre 144 and is rejected. Values more than 9 from every centre fail.
    const int i = value / 32;
    const int centre = i * 32 + 16;
    if (value < centre - 9 || value > centre + 9)
        return false;
    if (index)
        *index = i;
    return true;
}

// The index is RecordsUsed + 1, the same index that SaveDrawColor gives the next record, so the
// drawn colour and the record agree when this is read before SaveDrawColor in a frame. Outside a
// sequence, index 0 is drawn.
UInt8 FrameLatencyTracker::GetNextDrawColor() const
{
    if (Enabled && Running && RecordsUsed < RecordCount)
        return EncodeColor(RecordsUsed + 1);
    return EncodeColor(0);
}

void FrameLatencyTracker::EndSequence()
{
    // Results are kept. Clearing Running makes ProcessReadbacks wait for an empty ring before a
    // new sequence.
    Running = 0;
    MatchCount = 0;
    RecordsUsed = 0;
}

void FrameLatencyTracker::SaveDrawColor(const LatencyFrameSample& sample)
{
    if (!Enabled || !Running)
        return;
    if (RecordsUsed < RecordCount)
    {
        LatencyTestRecord& r = Records[RecordsUsed];
        r.Index = RecordsUsed + 1;
        r.FrameTime = sample.NextFrameTime;
        r.Matched = false;
        r.Sample = sample;
        ++RecordsUsed;
        return;
    }
    // All seven records are drawn. If no readback arrives within 0.15 s of the last one, the
    // sequence ends, and its results are zeroed only when nothing matched.
    if (sample.NextFrameTime > Records[RecordCount - 1].FrameTime + 0.15)
    {
        // The colours never came back.
        if (MatchCount == 0)
        {
            RenderLatency = TimewarpLatency = PredictionError = ScanoutLatency = 0;
        }
        EndSequence();
    }
}

void FrameLatencyTracker::Measure(LatencyTestRecord& record, const LatencyReadbackRing::Entry& entry)
{
    const double t = entry.Time;
    ++MatchCount;
    // Only delays under 0.1 s feed the vsync-to-light median, with negatives clamped to 0. The
    // other four results take the latest matched record regardless.
    if (t - record.FrameTime < 0.1)
    {
        const double delay = t - record.FrameTime;
        Latencies.Add(delay > 0 ? delay : 0.0);
    }
    LastReadbackTime = t;
    RenderLatency = t - record.Sample.LastTimingQueryTime;
    TimewarpLatency = record.Sample.TimewarpPointTime != 0 ? t - record.Sample.TimewarpPointTime : 0.0;
    PredictionError = t - record.Sample.HistoryScanoutStart;
    ScanoutLatency = t - record.Sample.ScanoutStartTime;
}

void FrameLatencyTracker::ProcessReadbacks(const LatencyReadbackRing& ring)
{
    // Ring positions run 1..Size, and the last one is treated as newest.
    const int newest = LatencyReadbackRing::Size;
    if (!Running)
    {
        // A new sequence starts only on an empty ring, so old readbacks
        // cannot match new frames.
        for (int p = 1; p <= newest; ++p)
            if (ring.AtPosition(p).ColorIndex != 0)
                return;
        Running = 1;
        MatchCount = 0;
        return;
    }

    // For each drawn record, the first ring position holding its colour is found, and then a run
    // of consecutive ring entries matching consecutive records is counted. A lone match that is
    // not at either end is ignored. The last record, or a match at the newest position, is never
    // the start of a run. At most one run is measured per call.
    for (int r = 0; r < RecordsUsed; ++r)
    {
        int found = 0;
        for (int p = 1; p <= newest; ++p)
            if (ring.AtPosition(p).ColorIndex == Records[r].Index)
            {
                found = p;
                break;
            }
        if (!found)
            continue;
        if (r == RecordsUsed - 1)
            break;
        if (found == newest)
            continue;
        int run = 1;
        while (r + run < RecordsUsed && found + run <= newest &&
               ring.AtPosition(found + run).ColorIndex == Records[r + run].Index)
            ++run;
        const bool atEnd = r + run >= RecordsUsed || found + run > newest;
        if (run == 1 && !atEnd)
            continue;
        for (int k = 0; k < run; ++k)
        {
            LatencyTestRecord& rec = Records[r + k];
            if (!rec.Matched)
            {
                rec.Matched = true;
                Measure(rec, ring.AtPosition(found + k));
            }
        }
        break;
    }
    if (MatchCount >= RecordCount)
        EndSequence();
}

// Results count as current for 2 s after the last matched readback.
bool FrameLatencyTracker::IsLatencyTimingAvailable() const { return Clock() < LastReadbackTime + 2.0; }

LatencyResults FrameLatencyTracker::GetLatencyTimings() const
{
    LatencyResults r;
    if (!IsLatencyTimingAvailable())
        return r;
    r.RenderLatency = RenderLatency;
    r.TimewarpLatency = TimewarpLatency;
    r.VsyncToLightLatency = Latencies.GetMedian();
    r.PredictionError = PredictionError;
    r.ScanoutLatency = ScanoutLatency;
    return r;
}

// At least four samples are needed, and the median must lie in -2..60 ms to be used.
bool FrameLatencyTracker::GetVsyncToScanout(double& out) const
{
    if (Latencies.GetCount() <= 3)
        return false;
    const double median = Latencies.GetMedian();
    if (median < -0.002 || median > 0.06)
        return false;
    out = median;
    return true;
}

// Red carries the test colour; green 255 means fresh results, and blue 255 means none.
void FrameLatencyTracker::GetDrawColor(UInt8 rgb[3]) const
{
    const bool available = IsLatencyTimingAvailable();
    rgb[0] = GetNextDrawColor();
    rgb[1] = available ? 255 : 0;
    rgb[2] = available ? 0 : 255;
}

// ---------------------------------------------------------------- FrameTimeManager

FrameTimeManager::FrameTimeManager()
    : LastFrameEndTime(0), NextFrameTime(0), FrameBasisTime(0), VsyncMargin(0), DistortionTimes(12),
      DistortionTimeMedian(0), LatencyTracker(nullptr), PhotonOffset(0), NextVsyncTime(0), Initialized(false),
      ScanoutStartTime(0), TimewarpWaitTime(0), EyeTimewarpTimes{0, 0, 0, 0}, TimewarpPointTime(0)
{
    // The zeroed record is published at once, so readers see Valid 0 and use the 0.013 default.
    TimingRecord.Clear();
    IntervalEstimator.Enabled = true;
    ResetFrameTiming();
}

bool FrameTimeManager::Init(const FrameTimingInputs& inputs, FrameLatencyTracker* latencyTracker)
{
    if (Initialized)
        return true;
    if (!inputs.RenderInfo || !latencyTracker)
        return false;
    Inputs = inputs;
    LatencyTracker = latencyTracker;
    const HmdRenderInfo::ShutterInfo& shutter = inputs.RenderInfo->Shutter;
    // The photon time is the midpoint of settling plus persistence; for example, 0.0002 and 0.002
    // give 0.0011.
    PhotonOffset = 0.5 * (double(shutter.PixelSettle) + double(shutter.PixelPersistence));
    IntervalEstimator.Init(shutter.VsyncToNextVsync);
    Initialized = true;
    return true;
}

double FrameTimeManager::RenderInfoFrameDelta() const
{
    return Inputs.RenderInfo ? double(Inputs.RenderInfo->Shutter.VsyncToNextVsync) : NoRecordFrameDelta;
}

ShutterType FrameTimeManager::RenderInfoShutter() const
{
    return Inputs.RenderInfo ? Inputs.RenderInfo->Shutter.Type : Shutter_LAST;
}

// With LastFrameEndTime 0, the next BeginFrame's grid usually restarts just before now.
void FrameTimeManager::ResetFrameTiming()
{
    LastFrameEndTime = 0;
    FrameBasisTime = 0;
    VsyncMargin = 0;
    NextVsyncTime = 0;
    FrameTimingRecord zero;
    std::memset(&zero, 0, sizeof(zero));
    TimingRecord.SetState(zero);
}

void FrameTimeManager::AddDistortionTimeMeasurement(double seconds)
{
    DistortionTimes.Add(seconds);
    // The median is refreshed only on a full window of 12. Until then it stays 0, which keeps the
    // timed start off.
    if (DistortionTimes.IsFull())
        DistortionTimeMedian = DistortionTimes.GetMedian();
}

double FrameTimeManager::GetFrameDelta() const
{
    const double d = IntervalEstimator.GetFrameDelta();
    // An estimate outside 1..20 ms, including the 0 from a disabled estimator, falls back to the
    // panel's interval.
    if (d < 0.001 || d > 0.02)
        return RenderInfoFrameDelta();
    return d;
}

double FrameTimeManager::GetScreenDelay(double) const
{
    // Without vsync a fixed 3 ms is used. With vsync, a usable measured vsync-to-scanout median is
    // taken, clamped at 0, and 0.7 ms is the fallback.
    if (EnabledHmdCaps() & HmdCap_NoVSync)
        return 0.003;
    double measured = 0;
    if (LatencyTracker && LatencyTracker->GetVsyncToScanout(measured))
        return measured > 0 ? measured : 0.0;
    return 0.0007;
}

void FrameTimeManager::BeginFrame(SInt32 frameIndex, double thisFrameTime)
{
    double basis, margin;
    // A caller's time is trusted with a 1 ms margin, while the last frame end gets 4 ms.
    if (thisFrameTime > 0)
    {
        basis = thisFrameTime;
        margin = 0.001;
    }
    else
    {
        basis = LastFrameEndTime;
        margin = 0.004;
    }
    FrameBasisTime = basis;
    VsyncMargin = margin;

    const double delta = GetFrameDelta();
    const double now = Now();
    const double thisFrame = SnapToGrid(now, basis, margin, delta);
    const double delay = GetScreenDelay(now);

    if (!(EnabledHmdCaps() & HmdCap_NoVSync))
    {
        const double next = thisFrame + delta;
        // Distortion starts its median time plus 4 ms before the vsync; for example, next 1.0333
        // and median 0.002 give 1.0273.
        TimewarpWaitTime = ((DistortionCaps() & DistortionCap_TimedStart) && DistortionTimeMedian > 0)
                               ? next - DistortionTimeMedian - 0.004
                               : 0.0;
        NextVsyncTime = next;
        ScanoutStartTime = next + delay;
        // The estimator is fed predicted vsyncs, so its intervals are the spacing of successive
        // predictions.
        IntervalEstimator.Update(next, delta);
        NextFrameTime = next;
    }
    else
    {
        TimewarpWaitTime = 0;
        NextVsyncTime = 0;
        // Without vsync, the frame is shown at its snapped start and no vsync is predicted.
        NextFrameTime = thisFrame;
        ScanoutStartTime = thisFrame + delay;
    }

    FrameTimingRecord record;
    record.Valid = 1;
    record.FrameIndex = frameIndex;
    record.ThisFrameTime = thisFrame;
    record.FrameBasisTime = basis;
    record.VsyncMargin = margin;
    record.FrameDelta = delta;
    record.ScreenDelay = delay;
    record.PhotonOffset = PhotonOffset;
    TimingRecord.SetState(record);

    // Per-eye timewarp times come from the shutter type and the lighting time, scan-out plus
    // photon offset.
    TAV::EyeTimewarpTimes(RenderInfoShutter(), ScanoutStartTime + PhotonOffset, delta, &EyeTimewarpTimes[0],
                          &EyeTimewarpTimes[2]);
}

FrameTimes FrameTimeManager::GetTimingForFrame(UInt32 frameIndex) const
{
    FrameTimes out;
    FrameTimingRecord r;
    // Without a settled, valid record, only FrameDelta is set, and it is 0.013.
    if (!TimingRecord.TryGetState(r) || !r.Valid)
    {
        out.FrameDelta = NoRecordFrameDelta;
        return out;
    }
    const bool vsync = !(EnabledHmdCaps() & HmdCap_NoVSync);
    const double delta = r.FrameDelta;
    // Signed and wrap-aware, so an older frame index lands before the record.
    const double frames = double(SInt32(frameIndex - UInt32(r.FrameIndex)));
    // With vsync, a frame is shown one interval after its own interval starts; for example, record
    // 100 at 1.000, delta 0.011 and query 102 give 1.033. Without vsync it is the middle of its
    // interval.
    double t = vsync ? r.ThisFrameTime + (frames + 1) * delta : r.ThisFrameTime + frames * delta + delta / 2;

    const double now = Now();
    // A prediction already behind now plus the margin is moved to the next interval after now.
    if (t < now + r.VsyncMargin)
    {
        // Already late: the next grid interval after now.
        const double u = SnapToGrid(now, r.FrameBasisTime, r.VsyncMargin, delta);
        t = vsync ? u + delta : u + delta / 2;
    }
    out.ScanoutStart = t + r.ScreenDelay;
    out.ScanoutMidpoint = out.ScanoutStart + r.PhotonOffset + delta / 2;
    out.FrameDelta = delta;
    return out;
}

void FrameTimeManager::EndFrameTiming(const Vision::CombinedHmdUpdater* combined, double lastTimingQueryTime,
                                      double historyScanoutStart)
{
    LastFrameEndTime = Now();
    if (!(EnabledHmdCaps() & HmdCap_LatencyTest2) || !LatencyTracker)
        return;
    LatencyReadbackRing ring;
    std::memset(&ring, 0, sizeof(ring));
    // With no updater, the zeroed ring is passed on and processed as an empty one.
    const bool haveRing = !combined || combined->LatencyRing.TryGetState(ring);

    LatencyFrameSample sample;
    sample.NextFrameTime = NextFrameTime;
    sample.LastTimingQueryTime = lastTimingQueryTime;
    sample.TimewarpPointTime = TimewarpPointTime;
    sample.ScanoutStartTime = ScanoutStartTime;
    sample.HistoryScanoutStart = historyScanoutStart;
    LatencyTracker->SaveDrawColor(sample);
    // A ring that never settled is skipped rather than read as empty.
    if (haveRing)
        LatencyTracker->ProcessReadbacks(ring);
}

tavFrameTiming MakeFrameTiming(ShutterType shutter, const FrameTimes& times)
{
    tavFrameTiming t;
    t.FrameDelta = float(times.FrameDelta);
    // FrameStart lies one interval before scan-out, and the eye values are then overwritten by
    // EyeRenderTimes.
    t.FrameStart = times.ScanoutStart - times.FrameDelta;
    t.RotationSampleTime = 0;
    t.NextFrameStart = times.ScanoutStart;
    t.ScanoutMidpoint = times.ScanoutMidpoint;
    t.EyeScanout[0] = 0;
    t.EyeScanout[1] = 0;
    TAV::EyeRenderTimes(shutter, times.ScanoutMidpoint, times.FrameDelta, &t.EyeScanout[0], &t.EyeScanout[1]);
    return t;
}

} // namespace CAPI
} // namespace TAV
