#pragma once
// The in-headset view: a full-screen GL window on the headset's display with
// its own render loop. It draws the eye-measurement tool or the demo scene
// through the render framework and hands every frame to the runtime's
// distortion renderer. The window, device set-up, frame, fades and input
// live in HMDView*.cpp; the states, panels, measurement and demo scene in
// HMDViewStates.cpp.

#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_RefCount.h"
#include "HmdRuntime/TAV_CAPI.h"
#include "HmdRuntime/TAV_HmdRenderInfo.h"
#include "HmdRuntime/TAV_Stereo.h"
#include "Render/Render_Button.h"
#include "Render/Render_Component.h"
#include "Render/Render_Device.h"
#include "Render/Render_Label.h"
#include "Render/Render_Scene.h"

#include <QElapsedTimer>
#include <QGLWidget>

class ConfigWnd;
class QTimer;
namespace TAV { struct EyeMeasureLines; }

// The virtual body that carries the tracked head into the scene.
class ScenePlayer
{
public:
    ScenePlayer();
    ~ScenePlayer() {}

    // A real (tracked) pose carried into the virtual world through the body.
    TAV::Posef WorldFromRealPose(const TAV::Posef& real) const;
    TAV::Vector3<float> GetWorldPosition() const;
    // baseOnly: the body's yaw alone, else yaw times the head orientation.
    TAV::Quatf GetWorldOrientation(bool baseOnly) const;
    // W, S, A, D and a second key set; false for other keys.
    bool HandleMoveKey(int key, bool pressed);

    TAV::Vector3<float> BodyPos;
    float               BodyYaw;
    TAV::Posef          HeadPose;
    TAV::Posef          CameraPose;
    TAV::UInt8          MoveForward, MoveBack, MoveLeft, MoveRight;
    TAV::Vector3<float> GamepadMove, GamepadRotate;
};

class HMDView : public QGLWidget, public TAV::Render::MouseListener
{
public:
    // Modes and states.
    enum { ModeMeasure = 1, ModeDemo = 3 };
    enum { StateMenu = 0, StateMeasure = 1, StateDemoSeated = 2, StateDemoStanding = 3, StateHelp = 4 };

    HMDView(QWidget* parent, ConfigWnd* owner, int mode);
    ~HMDView() override;

    // The view's own loop; returns when the view has closed.
    void Run();
    // Re-applies the owner's current profile and HMD to rendering.
    void ApplyProfile();
    // One repeat step of a held arrow button (the owner's repeat-timer slot).
    void OnClickRepeat();

    void OnComponentEvent(TAV::Render::Component* sender, const TAV::Render::MouseEvent* event) override;
    void DrawPostDistortionOverlay();

    // Results, read by the owner after Run.
    int GetMeasurementResultFlag() const { return measurementResultFlag; }
    const TAV::HmdRenderInfo& GetMeasurementResult() const { return measurementResult; }
    bool IsClosed() const { return closed; }
    bool HasRenderDevice() const { return pRender != nullptr; }

    // The material of scene models that bring none.
    TAV::Render::ShaderFill* GetDefaultFill() const { return pDefaultFill; }
    TAV::Render::RenderDevice* GetRenderDevice() const { return pRender; }
    ConfigWnd* GetOwner() const { return owner; }
    int GetMode() const { return mode; }
    int GetState() const { return state; }

    // Width and height of the headset screen the overlay draws on.
    void GetScreenSize(int* width, int* height) const;

    // The one view alive, or null.
    static HMDView* CurrentView;

    // ----- states, panels, measurement and demo scene
    void SetState(int newState, bool immediate);
    void ShowMeasureStep(int step);
    void GoToMeasureStep(int step, bool fade);
    void ShowHelpPage(int page);
    void GoToHelpPage(int page, bool fade);
    void AdjustLine(int delta);
    void SolveEyePositions();
    void Recenter();
    void SetDemoStarted(bool started, bool fade);
    void OnButton(TAV::Render::Component* component);
    void CreateGridFills();
    void BuildMenuPanel();
    void BuildMeasurePanel();
    void BuildHelpPanel();
    void BuildDemoScene();
    void BuildCameraBoundsModel();
    // The four line positions as one record.
    TAV::EyeMeasureLines GetMeasureLines() const;
    void SetMeasureLines(const TAV::EyeMeasureLines& lines);
    // Resource images for the panels; null without a device or image.
    TAV::Ptr<TAV::Render::Texture> LoadTgaResource(const char* path, int alpha);
    TAV::Ptr<TAV::Render::Texture> LoadPngResource(const char* path);
    // A fill over built-in shaders with an optional texture at unit 0.
    TAV::Ptr<TAV::Render::ShaderFill> MakeFill(int vertexShader, int fragmentShader, TAV::Render::Texture* texture);
    // The image-only close button at the top right of a panel label.
    void PlaceCloseButton(TAV::Render::Button& button, const TAV::Render::Label& onLabel);

    // ----- one frame, split so the fades can be driven by a given clock
    // One turn of the loop's drawing: the frame drawn and presented once.
    void ShowFrame();
    // True when the frame was ended through a runtime that presents it.
    bool RenderFrame();
    void RenderEye(int eye);
    // Elapsed milliseconds of the running panel / state fade.
    void UpdatePanelFade(qint64 elapsedMs);
    void UpdateStateFade(qint64 elapsedMs);
    bool IsPanelFading() const { return panelFadeClock.isValid(); }
    bool IsStateFading() const { return stateFadeClock.isValid(); }

    // The look-at view of a pose, optionally carried through the body.
    TAV::Matrix4f ComputeViewMatrix(const tavPosef& pose, bool throughBody) const;
    static void DrawScreenRect(int left, int top, int right, int bottom, TAV::Color colour,
                               TAV::Render::RenderDevice* device, bool rotated, int screenWidth);

protected:
    QPaintEngine* paintEngine() const override { return nullptr; }
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend struct HMDViewProbe; // tests

    // 0 on success; 1 leaves the view without a render device.
    int  InitRendering();
    void UpdateFps(double t);
    void DispatchMouseEvent(int type, float x, float y, int button);
    void DrawCursor2D();
    void LoadCursor();
    void DrawOverlay(int width, int height);
    void DrawMeasureLine();
    // The root panel that takes pointer events in the current state.
    TAV::Render::Component* RootPanel();
    // Tells the user the headset display could not be drawn to and closes.
    void FailWithoutDevice();

public:
    // Fields are public to the view's own parts (the states file) and the
    // tests; nothing else touches them.

    // Owner and result.
    ConfigWnd*         owner;
    bool               closed;
    int                measurementResultFlag;
    TAV::HmdRenderInfo measurementResult;

    // Frame statistics.
    int    frameCount;
    double lastFpsTime;
    double lastFrameTime;
    float  frameTime;
    float  fps;
    bool   fpsLog;

    // Rendering.
    TAV::Ptr<TAV::Render::RenderDevice> pRender;
    TAV::Render::RenderParams           renderParams;
    int                                 directScreenWidth, directScreenHeight;
    tavEyeRenderDesc                    eyeRenderDesc[2];
    TAV::Matrix4f                       eyeProjection[2];
    TAV::Matrix4f                       eyeOrthoProjection[2];
    TAV::Ptr<TAV::Render::Texture>      pEyeTarget;
    tavTexture                          eyeTexture[2];
    float                               panelScale;
    TAV::Matrix4f                       viewMatrix;
    TAV::Matrix4f                       headViewMatrix;

    ScenePlayer player;

    // Materials.
    TAV::Ptr<TAV::Render::ShaderFill> pDefaultFill;
    TAV::Ptr<TAV::Render::ShaderFill> fills[4];
    TAV::Ptr<TAV::Render::ShaderFill> pCursorFill;
    TAV::Ptr<TAV::Render::ShaderFill> pHeadsUpFill;

    TAV::StereoRenderConfig stereoConfig;

    // Cursor (panel units).
    bool  cursorVisible;
    float cursorX, cursorY;
    float cursorAspect;

    // Input and timing.
    QTimer*       repeatTimer;
    QElapsedTimer stateFadeClock; // invalid: not fading
    int           pendingState;
    int           repeatDirection;
    QElapsedTimer focusPulseClock;
    QElapsedTimer panelFadeClock; // invalid: not fading
    int           pendingStepOrPage;
    int           mode;
    int           state;

    // Menu panel.
    TAV::Render::Component menuPanel;
    TAV::Render::Label     menuIconLabel;
    TAV::Render::Label     menuTitleLabel;
    TAV::Render::Button    menuMeasureButton;
    TAV::Render::Button    menuSettingsButton;
    TAV::Render::Button    menuHelpButton;
    TAV::Render::Button    menuCloseButton;

    // Measurement panel: step and the four line positions (left outer, left
    // inner, right inner, right outer; headset screen pixels).
    TAV::Render::Component measurePanel;
    TAV::Render::Label     measureLabel;
    TAV::Render::Button    measureLeftButton;
    TAV::Render::Button    measureRightButton;
    TAV::Render::Label     measureReadout;
    TAV::Render::Button    measurePrevButton;
    TAV::Render::Button    measureNextButton;
    TAV::Render::Button    measureCloseButton;
    int                    measureStep;
    int                    lineLO, lineLI, lineRI, lineRO;

    // Help panel.
    TAV::Render::Component helpPanel;
    TAV::Render::Label     helpLabel;
    TAV::Render::Button    helpNextButton;
    TAV::Render::Button    helpPrevButton;
    TAV::Render::Button    helpCloseButton;
    int                    helpPage;

    // Demo scenes and panel.
    TAV::Render::Scene                   deskScene;
    TAV::Array<TAV::Ptr<TAV::Render::Model>> deskModels;
    TAV::Render::Scene                   skyboxScene;
    TAV::Array<TAV::Ptr<TAV::Render::Model>> skyboxModels;
    TAV::Render::Component demoPanel;
    TAV::Render::Label     demoBackdropLabel;
    TAV::Render::Label     demoIconLabel;
    TAV::Render::Component demoStartPanel;
    TAV::Render::Button    demoStartButton;
    TAV::Render::Component demoOptionsPanel;
    TAV::Render::Label     demoPositionLabel;
    TAV::Render::Button    demoSitButton;
    TAV::Render::Button    demoStandButton;
    TAV::Render::Label     demoBoundsLabel;
    TAV::Render::Button    demoBoundsOnButton;
    TAV::Render::Button    demoBoundsOffButton;
    TAV::Render::Button    demoRecenterButton;
    bool                   demoStarted;
    bool                   cameraPoseTracked;
    bool                   cameraBoundsDisplay;
    // The runtime's rendering is configured, so its end of frame presents.
    bool                   runtimePresents = false;
    TAV::Render::Scene     cameraBoundsScene;
    TAV::Matrix4f          seatedDeskMatrix;
    TAV::Matrix4f          standingDeskMatrix;
    TAV::Render::Label     screenOverlayLabel;
    TAV::Render::Label     screenBorderLabels[4];

    // The headset's output is mounted rotated: width and height exchanged.
    bool rotatedDisplay;
};

// Registered with the runtime; draws the current view's overlay.
void HMDViewPostDistortionCallback(void* userData);
