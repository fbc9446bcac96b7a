// What the in-headset view does: its states, the measurement steps and help
// pages, the line moves, the solver's result, recentring and the buttons.

#include "HMDView.h"

#include "ConfigWnd.h"
#include "EyeMeasurement.h"

#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "HmdRuntime/TAV_Profile.h"

using namespace TAV;
using namespace TAV::Render;

namespace {

// Holds the view's state machine and its measurement and help flows. SetState either records
// pendingState and starts the state fade, leaving UpdateStateFade to apply it at the midpoint, or
// applies the state at once. Step and page changes take the same route through pendingStepOrPage
// and panelFadeClock. OnButton maps each button to one of these actions, and the last step's
// Accept runs SolveEyePositions. MeasureTexts holds one text per step, indexed by measureStep.
const char* const MeasureTexts[EyeMeasure_LastStep + 1] = {
    "A series of 4 vertical green\nlines will be displayed. You\nwill move each line to the far\nedge of your "
    "view using the\nmouse wheel or arrow buttons.",
    "Stare directly at the green\nline as you move it until you\ncan only see a small sliver of\ngreen at the "
    "edge of your view.\n\n",
    "Choose Next to cycle to the next\nline.\n\nChoose Accept when all 4 lines\nhave been adjusted.\n",
    "Left Outside Edge\n\n- Move the line to the left edge.\n- Use mouse wheel or < > buttons\n- Stare directly "
    "at the green line\n  as you move it",
    "Left Inside Edge\n\n- Move the line to the right edge.\n- Use mouse wheel or < > buttons\n- Stare directly "
    "at the green line\n  as you move it",
    "Right Inside Edge\n\n- Move the line to the left edge.\n- Use mouse wheel or < > buttons\n- Stare directly "
    "at the green line\n  as you move it",
    "Right Outside Edge\n\n- Move the line to the right edge.\n- Use mouse wheel or < > buttons\n- Stare "
    "directly at the green line\n  as you move it",
};

// Help pages run from 0 to 4; only page 4 labels the next button "Cancel".
const int LastHelpPage = 4;

// Only the first three pages have a text.
const char* const HelpTexts[LastHelpPage + 1] = {
    "The in-headset configuration\nutility is used to adjust and\nvisualize the effects of settings.",
    "A mouse can be used to navigate\nthe menu system.",
    "Mouse Controls\n\nSelect\t355= Left Click\nAdjust Value\t355= Scroll Wheel\n",
    "",
    "",
};

CAPI::HMDState* StateOf(const tavHmdDesc* hmd)
{
    // Casts the descriptor's State pointer; a null descriptor gives null.
    return hmd ? static_cast<CAPI::HMDState*>(hmd->State) : nullptr;
}

} // namespace

// AdjustLine round-trips the four fields through this struct.
EyeMeasureLines HMDView::GetMeasureLines() const
{
    EyeMeasureLines lines;
    lines.LO = lineLO;
    lines.LI = lineLI;
    lines.RI = lineRI;
    lines.RO = lineRO;
    return lines;
}

void HMDView::SetMeasureLines(const EyeMeasureLines& lines)
{
    lineLO = lines.LO;
    lineLI = lines.LI;
    lineRI = lines.RI;
    lineRO = lines.RO;
}

void HMDView::SetState(int newState, bool immediate)
{
    // While a state fade runs, every call applies at once, which is how UpdateStateFade switches
    // at the midpoint. Outside a fade, a non-immediate call to the current state does nothing.
    if (!immediate && !stateFadeClock.isValid())
    {
        // The switch itself happens in the middle of the fade.
        if (newState != state)
        {
            pendingState = newState;
            stateFadeClock.start();
        }
        return;
    }

    switch (newState)
    {
    case StateMenu:
        // The panel takes focus only when some component already holds it.
        if (Component::GetFocused())
            menuPanel.SetFocus(true, true);
        break;
    case StateMeasure:
    {
        const tavHmdDesc* hmd = owner ? owner->GetHmd() : nullptr;
        int width = 0, height = 0;
        GetScreenSize(&width, &height);
        // Initial lines depend on the headset type, or 0 without a headset, and on the screen
        // width.
        SetMeasureLines(InitialMeasureLines(hmd ? hmd->Type : 0, width));
        ShowMeasureStep(0);
        if (Component::GetFocused())
            measurePanel.SetFocus(true, true);
        break;
    }
    case StateDemoSeated:
    case StateDemoStanding:
        player.BodyYaw = 0.0f;
        // state is set before ApplyProfile, so the profile is applied for the new demo state.
        state = newState;
        demoSitButton.SetUnderline(newState == StateDemoSeated);
        demoStandButton.SetUnderline(newState == StateDemoStanding);
        // The desk matrix is swapped only when at least two desk models are loaded.
        if (deskModels.GetSize() > 1)
            deskModels[1]->SetMatrix(newState == StateDemoSeated ? seatedDeskMatrix : standingDeskMatrix);
        ApplyProfile();
        break;
    case StateHelp:
        ShowHelpPage(0);
        if (Component::GetFocused())
            helpPanel.SetFocus(true, true);
        break;
    default:
        break;
    }
    state = newState;
}

void HMDView::ShowMeasureStep(int step)
{
    if (step < 0 || step > EyeMeasure_LastStep)
        return;
    measureLabel.SetText(MeasureTexts[step]);
    // Steps from EyeMeasure_FirstLineStep onward show the arrows and readout; the earlier steps
    // are instructions only.
    const bool lineStep = step >= EyeMeasure_FirstLineStep;
    measureLeftButton.SetVisible(lineStep);
    measureRightButton.SetVisible(lineStep);
    measureReadout.SetVisible(lineStep);
    if (lineStep)
    {
        measureLabel.SetTextOffset(0.0f, 0.05f);
        measurePrevButton.SetVisible(true);
        measureNextButton.SetText(step == EyeMeasure_LastStep ? "Accept" : "Next >");
    }
    else
    {
        measureLabel.SetTextOffset(0.0f, 0.15f);
        // Prev is hidden only on step 0.
        measurePrevButton.SetVisible(step >= 1);
        measureNextButton.SetText("Next >");
        if (step == 0)
            measureNextButton.SetFocus(true, true);
    }
    measureStep = step;
    // This refreshes the readout without moving anything. When SetState calls this, state is not
    // yet StateMeasure, so AdjustLine returns early.
    AdjustLine(0);
}

void HMDView::GoToMeasureStep(int step, bool fade)
{
    if (step < 0 || step > EyeMeasure_LastStep)
        return;
    if (!fade)
    {
        ShowMeasureStep(step);
        return;
    }
    // The switch happens at the midpoint in UpdatePanelFade. Calling again during a fade restarts
    // the clock with the new target.
    pendingStepOrPage = step;
    panelFadeClock.start();
}

void HMDView::ShowHelpPage(int page)
{
    if (page < 0 || page > LastHelpPage)
        return;
    helpLabel.SetText(HelpTexts[page]);
    helpPrevButton.SetVisible(page > 0);
    // Only page 4 shows "Cancel".
    helpNextButton.SetText(page > 3 ? "Cancel" : "Next >");
    if (page == 0)
        helpNextButton.SetFocus(true, true);
    helpPage = page;
}

void HMDView::GoToHelpPage(int page, bool fade)
{
    if (page < 0 || page > LastHelpPage)
        return;
    if (!fade)
    {
        ShowHelpPage(page);
        return;
    }
    pendingStepOrPage = page;
    panelFadeClock.start();
}

void HMDView::AdjustLine(int delta)
{
    // Lines move only in the measurement state, and only when the owner has a current profile.
    if (!owner || !owner->GetCurrentProfile() || state != StateMeasure)
        return;
    int width = 0, height = 0;
    GetScreenSize(&width, &height);
    EyeMeasureLines lines = GetMeasureLines();
    // The line for the current step moves by delta, and the readout text is then rebuilt from the
    // updated lines.
    AdjustMeasureLine(lines, measureStep, width, delta);
    SetMeasureLines(lines);
    char text[EyeMeasure_ReadoutSize];
    FormatMeasureReadout(text, lines, measureStep, width);
    measureReadout.SetText(text);
}

void HMDView::SolveEyePositions()
{
    CAPI::HMDState* hmdState = StateOf(owner ? owner->GetHmd() : nullptr);
    if (!hmdState)
        return;
    HmdRenderInfo result;
    // Headsets without a known measurement lens keep the view at the last step.
    if (!SolveEyeMeasurement(hmdState->HmdInfo, GetMeasureLines(), &result))
        return;
    if (mode == ModeMeasure)
    {
        // The result and flag are stored before closing, so whoever reads them after close finds
        // them set.
        measurementResult = result;
        measurementResultFlag = 1;
        close();
        return;
    }
    SetState(StateMenu, false);
}

void HMDView::Recenter()
{
    const tavHmdDesc* hmd = owner ? owner->GetHmd() : nullptr;
    CAPI::HMDState* hmdState = StateOf(hmd);
    if (!hmdState)
        return;
    tavHmd_RecenterPose(hmd);

    // In the order the runtime reads them back: rotation x, y, z, w, then
    // the translation.
    const Pose<double>& pose = hmdState->TrackingReader.CenteredFromWorld;
    const double values[7] = {pose.Rotation.x,    pose.Rotation.y,    pose.Rotation.z,   pose.Rotation.w,
                              pose.Translation.x, pose.Translation.y, pose.Translation.z};
    // The same centred pose is written into every profile, which is then saved once.
    const int count = owner->GetProfileCount();
    for (int i = 0; i < count; ++i)
    {
        if (Profile* profile = owner->GetProfile(i))
            profile->SetDoubleValues("CenteredFromWorld", values, 7);
    }
    owner->SaveProfiles();
}

void HMDView::SetDemoStarted(bool started, bool fade)
{
    (void)fade; // always switched at once
    demoStartPanel.SetVisible(!started);
    demoOptionsPanel.SetVisible(started);
    demoStarted = started;
}

void HMDView::OnButton(Component* component)
{
    if (!component)
        return;

    // Menu.
    if (component == &menuMeasureButton)
        SetState(StateMeasure, false);
    else if (component == &menuHelpButton)
        SetState(StateHelp, false);
    else if (component == &menuCloseButton)
        close();
    else if (component == &menuSettingsButton)
        return;

    // Measurement.
    else if (component == &measureLeftButton)
        AdjustLine(-1);
    else if (component == &measureRightButton)
        AdjustLine(1);
    else if (component == &measureCloseButton)
    {
        if (mode == ModeMeasure)
            close();
        else
            SetState(StateMenu, false);
    }
    else if (component == &measureNextButton)
    {
        // On the last step the Next button reads "Accept" and runs the solver instead of
        // advancing.
        if (measureStep == EyeMeasure_LastStep)
            SolveEyePositions();
        else
            GoToMeasureStep(measureStep + 1, true);
    }
    else if (component == &measurePrevButton)
        GoToMeasureStep(measureStep - 1, true);

    // Help.
    else if (component == &helpNextButton)
        close();
    else if (component == &helpPrevButton)
        GoToHelpPage(helpPage - 1, true);
    else if (component == &helpCloseButton)
        SetState(StateMenu, false);

    // Demo.
    else if (component == &demoStartButton || component == &demoSitButton)
        SetState(StateDemoSeated, false);
    else if (component == &demoStandButton)
        SetState(StateDemoStanding, false);
    else if (component == &demoBoundsOnButton || component == &demoBoundsOffButton)
    {
        // The two underlines always show opposite states.
        cameraBoundsDisplay = component == &demoBoundsOnButton;
        demoBoundsOnButton.SetUnderline(cameraBoundsDisplay);
        demoBoundsOffButton.SetUnderline(!cameraBoundsDisplay);
    }
    else if (component == &demoRecenterButton)
        Recenter();
}
