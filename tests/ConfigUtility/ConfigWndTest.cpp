// The main window's status line, colours, tooltip and pictures in each
// service and headset state, the banners, the crash-report check, the menu
// questions and the eye-measurement check.

#include "ConfigWndTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

// Drives a ConfigWnd through GoogleTest: each test starts a service process with flags that pick
// the headset, tracker or headset type, builds the tray on that service's port with MakeTray,
// opens the window, then calls Poll or PollUntil so the window reads the service state before its
// widgets are checked. ModalAnswerer is given the buttons to answer with and collects the title
// and text of the message boxes raised while it lives. The banner tests record the window size,
// show and close WarningBox banners, and compare sizes. The crash-report tests seed report files
// and the stored LastServiceErrorTime before opening the window. PrintTo lets GoogleTest print a
// QSize as width x height when a size comparison fails.
inline void PrintTo(const QSize& size, std::ostream* os) { *os << size.width() << "x" << size.height(); }

namespace {

using namespace WindowTest;

// ------------------------------------------------------------ status states

TEST_F(ConfigWndTest, NoServiceShowsUnavailableOnceThenRecovers)
{
    // FreePort gives a port with no service on it yet, so the tray starts out disconnected; 0
    // means no port could be found.
    const unsigned short port = FreePort();
    ASSERT_NE(port, 0);
    MakeTray(port);
    OpenWindow();
    // The wait for the tray to report the failed connection is allowed 10000 ms instead of the
    // default.
    ASSERT_TRUE(PollUntil([this] { return Tray->Disconnected; }, 10000));
    // Further polls after the disconnect let the test show that the banner is added once, not
    // again at each poll.
    for (int i = 0; i < 4; ++i)
        Poll();

    EXPECT_EQ(Status(), "Service Unavailable");
    EXPECT_EQ(StatusStyle(), "color:#ff0000");
    EXPECT_EQ(VisibleBanners("The service is not connected"), 1);
    EXPECT_EQ(Banners().size(), 1u); // shown once, not at every poll
    EXPECT_TRUE(Window->Form().serialsLabel->isHidden());
    EXPECT_TRUE(SameImage(Window->Form().DeviceImg, ":/TavrinAssets/NoHMD.png"));
    EXPECT_FALSE(Window->Form().ViewBtn->isEnabled());
    SaveScreenshot("no-service.png");

    // The service is started on the port the tray was built with, so the same tray reconnects and
    // the window clears its banner without being rebuilt.
    ASSERT_TRUE(Service.Start({}, port));
    ASSERT_TRUE(PollUntil([this] { return Status() == "Tavrin Vorn Zeph2 Ready"; }));
    EXPECT_EQ(VisibleBanners("The service is not connected"), 0);
}

TEST_F(ConfigWndTest, ServiceWithoutHeadset)
{
    // With --no-hmd the service reports a tracker but no headset: the status names the tracker,
    // its serial appears in serialsLabel, and headset controls are disabled while the firmware
    // menu stays enabled.
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(Service.Port);
    OpenWindow();
    // Only the prefix is matched here, so the wait ends on either tracker variant; the full text
    // is then checked exactly.
    ASSERT_TRUE(PollUntil([this] { return Status().find("No HMD Detected") == 0; }));

    EXPECT_EQ(Status(), "No HMD Detected, Tracker Connected");
    EXPECT_EQ(StatusStyle(), "color:#ff0000");
    EXPECT_EQ(Window->Form().serialsLabel->text().toStdString(), "Tracker Serial: WMSI30322001");
    EXPECT_FALSE(Window->Form().serialsLabel->isHidden());
    EXPECT_TRUE(SameImage(Window->Form().DeviceImg, ":/TavrinAssets/NoHMD.png"));
    EXPECT_TRUE(Window->Form().DeviceImg->toolTip().isEmpty());
    EXPECT_EQ(Window->GetHmd(), nullptr);
    EXPECT_FALSE(Window->Form().NewBtn->isEnabled());
    EXPECT_FALSE(Window->Form().ViewBtn->isEnabled());
    EXPECT_FALSE(Window->Form().MenuToolsMagCalibrate->isEnabled());
    EXPECT_TRUE(Window->Form().MenuToolsFirmware->isEnabled());
    EXPECT_TRUE(Banners().empty());
    SaveScreenshot("no-headset.png");
}

TEST_F(ConfigWndTest, HeadsetWithTrackerIsReady)
{
    ASSERT_TRUE(Service.Start());
    MakeTray(Service.Port);
    OpenWindow();
    ASSERT_TRUE(PollUntil([this] { return Status() == "Tavrin Vorn Zeph2 Ready"; }));
    Poll();

    const Ui::ConfigWndClass& form = Window->Form();
    EXPECT_EQ(StatusStyle(), "color:#000000");
    ASSERT_NE(Window->GetHmd(), nullptr);
    // This is the same public type value that the Zeph2 rows of the per-type table below expect.
    EXPECT_EQ(Window->GetHmd()->Type, 6);
    EXPECT_TRUE(SameImage(form.DeviceImg, ":/TavrinAssets/VornZeph2.png"));

    const std::string tip = form.DeviceImg->toolTip().toStdString();
    // The fields are padded so the values line up; only this fixed head is compared exactly, and
    // the tracker firmware text after it is only required to hold at least three dots.
    const std::string head = "HMD Serial:       STANDIN00001\nHMD FW:           2.12\n"
                             "Tracker Serial:   WMSI30322001\nTracker FW:       ";
    ASSERT_EQ(tip.compare(0, head.size(), head), 0) << tip;
    int dots = 0;
    for (char c : tip.substr(head.size()))
        dots += c == '.';
    EXPECT_GE(dots, 3) << tip;
    EXPECT_TRUE(form.serialsLabel->isHidden());

    // Second-generation headset: two eye cups, camera indicator shown.
    ASSERT_EQ(form.EyeCupCombo->count(), 2);
    EXPECT_EQ(form.EyeCupCombo->itemText(1).toStdString(), "B");
    EXPECT_TRUE(form.CameraLabel->isEnabled());

    // No users yet: only creating one is offered.
    EXPECT_TRUE(form.NewBtn->isEnabled());
    EXPECT_TRUE(form.MenuToolsMagCalibrate->isEnabled());
    EXPECT_TRUE(form.MenuToolsServerLog->isEnabled());
    EXPECT_FALSE(form.ProfileCombo->isEnabled());
    EXPECT_FALSE(form.AdvancedBtn->isEnabled());
    EXPECT_FALSE(form.ViewBtn->isEnabled());

    // Magnetometer calibration is for the first generation only.
    ModalAnswerer answers({QMessageBox::Ok});
    // The slot is called directly; with a second-generation headset it answers with one refusal
    // box and does not calibrate.
    Window->OnMagBtn();
    ASSERT_EQ(answers.Boxes.size(), 1u);
    EXPECT_EQ(answers.Boxes[0].Title, "Zeph1 Only");
    EXPECT_EQ(answers.Boxes[0].Text, "Mag Calibration of this device type is not supported.");
}

TEST_F(ConfigWndTest, HeadsetWithUserEnablesTheProfileWidgets)
{
    // OneUser holds a single user whose name is alice, whose gender is Female and whose IPD is
    // 0.0625 m, as the checks here and in the measurement test show.
    WriteProfileDB(OneUser);
    ASSERT_TRUE(Service.Start());
    MakeTray(Service.Port);
    OpenWindow();
    ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
    Poll();

    const Ui::ConfigWndClass& form = Window->Form();
    EXPECT_EQ(form.ProfileCombo->currentText().toStdString(), "alice");
    EXPECT_EQ(form.GenderCombo->currentText().toStdString(), "Female");
    for (QWidget* enabled : std::vector<QWidget*>{form.ProfileCombo, form.RemoveBtn, form.GenderCombo,
                                                  form.HeightSpin, form.MetricChk, form.ViewBtn, form.EyeCupCombo,
                                                  form.ReliefDialSlider, form.AdvancedBtn})
        EXPECT_TRUE(enabled->isEnabled()) << enabled->objectName().toStdString();
    EXPECT_TRUE(Window->GetAdvancedDlg()->ui.MeasureBtn->isEnabled());
    // The dialog shows the stored IPD in millimetres, so 0.0625 m appears as 62.5.
    EXPECT_NEAR(Window->GetAdvancedDlg()->ui.IPDSpin->value(), 62.5, 1e-4);
    SaveScreenshot("headset.png");

    // The stand-in's headset display is not among the X outputs here.
    ModalAnswerer answers({QMessageBox::Ok});
    // The click goes through the button's signal; because the headset display has no
    // native-resolution output, an error box appears, no view is created and the button keeps its
    // text.
    form.ViewBtn->click();
    ASSERT_EQ(answers.Boxes.size(), 1u);
    EXPECT_EQ(answers.Boxes[0].Title, "Error");
    EXPECT_EQ(answers.Boxes[0].Text,
              "Incompatible resolution.  Please configure the Vorn screen to the native resolution.");
    EXPECT_EQ(Window->GetHMDView(), nullptr);
    EXPECT_EQ(form.ViewBtn->text().toStdString(), "Show Demo Scene");
}

TEST_F(ConfigWndTest, LostHeadsetIsReleasedAndProfilesSaved)
{
    WriteProfileDB(OneUser);
    ASSERT_TRUE(Service.Start());
    MakeTray(Service.Port);
    OpenWindow();
    ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
    Poll();

    // Changing gender marks the window dirty; the loss of the service must then save that edit and
    // clear the flag.
    Window->Form().GenderCombo->setCurrentIndex(1); // Male
    ASSERT_TRUE(Window->IsDirty());
    // The service is killed while the edit is still unsaved, so the save has to happen on the
    // headset-lost path.
    Service.Kill();
    ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() == nullptr; }));

    const Ui::ConfigWndClass& form = Window->Form();
    EXPECT_TRUE(SameImage(form.DeviceImg, ":/TavrinAssets/NoHMD.png"));
    EXPECT_FALSE(form.ViewBtn->isEnabled());
    EXPECT_FALSE(form.NewBtn->isEnabled());
    EXPECT_FALSE(form.CameraLabel->isEnabled());
    EXPECT_TRUE(form.CameraLabel->isHidden());
    EXPECT_FALSE(Window->IsDirty());

    // Finding the quoted "Male" in the raw file is enough to show that the change reached disk,
    // without parsing the JSON.
    QFile saved(QString::fromStdString(ConfigDir() + "/ProfileDB.json"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const std::string text = saved.readAll().toStdString();
    EXPECT_NE(text.find("\"Male\""), std::string::npos) << text;

    // Once the headset is gone, later polls settle on the unavailable status.
    ASSERT_TRUE(PollUntil([this] { return Status() == "Service Unavailable"; }));
}

TEST_F(ConfigWndTest, HeadsetPicturesAndStatusPerType)
{
    // Type is the string passed with --hmd-type and PublicType is what GetHmd reports for it; the
    // other fields give the expected picture, status ending and colour, eye-cup count and camera
    // label visibility.
    struct Case
    {
        const char* Type;   // the service's own type code
        bool Tracker;
        int PublicType;
        const char* Picture;
        const char* StatusEnd;
        const char* Colour;
        int EyeCups;
        bool CameraShown;
    };
    // Service codes 9 and 6 both map to public type 9 and the generic picture; a row without a
    // tracker ends its status with "Attached, No Tracker Attached" in #808000 instead of " Ready"
    // in black.
    const Case cases[] = {
        {"2", false, 3, ":/TavrinAssets/VornZeph1.png", " Ready", "color:#000000", 3, false},
        {"7", false, 6, ":/TavrinAssets/VornZeph2.png", " Attached, No Tracker Attached", "color:#808000", 2, true},
        {"7", true, 6, ":/TavrinAssets/VornZeph2.png", " Ready", "color:#000000", 2, true},
        {"9", false, 9, ":/TavrinAssets/VornGeneric.png", " Attached, No Tracker Attached", "color:#808000", 0, true},
        {"6", true, 9, ":/TavrinAssets/VornGeneric.png", " Ready", "color:#000000", 0, true},
    };
    for (const Case& c : cases)
    {
        // The trace labels each failure with its row, for example "type 7 without tracker".
        SCOPED_TRACE(std::string("type ") + c.Type + (c.Tracker ? " with tracker" : " without tracker"));
        std::vector<std::string> args = {"--hmd-type", c.Type};
        if (!c.Tracker)
            args.push_back("--no-tracker");
        ASSERT_TRUE(Service.Start(args));
        MakeTray(Service.Port);
        OpenWindow();
        ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
        Poll();
        EXPECT_EQ(Window->GetHmd()->Type, c.PublicType);
        EXPECT_TRUE(SameImage(Window->Form().DeviceImg, c.Picture));
        const std::string product = Window->GetHmd()->ProductText;
        EXPECT_EQ(Status(), product + c.StatusEnd);
        EXPECT_EQ(StatusStyle(), c.Colour);
        EXPECT_EQ(Window->Form().EyeCupCombo->count(), c.EyeCups);
        EXPECT_EQ(Window->Form().CameraLabel->isHidden(), !c.CameraShown);
        // Whether the camera label is shown depends on the headset type, but it is enabled only
        // when a tracker is present.
        EXPECT_EQ(Window->Form().CameraLabel->isEnabled(), c.Tracker);
        if (c.Tracker)
        {
            // The camera delivers frames: its counter moves between polls.
            EXPECT_TRUE(PollUntil([this] { return Window->Form().SyncLabel->isEnabled(); }, 5000));
        }
        else
        {
            EXPECT_FALSE(Window->Form().SyncLabel->isEnabled());
        }
        // Each row tears down the window, the tray and the service, so the next row starts a fresh
        // service with its own flags.
        CloseWindowAndTray();
        Service.Stop();
    }
}

// ----------------------------------------------------------- banner sizes

// The whole of a banner's message is on screen: its label is inside the
// window and tall enough for the text wrapped at its width.
::testing::AssertionResult ShowsWholeMessage(ConfigWnd* window, WarningBox* banner)
{
    // The message label is found by object name; a banner without a WarningText label fails at
    // once.
    QLabel* text = banner->findChild<QLabel*>(QStringLiteral("WarningText"));
    if (!text)
        return ::testing::AssertionFailure() << "no message label";
    // The label's origin is mapped into window coordinates, so the containment test is done in the
    // window's frame; a label that extends past any edge fails.
    const QRect inWindow(text->mapTo(window, QPoint(0, 0)), text->size());
    if (!window->rect().contains(inWindow))
        return ::testing::AssertionFailure() << "label outside the window";
    // A wrapping label needs heightForWidth at its current width; a non-wrapping one needs its
    // size hint both in height and in width.
    const int needed = text->wordWrap() ? text->heightForWidth(text->width()) : text->sizeHint().height();
    if (text->height() < needed || (!text->wordWrap() && text->width() < text->sizeHint().width()))
        return ::testing::AssertionFailure() << "label cut: " << text->width() << "x" << text->height() << " needs "
                                             << needed << ", window " << window->width() << "x" << window->height();
    return ::testing::AssertionSuccess();
}

// As a failed save names it: the file and the reason.
const char* const LongSaveError =
    "The profiles could not be saved (/home/someone/.config/Tavrin/ProfileDB.json: No space left on device). "
    "The changes are kept and saving is tried again.";

// With the headset attached the window is taller than its layout needs
// (it was sized before the headset's widgets changed): closing the last
// banner gives back that size, not the smaller hint.
TEST_F(ConfigWndTest, LongBannersWrapWithinTheWindowAndClosingThemGivesTheSizeBack)
{
    // Both runs are needed: with the headset attached, the window is larger than its layout hint,
    // so restoring the hint would not be enough.
    for (const bool headset : {false, true})
    {
        SCOPED_TRACE(headset ? "headset" : "no headset");
        ASSERT_TRUE(Service.Start(headset ? std::vector<std::string>{} : std::vector<std::string>{"--no-hmd"}));
        MakeTray(Service.Port);
        OpenWindow();
        if (headset)
        {
            ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
        }
        Poll();
        const QSize before = Window->size();

        // Two banners stacked: the width must stay as it was while the height grows to fit both
        // messages.
        WarningBox* first = Window->ShowWarningBanner(QString::fromLatin1(LongSaveError));
        WarningBox* second = Window->ShowWarningBanner(QStringLiteral("The HMD firmware is out of date"));
        QCoreApplication::processEvents();
        EXPECT_EQ(Window->width(), before.width());
        EXPECT_GT(Window->height(), before.height());
        EXPECT_TRUE(ShowsWholeMessage(Window, first));
        EXPECT_TRUE(ShowsWholeMessage(Window, second));

        // With one banner left the window keeps its width and still shows it whole.
        QTest::mouseClick(first->GetCloseButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(Window->width(), before.width());
        EXPECT_TRUE(ShowsWholeMessage(Window, second));

        QTest::mouseClick(second->GetCloseButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        // Closing the last banner restores the exact size recorded before, not the layout's
        // smaller hint.
        EXPECT_EQ(Window->size(), before);

        // A banner shown and closed again starts from that size too.
        WarningBox* third = Window->ShowWarningBanner(QStringLiteral("The HMD firmware is out of date"));
        QCoreApplication::processEvents();
        QTest::mouseClick(third->GetCloseButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(Window->size(), before);
        CloseWindowAndTray();
        Service.Stop();
    }
}

// A banner the window closes itself (the service is back) gives the size back too.
TEST_F(ConfigWndTest, BannerClosedByTheWindowGivesTheSizeBack)
{
    const unsigned short port = FreePort();
    ASSERT_NE(port, 0);
    MakeTray(port);
    OpenWindow();
    // The size is taken before any poll has added the not-connected banner.
    const QSize before = Window->size();
    ASSERT_TRUE(PollUntil([this] { return VisibleBanners("The service is not connected") == 1; }, 10000));
    // Starting the service on that port makes the window remove its own banner on a later poll.
    ASSERT_TRUE(Service.Start({"--no-hmd"}, port));
    ASSERT_TRUE(PollUntil([this] { return VisibleBanners("The service is not connected") == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(Window->size(), before);
}

// The service lost and back while the headset is attached: the window
// comes back to the size it had with the headset.
TEST_F(ConfigWndTest, ServiceLostBannerOnTheHeadsetWindowGivesTheSizeBack)
{
    const unsigned short port = FreePort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(Service.Start({}, port));
    MakeTray(port);
    OpenWindow();
    ASSERT_TRUE(PollUntil([this] { return Window->GetHmd() != nullptr; }));
    Poll();
    const QSize before = Window->size();

    Service.Kill();
    ASSERT_TRUE(PollUntil([this] { return VisibleBanners("The service is not connected") == 1; }));
    EXPECT_GT(Window->height(), before.height());
    // Service was killed, so a new process object restarts the service on the same port; WaitFor
    // retries Start every 200 ms for up to 30000 ms.
    NetTest::StandInProcess restarted;
    ASSERT_TRUE(AppTest::WaitFor([&] { return restarted.Start({}, port); }, 30000, 200));
    // Both conditions are needed: the banner must be gone and the headset must be back before the
    // size is compared.
    ASSERT_TRUE(PollUntil([this] { return VisibleBanners("The service is not connected") == 0 && Window->GetHmd(); }));
    Poll();
    EXPECT_EQ(Window->size(), before);
}

// A damaged profile database: the long notice keeps the width the window
// has without it, and closing it gives back that size.
TEST_F(ConfigWndTest, DamagedDatabaseNoticeKeepsTheWindowsWidth)
{
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(Service.Port);
    OpenWindow();
    // The width without any notice is measured first with a valid database, then the window is
    // closed so the next open reads the damaged file.
    const QSize plain = Window->size();
    CloseWindow();

    // The truncated JSON makes reading fail, so opening the window shows the "could not be read"
    // notice.
    WriteProfileDB("{ \"Tavrin Profile Version\": 2, \"Users\": [ damaged");
    OpenWindow();
    ASSERT_EQ(VisibleBanners("The profiles could not be read"), 1);
    WarningBox* notice = Banners().front();
    EXPECT_EQ(Window->width(), plain.width());
    EXPECT_TRUE(ShowsWholeMessage(Window, notice));
    QTest::mouseClick(notice->GetCloseButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(Window->size(), plain);
}

// ----------------------------------------------------------- crash reports

TEST_F(ConfigWndTest, FirstRunStoresTheTimeWithoutABanner)
{
    // A report three days old exists but no time is stored yet, so the first run only records the
    // time and shows no banner.
    WriteReport("old.txt", QDateTime::currentDateTime().addDays(-3));
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(Service.Port);
    OpenWindow();
    EXPECT_EQ(VisibleBanners("Service Crashed at "), 0);
    // A second QSettings on the same INI scope reads what the window wrote; both are synced so the
    // window's write reaches the file and this object reloads it.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tavrin VR LLC"),
                       QStringLiteral("Tavrin Configuration Utility"));
    Window->GetSettings()->sync();
    settings.sync();
    EXPECT_TRUE(settings.contains(QStringLiteral("LastServiceErrorTime")));
}

TEST_F(ConfigWndTest, NewerReportShowsTheBannerOnce)
{
    // The crash was 120 s ago, the older report is an hour before that and the stored time is 600
    // s before the crash, so only the newest report is newer than the stored time.
    const QDateTime crashed = QDateTime::currentDateTime().addSecs(-120);
    WriteReport("older.txt", crashed.addSecs(-3600));
    WriteReport("newest.txt", crashed);
    StoreLastServiceError(crashed.addSecs(-600));

    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(Service.Port);
    OpenWindow();
    // The round trip through whole seconds drops milliseconds, so the expected text matches what
    // the banner prints in Qt::TextDate form.
    const QDateTime shownTime = QDateTime::fromSecsSinceEpoch(crashed.toSecsSinceEpoch());
    EXPECT_EQ(VisibleBanners("Service Crashed at " + shownTime.toString(Qt::TextDate).toStdString()), 1);

    // Polls without a headset look again, but the stored time is now newer.
    ASSERT_TRUE(PollUntil([this] { return Status().find("No HMD Detected") == 0; }));
    for (int i = 0; i < 3; ++i)
        Poll();
    EXPECT_EQ(VisibleBanners("Service Crashed at "), 1);
    EXPECT_EQ(Banners().size(), 1u);
    // The stored time has moved past the crash, which is why the later polls add no second banner.
    EXPECT_GT(Window->GetSettings()->value(QStringLiteral("LastServiceErrorTime")).toDateTime(), crashed);
}

TEST_F(ConfigWndTest, NoReportFolderLeavesTheSettingAlone)
{
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(Service.Port);
    OpenWindow();
    // Without a report folder, nothing is written to the settings and no banner is shown.
    EXPECT_FALSE(Window->GetSettings()->contains(QStringLiteral("LastServiceErrorTime")));
    EXPECT_TRUE(Banners().empty());
}

// ---------------------------------------------------------- menus, closing

TEST_F(ConfigWndTest, CloseEndsTheLoopAndMarksClosing)
{
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(Service.Port);
    OpenWindow();
    // The zero-delay timer queues the click so it runs inside RunEventLoop; a direct click would
    // happen before the loop starts.
    QTimer::singleShot(0, [this] { Window->Form().CloseBtn->click(); });
    Window->RunEventLoop();
    EXPECT_TRUE(Window->IsClosing());
    EXPECT_FALSE(Window->IsEventLoopRunning());
}

TEST_F(ConfigWndTest, RestartAsksAndSendsTheShutdownSignal)
{
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(Service.Port);
    OpenWindow();
    // The test waits for the tray to connect before asking for the restart.
    ASSERT_TRUE(PollUntil([this] { return !Tray->Disconnected; }));
    {
        ModalAnswerer answers({QMessageBox::Cancel});
        Window->OnMenuToolsShutdownServer();
        ASSERT_EQ(answers.Boxes.size(), 1u);
        EXPECT_EQ(answers.Boxes[0].Title, "Confirm Service Restart");
    }
    // After Cancel, the service must still be running 300 ms later; after Yes, it must exit within
    // 10000 ms.
    EXPECT_FALSE(Service.HasExited(300));
    {
        ModalAnswerer answers({QMessageBox::Yes});
        Window->OnMenuToolsShutdownServer();
        ASSERT_EQ(answers.Boxes.size(), 1u);
    }
    EXPECT_TRUE(Service.HasExited(10000));
}

TEST_F(ConfigWndTest, PauseClosesTheWindowAndAsksTheTrayToPause)
{
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(Service.Port);
    OpenWindow();
    {
        ModalAnswerer answers({QMessageBox::Cancel});
        // This handler asks to pause the service; Cancel leaves the tray's pause flag and the
        // window's closing state unchanged.
        Window->OnMenuToolsZeph2LegacyMode();
        ASSERT_EQ(answers.Boxes.size(), 1u);
        EXPECT_EQ(answers.Boxes[0].Title, "Confirm Service Pause");
    }
    EXPECT_FALSE(Tray->PauseRequested);
    EXPECT_FALSE(Window->IsClosing());
    {
        ModalAnswerer answers({QMessageBox::Yes});
        Window->OnMenuToolsZeph2LegacyMode();
    }
    EXPECT_TRUE(Tray->PauseRequested);
    EXPECT_TRUE(Window->IsClosing());
    // Yes closes the window and hides it as well as asking the tray to pause.
    EXPECT_FALSE(Window->isVisible());
}

TEST_F(ConfigWndTest, HealthAndSafetyToggleFollowsTheEnvironment)
{
    struct Case { const char* Value; bool Shown; };
    // Only an unset variable or exactly "0" hides the checkbox; an empty string and "00" both show
    // it.
    const Case cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"", true}, {"00", true}};
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(Service.Port);
    for (const Case& c : cases)
    {
        // Overwrite is set so each row replaces the previous row's value, and the window is
        // reopened after the change so it sees the new value.
        if (c.Value)
            ::setenv("Tavrin_LibTAV_HSWToggleEnabled", c.Value, 1);
        else
            ::unsetenv("Tavrin_LibTAV_HSWToggleEnabled");
        OpenWindow();
        EXPECT_EQ(!Window->GetAdvancedDlg()->ui.DisableHSWChk->isHidden(), c.Shown) << (c.Value ? c.Value : "unset");
        CloseWindow();
    }
    ::unsetenv("Tavrin_LibTAV_HSWToggleEnabled");
}

// ------------------------------------------------------- eye measurement

TEST_F(ConfigWndTest, MeasurementQuestionsAndWhatIsStored)
{
    using B = QMessageBox::StandardButton;
    // L and R are eye-to-nose distances and PL and PR are eye-to-plate distances, all in metres;
    // Answers are the buttons used in turn, and Titles are the expected box titles in order.
    struct Case
    {
        const char* Name;
        float L, R, PL, PR;
        std::vector<B> Answers;
        std::vector<std::string> Titles;
        const char* TextPart; // in the first question
        bool Stored;
    };
    // Worked numbers: 0.03725 + 0.03725 = 74.5 mm is wide; 0.027 × 2 = 54.0 mm is narrow; 0.036 −
    // 0.030 = 6.0 mm of asymmetry; 0.017 − 0.010 = 7.0 mm of relief asymmetry; 0.034 + 0.041 =
    // 75.0 mm with 7 mm of asymmetry raises two IPD questions; the plain row's 64 mm raises none.
    const Case cases[] = {
        {"plain", 0.032f, 0.032f, 0.012f, 0.012f, {}, {}, nullptr, true},
        {"wide refused", 0.03725f, 0.03725f, 0.012f, 0.012f, {B::No}, {"Confirm IPD"},
         "abnormally wide IPD of 74.5 mm", false},
        {"wide accepted", 0.03725f, 0.03725f, 0.012f, 0.012f, {B::Yes}, {"Confirm IPD"}, "74.5 mm", true},
        {"narrow refused", 0.027f, 0.027f, 0.012f, 0.012f, {B::No}, {"Confirm IPD"},
         "abnormally narrow IPD of 54.0 mm", false},
        {"asymmetric accepted", 0.030f, 0.036f, 0.012f, 0.012f, {B::Yes}, {"Confirm IPD"},
         "eye-to-nose asymmetry of 6.0 mm", true},
        {"relief asymmetry refused", 0.032f, 0.032f, 0.010f, 0.017f, {B::No}, {"Confirm Eye Relief"},
         "eye-relief asymmetry of 7.0 mm", false},
        {"wide and asymmetric", 0.034f, 0.041f, 0.012f, 0.012f, {B::Yes, B::Yes}, {"Confirm IPD", "Confirm IPD"},
         "75.0 mm", true},
    };
    ASSERT_TRUE(Service.Start({"--no-hmd"}));
    MakeTray(Service.Port);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The database is rewritten for each row so that a value stored by an earlier row cannot
        // carry over into the refused cases.
        WriteProfileDB(OneUser);
        OpenWindow();
        TAV::Profile* profile = Window->GetCurrentProfile();
        ASSERT_NE(profile, nullptr);
        {
            ModalAnswerer answers(c.Answers);
            // The measurement is passed straight to the check, so only the questions and what gets
            // stored are tested.
            Window->CheckMeasurement(c.L, c.R, c.PL, c.PR);
            std::vector<std::string> titles;
            for (const auto& box : answers.Boxes)
                titles.push_back(box.Title);
            EXPECT_EQ(titles, c.Titles);
            if (c.TextPart && !answers.Boxes.empty())
            {
                EXPECT_NE(answers.Boxes[0].Text.find(c.TextPart), std::string::npos) << answers.Boxes[0].Text;
            }
        }
        float nose[2] = {0, 0}, plate[2] = {0, 0};
        // GetFloatValues returns how many values it read, so 2 means the pair was stored.
        const bool haveNose = profile->GetFloatValues("EyeToNoseDist", nose, 2) == 2;
        const bool havePlate = profile->GetFloatValues("MaxEyeToPlateDist", plate, 2) == 2;
        if (c.Stored)
        {
            ASSERT_TRUE(haveNose && havePlate);
            EXPECT_FLOAT_EQ(nose[0], c.L);
            EXPECT_FLOAT_EQ(nose[1], c.R);
            EXPECT_FLOAT_EQ(plate[1], c.PR);
            // The IPD is stored as the sum of both nose distances; the dialog shows it in
            // millimetres, and the 0.051 tolerance allows for rounding to one decimal.
            EXPECT_NEAR(profile->GetFloatValue("IPD", 0), c.L + c.R, 1e-6);
            EXPECT_NEAR(Window->GetAdvancedDlg()->ui.IPDSpin->value(), (c.L + c.R) * 1000.0, 0.051);
        }
        else
        {
            EXPECT_FALSE(haveNose);
            // A refused measurement stores nothing, so the IPD stays at the database's 0.0625.
            EXPECT_FLOAT_EQ(profile->GetFloatValue("IPD", 0), 0.0625f);
        }
        CloseWindow();
    }
}

} // namespace
