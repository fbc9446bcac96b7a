// The in-headset view on a private X server whose output carries a
// headset's EDID, against the stand-in service as a process: where the
// window opens, what a frame draws, the fades, the input routing, the
// shutdown and the main window's side.

#include "HMDViewFixture.h"
#include "RecordingDevice.h"

#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "HmdRuntime/TAV_Linux_Display.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

using namespace WindowTest;
using TAV::Render::Testing::RecordingDevice;

namespace {

::testing::Environment* const Registered =
    ViewTest::AddViewEnvironment("ConfigUtilityViewTests", nullptr);

// Records what reaches a component.
struct ListenerProbe : TAV::Render::MouseListener
{
    struct Seen { int Type; float X, Y; int Button; };
    void OnComponentEvent(TAV::Render::Component*, const TAV::Render::MouseEvent* event) override
    {
        Events.push_back({event->Type, event->x, event->y, event->Button});
    }
    std::vector<Seen> Events;
};

// Runs work on each tick of a timer while a view's own loop runs.
class LoopProbe
{
public:
    explicit LoopProbe(std::function<void()> work) : Work(std::move(work))
    {
        Timer.setInterval(20);
        QObject::connect(&Timer, &QTimer::timeout, [this] { Work(); });
        Timer.start();
    }

private:
    std::function<void()> Work;
    QTimer Timer;
};

void SendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at.toPoint()), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void SendKey(QWidget* widget, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class HMDViewTest : public ViewTest::HMDViewFixture
{
protected:
    void TearDown() override
    {
        View.reset();
        Recorder = nullptr;
        RealDevice = nullptr;
        RealTarget = nullptr;
        HMDViewFixture::TearDown();
    }

    // The stand-in's headset on the private server's output (or, with
    // attach false, on a display that is not there).
    void OpenHeadset(const std::vector<std::string>& extra = {}, bool attach = true)
    {
        OpenViewHeadset(OneUser, extra, attach);
    }

    // Swaps the view's device for a recording one (and back).
    RecordingDevice* RecordDrawing()
    {
        RealDevice = View->pRender;
        RealTarget = View->pEyeTarget;
        Recorder = *new RecordingDevice;
        View->pRender = Recorder.GetPtr();
        View->pEyeTarget = *Recorder->CreateTexture(0x10101, 2000, 1100, nullptr, 1);
        return Recorder;
    }
    void RestoreDrawing()
    {
        View->pRender = RealDevice;
        View->pEyeTarget = RealTarget;
    }

    TAV::Ptr<RecordingDevice> Recorder;
    TAV::Ptr<TAV::Render::RenderDevice> RealDevice;
    TAV::Ptr<TAV::Render::Texture> RealTarget;
};

// ------------------------------------------------------------------ window

TEST_F(HMDViewTest, DemoOpensOnTheHeadsetOutputRendersAndClosesFromTheButton)
{
    OpenHeadset();
    const Ui::ConfigWndClass& form = Window->Form();
    int ticks = 0;
    double firstFrame = 0, laterFrame = 0;
    QRect geometry;
    bool visible = false, current = false, device = false;
    int screenW = 0, screenH = 0;
    std::string buttonText;
    LoopProbe probe([&] {
        HMDView* view = Window->GetHMDView();
        if (!view)
            return;
        ++ticks;
        if (ticks == 5)
        {
            firstFrame = view->lastFrameTime;
            geometry = view->geometry();
            visible = view->isVisible();
            current = HMDView::CurrentView == view;
            device = view->HasRenderDevice();
            view->GetScreenSize(&screenW, &screenH);
            buttonText = form.ViewBtn->text().toStdString();
        }
        else if (ticks == 15)
        {
            laterFrame = view->lastFrameTime;
            form.ViewBtn->click(); // the same button closes the view
        }
        else if (ticks > 500)
            view->close();
    });

    const int endState = Window->ShowHMDView(ConfigWnd::ViewDemoScene);

    EXPECT_EQ(endState, 0);
    EXPECT_EQ(ticks, 15);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(current);
    EXPECT_TRUE(device);
    // Direct mode: half the output's mode at the headset's desktop place,
    // drawing for the whole headset panel.
    EXPECT_EQ(geometry, QRect(0, 0, 960, 540));
    EXPECT_EQ(screenW, 1920);
    EXPECT_EQ(screenH, 1080);
    EXPECT_EQ(buttonText, "Close Headset Display");
    EXPECT_GT(firstFrame, 0.0);
    EXPECT_GT(laterFrame, firstFrame);

    EXPECT_EQ(Window->GetHMDView(), nullptr);
    EXPECT_EQ(HMDView::CurrentView, nullptr);
    EXPECT_EQ(form.ViewBtn->text().toStdString(), "Show Demo Scene");
    EXPECT_TRUE(form.RemoveBtn->isEnabled());
}

TEST_F(HMDViewTest, WithoutARenderDeviceTheViewTellsTheUserAndCloses)
{
    OpenHeadset({}, false);
    ModalAnswerer answers({QMessageBox::Ok});
    MakeView(HMDView::ModeDemo);

    ASSERT_EQ(answers.Boxes.size(), 1u);
    EXPECT_EQ(answers.Boxes[0].Title, "Error");
    EXPECT_EQ(answers.Boxes[0].Text,
              "The headset display could not be set up for drawing. The in-headset view closes.");
    EXPECT_FALSE(View->HasRenderDevice());
    EXPECT_TRUE(View->IsClosed());
    // The loop ends at once and a frame makes no runtime calls.
    View->Run();
    View->RenderFrame();
    EXPECT_EQ(View->lastFrameTime, 0.0);
    EXPECT_EQ(View->GetMeasurementResultFlag(), 0);
}

TEST_F(HMDViewTest, CurrentViewIsClearedWhenTheViewGoes)
{
    OpenHeadset();
    MakeView(HMDView::ModeDemo);
    EXPECT_EQ(HMDView::CurrentView, View.get());
    View.reset();
    EXPECT_EQ(HMDView::CurrentView, nullptr);
    // A late callback from the runtime finds no view instead of a dead one.
    HMDViewPostDistortionCallback(nullptr);

    MakeView(HMDView::ModeMeasure);
    EXPECT_EQ(HMDView::CurrentView, View.get());
    View.reset();
    EXPECT_EQ(HMDView::CurrentView, nullptr);
}

// ------------------------------------------------------------------- frame

// The runtime's end of frame presents; the loop must not swap again, and
// the render device's own X connection, which the runtime keeps, must not
// collect an error per frame. Saving the view's context around the frame
// asks nothing of GLX.
TEST_F(HMDViewTest, EachFrameIsPresentedOnceOnTheDisplayItsContextIsCurrentOn)
{
    OpenHeadset();
    MakeView(HMDView::ModeDemo);
    ASSERT_TRUE(View->HasRenderDevice());
    View->makeCurrent();
    _XDisplay* renderDisplay = ViewTest::RendererDisplay(Window->GetHmd());
    ASSERT_NE(renderDisplay, nullptr);

    int errors = -1, visualQueries = -1;
    ViewTest::Swaps swaps;
    {
        TAV::Display::ScopedXErrorTrap trap(renderDisplay);
        View->ShowFrame(); // the first one may still make the runtime's contexts
        ViewTest::TakeSwaps();
        ViewTest::StartCountingVisualQueries();
        for (int i = 0; i < 5; ++i)
            View->ShowFrame();
        visualQueries = ViewTest::StopCountingVisualQueries();
        swaps = ViewTest::TakeSwaps();
        errors = trap.ErrorCount();
    }
    EXPECT_EQ(swaps.Count, 5);
    EXPECT_EQ(swaps.OnOtherDisplay, 0);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(visualQueries, 0);
}

// Where the runtime could not set up its rendering, its end of frame
// presents nothing: the view then presents each frame itself.
TEST_F(HMDViewTest, FramesAreStillPresentedWhenTheRuntimeCannotRender)
{
    OpenHeadset();
    MakeView(HMDView::ModeDemo);
    ASSERT_TRUE(View->HasRenderDevice());
    View->makeCurrent();
    // What a failed set-up leaves: no rendering in the runtime, and the view
    // told so by the set-up's result.
    tavHmd_ConfigureRendering(Window->GetHmd(), nullptr, 0, nullptr, nullptr);
    View->runtimePresents = false;

    ViewTest::TakeSwaps();
    for (int i = 0; i < 3; ++i)
        View->ShowFrame();
    const ViewTest::Swaps swaps = ViewTest::TakeSwaps();
    EXPECT_EQ(swaps.Count, 3);
    EXPECT_EQ(swaps.OnOtherDisplay, 0);
}

TEST_F(HMDViewTest, MeasurementLineAndMarkerAreDrawnOverTheDistortedFrame)
{
    OpenHeadset({"--desktop-display"});
    MakeView(HMDView::ModeMeasure);
    ASSERT_TRUE(View->HasRenderDevice());
    ASSERT_EQ(View->GetState(), HMDView::StateMeasure);
    int w = 0, h = 0;
    View->GetScreenSize(&w, &h);
    ASSERT_EQ(w, View->width());
    ASSERT_EQ(h, View->height());
    View->lineLO = 200;
    View->lineLI = 800;
    View->lineRI = 1100;
    View->lineRO = 1700;

    const struct
    {
        int step;
        int lineX;   // a column inside the green line
        int besideX; // a column just outside it
        int markerX; // a column inside the white marker
    } cases[] = {
        {3, 197, 203, 245},
        {4, 803, 797, 755},
        {5, 1097, 1103, 1145},
        {6, 1703, 1697, 1655},
    };
    const int c = h / 2;
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.step);
        View->measureStep = k.step;
        View->RenderFrame();
        View->makeCurrent();
        const ViewTest::Pixel line = ViewTest::ReadBackPixel(k.lineX, h / 4, h);
        EXPECT_EQ(line.R, 0);
        EXPECT_EQ(line.G, 255);
        EXPECT_EQ(line.B, 0);
        const ViewTest::Pixel beside = ViewTest::ReadBackPixel(k.besideX, h / 4, h);
        EXPECT_FALSE(beside.IsLineGreen());
        const ViewTest::Pixel marker = ViewTest::ReadBackPixel(k.markerX, c, h);
        EXPECT_EQ(marker.R, 255);
        EXPECT_EQ(marker.G, 255);
        EXPECT_EQ(marker.B, 255);
        const ViewTest::Pixel offMarker = ViewTest::ReadBackPixel(k.markerX, c + 4, h);
        EXPECT_FALSE(offMarker.R == 255 && offMarker.G == 255 && offMarker.B == 255);
    }

    // Before the lines (step 2) nothing green is drawn there.
    View->measureStep = 2;
    View->RenderFrame();
    View->makeCurrent();
    const ViewTest::Pixel none = ViewTest::ReadBackPixel(197, h / 4, h);
    EXPECT_FALSE(none.IsLineGreen());
}

TEST_F(HMDViewTest, WithoutADesktopDisplayTheLineIsScaledOntoTheHalfSizeWindow)
{
    OpenHeadset();
    MakeView(HMDView::ModeMeasure);
    ASSERT_TRUE(View->HasRenderDevice());
    int w = 0, h = 0;
    View->GetScreenSize(&w, &h);
    ASSERT_EQ(1920, w);
    ASSERT_EQ(960, View->width());
    ASSERT_EQ(540, View->height());
    View->lineLO = 200;
    View->lineLI = 800;
    View->lineRI = 1100;
    View->lineRO = 1700;

    // Window columns: the line is 5 screen pixels wide, 2.5 here.
    const struct
    {
        int step;
        int lineX;     // inside the line
        int besideX;   // just outside it
        int unscaledX; // where the line would be at screen scale (-1: off the window)
    } cases[] = {
        {3, 98, 101, 197},
        {4, 400, 398, 803},
        {5, 548, 551, -1},
        {6, 850, 848, -1},
    };
    const int wh = View->height();
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.step);
        View->measureStep = k.step;
        View->RenderFrame();
        View->makeCurrent();
        for (int y : {wh / 4, wh * 3 / 4})
        {
            const ViewTest::Pixel line = ViewTest::ReadBackPixel(k.lineX, y, wh);
            EXPECT_EQ(line.R, 0);
            EXPECT_EQ(line.G, 255);
            EXPECT_EQ(line.B, 0);
        }
        const ViewTest::Pixel beside = ViewTest::ReadBackPixel(k.besideX, wh / 4, wh);
        EXPECT_FALSE(beside.IsLineGreen());
        if (k.unscaledX >= 0)
        {
            const ViewTest::Pixel unscaled = ViewTest::ReadBackPixel(k.unscaledX, wh / 4, wh);
            EXPECT_FALSE(unscaled.IsLineGreen());
        }
    }
}

TEST_F(HMDViewTest, OverlayPlacesLinesBannerAndRotation)
{
    OpenHeadset();
    MakeView(HMDView::ModeMeasure);
    ASSERT_TRUE(View->HasRenderDevice());
    RecordingDevice* rec = RecordDrawing();
    TAV::Ptr<TAV::Render::ShaderFill> banner = *rec->CreateTextureFill(nullptr, false);
    View->pHeadsUpFill = banner;
    View->directScreenWidth = 1920;
    View->directScreenHeight = 1080;
    View->lineLO = 100;
    View->lineRO = 1800;

    const struct
    {
        bool rotated;
        int step;
        float line[4];   // left, top, right, bottom as drawn
        float marker[4];
    } cases[] = {
        {false, 3, {95, 0, 100, 1079}, {130, 539, 160, 541}},
        {false, 6, {1800, 0, 1805, 1079}, {1740, 539, 1770, 541}},
        // Rotated: (l, t, r, b) goes to (t, W - r, b, W - l).
        {true, 3, {0, 1820, 1079, 1825}, {539, 1760, 541, 1790}},
        {true, 6, {0, 115, 1079, 120}, {539, 150, 541, 180}},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::string(k.rotated ? "rotated " : "") + std::to_string(k.step));
        View->rotatedDisplay = k.rotated;
        View->measureStep = k.step;
        rec->ClearLog();
        rec->WidgetCalls.clear();
        View->DrawPostDistortionOverlay();

        ASSERT_EQ(rec->WidgetCalls.size(), 3u);
        // Direct mode: the heads-up banner centred at the top.
        EXPECT_EQ(rec->WidgetCalls[0].op, "RenderFillRect");
        EXPECT_EQ(rec->WidgetCalls[0].left, 830.0f);
        EXPECT_EQ(rec->WidgetCalls[0].top, 10.0f);
        EXPECT_EQ(rec->WidgetCalls[0].right, 1090.0f);
        EXPECT_EQ(rec->WidgetCalls[0].bottom, 60.0f);
        const auto& line = rec->WidgetCalls[1];
        EXPECT_EQ(line.op, "FillRect");
        EXPECT_EQ(line.c, TAV::Color(0, 255, 0, 255));
        EXPECT_EQ(line.left, k.line[0]);
        EXPECT_EQ(line.top, k.line[1]);
        EXPECT_EQ(line.right, k.line[2]);
        EXPECT_EQ(line.bottom, k.line[3]);
        const auto& marker = rec->WidgetCalls[2];
        EXPECT_EQ(marker.c, TAV::Color(255, 255, 255, 255));
        EXPECT_EQ(marker.left, k.marker[0]);
        EXPECT_EQ(marker.top, k.marker[1]);
        EXPECT_EQ(marker.right, k.marker[2]);
        EXPECT_EQ(marker.bottom, k.marker[3]);
        // The pixel projection covers the screen, exchanged when rotated,
        // and lands on the whole window, here half the screen's size.
        const float across = k.rotated ? 1080.0f : 1920.0f;
        EXPECT_FLOAT_EQ(rec->AppliedProjection.M[0][0], 2.0f / across);
        const std::string windowViewport =
            "SetViewport 0 0 " + std::to_string(View->width()) + " " + std::to_string(View->height());
        EXPECT_NE(std::find(rec->Calls.begin(), rec->Calls.end(), windowViewport), rec->Calls.end());
    }

    // Outside the line steps only the banner is drawn.
    View->rotatedDisplay = false;
    View->measureStep = 2;
    rec->WidgetCalls.clear();
    View->DrawPostDistortionOverlay();
    EXPECT_EQ(rec->WidgetCalls.size(), 1u);
    RestoreDrawing();
}

// ------------------------------------------------------------------- fades

TEST_F(HMDViewTest, StateFadeDarkensSwitchesAtItsMiddleAndStops)
{
    OpenHeadset();
    MakeView(HMDView::ModeDemo);
    ASSERT_EQ(View->GetState(), HMDView::StateDemoStanding);
    RecordingDevice* rec = RecordDrawing();

    View->SetState(HMDView::StateDemoSeated, false);
    ASSERT_TRUE(View->IsStateFading());
    EXPECT_EQ(View->GetState(), HMDView::StateDemoStanding);

    const struct
    {
        qint64 ms;
        int alpha;
        int state;
        bool fading;
    } cases[] = {
        {0, 0, 3, true},      {125, 127, 3, true}, {250, 255, 3, true}, {251, 253, 2, true},
        {375, 127, 2, true},  {499, 1, 2, true},   {500, 0, 2, false},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.ms);
        rec->WidgetCalls.clear();
        View->UpdateStateFade(k.ms);
        ASSERT_EQ(rec->WidgetCalls.size(), 1u);
        const auto& dark = rec->WidgetCalls[0];
        EXPECT_EQ(dark.op, "FillRect");
        EXPECT_EQ(dark.c.R, 0);
        EXPECT_EQ(int(dark.c.A), k.alpha);
        // The whole eye target (entering the seated state re-made it).
        EXPECT_EQ(dark.right, float(View->pEyeTarget->GetWidth() - 1));
        EXPECT_EQ(dark.bottom, float(View->pEyeTarget->GetHeight() - 1));
        EXPECT_EQ(View->GetState(), k.state);
        EXPECT_EQ(View->IsStateFading(), k.fading);
    }
    // Entering the seated state at the middle started the demo.
    EXPECT_TRUE(View->demoStarted);
    RestoreDrawing();
}

TEST_F(HMDViewTest, PanelFadeFadesTheInstructionsAndShowsTheStepAtItsMiddle)
{
    OpenHeadset();
    MakeView(HMDView::ModeMeasure);
    View->GoToMeasureStep(0, false);
    View->GoToMeasureStep(4, true);
    ASSERT_TRUE(View->IsPanelFading());

    const struct
    {
        qint64 ms;
        int alpha;
        int step;
        bool fading;
    } cases[] = {
        {0, 255, 0, true}, {125, 127, 0, true}, {250, 0, 0, true},
        {251, 1, 4, true}, {375, 127, 4, true}, {500, 255, 4, false},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.ms);
        View->UpdatePanelFade(k.ms);
        EXPECT_EQ(int(View->measureLabel.GetTextColor().A), k.alpha);
        EXPECT_EQ(View->measureStep, k.step);
        EXPECT_EQ(View->IsPanelFading(), k.fading);
    }
}

TEST_F(HMDViewTest, FadesRunInsideTheFrameUntilTheyEnd)
{
    OpenHeadset();
    MakeView(HMDView::ModeDemo);
    View->SetState(HMDView::StateDemoSeated, false);
    ASSERT_TRUE(View->IsStateFading());
    // Frames keep the fade going until its clock has run out; the state
    // has switched by then.
    ASSERT_TRUE(AppTest::WaitFor([this] {
        View->RenderFrame();
        return !View->IsStateFading();
    }, 10000, 5));
    EXPECT_EQ(View->GetState(), HMDView::StateDemoSeated);
}

// ------------------------------------------------------------------- input

TEST_F(HMDViewTest, PointerEventsReachTheCurrentStatesPanelInPanelUnits)
{
    OpenHeadset({"--desktop-display"});
    ListenerProbe listener;
    MakeView(HMDView::ModeMeasure);
    View->measurePanel.AddListener(&listener);
    View->demoPanel.AddListener(&listener);
    const float w = float(View->width()), h = float(View->height());

    // Measurement: y is mapped onto -1 .. 1 like x (both points miss the widgets).
    SendMouse(View.get(), QEvent::MouseMove, QPointF(w * 0.25, h * 0.25), Qt::NoButton);
    SendMouse(View.get(), QEvent::MouseButtonPress, QPointF(w * 0.875, h * 0.875), Qt::LeftButton);
    ASSERT_EQ(listener.Events.size(), 2u);
    EXPECT_EQ(listener.Events[0].Type, TAV::Render::MouseEvent::Move);
    EXPECT_NEAR(listener.Events[0].X, -0.5f, 1e-3f);
    EXPECT_NEAR(listener.Events[0].Y, -0.5f, 1e-3f);
    EXPECT_EQ(listener.Events[1].Type, TAV::Render::MouseEvent::Press);
    EXPECT_NEAR(listener.Events[1].X, 0.75f, 1e-3f);
    EXPECT_NEAR(listener.Events[1].Y, 0.75f, 1e-3f);
    EXPECT_EQ(listener.Events[1].Button, int(Qt::LeftButton));
    EXPECT_NEAR(View->cursorX, 0.75f, 1e-3f);
    EXPECT_NEAR(View->cursorY, 0.75f, 1e-3f);

    // Demo: the demo panel takes y from 0 at the top to 1 at the bottom.
    View->SetState(HMDView::StateDemoStanding, true);
    listener.Events.clear();
    SendMouse(View.get(), QEvent::MouseMove, QPointF(w * 0.25, h * 0.25), Qt::NoButton);
    ASSERT_EQ(listener.Events.size(), 1u);
    EXPECT_EQ(listener.Events[0].Type, TAV::Render::MouseEvent::Move);
    EXPECT_NEAR(listener.Events[0].X, -0.5f, 1e-3f);
    EXPECT_NEAR(listener.Events[0].Y, 0.25f, 1e-3f);

    // Entering shows the scene's own cursor, leaving hides it; both reach the panel.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(View.get(), &enter);
    EXPECT_TRUE(View->cursorVisible);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(View.get(), &leave);
    EXPECT_FALSE(View->cursorVisible);
    ASSERT_EQ(listener.Events.size(), 3u);
    EXPECT_EQ(listener.Events[1].Type, TAV::Render::MouseEvent::Enter);
    EXPECT_EQ(listener.Events[2].Type, TAV::Render::MouseEvent::Leave);
    View.reset();
}

TEST_F(HMDViewTest, HeldArrowRepeatsUntilTheLeftButtonIsReleased)
{
    OpenHeadset();
    MakeView(HMDView::ModeMeasure);
    const TAV::Render::MouseEvent press(TAV::Render::MouseEvent::Press, 0, 0, 1);

    View->OnComponentEvent(&View->measureLeftButton, &press);
    EXPECT_EQ(View->repeatDirection, -1);
    ASSERT_TRUE(View->repeatTimer->isActive());
    EXPECT_EQ(View->repeatTimer->interval(), 100);

    // Another button's release does not end the repeat.
    SendMouse(View.get(), QEvent::MouseButtonRelease, QPointF(10, 10), Qt::RightButton);
    EXPECT_TRUE(View->repeatTimer->isActive());
    SendMouse(View.get(), QEvent::MouseButtonRelease, QPointF(10, 10), Qt::LeftButton);
    EXPECT_FALSE(View->repeatTimer->isActive());
    EXPECT_EQ(View->repeatDirection, 0);

    View->OnComponentEvent(&View->measureRightButton, &press);
    EXPECT_EQ(View->repeatDirection, 1);
    EXPECT_TRUE(View->repeatTimer->isActive());
    // A press elsewhere starts no repeat of its own.
    SendMouse(View.get(), QEvent::MouseButtonRelease, QPointF(10, 10), Qt::LeftButton);
    View->OnComponentEvent(&View->measureNextButton, &press);
    EXPECT_EQ(View->repeatDirection, 0);
    EXPECT_FALSE(View->repeatTimer->isActive());
}

TEST_F(HMDViewTest, EnterGivesTheFocusAndLeaveTakesItBack)
{
    OpenHeadset();
    MakeView(HMDView::ModeMeasure);
    TAV::Render::Button& button = View->measureCloseButton;
    const TAV::Render::MouseEvent enter(TAV::Render::MouseEvent::Enter, 0, 0);
    const TAV::Render::MouseEvent leave(TAV::Render::MouseEvent::Leave, 0, 0);
    ASSERT_FALSE(button.IsFocused());

    View->OnComponentEvent(&button, &enter);
    EXPECT_TRUE(button.IsFocused());
    View->OnComponentEvent(&View->measureNextButton, &leave); // not the focused one
    EXPECT_TRUE(button.IsFocused());
    View->OnComponentEvent(&button, &leave);
    EXPECT_FALSE(button.IsFocused());

    // "< Prev" is hidden at the first step and cannot take the focus.
    ASSERT_FALSE(View->measurePrevButton.IsVisible());
    View->OnComponentEvent(&View->measurePrevButton, &enter);
    EXPECT_FALSE(View->measurePrevButton.IsFocused());
}

TEST_F(HMDViewTest, EscapeClosesAViewOfEitherMode)
{
    OpenHeadset();
    for (int mode : {int(HMDView::ModeMeasure), int(HMDView::ModeDemo)})
    {
        SCOPED_TRACE(mode);
        MakeView(mode);
        SendKey(View.get(), Qt::Key_A); // ignored
        EXPECT_FALSE(View->IsClosed());
        SendKey(View.get(), Qt::Key_Escape);
        EXPECT_TRUE(View->IsClosed());
        View.reset();
    }
}

// --------------------------------------------------------------- the body

TEST_F(HMDViewTest, ViewMatrixLooksFromTheEyeThroughTheBody)
{
    OpenHeadset();
    MakeView(HMDView::ModeDemo);
    View->player.BodyPos = TAV::Vector3f(1.0f, 1.5f, 2.0f);
    View->player.BodyYaw = float(M_PI / 2); // body turned left

    tavPosef pose = {};
    pose.Orientation.w = 1.0f;
    pose.Position = {0.1f, 0.0f, 0.0f};
    // Real eye 0.1 m right of the centre; turned with the body it sits at
    // -z of the body: the world eye is (1, 1.5, 1.9), looking along -x.
    const TAV::Matrix4f world = View->ComputeViewMatrix(pose, true);
    const TAV::Vector3f eyeInView = world.Transform(TAV::Vector3f(1.0f, 1.5f, 1.9f));
    EXPECT_NEAR(eyeInView.Length(), 0.0f, 1e-5f);
    const TAV::Vector3f ahead = world.Transform(TAV::Vector3f(0.0f, 1.5f, 1.9f));
    EXPECT_NEAR(ahead.x, 0.0f, 1e-5f);
    EXPECT_NEAR(ahead.y, 0.0f, 1e-5f);
    EXPECT_NEAR(ahead.z, -1.0f, 1e-5f);

    // Not through the body: the real pose only.
    const TAV::Matrix4f head = View->ComputeViewMatrix(pose, false);
    const TAV::Vector3f eye = head.Transform(TAV::Vector3f(0.1f, 0.0f, 0.0f));
    EXPECT_NEAR(eye.Length(), 0.0f, 1e-6f);
    const TAV::Vector3f up = head.Transform(TAV::Vector3f(0.1f, 1.0f, 0.0f));
    EXPECT_NEAR(up.y, 1.0f, 1e-6f);
}

TEST(ScenePlayer, MoveKeysSetAndClearTheirBits)
{
    ScenePlayer player;
    EXPECT_FLOAT_EQ(player.BodyPos.y, 1.61f);
    const struct { int key; TAV::UInt8 ScenePlayer::*field; TAV::UInt8 bit; } cases[] = {
        {'W', &ScenePlayer::MoveForward, 1}, {'S', &ScenePlayer::MoveBack, 1},
        {'A', &ScenePlayer::MoveLeft, 1},    {'D', &ScenePlayer::MoveRight, 1},
        {197, &ScenePlayer::MoveForward, 2}, {199, &ScenePlayer::MoveBack, 2},
        {196, &ScenePlayer::MoveLeft, 2},    {198, &ScenePlayer::MoveRight, 2},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.key);
        EXPECT_TRUE(player.HandleMoveKey(k.key, true));
        EXPECT_EQ(player.*k.field & k.bit, k.bit);
    }
    EXPECT_EQ(player.MoveForward, 3);
    EXPECT_TRUE(player.HandleMoveKey('W', false));
    EXPECT_EQ(player.MoveForward, 2);
    EXPECT_FALSE(player.HandleMoveKey('Q', true));
}

// ------------------------------------------------------------ main window

TEST_F(HMDViewTest, ProfileChangesReachTheOpenView)
{
    OpenHeadset();
    TAV::Profile* profile = Window->GetCurrentProfile();
    ASSERT_NE(profile, nullptr);
    float offsetBefore = 0, offsetAfter = 0, standingY = 0, seatedY = 0;
    int ticks = 0;
    LoopProbe probe([&] {
        HMDView* view = Window->GetHMDView();
        if (!view || ++ticks != 3)
            return;
        offsetBefore = view->eyeOrthoProjection[0].M[0][3];
        standingY = view->player.BodyPos.y;
        Window->SetIPD(70.0); // through the main window, as the advanced dialog does
        offsetAfter = view->eyeOrthoProjection[0].M[0][3];
        view->SetState(HMDView::StateDemoSeated, true);
        seatedY = view->player.BodyPos.y;
        view->close();
    });
    Window->ShowHMDView(ConfigWnd::ViewDemoScene);

    EXPECT_NE(offsetBefore, offsetAfter);
    const float eyeHeight = profile->GetFloatValue("EyeHeight", 1.675f);
    const float playerHeight = profile->GetFloatValue("PlayerHeight", 1.778f);
    EXPECT_FLOAT_EQ(standingY, eyeHeight);
    EXPECT_FLOAT_EQ(seatedY, eyeHeight - 0.5f * playerHeight + 0.47f);
}

TEST_F(HMDViewTest, CompletedMeasurementIsCheckedAndStoredOnlyInMeasurementMode)
{
    OpenHeadset();
    TAV::Profile* profile = Window->GetCurrentProfile();
    ASSERT_NE(profile, nullptr);
    const float ipdBefore = profile->GetFloatValue("IPD", 0.0f);

    for (int mode : {int(ConfigWnd::ViewDemoScene), int(ConfigWnd::ViewEyeMeasurement)})
    {
        SCOPED_TRACE(mode);
        LoopProbe probe([&] {
            HMDView* view = Window->GetHMDView();
            if (!view)
                return;
            view->measurementResult.EyeLeft.NoseToPupil = 0.031f;
            view->measurementResult.EyeRight.NoseToPupil = 0.033f;
            view->measurementResult.EyeLeft.Relief = 0.012f;
            view->measurementResult.EyeRight.Relief = 0.013f;
            view->measurementResult.LensToPlate = 0.01965f;
            view->measurementResultFlag = 1;
            view->close();
        });
        EXPECT_EQ(Window->ShowHMDView(mode), 1);
        if (mode == ConfigWnd::ViewDemoScene)
        {
            EXPECT_FLOAT_EQ(profile->GetFloatValue("IPD", 0.0f), ipdBefore);
        }
    }
    EXPECT_FLOAT_EQ(profile->GetFloatValue("IPD", 0.0f), 0.064f);
    float nose[2] = {}, plate[2] = {};
    ASSERT_EQ(profile->GetFloatValues("EyeToNoseDist", nose, 2), 2);
    ASSERT_EQ(profile->GetFloatValues("MaxEyeToPlateDist", plate, 2), 2);
    EXPECT_FLOAT_EQ(nose[0], 0.031f);
    EXPECT_FLOAT_EQ(nose[1], 0.033f);
    EXPECT_FLOAT_EQ(plate[0], 0.012f + 0.01965f);
    EXPECT_FLOAT_EQ(plate[1], 0.013f + 0.01965f);
    EXPECT_NEAR(Window->GetAdvancedDlg()->ui.IPDSpin->value(), 64.0, 1e-3);
}

TEST_F(HMDViewTest, MeasurementOnAnUnsupportedHeadsetTypeSaysSo)
{
    OpenHeadset({"--hmd-type", "9"});
    ModalAnswerer answers({QMessageBox::Ok});
    EXPECT_EQ(Window->ShowHMDView(ConfigWnd::ViewEyeMeasurement), 0);
    ASSERT_EQ(answers.Boxes.size(), 1u);
    EXPECT_EQ(answers.Boxes[0].Title, "Eye Measurement");
    EXPECT_EQ(answers.Boxes[0].Text, "The eye measurement is not supported for this headset type.");
    EXPECT_EQ(Window->GetHMDView(), nullptr);
}

TEST_F(HMDViewTest, ClosingTheMainWindowClosesTheViewFirst)
{
    OpenHeadset();
    bool viewClosedFirst = false;
    LoopProbe probe([&] {
        HMDView* view = Window->GetHMDView();
        if (!view)
            return;
        Window->OnShutdown();
        viewClosedFirst = view->IsClosed() && Window->isVisible();
    });
    Window->ShowHMDView(ConfigWnd::ViewDemoScene);
    EXPECT_TRUE(viewClosedFirst);
    EXPECT_EQ(Window->GetHMDView(), nullptr);
    EXPECT_TRUE(Window->IsClosing());
    EXPECT_FALSE(Window->isVisible());
}
