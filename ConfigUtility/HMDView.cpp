// The in-headset view's window: construction, render device set-up, the
// profile applied to rendering, the loop and the shutdown order.

#include "HMDView.h"

#include "ConfigWnd.h"
#include "TavrinApp.h"
#include "WrappedQFile.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "HmdRuntime/TAV_Profile.h"
#include "Render/Render_Font.h"
#include "Render/Render_GL_Linux_Device.h"
#include "Render/Render_PlatformCore.h"
#include "Render/Render_TextureLoaders.h"
// After Qt: the X headers define names Qt uses.
#include "HmdRuntime/TAV_SDKWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace TAV;
using namespace TAV::Render;

// The constructor sets this pointer and the destructor clears it only while it still names that
// view, so destroying an older view never clears a newer one.
HMDView* HMDView::CurrentView = nullptr;

namespace {

// Window, bypass of the window manager, frameless, stays on top.
const Qt::WindowFlags ViewWindowFlags = Qt::Window | Qt::X11BypassWindowManagerHint |
                                        Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

const int EyeTargetFormat = Texture_RGBA | Texture_RenderTarget;
// Used both as the ortho sub-projection's scale on each axis and as the factor on PixelsPerTan
// that gives panelScale, so changing it resizes panels and moves their layout together.
const float OrthoScale = 0.9163311f;
// Both projections built for each eye use these planes, so the runtime's projection and the
// framework's ortho projection agree on depth range.
const float NearPlane = 0.01f;
const float FarPlane = 10000.0f;

// Null for a null descriptor; otherwise the descriptor's State pointer is cast to the runtime's
// state type without any check.
CAPI::HMDState* StateOf(const tavHmdDesc* hmd)
{
    return hmd ? static_cast<CAPI::HMDState*>(hmd->State) : nullptr;
}

// Field-by-field copy from the public tangent record into the framework's, which ProjectionFromFov
// takes.
FovTangents ToFov(const tavFovTangents& f)
{
    FovTangents out;
    out.Up = f.Up;
    out.Down = f.Down;
    out.Left = f.Left;
    out.Right = f.Right;
    return out;
}

// Copies sizeof(out.M) bytes, so both types must hold M as the same 4x4 float array in the same
// element order.
Matrix4f FromPublic(const tavMatrix4f& m)
{
    Matrix4f out;
    std::memcpy(out.M, m.M, sizeof(out.M));
    return out;
}

// The renderer table: the GL device whatever name is asked for.
const TavPlatform::SetupGraphicsDeviceSet GLDeviceSet("GL", &GL::Linux::RenderDevice::CreateDevice);

// Returns null when the table has no entry for the name, the entry has no factory, or the factory
// fails; otherwise returns a device given these params and sized to the widget.
RenderDevice* CreateRenderDevice(QGLWidget* widget, const TavPlatform::SetupGraphicsDeviceSet& table,
                                 const char* name, const RenderParams& params)
{
    const TavPlatform::SetupGraphicsDeviceSet* entry = table.PickSetupDevice(name);
    if (!entry || !entry->CreateDevice)
        return nullptr;
    RenderDevice* device = entry->CreateDevice(params, widget);
    if (!device)
        return nullptr;
    // The factory takes the default record; the view's own settings go in here.
    device->SetParams(params);
    // The widget already has the fixed size set by InitRendering, so the device starts at the
    // window's final size.
    device->SetWindowSize(widget->width(), widget->height());
    if (params.Fullscreen)
        widget->showFullScreen();
    return device;
}

} // namespace

// ------------------------------------------------------------------ player

ScenePlayer::ScenePlayer()
    : BodyPos(0.0f, 1.61f, 0.0f), BodyYaw(0.0f), MoveForward(0), MoveBack(0), MoveLeft(0), MoveRight(0)
{
}

// Body yaw as a quaternion about the vertical axis, (0, sin(yaw/2), 0, cos(yaw/2)); yaw = pi gives
// (0, 1, 0, 0), a half turn. The real pose is rotated by it and then offset by BodyPos.
Posef ScenePlayer::WorldFromRealPose(const Posef& real) const
{
    const Quatf yaw(0.0f, std::sin(BodyYaw * 0.5f), 0.0f, std::cos(BodyYaw * 0.5f));
    return Posef(yaw * real.Rotation, yaw.Rotate(real.Translation) + BodyPos);
}

// Only the head's translation goes through the body yaw; the head's rotation plays no part in the
// position.
Vector3<float> ScenePlayer::GetWorldPosition() const
{
    const Quatf yaw(0.0f, std::sin(BodyYaw * 0.5f), 0.0f, std::cos(BodyYaw * 0.5f));
    return BodyPos + yaw.Rotate(HeadPose.Translation);
}

Quatf ScenePlayer::GetWorldOrientation(bool baseOnly) const
{
    const Quatf yaw(0.0f, std::sin(BodyYaw * 0.5f), 0.0f, std::cos(BodyYaw * 0.5f));
    // Yaw on the left, so the head rotation acts inside the body's frame.
    return baseOnly ? yaw : yaw * HeadPose.Rotation;
}

// Each direction byte holds one bit per key set: 1 for the letter key, 2 for the second set. With
// W and the second forward key both down MoveForward is 3; releasing W leaves 2, so the direction
// stays held.
bool ScenePlayer::HandleMoveKey(int key, bool pressed)
{
    UInt8* target = nullptr;
    UInt8 bit = 1;
    switch (key)
    {
    case 'W': target = &MoveForward; break;
    case 'S': target = &MoveBack; break;
    case 'A': target = &MoveLeft; break;
    case 'D': target = &MoveRight; break;
    case 197: target = &MoveForward; bit = 2; break;
    case 199: target = &MoveBack; bit = 2; break;
    case 196: target = &MoveLeft; bit = 2; break;
    case 198: target = &MoveRight; bit = 2; break;
    default: return false;
    }
    *target = pressed ? UInt8(*target | bit) : UInt8(*target & ~bit);
    return true;
}

// -------------------------------------------------------------------- view

HMDView::HMDView(QWidget* parent, ConfigWnd* owner_, int mode_)
    : QGLWidget(parent, nullptr, ViewWindowFlags),
      owner(owner_), closed(false), measurementResultFlag(0),
      frameCount(0), lastFpsTime(0.0), lastFrameTime(0.0), frameTime(0.0f), fps(0.0f), fpsLog(false),
      directScreenWidth(0), directScreenHeight(0), panelScale(1.0f),
      stereoConfig(StereoRenderConfig::Stereo_LeftRight),
      cursorVisible(false), cursorX(0.0f), cursorY(0.0f), cursorAspect(1.0f),
      repeatTimer(nullptr), pendingState(0), repeatDirection(0), pendingStepOrPage(0),
      mode(mode_), state(mode_),
      measureStep(0), lineLO(159), lineLI(565), lineRI(720), lineRO(1114), helpPage(0),
      demoStarted(false), cameraPoseTracked(false), cameraBoundsDisplay(false),
      rotatedDisplay(false)
{
    // ApplyProfile returns before filling these when there is no HMD state or device, so in that
    // case they stay zero.
    std::memset(eyeRenderDesc, 0, sizeof(eyeRenderDesc));
    std::memset(eyeTexture, 0, sizeof(eyeTexture));

    CurrentView = this;
    focusPulseClock.start();
    setMouseTracking(true);
    setCursor(Qt::BlankCursor);

    // Parented to this view, yet deleted first thing in the destructor; its ticks go to the
    // owner's OnClickTimer slot, not to this view.
    repeatTimer = new QTimer(this);
    QObject::connect(repeatTimer, SIGNAL(timeout()), owner, SLOT(OnClickTimer()));

    // On failure the view shows an error and marks itself closed, so Run returns at once;
    // construction still goes on into SetState.
    if (InitRendering() != 0)
        FailWithoutDevice();

    // state held the mode during InitRendering because ApplyProfile reads it to choose timewarp
    // and the seated eye height. It is reset to StateMenu so SetState(mode, true) starts from the
    // menu state.
    state = 0;
    SetState(mode, true);

    if (mode == ModeMeasure)
        measurePanel.SetFocus(true, true);
    else
        menuPanel.SetFocus(true, true);
}

HMDView::~HMDView()
{
    // Stops repeat ticks from reaching the owner while the view is torn down.
    delete repeatTimer;
    repeatTimer = nullptr;

    // The font's fill belongs to this view's device.
    DefaultFont.fill = nullptr;

    // Scenes and model arrays are emptied while the render device still exists.
    deskScene.World.Clear();
    deskModels.Clear();
    skyboxScene.World.Clear();
    skyboxModels.Clear();

    const tavHmdDesc* hmd = owner ? owner->GetHmd() : nullptr;
    if (hmd)
    {
        // Rendering off before the device (and its X connection) goes.
        tavHmd_ConfigureRendering(hmd, nullptr, 0, nullptr, nullptr);
        // Cleared together with the runtime's rendering, so it matches the runtime's unconfigured
        // state.
        runtimePresents = false;
        tavHmd_AttachToWindow(hmd, nullptr, nullptr, nullptr);
    }
    pEyeTarget = nullptr;
    if (pRender)
    {
        // The fills and the device are released with this view's GL context current.
        makeCurrent();
        // Everything made by the device goes before the device's GL objects.
        cameraBoundsScene.World.Clear();
        pCursorFill = nullptr;
        pHeadsUpFill = nullptr;
        for (Ptr<ShaderFill>& fill : fills)
            fill = nullptr;
        pDefaultFill = nullptr;
        pRender->Shutdown();
        pRender = nullptr;
    }
    if (CurrentView == this)
        CurrentView = nullptr;
}

void HMDView::FailWithoutDevice()
{
    QMessageBox::critical(owner, tr("Error"),
                          tr("The headset display could not be set up for drawing. The in-headset view closes."));
    // Run's loop tests this flag, so the view stops before drawing another frame.
    closed = true;
}

// Returns 1 when the headset resolution cannot be read or no device is created; every other path
// returns 0.
int HMDView::InitRendering()
{
    makeCurrent();
    const tavHmdDesc* hmd = owner ? owner->GetHmd() : nullptr;
    if (hmd)
    {
        renderParams.DisplayDeviceName = hmd->DisplayName ? hmd->DisplayName : "";
        renderParams.DisplayId = hmd->DisplayNumber;
    }

    int w = width();
    int h = height();
    if (hmd && hmd->ResolutionPixels.w > 0)
    {
        w = hmd->ResolutionPixels.w;
        h = hmd->ResolutionPixels.h;
        // The helper may change w and h through its reference arguments; failing here returns
        // before any device exists.
        if (!SDKWindow::GetHmdDisplayResolution(hmd, w, h))
            return 1;
    }
    rotatedDisplay = hmd && SDKWindow::HmdDisplayNeedsRotation(hmd);

    // When the headset is not a desktop display, its full resolution is kept for GetScreenSize and
    // the window is halved: a 1920x1080 panel gives a 960x540 window while the overlay still uses
    // 1920x1080.
    if (hmd && !(hmd->OfferedHmdCaps & tavHmdCap_DesktopDisplay))
    {
        directScreenWidth = hmd->ResolutionPixels.w;
        directScreenHeight = hmd->ResolutionPixels.h;
        w /= 2;
        h /= 2;
    }

    setFixedSize(w, h);
    renderParams.Multisample = 1;
    renderParams.Fullscreen = 1;
    if (hmd)
        move(hmd->DesktopPosition.x, hmd->DesktopPosition.y);

    // The Latin-1 bytes live in a named array so constData stays valid for the whole call.
    const QByteArray rendererName = TavrinApp::RendererName.toLatin1();
    pRender = *CreateRenderDevice(this, GLDeviceSet, rendererName.constData(), renderParams);
    if (!pRender)
        return 1;

    // Needs the device created just above; set-up order follows from it.
    ApplyProfile();

    LoadCursor();

    // Runs before BuildDemoScene, which passes this view to the scene loader; GetDefaultFill
    // returns the pDefaultFill set here.
    CreateGridFills();
    BuildMeasurePanel();
    BuildDemoScene();
    BuildCameraBoundsModel();
    return 0;
}

void HMDView::ApplyProfile()
{
    const tavHmdDesc* hmd = owner ? owner->GetHmd() : nullptr;
    CAPI::HMDState* hmdState = StateOf(hmd);
    // Without runtime state or a device nothing changes, so earlier eye settings remain.
    if (!hmdState || !pRender)
        return;
    makeCurrent();

    // The profile goes into the state first; a fresh descriptor made from that state then yields
    // recommended FOVs that reflect the profile.
    hmdState->ApplyRenderProfile(owner->GetCurrentProfile());
    tavHmdDesc fresh;
    CAPI::MakeHmdDesc(&fresh, hmdState->RenderState);
    const tavFovTangents defaultFov[2] = {fresh.RecommendedFov[0], fresh.RecommendedFov[1]};

    const tavSizei leftSize = tavHmd_GetFovTextureSize(hmd, 0, defaultFov[0], 1.0f);
    const tavSizei rightSize = tavHmd_GetFovTextureSize(hmd, 1, defaultFov[1], 1.0f);

    // One target holds both eyes side by side: the summed widths and the larger height. Two
    // 1000x1200 eyes give a 2000x1200 texture.
    Ptr<Texture> target = *pRender->CreateTexture(EyeTargetFormat, leftSize.w + rightSize.w,
                                                  std::max(leftSize.h, rightSize.h), nullptr, 1);
    pEyeTarget = target;
    if (pEyeTarget)
    {
        const int tw = pEyeTarget->GetWidth();
        const int th = pEyeTarget->GetHeight();
        // Both eye textures describe the whole target; only their viewports differ.
        for (tavTexture& t : eyeTexture)
        {
            pEyeTarget->GetTextureDesc(&t);
            t.Header.TextureSize.w = tw;
            t.Header.TextureSize.h = th;
        }
        // Viewports are clamped to half the created width. For tw = 2001 the right eye starts at
        // 1001; for tw = 2000 it starts at 1000 and gets min(1000, 1000) = 1000.
        eyeTexture[0].Header.RenderViewport = {0, 0, std::min(leftSize.w, tw / 2), std::min(leftSize.h, th)};
        eyeTexture[1].Header.RenderViewport = {(tw + 1) / 2, 0, std::min(rightSize.w, tw / 2),
                                               std::min(rightSize.h, th)};
    }

    tavRenderAPIConfig config;
    std::memset(&config, 0, sizeof(config));
    pRender->GetRenderAPIConfig(&config);
    uint32_t caps = tavDistortionCap_Vignette | tavDistortionCap_Overdrive;
    if (renderParams.Fullscreen == 1)
        caps |= 0x200;
    // The caps depend on state at the time of the call, so timewarp is off while measuring.
    if (state != StateMeasure)
        caps |= tavDistortionCap_Timewarp;
    // The runtime's return value records whether its end of frame presents.
    runtimePresents = tavHmd_ConfigureRendering(hmd, &config, caps, defaultFov, eyeRenderDesc);
    tavHmd_RegisterPostDistortionCallback(hmd, HMDViewPostDistortionCallback);

    // The device's first parameter word would ask for the GL clip range; the view never sets it.
    const bool openGLClip = renderParams.Adapter == 1;
    const uint32_t projectionFlags = tavProjection_RightHanded | (openGLClip ? tavProjection_ClipRangeOpenGL : 0);
    // The sum of both nose-to-pupil distances, the full pupil spacing used to place the ortho
    // panels.
    const float eyeOffset = hmdState->RenderState.RenderInfo.EyeLeft.NoseToPupil +
                            hmdState->RenderState.RenderInfo.EyeRight.NoseToPupil;
    // Two projections per eye from the same FOV: the runtime's projection for scenes and an ortho
    // sub-projection for flat panels.
    for (int eye = 0; eye < 2; ++eye)
    {
        eyeProjection[eye] = FromPublic(tavMatrix4f_Projection(eyeRenderDesc[eye].Fov, NearPlane, FarPlane,
                                                                projectionFlags));
        const StereoEye stereoEye = eye == 0 ? StereoEye_Left : StereoEye_Right;
        const Matrix4f projection = ProjectionFromFov(true, openGLClip, stereoEye, false, false,
                                                      ToFov(eyeRenderDesc[eye].Fov), NearPlane, FarPlane);
        eyeOrthoProjection[eye] = OrthoSubProjection(stereoEye, projection, false, false, OrthoScale, OrthoScale,
                                                     2.0f, 2.0f, 0.8f, eyeOffset, NearPlane, FarPlane);
    }

    // Uses the left eye only; falls back to 1 when the value is not positive, e.g. zeroed
    // descriptors. PixelsPerTan.x 500 gives 458.17 and a panelScale of about 0.00218.
    const float pixelsPerTan = eyeRenderDesc[0].PixelsPerTan.x * OrthoScale;
    panelScale = pixelsPerTan > 0.0f ? 1.0f / pixelsPerTan : 1.0f;

    Profile* profile = owner->GetCurrentProfile();
    const float eyeHeight = profile ? profile->GetFloatValue("EyeHeight", 1.675f) : 1.675f;
    player.BodyPos.y = eyeHeight;
    if (state == StateDemoSeated)
    {
        const float playerHeight = profile ? profile->GetFloatValue("PlayerHeight", 1.778f) : 1.778f;
        // Seated height is eye height minus half the player height plus 0.47; with the defaults,
        // 1.675 - 0.889 + 0.47 = 1.256.
        player.BodyPos.y = eyeHeight - (playerHeight - 0.5f * playerHeight) + 0.47f;
    }
}

void HMDView::LoadCursor()
{
    Ptr<Texture> texture;
    {
        // The file closes at the end of this block, after the texture is loaded.
        WrappedQFile file(QStringLiteral(":/TavrinAssets/cursor.tga"));
        texture = *LoadTextureTga(pRender, &file, 255, false);
    }
    // The aspect changes only for a loaded texture with positive height; otherwise it keeps its
    // constructor value of 1.
    if (texture && texture->GetHeight() > 0)
        cursorAspect = float(texture->GetWidth()) / float(texture->GetHeight());
    // Texture times vertex colour.
    pCursorFill = *pRender->CreateTextureFill(texture, false);
}

void HMDView::Run()
{
    // Events run before each frame; closed is tested again afterwards, so no frame is drawn after
    // an event closes the view.
    while (!closed)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (closed)
            break;
        ShowFrame();
    }
}

void HMDView::GetScreenSize(int* w, int* h) const
{
    // The recorded panel size wins; otherwise the window size, with axes exchanged on a rotated
    // display, so a 1080x1920 window reports 1920x1080.
    if (directScreenWidth > 0 && directScreenHeight > 0)
    {
        *w = directScreenWidth;
        *h = directScreenHeight;
        return;
    }
    *w = rotatedDisplay ? height() : width();
    *h = rotatedDisplay ? width() : height();
}
