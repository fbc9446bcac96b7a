/*
 * Declares a plain holder, not a QObject, of raw pointers to every action, layout, spacer, widget
 * and menu of the main window. The pointers hold no value until setupUi fills them. This class
 * deletes none of them, because the Qt parent tree rooted at the window frees them. ConfigWnd
 * keeps the form as its member form and reaches widgets directly through these public fields.
 */
#pragma once
// The main window's widget tree, built in code: actions, the "Device" and
// "User" groups, the bottom row of buttons and the menus. The form only
// builds, sets texts and connects; the window's slots do the work.

#include <QtCore/QVariant>
#include <QtWidgets/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "QDistSpinBox.h"
#include "VornDial.h"

class Ui_ConfigWndClass
{
public:
    QAction* MenuFileExit;
    QAction* MenuHelpAbout;
    QAction* MenuToolsFirmware;
    QAction* MenuToolsMagCalibrate;
    QAction* MenuToolsSysDlg;
    QAction* MenuToolsDebugLog;
    QAction* MenuToolsServerLog;
    QAction* MenuToolsShutdownServer;
    QAction* MenuToolsZeph2LegacyMode;
    QWidget* centralWidget;
    QVBoxLayout* verticalLayout_2;
    QGroupBox* groupBox_3;
    QVBoxLayout* verticalLayout_5;
    QHBoxLayout* horizontalLayout_5;
    QSpacerItem* horizontalSpacer_7;
    QLabel* DeviceImg;
    QSpacerItem* horizontalSpacer_8;
    QLabel* statuslabel;
    QLabel* serialsLabel;
    // status_icons_2 is the widget of the indicator row, and status_icons is the layout inside it.
    QWidget* status_icons_2;
    QHBoxLayout* status_icons;
    QLabel* USBLabel;
    QLabel* HDMILabel;
    QLabel* CameraLabel;
    QLabel* SyncLabel;
    QSpacerItem* horizontalSpacer_9;
    QFrame* WarningsFrame;
    QVBoxLayout* verticalLayout_4;
    QHBoxLayout* horizontalLayout_4;
    QLabel* EyeCupLabel;
    QSpacerItem* horizontalSpacer_3;
    QComboBox* EyeCupCombo;
    QHBoxLayout* horizontalLayout_2;
    QLabel* label_7;
    QSpacerItem* horizontalSpacer_10;
    QLabel* label;
    QSlider* ReliefDialSlider;
    QLabel* label_4;
    QSpacerItem* horizontalSpacer_11;
    QWidget* EyeReliefControl;
    QVBoxLayout* verticalLayout;
    QHBoxLayout* ReliefDialHLayout;
    // ReliefDial is a VornDial, configured through the same range, value and notch calls as a
    // QDial.
    VornDial* ReliefDial;
    QSpacerItem* horizontalSpacer_12;
    QLabel* ReliefFrontPlate;
    // OnEyeReliefSlider resizes this spacer with changeSize, so it must stay a fixed spacer inside
    // ReliefDialHLayout.
    QSpacerItem* ReliefSpacer; // width follows the relief slider
    QGroupBox* groupBox_2;
    QVBoxLayout* verticalLayout_3;
    QHBoxLayout* horizontalLayout_8;
    QComboBox* ProfileCombo;
    QHBoxLayout* horizontalLayout_9;
    QPushButton* NewBtn;
    QPushButton* RemoveBtn;
    QSpacerItem* horizontalSpacer_13;
    QSpacerItem* horizontalSpacer_14;
    QSpacerItem* horizontalSpacer_15;
    QHBoxLayout* horizontalLayout_6;
    QLabel* label_2;
    QSpacerItem* horizontalSpacer_4;
    QComboBox* GenderCombo;
    QHBoxLayout* horizontalLayout_7;
    QLabel* label_3;
    QSpacerItem* horizontalSpacer_5;
    QCheckBox* MetricChk;
    QSpacerItem* horizontalSpacer_16;
    // HeightSpin is a QDistSpinBox. ConfigWnd passes it where a QDoubleSpinBox is expected and
    // calls its SetUnits.
    QDistSpinBox* HeightSpin;
    QHBoxLayout* horizontalLayout_14;
    QSpacerItem* horizontalSpacer_6;
    QPushButton* AdvancedBtn;
    QLabel* DeviceTxt;
    QLabel* DeviceTitleTxt;
    QHBoxLayout* horizontalLayout;
    QPushButton* ViewBtn;
    QSpacerItem* horizontalSpacer;
    QPushButton* CloseBtn;
    QMenuBar* Menu;
    QMenu* MenuFile;
    QMenu* MenuTools;
    QMenu* MenuToolsAdvanced;
    QMenu* MenuToolsService;
    QMenu* MenuHelp;

    // Builds everything on the window, sets the texts, then connects the
    // signals to the window's slots by signature.
    void setupUi(QMainWindow* ConfigWndClass);
    // Resets every visible text and refills the eye cup and gender combos. It dereferences the
    // pointers, so call it only after setupUi.
    void retranslateUi(QMainWindow* ConfigWndClass);
};

namespace Ui {
// Lets code name the form Ui::ConfigWndClass; it adds nothing to the base class.
class ConfigWndClass : public Ui_ConfigWndClass {};
}
