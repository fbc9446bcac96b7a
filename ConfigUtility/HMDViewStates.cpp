// What the in-headset view shows: its states, panels, the eye measurement
// and the demo scene. For now only the state and step switching the frame
// relies on, and the default material.

#include "HMDView.h"

#include "ConfigWnd.h"

using namespace TAV;
using namespace TAV::Render;

void HMDView::SetState(int newState, bool immediate)
{
    if (!immediate && !stateFadeClock.isValid())
    {
        if (newState != state)
        {
            pendingState = newState;
            stateFadeClock.start();
        }
        return;
    }
    state = newState;
    if (state == StateDemoSeated || state == StateDemoStanding)
        ApplyProfile();
}

void HMDView::ShowMeasureStep(int step)
{
    measureStep = step;
}

void HMDView::GoToMeasureStep(int step, bool fade)
{
    if (step < 0 || step > 6)
        return;
    if (!fade)
    {
        ShowMeasureStep(step);
        return;
    }
    pendingStepOrPage = step;
    panelFadeClock.start();
}

void HMDView::ShowHelpPage(int page)
{
    helpPage = page;
}

void HMDView::GoToHelpPage(int page, bool fade)
{
    if (page < 0 || page > 4)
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
    (void)delta;
}

void HMDView::SolveEyePositions()
{
}

void HMDView::Recenter()
{
    if (const tavHmdDesc* hmd = owner ? owner->GetHmd() : nullptr)
        tavHmd_RecenterPose(hmd);
}

void HMDView::SetDemoStarted(bool started, bool fade)
{
    (void)fade;
    demoStarted = started;
}

void HMDView::OnButton(Component* component)
{
    (void)component;
}

void HMDView::CreateGridFills()
{
    if (!pRender)
        return;
    ShaderSet* shaders = pRender->CreateShaderSet();
    if (!shaders)
        return;
    shaders->SetShader(pRender->LoadBuiltinShader(Shader_Vertex, 1));
    shaders->SetShader(pRender->LoadBuiltinShader(Shader_Fragment, 6));
    pDefaultFill = *new ShaderFill(*shaders);
}

void HMDView::BuildMenuPanel()
{
}

void HMDView::BuildMeasurePanel()
{
}

void HMDView::BuildHelpPanel()
{
}

void HMDView::BuildDemoScene()
{
}

void HMDView::BuildCameraBoundsModel()
{
}
