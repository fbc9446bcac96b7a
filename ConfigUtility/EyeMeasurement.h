#pragma once
// The in-headset eye measurement without the view: where the four lines
// start and how far they may move, their readouts, and the solver that turns
// the four line columns into eye relief and nose-to-pupil distances through
// the runtime's lens model.

#include "HmdRuntime/TAV_HmdRenderInfo.h"
#include "HmdRuntime/TAV_LensConfig.h"
#include "ServiceLink/TAV_HMDInfo.h"

namespace TAV {

// Panel columns of the four lines: left outer, left inner, right inner,
// right outer edge of what the eyes see.
struct EyeMeasureLines
{
    int LO = 0;
    int LI = 0;
    int RI = 0;
    int RO = 0;
};

enum
{
    EyeMeasure_FirstLineStep = 3, // steps 3..6 move LO, LI, RI, RO
    EyeMeasure_LastStep = 6,
    EyeMeasure_ReadoutSize = 32
};

// Starting columns: fixed ones for the headset of public type 3, else
// fractions of the screen width.
EyeMeasureLines InitialMeasureLines(int publicHmdType, int screenWidth);

// The line a step moves, or null at the steps without one.
int* MeasureLineForStep(EyeMeasureLines& lines, int step);

// Moves the step's line by delta and keeps it in its quarter of the screen.
// Returns false (lines untouched) at the steps without a line.
bool AdjustMeasureLine(EyeMeasureLines& lines, int step, int screenWidth, int delta);

// The readout of the step's line, or an empty text at the steps without one.
void FormatMeasureReadout(char (&text)[EyeMeasure_ReadoutSize], const EyeMeasureLines& lines,
                          int step, int screenWidth);

struct LensSpan
{
    float Distance; // eye to lens, metres
    float Offset;   // lens axis to pupil, metres
};

// Where an eye sits for a lens of the given diameter whose edges it sees at
// the panel columns first and second of the eye's viewport.
LensSpan MeasureLensSpan(float first, float second, float lensDiameter,
                         const DistortionRenderDesc& desc, const Rect<int>& viewport);

enum { EyeSolveRounds = 10 };

// Relief and offset of each solver round, per eye (left, right).
struct EyeSolveTrace
{
    LensSpan Rounds[2][EyeSolveRounds];
};

// Eye relief and nose-to-pupil distances from the four columns; the render
// information of the result carries the headset's panel and lens geometry.
// False (result untouched) for headset types without a measurement lens.
bool SolveEyeMeasurement(const HMDInfo& hmd, const EyeMeasureLines& lines, HmdRenderInfo* result,
                         EyeSolveTrace* trace = nullptr);

} // namespace TAV
