// Gyro offset against temperature: the median of a bin, building the table
// and interpolating along it.

#include "DeviceLayer/TAV_OffsetInterpolationTable.h"
#include "Foundation/TAV_System.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace TAV;

namespace {

class OffsetTableTest : public ::testing::Test
{
protected:
    void SetUp() override { System::Init(); }
    void TearDown() override { System::Destroy(); }
};

TemperatureReport Slot(double actual, double offsetX, UInt8 version = 2, double target = 0)
{
    TemperatureReport r;
    r.Version = version;
    r.ActualTemperature = actual;
    r.TargetTemperature = target;
    r.Offset = Vector3d(offsetX, -offsetX, 2 * offsetX);
    return r;
}

// One slot per bin at these temperatures, offset x = temperature / 100.
TemperatureReportBins OnePerBin(std::initializer_list<double> temperatures)
{
    TemperatureReportBins bins;
    for (double t : temperatures)
    {
        Array<TemperatureReport> bin;
        bin.PushBack(Slot(t, t / 100));
        bins.PushBack(bin);
    }
    return bins;
}

OffsetInterpolationTable Table(std::initializer_list<double> t, std::initializer_list<double> o)
{
    OffsetInterpolationTable table;
    for (double v : t)
        table.Temperatures.PushBack(v);
    for (double v : o)
        table.Offsets.PushBack(v);
    return table;
}

} // namespace

TEST_F(OffsetTableTest, SinglePointOnlyWhenNearerThanTheReference)
{
    OffsetInterpolationTable table = Table({30}, {0.5});
    EXPECT_EQ(table.Interpolate(29, 20, -1.0), 0.5);   // margin 8, point 1 away
    EXPECT_EQ(table.Interpolate(29, 29.5, -1.0), -1.0); // margin -0.5
    EXPECT_EQ(Table({}, {}).Interpolate(29, 20, -1.0), -1.0);
}

TEST_F(OffsetTableTest, SegmentsAndWideningOfNarrowOnes)
{
    OffsetInterpolationTable table = Table({20, 20.2, 30}, {0.1, 0.3, 0.6});
    // Segment (1, 2), 9.8 wide; |30 - 25| is within the margin 14.
    double slope12 = (0.6 - 0.3) / (30 - 20.2);
    EXPECT_DOUBLE_EQ(table.Interpolate(25, 40, 9.0), 0.6 + (25 - 30) * slope12);
    // Segment (0, 1) is 0.2 wide and widens to (0, 2).
    double slope02 = (0.6 - 0.1) / (30 - 20);
    EXPECT_DOUBLE_EQ(table.Interpolate(19, 40, 9.0), 0.6 + (19 - 30) * slope02);
    // The reference lies nearer: it stays the anchor, the table gives the slope.
    EXPECT_DOUBLE_EQ(table.Interpolate(25, 24.5, 9.0), 9.0 + (25 - 24.5) * slope12);
}

TEST_F(OffsetTableTest, NarrowInnerSegmentWidensTowardTheNarrowerSide)
{
    // Segment (2, 3) of width 0.2 inside the table: widened toward the
    // neighbour that makes the narrower pair, then interpolated on it.
    OffsetInterpolationTable table = Table({10, 20, 25, 25.2, 40}, {1, 2, 3, 4, 5});
    EXPECT_DOUBLE_EQ(table.Interpolate(25.1, 100, 0), 4 + (25.1 - 25.2) * (4.0 - 2.0) / (25.2 - 20));
    OffsetInterpolationTable other = Table({10, 20, 25, 25.2, 26}, {1, 2, 3, 4, 5});
    EXPECT_DOUBLE_EQ(other.Interpolate(25.1, 100, 0), 5 + (25.1 - 26) * (5.0 - 3.0) / (26 - 25));
}

TEST_F(OffsetTableTest, BinsOutOfOrderGiveTheSameTable)
{
    OffsetInterpolationTable sorted, shuffled;
    sorted.Build(OnePerBin({15, 22, 30, 41}), 0);
    shuffled.Build(OnePerBin({30, 15, 41, 22}), 0);
    ASSERT_EQ(shuffled.Temperatures.GetSize(), 4u);
    for (UPInt i = 0; i < 4; i++)
    {
        EXPECT_EQ(shuffled.Temperatures[i], sorted.Temperatures[i]);
        EXPECT_EQ(shuffled.Offsets[i], sorted.Offsets[i]);
    }
    for (double t = 5; t < 50; t += 0.7)
        EXPECT_EQ(shuffled.Interpolate(t, 60, 0.0), sorted.Interpolate(t, 60, 0.0)) << t;

    // Descending and equal temperatures still interpolate within the table.
    OffsetInterpolationTable descending;
    descending.Build(OnePerBin({40, 30, 30, 20}), 0);
    EXPECT_DOUBLE_EQ(descending.Interpolate(25, 100, 0.0), 0.30 + (25 - 30) * (0.30 - 0.20) / 10);
}

TEST_F(OffsetTableTest, MedianIgnoresEmptySlots)
{
    Array<TemperatureReport> bin;
    for (double o : {3.0, 1.0, 2.0, 4.0})
        bin.PushBack(Slot(25, o));
    bin.PushBack(Slot(0, -7.0)); // empty: does not take part
    const TemperatureReport* median = OffsetInterpolationTable::MedianReport(bin, 0);
    ASSERT_NE(median, nullptr);
    EXPECT_EQ(median, &bin[2]);
    // On the y axis the offsets are negated: -3, -1, -2, -4 gives -3 (slot 0).
    EXPECT_EQ(OffsetInterpolationTable::MedianReport(bin, 1), &bin[0]);

    Array<TemperatureReport> empty;
    empty.PushBack(Slot(0, 1.0));
    empty.PushBack(Slot(0, 2.0));
    EXPECT_EQ(OffsetInterpolationTable::MedianReport(empty, 0), &empty[0]);
    EXPECT_EQ(OffsetInterpolationTable::MedianReport(Array<TemperatureReport>(), 0), nullptr);
}

TEST_F(OffsetTableTest, BuildTakesVersionsOneToFifteen)
{
    TemperatureReportBins bins;
    const UInt8 versions[] = {0, 1, 15, 16};
    for (int i = 0; i < 4; i++)
    {
        Array<TemperatureReport> bin;
        bin.PushBack(Slot(20 + i, 0.01 * i, versions[i]));
        bins.PushBack(bin);
    }
    bins.PushBack(Array<TemperatureReport>()); // a bin without slots adds nothing
    OffsetInterpolationTable table;
    table.Build(bins, 2);
    ASSERT_EQ(table.Temperatures.GetSize(), 2u);
    EXPECT_EQ(table.Temperatures[0], 21);
    EXPECT_EQ(table.Temperatures[1], 22);
    EXPECT_DOUBLE_EQ(table.Offsets[1], 2 * 0.02);
}
