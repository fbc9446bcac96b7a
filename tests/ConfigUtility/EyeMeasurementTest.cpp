// The eye measurement without the view: line placement and bounds, the
// readouts, and the solver recovering known eyes from the line columns a
// user with those eyes would choose under the runtime's lens model.

#include "EyeMeasurement.h"

#include "Support/CaptureLog.h"
#include "Support/KernelEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The log is a function-local static, so it exists before the environment below takes its address
// and lasts for the whole run.
TAV::Test::CaptureLog& TestLog()
{
    static TAV::Test::CaptureLog log;
    return log;
}

::testing::Environment* const Kernel =
    ::testing::AddGlobalTestEnvironment(new TAV::Test::KernelEnvironment(&TestLog()));

using TAV::EyeMeasureLines;

TEST(EyeMeasureLinesTest, StartByHeadsetTypeAndWidth)
{
    // Type 3 gives its own four columns for a 1920 panel.
    const EyeMeasureLines fixed = TAV::InitialMeasureLines(3, 1920);
    EXPECT_EQ(189, fixed.LO);
    EXPECT_EQ(539, fixed.LI);
    EXPECT_EQ(740, fixed.RI);
    EXPECT_EQ(1090, fixed.RO);

    // Type 4 puts the lines at 1, 7, 9 and 15 sixteenths of the width: 1920 / 16 = 120 gives 120,
    // 840, 1080 and 1800.
    const EyeMeasureLines wide = TAV::InitialMeasureLines(4, 1920);
    EXPECT_EQ(120, wide.LO);
    EXPECT_EQ(840, wide.LI);
    EXPECT_EQ(1080, wide.RI);
    EXPECT_EQ(1800, wide.RO);

    // Integer division of the width, not of the fraction.
    const EyeMeasureLines odd = TAV::InitialMeasureLines(2, 1281);
    // 1281 / 16 = 80 in integer division, so the lines are 80 times 1, 7, 9 and 15.
    EXPECT_EQ(80, odd.LO);
    EXPECT_EQ(560, odd.LI);
    EXPECT_EQ(720, odd.RI);
    EXPECT_EQ(1200, odd.RO);
}

TEST(EyeMeasureLinesTest, EachLineStaysInItsQuarter)
{
    struct Case
    {
        int Step;
        int Start;
        int Delta;
        int Expected;
    };
    // Steps 3 to 6 move LO, LI, RI and RO, each kept in its own quarter of the width: for 1920,
    // 0-479, 480-959, 960-1439 and 1440-1919; step 3 from 120 by 5000 stops at 479.
    const Case cases[] = {
        {3, 120, -1, 119},   {3, 0, -1, 0},        {3, 479, 1, 479},     {3, 120, 5000, 479},
        {4, 480, -1, 480},   {4, 959, 1, 959},     {4, 700, -5000, 480}, {5, 960, -1, 960},
        {5, 1439, 1, 1439},  {6, 1440, -1, 1440},  {6, 1919, 1, 1919},   {6, 1800, 0, 1800},
        // A line found outside its quarter is brought back by any move.
        {4, 100, 0, 480},    {6, 5000, 0, 1919},
    };
    for (const Case& c : cases)
    {
        EyeMeasureLines lines = TAV::InitialMeasureLines(0, 1920);
        *TAV::MeasureLineForStep(lines, c.Step) = c.Start;
        const EyeMeasureLines before = lines;
        // Adjusting reports success for steps 3 to 6 only.
        ASSERT_TRUE(TAV::AdjustMeasureLine(lines, c.Step, 1920, c.Delta));
        EXPECT_EQ(c.Expected, *TAV::MeasureLineForStep(lines, c.Step))
            << "step " << c.Step << " from " << c.Start << " by " << c.Delta;
        // Only the step's own line moves.
        int moved = 0;
        moved += lines.LO != before.LO;
        moved += lines.LI != before.LI;
        moved += lines.RI != before.RI;
        moved += lines.RO != before.RO;
        EXPECT_LE(moved, 1);
    }

    // Any other step reports failure and leaves the lines as they were: LO 120 and RO 1800.
    for (int step : {-1, 0, 1, 2, 7})
    {
        EyeMeasureLines lines = TAV::InitialMeasureLines(0, 1920);
        EXPECT_FALSE(TAV::AdjustMeasureLine(lines, step, 1920, 1)) << step;
        EXPECT_EQ(120, lines.LO);
        EXPECT_EQ(1800, lines.RO);
    }
}

TEST(EyeMeasureLinesTest, ReadoutCountsFromTheScreenMiddle)
{
    EyeMeasureLines lines;
    lines.LO = 0;
    lines.LI = 900;
    lines.RI = 1000;
    lines.RO = 1919;
    const struct
    {
        int Step;
        const char* Text;
    } cases[] = {{0, ""}, {2, ""}, {3, "LO: 959"}, {4, "LI: 59"}, {5, "RI: 40"}, {6, "RO: 959"}, {9, ""}};
    for (const auto& c : cases)
    {
        char text[TAV::EyeMeasure_ReadoutSize];
        // Filling with 'x' first makes a readout that writes nothing, not even its terminator,
        // fail the comparison.
        std::memset(text, 'x', sizeof(text));
        TAV::FormatMeasureReadout(text, lines, c.Step, 1920);
        EXPECT_STREQ(c.Text, text) << c.Step;
    }

    // Values of any size stay inside the buffer.
    lines.LO = -2147483647;
    char text[TAV::EyeMeasure_ReadoutSize];
    TAV::FormatMeasureReadout(text, lines, 3, 2147483647);
    EXPECT_LT(std::strlen(text), sizeof(text));
}

// The render information the solver works with, built here from the
// headset description on its own.
TAV::HmdRenderInfo MeasureInfo(const TAV::HMDInfo& hmd)
{
    // Copies the headset's panel and lens geometry; lens diameter and eye cup depend on the type:
    // Zeph2 gets 0.04 and Zeph2A, every other type 0.035 and Zeph1A.
    TAV::HmdRenderInfo info;
    info.HmdType = static_cast<TAV::HmdType>(hmd.HmdType);
    info.Resolution.w = hmd.Resolution.w;
    info.Resolution.h = hmd.Resolution.h;
    info.ScreenSize.w = hmd.ScreenSize.w;
    info.ScreenSize.h = hmd.ScreenSize.h;
    info.ScreenGap = hmd.ScreenGap;
    info.CenterFromTop = hmd.CenterFromTop;
    info.LensSeparation = hmd.LensSeparation;
    if (hmd.HmdType == TAV::HmdType_Zeph2)
    {
        info.LensDiameter = 0.04f;
        info.EyeCup = TAV::EyeCup_Zeph2A;
    }
    else
    {
        info.LensDiameter = 0.035f;
        info.EyeCup = TAV::EyeCup_Zeph1A;
    }
    return info;
}

// The panel column (in the eye's viewport) whose tangent is tan.
float ColumnForTan(const TAV::DistortionRenderDesc& desc, const TAV::Rect<int>& viewport, float tan)
{
    // Searches along the eye's middle row, from one viewport width left of it to two widths,
    // assuming the tangent grows with the column.
    const float y = viewport.h * 0.5f;
    float lo = -float(viewport.w);
    float hi = 2.0f * viewport.w;
    // Eighty halvings of the 3 w span (2880 for w = 960) leave an interval far under a pixel, so
    // float precision ends the search first; a tangent beyond the range settles at an end.
    for (int i = 0; i < 80; ++i)
    {
        const float mid = 0.5f * (lo + hi);
        if (TAV::ScreenPixelToTanAngle(viewport, desc, TAV::Vector2<float>(mid, y)).x < tan)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5f * (lo + hi);
}

// The two columns at which an eye with this relief and lens-axis offset
// sees the lens edges.
void EdgeColumns(const TAV::HmdRenderInfo& info, TAV::StereoEye eye, float relief, float offset,
                 int* first, int* second)
{
    // The lens and distortion are those the runtime uses for this relief, for this eye, over a
    // viewport of half the panel.
    const TAV::LensConfig lens = TAV::LensConfigForEyeRelief(info, TAV::Distortion_CatmullRom10, relief);
    const TAV::DistortionRenderDesc desc = TAV::MakeDistortionRenderDesc(info, eye, &lens);
    const TAV::Rect<int> viewport(0, 0, info.Resolution.w / 2, info.Resolution.h);
    // span is the tangent range across the whole lens seen from this relief: for diameter 0.04 and
    // relief 0.015 it is 0.04 / 0.026, about 1.54.
    const float span = info.LensDiameter / (relief + 0.011f);
    // A lens-axis offset of zero splits span evenly, about -0.77 to 0.77 in the example; a
    // positive offset moves both edges toward smaller tangents.
    const float t2 = (0.5f - offset / info.LensDiameter) * span;
    const float t1 = t2 - span;
    *first = int(std::lround(ColumnForTan(desc, viewport, t1)));
    *second = int(std::lround(ColumnForTan(desc, viewport, t2)));
}

EyeMeasureLines LinesForEyes(const TAV::HmdRenderInfo& info, float relief, float leftNose, float rightNose)
{
    // The nose distances become offsets from each lens axis, with mirrored signs for the two eyes.
    const float halfSeparation = info.LensSeparation * 0.5f;
    const int half = info.Resolution.w / 2;
    EyeMeasureLines lines;
    EdgeColumns(info, TAV::StereoEye_Left, relief, halfSeparation - leftNose, &lines.LO, &lines.LI);
    int ri, ro;
    EdgeColumns(info, TAV::StereoEye_Right, relief, rightNose - halfSeparation, &ri, &ro);
    // Right-eye columns come from its own half-width viewport and are moved into whole-panel
    // columns.
    lines.RI = ri + half;
    lines.RO = ro + half;
    return lines;
}

struct EyeCase
{
    TAV::HmdType Type;
    float Relief;
    float LeftNose;
    float RightNose;
};

class EyeSolverTest : public ::testing::TestWithParam<EyeCase>
{
};

TEST_P(EyeSolverTest, RecoversTheEyesFromTheirLines)
{
    const EyeCase c = GetParam();
    const TAV::HMDInfo hmd = TAV::MakeDebugHMDInfo(c.Type);
    const TAV::HmdRenderInfo info = MeasureInfo(hmd);
    const EyeMeasureLines lines = LinesForEyes(info, c.Relief, c.LeftNose, c.RightNose);

    // The lines a user would set lie where the tool lets them go.
    const int w = hmd.Resolution.w;
    // Each line must lie in the quarter AdjustMeasureLine keeps it to, or the case asks for lines
    // the tool cannot place.
    ASSERT_GE(lines.LO, 0);
    ASSERT_LT(lines.LO, w / 4);
    ASSERT_GE(lines.LI, w / 4);
    ASSERT_LT(lines.LI, w / 2);
    ASSERT_GE(lines.RI, w / 2);
    ASSERT_LT(lines.RI, 3 * w / 4);
    ASSERT_GE(lines.RO, 3 * w / 4);
    ASSERT_LT(lines.RO, w);

    TAV::HmdRenderInfo result;
    TAV::EyeSolveTrace trace;
    ASSERT_TRUE(TAV::SolveEyeMeasurement(hmd, lines, &result, &trace));
    // Lines are whole pixels, so the recovered eye can only match to about this much.
    const float tolerance = 0.0002f; // whole-pixel lines
    EXPECT_NEAR(c.Relief, result.EyeLeft.Relief, tolerance);
    EXPECT_NEAR(c.Relief, result.EyeRight.Relief, tolerance);
    EXPECT_NEAR(c.LeftNose, result.EyeLeft.NoseToPupil, tolerance);
    EXPECT_NEAR(c.RightNose, result.EyeRight.NoseToPupil, tolerance);

    // The headset's geometry and measurement lens travel with the result.
    EXPECT_EQ(c.Type, result.HmdType);
    EXPECT_EQ(hmd.Resolution.w, result.Resolution.w);
    EXPECT_FLOAT_EQ(hmd.LensSeparation, result.LensSeparation);
    EXPECT_FLOAT_EQ(c.Type == TAV::HmdType_Zeph2 ? 0.01965f : 0.02357f, result.LensToPlate);
    EXPECT_EQ(c.Type == TAV::HmdType_Zeph2 ? TAV::EyeCup_Zeph2A : TAV::EyeCup_Zeph1A, result.EyeCup);

    // The rounds settle on the answer rather than jumping to it from a guess.
    EXPECT_NEAR(c.Relief, trace.Rounds[0][TAV::EyeSolveRounds - 1].Distance, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Headsets, EyeSolverTest,
                         ::testing::Values(EyeCase{TAV::HmdType_Zeph2, 0.015f, 0.032f, 0.032f},
                                           EyeCase{TAV::HmdType_Zeph2, 0.022f, 0.029f, 0.035f},
                                           EyeCase{TAV::HmdType_Zeph2, 0.012f, 0.0355f, 0.0305f},
                                           EyeCase{TAV::HmdType_Zeph1, 0.0127f, 0.032f, 0.0315f},
                                           EyeCase{TAV::HmdType_Zeph1, 0.017f, 0.030f, 0.034f}));

TEST(EyeSolverEdgeTest, ClampsToPlausibleEyes)
{
    const TAV::HMDInfo hmd = TAV::MakeDebugHMDInfo(TAV::HmdType_Zeph2);
    const TAV::HmdRenderInfo info = MeasureInfo(hmd);
    // A 5 mm relief and a 40 mm nose distance on the left.
    const EyeMeasureLines lines = LinesForEyes(info, 0.005f, 0.040f, 0.032f);
    TAV::HmdRenderInfo result;
    ASSERT_TRUE(TAV::SolveEyeMeasurement(hmd, lines, &result));
    // The 5 mm relief comes back clamped to 0.011 and the left nose distance of 40 mm to 0.0375;
    // the right eye, inside the bounds, is recovered.
    EXPECT_FLOAT_EQ(0.011f, result.EyeLeft.Relief);
    EXPECT_FLOAT_EQ(0.011f, result.EyeRight.Relief);
    EXPECT_FLOAT_EQ(0.0375f, result.EyeLeft.NoseToPupil);
    EXPECT_NEAR(0.032f, result.EyeRight.NoseToPupil, 0.0002f);
}

TEST(EyeSolverEdgeTest, UntrustedRoundsFallBackToTheFirst)
{
    // Lines almost touching: an eye far beyond any lens distance; and lines
    // at the very edges of each half of the small panel: an eye nearer than
    // the plate allows.
    const struct
    {
        TAV::HmdType Type;
        EyeMeasureLines Lines;
    } cases[] = {{TAV::HmdType_Zeph2, {470, 490, 1430, 1450}}, {TAV::HmdType_Zeph1, {0, 639, 640, 1279}}};
    for (const auto& c : cases)
    {
        const TAV::HMDInfo hmd = TAV::MakeDebugHMDInfo(c.Type);
        const float halfSeparation = hmd.LensSeparation * 0.5f;
        TAV::HmdRenderInfo result;
        TAV::EyeSolveTrace trace;
        ASSERT_TRUE(TAV::SolveEyeMeasurement(hmd, c.Lines, &result, &trace));
        for (int eye = 0; eye < 2; ++eye)
        {
            const TAV::LensSpan& first = trace.Rounds[eye][0];
            const TAV::LensSpan& last = trace.Rounds[eye][TAV::EyeSolveRounds - 1];
            // Checks that the case does leave the trusted range: the last round moved more than 5
            // mm from the first or ended outside 0.002-0.05.
            ASSERT_TRUE(std::fabs(first.Distance - last.Distance) > 0.005f || last.Distance < 0.002f ||
                        last.Distance > 0.05f)
                << "case does not leave the trusted range, last relief " << last.Distance;
            const TAV::HmdRenderInfo::EyeConfig& stored = eye == 0 ? result.EyeLeft : result.EyeRight;
            // The stored values then come from the first round: nose distances from its offset
            // with mirrored signs, clamped to 0.0275-0.0375, and relief clamped to 0.011-0.03.
            const float nose = eye == 0 ? halfSeparation - first.Offset : halfSeparation + first.Offset;
            const float expectedNose = std::fmin(std::fmax(nose, 0.0275f), 0.0375f);
            const float expectedRelief = std::fmin(std::fmax(first.Distance, 0.011f), 0.03f);
            EXPECT_FLOAT_EQ(expectedRelief, stored.Relief) << eye;
            EXPECT_FLOAT_EQ(expectedNose, stored.NoseToPupil) << eye;
        }
    }
}

TEST(EyeSolverEdgeTest, LinesOnOneColumnGiveBoundsNotNaN)
{
    const TAV::HMDInfo hmd = TAV::MakeDebugHMDInfo(TAV::HmdType_Zeph1);
    EyeMeasureLines lines;
    lines.LO = lines.LI = 320;
    lines.RI = lines.RO = 960;
    TAV::HmdRenderInfo result;
    ASSERT_TRUE(TAV::SolveEyeMeasurement(hmd, lines, &result));
    for (const TAV::HmdRenderInfo::EyeConfig* eye : {&result.EyeLeft, &result.EyeRight})
    {
        // A NaN would fail both comparisons, so this check also rejects NaN.
        EXPECT_TRUE(eye->Relief >= 0.011f && eye->Relief <= 0.03f) << eye->Relief;
        EXPECT_TRUE(eye->NoseToPupil >= 0.0275f && eye->NoseToPupil <= 0.0375f) << eye->NoseToPupil;
    }
}

TEST(EyeSolverEdgeTest, OtherHeadsetsGetNoResult)
{
    for (TAV::HmdType type : {TAV::HmdType_Quillon, TAV::HmdType_None, TAV::HmdType_ZephHDProto1})
    {
        TAV::HMDInfo hmd = TAV::MakeDebugHMDInfo(TAV::HmdType_Zeph2);
        hmd.HmdType = type;
        TAV::HmdRenderInfo result;
        // A value set beforehand shows whether the solver wrote to the result's eyes; it must not.
        result.EyeLeft.Relief = 0.5f;
        EXPECT_FALSE(TAV::SolveEyeMeasurement(hmd, TAV::InitialMeasureLines(0, 1920), &result)) << type;
        EXPECT_EQ(0.5f, result.EyeLeft.Relief);
        EXPECT_EQ(TAV::HmdType_None, result.HmdType);
    }
}

TEST(MeasureLensSpanTest, CentredEyeHasNoOffset)
{
    const TAV::HmdRenderInfo info = MeasureInfo(TAV::MakeDebugHMDInfo(TAV::HmdType_Zeph2));
    const TAV::LensConfig lens = TAV::LensConfigForEyeRelief(info, TAV::Distortion_CatmullRom10, 0.015f);
    const TAV::DistortionRenderDesc desc = TAV::MakeDistortionRenderDesc(info, TAV::StereoEye_Left, &lens);
    const TAV::Rect<int> viewport(0, 0, 960, 1080);
    // Tangents of -0.8 and 0.8 span 1.6, so a 0.04 lens gives distance 0.04 / 1.6 = 0.025 and no
    // offset.
    const float a = ColumnForTan(desc, viewport, -0.8f);
    const float b = ColumnForTan(desc, viewport, 0.8f);
    const TAV::LensSpan span = TAV::MeasureLensSpan(a, b, 0.04f, desc, viewport);
    EXPECT_NEAR(0.04f / 1.6f, span.Distance, 1e-5f);
    EXPECT_NEAR(0.0f, span.Offset, 1e-5f);

    // A nasal edge seen nearer the axis moves the pupil off it.
    const float nearer = ColumnForTan(desc, viewport, 0.6f);
    const TAV::LensSpan shifted = TAV::MeasureLensSpan(a, nearer, 0.04f, desc, viewport);
    EXPECT_NEAR(0.04f / 1.4f, shifted.Distance, 1e-5f);
    EXPECT_NEAR((0.5f - 0.6f / 1.4f) * 0.04f, shifted.Offset, 1e-5f);
}

} // namespace
