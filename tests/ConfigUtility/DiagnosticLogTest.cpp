// The diagnostic log: its pieces, the dialog's checks and file, and the
// sampling box, against the stand-in service.

#include "ConfigWndTestSupport.h"

#include "DiagnosticLog.h"
#include "DiagnosticOutputDlg.h"
#include "LoggerDialog.h"
#include "SampleLogger.h"

#include "Foundation/TAV_JSON.h"
#include "Foundation/TAV_System.h"

#include <QPointer>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <limits>
#include <set>

using namespace WindowTest;

namespace {

// Lets JSONPtr free a parsed or loaded tree through Release instead of delete.
struct ReleaseJSON
{
    void operator()(TAV::JSON* item) const { item->Release(); }
};
using JSONPtr = std::unique_ptr<TAV::JSON, ReleaseJSON>;

// Compares a log with a hand-written layout: members in the same order
// with the same names; "<any>" matches any value and "<number>" any number.
void ExpectLayout(TAV::JSON* expected, TAV::JSON* actual, const std::string& where)
{
    // ASSERT returns only from this call, so a missing member fails here while the caller's walk
    // over siblings goes on.
    ASSERT_NE(actual, nullptr) << where;
    // The placeholders are checked before the type comparison, so "<any>" accepts any type,
    // objects and null included.
    if (expected->Type == TAV::JSON_String && expected->Value == "<any>")
        return;
    if (expected->Type == TAV::JSON_String && expected->Value == "<number>")
    {
        EXPECT_EQ(actual->Type, TAV::JSON_Number) << where;
        return;
    }
    // From here the types must match; null and other types beyond these cases pass on type alone.
    ASSERT_EQ(actual->Type, expected->Type) << where;
    switch (expected->Type)
    {
    case TAV::JSON_Number:
        // Relative tolerance with a floor of one: expected 0.0625 allows 1e-5, and expected 90061
        // allows about 0.9.
        EXPECT_NEAR(actual->dValue, expected->dValue, 1e-5 * std::max(1.0, std::fabs(expected->dValue))) << where;
        break;
    case TAV::JSON_String:
    case TAV::JSON_Bool:
        EXPECT_EQ(std::string(actual->Value.ToCStr()), std::string(expected->Value.ToCStr())) << where;
        // Bools keep their truth value in dValue, so this catches true against false.
        EXPECT_EQ(actual->dValue, expected->dValue) << where;
        break;
    case TAV::JSON_Object:
    case TAV::JSON_Array:
    {
        // Array elements have empty names, so for arrays this comparison checks only the element
        // count.
        std::vector<std::string> names, actualNames;
        for (TAV::JSON* c = expected->GetFirstChild(); c; c = expected->GetNextChild(c))
            names.push_back(c->Name.ToCStr());
        for (TAV::JSON* c = actual->GetFirstChild(); c; c = actual->GetNextChild(c))
            actualNames.push_back(c->Name.ToCStr());
        // Names and order are checked first; the walk below steps through both lists in parallel,
        // so equal member lists keep a and c pointing at matching members.
        ASSERT_EQ(actualNames, names) << where;
        TAV::JSON* a = actual->GetFirstChild();
        int i = 0;
        for (TAV::JSON* c = expected->GetFirstChild(); c; c = expected->GetNextChild(c), a = actual->GetNextChild(a), ++i)
            ExpectLayout(c, a, where + "/" + (c->Name.IsEmpty() ? std::to_string(i) : std::string(c->Name.ToCStr())));
        break;
    }
    default:
        break;
    }
}

void ExpectLayout(const char* expectedText, TAV::JSON* actual)
{
    const char* error = nullptr;
    // A layout that fails to parse stops the test with the parser's error message.
    TAV::JSON* expected = TAV::JSON::Parse(expectedText, &error);
    ASSERT_NE(expected, nullptr) << error;
    ExpectLayout(expected, actual, "");
    // Runs even when the nested comparison failed, because a failed ASSERT there returns only from
    // that call.
    expected->Release();
}

// The one device entry the log must list for the service's headset; only the tracker's firmware
// numbers are left open.
const char* const DeviceLayout = R"({
	"Product ID": 33, "Product Name": "Tavrin Vorn Zeph2", "Manufacturer": "Tavrin VR",
	"Serial Number": "STANDIN00001", "Vendor ID": 13778, "EDID Serial": "SI00000001",
	"Resolution Height": 1080, "Resolution Width": 1920,
	"Firmware": { "Major": 2, "Minor": 12 },
	"Frustum": { "Far Z Metres": 2.5, "H Fov Radians": 1.2915, "Near Z Metres": 0.4, "V Fov Radians": 0.9425 },
	"Positional Tracker": {
		"Calibration Value": "No Calibration", "Serial": "WMSI30322001", "UUID": "5d1f0a44-standin-camera",
		"Firmware Version": { "Major": "<number>", "Minor": "<number>", "Build": "<number>" } }
})";

// Adds eye cup, neck-to-eye distance and a centred-from-world position; the log is expected to
// report the second neck value as "Eye To Neck" and the three position values as x, y and z with w
// set to 1.
const char* const OneUserWithGeometry = R"({
	"Tavrin Profile Version":	2,
	"Users":	[{ "User": "alice", "Name": "alice" }],
	"TaggedData":	[{
			"tags":	[{ "User": "alice" }],
			"vals":	{ "Gender": "Female", "PlayerHeight": 1.70, "IPD": 0.0625, "EyeCup": "B",
				  "NeckEyeDistance": [0.09, 0.08], "CenteredFromWorld": [0.1, 0.2, 0.3] }
		}]
})";

tavTrackingState StateAt(double time)
{
    // Everything is zeroed except an identity orientation, the sensor time, and status bits for a
    // tracked orientation and a connected headset.
    tavTrackingState s;
    std::memset(&s, 0, sizeof(s));
    s.Head.ThePose.Orientation.w = 1.0f;
    // Cast to the field's own type, whatever that type is.
    s.Sensors.TimeInSeconds = decltype(s.Sensors.TimeInSeconds)(time);
    s.Status = tavStatus_OrientationTracked | tavStatus_HmdConnected;
    return s;
}

// A sampling source whose sensor time moves on by step at each read.
SampleLogger::Source Scripted(double start, double step, int* reads)
{
    SampleLogger::Source source;
    source.Now = [start] { return start; };
    // The counter is bumped before use, so the first read is at start + step; with step 0.5, reads
    // 1, 2 and 3 give start+0.5, start+1.0 and start+1.5. Now never moves, so only sample times
    // advance.
    source.Read = [start, step, reads](tavHmd) { return StateAt(start + step * ++*reads); };
    return source;
}

class DiagnosticLogTest : public ConfigWndTest
{
protected:
    // Opens the window against a service started with args. With a headset it waits until the
    // window has one; otherwise it waits until the tray is connected. A final poll settles the
    // window either way.
    void Start(const std::vector<std::string>& args, bool withHmd = true)
    {
        ASSERT_TRUE(Service.Start(args));
        MakeTray(Service.Port);
        OpenWindow();
        if (withHmd)
            ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
        else
            ASSERT_TRUE(PollUntil([this] { return !Tray->Disconnected; }));
        Poll();
    }

    std::string LogPath() { return Home.Path + "/diag.log"; }

    // A dialog set for the log path with the given boxes; the caller deletes it.
    LoggerDialog* MakeDialog(bool samples, bool profile, bool show = false)
    {
        // Parented to the window; the boxes are set directly on the ui rather than through user
        // input.
        LoggerDialog* dialog = new LoggerDialog(Window);
        dialog->ui.line_filename->setText(QString::fromStdString(LogPath()));
        dialog->ui.chk_samples->setChecked(samples);
        dialog->ui.chk_profile->setChecked(profile);
        dialog->ui.chk_show->setChecked(show);
        return dialog;
    }

    // Runs events with no pause between them, as the dialog's modal loop
    // does, and the tray's window poll every half second, until the
    // condition holds; notes each text of the sampling box shown.
    bool SampleUntil(LoggerDialog* dialog, const std::function<bool()>& condition, int limitMs)
    {
        // Passing 1 to WaitFor keeps the checks close together, so the sampler's 4 ms timer can
        // fire between them much as it would in the dialog's own loop.
        auto lastPoll = std::chrono::steady_clock::now();
        return AppTest::WaitFor([&] {
            QCoreApplication::processEvents();
            if (dialog->GetSampler() && dialog->GetSampler()->isVisible())
                CountdownTexts.insert(dialog->GetSampler()->text().toStdString());
            // Only half-second polls, so the tray and window status work does not crowd out the
            // sampling ticks.
            if (std::chrono::steady_clock::now() - lastPoll >= std::chrono::milliseconds(500))
            {
                Poll();
                lastPoll = std::chrono::steady_clock::now();
            }
            return condition();
        }, limitMs, 1);
    }

    // Seconds on the sampling box's clock since it started.
    static double SamplingTime(const SampleLogger* sampler) { return tav_GetTimeInSeconds() - sampler->GetStartTime(); }

    // Every sample is a real one, in rising time order, none past limit.
    static void ExpectRealSamplesUpTo(TAV::JSON* log, double limit)
    {
        // The FindChild calls below are not checked for null, so a sample missing these members
        // fails by crashing rather than by assertion.
        TAV::JSON* samples = log->FindChild("Samples");
        ASSERT_NE(samples, nullptr);
        const int n = samples->GetArraySize();
        EXPECT_GT(n, 0);
        // Starting from 0 means even the first sample must have a positive time.
        double previous = 0.0;
        for (int i = 0; i < n; ++i)
        {
            SCOPED_TRACE(i);
            TAV::JSON* sample = samples->GetChild(i);
            const double t = sample->GetNumberByName("Time");
            EXPECT_GT(t, previous);
            EXPECT_LE(t, limit);
            previous = t;
            EXPECT_TRUE(sample->GetBoolByName("Orientation Tracked"));
            TAV::JSON* accel = sample->FindChild("Raw Data")->FindChild("Accelerometer");
            const double g = std::sqrt(std::pow(accel->GetNumberByName("x"), 2) + std::pow(accel->GetNumberByName("y"), 2) +
                                       std::pow(accel->GetNumberByName("z"), 2));
            // A magnitude near 9.81 shows each sample came from a sensor read; a zeroed state
            // would give 0.
            EXPECT_NEAR(g, 9.81, 0.01);
        }
    }

    // N of "Collecting Samples For N Seconds", or -1 for any other text.
    static int CountdownSeconds(const QString& text)
    {
        int n = -1;
        const std::string s = text.toStdString();
        // The scan takes the number and the rebuilt text must equal the whole string, so
        // "Collecting Samples For 7 Seconds" gives 7 while extra or different text gives -1.
        if (std::sscanf(s.c_str(), "Collecting Samples For %d", &n) != 1 ||
            s != "Collecting Samples For " + std::to_string(n) + " Seconds")
            return -1;
        return n;
    }

    // The countdown shown went no lower than lowest, in whole seconds.
    void ExpectCountdownDownTo(int lowest)
    {
        EXPECT_FALSE(CountdownTexts.empty());
        for (const std::string& text : CountdownTexts)
        {
            bool shown = false;
            // A text passes when it is the countdown for some whole number from lowest up to
            // SampleSeconds.
            for (int n = lowest; n <= SampleLogger::SampleSeconds; ++n)
                shown = shown || text == "Collecting Samples For " + std::to_string(n) + " Seconds";
            EXPECT_TRUE(shown) << text;
        }
    }

    // A set, so each distinct countdown text is kept once however often it was seen.
    std::set<std::string> CountdownTexts;

    JSONPtr LoadLog()
    {
        const char* error = nullptr;
        // Loads the file the dialog wrote to LogPath; a failed load reports the parser's error and
        // returns null, so callers ASSERT on it.
        JSONPtr log(TAV::JSON::Load(LogPath().c_str(), &error));
        EXPECT_NE(log, nullptr) << (error ? error : "");
        return log;
    }
};

} // namespace

// ---------------------------------------------------------------- pieces

TEST(DiagnosticLogPieces, RunningTimeIsNotWrappedAtADay)
{
    // Seconds2 is the expected seconds part, named apart from the input Seconds.
    struct Case { double Seconds; long long Hours; int Minutes; int Seconds2; };
    // 3661 splits as 1 h 1 min 1 s and 90000 as 25 h, so hours are not wrapped at 24; 59.9
    // truncates to 59; negative, NaN and infinite input all give zeros.
    const Case cases[] = {
        {0.0, 0, 0, 0}, {59.9, 0, 0, 59}, {3661.0, 1, 1, 1}, {86399.0, 23, 59, 59},
        {90000.0, 25, 0, 0}, {900061.7, 250, 1, 1}, {-5.0, 0, 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const DiagnosticLog::RunningTime r = DiagnosticLog::SplitRunningTime(c.Seconds);
        EXPECT_EQ(r.Hours, c.Hours) << c.Seconds;
        EXPECT_EQ(r.Minutes, c.Minutes) << c.Seconds;
        EXPECT_EQ(r.Seconds, c.Seconds2) << c.Seconds;
    }
}

TEST(DiagnosticLogPieces, OrientationAngles)
{
    // sin and cos of a 45° half-angle, so these quaternions turn 90°.
    const float h = float(M_SQRT1_2);
    struct Case { tavQuatf Q; float Roll, Pitch, Yaw; };
    // Quaternions are written x, y, z, w with half-angles: sin(0.25) about y gives yaw 0.5, and
    // the cases map z to roll and x to pitch.
    const Case cases[] = {
        {{0, 0, 0, 1}, 0, 0, 0},
        {{0, std::sin(0.25f), 0, std::cos(0.25f)}, 0, 0, 0.5f},      // about y
        {{0, 0, std::sin(0.15f), std::cos(0.15f)}, 0.3f, 0, 0},       // about z
        {{std::sin(0.1f), 0, 0, std::cos(0.1f)}, 0, 0.2f, 0},         // about x
        {{0, h, 0, h}, 0, 0, float(M_PI / 2)},                        // straight up: no pitch
        {{0, -h, 0, h}, 0, 0, -float(M_PI / 2)},
    };
    for (const Case& c : cases)
    {
        float roll, pitch, yaw;
        DiagnosticLog::OrientationAngles(c.Q, roll, pitch, yaw);
        SCOPED_TRACE(::testing::Message() << c.Q.x << " " << c.Q.y << " " << c.Q.z << " " << c.Q.w);
        EXPECT_NEAR(roll, c.Roll, 1e-5);
        EXPECT_NEAR(pitch, c.Pitch, 1e-5);
        EXPECT_NEAR(yaw, c.Yaw, 1e-5);
    }
}

TEST(DiagnosticLogPieces, SampleLayoutAndNonFiniteValues)
{
    // Sample needs the system initialised; the test brackets its work with Init and Destroy and
    // expects no earlier test to have left it running.
    ASSERT_FALSE(TAV::System::IsInitialized());
    TAV::System::Init();
    {
        tavTrackingState s = StateAt(3.0);
        // Only the position bit is set, so the sample must read "Vision Tracking On" true and
        // "Orientation Tracked" false.
        s.Status = tavStatus_PositionTracked;
        // Non-finite values must come out as JSON null, not as numbers the parser would reject.
        s.Sensors.Temperature = std::numeric_limits<float>::quiet_NaN();
        s.Sensors.Accelerometer = {1.0f, std::numeric_limits<float>::infinity(), 3.0f};
        s.Sensors.Gyro = {0.5f, 0.25f, -0.125f};
        s.Head.ThePose.Position = {0.25f, -1.5f, 2.0f};
        // The sample's Time comes from this argument, 1.2345678, not from the sensor time of 3.0
        // in the state.
        TAV::JSON* sample = DiagnosticLog::Sample(s, 1.2345678);
        TAV::String text;
        // The sample is printed and parsed back, so the check covers the written text rather than
        // the in-memory tree.
        ASSERT_TRUE(sample->PrintValue(text, true));
        const char* error = nullptr;
        TAV::JSON* back = TAV::JSON::Parse(text.ToCStr(), &error);
        ASSERT_NE(back, nullptr) << error << text.ToCStr();
        ExpectLayout(R"({
    		"Vision Tracking On": true, "Orientation Tracked": false, "Time": 1.2345678, "Temperature": null,
    		"Position": { "x": 0.25, "y": -1.5, "z": 2 },
    		"Orientation": { "Roll": 0, "Pitch": 0, "Yaw": 0 },
    		"Raw Data": { "Accelerometer": { "x": 1, "y": null, "z": 3 },
    			      "Magnetometer": { "x": 0, "y": 0, "z": 0 },
    			      "Gyro": { "x": 0.5, "y": 0.25, "z": -0.125 } }
    	})", back);
        back->Release();
        sample->Release();
    }
    TAV::System::Destroy();
}

TEST(DiagnosticLogPieces, OutputViewerTextUpToTheFirstNul)
{
    AppTest::TempHome folder;
    const std::string withNul = folder.Path + "/nul.log";
    {
        QFile f(QString::fromStdString(withNul));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 18 bytes are the 12 text bytes, a NUL, "tail" and the literal's own closing NUL, so the
        // viewer must stop at byte 12.
        f.write(QByteArray("{\n\t\"a\":\t1\n}\n\0tail", 18));
    }
    struct Case { std::string Path; const char* Text; };
    const Case cases[] = {
        {withNul, "{\n\t\"a\":\t1\n}\n"},
        {folder.Path + "/missing.log", "Error Opening File"},
    };
    for (const Case& c : cases)
    {
        DiagnosticOutputDlg viewer(nullptr, QString::fromStdString(c.Path));
        EXPECT_EQ(viewer.ui->plainTextEdit->toPlainText().toStdString(), c.Text);
        // The selection's length equals the whole text, so the viewer opens with everything
        // selected.
        EXPECT_EQ(viewer.ui->plainTextEdit->textCursor().selectedText().size(), QString::fromLatin1(c.Text).size());
        EXPECT_FALSE(viewer.ui->plainTextEdit->isReadOnly());
        EXPECT_EQ(viewer.windowTitle().toStdString(), "Debug Log Output");
    }
}

// ---------------------------------------------------------------- sampling box

TEST(SampleLoggerBox, CountdownOneSamplePerNewTimeAndCloseAfterTenSeconds)
{
    // At this size a float could not hold sub-millisecond steps, which the checks at the end rely
    // on.
    const double start = 1.7e9; // clock values of the epoch's size
    // Times fed to successive reads: the start itself, a repeat, steps of a few milliseconds, then
    // times near and past ten seconds.
    std::vector<double> times = {start, start + 0.0015, start + 0.0015, start + 0.004, start + 1.2,
                                 start + 9.9, start + 10.0, start + 10.002};
    size_t next = 0;
    SampleLogger::Source source;
    source.Now = [start] { return start; };
    // Reads past the list keep returning the last time.
    source.Read = [&](tavHmd) { return StateAt(times[std::min(next++, times.size() - 1)]); };
    // A null headset description, passed by pointer; the reads come from source, not from a
    // headset.
    const tavHmdDesc* none = nullptr;
    SampleLogger box(&none, source);
    EXPECT_EQ(box.windowTitle().toStdString(), "Collecting Samples");
    EXPECT_EQ(box.text().toStdString(), "Collecting Samples For 10 Seconds");
    ASSERT_EQ(box.buttons().size(), 1);
    EXPECT_EQ(box.buttons()[0]->text().toStdString(), "Stop");
    EXPECT_TRUE(box.isVisible());

    std::vector<double> seen;
    QObject::connect(&box, &SampleLogger::NewMeasurement, [&](tavTrackingState, double t) { seen.push_back(t); });
    bool finished = false;
    QObject::connect(&box, &QDialog::finished, [&] { finished = true; });
    struct Step { size_t Samples; const char* Text; bool Visible; };
    // Each step is one RecordSample. The countdown rounds the time left upward: 8.8 s left shows 9
    // and 0.1 s shows 1. Exactly 10 s shows 0 with the box still open, and the first sample past
    // 10 s closes it.
    const Step steps[] = {
        {0, "Collecting Samples For 10 Seconds", true}, // the start time itself: nothing new
        {1, "Collecting Samples For 10 Seconds", true},
        {1, "Collecting Samples For 10 Seconds", true}, // same time again
        {2, "Collecting Samples For 10 Seconds", true},
        {3, "Collecting Samples For 9 Seconds", true},
        {4, "Collecting Samples For 1 Seconds", true},
        {5, "Collecting Samples For 0 Seconds", true},  // exactly 10 s: not yet over
        {6, "Collecting Samples For 0 Seconds", false},
    };
    for (const Step& s : steps)
    {
        box.RecordSample();
        SCOPED_TRACE(seen.size());
        EXPECT_EQ(seen.size(), s.Samples);
        EXPECT_EQ(box.text().toStdString(), s.Text);
        EXPECT_EQ(box.isVisible(), s.Visible);
    }
    EXPECT_TRUE(finished);
    // Sub-millisecond spacing survives the epoch-sized clock.
    ASSERT_EQ(seen.size(), 6u);
    // Times are reported relative to the box's start time, so 1.7e9 + 0.0015 arrives as 0.0015.
    EXPECT_NEAR(seen[0], 0.0015, 1e-6);
    EXPECT_NEAR(seen[1] - seen[0], 0.0025, 1e-6);
    EXPECT_NEAR(seen[5], 10.002, 1e-6);
}

TEST(SampleLoggerBox, ReadsWithoutAValidStateAreNoSamplesAndTheClockEndsTheBox)
{
    const double start = 1.7e9;
    tavTrackingState zeros;
    // Reads returning this zeroed state are not counted as samples.
    std::memset(&zeros, 0, sizeof(zeros)); // what a read gives once the headset or service is gone
    struct Step
    {
        double Now;
        tavTrackingState Read;
        bool Connected;
        size_t Samples;
        const char* Text;
        bool Visible;
        SampleLogger::Loss Loss;
    };
    // Now drives the countdown when reads bring nothing. A zero read marks a headset loss and a
    // disconnected service a service loss; the loss shown never drops back to a milder one.
    // Samples not later than the last accepted time (0.5, then 1.0 again) are dropped.
    const Step steps[] = {
        {start + 1.0, StateAt(start + 1.0), true, 1, "Collecting Samples For 9 Seconds", true, SampleLogger::Loss::None},
        // No samples: the box's clock moves the countdown on.
        {start + 3.0, zeros, true, 1, "Collecting Samples For 7 Seconds", true, SampleLogger::Loss::Headset},
        {start + 5.0, zeros, false, 1, "Collecting Samples For 5 Seconds", true, SampleLogger::Loss::Service},
        {start + 6.0, StateAt(start + 0.5), true, 1, "Collecting Samples For 4 Seconds", true, SampleLogger::Loss::Service},
        {start + 6.5, StateAt(start + 1.0), true, 1, "Collecting Samples For 4 Seconds", true, SampleLogger::Loss::Service},
        {start + 7.01, StateAt(start + 1.0), true, 1, "Collecting Samples For 3 Seconds", true, SampleLogger::Loss::Service},
        // Back again: its samples count, the worse loss is kept, and a sample
        // trailing the clock does not step the count back up.
        {start + 7.02, StateAt(start + 6.99), true, 2, "Collecting Samples For 3 Seconds", true, SampleLogger::Loss::Service},
        {start + 8.5, StateAt(start + 8.4), true, 3, "Collecting Samples For 2 Seconds", true, SampleLogger::Loss::Service},
        {start + 10.0, zeros, true, 3, "Collecting Samples For 0 Seconds", true, SampleLogger::Loss::Service},
        {start + 10.01, zeros, true, 3, "Collecting Samples For 0 Seconds", false, SampleLogger::Loss::Service},
    };
    size_t next = 0;
    SampleLogger::Source source;
    // Before the first step (next is 0) the clock reads start, which the box takes as its start
    // time when built.
    source.Now = [&] { return next == 0 ? start : steps[next - 1].Now; };
    // Only called after next has been bumped, so steps[next - 1] is the step being run.
    source.Read = [&](tavHmd) { return steps[next - 1].Read; };
    source.ServiceConnected = [&] { return steps[next - 1].Connected; };
    const tavHmdDesc* none = nullptr;
    SampleLogger box(&none, source);
    std::vector<double> seen;
    QObject::connect(&box, &SampleLogger::NewMeasurement, [&](tavTrackingState, double t) { seen.push_back(t); });
    bool finished = false;
    QObject::connect(&box, &QDialog::finished, [&] { finished = true; });
    for (const Step& s : steps)
    {
        // Bumped before RecordSample, so all three source functions see the current step.
        ++next;
        box.RecordSample();
        SCOPED_TRACE(next);
        EXPECT_EQ(seen.size(), s.Samples);
        EXPECT_EQ(box.text().toStdString(), s.Text);
        EXPECT_EQ(box.isVisible(), s.Visible);
        EXPECT_EQ(box.GetLoss(), s.Loss);
    }
    EXPECT_TRUE(finished);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NEAR(seen[0], 1.0, 1e-6);
    EXPECT_NEAR(seen[1], 6.99, 1e-6);
    EXPECT_NEAR(seen[2], 8.4, 1e-6);
}

// ---------------------------------------------------------------- the dialog

TEST_F(DiagnosticLogTest, LogLayoutWithDevicesAndProfile)
{
    // The profile goes to disk before the window opens so the window loads it; the running time
    // 90061 s should appear as 25 h 1 min 1 s.
    WriteProfileDB(OneUserWithGeometry);
    Start({"--value", "server:ServiceRunningTime=90061"});
    ASSERT_NE(Window->GetCurrentProfile(), nullptr);
    std::unique_ptr<LoggerDialog> dialog(MakeDialog(false, true));
    // With no answers queued, any box would be cancelled and recorded; the test expects no box at
    // all.
    ModalAnswerer boxes({});
    // With samples off, accept writes the log at once, with no sampler and no event loop.
    dialog->accept();
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    JSONPtr log = LoadLog();
    ASSERT_NE(log, nullptr);
    const std::string layout = std::string(R"({
	"Time": "<any>", "SDK Version": "0.5.0.1",
	"Service Protocol": { "Major": 1, "Minor": 3, "Patch": 0 },
	"RemoteProtocolVersion": { "Major": "<number>", "Minor": "<number>", "Patch": "<number>" },
	"Service Running Time": { "Hours": 25, "Minutes": 1, "Seconds": 1 },
	"Devices": [)") + DeviceLayout + R"(],
	"Profile": {
		"Player Name": "alice", "IPD": 0.0625, "Eye height": "<number>", "Eye Cup": "B", "Eye Relief": "<number>",
		"Gender": "Female", "Eye To Neck": 0.08, "Player Height": 1.7,
		"Camera Centered From World": {
			"Camera Centered From World": { "x": 0.1, "y": 0.2, "z": 0.3, "w": 1 },
			"Rotation": { "x": 0, "y": 0, "z": 0 } } }
})";
    ExpectLayout(layout.c_str(), log.get());
    const std::string time = log->GetStringByName("Time").ToCStr();
    // The timestamp must parse with this date and time format, though its value is left open.
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(time), QStringLiteral("yyyy-MM-dd_HH:mm:ss")).isValid())
        << time;
}

TEST_F(DiagnosticLogTest, WithoutServiceTheLogSaysSo)
{
    // No service listens on this port, so the window never gets a headset, and accept writes the
    // log at once even with samples checked.
    MakeTray(FreePort());
    OpenWindow();
    std::unique_ptr<LoggerDialog> dialog(MakeDialog(true, true));
    ModalAnswerer boxes({});
    dialog->accept();
    // No headset: written at once, without samples.
    EXPECT_EQ(dialog->GetSampler(), nullptr);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    JSONPtr log = LoadLog();
    ASSERT_NE(log, nullptr);
    ExpectLayout(R"({
	"Time": "<any>", "SDK Version": "0.5.0.1",
	"Service Protocol": { "Major": 1, "Minor": 3, "Patch": 0 },
	"RemoteProtocolVersion": { "Error": "Server not connected" },
	"Service Status:": "Not Connected",
	"Devices": []
})", log.get());
}

TEST_F(DiagnosticLogTest, PathProblemsAndFailedSavesAreReported)
{
    // No headset, so the waits in Start only require the tray to connect.
    Start({"--no-hmd"}, false);
    struct Case { std::string Path; const char* Title; const char* Text; };
    const Case cases[] = {
        {Home.Path + "/no/such/folder/x.log", "Directory Does Not Exist", "Directory Does Not Exist"},
        // A folder where the file should be: the save fails and says so.
        {Home.Path, "Logging Failure", "The Output File Cannot be found. Try another save location"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        std::unique_ptr<LoggerDialog> dialog(MakeDialog(false, false));
        dialog->ui.line_filename->setText(QString::fromStdString(c.Path));
        // Shown so that isVisible below proves the dialog stayed open after the error.
        dialog->show();
        ModalAnswerer boxes({QMessageBox::Ok});
        dialog->accept();
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Title, c.Title);
        EXPECT_EQ(boxes.Boxes[0].Text, c.Text);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_NE(dialog->result(), QDialog::Accepted);
    }
    // The refused folder was never stored; the failed save's path was.
    EXPECT_EQ(Window->GetSettings()->value("debug_log_save_file").toString().toStdString(), Home.Path);
}

TEST_F(DiagnosticLogTest, PathSettingAndCheckBoxesCarryOver)
{
    Start({"--no-hmd"}, false);
    {
        LoggerDialog first(Window);
        // With nothing stored yet, the path defaults to vorndiagnostic.log in the Documents
        // folder.
        EXPECT_EQ(first.ui.line_filename->text(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                                                      "/vorndiagnostic.log");
        EXPECT_EQ(first.objectName().toStdString(), "LoggerDlg");
        EXPECT_EQ(first.windowTitle().toStdString(), "Tavrin Diagnostic Log");
        first.ui.line_filename->setText(QString::fromStdString(LogPath()));
        first.ui.chk_samples->setChecked(true);
        first.ui.chk_profile->setChecked(true);
        first.ui.chk_show->setChecked(false);
        ModalAnswerer boxes({});
        first.accept();
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(LogPath())));
    }
    Window->GetSettings()->sync();
    // Read straight from the INI file after sync, to prove the values are on disk and not only in
    // memory.
    QSettings stored(Window->GetSettings()->fileName(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("debug_log_save_file").toString().toStdString(), LogPath());
    LoggerDialog second(Window);
    EXPECT_EQ(second.ui.line_filename->text().toStdString(), LogPath());
    EXPECT_TRUE(second.ui.chk_samples->isChecked());
    EXPECT_TRUE(second.ui.chk_profile->isChecked());
    EXPECT_FALSE(second.ui.chk_show->isChecked());
    second.ui.chk_samples->setChecked(false);
    second.ui.chk_profile->setChecked(false);
    second.ui.chk_show->setChecked(true);
}

TEST_F(DiagnosticLogTest, OpenOutputShowsTheWrittenFile)
{
    Start({"--no-hmd"}, false);
    std::unique_ptr<LoggerDialog> dialog(MakeDialog(false, false, true));
    std::string shown, cls;
    // Fires 50 ms later, inside the viewer's modal loop that accept opens when "show" is checked;
    // it copies the viewer's text and closes it with pushButton_3, or notes the class of any other
    // modal window.
    QTimer::singleShot(50, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (DiagnosticOutputDlg* viewer = qobject_cast<DiagnosticOutputDlg*>(modal))
        {
            shown = viewer->ui->plainTextEdit->toPlainText().toStdString();
            viewer->ui->pushButton_3->click();
        }
        else if (modal)
            cls = modal->metaObject()->className();
    });
    dialog->accept();
    // An empty class name means no other kind of modal window was on top when the timer fired.
    EXPECT_EQ(cls, "");
    QFile file(QString::fromStdString(LogPath()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(shown, file.readAll().toStdString());
    // The tab after the colon matches the layout the log file is printed in.
    EXPECT_NE(shown.find("\"SDK Version\":\t\"0.5.0.1\""), std::string::npos) << shown;
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(DiagnosticLogTest, ScriptedSamplingEndsAfterTenSecondsWithSamplesLast)
{
    Start({});
    int reads = 0;
    std::unique_ptr<LoggerDialog> dialog(MakeDialog(true, false));
    // Sample times step by 0.5 s while Now stays at the start.
    dialog->SetSampleSource(Scripted(1.7e9, 0.5, &reads));
    dialog->show();
    dialog->accept();
    ASSERT_NE(dialog->GetSampler(), nullptr);
    ASSERT_NE(dialog->GetSampleTimer(), nullptr);
    // Sampling ticks every 4 ms.
    EXPECT_EQ(dialog->GetSampleTimer()->interval(), 4);
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(AppTest::WaitFor([&] {
        QCoreApplication::processEvents();
        return dialog->result() == QDialog::Accepted;
    }, 20000));
    EXPECT_FALSE(dialog->GetSampleTimer()->isActive());
    JSONPtr log = LoadLog();
    ASSERT_NE(log, nullptr);
    // Samples must be the log's last member.
    TAV::JSON* last = log->GetChild(log->GetChildCount() - 1);
    ASSERT_EQ(std::string(last->Name.ToCStr()), "Samples");
    // 0.5 s apart: the first past 10 s is the 21st, and it closes the box.
    ASSERT_EQ(last->GetArraySize(), 21);
    EXPECT_NEAR(last->GetChild(0)->GetNumberByName("Time"), 0.5, 1e-6);
    EXPECT_NEAR(last->GetChild(20)->GetNumberByName("Time"), 10.5, 1e-6);
    EXPECT_TRUE(last->GetChild(3)->GetBoolByName("Orientation Tracked"));
}

TEST_F(DiagnosticLogTest, StopWritesTheSamplesSoFarAndASecondOkStartsOver)
{
    Start({});
    int reads = 0;
    std::unique_ptr<LoggerDialog> dialog(MakeDialog(true, false));
    // One second per read, so three reads give times 1, 2 and 3.
    dialog->SetSampleSource(Scripted(1.7e9, 1.0, &reads));
    // First a save that fails: the sampler stays until the next OK.
    dialog->ui.line_filename->setText(QString::fromStdString(Home.Path));
    dialog->show();
    dialog->accept();
    QPointer<SampleLogger> firstSampler = dialog->GetSampler();
    QPointer<QTimer> firstTimer = dialog->GetSampleTimer();
    ASSERT_FALSE(firstSampler.isNull());
    // The timer is stopped so that exactly three samples are taken, by hand.
    firstTimer->stop();
    for (int i = 0; i < 3; ++i)
        firstSampler->RecordSample();
    {
        ModalAnswerer boxes({QMessageBox::Ok});
        // Stop saves; the save fails, and the Logging Failure box is answered with Ok.
        firstSampler->buttons()[0]->click();
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Title, "Logging Failure");
    }
    EXPECT_TRUE(dialog->isVisible());

    dialog->ui.line_filename->setText(QString::fromStdString(LogPath()));
    // Resets the counter so the new sampler's times start again at 1.0.
    reads = 0;
    dialog->accept();
    // The first sampler and timer are freed by deferred deletion; running those events lets the
    // QPointers become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstSampler.isNull());
    EXPECT_TRUE(firstTimer.isNull());
    ASSERT_NE(dialog->GetSampler(), nullptr);
    dialog->GetSampleTimer()->stop();
    for (int i = 0; i < 3; ++i)
        dialog->GetSampler()->RecordSample();
    dialog->GetSampler()->buttons()[0]->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    JSONPtr log = LoadLog();
    ASSERT_NE(log, nullptr);
    TAV::JSON* samples = log->FindChild("Samples");
    ASSERT_NE(samples, nullptr);
    ASSERT_EQ(samples->GetArraySize(), 3);
    // The third sample of the new run, at 3.0, shows nothing from the first run was kept.
    EXPECT_NEAR(samples->GetChild(2)->GetNumberByName("Time"), 3.0, 1e-6);
}

TEST_F(DiagnosticLogTest, TenSecondsOfStandInSamples)
{
    Start({});
    std::unique_ptr<LoggerDialog> dialog(MakeDialog(true, false));
    dialog->show();
    dialog->accept();
    ASSERT_NE(dialog->GetSampler(), nullptr);
    // Real service samples; a one-millisecond wait interval lets the 4 ms timer run almost freely
    // for up to 60 s.
    ASSERT_TRUE(AppTest::WaitFor([&] {
        QCoreApplication::processEvents();
        return dialog->result() == QDialog::Accepted;
    }, 60000, 1)) << dialog->GetSampler()->text().toStdString();
    JSONPtr log = LoadLog();
    ASSERT_NE(log, nullptr);
    TAV::JSON* samples = log->FindChild("Samples");
    ASSERT_NE(samples, nullptr);
    // One sample per 4 ms tick at most, the service writing every 2 ms. A
    // loaded machine delivers fewer ticks, so the floor only asks that
    // sampling went on through the whole ten seconds.
    const int n = samples->GetArraySize();
    EXPECT_GT(n, 100);
    EXPECT_LE(n, 2600);
    double previous = -1.0;
    double longestGap = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = samples->GetChild(i)->GetNumberByName("Time");
        ASSERT_GT(t, previous) << i;
        if (previous >= 0.0)
            longestGap = std::max(longestGap, t - previous);
        previous = t;
    }
    // The first sample comes within 2 s and no gap reaches 2 s; the last sample lies past 10 s and
    // before 10.5 s, the first one past ten seconds ending collection.
    EXPECT_LT(samples->GetChild(0)->GetNumberByName("Time"), 2.0);
    EXPECT_LT(longestGap, 2.0);
    EXPECT_GT(previous, 10.0);
    EXPECT_LT(previous, 10.5);
}

// The service killed 3 s into the collection: the countdown goes on by the
// box's clock, the box still closes by itself after its 10 s, the log holds
// the samples taken before, and the user is told.
TEST_F(DiagnosticLogTest, ServiceKilledWhileSamplingEndsAfterTenSecondsAndSaysSo)
{
    Start({});
    std::unique_ptr<LoggerDialog> dialog(MakeDialog(true, false));
    dialog->show();
    ModalAnswerer boxes({QMessageBox::Ok});
    // The sampling box is left alone, so the one queued Ok goes to the box that reports the lost
    // samples.
    boxes.Ignore = [](QWidget* w) { return qobject_cast<SampleLogger*>(w) != nullptr; };
    dialog->accept();
    SampleLogger* sampler = dialog->GetSampler();
    ASSERT_NE(sampler, nullptr);
    double closedAt = -1.0;
    // Records the box's clock when it closes, to show it stayed open past its full ten seconds.
    QObject::connect(sampler, &QDialog::finished, [&] { closedAt = SamplingTime(sampler); });

    ASSERT_TRUE(SampleUntil(dialog.get(), [&] { return SamplingTime(sampler) >= 3.0; }, 30000));
    const double killedAt = SamplingTime(sampler);
    // The countdown text at the kill, read before the service goes away.
    const int shownAtKill = CountdownSeconds(sampler->text());
    Service.Kill();
    int lowestAfterKill = shownAtKill;
    ASSERT_TRUE(SampleUntil(dialog.get(), [&] {
        if (sampler->isVisible())
            lowestAfterKill = std::min(lowestAfterKill, CountdownSeconds(sampler->text()));
        return dialog->result() == QDialog::Accepted;
    }, 60000)) << sampler->text().toStdString();

    // Down to the last second before the box closed.
    EXPECT_GE(shownAtKill, SampleLogger::SampleSeconds - int(killedAt + 0.1));
    // Read only while the box was still visible, so the last open second seen is 1.
    EXPECT_EQ(lowestAfterKill, 1) << "shown at the kill: " << shownAtKill;
    EXPECT_GT(closedAt, double(SampleLogger::SampleSeconds));
    EXPECT_EQ(sampler->GetLoss(), SampleLogger::Loss::Service);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Title, "Samples Incomplete");
    EXPECT_EQ(boxes.Boxes[0].Text,
              "The service went away during collection. The log holds only the samples taken while it was running.");
    ExpectCountdownDownTo(0);
    JSONPtr log = LoadLog();
    ASSERT_NE(log, nullptr);
    // Each sample must come from before the kill, allowing 0.1 s for samples already in flight.
    ExpectRealSamplesUpTo(log.get(), killedAt + 0.1);
}

// Stop pressed after the service went away writes no made-up last sample.
TEST_F(DiagnosticLogTest, StopAfterTheServiceWasKilledWritesOnlyRealSamples)
{
    Start({});
    std::unique_ptr<LoggerDialog> dialog(MakeDialog(true, false));
    dialog->show();
    dialog->accept();
    SampleLogger* sampler = dialog->GetSampler();
    ASSERT_NE(sampler, nullptr);
    ASSERT_TRUE(SampleUntil(dialog.get(), [&] { return SamplingTime(sampler) >= 1.5; }, 30000));
    const double killedAt = SamplingTime(sampler);
    Service.Kill();
    // Waits until the client itself sees the disconnect, so the ticks that follow read nothing.
    ASSERT_TRUE(SampleUntil(dialog.get(), [] {
        return !TAV::Service::NetClient::GetInstance()->IsConnected(false, false);
    }, 30000));
    // Ticks that read nothing after the loss add nothing either.
    const double lostAt = SamplingTime(sampler);
    // Half a second more of ticks after the loss, which must add no samples.
    ASSERT_TRUE(SampleUntil(dialog.get(), [&] { return SamplingTime(sampler) >= lostAt + 0.5; }, 30000));
    ASSERT_TRUE(sampler->isVisible());
    const double stoppedAt = SamplingTime(sampler);
    {
        ModalAnswerer boxes({QMessageBox::Ok});
        boxes.Ignore = [](QWidget* w) { return qobject_cast<SampleLogger*>(w) != nullptr; };
        // Stop writes the log and the sampling box is ignored, so the Ok goes to the
        // incomplete-samples box.
        sampler->buttons()[0]->click();
        EXPECT_EQ(boxes.Boxes.size(), 1u);
        if (!boxes.Boxes.empty())
        {
            EXPECT_EQ(boxes.Boxes[0].Title, "Samples Incomplete");
        }
    }
    EXPECT_EQ(sampler->GetLoss(), SampleLogger::Loss::Service);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The countdown went no lower than the whole seconds left at Stop: stopped at 4.3 s, 10 - 4 =
    // 6.
    ExpectCountdownDownTo(SampleLogger::SampleSeconds - int(stoppedAt));
    JSONPtr log = LoadLog();
    ASSERT_NE(log, nullptr);
    // As in the kill test, only samples from before the kill, plus the 0.1 s margin.
    ExpectRealSamplesUpTo(log.get(), killedAt + 0.1);
}

