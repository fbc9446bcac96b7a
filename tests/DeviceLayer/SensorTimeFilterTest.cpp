// The sensor time filter over scripted device and host clocks: its exact
// values where they can be worked out by hand, and its promises (never
// back in time, never far ahead of the host, following the true offset)
// over a table of clock behaviours.

#include "DeviceLayer/TAV_SensorDeviceImpl.h"
#include "DeviceLayer/TAV_SensorTimeFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace TAV;

namespace {

const SensorTimeFilter::Settings& FirstGeneration() { return SensorDeviceImpl::FirstGenerationTimeSettings; }

// Small deterministic noise in [0, 1).
struct Noise
{
    uint32_t State = 12345;
    double Next()
    {
        State = State * 1664525u + 1013904223u;
        return double(State >> 8) / double(1u << 24);
    }
};

TEST(SensorTimeFilter, FirstSamplesByHand)
{
    SensorTimeFilter filter(FirstGeneration());
    double first = filter.SampleToSystemTime(10.0, 100.0, 0.0);
    EXPECT_NEAR(first, 99.9998, 1e-9);
    // Arrived 2 ms late: the window minimum stays, so the result is one
    // device millisecond after the first, not the late arrival time.
    double second = filter.SampleToSystemTime(10.001, 100.003, first);
    EXPECT_NEAR(second, 100.0008, 1e-9);
    EXPECT_NEAR(filter.GetOffset(), 89.9998, 1e-9);
}

TEST(SensorTimeFilter, ConstantOffsetGivesDeviceTimePlusOffsetExactly)
{
    SensorTimeFilter filter(FirstGeneration());
    double p = 0;
    for (int i = 0; i < 5000; i++)
    {
        double t = 3.0 + i * 0.001;
        p = filter.SampleToSystemTime(t, t + 42.0, p);
        ASSERT_NEAR(p, t + 42.0 - 0.0002, 1e-9) << "sample " << i;
    }
    EXPECT_EQ(filter.GetSkew(), 0.0);
}

TEST(SensorTimeFilter, HostFarBehindCapsTheResultAtTheLeadLimit)
{
    SensorTimeFilter filter(FirstGeneration());
    double p = filter.SampleToSystemTime(10.0, 100.0, 0.0);
    p = filter.SampleToSystemTime(10.001, 99.5, p);
    EXPECT_DOUBLE_EQ(p, 99.5 + 0.0008);
}

// A gap closes the window at once: longer than a second starts from the
// present sample's offset, exactly a second from the closing window's minimum.
TEST(SensorTimeFilter, GapResetTakesTheRightOffset)
{
    struct Case
    {
        double Gap;
        double ExpectedOffset;
    };
    const Case cases[] = {{1.5, 90.005 - 0.0002}, {1.0, 90.001 - 0.0002}, {0.5, 90.001 - 0.0002}};
    for (const Case& c : cases)
    {
        SensorTimeFilter filter(FirstGeneration());
        double p = 0;
        double t = 1.0;
        for (int i = 0; i < 100; i++, t += 0.001)
            p = filter.SampleToSystemTime(t, t + 90.001, p);
        t += c.Gap - 0.001;
        p = filter.SampleToSystemTime(t, t + 90.005, p);
        EXPECT_NEAR(filter.GetOffset(), c.ExpectedOffset, 1e-9) << "gap " << c.Gap;
        EXPECT_NEAR(p, t + c.ExpectedOffset, 1e-9) << "gap " << c.Gap;
    }
}

TEST(SensorTimeFilter, JumpOfTheWindowMinimumResetsToIt)
{
    SensorTimeFilter filter(FirstGeneration());
    double p = 0;
    double t = 0;
    for (int i = 0; i < 3000; i++, t += 0.001)
        p = filter.SampleToSystemTime(t, t + 50.0, p);
    ASSERT_GT(filter.GetHistoryCount(), 0);
    // From now on the samples arrive 10 ms earlier against the device clock;
    // the first window that closes on them resets to their minimum.
    int i = 0;
    for (; i < 1000 && filter.GetOffset() > 49.995; i++, t += 0.001)
        p = filter.SampleToSystemTime(t, t + 49.99, p);
    ASSERT_LT(i, 1000);
    EXPECT_NEAR(filter.GetOffset(), 49.99 - 0.0002, 1e-9);
    EXPECT_EQ(filter.GetHistoryCount(), 0);
}

TEST(SensorTimeFilter, RingKeepsTheNewest359Minima)
{
    SensorTimeFilter filter(FirstGeneration());
    double p = 0;
    // 0.25 s windows five times, then 0.5 s: 400 closes fit in 200 s.
    for (int i = 0; i < 200000; i++)
    {
        double t = i * 0.001;
        p = filter.SampleToSystemTime(t, t + 7.0, p);
    }
    EXPECT_EQ(filter.GetHistoryCount(), SensorTimeFilter::HistorySize - 1);
}

TEST(SensorTimeFilter, BackwardStepHoldsThenResetsWithFreshHistory)
{
    SensorTimeFilter filter(FirstGeneration());
    double p = 0;
    double t = 0;
    double h = 1000.0;
    for (int i = 0; i < 30000; i++, t += 0.001, h += 0.001)
        p = filter.SampleToSystemTime(t, h, p);
    ASSERT_GT(filter.GetHistoryCount(), 50);
    EXPECT_NEAR(filter.GetSkew(), 0.0, 1e-6);

    // The sensor restarts its clock 2 s back; host time goes on.
    t -= 2.0;
    const double before = p;
    for (int i = 0; i < 150; i++, t += 0.001, h += 0.001)
    {
        double r = filter.SampleToSystemTime(t, h, p);
        ASSERT_GE(r, p);
        p = r;
    }
    // Still held within the reset delay: no result fell back.
    EXPECT_GE(p, before);
    for (int i = 0; i < 10000; i++, t += 0.001, h += 0.001)
        p = filter.SampleToSystemTime(t, h, p);

    // The minima of the old clock relation are gone: the skew measures the
    // new one instead of sticking at its limit.
    EXPECT_NEAR(filter.GetSkew(), 0.0, 0.0002);
    EXPECT_NEAR(p, h - 0.001 - 0.0002, 0.0005);
}

// ---- promises over a table of clock behaviours

struct Clocks
{
    const char* Name;
    // Device time and host arrival time of sample i (1 kHz device clock).
    std::function<void(int i, Noise& noise, double* t, double* h, double* trueHost)> Sample;
};

TEST(SensorTimeFilter, PromisesOverScriptedClocks)
{
    const Clocks table[] = {
        {"jittered delay",
         [](int i, Noise& n, double* t, double* h, double* host) {
             *t = i * 0.001;
             *host = *t + 100.0;
             *h = *host + 0.0002 + 0.003 * n.Next() * n.Next();
         }},
        {"host clock faster by 0.1 %",
         [](int i, Noise& n, double* t, double* h, double* host) {
             *t = i * 0.001;
             *host = *t * 1.001 + 100.0;
             *h = *host + 0.0002 + 0.002 * n.Next() * n.Next();
         }},
        {"host clock slower by 0.2 %",
         [](int i, Noise& n, double* t, double* h, double* host) {
             *t = 500.0 + i * 0.001;
             *host = *t * 0.998 + 10.0;
             *h = *host + 0.0002 + 0.002 * n.Next() * n.Next();
         }},
        {"a pause of 1.5 s after 10 s",
         [](int i, Noise& n, double* t, double* h, double* host) {
             *t = i * 0.001 + (i >= 10000 ? 1.5 : 0.0);
             *host = *t + 20.0;
             *h = *host + 0.0002 + 0.002 * n.Next() * n.Next();
         }},
        {"transport 20 ms slower from 15 s on",
         [](int i, Noise& n, double* t, double* h, double* host) {
             *t = i * 0.001;
             *host = *t + 20.0 + (i >= 15000 ? 0.02 : 0.0);
             *h = *host + 0.0002 + 0.002 * n.Next() * n.Next();
         }},
        {"device clock back by 3 s at 12 s",
         [](int i, Noise& n, double* t, double* h, double* host) {
             *t = i * 0.001 - (i >= 12000 ? 3.0 : 0.0);
             *host = i * 0.001 + 20.0;
             *h = *host + 0.0002 + 0.002 * n.Next() * n.Next();
         }},
    };

    const double lead = FirstGeneration().LeadLimit;
    for (const Clocks& clocks : table)
    {
        SCOPED_TRACE(clocks.Name);
        SensorTimeFilter filter(FirstGeneration());
        Noise noise;
        double p = 0;
        double worst = 0;
        const int count = 40000;
        for (int i = 0; i < count; i++)
        {
            double t, h, host;
            clocks.Sample(i, noise, &t, &h, &host);
            double r = filter.SampleToSystemTime(t, h, p);
            ASSERT_GE(r, p) << "went back at sample " << i;
            ASSERT_LE(r, h + lead + 1e-12) << "ran ahead at sample " << i;
            p = r;
            // Converged over the last quarter: close to the true host time.
            if (i >= count * 3 / 4)
                worst = std::max(worst, std::fabs(r - host));
        }
        EXPECT_LT(worst, 0.0015);
        EXPECT_LE(std::fabs(filter.GetSkew()), FirstGeneration().MaxSkew);
    }
}

} // namespace
