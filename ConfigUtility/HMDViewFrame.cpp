// One frame of the in-headset view: the runtime's frame calls around both
// eyes drawn into the shared target, the fades, and the overlay drawn into
// the window after the distortion pass.

#include "HMDView.h"

#include "ConfigWnd.h"

#include "Foundation/TAV_Log.h"
#include "Render/Render_Font.h"

#include <cmath>
#include <cstring>

using namespace TAV;
using namespace TAV::Render;

namespace {

// Renders one headset frame. RenderFrame opens a runtime frame and reads the head and camera poses
// at the scanout midpoint. It then draws each eye into the shared eye target through RenderEye,
// which draws either the demo scenes or the current state's 2D panel. Once both eyes are drawn,
// any running panel or state fade advances from its clock before the runtime's end of frame takes
// the eye poses and textures. The runtime later calls back into DrawOverlay, which draws the
// heads-up strip and the measurement line in window pixels. FadeMs is a whole fade; HalfFadeMs is
// its midpoint, where the fades switch what they show and reverse direction.
const qint64 FadeMs = 500;
const qint64 HalfFadeMs = 250;
const double FocusPulseSeconds = 2.0;
const float CursorSize = 0.06f;

const Color Green = Color::FromUInt32(0xff00ff00);
const Color White = Color::FromUInt32(0xffffffff);

// Copies the runtime's public pose into the math library's Posef, passing the quaternion in x, y,
// z, w order.
Posef FromPublic(const tavPosef& p)
{
    return Posef(Quatf(p.Orientation.x, p.Orientation.y, p.Orientation.z, p.Orientation.w),
                 Vector3f(p.Position.x, p.Position.y, p.Position.z));
}

// Pixel projection over a w x h area: x right, y down, origin top left.
Matrix4f PixelProjection(int w, int h)
{
    Matrix4f m;
    // Zeroing first leaves the z row empty, so every vertex lands at depth 0, and w stays 1.
    std::memset(m.M, 0, sizeof(m.M));
    // For w = 1920, pixel x 0 maps to -1 and x 1920 maps to +1. The y row is negated, so y 0 maps
    // to +1 (the top) and y h maps to -1.
    m.M[0][0] = 2.0f / float(w);
    m.M[1][1] = -2.0f / float(h);
    m.M[0][3] = -1.0f;
    m.M[1][3] = 1.0f;
    m.M[3][3] = 1.0f;
    return m;
}

// Clamps a fade value to 0..255 and truncates it, so 127.5 becomes 127. A frame that arrives past
// FadeMs can produce values such as 275 or -20, and these clamp to 255 or 0.
UInt8 FadeByte(double value)
{
    if (value <= 0.0)
        return 0;
    if (value >= 255.0)
        return 255;
    return UInt8(int(value));
}

} // namespace

// Plain function given to the runtime as its post-distortion callback. It ignores the user
// pointer, routes through the static CurrentView, and does nothing when no view is set.
void HMDViewPostDistortionCallback(void*)
{
    if (HMDView::CurrentView)
        HMDView::CurrentView->DrawPostDistortionOverlay();
}

void HMDView::ShowFrame()
{
    // The runtime's end of frame swaps; a second swap here would show a back
    // buffer whose contents are undefined after the first. Where the runtime
    // could not set up its rendering it presents nothing, and this swap also
    // keeps the loop paced.
    if (!RenderFrame())
        swapBuffers();
}

// Returns false when the renderer, headset or eye target is missing, so ShowFrame swaps on its
// own. Otherwise it returns runtimePresents, which tells ShowFrame whether the runtime's end of
// frame did the presenting.
bool HMDView::RenderFrame()
{
    const tavHmdDesc* hmd = owner ? owner->GetHmd() : nullptr;
    if (!pRender || !hmd || !pEyeTarget)
        return false;

    tavHmd_DismissHSWDisplay(hmd);
    // lastFrameTime is still 0.0 only until the line below sets it, so the window is activated on
    // the first rendered frame.
    if (lastFrameTime == 0.0)
        activateWindow();

    const double t = tav_GetTimeInSeconds();
    lastFrameTime = t;
    UpdateFps(t);

    const tavFrameTiming timing = tavHmd_BeginFrame(hmd, 0);
    // Tracking is sampled at the timing's scanout midpoint, so the poses are predicted for when
    // this frame is shown.
    const tavTrackingState tracking = tavHmd_GetTrackingState(hmd, timing.ScanoutMidpoint);
    player.HeadPose = FromPublic(tracking.Head.ThePose);
    player.CameraPose = FromPublic(tracking.Camera);
    // cameraPoseTracked gates the camera-bounds drawing in RenderEye.
    cameraPoseTracked = (tracking.Status & 0x04) != 0;

    const int tw = pEyeTarget->GetWidth();
    const int th = pEyeTarget->GetHeight();
    pRender->BeginScene(0);
    pRender->SetRenderTarget(pEyeTarget, nullptr);
    pRender->SetViewport(Viewport(0, 0, tw, th));
    pRender->SetDepthMode(true, true, RenderDevice::Compare_Less);
    // The whole target, holding both eyes, is cleared once here; RenderEye then narrows the
    // viewport to each eye's region.
    pRender->Clear(0, 0, 0, 1, 1, true, true);

    const tavVector3f offsets[2] = {eyeRenderDesc[0].EyeOffset, eyeRenderDesc[1].EyeOffset};
    tavPosef eyePoses[2];
    // Zeroed so the array holds defined values even if the runtime leaves some of it unset.
    std::memset(eyePoses, 0, sizeof(eyePoses));
    tavHmd_GetEyePoses(hmd, 0, offsets, eyePoses, nullptr);

    for (int eye = 0; eye < 2; ++eye)
    {
        // viewMatrix goes through the player's body transform and is used for the world scenes and
        // panels. headViewMatrix uses the raw tracked pose, because the camera bounds are placed
        // by the real camera pose.
        viewMatrix = ComputeViewMatrix(eyePoses[eye], true);
        headViewMatrix = ComputeViewMatrix(eyePoses[eye], false);
        RenderEye(eye);
    }
    pRender->FinishScene();

    // The fades run after both eyes and before EndFrame. This lets the state fade's black fill
    // cover both eyes in this same frame. Each clock is valid only while its fade runs.
    if (panelFadeClock.isValid())
        UpdatePanelFade(panelFadeClock.elapsed());
    if (stateFadeClock.isValid())
        UpdateStateFade(stateFadeClock.elapsed());

    // The same poses the eyes were rendered with go back to the runtime along with the eye
    // textures.
    tavHmd_EndFrame(hmd, eyePoses, eyeTexture);
    return runtimePresents;
}

void HMDView::RenderEye(int eye)
{
    // Each eye draws into its own RenderViewport region inside the shared target.
    const tavRecti& vp = eyeTexture[eye].Header.RenderViewport;
    const Viewport viewport(vp.x, vp.y, vp.w, vp.h);
    pRender->SetViewport(viewport);
    pRender->SetProjection(eyeProjection[eye]);
    pRender->SetDepthMode(true, true, RenderDevice::Compare_Less);

    // Demo order: the desk (only once the demo has started), the camera bounds (only when tracked
    // and switched on), then the skybox.
    if (state == StateDemoSeated || state == StateDemoStanding)
    {
        if (demoStarted)
            deskScene.Render(pRender, viewMatrix);
        if (cameraPoseTracked && cameraBoundsDisplay)
            cameraBoundsScene.Render(pRender, headViewMatrix * Matrix4f(player.CameraPose));
        skyboxScene.Render(pRender, viewMatrix);
        // With depth writes off, the panel and cursor are still hidden behind scene geometry, but
        // they do not hide each other.
        pRender->SetDepthMode(true, false, RenderDevice::Compare_Less);

        // Places panel units in the world 10 units ahead and 4.5 up, scaled by 4, with y flipped
        // so that panel y grows downward. For example, panel point (0.5, 0.5) lands at (2, 2.5,
        // -10).
        const Matrix4f panel = viewMatrix * Matrix4f::Translation(0.0f, 4.5f, -10.0f) *
                               Matrix4f::Scaling(4.0f, -4.0f, 4.0f);
        demoPanel.DrawTree(pRender, &panel);
        // The cursor uses the same panel matrix, so its panel-unit position matches the demo
        // mapping in DispatchMouseEvent. Its width is scaled by cursorAspect.
        if (cursorVisible && pCursorFill)
            pRender->RenderFillRect(pCursorFill, 255, &panel, cursorX, cursorY,
                                    cursorX + CursorSize * cursorAspect, cursorY + CursorSize);
        screenOverlayLabel.DrawTree(pRender, &panel);
        return;
    }

    Component* focused = Component::GetFocused();
    if (focused && focused->GetKind() == Component::Kind_Button)
    {
        // Pulse phase in seconds: cos(s·π)·0.5 + 0.5 gives 1 at 0 s, 0.5 at 0.5 s, 0 at 1 s and 1
        // again at 2 s. The clock then restarts.
        double s = double(focusPulseClock.elapsed()) / 1000.0;
        if (s > FocusPulseSeconds)
        {
            focusPulseClock.restart();
            s = 0.0;
        }
        static_cast<Button*>(focused)->SetHoverFade(std::cos(s * 3.141592) * 0.5 + 0.5);
    }
    pRender->SetViewport(viewport);
    pRender->SetProjection(eyeOrthoProjection[eye]);
    pRender->SetDepthMode(false, false, RenderDevice::Compare_Less);
    // States without a panel draw nothing here except the cursor.
    if (Component* panel = RootPanel())
        panel->DrawTree(pRender, nullptr);
    if (cursorVisible)
        DrawCursor2D();
}

void HMDView::DrawCursor2D()
{
    // A null matrix leaves the cursor in the eye's ortho projection, the same space as the 2D
    // panels.
    if (pCursorFill)
        pRender->RenderFillRect(pCursorFill, 255, nullptr, cursorX, cursorY,
                                cursorX + CursorSize * cursorAspect, cursorY + CursorSize);
}

Component* HMDView::RootPanel()
{
    // Both demo states share demoPanel. Any other state yields null, which every caller checks.
    switch (state)
    {
    case StateMenu: return &menuPanel;
    case StateMeasure: return &measurePanel;
    case StateDemoSeated:
    case StateDemoStanding: return &demoPanel;
    case StateHelp: return &helpPanel;
    default: return nullptr;
    }
}

// e is milliseconds since the fade started. During the first half the label's alpha falls from 255
// to 0. Past the midpoint the pending step or page is shown, and alpha rises again: e = 375 gives
// 127.5, which becomes 127.
void HMDView::UpdatePanelFade(qint64 e)
{
    double alpha;
    if (e <= HalfFadeMs)
        alpha = 255.0 - double(e) / double(HalfFadeMs) * 255.0;
    else
    {
        // Showing the step updates measureStep (or helpPage), so later frames of the same fade
        // skip the switch.
        if (state == StateMeasure && pendingStepOrPage != measureStep)
            ShowMeasureStep(pendingStepOrPage);
        else if (state == StateHelp && pendingStepOrPage != helpPage)
            ShowHelpPage(pendingStepOrPage);
        alpha = double(e - HalfFadeMs) / double(HalfFadeMs) * 255.0;
    }
    // Only the measurement and help states have a label to fade; other states leave the clock
    // running with no visible effect.
    Label* label = state == StateMeasure ? &measureLabel : state == StateHelp ? &helpLabel : nullptr;
    if (label)
    {
        Color c = label->GetTextColor();
        c.A = FadeByte(alpha);
        label->SetTextColor(c);
    }
    if (e >= FadeMs)
        panelFadeClock.invalidate();
}

void HMDView::UpdateStateFade(qint64 e)
{
    double darkness;
    if (e <= HalfFadeMs)
        darkness = double(e) / double(HalfFadeMs) * 255.0;
    else
    {
        if (pendingState != state)
        {
            // stateFadeClock is still valid here, so SetState with immediate false skips starting
            // another fade and applies the state at once. Entering the seated demo the first time
            // also starts the demo.
            SetState(pendingState, false);
            if (state == StateDemoSeated && !demoStarted)
                SetDemoStarted(true, false);
        }
        // Darkness rises to 255 by the midpoint and falls back to 0 at FadeMs. For example, e =
        // 125 gives 127.5.
        darkness = 255.0 - double(e - HalfFadeMs) / double(HalfFadeMs) * 255.0;
    }

    if (pRender && pEyeTarget)
    {
        const int tw = pEyeTarget->GetWidth();
        const int th = pEyeTarget->GetHeight();
        pRender->BeginScene(0);
        pRender->SetRenderTarget(pEyeTarget, nullptr);
        pRender->SetViewport(Viewport(0, 0, tw, th));
        pRender->SetProjection(PixelProjection(width(), height()));
        pRender->SetDepthMode(false, false, RenderDevice::Compare_Less);
        // A black fill whose alpha is the darkness, drawn over both eyes already in the target.
        pRender->FillRect(0.0f, 0.0f, float(tw - 1), float(th - 1), Color(0, 0, 0, FadeByte(darkness)));
        pRender->FinishScene();
    }
    if (e >= FadeMs)
        stateFadeClock.invalidate();
}

void HMDView::DrawOverlay(int w, int h)
{
    pRender->BeginScene(0);
    // A null target draws into the window itself.
    pRender->SetRenderTarget(nullptr, nullptr);
    // The whole window, which the distortion pass filled: without a desktop
    // display it has half the headset's pixels, and the projection below
    // scales headset pixels onto it.
    pRender->SetViewport(Viewport(0, 0, width(), height()));
    // On a rotated display the pixel projection swaps width and height, matching the axis swap in
    // DrawScreenRect.
    pRender->SetProjection(rotatedDisplay ? PixelProjection(h, w) : PixelProjection(w, h));
    pRender->SetDepthMode(false, false, RenderDevice::Compare_Less);

    const tavHmdDesc* hmd = owner ? owner->GetHmd() : nullptr;
    // The strip is 260 pixels wide, centred, and spans y 10..60; for w = 1920 it covers x
    // 830..1090. It is drawn only when the headset does not offer the desktop-display cap.
    if (hmd && !(hmd->OfferedHmdCaps & tavHmdCap_DesktopDisplay) && pHeadsUpFill)
        pRender->RenderFillRect(pHeadsUpFill, 255, nullptr, float(w - 260) / 2.0f, 10.0f, float(w + 260) / 2.0f,
                                60.0f);

    // Steps 3 to 6 are the four line steps, the same range DrawMeasureLine handles.
    if (state == StateMeasure && measureStep >= 3 && measureStep <= 6)
        DrawMeasureLine();
    pRender->FinishScene();
}

void HMDView::DrawMeasureLine()
{
    int w = 0, h = 0;
    GetScreenSize(&w, &h);
    // c is the vertical centre, where the 3-pixel-high marker sits.
    const int c = h / 2;
    // The line sits on the side of the edge the user looks for; the marker
    // points at it from inside the view.
    int lineLeft = 0, markerLeft = 0, line = 0;
    switch (measureStep)
    {
    // Each line is 5 pixels wide and full height; each marker is 30 wide. With lineLO = 150 at
    // step 3, the line spans 145..150 and the marker spans 180..210. At the inside and
    // right-outside steps the marker sits to the left of the line instead.
    case 3: line = lineLO; lineLeft = line - 5; markerLeft = line + 30; break;
    case 4: line = lineLI; lineLeft = line; markerLeft = line - 60; break;
    case 5: line = lineRI; lineLeft = line - 5; markerLeft = line + 30; break;
    case 6: line = lineRO; lineLeft = line; markerLeft = line - 60; break;
    default: return;
    }
    DrawScreenRect(lineLeft, 0, lineLeft + 5, h - 1, Green, pRender, rotatedDisplay, w);
    DrawScreenRect(markerLeft, c - 1, markerLeft + 30, c + 1, White, pRender, rotatedDisplay, w);
}

void HMDView::DrawScreenRect(int left, int top, int right, int bottom, Color colour, RenderDevice* device,
                             bool rotated, int screenWidth)
{
    if (!device)
        return;
    // Holds a reference on the device for the duration of the call.
    Ptr<RenderDevice> hold = device;
    if (!rotated)
    {
        device->FillRect(float(left), float(top), float(right), float(bottom), colour);
        return;
    }
    // The width is rounded down to even: 1081 gives W = 1080. Rotated, x takes top..bottom and y
    // takes W - right..W - left, so left 145 and right 150 become y 930..935.
    const int W = screenWidth & ~1;
    device->FillRect(float(top), float(W - right), float(bottom), float(W - left), colour);
}

Matrix4f HMDView::ComputeViewMatrix(const tavPosef& pose, bool throughBody) const
{
    Posef p = FromPublic(pose);
    // throughBody maps the tracked pose through the player's body transform into world space.
    if (throughBody)
        p = player.WorldFromRealPose(p);
    const Vector3f forward = p.Rotation.Rotate(Vector3f(0.0f, 0.0f, -1.0f));
    const Vector3f up = p.Rotation.Rotate(Vector3f(0.0f, 1.0f, 0.0f));
    // These are look-at axes: z points backward, and x and y complete a right-handed basis. Each
    // translation entry is minus that axis dotted with the eye position, which inverts the rigid
    // pose.
    const Vector3f z = (-forward).Normalized();
    const Vector3f x = up.Cross(z).Normalized();
    const Vector3f y = z.Cross(x);
    const Vector3f& e = p.Translation;
    return Matrix4f(x.x, x.y, x.z, -x.Dot(e),
                    y.x, y.y, y.z, -y.Dot(e),
                    z.x, z.y, z.z, -z.Dot(e),
                    0.0f, 0.0f, 0.0f, 1.0f);
}

void HMDView::UpdateFps(double t)
{
    // Counts only when fpsLog is set. The average is taken over windows of at least one second: 90
    // frames in 1.0 s gives frameTime ≈ 0.0111 and fps 90.
    if (!fpsLog)
        return;
    ++frameCount;
    const double elapsed = t - lastFpsTime;
    if (elapsed < 1.0)
        return;
    frameTime = float(elapsed / frameCount);
    fps = frameTime > 0.0f ? 1.0f / frameTime : 0.0f;
    frameCount = 0;
    lastFpsTime = t;
    if (Log* log = Log::GetGlobalLog())
        log->LogMessage(LogType_Debug, "FPS: %f", double(fps));
}
