// The magnetometer calibration dialog and its store, with the main window
// against the stand-in service: a scripted field, and the field the stand-in
// publishes for a headset turned everywhere; the calibration reload through
// the window's exclusive access with a simulated sensor.

#include "SimulatedUsbTestSupport.h"

#include "MagDlg.h"

#include "SimulatedSensor.h"

#include "DeviceLayer/TAV_MagCalibrationFile.h"
#include "DeviceLayer/TAV_SensorDevice.h"
#include "Foundation/TAV_JSON.h"

#include <QKeyEvent>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

using namespace WindowTest;

namespace {

// Drives the magnetometer calibration dialog through its Services hooks (store path, taking and
// giving back exclusive access, and one field reading per step), then checks what the calibration
// store holds after each way out. MagDlgTest scripts every hook, counting acquisitions and
// releases and feeding a synthetic turning field. MagDlgStandInTest reads from the window's
// headset while the test service sweeps it through a known ellipsoid. MagDlgReloadTest keeps the
// window's own access and, on each take, samples the field that a simulated sensor reports.
// OtherHeadset is a record for another serial, and every save must leave it untouched.
const char* const OtherHeadset = R"({
	"Tavrin Device Profile Version":	"1.0",
	"Device":	{
		"Product":	"Tavrin Vorn Zeph1",
		"ProductID":	1,
		"Serial":	"OTHER0000001",
		"EnableYawCorrection":	true,
		"MagCalibration":	{
			"Version":	"2.0",
			"Name":	"default",
			"Time":	"2026-01-02 03:04:05",
			"CalibrationMatrix":	"2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1 "
		}
	}
})";

// Reading n of the field of an ellipsoid seen while the head turns everywhere.
tavTrackingState TurningField(int n)
{
    // Readings are 20 ms apart, on clocks of the epoch's size, as in the computation tests' Feed
    // helper.
    const double t = 1.7e9 + 0.02 * n;
    // a advances by a fixed angle each reading, and b = acos(1 - 2f), where f steps by 0.0137
    // through [0, 1) and wraps about every 73 readings. cos b therefore runs evenly from 1 to -1,
    // which spreads u over the whole sphere rather than one circle. For n = 0, f = 0 and b = 0, so
    // u = (0, 1, 0); for n = 36, f ≈ 0.493, so cos b ≈ 0.014, near the equator.
    const float a = float(n) * 0.61803f, b = std::acos(1.0f - 2.0f * std::fmod(float(n) * 0.0137f, 1.0f));
    const TAV::Vector3f u(std::sin(b) * std::cos(a), std::cos(b), std::sin(b) * std::sin(a));
    tavTrackingState s;
    std::memset(&s, 0, sizeof(s));
    // The field is an axis-aligned ellipsoid with centre (0.1, -0.2, 0.05) and half-axes 0.5, 0.4
    // and 0.3. A correct fit maps it onto the unit sphere.
    s.Sensors.Magnetometer = {0.1f + 0.5f * u.x, -0.2f + 0.4f * u.y, 0.05f + 0.3f * u.z};
    s.Sensors.TimeInSeconds = t;
    // The orientation follows u so that the run sees rotation as well as field change. It is only
    // close to a unit quaternion: its length is sqrt(0.49 + 0.5041) ≈ 0.997.
    s.Head.ThePose.Orientation = {0.7f * u.x, 0.7f * u.y, 0.7f * u.z, 0.71f};
    return s;
}

// Runs the dialog's steps until Save is offered or the run failed.
bool RunUntilSaveOffered(MagDlg& dialog)
{
    // Each call is one timer tick. The loop stops as soon as Save is enabled; if Save never is,
    // the bound of 20000 ticks ends it.
    for (int i = 0; i < 20000 && !dialog.ui.OKBtn->isEnabled(); ++i)
        dialog.OnCalibrationTimer();
    return dialog.ui.OKBtn->isEnabled();
}

class MagDlgTest : public ConfigWndTest
{
protected:
    void SetUp() override
    {
        ConfigWndTest::SetUp();
        // ServiceArguments is virtual, so a subclass can start the service differently before the
        // window connects.
        ASSERT_TRUE(Service.Start(ServiceArguments()));
        MakeTray(Service.Port);
        OpenWindow();
        // The tests read the serial and product from the window's headset, so the window must have
        // one first.
        ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
        // Store is the Devices.json inside the base fixture's temporary HOME, so no real user file
        // is touched.
        Store = Home.Path + "/Devices.json";
    }

    virtual std::vector<std::string> ServiceArguments() const { return {}; }

    // With accessTaken false the hook refuses access but still counts the attempt. This lets a
    // test show that refused access is never released.
    MagDlg::Services Scripted(bool accessTaken = true)
    {
        MagDlg::Services s;
        s.StorePath = Store.c_str();
        s.AcquireExclusive = [this, accessTaken] { ++Acquired; return accessTaken; };
        s.ReleaseExclusive = [this] { ++Released; };
        // Reads is incremented before use, so the first reading is TurningField(1), and each step
        // gets the next reading.
        s.Read = [this] { return TurningField(++Reads); };
        return s;
    }

    void WriteStore(const char* text)
    {
        // The file closes when f leaves scope. A failed ASSERT here returns only from this helper.
        QFile f(QString::fromStdString(Store));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    TAV::MagCalibrationReadResult Read(const char* serial, TAV::MagCalibrationEntry* entry)
    {
        return TAV::MagCalibrationFile::Read(Store.c_str(), serial, entry);
    }

    // Counts records named "default" for this serial across every Device entry, so a duplicated
    // device block also raises the count. Returns -1 when the store cannot be loaded.
    int DefaultEntries(const char* serial)
    {
        TAV::JSON* root = TAV::JSON::Load(Store.c_str());
        if (!root)
            return -1;
        int n = 0;
        for (TAV::JSON* d = root->GetFirstChild(); d; d = root->GetNextChild(d))
            if (d->Name == "Device" && d->GetStringByName("Serial") == serial)
                for (TAV::JSON* m = d->GetFirstChild(); m; m = d->GetNextChild(m))
                    n += m->Name == "MagCalibration" && m->GetStringByName("Name") == "default";
        // The loaded tree is released before returning, so the count does not leak it.
        root->Release();
        return n;
    }

    std::string Store;
    int Reads = 0, Acquired = 0, Released = 0;
};

// The field the stand-in turns its headset through; the calibration must find
// this ellipsoid.
const TAV::Vector3f SweepCentre(0.2f, -0.15f, 0.18f);
const TAV::Vector3f SweepAxes(0.48f, 0.36f, 0.57f);

// What m makes of the raw reading v.
TAV::Vector3f ApplyCalibration(const TAV::Matrix4f& m, const TAV::Vector3f& v)
{
    // Multiplies by the full 4x4 matrix and divides by the fourth component, so a matrix with a
    // non-trivial last row is also handled.
    float r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = m.M[i][0] * v.x + m.M[i][1] * v.y + m.M[i][2] * v.z + m.M[i][3];
    return TAV::Vector3f(r[0], r[1], r[2]) / r[3];
}

// The dialog on its own reading path: the window's HMD, whose tracking records
// the stand-in writes while it turns a first-generation headset everywhere
// inside the ellipsoid's field. Exclusive access stays scripted: no sensor is
// plugged in here.
class MagDlgStandInTest : public MagDlgTest
{
protected:
    void SetUp() override
    {
        MagDlgTest::SetUp();
        // This fixture uses the library's default store path. The test below asserts that this
        // path lies inside the temporary HOME.
        Store = TAV::MagCalibrationFile::GetDefaultPath().ToCStr();
    }

    std::vector<std::string> ServiceArguments() const override
    {
        char sweep[128];
        // %.9g prints enough digits for each float to come back exactly, so the service sweeps the
        // same ellipsoid the checks use.
        std::snprintf(sweep, sizeof(sweep), "%.9g,%.9g,%.9g,%.9g,%.9g,%.9g", SweepCentre.x, SweepCentre.y,
                      SweepCentre.z, SweepAxes.x, SweepAxes.y, SweepAxes.z);
        return {"--hmd-type", "2", "--mag-sweep", sweep};
    }

    MagDlg::Services WindowReading()
    {
        // The window's own Read is kept, so readings come from the window's headset. Only access
        // is scripted and counted.
        MagDlg::Services s = MagDlg::WindowServices(Window);
        s.AcquireExclusive = [this] { ++Acquired; return true; };
        s.ReleaseExclusive = [this] { ++Released; };
        return s;
    }

    // Runs the dialog's own event loop from Start until Save is offered or,
    // after a failure, Start again. The bound only keeps a broken run from
    // hanging the test; the dialog gives up on its own much earlier.
    static bool CalibrateInLoop(MagDlg& dialog)
    {
        // Clicking Calibrate starts the run. The wait ends when OK is enabled (success) or
        // Calibrate is enabled again (failure), and 180000 bounds it.
        dialog.ui.CalibrateBtn->click();
        AppTest::WaitFor([&] {
            QCoreApplication::processEvents();
            return dialog.ui.OKBtn->isEnabled() || dialog.ui.CalibrateBtn->isEnabled();
        }, 180000, 1);
        return dialog.ui.OKBtn->isEnabled();
    }

    // m maps the ellipsoid onto the unit sphere: its centre to the origin and
    // the ends of its axes to unit length.
    static void ExpectSweepEllipsoid(const TAV::Matrix4f& m, const char* what)
    {
        const TAV::Matrix4f inverse = m.Inverted();
        // The inverse sends the origin back to the ellipsoid's centre, which is its last column
        // divided by M[3][3].
        const TAV::Vector3f centre =
            TAV::Vector3f(inverse.M[0][3], inverse.M[1][3], inverse.M[2][3]) / inverse.M[3][3];
        EXPECT_NEAR(centre.x, SweepCentre.x, 0.01f) << what;
        EXPECT_NEAR(centre.y, SweepCentre.y, 0.01f) << what;
        EXPECT_NEAR(centre.z, SweepCentre.z, 0.01f) << what;
        const TAV::Vector3f axes[3] = {TAV::Vector3f(SweepAxes.x, 0, 0), TAV::Vector3f(0, SweepAxes.y, 0),
                                       TAV::Vector3f(0, 0, SweepAxes.z)};
        // Checks the six ends of the axes: for example, SweepCentre ± (0.48, 0, 0) must map to
        // length 1 within 0.01.
        for (const TAV::Vector3f& axis : axes)
            for (float side : {-1.0f, 1.0f})
            {
                const TAV::Vector3f p = ApplyCalibration(m, SweepCentre + axis * side);
                EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0f, 0.01f) << what;
            }
    }
};

// Keeps the magnetometer field of the first body frame.
class FieldRecorder : public TAV::MessageHandler
{
public:
    void OnMessage(const TAV::Message& message) override
    {
        // Only body frames carry the field. The mutex is there because OnMessage and Take may run
        // on different threads.
        if (message.Type != TAV::Message_BodyFrame)
            return;
        std::lock_guard<std::mutex> g(Mutex);
        // Only the first frame's field is kept. Seen stays true afterwards, so later frames cannot
        // change it.
        if (!Seen)
            Field = static_cast<const TAV::MessageBodyFrame&>(message).MagneticField;
        Seen = true;
    }

    bool Take(TAV::Vector3f* field)
    {
        std::lock_guard<std::mutex> g(Mutex);
        *field = Field;
        return Seen;
    }

private:
    std::mutex Mutex;
    TAV::Vector3f Field;
    bool Seen = false;
};

// The window's own exclusive access, with a simulated first-generation sensor
// named like the stand-in's headset: every time access is taken the window
// opens the sensor, which reads its calibration from the user's Devices.json.
class MagDlgReloadTest : public SimulatedUsbTest
{
protected:
    void SetUp() override
    {
        SimulatedUsbTest::SetUp();
        ASSERT_TRUE(Service.Start());
        MakeTray(Service.Port);
        OpenWindow();
        ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
        const tavHmdDesc* hmd = Window->GetHmd();
        Headset.Serial = hmd->SerialText;
        Headset.Product = hmd->ProductText ? hmd->ProductText : "";
        Headset.ProductId = hmd->UsbProductId;
    }

    void TearDown() override
    {
        // Its texts belong to the SDK's kernel, which the window ends.
        Headset = MagHeadset();
        SimulatedUsbTest::TearDown();
    }

    void PlugSensor()
    {
        // The simulated sensor carries the headset's serial, so the window matches it to the HMD
        // it already shows.
        Sensor = std::make_shared<SimulatedSensor>(SensorNode, 1, Headset.Serial.ToCStr());
        Sim.AddDevice(Sensor);
        Udev.AddNode(SensorSys, SensorNode, true, "35d2", "0001", Headset.Serial.ToCStr(), "0112", "Tavrin VR",
                     "Tavrin Tracker");
    }

    // The window's services with a scripted field; each time access is taken,
    // the field the sensor then held reports for the raw reading (0.1, 0, 0).
    MagDlg::Services Probed()
    {
        MagDlg::Services s = MagDlg::WindowServices(Window);
        s.Read = [this] { return TurningField(++Reads); };
        // The window's acquire is copied before s.AcquireExclusive is replaced, so the wrapper
        // calls the original and not itself.
        const std::function<bool()> acquire = s.AcquireExclusive;
        s.AcquireExclusive = [this, acquire] {
            const bool taken = acquire();
            // A field is recorded only when access was actually taken, so Fields holds exactly one
            // entry per successful take.
            if (taken)
                Fields.push_back(FieldOfHeldSensor());
            return taken;
        };
        return s;
    }

    TAV::Vector3f FieldOfHeldSensor()
    {
        const float none = std::numeric_limits<float>::quiet_NaN();
        TAV::SensorDevice* sensor = Window->GetSensor();
        if (!sensor || !Sensor)
        {
            ADD_FAILURE() << "access taken without the sensor";
            return TAV::Vector3f(none, none, none);
        }
        FieldRecorder recorder;
        sensor->AddMessageHandler(&recorder);
        // Under an identity calibration the tests expect this raw report of 1000 on x to arrive as
        // the field (0.1, 0, 0).
        const int16_t mag[3] = {1000, 0, 0};
        EXPECT_TRUE(Sensor->PushInputReport(SensorInput(1, 10, {RawSample{{0, 0, 0}, {0, 0, 0}}}, mag)));
        TAV::Vector3f field(none, none, none);
        // Waits up to 10000 for the first body frame that the pushed report produces.
        EXPECT_TRUE(AppTest::WaitFor([&] { return recorder.Take(&field); }, 10000));
        // The handler is removed before recorder goes out of scope, so the device never calls a
        // destroyed object.
        recorder.RemoveHandlerFromDevices();
        return field;
    }

    // What the raw reading (0.1, 0, 0) becomes through m.
    static TAV::Vector3f Through(const TAV::Matrix4f& m)
    {
        // Only the first and last columns of m matter for the input (0.1, 0, 0, 1). With Previous
        // = Scaling(1.25, 1.5, 1.75) this gives (0.125, 0, 0).
        const float w = 0.1f * m.M[3][0] + m.M[3][3];
        return TAV::Vector3f(0.1f * m.M[0][0] + m.M[0][3], 0.1f * m.M[1][0] + m.M[1][3], 0.1f * m.M[2][0] + m.M[2][3]) /
               w;
    }

    static void ExpectField(const TAV::Vector3f& field, const TAV::Vector3f& expected, const char* what)
    {
        EXPECT_NEAR(field.x, expected.x, 1e-4f) << what;
        EXPECT_NEAR(field.y, expected.y, 1e-4f) << what;
        EXPECT_NEAR(field.z, expected.z, 1e-4f) << what;
    }

    void ExpectStored(const TAV::Matrix4f& matrix, time_t time)
    {
        TAV::Matrix4f stored;
        time_t storedTime = 0;
        ASSERT_TRUE(LoadMagCalibration(Headset, &stored, &storedTime));
        // The matrix must match exactly, not just nearly; the time must match too.
        EXPECT_TRUE(stored == matrix);
        EXPECT_EQ(storedTime, time);
    }

    const char* const SensorSys = "/sys/devices/usb1/1-3/hidraw/hidraw4";
    const char* const SensorNode = "/dev/hidraw4";
    // Previous has unequal scales, so a field reported through it is told apart from one reported
    // through the identity.
    const TAV::Matrix4f Previous = TAV::Matrix4f::Scaling(1.25f, 1.5f, 1.75f);
    const time_t PreviousTime = 1700000000;
    MagHeadset Headset;
    std::shared_ptr<SimulatedSensor> Sensor;
    std::vector<TAV::Vector3f> Fields;
    int Reads = 0;
};

} // namespace

TEST_F(MagDlgTest, SaveStoresTheNewRecordAndKeepsOtherHeadsets)
{
    WriteStore(OtherHeadset);
    MagHeadset mine;
    mine.Serial = Window->GetHmd()->SerialText;
    mine.Product = "Tavrin Vorn Zeph2";
    mine.ProductId = Window->GetHmd()->UsbProductId;
    const TAV::Matrix4f previous = TAV::Matrix4f::Scaling(1.5f, 1.5f, 1.5f);
    // A stored previous record makes the dialog show "Last Calibrated On" and gives it something
    // to back up.
    ASSERT_TRUE(SaveMagCalibration(mine, previous, time_t(1700000000), Store.c_str()));
    {
        MagDlg dialog(Window, Scripted());
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Magnetic Calibration");
        EXPECT_EQ(dialog.ui.MagCalDateTxt->text().toStdString().rfind("Last Calibrated On ", 0), 0u);
        // While open the store holds an identity record without a time.
        TAV::MagCalibrationEntry open;
        ASSERT_EQ(Read(mine.Serial.ToCStr(), &open), TAV::MagCalibrationRead_Found);
        EXPECT_TRUE(open.Calibration == TAV::Matrix4f());
        EXPECT_TRUE(open.Time.IsEmpty());
        // Opening the dialog writes the identity record and reloads once; Save reloads a second
        // time. That is why Acquired and Released each end at 2.
        EXPECT_EQ(dialog.ReloadCount, 1);

        EXPECT_TRUE(dialog.ui.CalibrateBtn->isEnabled());
        EXPECT_FALSE(dialog.ui.OKBtn->isEnabled());
        dialog.ui.CalibrateBtn->click();
        EXPECT_FALSE(dialog.ui.CalibrateBtn->isEnabled());
        ASSERT_TRUE(RunUntilSaveOffered(dialog));
        EXPECT_EQ(dialog.ui.MagCalDateTxt->text().toStdString(), "Calibration Succeeded");
        EXPECT_EQ(dialog.ui.CalibrateProgress->value(), 100);
        EXPECT_FALSE(dialog.ui.CalibrateBtn->isEnabled());
        dialog.ui.OKBtn->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);

        TAV::MagCalibrationEntry saved;
        ASSERT_EQ(Read(mine.Serial.ToCStr(), &saved), TAV::MagCalibrationRead_Found);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(saved.Calibration.M[i][j], dialog.Computation.Matrix.M[i][j], 1e-4f);
        EXPECT_FALSE(saved.Time.IsEmpty());
        EXPECT_EQ(dialog.ReloadCount, 2);
    }
    EXPECT_EQ(DefaultEntries(mine.Serial.ToCStr()), 1);
    TAV::MagCalibrationEntry other;
    ASSERT_EQ(Read("OTHER0000001", &other), TAV::MagCalibrationRead_Found);
    EXPECT_EQ(other.Calibration.M[0][0], 2.0f);
    EXPECT_EQ(std::string(other.Time.ToCStr()), "2026-01-02 03:04:05");
    // After Save, the backup file of the previous calibration is gone.
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(PreviousCalibrationPath(Store.c_str()).ToCStr())));
    EXPECT_EQ(Acquired, 2);
    EXPECT_EQ(Released, 2);
}

TEST_F(MagDlgTest, EveryOtherWayOutRestoresThePreviousRecord)
{
    MagHeadset mine;
    mine.Serial = Window->GetHmd()->SerialText;
    const TAV::Matrix4f previous = TAV::Matrix4f::Scaling(1.25f, 1.5f, 1.75f);
    // Destroyed takes no action: the dialog simply leaves scope in the middle of a run.
    enum Way { Cancel, Close, Escape, Destroyed };
    for (Way way : {Cancel, Close, Escape, Destroyed})
    {
        SCOPED_TRACE(int(way));
        ASSERT_TRUE(SaveMagCalibration(mine, previous, time_t(1700000000), Store.c_str()));
        {
            MagDlg dialog(Window, Scripted());
            dialog.show();
            dialog.ui.CalibrateBtn->click();
            // Two hundred ticks leave the run part-way, so each way out interrupts a calibration
            // that has started.
            for (int i = 0; i < 200; ++i)
                dialog.OnCalibrationTimer();
            if (way == Cancel)
                dialog.ui.CancelBtn->click();
            else if (way == Close)
                dialog.close();
            else if (way == Escape)
            {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&dialog, &escape);
            }
        }
        TAV::MagCalibrationEntry back;
        ASSERT_EQ(Read(mine.Serial.ToCStr(), &back), TAV::MagCalibrationRead_Found);
        EXPECT_TRUE(back.Calibration == previous);
        EXPECT_FALSE(back.Time.IsEmpty());
        EXPECT_EQ(DefaultEntries(mine.Serial.ToCStr()), 1);
    }
}

TEST_F(MagDlgTest, WithoutPreviousCalibrationNothingIsWritten)
{
    // Access is refused and no record exists, so the store file must not even be created.
    MagDlg dialog(Window, Scripted(false));
    EXPECT_EQ(dialog.ui.MagCalDateTxt->text().toStdString(), "Headset Not Calibrated");
    dialog.ui.CancelBtn->click();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Store)));
    // The service still reloads; access it did not take is not given back.
    EXPECT_EQ(Acquired, 1);
    EXPECT_EQ(Released, 0);
}

TEST_F(MagDlgTest, ARunThatDiedMidwayIsRepairedWhenTheDialogOpens)
{
    MagHeadset mine;
    mine.Serial = Window->GetHmd()->SerialText;
    const TAV::Matrix4f previous = TAV::Matrix4f::Scaling(1.1f, 1.2f, 1.3f);
    // What an earlier dialog left when the program was killed.
    ASSERT_TRUE(SavePreviousCalibration(mine, previous, time_t(1700000000), Store.c_str()));
    ASSERT_TRUE(SaveMagCalibration(mine, TAV::Matrix4f(), -1, Store.c_str()));
    {
        MagDlg dialog(Window, Scripted());
        EXPECT_EQ(dialog.ui.MagCalDateTxt->text().toStdString().rfind("Last Calibrated On ", 0), 0u);
        dialog.ui.CancelBtn->click();
    }
    TAV::MagCalibrationEntry back;
    ASSERT_EQ(Read(mine.Serial.ToCStr(), &back), TAV::MagCalibrationRead_Found);
    EXPECT_TRUE(back.Calibration == previous);
}

TEST_F(MagDlgStandInTest, TheTurnedHeadsetsEllipsoidIsStoredForItAlone)
{
    // Only the temporary HOME's file is ever written.
    ASSERT_EQ(Store.rfind(Home.Path + "/", 0), 0u) << Store;
    const tavHmdDesc* hmd = Window->GetHmd();
    MagHeadset mine;
    mine.Serial = hmd->SerialText;
    mine.Product = hmd->ProductText ? hmd->ProductText : "";
    mine.ProductId = hmd->UsbProductId;
    const TAV::Matrix4f previous = TAV::Matrix4f::Scaling(1.25f, 1.5f, 1.75f);

    struct Case { const char* What; bool Previous; bool Other; bool Save; };
    const Case cases[] = {
        {"saved into an empty HOME", false, false, true},
        {"cancelled after a finished run", true, true, false},
        {"saved over a previous record beside another headset", true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        // Each case starts from a fresh store, with the other headset's record written only where
        // the case asks for it.
        QFile::remove(QString::fromStdString(Store));
        if (c.Other)
            WriteStore(OtherHeadset);
        TAV::MagCalibrationEntry before;
        if (c.Previous)
        {
            // Without a path, SaveMagCalibration writes the default store that this fixture reads.
            ASSERT_TRUE(SaveMagCalibration(mine, previous, time_t(1700000000)));
            ASSERT_EQ(Read(mine.Serial.ToCStr(), &before), TAV::MagCalibrationRead_Found);
        }
        // No answers are given, so any message box the dialog shows is recorded and reported as a
        // failure below.
        ModalAnswerer answers({});
        {
            MagDlg dialog(Window, WindowReading());
            dialog.show();
            ASSERT_TRUE(CalibrateInLoop(dialog)) << dialog.ui.MagCalDateTxt->text().toStdString();
            EXPECT_EQ(dialog.ui.MagCalDateTxt->text().toStdString(), "Calibration Succeeded");
            ExpectSweepEllipsoid(dialog.Computation.Matrix, "the run's result");
            (c.Save ? dialog.ui.OKBtn : dialog.ui.CancelBtn)->click();
            EXPECT_EQ(dialog.result(), c.Save ? QDialog::Accepted : QDialog::Rejected);
        }
        for (const ModalAnswerer::Seen& box : answers.Boxes)
            ADD_FAILURE() << "box " << box.Title << ": " << box.Text;

        TAV::MagCalibrationEntry after;
        ASSERT_EQ(Read(mine.Serial.ToCStr(), &after), TAV::MagCalibrationRead_Found);
        if (c.Save)
        {
            ExpectSweepEllipsoid(after.Calibration, "the stored record");
            EXPECT_FALSE(after.Time.IsEmpty());
            // The saved time must differ from the one before; where no record existed, before.Time
            // is still empty.
            EXPECT_NE(std::string(after.Time.ToCStr()), std::string(before.Time.ToCStr()));
        }
        else
        {
            EXPECT_TRUE(after.Calibration == previous);
            EXPECT_EQ(std::string(after.Time.ToCStr()), std::string(before.Time.ToCStr()));
        }
        EXPECT_EQ(DefaultEntries(mine.Serial.ToCStr()), 1);
        TAV::MagCalibrationEntry other;
        if (c.Other)
        {
            ASSERT_EQ(Read("OTHER0000001", &other), TAV::MagCalibrationRead_Found);
            EXPECT_TRUE(other.Calibration == TAV::Matrix4f::Scaling(2.0f, 2.0f, 2.0f));
            EXPECT_EQ(std::string(other.Time.ToCStr()), "2026-01-02 03:04:05");
            EXPECT_EQ(DefaultEntries("OTHER0000001"), 1);
        }
        else
            EXPECT_NE(Read("OTHER0000001", &other), TAV::MagCalibrationRead_Found);
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(PreviousCalibrationPath().ToCStr())));
        // Every access the dialog took went back.
        EXPECT_EQ(Released, Acquired);
    }
}

TEST(MagCalibrationStoreRules, EmptySerialIsRefused)
{
    // There is no fixture here, so the system is initialised and destroyed around the temporary
    // HOME.
    TAV::System::Init();
    {
        AppTest::TempHome folder;
        const std::string path = folder.Path + "/Devices.json";
        MagHeadset nobody;
        TAV::Matrix4f m;
        time_t t = 5;
        // A headset without a serial is refused on both save and load, and nothing is written.
        EXPECT_FALSE(SaveMagCalibration(nobody, m, 1, path.c_str()));
        EXPECT_FALSE(LoadMagCalibration(nobody, &m, &t, path.c_str()));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    }
    TAV::System::Destroy();
}

TEST(MagDlgMessages, CodesReasonsAndAdvice)
{
    struct Case { int Code; const char* Reason; bool Advice; };
    const Case cases[] = {
        {1, ": The calibration procedure failed due to a lack of rotational variation.", false},
        {2, " x The calibration procedure failed due to a lack of magnetic variation.  ", true},
        {3, "magnetic variation on the x-axis.  ", true},
        {4, "magnetic variation on the y-axis.  ", true},
        {5, "magnetic variation on the z-axis.  ", true},
        {6, ": The calibration procedure failed due to excessive movement or magnetic variance.  ", true},
        {7, ": The calibration procedure failed due to excessive movement or magnetic variance.  ", true},
    };
    for (const Case& c : cases)
    {
        const std::string text = MagDlg::ErrorMessage(c.Code).toStdString();
        EXPECT_EQ(text.rfind("<html><head/><body><p>Calibration Error " + std::to_string(c.Code), 0), 0u) << text;
        EXPECT_NE(text.find(c.Reason), std::string::npos) << text;
        // The general advice appears only for codes 2 to 7; code 1 gives the reason alone.
        EXPECT_EQ(text.find("Calibration may fail for a number of reasons.") != std::string::npos, c.Advice) << text;
        EXPECT_EQ(text.substr(text.size() - 14), "</body></html>");
    }
}

// ------------------------------------------------------------ reload through exclusive access

TEST_F(MagDlgReloadTest, SaveHandsTheNewCalibrationToTheSensorAndGivesAccessBack)
{
    PlugSensor();
    ASSERT_TRUE(SaveMagCalibration(Headset, Previous, PreviousTime));
    {
        MagDlg dialog(Window, Probed());
        // Opening: the sensor reads the identity record and reports raw readings.
        ASSERT_EQ(Fields.size(), 1u);
        ExpectField(Fields[0], TAV::Vector3f(0.1f, 0, 0), "while open");
        ExpectAccessGivenBack();

        dialog.ui.CalibrateBtn->click();
        ASSERT_TRUE(RunUntilSaveOffered(dialog));
        dialog.ui.OKBtn->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(Fields.size(), 2u);
        ExpectField(Fields[1], Through(dialog.Computation.Matrix), "after Save");
        // The y check shows that the sensor now applies a calibration other than the identity.
        EXPECT_GT(std::fabs(Fields[1].y), 0.1f) << "the new calibration is not the identity";
        ExpectAccessGivenBack();
    }
    // Leaving the dialog after Save does not take access again.
    EXPECT_EQ(Fields.size(), 2u) << "a dialog that was left does not reload again";
    // The service link is back: the window gets its headset again.
    EXPECT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
}

TEST_F(MagDlgReloadTest, CancelHandsThePreviousCalibrationBack)
{
    PlugSensor();
    ASSERT_TRUE(SaveMagCalibration(Headset, Previous, PreviousTime));
    {
        MagDlg dialog(Window, Probed());
        dialog.ui.CalibrateBtn->click();
        for (int i = 0; i < 200; ++i)
            dialog.OnCalibrationTimer();
        dialog.ui.CancelBtn->click();
    }
    ASSERT_EQ(Fields.size(), 2u);
    ExpectField(Fields[0], TAV::Vector3f(0.1f, 0, 0), "while open");
    // This is 0.1 × 1.25: the sensor is back on Previous.
    ExpectField(Fields[1], TAV::Vector3f(0.125f, 0, 0), "after Cancel");
    ExpectAccessGivenBack();
    ExpectStored(Previous, PreviousTime);
}

TEST_F(MagDlgReloadTest, WithoutADeviceTheUserIsToldAndTheRecordStaysRight)
{
    ASSERT_TRUE(SaveMagCalibration(Headset, Previous, PreviousTime));
    // No sensor is plugged in, so each attempt to take access shows an Exclusive Access box,
    // answered Cancel: one when the dialog opens and one when it closes.
    ModalAnswerer answers({QMessageBox::Cancel, QMessageBox::Cancel});
    {
        MagDlg dialog(Window, Probed());
        EXPECT_EQ(Titles(answers), std::vector<std::string>{"Tavrin VR : Exclusive Access"});
        ExpectAccessGivenBack();
        // Even without access, opening the dialog has already written the identity record with
        // time 0. Cancel then restores Previous.
        ExpectStored(TAV::Matrix4f(), 0);
        dialog.ui.CancelBtn->click();
    }
    EXPECT_EQ(Titles(answers), (std::vector<std::string>{"Tavrin VR : Exclusive Access", "Tavrin VR : Exclusive Access"}));
    EXPECT_TRUE(Fields.empty());
    ExpectAccessGivenBack();
    ExpectStored(Previous, PreviousTime);
}

TEST_F(MagDlgReloadTest, AccessTheWindowAlreadyHoldsIsLeftToIt)
{
    PlugSensor();
    ASSERT_TRUE(Window->AcquireExclusiveAccess());
    const MagDlg::Services services = MagDlg::WindowServices(Window);
    // When the window already holds access, the hook reports false, so the dialog will not give
    // back access it did not take, and the window keeps both the access and its sensor.
    EXPECT_FALSE(services.AcquireExclusive());
    EXPECT_TRUE(Window->HasExclusiveAccess());
    EXPECT_NE(Window->GetSensor(), nullptr);
    Window->ReleaseExclusiveAccess();
    ExpectAccessGivenBack();
}
