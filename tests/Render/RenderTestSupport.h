#pragma once
// Per-test set-up for the render suites: the default allocator with leak
// tracking (a render object left alive fails the test) and a recording
// device; the default font's fill is dropped with the device.

#include "RecordingDevice.h"

#include "Support/LeakCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace TAV { namespace Render { namespace Testing {

using TAV::Test::CountTrackedBlocks;

class RenderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        BlocksBefore = TAV::Test::InstallTrackedAllocator();
        Device = new RecordingDevice;
    }
    void TearDown() override {
        DefaultFont.fill.Clear();
        Device->Release();
        Device = nullptr;
        EXPECT_EQ(CountTrackedBlocks(), BlocksBefore) << "a render object outlived the test";
        TAV::Test::RemoveTrackedAllocator();
    }

    RecordingDevice* Device = nullptr;
    int BlocksBefore = 0;
};

inline Matrix4f RowMatrix(float a, float b, float c, float d, float e, float f, float g, float h, float i, float j,
                          float k, float l, float m, float n, float o, float p) {
    return Matrix4f(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p);
}

inline ::testing::AssertionResult MatrixEq(const Matrix4f& a, const Matrix4f& b, float tolerance = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a.M[r][c] - b.M[r][c]) > tolerance)
                return ::testing::AssertionFailure()
                       << "element [" << r << "][" << c << "]: " << a.M[r][c] << " vs " << b.M[r][c];
    return ::testing::AssertionSuccess();
}

inline UInt32 Packed(Color c) { return c.ToUInt32(); }

}}} // namespace TAV::Render::Testing
