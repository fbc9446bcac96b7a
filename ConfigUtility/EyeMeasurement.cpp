/*
 * Sets up and moves the four measurement lines, formats their readouts, and solves eye relief and
 * nose-to-pupil distance from them. SolveEyeMeasurement builds render information from the
 * headset's panel data and the measurement lens for its type, then runs SolveEye once per eye.
 * SolveEye measures the lens span repeatedly, each time through a distortion description rebuilt
 * from the previous round's relief, and records every round in the caller's trace. The results are
 * clamped into plausible ranges before the render information is handed back.
 */
#include "EyeMeasurement.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace TAV {

namespace {

// The lens and the lens-surface-to-plate distance of the headsets the
// measurement knows.
struct MeasureLens
{
    float      Diameter;
    float      LensToPlate;
    EyeCupType EyeCup;
};

// Types without a case return false and leave lens as it was, which makes SolveEyeMeasurement
// refuse the headset.
bool GetMeasureLens(HmdType type, MeasureLens& lens)
{
    switch (type)
    {
    case HmdType_Zeph1:
        lens = {0.035f, 0.02357f, EyeCup_Zeph1A};
        return true;
    case HmdType_Zeph2:
        lens = {0.04f, 0.01965f, EyeCup_Zeph2A};
        return true;
    default:
        return false;
    }
}

// How far the lens-span distance reaches beyond the eye relief.
const float ReliefCorrection = 0.011f;

// NaN goes to the lower bound. For example, a relief of 0.035 becomes 0.03 and 0.008 becomes
// 0.011.
float ClampMeasured(float value, float lower, float upper)
{
    if (std::isnan(value) || value < lower)
        return lower;
    return value > upper ? upper : value;
}

// One eye: rounds of measuring with the lens of the last round's relief.
LensSpan SolveEye(const HmdRenderInfo& info, StereoEye eye, int first, int second,
                  LensSpan* rounds)
{
    // Each eye's viewport is the left half of the panel at origin 0, so right-eye columns must
    // already be shifted by half the width.
    const Rect<int> viewport(0, 0, info.Resolution.w / 2, info.Resolution.h);
    // The first round uses a relief of zero. Each later round uses the lens built from the
    // previous round's corrected distance.
    LensConfig lens = LensConfigForEyeRelief(info, Distortion_CatmullRom10, 0.0f);
    for (int j = 0; j < EyeSolveRounds; ++j)
    {
        const DistortionRenderDesc desc = MakeDistortionRenderDesc(info, eye, &lens);
        const LensSpan span = MeasureLensSpan(static_cast<float>(first), static_cast<float>(second),
                                              info.LensDiameter, desc, viewport);
        rounds[j].Distance = span.Distance - ReliefCorrection;
        rounds[j].Offset = span.Offset;
        lens = LensConfigForEyeRelief(info, Distortion_CatmullRom10, rounds[j].Distance);
    }

    // A solution that wandered or left the plausible range is not trusted.
    const LensSpan& firstRound = rounds[0];
    const LensSpan& lastRound = rounds[EyeSolveRounds - 1];
    // Falls back to the first round when the rounds moved by more than 5 mm overall, or when the
    // last relief lies outside 2 mm to 50 mm.
    if (std::fabs(firstRound.Distance - lastRound.Distance) > 0.005f || lastRound.Distance < 0.002f ||
        lastRound.Distance > 0.05f)
        return firstRound;
    return lastRound;
}

// Line arithmetic runs wide so lines far outside their range cannot overflow.
int ToInt(long long value)
{
    // Clamps into int range; for example, 3,000,000,000 becomes INT_MAX.
    if (value < INT_MIN)
        return INT_MIN;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

} // namespace

EyeMeasureLines InitialMeasureLines(int publicHmdType, int screenWidth)
{
    EyeMeasureLines lines;
    if (publicHmdType == 3)
    {
        lines.LO = 189;
        lines.LI = 539;
        lines.RI = 740;
        lines.RO = 1090;
        return lines;
    }
    // For a width of 1280 the lines start at columns 80, 560, 720 and 1200, one sixteenth in from
    // each edge of each half.
    const int w = screenWidth;
    lines.LO = w / 16;
    lines.LI = 7 * w / 16;
    lines.RI = 9 * w / 16;
    lines.RO = 15 * w / 16;
    return lines;
}

int* MeasureLineForStep(EyeMeasureLines& lines, int step)
{
    switch (step)
    {
    case 3: return &lines.LO;
    case 4: return &lines.LI;
    case 5: return &lines.RI;
    case 6: return &lines.RO;
    default: return nullptr;
    }
}

bool AdjustMeasureLine(EyeMeasureLines& lines, int step, int screenWidth, int delta)
{
    int* line = MeasureLineForStep(lines, step);
    if (!line)
        return false;
    const long long w = screenWidth;
    // Steps 3 to 6 give quarters 0 to 3. With a width of 1280, step 4 (LI) ranges over columns 320
    // to 639, so LI at 560 moved by +100 stops at 639.
    const long long quarter = step - EyeMeasure_FirstLineStep;
    const long long lower = quarter * w / 4;
    const long long upper = (quarter + 1) * w / 4 - 1;
    long long value = static_cast<long long>(*line) + delta;
    // Lower bound first, so a degenerate range ends at its upper bound.
    if (value < lower)
        value = lower;
    if (value > upper)
        value = upper;
    *line = ToInt(value);
    return true;
}

void FormatMeasureReadout(char (&text)[EyeMeasure_ReadoutSize], const EyeMeasureLines& lines,
                          int step, int screenWidth)
{
    // Readouts count pixels from the panel centre. With width 1280, half is 640, so LO at 80 reads
    // 559 and RI at 720 reads 80.
    const long long half = screenWidth / 2;
    switch (step)
    {
    case 3: std::snprintf(text, sizeof(text), "LO: %i", ToInt((half - 1) - lines.LO)); break;
    case 4: std::snprintf(text, sizeof(text), "LI: %i", ToInt((half - 1) - lines.LI)); break;
    case 5: std::snprintf(text, sizeof(text), "RI: %i", ToInt(lines.RI - half)); break;
    case 6: std::snprintf(text, sizeof(text), "RO: %i", ToInt(lines.RO - half)); break;
    default: text[0] = '\0'; break;
    }
}

LensSpan MeasureLensSpan(float first, float second, float lensDiameter,
                         const DistortionRenderDesc& desc, const Rect<int>& viewport)
{
    const float y = static_cast<float>(viewport.y) + static_cast<float>(viewport.h) * 0.5f;
    const float t1 = ScreenPixelToTanAngle(viewport, desc, Vector2<float>(first, y)).x;
    const float t2 = ScreenPixelToTanAngle(viewport, desc, Vector2<float>(second, y)).x;
    // Lens edges seen at tan angles t1 and t2 span lensDiameter at distance lensDiameter / span.
    // For example, t1 = -0.5, t2 = 0.5 and a 0.04 m lens give a distance of 0.04 m and an offset
    // of 0.
    const float span = t2 - t1;
    LensSpan result;
    result.Distance = lensDiameter / span;
    result.Offset = (0.5f - t2 / span) * lensDiameter;
    return result;
}

bool SolveEyeMeasurement(const HMDInfo& hmd, const EyeMeasureLines& lines, HmdRenderInfo* result,
                         EyeSolveTrace* trace)
{
    MeasureLens lens;
    if (!result || !GetMeasureLens(static_cast<HmdType>(hmd.HmdType), lens))
        return false;

    HmdRenderInfo info;
    info.HmdType = static_cast<HmdType>(hmd.HmdType);
    info.Resolution.w = hmd.Resolution.w;
    info.Resolution.h = hmd.Resolution.h;
    info.ScreenSize.w = hmd.ScreenSize.w;
    info.ScreenSize.h = hmd.ScreenSize.h;
    info.ScreenGap = hmd.ScreenGap;
    info.CenterFromTop = hmd.CenterFromTop;
    info.LensSeparation = hmd.LensSeparation;
    info.LensDiameter = lens.Diameter;
    info.LensToPlate = lens.LensToPlate;
    info.EyeCup = lens.EyeCup;

    EyeSolveTrace localTrace;
    // Without a trace from the caller, the rounds go into a local one, since SolveEye needs
    // somewhere to write them.
    EyeSolveTrace& rounds = trace ? *trace : localTrace;
    const int halfWidth = info.Resolution.w / 2;
    const LensSpan left = SolveEye(info, StereoEye_Left, lines.LO, lines.LI, rounds.Rounds[0]);
    const LensSpan right =
        SolveEye(info, StereoEye_Right, lines.RI - halfWidth, lines.RO - halfWidth, rounds.Rounds[1]);

    const float halfSeparation = info.LensSeparation * 0.5f;
    info.EyeLeft.Relief = ClampMeasured(left.Distance, 0.011f, 0.03f);
    // The offset is mirrored between eyes: a positive offset shortens the left nose-to-pupil
    // distance and lengthens the right one.
    info.EyeLeft.NoseToPupil = ClampMeasured(halfSeparation - left.Offset, 0.0275f, 0.0375f);
    info.EyeRight.Relief = ClampMeasured(right.Distance, 0.011f, 0.03f);
    info.EyeRight.NoseToPupil = ClampMeasured(halfSeparation + right.Offset, 0.0275f, 0.0375f);
    *result = info;
    return true;
}

} // namespace TAV
