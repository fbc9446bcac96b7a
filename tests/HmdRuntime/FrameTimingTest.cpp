// Frame-time prediction, interval and distortion measurement, timing
// queries and the latency test, on a clock the test moves by hand.

#include "TrackingTestSupport.h"

#include "HmdRuntime/TAV_FrameTiming.h"
#include "HmdRuntime/TAV_HmdRenderInfo.h"
#include "HmdRuntime/TAV_Timewarp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

using namespace TAV;
using namespace TAV::CAPI;
using TrackingTest::ManualClock;

namespace {

// The render info holds the interval as a float.
const double Delta = double(float(1.0 / 75.0));

// Manager and tracker read one ManualClock, so tests set clock.Now and every call sees that time.
// Init gets the addresses of hmdCaps and distortionCaps, and tests change these fields after SetUp
// to alter how the next manager call behaves.
class TrackingFrameTiming : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Rolling right-to-left shutter at 75 Hz with 1 ms settle and 2 ms persistence;
        // PhotonOffset below is half their sum, 0.0015 s.
        info.Shutter.Type = Shutter_RollingRightToLeft;
        info.Shutter.VsyncToNextVsync = float(1.0 / 75.0);
        info.Shutter.PixelSettle = 0.001f;
        info.Shutter.PixelPersistence = 0.002f;
        const FrameClock c{&ManualClock::Read, &clock};
        manager.SetClock(c);
        tracker.SetClock(c);
        FrameTimingInputs inputs;
        inputs.RenderInfo = &info;
        inputs.EnabledHmdCaps = &hmdCaps;
        inputs.DistortionCaps = &distortionCaps;
        // ASSERT in SetUp stops the test if Init fails, which happens when the render info or
        // tracker is missing.
        ASSERT_TRUE(manager.Init(inputs, &tracker));
    }

    // Ends a frame at the current clock so the next one snaps to it.
    void EndFrameAt(double t)
    {
        clock.Now = t;
        manager.EndFrameTiming(nullptr, 0, 0);
    }

    FrameTimingRecord Record()
    {
        FrameTimingRecord r;
        // Fails the test if no record can be read, since the returned value would be unset.
        EXPECT_TRUE(manager.GetTimingRecord()->TryGetState(r));
        return r;
    }

    HmdRenderInfo info;
    UInt32 hmdCaps = 0, distortionCaps = 0;
    ManualClock clock;
    FrameLatencyTracker tracker;
    FrameTimeManager manager;
};

float PhotonOffset() { return 0.5f * (0.001f + 0.002f); }

} // namespace

// A 12-slot window is compared with a sorted copy of the last min(added, 12) values; for even
// counts the median is the lower middle element, index (12 - 1) / 2 = 5. Half the runs draw
// integers 0 to 5, so equal values are common.
TEST(TrackingMedianWindow, StatisticsAgainstASortedCopy)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> small(0, 5); // many duplicates
    std::uniform_real_distribution<double> any(-1, 1);
    for (int added = 1; added <= 40; ++added)
    {
        for (int dup = 0; dup < 2; ++dup)
        {
            MedianWindow w(12);
            std::vector<double> all;
            for (int i = 0; i < added; ++i)
            {
                const double v = dup ? double(small(rng)) : any(rng);
                all.push_back(v);
                w.Add(v);
            }
            std::vector<double> held(all.end() - std::min(added, 12), all.end());
            ASSERT_EQ(w.GetCount(), int(held.size()));
            std::sort(held.begin(), held.end());
            EXPECT_EQ(w.GetMedian(), held[(held.size() - 1) / 2]) << added;
            EXPECT_EQ(w.GetMin(), held.front());
            EXPECT_EQ(w.GetMax(), held.back());
            double sum = 0;
            for (double v : held)
                sum += v;
            EXPECT_NEAR(w.GetMean(), sum / double(held.size()), 1e-12);
        }
    }
    // An empty window reports a median of 0 and is not full.
    MedianWindow empty;
    EXPECT_EQ(empty.GetMedian(), 0.0);
    EXPECT_FALSE(empty.IsFull());
}

// Init fails without render info or with a null tracker and leaves the manager uninitialised; once
// it succeeds, a second call returns true but keeps the first interval, 0.0111 stored as float.
TEST(TrackingFrameTimeManager, InitNeedsBothInputsAndHappensOnce)
{
    FrameTimeManager m;
    FrameLatencyTracker t;
    HmdRenderInfo info;
    info.Shutter.VsyncToNextVsync = 0.0111f;
    FrameTimingInputs none;
    EXPECT_FALSE(m.Init(none, &t));
    FrameTimingInputs inputs;
    inputs.RenderInfo = &info;
    EXPECT_FALSE(m.Init(inputs, nullptr));
    EXPECT_FALSE(m.IsInitialized());
    EXPECT_TRUE(m.Init(inputs, &t));
    EXPECT_DOUBLE_EQ(m.GetFrameDelta(), double(0.0111f));
    HmdRenderInfo other;
    inputs.RenderInfo = &other;
    EXPECT_TRUE(m.Init(inputs, &t)); // already initialised: keeps the first
    EXPECT_DOUBLE_EQ(m.GetFrameDelta(), double(0.0111f));
}

TEST_F(TrackingFrameTiming, FrameStartsSnapToTheIntervalGrid)
{
    EXPECT_NEAR(manager.PhotonOffset, PhotonOffset(), 1e-9);
    // Last frame ended at 1000 and now is 1000 + 1.25 Delta, so this frame is the grid point 1000
    // + Delta at or before now, the next is 1000 + 2 Delta, and scan-out adds the 0.0007 default
    // screen delay. Without the TimedStart cap there is no timewarp wait.
    EndFrameAt(1000.0);
    clock.Now = 1000.0 + 1.25 * Delta;
    manager.BeginFrame(5);
    const FrameTimingRecord r = Record();
    EXPECT_EQ(r.Valid, 1u);
    EXPECT_EQ(r.FrameIndex, 5);
    EXPECT_NEAR(r.ThisFrameTime, 1000.0 + Delta, 1e-9);
    EXPECT_EQ(r.FrameBasisTime, 1000.0);
    EXPECT_EQ(r.VsyncMargin, 0.004);
    EXPECT_NEAR(r.FrameDelta, Delta, 1e-9);
    EXPECT_EQ(r.ScreenDelay, 0.0007);
    EXPECT_NEAR(manager.NextFrameTime, 1000.0 + 2 * Delta, 1e-9);
    EXPECT_EQ(manager.NextVsyncTime, manager.NextFrameTime);
    EXPECT_NEAR(manager.ScanoutStartTime, 1000.0 + 2 * Delta + 0.0007, 1e-9);
    EXPECT_EQ(manager.TimewarpWaitTime, 0.0);
    // Rolling shutter: each eye from scan-out start (plus photon offset) for one interval.
    const double s = manager.ScanoutStartTime + manager.PhotonOffset;
    // The left eye fills slots 0 and 1, the right eye 2 and 3; both run from scan-out start to one
    // interval later.
    EXPECT_DOUBLE_EQ(manager.EyeTimewarpTimes[0], s);
    EXPECT_DOUBLE_EQ(manager.EyeTimewarpTimes[1], s + Delta);
    EXPECT_DOUBLE_EQ(manager.EyeTimewarpTimes[2], s);
    EXPECT_DOUBLE_EQ(manager.EyeTimewarpTimes[3], s + Delta);

    // An explicit frame time becomes the basis with the smaller margin.
    clock.Now = 2000.0 + 0.5 * Delta;
    // A passed frame time becomes the start of the grid; now is only half an interval past it, so
    // ThisFrameTime stays 2000 and the margin drops from 0.004 to 0.001.
    manager.BeginFrame(6, 2000.0);
    EXPECT_EQ(Record().FrameBasisTime, 2000.0);
    EXPECT_EQ(Record().VsyncMargin, 0.001);
    EXPECT_NEAR(Record().ThisFrameTime, 2000.0, 1e-9);
}

TEST_F(TrackingFrameTiming, ClockJumpsRestartTheGrid)
{
    // A jump back, one of 10.5 s and one of 1e9 s each drop the grid: the frame time becomes now -
    // 0.002 and the next frame is one interval later, as for the first frame after
    // ResetFrameTiming.
    for (double jump : {-0.5, 10.5, 1.0e9})
    {
        EndFrameAt(1000.0);
        clock.Now = 1000.0 + jump;
        manager.BeginFrame(1);
        EXPECT_NEAR(Record().ThisFrameTime, clock.Now - 0.002, 1e-6) << jump;
        EXPECT_NEAR(manager.NextFrameTime, clock.Now - 0.002 + Delta, 1e-6) << jump;
    }
    // The first frame after a reset has no basis at all.
    manager.ResetFrameTiming();
    clock.Now = 1234.5;
    manager.BeginFrame(1);
    EXPECT_NEAR(Record().ThisFrameTime, 1234.5 - 0.002, 1e-9);
}

TEST_F(TrackingFrameTiming, WithoutVsyncTheFrameIsShownAtOnce)
{
    // With NoVSync the frame is due at the last frame end, 1000, though now is half an interval
    // later; scan-out follows a 0.003 delay, no vsync time is set, and TimedStart does not wait
    // even with twelve distortion times known.
    hmdCaps = FrameTimeManager::HmdCap_NoVSync;
    distortionCaps = FrameTimeManager::DistortionCap_TimedStart;
    for (int i = 0; i < 12; ++i)
        manager.AddDistortionTimeMeasurement(0.002);
    EndFrameAt(1000.0);
    clock.Now = 1000.0 + 0.5 * Delta;
    manager.BeginFrame(1);
    EXPECT_NEAR(manager.NextFrameTime, 1000.0, 1e-9);
    EXPECT_NEAR(manager.ScanoutStartTime, 1000.0 + 0.003, 1e-9);
    EXPECT_EQ(manager.NextVsyncTime, 0.0);
    EXPECT_EQ(manager.TimewarpWaitTime, 0.0);
    EXPECT_EQ(Record().ScreenDelay, 0.003);
}

TEST_F(TrackingFrameTiming, TimedStartWaitsOnceTwelveDistortionTimesAreKnown)
{
    distortionCaps = FrameTimeManager::DistortionCap_TimedStart;
    const double times[12] = {0.003, 0.002, 0.0025, 0.004, 0.002, 0.0021, 0.0022, 0.0023, 0.0030, 0.0019, 0.0024, 0.010};
    // Eleven measurements leave the median at 0 and no wait. The twelfth sorts the list to 0.0019,
    // 0.002, 0.002, 0.0021, 0.0022, 0.0023 and upward, so index (12 - 1) / 2 = 5 gives 0.0023, and
    // the wait ends 0.0023 + 0.004 before the next frame.
    for (int i = 0; i < 11; ++i)
        manager.AddDistortionTimeMeasurement(times[i]);
    EndFrameAt(1000.0);
    clock.Now = 1000.001;
    manager.BeginFrame(1);
    EXPECT_EQ(manager.DistortionTimeMedian, 0.0);
    EXPECT_EQ(manager.TimewarpWaitTime, 0.0);

    manager.AddDistortionTimeMeasurement(times[11]);
    EXPECT_DOUBLE_EQ(manager.DistortionTimeMedian, 0.0023);
    EndFrameAt(1000.1);
    clock.Now = 1000.101;
    manager.BeginFrame(2);
    EXPECT_NEAR(manager.TimewarpWaitTime, manager.NextFrameTime - 0.0023 - 0.004, 1e-12);

    // The manager reads distortionCaps through the address given to Init, so clearing it takes
    // effect on the very next BeginFrame.
    distortionCaps = 0;
    manager.BeginFrame(3);
    EXPECT_EQ(manager.TimewarpWaitTime, 0.0);
}

TEST(TrackingFrameInterval, MeasuredIntervalsAndTheirLimits)
{
    const double def = 0.0133;
    struct Case
    {
        const char* name;
        double interval;
        double expected;
    };
    const Case cases[] = {
        {"a slower median means dropped frames: the default stays", 0.0145, def},
        {"a slightly faster panel is measured", 0.0131, 0.0131},
        {"within a millisecond above the default is believed", 0.0140, 0.0140},
    };
    for (const Case& c : cases)
    {
        // The first Update only sets the start; three intervals leave the default, and the fourth
        // yields an estimate. A median 1.2 ms above the default (0.0145) counts as dropped frames
        // and is ignored, 0.7 ms above (0.0140) is accepted, and a faster 0.0131 is used.
        FrameIntervalEstimator e;
        e.Init(def);
        double t = 100.0;
        e.Update(t, def);
        for (int i = 0; i < 3; ++i)
        {
            t += c.interval;
            e.Update(t, def);
        }
        EXPECT_EQ(e.GetFrameDelta(), def) << c.name << ": three intervals are not enough";
        t += c.interval;
        e.Update(t, def);
        EXPECT_NEAR(e.GetFrameDelta(), c.expected, 1e-12) << c.name;
    }

    // Two intervals at once are not an interval; neither is a clock jump.
    FrameIntervalEstimator e;
    e.Init(def);
    double t = 10.0;
    e.Update(t, def);
    for (double step : {0.0131, 2 * 0.0131, 1.0e12, -1.0e12, 0.0131, 0.0131, 0.0131, 0.0131})
    {
        t += step;
        e.Update(t, def);
    }
    EXPECT_EQ(e.Intervals.GetCount(), 5);
    EXPECT_NEAR(e.Intervals.GetMax(), 0.0131, 1e-6);
    EXPECT_NEAR(e.GetFrameDelta(), 0.0131, 1e-6);
    e.Enabled = false;
    EXPECT_EQ(e.GetFrameDelta(), 0.0);
}

TEST_F(TrackingFrameTiming, ImplausibleEstimatesFallBackToTheRenderInfo)
{
    // Estimates of 0, 0.5 ms and 25 ms are rejected in favour of the render info's interval, while
    // 12 ms is used; disabling the estimator also falls back to the render info.
    for (double bad : {0.0, 0.0005, 0.025})
    {
        manager.IntervalEstimator.CurrentFrameDelta = bad;
        EXPECT_NEAR(manager.GetFrameDelta(), Delta, 1e-9) << bad;
    }
    manager.IntervalEstimator.CurrentFrameDelta = 0.012;
    EXPECT_EQ(manager.GetFrameDelta(), 0.012);
    manager.IntervalEstimator.Enabled = false;
    EXPECT_NEAR(manager.GetFrameDelta(), Delta, 1e-9);
}

TEST_F(TrackingFrameTiming, ScreenDelayFromTheLatencyTest)
{
    struct Case
    {
        UInt32 caps;
        std::vector<double> latencies;
        double expected;
    };
    // Three latencies leave the 0.0007 default and four are used: 0.019, 0.02, 0.02, 0.021 give
    // median 0.02, four zeros give 0, and a 0.07 median falls back. With NoVSync the delay is
    // 0.003 whatever the latencies are.
    const Case cases[] = {
        {0, {}, 0.0007},
        {0, {0.02, 0.02, 0.02}, 0.0007},                 // three are not enough
        {0, {0.02, 0.021, 0.019, 0.02}, 0.02},
        {0, {0.0, 0.0, 0.0, 0.0}, 0.0},
        {0, {0.07, 0.07, 0.07, 0.07}, 0.0007},           // implausible median
        {FrameTimeManager::HmdCap_NoVSync, {0.02, 0.02, 0.02, 0.02}, 0.003},
    };
    for (const Case& c : cases)
    {
        hmdCaps = c.caps;
        // Latencies are cleared for each case so earlier cases do not change the median.
        tracker.Latencies.Clear();
        for (double l : c.latencies)
            tracker.Latencies.Add(l);
        EXPECT_DOUBLE_EQ(manager.GetScreenDelay(clock.Now), c.expected) << c.latencies.size();
    }
}

TEST_F(TrackingFrameTiming, TimingQueries)
{
    // Right after a reset there is no record.
    manager.ResetFrameTiming();
    FrameTimes t = manager.GetTimingForFrame(3);
    EXPECT_EQ(t.FrameDelta, 0.013);
    EXPECT_EQ(t.ScanoutStart, 0.0);
    EXPECT_EQ(t.ScanoutMidpoint, 0.0);
    tavFrameTiming pub = MakeFrameTiming(Shutter_RollingRightToLeft, t);
    EXPECT_FLOAT_EQ(pub.FrameDelta, 0.013f);
    EXPECT_DOUBLE_EQ(pub.FrameStart, -0.013);
    EXPECT_DOUBLE_EQ(pub.EyeScanout[0], 3 * 0.013 / 4);
    EXPECT_DOUBLE_EQ(pub.EyeScanout[1], 0.013 / 4);

    EndFrameAt(1000.0);
    clock.Now = 1000.0 + 0.2 * Delta;
    manager.BeginFrame(10);
    const FrameTimingRecord r = Record();
    struct Case
    {
        UInt32 frame;
        double expectedStart; // scan-out start
    };
    const double late = r.ThisFrameTime + Delta; // the next vsync after now
    // Frames after the record add one interval each (12 is two past 10); older indices, including
    // 0xFFFFFFFF as a wrapped index below 10, all get the next vsync after now.
    const Case cases[] = {
        {10, r.ThisFrameTime + Delta},
        {12, r.ThisFrameTime + 3 * Delta},
        {9, late},          // older frame: already late, the next vsync
        {0, late},          // much older
        {0xFFFFFFFFu, late}, // an index that wrapped below the record's
    };
    for (const Case& c : cases)
    {
        t = manager.GetTimingForFrame(c.frame);
        // Scan-out start is the vsync time plus screen delay; the midpoint adds the photon offset
        // and half an interval.
        EXPECT_NEAR(t.ScanoutStart, c.expectedStart + r.ScreenDelay, 1e-9) << c.frame;
        EXPECT_NEAR(t.ScanoutMidpoint, t.ScanoutStart + r.PhotonOffset + Delta / 2, 1e-9) << c.frame;
        EXPECT_NEAR(t.FrameDelta, Delta, 1e-9);
    }
    // NextFrameStart is one interval after FrameStart, and RotationSampleTime is left at 0.
    pub = MakeFrameTiming(Shutter_RollingRightToLeft, manager.GetTimingForFrame(12));
    EXPECT_NEAR(pub.FrameStart, r.ThisFrameTime + 2 * Delta + r.ScreenDelay, 1e-9);
    EXPECT_NEAR(pub.NextFrameStart, r.ThisFrameTime + 3 * Delta + r.ScreenDelay, 1e-9);
    EXPECT_EQ(pub.RotationSampleTime, 0.0);
    EXPECT_DOUBLE_EQ(pub.EyeScanout[0], pub.ScanoutMidpoint + 3 * Delta / 4);

    // Far behind the prediction: snapped to the grid after now.
    clock.Now = 1000.0 + 7.4 * Delta;
    // Frame 11 would scan out near 1000 + 2 Delta, long before now at 1000 + 7.4 Delta, so the
    // next grid point, 1000 + 8 Delta, is used.
    t = manager.GetTimingForFrame(11);
    EXPECT_NEAR(t.ScanoutStart, 1000.0 + 8 * Delta + r.ScreenDelay, 1e-9);

    // Without vsync the frame is shown mid-interval.
    hmdCaps = FrameTimeManager::HmdCap_NoVSync;
    clock.Now = 1000.0 + 0.2 * Delta;
    t = manager.GetTimingForFrame(12);
    EXPECT_NEAR(t.ScanoutStart, r.ThisFrameTime + 2 * Delta + Delta / 2 + r.ScreenDelay, 1e-9);
}

TEST(TrackingFrameTimeHistory, NewestFirstThenAllEight)
{
    // Holds eight entries: after frames 1 to 10 only 3 to 10 remain, a miss returns 0, and adding
    // index 3 again makes its lookup return the newer time.
    FrameTimeHistory h;
    EXPECT_EQ(h.Lookup(0), 0.0);
    for (int i = 1; i <= 10; ++i)
        h.Add(i, 100.0 + i);
    EXPECT_EQ(h.Lookup(10), 110.0);
    EXPECT_EQ(h.Lookup(3), 103.0);
    EXPECT_EQ(h.Lookup(2), 0.0); // pushed out
    h.Add(3, 500.0);
    EXPECT_EQ(h.Lookup(3), 500.0); // the newest entry wins
}

TEST(TrackingEyeTimes, PerShutterType)
{
    struct Case
    {
        ShutterType type;
        double tw[4], renderLeft, renderRight;
    };
    const double s = 10.0, d = 0.012;
    // x marks outputs that must stay untouched: Shutter_LAST and a negative type write nothing.
    // Global shutters put every time mid-interval; rolling shutters warp each eye from start to
    // end, with render times mid-interval for top-to-bottom and split into quarters by scan
    // direction for left and right.
    const double x = -1; // untouched
    const Case cases[] = {
        {Shutter_Global, {s + d / 2, s + d / 2, s + d / 2, s + d / 2}, s + d / 2, s + d / 2},
        {Shutter_RollingTopToBottom, {s, s + d, s, s + d}, s + d / 2, s + d / 2},
        {Shutter_RollingLeftToRight, {s, s + d, s, s + d}, s + d / 4, s + 3 * d / 4},
        {Shutter_RollingRightToLeft, {s, s + d, s, s + d}, s + 3 * d / 4, s + d / 4},
        {Shutter_LAST, {x, x, x, x}, x, x},
        {ShutterType(-3), {x, x, x, x}, x, x},
    };
    for (const Case& c : cases)
    {
        double left[2] = {x, x}, right[2] = {x, x}, rl = x, rr = x;
        EyeTimewarpTimes(c.type, s, d, left, right);
        EyeRenderTimes(c.type, s, d, &rl, &rr);
        EXPECT_DOUBLE_EQ(left[0], c.tw[0]) << c.type;
        EXPECT_DOUBLE_EQ(left[1], c.tw[1]) << c.type;
        EXPECT_DOUBLE_EQ(right[0], c.tw[2]) << c.type;
        EXPECT_DOUBLE_EQ(right[1], c.tw[3]) << c.type;
        EXPECT_DOUBLE_EQ(rl, c.renderLeft) << c.type;
        EXPECT_DOUBLE_EQ(rr, c.renderRight) << c.type;
    }
}

// ---------------------------------------------------------------- latency test

TEST(TrackingLatencyCodes, ColourCodes)
{
    // Codes sit at the centres of 32-wide bands, 16 to 240; DecodeColor accepts values within 9 of
    // a centre, so 16 covers 7 to 25 and 240 covers up to 249, and 0, 58, 250 and 255 are
    // rejected. The index is checked only on success.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(FrameLatencyTracker::EncodeColor(i), i * 32 + 16);
    struct Case
    {
        int value;
        bool ok;
        int index;
    };
    const Case cases[] = {
        {16, true, 0}, {7, true, 0}, {25, true, 0}, {6, false, 0}, {26, false, 0}, {0, false, 0},
        {48, true, 1}, {39, true, 1}, {57, true, 1}, {58, false, 0}, {240, true, 7}, {249, true, 7},
        {250, false, 0}, {255, false, 0}, {144, true, 4},
    };
    for (const Case& c : cases)
    {
        int index = -1;
        EXPECT_EQ(FrameLatencyTracker::DecodeColor(UInt8(c.value), &index), c.ok) << c.value;
        if (c.ok)
        {
            EXPECT_EQ(index, c.index) << c.value;
        }
    }
}

namespace {

class TrackingLatency : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tracker reads the test's manual clock, and the ring starts zeroed so no readback is
        // seen before a test writes one.
        tracker.SetClock(FrameClock{&ManualClock::Read, &clock});
        std::memset(&ring, 0, sizeof(ring));
    }

    // Ring entries oldest first; NextSlot chosen so position 1 is entry start.
    void SetRing(std::initializer_list<std::pair<int, double>> entries, int start = 0)
    {
        std::memset(&ring, 0, sizeof(ring));
        int k = 0;
        for (const auto& e : entries)
        {
            // With start 2 the four values go to slots 2, 3, 0 and 1, and NextSlot = 2 makes slot
            // 2 the oldest.
            ring.Entries[(start + k) & 3].ColorIndex = e.first;
            ring.Entries[(start + k) & 3].Time = e.second;
            ++k;
        }
        ring.NextSlot = start;
    }

    LatencyFrameSample Sample(double frameTime)
    {
        LatencyFrameSample s;
        // Fixed offsets from the frame time: query 10 ms before, timewarp 2 ms before, scan-out 1
        // ms after and history scan-out 1.5 ms after, so each latency result is the lag plus or
        // minus one of these.
        s.NextFrameTime = frameTime;
        s.LastTimingQueryTime = frameTime - 0.010;
        s.TimewarpPointTime = frameTime - 0.002;
        s.ScanoutStartTime = frameTime + 0.001;
        s.HistoryScanoutStart = frameTime + 0.0015;
        return s;
    }

    void Restart()
    {
        tracker = FrameLatencyTracker();
        tracker.SetClock(FrameClock{&ManualClock::Read, &clock});
    }

    // Starts a sequence and draws seven coded frames 1/75 s apart from t0.
    void DrawSequence(double t0)
    {
        // An empty ring starts a sequence; the seven draws use codes 1 to 7 (48 up to 240) and
        // save a sample each, after which the colour returns to code 0, 16.
        SetRing({});
        tracker.ProcessReadbacks(ring);
        ASSERT_EQ(tracker.Running, 1);
        for (int i = 0; i < 7; ++i)
        {
            EXPECT_EQ(tracker.GetNextDrawColor(), FrameLatencyTracker::EncodeColor(i + 1));
            tracker.SaveDrawColor(Sample(t0 + i * Delta));
        }
        EXPECT_EQ(tracker.GetNextDrawColor(), 16);
    }

    ManualClock clock;
    FrameLatencyTracker tracker;
    LatencyReadbackRing ring;
};

} // namespace

TEST_F(TrackingLatency, SequenceStartsOnlyOnAnEmptyRing)
{
    // A ring holding a readback does not start a sequence, and SaveDrawColor keeps nothing while
    // stopped; an empty ring starts one at code 1 (48), and disabling brings back 16.
    EXPECT_EQ(tracker.GetNextDrawColor(), 16);
    SetRing({{0, 0}, {3, 1.0}, {0, 0}, {0, 0}});
    tracker.ProcessReadbacks(ring);
    EXPECT_EQ(tracker.Running, 0);
    tracker.SaveDrawColor(Sample(1.0)); // not running: nothing kept
    EXPECT_EQ(tracker.RecordsUsed, 0);
    SetRing({});
    tracker.ProcessReadbacks(ring);
    EXPECT_EQ(tracker.Running, 1);
    EXPECT_EQ(tracker.GetNextDrawColor(), 48);
    tracker.Enabled = 0;
    EXPECT_EQ(tracker.GetNextDrawColor(), 16);
}

TEST_F(TrackingLatency, MatchedRunsBecomeLatencies)
{
    const double t0 = 50.0;
    DrawSequence(t0);
    const double lag = 0.03;
    // The sensor saw colours 1 to 4, written from ring entry 2 on.
    SetRing({{1, t0 + lag}, {2, t0 + Delta + lag}, {3, t0 + 2 * Delta + lag}, {4, t0 + 3 * Delta + lag}}, 2);
    // Four consecutive colours each match their draw record, and processing the same ring again
    // must not match them twice.
    tracker.ProcessReadbacks(ring);
    EXPECT_EQ(tracker.MatchCount, 4);
    EXPECT_EQ(tracker.Latencies.GetCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(tracker.Records[i].Matched);
    EXPECT_FALSE(tracker.Records[4].Matched);

    // The same readbacks again add nothing.
    tracker.ProcessReadbacks(ring);
    EXPECT_EQ(tracker.MatchCount, 4);

    // Colours 4 to 7: the last four; 4 was matched already.
    SetRing({{4, t0 + 3 * Delta + lag}, {5, t0 + 4 * Delta + lag}, {6, t0 + 5 * Delta + lag}, {7, t0 + 6 * Delta + lag}},
            3);
    // The second ring overlaps on colour 4, so only 5 to 7 are new; the seventh match ends the
    // sequence and clears the counts while the seven latencies stay.
    clock.Now = t0 + 0.2;
    tracker.ProcessReadbacks(ring);
    // Seven matches end the sequence.
    EXPECT_EQ(tracker.Running, 0);
    EXPECT_EQ(tracker.MatchCount, 0);
    EXPECT_EQ(tracker.RecordsUsed, 0);
    EXPECT_EQ(tracker.Latencies.GetCount(), 7);

    double vsyncToLight = 0;
    ASSERT_TRUE(tracker.GetVsyncToScanout(vsyncToLight));
    EXPECT_NEAR(vsyncToLight, lag, 1e-9);
    ASSERT_TRUE(tracker.IsLatencyTimingAvailable());
    const LatencyResults r = tracker.GetLatencyTimings();
    const double t = t0 + 6 * Delta + lag; // the last measured readback
    // Readback at frame + lag minus the query 10 ms before gives lag + 0.010; against the 1.5 ms
    // history scan-out it gives lag - 0.0015, and against the 1 ms scan-out lag - 0.001.
    EXPECT_NEAR(r.RenderLatency, lag + 0.010, 1e-9);
    EXPECT_NEAR(r.TimewarpLatency, lag + 0.002, 1e-9);
    EXPECT_NEAR(r.VsyncToLightLatency, lag, 1e-9);
    EXPECT_NEAR(r.PredictionError, lag - 0.0015, 1e-9);
    EXPECT_NEAR(r.ScanoutLatency, lag - 0.001, 1e-9);
    EXPECT_EQ(tracker.LastReadbackTime, t);

    UInt8 rgb[3];
    // While results are current the first channel holds code 0, the second 255 and the third 0;
    // after expiry the last two swap.
    tracker.GetDrawColor(rgb);
    EXPECT_EQ(rgb[0], 16);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 0);
    // Two seconds after the last readback the results expire.
    clock.Now = t + 2.0;
    EXPECT_FALSE(tracker.IsLatencyTimingAvailable());
    EXPECT_EQ(tracker.GetLatencyTimings().VsyncToLightLatency, 0.0);
    tracker.GetDrawColor(rgb);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 255);
}

TEST_F(TrackingLatency, ReadbacksThatDoNotFormARunAreIgnored)
{
    DrawSequence(10.0);
    struct Case
    {
        const char* name;
        std::initializer_list<std::pair<int, double>> entries;
    };
    // All cases run against one sequence, so a wrong match in any case would also show in the
    // counts of later cases.
    const Case cases[] = {
        {"a lone colour followed by another", {{3, 10.1}, {6, 10.1}, {0, 0}, {0, 0}}},
        {"only at the newest position", {{0, 0}, {0, 0}, {0, 0}, {2, 10.1}}},
        {"only the last drawn colour", {{7, 10.1}, {0, 0}, {0, 0}, {0, 0}}},
        {"colours out of order", {{2, 10.1}, {1, 10.1}, {4, 10.1}, {3, 10.1}}},
    };
    for (const Case& c : cases)
    {
        SetRing(c.entries);
        tracker.ProcessReadbacks(ring);
        EXPECT_EQ(tracker.MatchCount, 0) << c.name;
        EXPECT_EQ(tracker.Latencies.GetCount(), 0) << c.name;
    }
}

TEST_F(TrackingLatency, LateReadbacksMatchButAreNotMeasured)
{
    DrawSequence(10.0);
    // Readbacks 0.15 s after their draws still match and move LastReadbackTime, but add no
    // latency.
    SetRing({{1, 10.0 + 0.15}, {2, 10.0 + Delta + 0.15}, {0, 0}, {0, 0}});
    tracker.ProcessReadbacks(ring);
    EXPECT_EQ(tracker.MatchCount, 2);
    EXPECT_EQ(tracker.Latencies.GetCount(), 0);
    EXPECT_EQ(tracker.LastReadbackTime, 10.0 + Delta + 0.15);
    // Negative delays count as zero.
    Restart();
    DrawSequence(20.0);
    // A fresh tracker sees readbacks at or before their draw times, and the negative delays are
    // stored as 0.
    SetRing({{1, 19.99}, {2, 20.0}, {0, 0}, {0, 0}});
    tracker.ProcessReadbacks(ring);
    ASSERT_EQ(tracker.Latencies.GetCount(), 2);
    EXPECT_EQ(tracker.Latencies.GetMin(), 0.0);
}

TEST_F(TrackingLatency, SequenceWhoseColoursNeverReturnTimesOut)
{
    // Nonzero RenderLatency and LastReadbackTime are set first to show which one a timeout clears;
    // last + 0.15 keeps the sequence running and last + 0.151 stops it.
    tracker.RenderLatency = 0.5;
    tracker.LastReadbackTime = 3.0;
    DrawSequence(10.0);
    const double last = 10.0 + 6 * Delta;
    tracker.SaveDrawColor(Sample(last + 0.15)); // not later than the limit yet
    EXPECT_EQ(tracker.Running, 1);
    tracker.SaveDrawColor(Sample(last + 0.151));
    EXPECT_EQ(tracker.Running, 0);
    EXPECT_EQ(tracker.RecordsUsed, 0);
    EXPECT_EQ(tracker.RenderLatency, 0.0);
    EXPECT_EQ(tracker.LastReadbackTime, 3.0); // kept

    // With a match the results stay.
    DrawSequence(20.0);
    SetRing({{1, 20.02}, {2, 20.02 + Delta}, {0, 0}, {0, 0}});
    tracker.ProcessReadbacks(ring);
    const double render = tracker.RenderLatency;
    EXPECT_NE(render, 0.0);
    tracker.SaveDrawColor(Sample(20.0 + 6 * Delta + 0.2));
    EXPECT_EQ(tracker.Running, 0);
    EXPECT_EQ(tracker.RenderLatency, render);
}

TEST_F(TrackingLatency, AnyNextSlotFromTheServiceStaysInsideTheRing)
{
    // NextSlot is any int, including negatives and INT_MIN, and position 1 must be slot
    // unsigned(next) & 3: -1 gives slot 3 with ColorIndex 4, and 123456789 gives slot 1 with
    // ColorIndex 2.
    for (int next : {0, 3, 4, -1, -4, INT_MAX, INT_MIN, 123456789})
    {
        LatencyReadbackRing r;
        std::memset(&r, 0, sizeof(r));
        for (int k = 0; k < 4; ++k)
            r.Entries[k].ColorIndex = k + 1;
        r.NextSlot = next;
        // Positions 1..4 visit each entry once, oldest (NextSlot) first.
        int seen = 0;
        for (int p = 1; p <= 4; ++p)
            seen |= 1 << (r.AtPosition(p).ColorIndex - 1);
        EXPECT_EQ(seen, 0xF) << next;
        EXPECT_EQ(r.AtPosition(1).ColorIndex, int((unsigned(next) & 3u) + 1)) << next;
        tracker.ProcessReadbacks(r);
    }
}

TEST_F(TrackingFrameTiming, EndOfFrameFeedsTheLatencyTest)
{
    // The first EndFrameTiming records its end time and starts a sequence but saves no record;
    // after BeginFrame the next one saves a record from the manager's frame and scan-out times and
    // the two times passed in.
    TrackingTest::SegmentImage seg(TrackingSegmentMinBytes);
    hmdCaps = FrameTimeManager::HmdCap_LatencyTest2;
    // An empty ring in the shared record starts a sequence.
    clock.Now = 100.0;
    manager.EndFrameTiming(seg.AsCombined(), 99.99, 100.01);
    EXPECT_EQ(manager.LastFrameEndTime, 100.0);
    EXPECT_EQ(tracker.Running, 1);
    EXPECT_EQ(tracker.RecordsUsed, 0);

    manager.BeginFrame(1);
    clock.Now = 100.01;
    manager.EndFrameTiming(seg.AsCombined(), 99.995, 100.02);
    ASSERT_EQ(tracker.RecordsUsed, 1);
    EXPECT_EQ(tracker.Records[0].FrameTime, manager.NextFrameTime);
    EXPECT_EQ(tracker.Records[0].Sample.LastTimingQueryTime, 99.995);
    EXPECT_EQ(tracker.Records[0].Sample.ScanoutStartTime, manager.ScanoutStartTime);
    EXPECT_EQ(tracker.Records[0].Sample.HistoryScanoutStart, 100.02);

    // Without the capability the tracker is left alone.
    hmdCaps = 0;
    manager.EndFrameTiming(seg.AsCombined(), 0, 0);
    EXPECT_EQ(tracker.RecordsUsed, 1);
}
