// Ring buffers and the running-sum sensor filter.

#include "DeviceLayer/TAV_SensorFilter.h"
#include "Foundation/TAV_System.h"

#include <gtest/gtest.h>

using namespace TAV;
using V = Vector3f;

namespace {

// Every test runs between System::Init and System::Destroy, so filters are built and freed inside
// an initialised system.
class RingTest : public ::testing::Test
{
protected:
    void SetUp() override { System::Init(); }
    void TearDown() override { System::Destroy(); }
};

// Exposes the counters the sum depends on.
class Filter : public Vision::SensorFilter<float>
{
public:
    explicit Filter(int capacity) : Vision::SensorFilter<float>(capacity) {}
    // The tests expect this count of pushes since the last full re-sum to drop to 0 at every 2 ×
    // capacity pushes, on emptying and on Clear.
    int Pushes() const { return PushesSinceRecompute; }
    int Begin() const { return Beginning; }
    int EndIndex() const { return End; }
};

// Sums the held elements front to back through PeekFront, independent of the running total, so it
// serves as the exact reference; on an empty filter it returns a default V.
V Exact(const Filter& f)
{
    V sum;
    for (int i = 0; i < f.GetSize(); i++)
        sum += f.PeekFront(i);
    return sum;
}

} // namespace

// With capacity 3, a PushBack on a full filter drops the front (a), while a PushFront drops the
// back, the newest element (d), leaving a, b, c.
TEST_F(RingTest, FullFilterDropsTheOtherEndAndKeepsTheSum)
{
    const V a(1, 0, 0), b(0, 2, 0), c(0, 0, 4), d(8, 8, 8);
    Filter f(3);
    f.PushBack(a);
    f.PushBack(b);
    f.PushBack(c);
    ASSERT_TRUE(f.IsFull());
    f.PushBack(d);
    EXPECT_EQ(f.GetSize(), 3);
    EXPECT_EQ(f.PeekBack(0), d);
    EXPECT_EQ(f.PeekFront(0), b);
    EXPECT_EQ(f.GetRunningTotal(), b + c + d);

    // From the front the newest element goes.
    f.PushFront(a);
    EXPECT_EQ(f.PeekFront(0), a);
    EXPECT_EQ(f.PeekBack(0), c);
    EXPECT_EQ(f.GetRunningTotal(), a + b + c);
    EXPECT_EQ(f.Mean(), (a + b + c) * (1.0f / 3.0f));
}

// Near 1e7 floats are spaced 1 apart, so 1e7f + 3.3f stores 10000003. Subtracting 1e7f then leaves
// 3 and subtracting 3.3f leaves -0.3, so an exact zero proves the sum is reset on emptying.
TEST_F(RingTest, PoppingTheLastElementZeroesTheSum)
{
    Filter f(4);
    // Values whose float sum and difference do not cancel exactly.
    f.PushBack(V(0.1f, 0.7f, 1e7f));
    f.PushBack(V(0.2f, 0.3f, 3.3f));
    EXPECT_EQ(f.PopFront(), V(0.1f, 0.7f, 1e7f));
    EXPECT_EQ(f.PopBack(), V(0.2f, 0.3f, 3.3f));
    EXPECT_TRUE(f.IsEmpty());
    EXPECT_EQ(f.GetRunningTotal(), V());
    EXPECT_EQ(f.Pushes(), 0);
    EXPECT_EQ(f.Mean(), V());
}

// With capacity 3 the re-sum falls on the sixth push. By then both 1e7f values have been dropped,
// so only a rebuilt total matches Exact.
TEST_F(RingTest, SumIsRebuiltEveryTwiceCapacityPushes)
{
    const int capacity = 3;
    Filter f(capacity);
    // Large values that leave rounding residue in the running sum once dropped.
    const float values[] = {1e7f, 1e7f, 0.1f, 0.3f, 0.7f, 0.9f, 1.1f, 1.3f};
    int pushes = 0;
    for (float v : values)
    {
        f.PushBack(V(v, -v, 0.5f * v));
        pushes++;
        if (pushes == 2 * capacity)
        {
            EXPECT_EQ(f.Pushes(), 0);
            V exact = Exact(f);
            EXPECT_EQ(f.GetRunningTotal(), exact);
        }
    }
    // Eight pushes: a rebuild at six, then two more counted.
    EXPECT_EQ(f.Pushes(), 2);
}

// Capacity 4: pushes 1–7 keep 4, 5, 6, 7, two PopBacks keep 4 and 5, and pushing 8 is the eighth
// push, which triggers the rebuild while the elements wrap past the storage end.
TEST_F(RingTest, RebuildWalksWrappedStorage)
{
    // Held elements sit at the end and at the start of the storage when the
    // rebuild runs: both runs are summed.
    Filter f(4);
    for (int i = 1; i <= 7; i++)
        f.PushBack(V(float(i), 0, 0));
    f.PopBack();
    f.PopBack();
    f.PushBack(V(8, 0, 0));
    ASSERT_GT(f.Begin(), f.EndIndex());
    EXPECT_EQ(f.Pushes(), 0);
    EXPECT_EQ(f.GetRunningTotal(), V(4 + 5 + 8, 0, 0));
}

// Three pushes into capacity 3 wrap End to 0, so PeekBack(0) has to step back to the last slot.
TEST_F(RingTest, PeekBackAfterEndWrapsToZero)
{
    Filter f(3);
    f.PushBack(V(1, 0, 0));
    f.PushBack(V(2, 0, 0));
    f.PushBack(V(3, 0, 0));
    ASSERT_EQ(f.EndIndex(), 0);
    EXPECT_EQ(f.PeekBack(0), V(3, 0, 0));
    EXPECT_EQ(f.PeekBack(2), V(1, 0, 0));
}

TEST_F(RingTest, ClearZeroesTheSum)
{
    Filter f(5);
    f.PushBack(V(1, 2, 3));
    f.PushBack(V(4, 5, 6));
    f.Clear();
    EXPECT_TRUE(f.IsEmpty());
    EXPECT_EQ(f.GetRunningTotal(), V());
    EXPECT_EQ(f.Mean(), V());
    EXPECT_EQ(f.Pushes(), 0);
    f.PushBack(V(2, 2, 2));
    EXPECT_EQ(f.Mean(), V(2, 2, 2));
}

// On an empty filter every pop and peek gives a default value or nullptr, and the indices stay
// where they were.
TEST_F(RingTest, EmptyPopsAndPeeksLeaveTheStateAlone)
{
    Filter f(3);
    f.PushBack(V(7, 7, 7));
    f.PopBack();
    const int begin = f.Begin(), end = f.EndIndex();
    EXPECT_EQ(f.PopBack(), V());
    EXPECT_EQ(f.PopFront(), V());
    EXPECT_EQ(f.PeekBack(0), V());
    EXPECT_EQ(f.PeekFront(0), V());
    EXPECT_EQ(f.PeekBackMutable(0), nullptr);
    EXPECT_EQ(f.PeekFrontMutable(0), nullptr);
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_EQ(f.Begin(), begin);
    EXPECT_EQ(f.EndIndex(), end);
    EXPECT_EQ(f.GetRunningTotal(), V());

    // The ring still works: one push, one element, the right sum.
    f.PushBack(V(1, 2, 3));
    EXPECT_EQ(f.GetSize(), 1);
    EXPECT_EQ(f.Mean(), V(1, 2, 3));
}

// Indices 2 and 3 are past the size, -1 is negative and 100 is past the capacity; all must give a
// default value or nullptr.
TEST_F(RingTest, PeeksBeyondTheHeldElementsGiveNothing)
{
    Filter f(4);
    f.PushBack(V(1, 0, 0));
    f.PushBack(V(2, 0, 0));
    // Stale storage from earlier pushes must not be read through a peek.
    for (int i : {2, 3, -1, 100})
    {
        EXPECT_EQ(f.PeekBack(i), V()) << i;
        EXPECT_EQ(f.PeekFront(i), V()) << i;
        EXPECT_EQ(f.PeekBackMutable(i), nullptr) << i;
    }
    EXPECT_EQ(f.PeekFront(1), V(2, 0, 0));
}

TEST_F(RingTest, MutablePeeksWriteInPlace)
{
    InPlaceMutableDeque<int> d(3);
    d.PushBack(1);
    d.PushBack(2);
    *d.PeekBackMutable(0) = 20;
    *d.PeekFrontMutable(0) = 10;
    EXPECT_EQ(d.PeekFront(0), 10);
    EXPECT_EQ(d.PeekBack(0), 20);
}

// Unlike the filter, a plain Deque refuses a push when full and keeps its elements. Here it holds
// 0 then 1.
TEST_F(RingTest, PlainRingRefusesAPushWhenFull)
{
    Deque<int> d(2);
    EXPECT_TRUE(d.PushBack(1));
    EXPECT_TRUE(d.PushFront(0));
    EXPECT_FALSE(d.PushBack(2));
    EXPECT_FALSE(d.PushFront(-1));
    EXPECT_EQ(d.GetSize(), 2);
    EXPECT_TRUE(d.IsFull());
    EXPECT_EQ(d.PeekFront(0), 0);
    EXPECT_EQ(d.PeekBack(0), 1);
    EXPECT_EQ(d.PopFront(), 0);
    EXPECT_EQ(d.PopFront(), 1);
    EXPECT_TRUE(d.IsEmpty());
}

// With capacity 0 every push fails and Mean still gives a zero vector.
TEST_F(RingTest, ZeroCapacityHoldsNothing)
{
    Filter f(0);
    EXPECT_FALSE(f.PushBack(V(1, 1, 1)));
    EXPECT_FALSE(f.PushFront(V(1, 1, 1)));
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_EQ(f.Mean(), V());
}
