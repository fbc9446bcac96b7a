// The main window's form on a stand-in window whose slots only record that
// they ran: every widget in place with its settings and texts, every
// connection by signature, and nothing called while the form is built.

#include "ConfigWndForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each slot appends its own name to Calls, so a test sees exactly which slots ran and in what
// order; the names and argument types must fit what the form connects to, or the connection finds
// no slot and the tests below see no call.
class SlotRecorder : public QMainWindow
{
    Q_OBJECT
public:
    // Slot names in call order; tests clear it before each action they check.
    std::vector<std::string> Calls;

public slots:
    void OnShutdown() { Calls.push_back("OnShutdown"); }
    void OnMenuHelpAbout() { Calls.push_back("OnMenuHelpAbout"); }
    void OnMenuFileFirmware() { Calls.push_back("OnMenuFileFirmware"); }
    void OnMagBtn() { Calls.push_back("OnMagBtn"); }
    void OnMenuDebugLog() { Calls.push_back("OnMenuDebugLog"); }
    void OnMenuServerLog() { Calls.push_back("OnMenuServerLog"); }
    void OnMenuToolsShutdownServer() { Calls.push_back("OnMenuToolsShutdownServer"); }
    void OnMenuToolsZeph2LegacyMode() { Calls.push_back("OnMenuToolsZeph2LegacyMode"); }
    void OnMenuSysDlg() { Calls.push_back("OnMenuSysDlg"); }
    // The index is ignored here and in the other slots that take an argument; only the fact of the
    // call is recorded.
    void OnEyeCupCombo(int) { Calls.push_back("OnEyeCupCombo"); }
    void OnDisplayBtn() { Calls.push_back("OnDisplayBtn"); }
    void OnAdvancedBtn() { Calls.push_back("OnAdvancedBtn"); }
    void OnNewBtn() { Calls.push_back("OnNewBtn"); }
    void OnGenderCombo(int) { Calls.push_back("OnGenderCombo"); }
    void OnProfileCombo(int) { Calls.push_back("OnProfileCombo"); }
    void OnRemoveBtn() { Calls.push_back("OnRemoveBtn"); }
    void OnHeightSpin(double) { Calls.push_back("OnHeightSpin"); }
    void OnMetricChk() { Calls.push_back("OnMetricChk"); }
    void OnEyeReliefSlider(int) { Calls.push_back("OnEyeReliefSlider"); }
};

namespace {

// Every test gets a fresh window and form, so state changed by one test, such as enabled actions
// or slider values, never leaks into another.
class ConfigWndFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // setupUi creates the widgets as children of window and makes the connections, so anything
        // a connection fires while the form is being filled is already in Calls when a test
        // starts.
        form.setupUi(&window);
    }

    // Looks up a descendant of the window by object name and type; the result is null when no
    // child has that name and type.
    template <class T>
    T* Find(const char* name)
    {
        return window.findChild<T*>(QString::fromLatin1(name));
    }

    // Encodes each menu entry as "-" for a separator, "[name]" for a submenu (by the submenu's
    // object name) and otherwise the action's object name; for the File menu this gives {"-",
    // "MenuFileExit"}.
    std::vector<std::string> Entries(QMenu* menu)
    {
        std::vector<std::string> out;
        for (QAction* action : menu->actions())
            out.push_back(action->isSeparator() ? std::string("-")
                          : action->menu()     ? "[" + action->menu()->objectName().toStdString() + "]"
                                               : action->objectName().toStdString());
        return out;
    }

    SlotRecorder window;
    Ui::ConfigWndClass form;
};

TEST_F(ConfigWndFormTest, WindowSettings)
{
    EXPECT_EQ(window.objectName().toStdString(), "ConfigWndClass");
    EXPECT_EQ(window.windowTitle().toStdString(), "Tavrin Configuration Utility");
    EXPECT_EQ(window.size(), QSize(382, 550));
    EXPECT_EQ(window.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(window.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    EXPECT_FALSE(window.documentMode());
    EXPECT_EQ(window.centralWidget(), form.centralWidget);
    EXPECT_EQ(window.menuBar(), form.Menu);
    EXPECT_EQ(form.Menu->objectName().toStdString(), "Menu");
    // The icon must offer exactly one size, 16x16, and its pixels must equal the resource image
    // once both are converted to ARGB32, so a mere difference in pixel format does not fail the
    // comparison.
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    ASSERT_EQ(sizes.size(), 1);
    EXPECT_EQ(sizes[0], QSize(16, 16));
    EXPECT_EQ(window.windowIcon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32),
              QImage(QStringLiteral(":/TavrinAssets/Tavrin16.png")).convertToFormat(QImage::Format_ARGB32));
}

TEST_F(ConfigWndFormTest, ObjectsHaveTheirNamesAndClasses)
{
    struct Item { const char* Name; const char* Class; };
    // Each entry pairs an object name with its exact class; className reports the most-derived
    // class, so a QHBoxLayout cannot pass for a QVBoxLayout and the custom VornDial and
    // QDistSpinBox types are really the ones created.
    const Item items[] = {
        {"centralWidget", "QWidget"}, {"groupBox_3", "QGroupBox"}, {"DeviceImg", "QLabel"},
        {"statuslabel", "QLabel"}, {"serialsLabel", "QLabel"}, {"status_icons_2", "QWidget"},
        {"USBLabel", "QLabel"}, {"HDMILabel", "QLabel"}, {"CameraLabel", "QLabel"}, {"SyncLabel", "QLabel"},
        {"WarningsFrame", "QFrame"}, {"EyeCupLabel", "QLabel"}, {"EyeCupCombo", "QComboBox"},
        {"label_7", "QLabel"}, {"label", "QLabel"}, {"ReliefDialSlider", "QSlider"}, {"label_4", "QLabel"},
        {"EyeReliefControl", "QWidget"}, {"ReliefDial", "VornDial"}, {"ReliefFrontPlate", "QLabel"},
        {"groupBox_2", "QGroupBox"}, {"ProfileCombo", "QComboBox"}, {"NewBtn", "QPushButton"},
        {"RemoveBtn", "QPushButton"}, {"label_2", "QLabel"}, {"GenderCombo", "QComboBox"},
        {"label_3", "QLabel"}, {"MetricChk", "QCheckBox"}, {"HeightSpin", "QDistSpinBox"},
        {"AdvancedBtn", "QPushButton"}, {"DeviceTxt", "QLabel"}, {"DeviceTitleTxt", "QLabel"},
        {"ViewBtn", "QPushButton"}, {"CloseBtn", "QPushButton"}, {"Menu", "QMenuBar"},
        {"MenuFile", "QMenu"}, {"MenuTools", "QMenu"}, {"MenuToolsAdvanced", "QMenu"},
        {"MenuToolsService", "QMenu"}, {"MenuHelp", "QMenu"},
        {"verticalLayout_2", "QVBoxLayout"}, {"verticalLayout_5", "QVBoxLayout"},
        {"horizontalLayout_5", "QHBoxLayout"}, {"status_icons", "QHBoxLayout"},
        {"verticalLayout_4", "QVBoxLayout"}, {"horizontalLayout_4", "QHBoxLayout"},
        {"horizontalLayout_2", "QHBoxLayout"}, {"verticalLayout", "QVBoxLayout"},
        {"ReliefDialHLayout", "QHBoxLayout"}, {"verticalLayout_3", "QVBoxLayout"},
        {"horizontalLayout_8", "QHBoxLayout"}, {"horizontalLayout_9", "QHBoxLayout"},
        {"horizontalLayout_6", "QHBoxLayout"}, {"horizontalLayout_7", "QHBoxLayout"},
        {"horizontalLayout_14", "QHBoxLayout"}, {"horizontalLayout", "QHBoxLayout"},
    };
    // findChild searches the whole tree under window, so nested widgets and layouts are found too;
    // the first object with the name is the one checked.
    for (const Item& item : items)
    {
        QObject* object = window.findChild<QObject*>(QString::fromLatin1(item.Name));
        // ASSERT ends the test at the first missing name, so className is never called through a
        // null pointer.
        ASSERT_NE(object, nullptr) << item.Name;
        EXPECT_STREQ(object->metaObject()->className(), item.Class) << item.Name;
    }
    // Where the widgets sit decides which layout they follow.
    EXPECT_EQ(form.USBLabel->parentWidget(), form.status_icons_2);
    // Both dial widgets sit inside EyeReliefControl, so they follow ReliefDialHLayout rather than
    // the row the control itself sits in.
    EXPECT_EQ(form.ReliefDial->parentWidget(), form.EyeReliefControl);
    EXPECT_EQ(form.ReliefFrontPlate->parentWidget(), form.EyeReliefControl);
    EXPECT_EQ(form.ViewBtn->parentWidget(), form.centralWidget);
    EXPECT_EQ(form.DeviceTxt->parentWidget(), form.groupBox_2);
}

TEST_F(ConfigWndFormTest, LayoutOrderOfTheGroupsAndRows)
{
    // Items are checked by position; positions left out below, such as 1 and 5 in
    // horizontalLayout_2, are not verified by this test.
    ASSERT_EQ(form.verticalLayout_2->count(), 3);
    EXPECT_EQ(form.verticalLayout_2->itemAt(0)->widget(), form.groupBox_3);
    EXPECT_EQ(form.verticalLayout_2->itemAt(1)->widget(), form.groupBox_2);
    EXPECT_EQ(form.verticalLayout_2->itemAt(2)->layout(), form.horizontalLayout);
    EXPECT_EQ(form.verticalLayout_2->spacing(), 0);
    // QMargins takes left, top, right, bottom, so only the bottom margin differs, at 6 pixels.
    EXPECT_EQ(form.verticalLayout_2->contentsMargins(), QMargins(9, 9, 9, 6));

    ASSERT_EQ(form.verticalLayout_5->count(), 7);
    EXPECT_EQ(form.verticalLayout_5->itemAt(0)->layout(), form.horizontalLayout_5);
    EXPECT_EQ(form.verticalLayout_5->itemAt(1)->widget(), form.statuslabel);
    EXPECT_EQ(form.verticalLayout_5->itemAt(2)->widget(), form.serialsLabel);
    EXPECT_EQ(form.verticalLayout_5->itemAt(3)->widget(), form.status_icons_2);
    EXPECT_EQ(form.verticalLayout_5->itemAt(4)->widget(), form.WarningsFrame);
    EXPECT_EQ(form.verticalLayout_5->itemAt(5)->layout(), form.horizontalLayout_4);
    EXPECT_EQ(form.verticalLayout_5->itemAt(6)->layout(), form.horizontalLayout_2);
    EXPECT_EQ(form.verticalLayout_5->spacing(), 3);
    EXPECT_EQ(form.verticalLayout_5->contentsMargins(), QMargins(11, 11, 11, 11));

    // The picture is centred between two expanding spacers.
    ASSERT_EQ(form.horizontalLayout_5->count(), 3);
    // A non-null spacerItem is all that is checked for the two outer items, not their sizes.
    EXPECT_NE(form.horizontalLayout_5->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(form.horizontalLayout_5->itemAt(1)->widget(), form.DeviceImg);
    EXPECT_NE(form.horizontalLayout_5->itemAt(2)->spacerItem(), nullptr);

    ASSERT_EQ(form.horizontalLayout_2->count(), 7);
    EXPECT_EQ(form.horizontalLayout_2->itemAt(0)->widget(), form.label_7);
    EXPECT_EQ(form.horizontalLayout_2->itemAt(2)->widget(), form.label);
    EXPECT_EQ(form.horizontalLayout_2->itemAt(3)->widget(), form.ReliefDialSlider);
    EXPECT_EQ(form.horizontalLayout_2->itemAt(4)->widget(), form.label_4);
    EXPECT_EQ(form.horizontalLayout_2->itemAt(6)->widget(), form.EyeReliefControl);

    ASSERT_EQ(form.ReliefDialHLayout->count(), 4);
    EXPECT_EQ(form.ReliefDialHLayout->itemAt(0)->widget(), form.ReliefDial);
    EXPECT_EQ(form.ReliefDialHLayout->itemAt(2)->widget(), form.ReliefFrontPlate);
    // The spacer at the end must be the very object the form exposes as ReliefSpacer, not just any
    // spacer.
    EXPECT_EQ(form.ReliefDialHLayout->itemAt(3)->spacerItem(), form.ReliefSpacer);
    EXPECT_EQ(form.ReliefSpacer->sizeHint(), QSize(10, 20));
    // A fixed horizontal policy keeps the spacer at its 10-pixel hint instead of letting it
    // stretch.
    EXPECT_EQ(form.ReliefSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    ASSERT_EQ(form.verticalLayout_3->count(), 6);
    EXPECT_EQ(form.verticalLayout_3->itemAt(0)->layout(), form.horizontalLayout_8);
    EXPECT_EQ(form.verticalLayout_3->itemAt(1)->layout(), form.horizontalLayout_6);
    EXPECT_EQ(form.verticalLayout_3->itemAt(2)->layout(), form.horizontalLayout_7);
    EXPECT_EQ(form.verticalLayout_3->itemAt(3)->layout(), form.horizontalLayout_14);
    EXPECT_EQ(form.verticalLayout_3->itemAt(4)->widget(), form.DeviceTxt);
    EXPECT_EQ(form.verticalLayout_3->itemAt(5)->widget(), form.DeviceTitleTxt);
    // Only the bottom margin of this layout is fixed by the test; the other three may change
    // freely.
    EXPECT_EQ(form.verticalLayout_3->contentsMargins().bottom(), 0);

    ASSERT_EQ(form.horizontalLayout_8->count(), 5);
    EXPECT_EQ(form.horizontalLayout_8->itemAt(0)->widget(), form.ProfileCombo);
    EXPECT_EQ(form.horizontalLayout_8->itemAt(1)->layout(), form.horizontalLayout_9);
    ASSERT_EQ(form.horizontalLayout_9->count(), 2);
    EXPECT_EQ(form.horizontalLayout_9->itemAt(0)->widget(), form.NewBtn);
    EXPECT_EQ(form.horizontalLayout_9->itemAt(1)->widget(), form.RemoveBtn);

    ASSERT_EQ(form.horizontalLayout_7->count(), 5);
    EXPECT_EQ(form.horizontalLayout_7->itemAt(2)->widget(), form.MetricChk);
    EXPECT_EQ(form.horizontalLayout_7->itemAt(4)->widget(), form.HeightSpin);

    ASSERT_EQ(form.horizontalLayout->count(), 3);
    EXPECT_EQ(form.horizontalLayout->itemAt(0)->widget(), form.ViewBtn);
    EXPECT_EQ(form.horizontalLayout->itemAt(2)->widget(), form.CloseBtn);
}

TEST_F(ConfigWndFormTest, WidgetSettings)
{
    EXPECT_EQ(form.DeviceImg->minimumSize(), QSize(0, 120));
    EXPECT_EQ(form.DeviceImg->maximumSize(), QSize(181, 120));
    EXPECT_EQ(form.DeviceImg->styleSheet().toStdString(), "border: 1px solid rgb(180,180,180);");
    EXPECT_EQ(form.DeviceImg->frameShape(), QFrame::Box);
    EXPECT_TRUE(form.DeviceImg->hasScaledContents());
    EXPECT_EQ(form.DeviceImg->font().pointSize(), 20);
    EXPECT_EQ(form.DeviceImg->font().family().toStdString(), "MS Shell Dlg 2");
    EXPECT_EQ(form.statuslabel->font().pointSize(), 9);
    // 75 is the Qt 5 weight for bold text.
    EXPECT_EQ(form.statuslabel->font().weight(), 75);
    EXPECT_EQ(form.statuslabel->alignment(), Qt::AlignCenter);

    for (QLabel* indicator : {form.USBLabel, form.HDMILabel, form.CameraLabel, form.SyncLabel})
    {
        EXPECT_FALSE(indicator->isEnabled()) << indicator->objectName().toStdString();
        // The stylesheet must match exactly, including both newlines, so any reformatting of the
        // text fails this check.
        EXPECT_EQ(indicator->styleSheet().toStdString(),
                  "border: 1px solid rgb(180,180,180);\nfont: 20pt \"MS Shell Dlg 2\";\n");
    }
    EXPECT_EQ(form.USBLabel->maximumSize(), QSize(80, 40));

    EXPECT_EQ(form.ReliefDialSlider->minimum(), 0);
    EXPECT_EQ(form.ReliefDialSlider->maximum(), 10);
    // With a page step of 1, PageUp moves the slider no further than an arrow key, which the last
    // test relies on at the top of the range.
    EXPECT_EQ(form.ReliefDialSlider->pageStep(), 1);
    EXPECT_EQ(form.ReliefDialSlider->orientation(), Qt::Horizontal);
    EXPECT_FALSE(form.ReliefDial->isEnabled());
    EXPECT_EQ(form.ReliefDial->minimumSize(), QSize(56, 56));
    EXPECT_EQ(form.ReliefDial->maximumSize(), QSize(56, 56));
    EXPECT_TRUE(form.ReliefDial->notchesVisible());
    EXPECT_EQ(form.EyeReliefControl->minimumWidth(), 130);
    EXPECT_EQ(form.EyeReliefControl->maximumWidth(), 130);

    EXPECT_EQ(form.ProfileCombo->count(), 0);
    EXPECT_EQ(form.ProfileCombo->minimumWidth(), 160);
    EXPECT_EQ(form.NewBtn->maximumSize(), QSize(25, 25));
    EXPECT_EQ(form.NewBtn->font().family().toStdString(), "Calibri");
    EXPECT_EQ(form.NewBtn->font().pointSize(), 11);
    EXPECT_TRUE(form.RemoveBtn->font().bold());

    EXPECT_FALSE(form.MetricChk->isChecked());
    EXPECT_FALSE(form.HeightSpin->IsMetric());
    EXPECT_EQ(form.HeightSpin->GetUnits(), 0);
    EXPECT_EQ(form.HeightSpin->decimals(), 0);
    EXPECT_DOUBLE_EQ(form.HeightSpin->maximum(), 1000.0);
    EXPECT_EQ(form.HeightSpin->suffix().toStdString(), " cm");

    // A zero maximum size leaves these two labels in the layout while they take no space on
    // screen.
    EXPECT_EQ(form.DeviceTxt->maximumSize(), QSize(0, 0));
    EXPECT_EQ(form.DeviceTitleTxt->maximumSize(), QSize(0, 0));
    EXPECT_EQ(form.ViewBtn->minimumWidth(), 160);
    EXPECT_EQ(form.ViewBtn->styleSheet().toStdString(),
              "padding-left: 10px; padding-right: 10px; padding-top: 5px; padding-bottom: 5px;");
    EXPECT_EQ(form.CloseBtn->minimumWidth(), 90);
    EXPECT_EQ(form.AdvancedBtn->minimumWidth(), 142);
}

TEST_F(ConfigWndFormTest, InitialStatesAndFirstItems)
{
    // These two actions start disabled; EverySenderReachesItsSlot has to enable them first,
    // because trigger does nothing on a disabled action.
    EXPECT_FALSE(form.MenuToolsFirmware->isEnabled());
    EXPECT_FALSE(form.MenuToolsMagCalibrate->isEnabled());
    for (QAction* enabled : {form.MenuFileExit, form.MenuHelpAbout, form.MenuToolsSysDlg, form.MenuToolsDebugLog,
                             form.MenuToolsServerLog, form.MenuToolsShutdownServer, form.MenuToolsZeph2LegacyMode})
        EXPECT_TRUE(enabled->isEnabled()) << enabled->objectName().toStdString();
    EXPECT_FALSE(form.ViewBtn->isEnabled());
    EXPECT_FALSE(form.ReliefDial->isEnabled());
    // currentText shows the first item, since filling a combo box from empty makes its first item
    // current.
    EXPECT_EQ(form.EyeCupCombo->currentText().toStdString(), "A");
    EXPECT_EQ(form.GenderCombo->currentText().toStdString(), "Unspecified");
    // Filling the combo boxes during the build called no slot.
    EXPECT_TRUE(window.Calls.empty());
}

TEST_F(ConfigWndFormTest, Texts)
{
    // The texts are copied when the table is built and compared as std::string, so a mismatch
    // prints both values readably.
    struct Text { QString Actual; const char* Expected; };
    const Text texts[] = {
        {form.MenuFileExit->text(), "Close"},
        {form.MenuHelpAbout->text(), "About"},
        {form.MenuToolsFirmware->text(), "Update Firmware..."},
        {form.MenuToolsMagCalibrate->text(), "Magnetic Calibration..."},
        {form.MenuToolsSysDlg->text(), "Vorn Display Mode..."},
        {form.MenuToolsDebugLog->text(), "Diagnostic Log..."},
        {form.MenuToolsServerLog->text(), "Configure..."},
        {form.MenuToolsShutdownServer->text(), "Restart..."},
        {form.MenuToolsZeph2LegacyMode->text(), "Pause..."},
        {form.groupBox_3->title(), "Device"},
        {form.groupBox_2->title(), "User"},
        {form.statuslabel->text(), "..."},
        {form.serialsLabel->text(), "HMD Serial:"},
        {form.SyncLabel->text(), "REC"},
        {form.EyeCupLabel->text(), "Eye Cups"},
        {form.EyeCupLabel->toolTip(), "The lens cups that are mounted in the headset"},
        {form.EyeCupCombo->toolTip(), "The eye cups that are mounted in the headset"},
        {form.label_7->text(), "Eye Relief"},
        {form.label_7->toolTip(), "The dials on the side of the headset that change the space between the lens and eyes."},
        {form.label->text(), "in"},
        {form.label_4->text(), "out"},
        {form.NewBtn->text(), "+"},
        {form.NewBtn->toolTip(), "Create User"},
        {form.RemoveBtn->text(), "-"},
        {form.RemoveBtn->toolTip(), "Remove User"},
        {form.label_2->text(), "Gender"},
        {form.label_2->toolTip(), "The gender of the player"},
        {form.label_3->text(), "Player Height"},
        {form.label_3->toolTip(), "The real world height of the player"},
        {form.HeightSpin->toolTip(), "The real world height of the player"},
        {form.MetricChk->text(), "Metric"},
        {form.AdvancedBtn->text(), "Advanced..."},
        {form.DeviceTxt->text(), "DeviceT"},
        {form.DeviceTitleTxt->text(), "DeviceTitleText"},
        {form.ViewBtn->text(), "Show Demo Scene"},
        {form.CloseBtn->text(), "Close"},
        {form.MenuFile->title(), "File"},
        {form.MenuTools->title(), "Tools"},
        {form.MenuToolsAdvanced->title(), "Advanced"},
        {form.MenuToolsService->title(), "Service"},
        {form.MenuHelp->title(), "Help"},
        {form.DeviceImg->text(), ""},
        {form.DeviceImg->toolTip(), ""},
    };
    for (const Text& t : texts)
        EXPECT_EQ(t.Actual.toStdString(), t.Expected);

    // Every item is collected in order, so an extra, missing or reordered entry fails the
    // comparison.
    std::vector<std::string> eyeCups, genders;
    for (int i = 0; i < form.EyeCupCombo->count(); ++i)
        eyeCups.push_back(form.EyeCupCombo->itemText(i).toStdString());
    for (int i = 0; i < form.GenderCombo->count(); ++i)
        genders.push_back(form.GenderCombo->itemText(i).toStdString());
    EXPECT_EQ(eyeCups, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(genders, (std::vector<std::string>{"Unspecified", "Male", "Female"}));
}

TEST_F(ConfigWndFormTest, MenusInOrder)
{
    std::vector<std::string> top;
    // Top-level entries are named by their menu's object name; a plain action would show as "?"
    // and fail the comparison.
    for (QAction* action : form.Menu->actions())
        top.push_back(action->menu() ? action->menu()->objectName().toStdString() : "?");
    EXPECT_EQ(top, (std::vector<std::string>{"MenuFile", "MenuTools", "MenuHelp"}));
    EXPECT_EQ(Entries(form.MenuFile), (std::vector<std::string>{"-", "MenuFileExit"}));
    EXPECT_EQ(Entries(form.MenuTools), (std::vector<std::string>{"MenuToolsSysDlg", "[MenuToolsService]", "-",
                                                                 "[MenuToolsAdvanced]"}));
    EXPECT_EQ(Entries(form.MenuToolsAdvanced), (std::vector<std::string>{"MenuToolsMagCalibrate", "MenuToolsFirmware",
                                                                         "-", "MenuToolsDebugLog"}));
    EXPECT_EQ(Entries(form.MenuToolsService), (std::vector<std::string>{"MenuToolsServerLog", "MenuToolsShutdownServer",
                                                                        "MenuToolsZeph2LegacyMode"}));
    EXPECT_EQ(Entries(form.MenuHelp), (std::vector<std::string>{"MenuHelpAbout"}));
    // Both submenus are owned by MenuTools, so they are deleted along with it.
    EXPECT_EQ(form.MenuToolsAdvanced->parent(), form.MenuTools);
    EXPECT_EQ(form.MenuToolsService->parent(), form.MenuTools);
}

TEST_F(ConfigWndFormTest, EverySenderReachesItsSlot)
{
    // Without enabling these two actions first, triggering them would run no slot and their checks
    // would fail.
    form.MenuToolsFirmware->setEnabled(true);
    form.MenuToolsMagCalibrate->setEnabled(true);
    struct Action { QAction* Sender; const char* Slot; };
    const Action actions[] = {
        {form.MenuFileExit, "OnShutdown"},
        {form.MenuHelpAbout, "OnMenuHelpAbout"},
        {form.MenuToolsFirmware, "OnMenuFileFirmware"},
        {form.MenuToolsMagCalibrate, "OnMagBtn"},
        {form.MenuToolsDebugLog, "OnMenuDebugLog"},
        {form.MenuToolsServerLog, "OnMenuServerLog"},
        {form.MenuToolsShutdownServer, "OnMenuToolsShutdownServer"},
        {form.MenuToolsZeph2LegacyMode, "OnMenuToolsZeph2LegacyMode"},
        {form.MenuToolsSysDlg, "OnMenuSysDlg"},
    };
    for (const Action& a : actions)
    {
        // Clearing before each sender lets every expectation demand exactly one call, which also
        // catches a sender connected twice or to the wrong slot.
        window.Calls.clear();
        // trigger emits triggered at once and the connection runs in the same thread, so the slot
        // has run by the time the next line checks.
        a.Sender->trigger();
        EXPECT_EQ(window.Calls, std::vector<std::string>{a.Slot}) << a.Sender->objectName().toStdString();
    }

    // ViewBtn starts disabled and a disabled button ignores click, so it must be enabled to reach
    // OnDisplayBtn.
    form.ViewBtn->setEnabled(true);
    struct Button { QPushButton* Sender; const char* Slot; };
    const Button buttons[] = {
        {form.CloseBtn, "OnShutdown"},
        {form.ViewBtn, "OnDisplayBtn"},
        {form.AdvancedBtn, "OnAdvancedBtn"},
        {form.NewBtn, "OnNewBtn"},
        {form.RemoveBtn, "OnRemoveBtn"},
    };
    for (const Button& b : buttons)
    {
        window.Calls.clear();
        b.Sender->click();
        EXPECT_EQ(window.Calls, std::vector<std::string>{b.Slot}) << b.Sender->objectName().toStdString();
    }

    window.Calls.clear();
    // The box starts unchecked and click toggles it once, which must produce exactly one
    // OnMetricChk call.
    form.MetricChk->click();
    EXPECT_EQ(window.Calls, std::vector<std::string>{"OnMetricChk"});

    window.Calls.clear();
    // EyeCupCombo moves from 0 to 2 and GenderCombo from 0 to 1; adding the first item to the
    // empty ProfileCombo makes it current (from -1 to 0), so each of the three reports one change,
    // in this order.
    form.EyeCupCombo->setCurrentIndex(2);
    form.GenderCombo->setCurrentIndex(1);
    form.ProfileCombo->addItem(QStringLiteral("someone"));
    EXPECT_EQ(window.Calls, (std::vector<std::string>{"OnEyeCupCombo", "OnGenderCombo", "OnProfileCombo"}));

    window.Calls.clear();
    // One call is expected, so 180 must differ from the spin box's current value; setting a value
    // it already holds emits no change.
    form.HeightSpin->setValue(180);
    EXPECT_EQ(window.Calls, std::vector<std::string>{"OnHeightSpin"});
}

TEST_F(ConfigWndFormTest, ReliefSliderStepsOnceAndStaysInRange)
{
    // The window is shown and the slider focused so the key clicks reach it the way typed keys
    // would.
    window.show();
    form.ReliefDialSlider->setFocus();
    // The right arrow moves one single step, from 0 to 1, which emits one change and so one slot
    // call.
    QTest::keyClick(form.ReliefDialSlider, Qt::Key_Right);
    EXPECT_EQ(window.Calls, std::vector<std::string>{"OnEyeReliefSlider"});
    EXPECT_EQ(form.ReliefDialSlider->value(), 1);

    window.Calls.clear();
    form.ReliefDialSlider->setValue(10);
    // At the maximum of 10, both the arrow and PageUp are clamped, so the value stays put and no
    // change is reported.
    QTest::keyClick(form.ReliefDialSlider, Qt::Key_Right);
    QTest::keyClick(form.ReliefDialSlider, Qt::Key_PageUp);
    EXPECT_EQ(form.ReliefDialSlider->value(), 10);
    form.ReliefDialSlider->setValue(-3);
    // -3 is clamped to the minimum of 0; the move from 10 to 0 is a real change and reports once.
    EXPECT_EQ(form.ReliefDialSlider->value(), 0);
    EXPECT_EQ(window.Calls.size(), 2u); // to 10 and to 0
}

} // namespace

#include "ConfigWndFormTest.moc"
