// The main window's reach into the HMD state behind its handle for the
// health-and-safety warning. Kept apart: the warning display's header
// brings in the GL and X11 headers, whose macros clash with Qt's names.

#include "ConfigWnd.h"

#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "HmdRuntime/TAV_CAPI_GL_HSWDisplay.h"

void ConfigWnd::ApplyHSWToHmd(bool shown)
{
    TAV::CAPI::HMDState* state = hmd ? static_cast<TAV::CAPI::HMDState*>(hmd->State) : nullptr;
    if (!state)
        return;
    if (state->UserProfile)
        state->UserProfile->SetBoolValue("HSW", shown);
    if (state->HSWDisplay)
        state->HSWDisplay->Enable(shown);
}
