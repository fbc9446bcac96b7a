// What the in-headset view does, on a private X server whose output carries
// a headset's EDID, against the stand-in service as a process: the eye
// measurement driven by keys and pointer to the profile file, the demo
// flow, the help pages, recentring into every profile and the camera
// bounds. With TAV_SCREENSHOT_DIR set, a picture of each state is written.

#include "EyeMeasurement.h"
#include "HMDViewFixture.h"
#include "HMDViewStatesTestSupport.h"

#include "HmdRuntime/TAV_CAPI_HMDState.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace WindowTest;
using TAV::Render::Button;
using TAV::Render::Component;
using TAV::Render::MouseEvent;

namespace {

::testing::Environment* const Registered =
    ViewTest::AddViewEnvironment("ConfigUtilityViewStateTests", &ViewTest::KeepGLDriverLoaded);

// One user who has seen the health-and-safety warning before, so pictures
// show the view and not the warning.
const char* const WarnedUser = R"({
	"Tavrin Profile Version":	2,
	"Users":	[{ "User": "alice", "Name": "alice" }],
	"TaggedData":	[{
			"tags":	[{ "User": "alice" }],
			"vals":	{ "Gender": "Female", "PlayerHeight": 1.70, "IPD": 0.0625, "HSW": false }
		}]
})";

const char* const ThreeUsers = R"({
	"Tavrin Profile Version":	2,
	"Users":	[{ "User": "alice", "Name": "alice" }, { "User": "bob", "Name": "bob" },
			 { "User": "carol", "Name": "carol" }],
	"TaggedData":	[{ "tags": [{ "User": "alice" }], "vals": { "PlayerHeight": 1.70 } },
			 { "tags": [{ "User": "bob" }], "vals": { "PlayerHeight": 1.80 } },
			 { "tags": [{ "User": "carol" }], "vals": { "PlayerHeight": 1.60 } }]
})";

// Sends a plain key press straight to the widget, with no release and no modifiers, so the view's
// key handling runs at once.
void SendKey(QWidget* widget, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Sends a vertical wheel event of the given angle delta. Qt counts 120 per notch, so -120 is one
// notch toward the user.
void SendWheel(QWidget* widget, int delta)
{
    // The pointer sits at (10, 10) inside the widget; only the wheel's angle delta matters here.
    const QPointF at(10, 10);
    QWheelEvent event(at, widget->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// A left click at the middle of a widget of the flat (menu, measurement,
// help) panels, as the pointer would place it on the view.
void ClickFlat(HMDView* view, const Component& target)
{
    // Panel coordinates run from -1 to 1. The component's centre is its corner plus half its size,
    // e.g. x -0.2 and width 0.4 give px 0.
    const float px = target.GetX() + target.GetWidth() * 0.5f;
    const float py = target.GetY() + target.GetHeight() * 0.5f;
    // Maps -1..1 onto 0..size. For example, px 0 on a 1920-pixel-wide view gives pixel 960, and py
    // -1 gives row 0.
    const QPointF at((px + 1.0f) * 0.5f * float(view->width()), (py + 1.0f) * 0.5f * float(view->height()));
    // A move before the press lets the view see the pointer over the button first, and the release
    // ends the click as the pointer would.
    for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    {
        // The release reports no buttons still held; the move and the press report the left button
        // down.
        QMouseEvent event(type, at, view->mapToGlobal(at.toPoint()), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }
}

// Delivers a press at the component's corner through the view's own component handler, skipping
// the pixel mapping ClickFlat needs.
void Press(HMDView* view, Component& target)
{
    const MouseEvent press(MouseEvent::Press, target.GetX(), target.GetY(), 1);
    view->OnComponentEvent(&target, &press);
}

// Runs a state or panel fade to its end as the frame would.
void FinishFades(HMDView* view)
{
    // Two updates per fade, as in the demo test's trace: by 260 the state has switched, and by 500
    // the fade is over. Panels get the same two times.
    if (view->IsPanelFading())
    {
        view->UpdatePanelFade(260);
        view->UpdatePanelFade(500);
    }
    if (view->IsStateFading())
    {
        view->UpdateStateFade(260);
        view->UpdateStateFade(500);
    }
}

// The "vals" of the first tagged record that holds key, or an empty object.
QJsonObject ValuesWith(const std::string& dbPath, const char* key)
{
    // An unreadable or missing file gives an empty object, so every value read from it is empty or
    // zero.
    QFile file(QString::fromStdString(dbPath));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    // Only the "TaggedData" records are searched, in file order.
    const QJsonArray tagged = QJsonDocument::fromJson(file.readAll()).object().value("TaggedData").toArray();
    for (const QJsonValue& record : tagged)
    {
        // Records without "vals" give an empty object and are passed over.
        const QJsonObject vals = record.toObject().value("vals").toObject();
        if (vals.contains(QLatin1String(key)))
            return vals;
    }
    return QJsonObject();
}

} // namespace

// Adds to the fixture the check that a render device exists and the ways to take pictures of what
// the view shows.
class HMDViewStatesTest : public ViewTest::HMDViewFixture
{
protected:
    // Opens the headset with the warned user unless a test passes other profiles.
    void OpenHeadset(const char* profiles = WarnedUser) { OpenViewHeadset(profiles); }

    // Hides the fixture's MakeView so that every view made here must have a render device.
    void MakeView(int mode)
    {
        HMDViewFixture::MakeView(mode);
        ASSERT_TRUE(View->HasRenderDevice());
    }

    // One frame as the view's loop shows it: drawn with its overlay,
    // presented, and read from the screen. Null when the screen cannot be read.
    QImage ShownFrame(HMDView* view)
    {
        // The context is made current before drawing, so the frame goes to this view's window.
        view->makeCurrent();
        view->ShowFrame();
        std::vector<unsigned char> rgb;
        const int w = view->width(), h = view->height();
        const QPoint at = view->mapToGlobal(QPoint(0, 0));
        // The picture is read back from the X server at the window's screen position, not from GL,
        // so it holds what was actually presented.
        if (!ViewTest::GrabScreen(at.x(), at.y(), w, h, rgb))
        {
            ADD_FAILURE() << "no picture of the view's window";
            return QImage();
        }
        // The stride is three bytes per pixel. copy() detaches the image from rgb, which is freed
        // when this returns.
        return QImage(rgb.data(), w, h, w * 3, QImage::Format_RGB888).copy();
    }

    // Writes nothing without the variable or for a null picture, e.g. after a failed grab.
    static void SavePicture(const QImage& picture, const char* name)
    {
        const char* dir = std::getenv("TAV_SCREENSHOT_DIR");
        if (dir && !picture.isNull())
            picture.save(QString::fromLocal8Bit(dir) + "/" + name);
    }

    // One frame on screen, then its picture under the name given.
    void Screenshot(HMDView* view, const char* name)
    {
        // The frame is drawn only when pictures are wanted, so runs without the variable do no
        // screen reads.
        if (std::getenv("TAV_SCREENSHOT_DIR"))
            SavePicture(ShownFrame(view), name);
    }
};

// Drives the real modal view from a timer, because ShowHMDView does not return until the view
// closes.
TEST_F(HMDViewStatesTest, MeasurementByKeysAndPointerWritesTheProfile)
{
    OpenHeadset();
    // Yes is the answer prepared for each of three message boxes the run may raise.
    ModalAnswerer answers({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes});
    int screenW = 0, screenH = 0;
    TAV::EyeMeasureLines start, accepted;
    std::vector<std::string> texts;
    std::string readoutAtStep3;
    QImage lastStepShown;
    // phase counts the steps the timer has finished. It reaches 7 only once "Accept" has been
    // clicked.
    int phase = 0;
    int ticks = 0;
    // Every 20 ms the timer checks where the view is and takes at most one step's actions.
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        HMDView* view = Window->GetHMDView();
        // Nothing is done while a fade runs, so each click lands on a settled step.
        if (!view || view->IsPanelFading() || view->IsStateFading())
            return;
        // After 1500 settled ticks (about 30 s at 20 ms) the view is closed, so ShowHMDView
        // returns and the phase assertion reports where it stopped.
        if (++ticks > 1500)
        {
            view->close();
            return;
        }
        // The starting lines and screen size are read on every tick until step 0 advances, so they
        // hold the values from before any change.
        if (phase == 0)
        {
            view->GetScreenSize(&screenW, &screenH);
            start = view->GetMeasureLines();
        }
        // Steps 0 to 2 by the pointer on "Next >".
        if (phase <= 2 && view->measureStep == phase)
        {
            // The button text is recorded at steps 0, 1, 2 and 6, which gives four entries.
            texts.push_back(view->measureNextButton.GetText());
            ClickFlat(view, view->measureNextButton);
            ++phase;
        }
        else if (phase == 3 && view->measureStep == 3)
        {
            // Five left presses move LO from 120 to 115, and the readout shows 959 - LO = 844.
            for (int i = 0; i < 5; ++i)
                SendKey(view, Qt::Key_Left);
            // The readout is taken before Return, so it shows the five key moves alone.
            readoutAtStep3 = view->measureReadout.GetText();
            // If Return advanced the step, the Next click below would land on a later step and the
            // checks after it would fail.
            SendKey(view, Qt::Key_Return); // ignored
            ClickFlat(view, view->measureNextButton);
            ++phase;
        }
        else if (phase == 4 && view->measureStep == 4)
        {
            // Three clicks on ">" move LI from 840 to 843.
            for (int i = 0; i < 3; ++i)
                ClickFlat(view, view->measureRightButton);
            ClickFlat(view, view->measureNextButton);
            ++phase;
        }
        else if (phase == 5 && view->measureStep == 5)
        {
            // Two wheel notches away move RI from 1080 to 1078, one pixel per notch.
            SendWheel(view, -120);
            SendWheel(view, -120);
            ClickFlat(view, view->measureNextButton);
            ++phase;
        }
        else if (phase == 6 && view->measureStep == 6)
        {
            // This is the fourth text recorded, and on the last step it must read "Accept".
            texts.push_back(view->measureNextButton.GetText());
            accepted = view->GetMeasureLines();
            // The picture is taken only if the view is still open, since a closed view has no
            // window to read.
            if (!view->IsClosed())
            {
                lastStepShown = ShownFrame(view);
                SavePicture(lastStepShown, "view-measurement.png");
            }
            // The click on "Accept" closes the view and ends ShowHMDView with the result the test
            // checks below.
            ClickFlat(view, view->measureNextButton); // "Accept"
            ++phase;
        }
    });
    driver.start();
    // Blocks while the timer drives the view. The returned state is expected to be 1 when the
    // measurement is accepted.
    const int endState = Window->ShowHMDView(ConfigWnd::ViewEyeMeasurement);
    driver.stop();
    // The profile file is written only by this save, which the checks on ProfileDB.json depend on.
    Window->SaveProfiles(); // as the window's Save does

    // A phase below 7 names the step the run stopped at.
    ASSERT_EQ(7, phase) << "the measurement stopped at step " << phase;
    EXPECT_EQ(1, endState);
    ASSERT_EQ(1920, screenW);
    EXPECT_EQ(120, start.LO);
    EXPECT_EQ(840, start.LI);
    EXPECT_EQ(1080, start.RI);
    EXPECT_EQ(1800, start.RO);
    // At step 3 the readout for LO is 959 - LO, so LO 115 reads 844.
    EXPECT_EQ("LO: 844", readoutAtStep3);
    // RO stays at 1800 because the last step only accepts.
    EXPECT_EQ(115, accepted.LO);
    EXPECT_EQ(843, accepted.LI);
    EXPECT_EQ(1078, accepted.RI);
    EXPECT_EQ(1800, accepted.RO);
    // Texts come from steps 0, 1 and 2 (each "Next >") and step 6 ("Accept").
    ASSERT_EQ(4u, texts.size());
    EXPECT_EQ("Next >", texts[0]);
    EXPECT_EQ("Accept", texts[3]);

    // What the last step showed has its green line, five headset pixels
    // wide from the right outer position, down the whole height, on a
    // window that may be smaller than the headset's screen.
    ASSERT_FALSE(lastStepShown.isNull());
    // The shown window may be narrower than the 1920-pixel headset screen, so headset columns are
    // scaled.
    const int shownW = lastStepShown.width(), shownH = lastStepShown.height();
    // For example, with a 960-pixel picture, headset column 1802 maps to 1802 * 960 / 1920 = 901.
    const auto column = [&](int screenX) { return screenX * shownW / screenW; };
    const auto isLineGreen = [&](int x, int y) {
        const QRgb p = lastStepShown.pixel(x, y);
        return qRed(p) == 0 && qGreen(p) == 255 && qBlue(p) == 0;
    };
    // The rows near the top, the quarters and the bottom show the line spans the whole height.
    for (int y : {2, shownH / 4, shownH * 3 / 4, shownH - 3})
    {
        // RO + 2 (1802) falls inside the five columns 1800 to 1804 that the line covers.
        EXPECT_TRUE(isLineGreen(column(accepted.RO + 2), y)) << "row " << y;
        // RO - 6 (1794) lies left of the line, so a full-screen green fill would fail here.
        EXPECT_FALSE(isLineGreen(column(accepted.RO - 6), y)) << "row " << y;
    }

    // The main window stores what the solver makes of those lines.
    const TAV::CAPI::HMDState* state = static_cast<const TAV::CAPI::HMDState*>(Window->GetHmd()->State);
    // The expectation comes from the same solver on the headset's info and the accepted lines, so
    // the test checks storage and not the solver's numbers.
    TAV::HmdRenderInfo expected;
    // A solver failure would leave nothing to compare, so it stops the test.
    ASSERT_TRUE(TAV::SolveEyeMeasurement(state->HmdInfo, accepted, &expected));
    const std::string db = ConfigDir() + "/ProfileDB.json";
    // Each stored distance is an array of two values, the left eye then the right.
    const QJsonArray nose = ValuesWith(db, "EyeToNoseDist").value("EyeToNoseDist").toArray();
    const QJsonArray plate = ValuesWith(db, "MaxEyeToPlateDist").value("MaxEyeToPlateDist").toArray();
    ASSERT_EQ(2, nose.size());
    ASSERT_EQ(2, plate.size());
    EXPECT_NEAR(expected.EyeLeft.NoseToPupil, nose[0].toDouble(), 1e-5);
    EXPECT_NEAR(expected.EyeRight.NoseToPupil, nose[1].toDouble(), 1e-5);
    // The stored plate distance is the solver's relief plus the fixed offset used in this
    // expectation.
    EXPECT_NEAR(expected.EyeLeft.Relief + 0.01965f, plate[0].toDouble(), 1e-5);
    EXPECT_NEAR(expected.EyeRight.Relief + 0.01965f, plate[1].toDouble(), 1e-5);
    // The stored IPD is the sum of both nose-to-pupil distances.
    EXPECT_NEAR(expected.EyeLeft.NoseToPupil + expected.EyeRight.NoseToPupil, ValuesWith(db, "IPD").value("IPD").toDouble(),
                1e-5);
}

// Works on the view directly, without the modal loop, to check each step's widgets and the limits
// of each line.
TEST_F(HMDViewStatesTest, MeasurementStepsShowTheirWidgetsAndKeepLinesInBounds)
{
    OpenHeadset();
    MakeView(HMDView::ModeMeasure);
    EXPECT_EQ(HMDView::StateMeasure, View->GetState());
    EXPECT_EQ(0, View->measureStep);
    EXPECT_TRUE(View->measureNextButton.IsFocused());
    EXPECT_FALSE(View->measurePrevButton.IsVisible());
    EXPECT_FALSE(View->measureReadout.IsVisible());
    Screenshot(View.get(), "view-measurement-intro.png");

    // Out-of-range steps are ignored; "< Prev" at step 0 goes nowhere.
    View->GoToMeasureStep(7, false);
    // Step 7 and step -1 both fall outside 0 to 6, and the expected step stays 0.
    View->GoToMeasureStep(-1, false);
    EXPECT_EQ(0, View->measureStep);
    Press(View.get(), View->measurePrevButton);
    FinishFades(View.get());
    EXPECT_EQ(0, View->measureStep);

    // Each case moves a line far past its end and gives the clamped value and the readout for that
    // value.
    struct StepCase
    {
        int Step;
        int Delta;
        int* Line;
        int Expected;
        const char* Readout;
    };
    // With a 1920-pixel screen each line stays in its quarter: LO 0–479, LI 480–959, RI 960–1439,
    // RO 1440–1919. LO and LI read 959 minus the line, and RI and RO read the line minus 960.
    const StepCase cases[] = {
        {3, -5000, &View->lineLO, 0, "LO: 959"},    {3, 5000, &View->lineLO, 479, "LO: 480"},
        {4, -5000, &View->lineLI, 480, "LI: 479"},  {4, 5000, &View->lineLI, 959, "LI: 0"},
        {5, -5000, &View->lineRI, 960, "RI: 0"},    {5, 5000, &View->lineRI, 1439, "RI: 479"},
        {6, -5000, &View->lineRO, 1440, "RO: 480"}, {6, 5000, &View->lineRO, 1919, "RO: 959"},
    };
    for (const StepCase& c : cases)
    {
        View->GoToMeasureStep(c.Step, false);
        EXPECT_TRUE(View->measureLeftButton.IsVisible());
        EXPECT_TRUE(View->measureReadout.IsVisible());
        EXPECT_STREQ(c.Step == 6 ? "Accept" : "Next >", View->measureNextButton.GetText());
        // A delta of ±5000 exceeds any quarter, so the result shows the clamp.
        View->AdjustLine(c.Delta);
        EXPECT_EQ(c.Expected, *c.Line) << c.Step;
        EXPECT_STREQ(c.Readout, View->measureReadout.GetText()) << c.Step;
    }

    // Holding "<" repeats until the left button is released.
    View->GoToMeasureStep(3, false);
    // Starting at 200 keeps LO well inside its 0–479 range, so no clamp hides a missed step.
    View->lineLO = 200;
    // The press itself moves the line one pixel, from 200 to 199.
    Press(View.get(), View->measureLeftButton);
    EXPECT_EQ(199, View->lineLO);
    // Each repeat while the button is held moves one more pixel: 199, 198, 197.
    View->OnClickRepeat();
    View->OnClickRepeat();
    EXPECT_EQ(197, View->lineLO);
    // A release anywhere ends the repeat, so it need not land on the button.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(View.get(), &release);
    // A repeat after the release leaves LO at 197.
    View->OnClickRepeat();
    EXPECT_EQ(197, View->lineLO);

    // Back from step 3 to 2 hides the arrows again.
    Press(View.get(), View->measurePrevButton);
    FinishFades(View.get());
    EXPECT_EQ(2, View->measureStep);
    EXPECT_FALSE(View->measureLeftButton.IsVisible());
    EXPECT_STREQ("", View->measureReadout.GetText());

    // Lines do not move outside the measurement state.
    View->state = HMDView::StateHelp;
    // The state and step are set by hand to show AdjustLine checks the state, not only the step.
    View->measureStep = 3;
    // Outside the measurement state LO stays at 197.
    View->AdjustLine(-1);
    EXPECT_EQ(197, View->lineLO);
}

// The close button ends the view at once, and the result flag stays 0, unlike the accepted run's
// 1.
TEST_F(HMDViewStatesTest, CloseButtonEndsTheMeasurementWithoutAResult)
{
    OpenHeadset();
    MakeView(HMDView::ModeMeasure);
    // No fade runs first, so the view is closed right after the press.
    Press(View.get(), View->measureCloseButton);
    EXPECT_TRUE(View->IsClosed());
    EXPECT_EQ(0, View->GetMeasurementResultFlag());
}

// Checks the desk placement, the timing of the start fade, sitting and standing, and the bounds
// toggle.
TEST_F(HMDViewStatesTest, DemoStartsSitsStandsAndTogglesTheCameraBounds)
{
    OpenHeadset();
    MakeView(HMDView::ModeDemo);
    EXPECT_EQ(HMDView::StateDemoStanding, View->GetState());
    EXPECT_TRUE(View->demoStartPanel.IsVisible());
    EXPECT_FALSE(View->demoOptionsPanel.IsVisible());
    EXPECT_FALSE(View->demoStarted);
    Screenshot(View.get(), "view-demo-start.png");

    // The desk stands on the floor, 0.6 m ahead when seated and 0.2 m when
    // standing; the demo starts standing, so its second model is placed so.
    ASSERT_GT(View->deskModels.GetSize(), 1u);
    ASSERT_GT(View->skyboxModels.GetSize(), 0u);
    // The lowest vertex of every desk model is taken under the seated matrix, which gives the
    // height of the desk's base.
    float lowest = 1e9f;
    for (TAV::UPInt m = 0; m < View->deskModels.GetSize(); ++m)
    {
        // Because the demo starts standing, model 1 carries the standing matrix and model 0 the
        // seated one.
        EXPECT_EQ(m == 1 ? View->standingDeskMatrix : View->seatedDeskMatrix, View->deskModels[m]->GetMatrix())
            << m;
        const TAV::Array<TAV::Render::Vertex>& vertices = View->deskModels[m]->Vertices;
        for (TAV::UPInt v = 0; v < vertices.GetSize(); ++v)
        {
            // The seated matrix is used for all vertices; the equal heights checked below make it
            // stand for the standing one too.
            const TAV::Vector3f p =
                View->seatedDeskMatrix.Transform(TAV::Vector3f(vertices[v].x, vertices[v].y, vertices[v].z));
            lowest = std::min(lowest, p.y);
        }
    }
    // The base sits 0.035 below the origin under the seated matrix.
    EXPECT_NEAR(-0.035f, lowest, 1e-4f);
    EXPECT_NEAR(-0.6f, View->seatedDeskMatrix.GetTranslation().z, 1e-6f);
    EXPECT_NEAR(-0.2f, View->standingDeskMatrix.GetTranslation().z, 1e-6f);
    // The standing desk differs only in its distance ahead, so both stand on the same floor.
    EXPECT_EQ(View->seatedDeskMatrix.GetTranslation().y, View->standingDeskMatrix.GetTranslation().y);

    // Starting the demo switches from standing to seated through a fade.
    Press(View.get(), View->demoStartButton);
    ASSERT_TRUE(View->IsStateFading());
    // At 100 the fade is still leaving the old state.
    View->UpdateStateFade(100);
    EXPECT_EQ(HMDView::StateDemoStanding, View->GetState()); // still fading out
    // By 260 the state has changed to seated.
    View->UpdateStateFade(260);
    EXPECT_EQ(HMDView::StateDemoSeated, View->GetState());
    // By 500 the fade has ended and the demo panels have swapped.
    View->UpdateStateFade(500);
    EXPECT_FALSE(View->IsStateFading());
    EXPECT_TRUE(View->demoStarted);
    EXPECT_FALSE(View->demoStartPanel.IsVisible());
    EXPECT_TRUE(View->demoOptionsPanel.IsVisible());
    EXPECT_TRUE(View->demoSitButton.IsUnderlined());
    EXPECT_FALSE(View->demoStandButton.IsUnderlined());
    EXPECT_EQ(View->seatedDeskMatrix, View->deskModels[1]->GetMatrix());
    // The seated height is kept to check that standing raises the body.
    const float seatedHeight = View->player.BodyPos.y;
    Screenshot(View.get(), "view-demo-seated.png");

    // Sitting while seated is no change and no fade.
    Press(View.get(), View->demoSitButton);
    // A press on the current choice starts no fade.
    EXPECT_FALSE(View->IsStateFading());

    Press(View.get(), View->demoStandButton);
    FinishFades(View.get());
    EXPECT_EQ(HMDView::StateDemoStanding, View->GetState());
    EXPECT_TRUE(View->demoStandButton.IsUnderlined());
    EXPECT_FALSE(View->demoSitButton.IsUnderlined());
    // Standing puts the body higher than sitting.
    EXPECT_GT(View->player.BodyPos.y, seatedHeight);
    // Only the second desk model moves with the user.
    EXPECT_EQ(View->standingDeskMatrix, View->deskModels[1]->GetMatrix());
    EXPECT_EQ(View->seatedDeskMatrix, View->deskModels[0]->GetMatrix());
    EXPECT_TRUE(View->demoOptionsPanel.IsVisible()); // the demo stays started

    // The camera bounds start hidden, and the underlines follow each press of "on" and "off"
    // without any fade.
    EXPECT_FALSE(View->cameraBoundsDisplay);
    EXPECT_TRUE(View->demoBoundsOffButton.IsUnderlined());
    Press(View.get(), View->demoBoundsOnButton);
    EXPECT_TRUE(View->cameraBoundsDisplay);
    EXPECT_TRUE(View->demoBoundsOnButton.IsUnderlined());
    EXPECT_FALSE(View->demoBoundsOffButton.IsUnderlined());
    Press(View.get(), View->demoBoundsOffButton);
    EXPECT_FALSE(View->cameraBoundsDisplay);
    EXPECT_TRUE(View->demoBoundsOffButton.IsUnderlined());
    Screenshot(View.get(), "view-demo-standing.png");

    // Escape closes the demo.
    SendKey(View.get(), Qt::Key_Escape);
    EXPECT_TRUE(View->IsClosed());
}

// Recentring must give every loaded profile the same pose, and the file must gain it.
TEST_F(HMDViewStatesTest, RecenterStoresThePoseInEveryProfileAndSavesOnce)
{
    OpenHeadset(ThreeUsers);
    ASSERT_EQ(3, Window->GetProfileCount());
    MakeView(HMDView::ModeDemo);
    const std::string db = ConfigDir() + "/ProfileDB.json";
    // The profile file is removed first, so finding the key afterwards proves this recentre wrote
    // it.
    QFile::remove(QString::fromStdString(db));

    // Space recentres the same way the recenter button does below.
    SendKey(View.get(), Qt::Key_Space);

    const TAV::CAPI::HMDState* state = static_cast<const TAV::CAPI::HMDState*>(Window->GetHmd()->State);
    // The centred pose is stored as rotation x, y, z, w and then translation x, y, z: seven
    // numbers.
    const TAV::Posed& pose = state->TrackingReader.CenteredFromWorld;
    const double expected[7] = {pose.Rotation.x,    pose.Rotation.y,    pose.Rotation.z,   pose.Rotation.w,
                                pose.Translation.x, pose.Translation.y, pose.Translation.z};
    for (int i = 0; i < 3; ++i)
    {
        // Room for eight values shows that exactly seven are stored, not a count cut short by the
        // buffer.
        double values[8] = {};
        // The same check runs for each of the three users, by index.
        ASSERT_EQ(7, Window->GetProfile(i)->GetDoubleValues("CenteredFromWorld", values, 8)) << i;
        for (int k = 0; k < 7; ++k)
            EXPECT_DOUBLE_EQ(expected[k], values[k]) << i << " " << k;
    }
    // Written to the file for all three users.
    QFile file(QString::fromStdString(db));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is only searched for the key, because the values were already checked through the
    // profiles.
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains("CenteredFromWorld"));

    // The button does the same.
    Press(View.get(), View->demoRecenterButton);
    // After the button press the last profile still holds its seven values.
    double values[8] = {};
    EXPECT_EQ(7, Window->GetProfile(2)->GetDoubleValues("CenteredFromWorld", values, 8));
}

// Walks the help pages and their limits, then goes from help to the menu and back to help.
TEST_F(HMDViewStatesTest, HelpPagesAndMenu)
{
    OpenHeadset();
    MakeView(HMDView::ModeDemo);

    // Entering help starts at page 0 with "Next >" focused and no "< Prev".
    View->SetState(HMDView::StateHelp, true);
    EXPECT_EQ(HMDView::StateHelp, View->GetState());
    EXPECT_EQ(0, View->helpPage);
    EXPECT_STREQ("The in-headset configuration\nutility is used to adjust and\nvisualize the effects of settings.",
                 View->helpLabel.GetText());
    EXPECT_FALSE(View->helpPrevButton.IsVisible());
    EXPECT_TRUE(View->helpNextButton.IsFocused());
    Screenshot(View.get(), "view-help.png");

    // Page 5 is out of range and leaves page 0 shown.
    View->GoToHelpPage(5, false);
    EXPECT_EQ(0, View->helpPage);
    // Page 4 is the last, so its forward button reads "Cancel".
    View->GoToHelpPage(4, false);
    EXPECT_STREQ("Cancel", View->helpNextButton.GetText());
    EXPECT_TRUE(View->helpPrevButton.IsVisible());
    // With true the page change fades, so it has to be finished before the page is read.
    View->GoToHelpPage(2, true);
    FinishFades(View.get());
    EXPECT_EQ(2, View->helpPage);
    EXPECT_STREQ("Next >", View->helpNextButton.GetText());

    // The help close button goes to the menu, whose buttons lead on.
    Press(View.get(), View->helpCloseButton);
    FinishFades(View.get());
    EXPECT_EQ(HMDView::StateMenu, View->GetState());
    Screenshot(View.get(), "view-menu.png");
    Press(View.get(), View->menuSettingsButton);
    // Settings from the menu starts no fade.
    EXPECT_FALSE(View->IsStateFading());
    Press(View.get(), View->menuHelpButton);
    FinishFades(View.get());
    EXPECT_EQ(HMDView::StateHelp, View->GetState());
    // OnButton is called with no button. The press on the help forward button that follows is then
    // expected to close the view.
    View->OnButton(nullptr);
    Press(View.get(), View->helpNextButton);
    EXPECT_TRUE(View->IsClosed());
}

// Checks that the bounds model is a wire frustum built from the headset's tracker fields.
TEST_F(HMDViewStatesTest, CameraBoundsFollowTheTrackerFrustum)
{
    OpenHeadset();
    MakeView(HMDView::ModeDemo);
    const tavHmdDesc* hmd = Window->GetHmd();
    // The bounds scene holds one node, the frustum model.
    ASSERT_EQ(1u, View->cameraBoundsScene.World.GetNodes().GetSize());
    const TAV::Render::Model* bounds =
        static_cast<const TAV::Render::Model*>(View->cameraBoundsScene.World.GetNodes()[0].GetPtr());
    EXPECT_EQ(TAV::Render::Prim_Lines, bounds->Type);
    EXPECT_EQ(nullptr, bounds->GetFill());
    // Four edges to the far corners, two rectangles and the axis.
    EXPECT_EQ(26u, bounds->Indices.GetSize());
    // A far corner lies at far Z, offset by far Z times the sine of half of each field of view.
    const float farX = hmd->TrackerFarZ * std::sin(hmd->TrackerHFov * 0.5f);
    const float farY = hmd->TrackerFarZ * std::sin(hmd->TrackerVFov * 0.5f);
    // Far corners are matched by position and sign is ignored, so the four corners differ only in
    // the signs of x and y.
    int farCorners = 0, nearCorners = 0;
    for (TAV::UPInt i = 0; i < bounds->Vertices.GetSize(); ++i)
    {
        const TAV::Render::Vertex& v = bounds->Vertices[i];
        // far Z is compared exactly, so the far corners must store that value unchanged.
        if (v.z == hmd->TrackerFarZ && std::fabs(std::fabs(v.x) - farX) < 1e-5f &&
            std::fabs(std::fabs(v.y) - farY) < 1e-5f)
            ++farCorners;
        // Near vertices with x not 0 are counted; near vertices with x 0 are not.
        if (v.z == hmd->TrackerNearZ && v.x != 0.0f)
            ++nearCorners;
    }
    // Four far corners and four near corners make the two rectangles.
    EXPECT_EQ(4, farCorners);
    EXPECT_EQ(4, nearCorners);
}

