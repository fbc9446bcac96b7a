// The small dialogs of the main window: service logging, About and the
// display mode, against the stand-in service.

#include "ConfigWndTestSupport.h"

#include "AboutDlg.h"
#include "ServerDialog.h"
#include "SysDlg.h"

#include "Foundation/TAV_System.h"
#include "Foundation/TAV_SystemInfo.h"

#include <QElapsedTimer>
#include <QTest>


using namespace WindowTest;

namespace {

// Counts matches of what in text, overlapping ones included, because each search restarts one
// character past the last hit rather than past its end; "aaa" holds "aa" twice.
int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// ---------------------------------------------------------------- service logging

TEST(ServerDialogMasks, IndexAndMaskTable)
{
    // Only the exact masks 257 and 256 pick an item; every other mask, including 257 with a
    // further bit set, shows item 0.
    struct Case { int Mask; int Index; };
    const Case shown[] = {{257, 1}, {256, 2}, {0, 0}, {512, 0}, {-1, 0}, {0x101 | 0x1000, 0}};
    for (const Case& c : shown)
        EXPECT_EQ(ServerDialog::IndexForMask(c.Mask), c.Index) << c.Mask;
    // Writing reverses the table: items 0, 1 and 2 give 0, 257 and 256, and any other index gives
    // -1.
    const Case written[] = {{0, 0}, {257, 1}, {256, 2}, {-1, 3}, {-1, -1}};
    for (const Case& c : written)
        EXPECT_EQ(ServerDialog::MaskForIndex(c.Index), c.Mask) << c.Index;
}

class ServiceDialogTest : public ConfigWndTest
{
protected:
    // Ends what an earlier start made, for tests that run several cases.
    virtual void Reset()
    {
        // The window goes before the tray it uses, and the global tray pointer is cleared with the
        // delete so no dangling copy is left.
        CloseWindow();
        delete Tray;
        Tray = nullptr;
        TavrinApp::Tray = nullptr;
        Service.Stop();
    }

    void StartWith(const std::vector<std::string>& args)
    {
        // Clearing first lets a test call StartWith more than once without leaking the previous
        // service, tray or window.
        Reset();
        ASSERT_TRUE(Service.Start(args));
        MakeTray(Service.Port);
        OpenWindow();
        // Dialogs read from the service as they are built, so the tray must report a live
        // connection before any test opens one.
        ASSERT_TRUE(PollUntil([this] { return !Tray->Disconnected; }));
    }
};

TEST_F(ServiceDialogTest, LoggingLevelShownAndWritten)
{
    // The service starts with mask 257, so the first case's stored write is already the current
    // value.
    StartWith({"--no-hmd", "--value", "server:LoggingMask=257"});
    struct Case { int Stored; int Index; const char* Text; int Choose; bool Ok; int Written; };
    const Case cases[] = {
        {257, 1, "Errors Only", 2, true, 256},
        {256, 2, "Errors and Info", 1, true, 257},
        {512, 0, "None", -1, true, 0}, // OK unchanged: the shown item again
        {0, 0, "None", -1, true, 0},
        {257, 1, "Errors Only", 2, false, 257}, // Cancel writes nothing
    };
    // The dialog talks to the service through this same client.
    TAV::Service::NetClient* client = TAV::Service::NetClient::GetInstance();
    // Writes the service has logged, once a read behind them was answered.
    int sets = 0;
    // Sends a read and waits, for up to 5000 ms, until as many mask writes as expected appear in
    // the service output; the real count it returns then shows any extra write as well as a
    // missing one.
    auto setsSeen = [&] {
        client->GetIntValue(-1, "sync", 0);
        AppTest::WaitFor([&] { return Occurrences(Service.GetOutput(), "set server:LoggingMask") >= sets; }, 5000);
        return Occurrences(Service.GetOutput(), "set server:LoggingMask");
    };
    // sets counts every mask write so far: one per stored case value and one per OK. Even an
    // unchanged OK writes, as the 512 case shows: item 0 is shown and OK stores 0.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Stored) + (c.Ok ? " ok" : " cancel"));
        // Stores the case's mask directly, then confirms the service saw it before the dialog is
        // built, so the dialog reads the new value.
        ASSERT_TRUE(client->SetIntValue(-1, "server:LoggingMask", c.Stored));
        ++sets;
        ASSERT_EQ(setsSeen(), sets);
        ServerDialog dialog(Window, Window);
        EXPECT_EQ(dialog.objectName().toStdString(), "ServerDlg");
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Configure Service");
        ASSERT_EQ(dialog.ui.comboBox->count(), 3);
        EXPECT_EQ(dialog.ui.comboBox->currentIndex(), c.Index);
        EXPECT_EQ(dialog.ui.comboBox->currentText().toStdString(), c.Text);
        // Choose -1 leaves the shown item, so OK writes what the shown index maps back to.
        if (c.Choose >= 0)
            dialog.ui.comboBox->setCurrentIndex(c.Choose);
        QPushButton* button = dialog.ui.buttonBox->button(c.Ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        button->click();
        EXPECT_EQ(dialog.result(), c.Ok ? QDialog::Accepted : QDialog::Rejected);
        // After Cancel the stored 257 remains; after OK it is MaskForIndex of the chosen item.
        EXPECT_EQ(client->GetIntValue(-1, "server:LoggingMask", -7), c.Written);
        sets += c.Ok ? 1 : 0;
        EXPECT_EQ(setsSeen(), sets);
    }
}

TEST_F(ServiceDialogTest, MenuEntriesOpenTheirDialogs)
{
    StartWith({"--no-hmd"});
    // Each menu entry runs its dialog modally, so trigger() does not return until the dialog is
    // closed.
    struct Case { QAction* Entry; const char* DialogClass; const char* Title; };
    const Case cases[] = {
        {Window->Form().MenuHelpAbout, "AboutDlg", "About"},
        {Window->Form().MenuToolsServerLog, "ServerDialog", "Configure Service"},
        {Window->Form().MenuToolsDebugLog, "LoggerDialog", "Tavrin Diagnostic Log"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.DialogClass);
        std::string seen, title;
        // Runs inside the dialog's event loop: it records the class and title of the modal widget
        // and rejects it, which lets trigger() return.
        QTimer::singleShot(50, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            seen = modal->metaObject()->className();
            title = modal->windowTitle().toStdString();
            static_cast<QDialog*>(modal)->reject();
        });
        // A backstop for an entry whose dialog the first timer missed, so a failing case ends
        // instead of hanging the run.
        QTimer::singleShot(3000, [] {
            if (QDialog* left = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                left->reject();
        });
        // Collects any message box raised while the entry runs; none is expected.
        ModalAnswerer boxes({});
        c.Entry->trigger();
        EXPECT_EQ(seen, c.DialogClass);
        EXPECT_EQ(title, c.Title);
        // The message after << is only built when the check fails, so Boxes[0] is read only when
        // the list is not empty.
        EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Title;
    }
}

// ---------------------------------------------------------------- About

TEST(AboutText, CardsProcessorAndConnection)
{
    // The test owns the system's start and end, so nothing may have started it before.
    ASSERT_FALSE(TAV::System::IsInitialized());
    TAV::System::Init();
    {
        // The inner block frees these strings and arrays before Destroy.
        TAV::Array<TAV::String> two;
        two.PushBack(TAV::String("VGA compatible controller: Maker One"));
        two.PushBack(TAV::String("VGA compatible controller: Maker Two"));
        TAV::Array<TAV::String> none;
        none.PushBack(TAV::String("No video card details found."));
        struct Case { const TAV::Array<TAV::String>* Cards; bool Connected; const char* Text; };
        // Cards are joined by a blank line, then the processor text and a newline, then the
        // connection line; with no connection the sentence asks whether the server is running.
        const Case cases[] = {
            {&two, true,
             "VGA compatible controller: Maker One\n\nVGA compatible controller: Maker Two\n\nCPU X\n"
             "Connected to TAVService server."},
            {&none, false,
             "No video card details found.\n\nCPU X\nNot connected to TAVService server: Is the server not running?"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(AboutDlg::SystemText(*c.Cards, TAV::String("CPU X"), c.Connected).toStdString(), c.Text);
    }
    TAV::System::Destroy();
}

TEST_F(ServiceDialogTest, AboutShowsVersionsAndTheConnection)
{
    StartWith({"--no-hmd"});
    {
        // Built while the tray is connected, so the text must end with the connected line.
        AboutDlg about(Window);
        EXPECT_EQ(about.objectName().toStdString(), "AboutDlg");
        EXPECT_EQ(about.windowTitle().toStdString(), "About");
        const std::string title = about.ui.label->text().toStdString();
        EXPECT_NE(title.find("Version 1.6 (SDK 0.5.0.1)"), std::string::npos) << title;
        EXPECT_EQ(title.find("Version 1.0"), std::string::npos);
        EXPECT_TRUE(SameImage(about.ui.LogoArea, ":/TavrinAssets/TavrinLogoWhite.png"));
        EXPECT_TRUE(about.ui.VersionText->isReadOnly());
        const std::string text = about.ui.VersionText->toPlainText().toStdString();
        const std::string connected = "\nConnected to TAVService server.";
        ASSERT_GE(text.size(), connected.size());
        EXPECT_EQ(text.substr(text.size() - connected.size()), connected) << text;
        // The kernel's own description of this machine comes first.
        TAV::Array<TAV::String> cards;
        // The first entry of the graphics card list must open the text, matching the first case of
        // SystemText above.
        TAV::GetGraphicsCardList(cards);
        EXPECT_EQ(text.compare(0, cards[0].GetSize(), cards[0].ToCStr()), 0) << text;
        about.ui.okButton->click();
        EXPECT_EQ(about.result(), QDialog::Accepted);
    }
    // Stopping the service and waiting, up to 10 s, for the client to notice makes the next dialog
    // build its text without a connection.
    Service.Stop();
    ASSERT_TRUE(AppTest::WaitFor([] { return !TAV::Service::NetClient::GetInstance()->IsConnected(false, false); },
                                 10000));
    // A new dialog is needed: the text is read when the dialog is built, so the first one would
    // still show the connected line.
    AboutDlg about(Window);
    const std::string text = about.ui.VersionText->toPlainText().toStdString();
    const std::string line = "\nNot connected to TAVService server: Is the server not running?";
    ASSERT_GE(text.size(), line.size());
    EXPECT_EQ(text.substr(text.size() - line.size()), line) << text;
}

// What the user sees: the logo drawn dark inside the white, grey-bordered area.
TEST_F(ServiceDialogTest, AboutLogoIsVisibleOnItsWhiteGround)
{
    StartWith({"--no-hmd"});
    AboutDlg about(Window);
    about.show();
    // grab() needs the window shown and exposed, or the picture is not the one the user sees.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    const QPixmap shot = about.grab();
    // Widget geometry is in logical pixels and the image in device pixels; with a ratio of 2 a
    // logo left edge at 10 gives column (10 + 2) * 2 = 24.
    const qreal ratio = shot.devicePixelRatio();
    const QImage image = shot.toImage();
    const QRect logo = about.ui.LogoArea->geometry();
    // Inside the border, in device pixels.
    const QRect inside(QPoint(int((logo.left() + 2) * ratio), int((logo.top() + 2) * ratio)),
                       QPoint(int((logo.right() - 2) * ratio), int((logo.bottom() - 2) * ratio)));
    ASSERT_TRUE(image.rect().contains(inside));
    int dark = 0, white = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
        {
            // Each pixel counts as dark below grey 80, as white above 245, and as neither between
            // them.
            const int grey = qGray(image.pixel(x, y));
            dark += grey < 80;
            white += grey > 245;
        }
    // The mark and the name cover a good part of the picture; the rest is the white ground.
    EXPECT_GT(dark, 500) << "of " << inside.width() * inside.height();
    EXPECT_GT(white, dark);
    about.reject();
}

// ---------------------------------------------------------------- display mode

class DisplayModeTest : public ServiceDialogTest
{
protected:
    // The dialog is deleted before the base class takes down the tray and window it refers to.
    void TearDown() override
    {
        Reset();
        ServiceDialogTest::TearDown();
    }

    void Reset() override
    {
        // The global pointer is cleared before the delete, so it never names a deleted dialog.
        TavrinApp::DisplayModeDialog = nullptr;
        delete Dialog;
        Dialog = nullptr;
        // The sync count belongs to the service being stopped; the next one starts counting from
        // zero.
        SyncCalls = 0;
        ServiceDialogTest::Reset();
    }

    void Open(const std::vector<std::string>& args)
    {
        StartWith(args);
        // Built after the window is connected, with no parent, so the fixture owns it and deletes
        // it in Reset.
        Dialog = new SysDlg(nullptr);
        TavrinApp::DisplayModeDialog = Dialog;
    }

    // Clicks Apply; how long it took, in ms.
    qint64 Apply()
    {
        // A disabled button ignores click(), so a test must first make Apply differ from what is
        // stored.
        EXPECT_TRUE(Dialog->ui.OKBtn->isEnabled());
        QElapsedTimer timer;
        // The elapsed time tells whether Apply took the SysDlg::ApplyPauseMs pause or returned at
        // once.
        timer.start();
        Dialog->ui.OKBtn->click();
        return timer.elapsed();
    }

    // The service's output after one more round trip, so that signals sent
    // before it have been handled.
    std::string Received()
    {
        // The service logs each GetIntValue call, so one more logged call than last time shows
        // that this read, and every signal sent before it, has been handled.
        TAV::Service::NetClient::GetInstance()->GetIntValue(-1, "sync", 0);
        AppTest::WaitFor([this] { return Occurrences(Service.GetOutput(), "call GetIntValue_1") > SyncCalls; }, 5000);
        SyncCalls = Occurrences(Service.GetOutput(), "call GetIntValue_1");
        // The output holds everything since the service started, so searches see all earlier
        // writes too.
        return Service.GetOutput();
    }

    SysDlg* Dialog = nullptr;
    int SyncCalls = 0;
};

TEST_F(DisplayModeTest, SaverControlsFollowTheStoredMinutes)
{
    Open({"--no-hmd", "--value", "RSWakeupMins=0"});
    // Outside the box's range the shown value differs from the stored one,
    // so Apply offers to store it.
    struct Case { int Minutes; bool Checked; int Shown; bool ApplyOn; };
    // The cases show the saver box keeping to 1..20: 45 is shown as 20 and -3 as 1, while 0
    // unchecks the saver and leaves 5 in the box.
    const Case cases[] = {{0, false, 5, false}, {12, true, 12, false}, {45, true, 20, true}, {-3, true, 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Minutes);
        // The old dialog is removed, and the global pointer cleared, before the new value is
        // stored, so the next dialog reads it when built.
        TavrinApp::DisplayModeDialog = nullptr;
        delete Dialog;
        ASSERT_TRUE(TAV::Service::NetClient::GetInstance()->SetNumberValue(-1, "RSWakeupMins", c.Minutes));
        Dialog = new SysDlg(nullptr);
        EXPECT_EQ(Dialog->GetWakeupMinutes(), c.Minutes);
        EXPECT_EQ(Dialog->ui.VornSaverChk->isChecked(), c.Checked);
        EXPECT_EQ(Dialog->ui.VornSaverSpn->value(), c.Shown);
        EXPECT_TRUE(Dialog->ui.VornSaverChk->isEnabled());
        // Direct mode, legacy support on: what the stand-in's driver starts with.
        EXPECT_TRUE(Dialog->ui.DirectDisplayRad->isChecked());
        EXPECT_TRUE(Dialog->ui.LegacyChk->isChecked());
        EXPECT_EQ(Dialog->ui.StatusLabel->text().toStdString(), "");
        EXPECT_EQ(Dialog->ui.OKBtn->isEnabled(), c.ApplyOn);
    }
}

TEST_F(DisplayModeTest, ApplyStaysOffWhileNothingDiffers)
{
    Open({"--no-hmd", "--value", "RSWakeupMins=12"});
    // The stored 12 matches the box, so there is nothing to apply.
    EXPECT_FALSE(Dialog->ui.OKBtn->isEnabled());
    Dialog->ui.VornSaverSpn->setValue(13);
    // Each control turns Apply on when changed and off again when put back, so Apply follows a
    // comparison with the stored state rather than a record of edits.
    EXPECT_TRUE(Dialog->ui.OKBtn->isEnabled());
    Dialog->ui.VornSaverSpn->setValue(12);
    EXPECT_FALSE(Dialog->ui.OKBtn->isEnabled());
    Dialog->ui.ExtendedDisplayRad->click();
    EXPECT_TRUE(Dialog->ui.OKBtn->isEnabled());
    Dialog->ui.DirectDisplayRad->click();
    EXPECT_FALSE(Dialog->ui.OKBtn->isEnabled());
    Dialog->ui.LegacyChk->click();
    EXPECT_TRUE(Dialog->ui.OKBtn->isEnabled());
    Dialog->ui.LegacyChk->click();
    EXPECT_FALSE(Dialog->ui.OKBtn->isEnabled());
    Dialog->ui.VornSaverChk->click();
    EXPECT_TRUE(Dialog->ui.OKBtn->isEnabled());
}

TEST_F(DisplayModeTest, MinutesAloneAreStoredWithoutDriverCallOrPause)
{
    Open({"--no-hmd", "--value", "RSWakeupMins=12"});
    Dialog->ui.VornSaverSpn->setValue(7);
    // Only the minutes differ, so Apply returns before the pause and sends neither a driver mode
    // nor the legacy flag.
    EXPECT_LT(Apply(), SysDlg::ApplyPauseMs);
    const std::string out = Received();
    EXPECT_NE(out.find("set RSWakeupMins = 7"), std::string::npos) << out;
    EXPECT_EQ(out.find("driver mode"), std::string::npos) << out;
    EXPECT_EQ(out.find("set ReleaseLegacySensors"), std::string::npos) << out;
    EXPECT_FALSE(Tray->Paused);
    EXPECT_EQ(Dialog->GetWakeupMinutes(), 7);
    // The stored minutes now match the box, so Apply is off again.
    EXPECT_FALSE(Dialog->ui.OKBtn->isEnabled());

    // Unchecking the saver stores 0.
    Dialog->ui.VornSaverChk->click();
    Apply();
    EXPECT_NE(Received().find("set RSWakeupMins = 0"), std::string::npos);
    EXPECT_EQ(Dialog->GetWakeupMinutes(), 0);
}

TEST_F(DisplayModeTest, ModeChangePausesTheLinkAndKeepsTheMinutesEdit)
{
    Open({"--no-hmd", "--value", "RSWakeupMins=12"});
    Dialog->ui.ExtendedDisplayRad->click();
    Dialog->ui.VornSaverSpn->setValue(3);
    // A mode change takes the pause: the tray link is dropped and made again around the driver
    // call.
    EXPECT_GE(Apply(), SysDlg::ApplyPauseMs);
    const std::string out = Received();
    // Extended display and unchecked hiding of legacy sensors arrive as one driver call, with
    // ReleaseLegacySensors true alongside it.
    EXPECT_NE(out.find("driver mode set: extended 1, hide legacy 0"), std::string::npos) << out;
    EXPECT_NE(out.find("set ReleaseLegacySensors = true"), std::string::npos) << out;
    // Paused and resumed: the link was dropped and made again.
    EXPECT_GE(Occurrences(out, "client authorised"), 2) << out;
    EXPECT_FALSE(Tray->Paused);
    // The resume reloaded 12 from the service; the user's 3 is what is stored.
    const size_t three = out.find("set RSWakeupMins = 3");
    // Found at all shows the user's 3 was written and not replaced by the 12 the resume read back.
    EXPECT_NE(three, std::string::npos) << out;
    EXPECT_EQ(Dialog->GetWakeupMinutes(), 3);
    EXPECT_EQ(Dialog->ui.VornSaverSpn->value(), 3);
    EXPECT_TRUE(Dialog->IsExtendedMode());
    EXPECT_TRUE(Dialog->ui.ExtendedDisplayRad->isChecked());
    EXPECT_TRUE(Dialog->ui.ExtendedDisplayRad->isEnabled());
    EXPECT_FALSE(Dialog->ui.OKBtn->isEnabled());
}

TEST_F(DisplayModeTest, WithoutDriverLegacyChangeIsSentAndPausesWithoutDriverCall)
{
    // Without a driver the mode radios and the saver are off, but the legacy box stays usable.
    Open({"--no-hmd", "--no-driver"});
    EXPECT_FALSE(Dialog->IsDriverPresent());
    EXPECT_FALSE(Dialog->ui.DirectDisplayRad->isEnabled());
    EXPECT_FALSE(Dialog->ui.VornSaverChk->isEnabled());
    EXPECT_TRUE(Dialog->ui.LegacyChk->isEnabled());
    ASSERT_TRUE(Dialog->ui.LegacyChk->isChecked());
    Dialog->ui.LegacyChk->click();
    // Unchecking legacy support writes ReleaseLegacySensors false and hides the legacy sensors,
    // with the pause but with no driver call.
    EXPECT_GE(Apply(), SysDlg::ApplyPauseMs);
    const std::string out = Received();
    EXPECT_NE(out.find("set ReleaseLegacySensors = false"), std::string::npos) << out;
    EXPECT_EQ(out.find("call SetDriverMode_1"), std::string::npos) << out;
    EXPECT_TRUE(Dialog->IsHidingLegacySensors());
}

TEST_F(DisplayModeTest, RefusedDriverChangeSendsNoLegacyFlagAndNoPause)
{
    Open({"--no-hmd", "--driver-fails"});
    Dialog->ui.ExtendedDisplayRad->click();
    Dialog->ui.VornSaverChk->click();
    // A refused mode change takes no pause, which the single "client authorised" below also shows.
    EXPECT_LT(Apply(), SysDlg::ApplyPauseMs);
    const std::string out = Received();
    EXPECT_NE(out.find("driver mode refused"), std::string::npos) << out;
    EXPECT_EQ(out.find("set ReleaseLegacySensors"), std::string::npos) << out;
    EXPECT_EQ(Occurrences(out, "client authorised"), 1) << out;
    // The minutes are still saved; the mode shown is the unchanged one.
    EXPECT_NE(out.find("set RSWakeupMins = 0"), std::string::npos) << out;
    EXPECT_FALSE(Dialog->IsExtendedMode());
    EXPECT_TRUE(Dialog->ui.DirectDisplayRad->isChecked());
    EXPECT_FALSE(Dialog->ui.OKBtn->isEnabled());
}

TEST_F(DisplayModeTest, PollBringsTheDriverInLineWithTheService)
{
    // The service releases no legacy sensors, the driver still shows them.
    Open({"--no-hmd", "--value", "ReleaseLegacySensors=0"});
    const std::string out = Received();
    // The dialog sets the driver to hide the legacy sensors without any click, to match the
    // service.
    EXPECT_NE(out.find("driver mode set: extended 0, hide legacy 1"), std::string::npos) << out;
    EXPECT_TRUE(Dialog->IsHidingLegacySensors());
    EXPECT_FALSE(Dialog->ui.LegacyChk->isChecked());
    // Once agreed, a poll changes nothing.
    Dialog->OnPoll();
    // Still one driver call: the poll found the driver and the service agreeing.
    EXPECT_EQ(Occurrences(Received(), "driver mode set"), 1);
    EXPECT_EQ(Dialog->layout()->sizeConstraint(), QLayout::SetFixedSize);
}

TEST_F(DisplayModeTest, WithoutServiceTheStatusSaysSoAndControlsAreOff)
{
    // A port with nothing listening, and no window opened, so the dialog is built with no service
    // to reach.
    MakeTray(FreePort());
    Dialog = new SysDlg(nullptr);
    EXPECT_EQ(Dialog->ui.StatusLabel->text().toStdString(),
              "There is a problem with your installation:\nTAVService is NOT connected!  TAVService is supposed to "
              "restart when you log in and it should restart if it crashes.\n");
    EXPECT_FALSE(Dialog->IsDriverPresent());
    // With nothing read, the dialog reports extended mode, no hidden legacy sensors and no driver.
    EXPECT_TRUE(Dialog->IsExtendedMode());
    EXPECT_FALSE(Dialog->IsHidingLegacySensors());
    for (QWidget* off : std::vector<QWidget*>{Dialog->ui.LegacyChk, Dialog->ui.DirectDisplayRad,
                                              Dialog->ui.ExtendedDisplayRad, Dialog->ui.VornSaverChk,
                                              Dialog->ui.VornSaverSpn, Dialog->ui.OKBtn})
        EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
    // A failed read gives the default of 10 minutes.
    EXPECT_EQ(Dialog->GetWakeupMinutes(), 10);
    EXPECT_TRUE(Dialog->ui.LegacyChk->isChecked());
    EXPECT_TRUE(Dialog->ui.ExtendedDisplayRad->isChecked());
}

TEST_F(DisplayModeTest, TrayPauseDisablesAndResumeReloads)
{
    Open({"--no-hmd", "--value", "RSWakeupMins=12"});
    // Pausing turns off every control that needs the service; the minutes box stays on.
    Tray->PauseService();
    EXPECT_FALSE(Dialog->ui.LegacyChk->isEnabled());
    EXPECT_FALSE(Dialog->ui.DirectDisplayRad->isEnabled());
    EXPECT_FALSE(Dialog->ui.OKBtn->isEnabled());
    EXPECT_TRUE(Dialog->ui.VornSaverSpn->isEnabled());
    // Nothing is asked of the service while the link is paused.
    Dialog->OnPoll();
    Tray->ResumeService();
    EXPECT_TRUE(Dialog->ui.LegacyChk->isEnabled());
    // Resuming turns the controls back on and reloads the minutes, 12, from the service.
    EXPECT_EQ(Dialog->ui.VornSaverSpn->value(), 12);
}
