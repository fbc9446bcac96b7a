// The magnetometer calibration dialog and its store, with the main window
// against the stand-in service and a scripted field.

#include "ConfigWndTestSupport.h"

#include "MagDlg.h"

#include "DeviceLayer/TAV_MagCalibrationFile.h"
#include "Foundation/TAV_JSON.h"

#include <QKeyEvent>

#include <cmath>
#include <cstring>

using namespace WindowTest;

namespace {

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

class MagDlgTest : public ConfigWndTest
{
protected:
    void SetUp() override
    {
        ConfigWndTest::SetUp();
        ASSERT_TRUE(Service.Start());
        MakeTray(Service.Port);
        OpenWindow();
        ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
        Store = Home.Path + "/Devices.json";
    }

    MagDlg::Services Scripted(bool accessTaken = true)
    {
        MagDlg::Services s;
        s.StorePath = Store.c_str();
        s.AcquireExclusive = [this, accessTaken] { ++Acquired; return accessTaken; };
        s.ReleaseExclusive = [this] { ++Released; };
        s.Read = [this] {
            // The field of an ellipsoid seen while the head turns everywhere.
            const double t = 1.7e9 + 0.02 * ++Reads;
            const float a = float(Reads) * 0.61803f, b = std::acos(1.0f - 2.0f * std::fmod(float(Reads) * 0.0137f, 1.0f));
            const TAV::Vector3f u(std::sin(b) * std::cos(a), std::cos(b), std::sin(b) * std::sin(a));
            tavTrackingState s;
            std::memset(&s, 0, sizeof(s));
            s.Sensors.Magnetometer = {0.1f + 0.5f * u.x, -0.2f + 0.4f * u.y, 0.05f + 0.3f * u.z};
            s.Sensors.TimeInSeconds = t;
            s.Head.ThePose.Orientation = {0.7f * u.x, 0.7f * u.y, 0.7f * u.z, 0.71f};
            return s;
        };
        return s;
    }

    void WriteStore(const char* text)
    {
        QFile f(QString::fromStdString(Store));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    TAV::MagCalibrationReadResult Read(const char* serial, TAV::MagCalibrationEntry* entry)
    {
        return TAV::MagCalibrationFile::Read(Store.c_str(), serial, entry);
    }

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
        root->Release();
        return n;
    }

    // Runs the dialog's steps until Save is offered or the run failed.
    bool RunUntilSaveOffered(MagDlg& dialog)
    {
        for (int i = 0; i < 20000 && !dialog.ui.OKBtn->isEnabled(); ++i)
            dialog.OnCalibrationTimer();
        return dialog.ui.OKBtn->isEnabled();
    }

    std::string Store;
    int Reads = 0, Acquired = 0, Released = 0;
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
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(PreviousCalibrationPath(Store.c_str()).ToCStr())));
    EXPECT_EQ(Acquired, 2);
    EXPECT_EQ(Released, 2);
}

TEST_F(MagDlgTest, EveryOtherWayOutRestoresThePreviousRecord)
{
    MagHeadset mine;
    mine.Serial = Window->GetHmd()->SerialText;
    const TAV::Matrix4f previous = TAV::Matrix4f::Scaling(1.25f, 1.5f, 1.75f);
    enum Way { Cancel, Close, Escape, Destroyed };
    for (Way way : {Cancel, Close, Escape, Destroyed})
    {
        SCOPED_TRACE(int(way));
        ASSERT_TRUE(SaveMagCalibration(mine, previous, time_t(1700000000), Store.c_str()));
        {
            MagDlg dialog(Window, Scripted());
            dialog.show();
            dialog.ui.CalibrateBtn->click();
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

TEST(MagCalibrationStoreRules, EmptySerialIsRefused)
{
    TAV::System::Init();
    {
        AppTest::TempHome folder;
        const std::string path = folder.Path + "/Devices.json";
        MagHeadset nobody;
        TAV::Matrix4f m;
        time_t t = 5;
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
        EXPECT_EQ(text.find("Calibration may fail for a number of reasons.") != std::string::npos, c.Advice) << text;
        EXPECT_EQ(text.substr(text.size() - 14), "</body></html>");
    }
}
