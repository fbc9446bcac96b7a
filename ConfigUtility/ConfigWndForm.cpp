/*
 * Builds the main configuration window in code and gives it its texts and signal wiring. setupUi
 * creates every widget with a Qt parent, and every layout and spacer ends up inside one, so the
 * window owns and later frees them all. It nests the Device group, the User group and the bottom
 * button row inside the central widget, then attaches the menus. It calls retranslateUi before
 * making any connection, so the combo boxes are filled without running a slot. Only then does it
 * connect each signal to a window slot by its string signature.
 */
#include "ConfigWndForm.h"

#include "DialogForm.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFont>
#include <QtGui/QIcon>

namespace {

// Style shared by the three picture indicators and SyncLabel: a light grey border and a 20 pt
// font. The font only shows on SyncLabel, the one indicator that carries text.
const char* const IndicatorStyle = "border: 1px solid rgb(180,180,180);\nfont: 20pt \"MS Shell Dlg 2\";\n";

using DialogForm::Policy;

// Creates one status indicator as a label in the given row. It starts disabled, so it is drawn
// greyed until it is enabled. It is capped at 80×40, and its picture is stretched to fill it. A
// null picture skips the pixmap and leaves an empty bordered label. The picture argument is a Qt
// resource path.
QLabel* MakeIndicator(QWidget* parent, const char* name, const char* picture)
{
    QLabel* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setEnabled(false);
    label->setMaximumSize(QSize(80, 40));
    label->setStyleSheet(QString::fromLatin1(IndicatorStyle));
    if (picture)
        label->setPixmap(QPixmap(QString::fromLatin1(picture)));
    label->setScaledContents(true);
    return label;
}

// Creates the small user button used for the + and − buttons. The 25×25 cap holds whatever its
// size policy allows, and the text is bold 11 pt Calibri.
QPushButton* MakeUserButton(QWidget* parent, const char* name)
{
    QPushButton* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setSizePolicy(Policy(QSizePolicy::Preferred, QSizePolicy::Minimum, button));
    button->setMaximumSize(QSize(25, 25));
    QFont font;
    font.setFamily(QStringLiteral("Calibri"));
    font.setPointSize(11);
    font.setBold(true);
    font.setWeight(75);
    button->setFont(font);
    return button;
}

// Horizontal spacer that takes up any spare width. Two of them around a widget centre it, and one
// before a widget pushes it to the right. The height defaults to 20.
QSpacerItem* ExpandingSpacer(int width, int height = 20)
{
    return new QSpacerItem(width, height, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// Horizontal spacer that keeps the width it is given. One of these, ReliefSpacer, is later resized
// by OnEyeReliefSlider.
QSpacerItem* FixedSpacer(int width, int height = 20)
{
    return new QSpacerItem(width, height, QSizePolicy::Fixed, QSizePolicy::Minimum);
}

} // namespace

void Ui_ConfigWndClass::setupUi(QMainWindow* ConfigWndClass)
{
    // Only an unnamed window is given a name, so a name the caller set beforehand is kept.
    if (ConfigWndClass->objectName().isEmpty())
        ConfigWndClass->setObjectName(QStringLiteral("ConfigWndClass"));
    // Starting size of 382×550; the menu bar below is given the same width of 382.
    ConfigWndClass->resize(382, 550);
    ConfigWndClass->setSizePolicy(Policy(QSizePolicy::Minimum, QSizePolicy::Preferred, ConfigWndClass));
    QIcon icon;
    // The ":/" prefix loads the window icon from the compiled-in Qt resource file.
    icon.addFile(QStringLiteral(":/TavrinAssets/Tavrin16.png"), QSize(), QIcon::Normal, QIcon::Off);
    ConfigWndClass->setWindowIcon(icon);
    ConfigWndClass->setDocumentMode(false);

    // Actions
    MenuFileExit = new QAction(ConfigWndClass);
    MenuFileExit->setObjectName(QStringLiteral("MenuFileExit"));
    MenuHelpAbout = new QAction(ConfigWndClass);
    MenuHelpAbout->setObjectName(QStringLiteral("MenuHelpAbout"));
    MenuToolsFirmware = new QAction(ConfigWndClass);
    MenuToolsFirmware->setObjectName(QStringLiteral("MenuToolsFirmware"));
    // Firmware update and magnetic calibration start disabled; nothing in this form enables them.
    MenuToolsFirmware->setEnabled(false);
    MenuToolsMagCalibrate = new QAction(ConfigWndClass);
    MenuToolsMagCalibrate->setObjectName(QStringLiteral("MenuToolsMagCalibrate"));
    MenuToolsMagCalibrate->setEnabled(false);
    MenuToolsSysDlg = new QAction(ConfigWndClass);
    MenuToolsSysDlg->setObjectName(QStringLiteral("MenuToolsSysDlg"));
    MenuToolsDebugLog = new QAction(ConfigWndClass);
    MenuToolsDebugLog->setObjectName(QStringLiteral("MenuToolsDebugLog"));
    MenuToolsServerLog = new QAction(ConfigWndClass);
    MenuToolsServerLog->setObjectName(QStringLiteral("MenuToolsServerLog"));
    MenuToolsShutdownServer = new QAction(ConfigWndClass);
    MenuToolsShutdownServer->setObjectName(QStringLiteral("MenuToolsShutdownServer"));
    MenuToolsZeph2LegacyMode = new QAction(ConfigWndClass);
    MenuToolsZeph2LegacyMode->setObjectName(QStringLiteral("MenuToolsZeph2LegacyMode"));

    centralWidget = new QWidget(ConfigWndClass);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    // The central column stacks, in this order, the Device group, the User group and the bottom
    // button row. There is no spacing between them, and the bottom margin is a smaller 6.
    verticalLayout_2 = new QVBoxLayout(centralWidget);
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(9, 9, 9, 6);

    // Group "Device"
    groupBox_3 = new QGroupBox(centralWidget);
    groupBox_3->setObjectName(QStringLiteral("groupBox_3"));
    groupBox_3->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    // A flat group box draws only its title line instead of a full frame.
    groupBox_3->setFlat(true);
    verticalLayout_5 = new QVBoxLayout(groupBox_3);
    verticalLayout_5->setSpacing(3);
    verticalLayout_5->setContentsMargins(11, 11, 11, 11);
    verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));

    horizontalLayout_5 = new QHBoxLayout();
    horizontalLayout_5->setSpacing(6);
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    // Together with the spacer added after DeviceImg, these two expanding spacers share the spare
    // width equally and keep the image centred.
    horizontalSpacer_7 = ExpandingSpacer(0);
    horizontalLayout_5->addItem(horizontalSpacer_7);

    DeviceImg = new QLabel(groupBox_3);
    DeviceImg->setObjectName(QStringLiteral("DeviceImg"));
    DeviceImg->setSizePolicy(Policy(QSizePolicy::Maximum, QSizePolicy::Maximum, DeviceImg));
    // The minimum and maximum heights are both 120, so the image is always 120 pixels high. Its
    // width may shrink from 181 to fit.
    DeviceImg->setMinimumSize(QSize(0, 120));
    DeviceImg->setMaximumSize(QSize(181, 120));
    QFont imageFont;
    imageFont.setFamily(QStringLiteral("MS Shell Dlg 2"));
    imageFont.setPointSize(20);
    imageFont.setBold(false);
    imageFont.setItalic(false);
    imageFont.setWeight(50);
    DeviceImg->setFont(imageFont);
    DeviceImg->setStyleSheet(QStringLiteral("border: 1px solid rgb(180,180,180);"));
    DeviceImg->setFrameShape(QFrame::Box);
    // Any pixmap set on this label is stretched to the label's size instead of being drawn at its
    // own size.
    DeviceImg->setScaledContents(true);
    horizontalLayout_5->addWidget(DeviceImg);
    horizontalSpacer_8 = ExpandingSpacer(0);
    horizontalLayout_5->addItem(horizontalSpacer_8);
    verticalLayout_5->addLayout(horizontalLayout_5);

    statuslabel = new QLabel(groupBox_3);
    statuslabel->setObjectName(QStringLiteral("statuslabel"));
    QFont statusFont;
    statusFont.setPointSize(9);
    statusFont.setBold(true);
    statusFont.setWeight(75);
    statuslabel->setFont(statusFont);
    statuslabel->setStyleSheet(QString());
    statuslabel->setAlignment(Qt::AlignCenter);
    verticalLayout_5->addWidget(statuslabel);

    serialsLabel = new QLabel(groupBox_3);
    serialsLabel->setObjectName(QStringLiteral("serialsLabel"));
    verticalLayout_5->addWidget(serialsLabel);

    // The indicator row is its own widget, status_icons_2, and status_icons is that widget's
    // layout. It holds the USB, HDMI and Camera pictures and the REC text label. A trailing
    // expanding spacer packs them to the left.
    status_icons_2 = new QWidget(groupBox_3);
    status_icons_2->setObjectName(QStringLiteral("status_icons_2"));
    status_icons = new QHBoxLayout(status_icons_2);
    status_icons->setSpacing(6);
    status_icons->setContentsMargins(11, 11, 11, 11);
    status_icons->setObjectName(QStringLiteral("status_icons"));
    USBLabel = MakeIndicator(status_icons_2, "USBLabel", ":/TavrinAssets/USB.png");
    status_icons->addWidget(USBLabel);
    HDMILabel = MakeIndicator(status_icons_2, "HDMILabel", ":/TavrinAssets/HDMI.png");
    status_icons->addWidget(HDMILabel);
    CameraLabel = MakeIndicator(status_icons_2, "CameraLabel", ":/TavrinAssets/Camera.png");
    status_icons->addWidget(CameraLabel);
    // SyncLabel is built by hand rather than through MakeIndicator because it shows text instead
    // of a picture. It gets centred alignment but no size cap and no scaling.
    SyncLabel = new QLabel(status_icons_2);
    SyncLabel->setObjectName(QStringLiteral("SyncLabel"));
    SyncLabel->setEnabled(false);
    SyncLabel->setStyleSheet(QString::fromLatin1(IndicatorStyle));
    SyncLabel->setAlignment(Qt::AlignCenter);
    status_icons->addWidget(SyncLabel);
    horizontalSpacer_9 = ExpandingSpacer(0);
    status_icons->addItem(horizontalSpacer_9);
    verticalLayout_5->addWidget(status_icons_2);

    // The warnings frame gets an empty vertical layout with zero margins and spacing 3; nothing is
    // placed in it here.
    WarningsFrame = new QFrame(groupBox_3);
    WarningsFrame->setObjectName(QStringLiteral("WarningsFrame"));
    verticalLayout_4 = new QVBoxLayout(WarningsFrame);
    verticalLayout_4->setSpacing(3);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);
    verticalLayout_5->addWidget(WarningsFrame);

    horizontalLayout_4 = new QHBoxLayout();
    horizontalLayout_4->setSpacing(6);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    EyeCupLabel = new QLabel(groupBox_3);
    EyeCupLabel->setObjectName(QStringLiteral("EyeCupLabel"));
    horizontalLayout_4->addWidget(EyeCupLabel);
    // The 40 is only the spacer's size hint. Being Expanding, it still takes all spare width, so
    // the combo box sits at the right edge of the row.
    horizontalSpacer_3 = ExpandingSpacer(40);
    horizontalLayout_4->addItem(horizontalSpacer_3);
    EyeCupCombo = new QComboBox(groupBox_3);
    EyeCupCombo->setObjectName(QStringLiteral("EyeCupCombo"));
    EyeCupCombo->setMinimumSize(QSize(70, 0));
    horizontalLayout_4->addWidget(EyeCupCombo);
    verticalLayout_5->addLayout(horizontalLayout_4);

    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setSpacing(6);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    label_7 = new QLabel(groupBox_3);
    label_7->setObjectName(QStringLiteral("label_7"));
    horizontalLayout_2->addWidget(label_7);
    horizontalSpacer_10 = ExpandingSpacer(10);
    horizontalLayout_2->addItem(horizontalSpacer_10);
    label = new QLabel(groupBox_3);
    label->setObjectName(QStringLiteral("label"));
    horizontalLayout_2->addWidget(label);
    // The range is 0 to 10 with a page step of 1, so a click on the groove moves one notch.
    // OnEyeReliefSlider mirrors each value onto ReliefDial as 10 − value and resizes ReliefSpacer.
    ReliefDialSlider = new QSlider(groupBox_3);
    ReliefDialSlider->setObjectName(QStringLiteral("ReliefDialSlider"));
    ReliefDialSlider->setMinimumSize(QSize(80, 0));
    ReliefDialSlider->setMinimum(0);
    ReliefDialSlider->setMaximum(10);
    ReliefDialSlider->setPageStep(1);
    ReliefDialSlider->setValue(0);
    ReliefDialSlider->setOrientation(Qt::Horizontal);
    ReliefDialSlider->setTickPosition(QSlider::NoTicks);
    horizontalLayout_2->addWidget(ReliefDialSlider);
    label_4 = new QLabel(groupBox_3);
    label_4->setObjectName(QStringLiteral("label_4"));
    horizontalLayout_2->addWidget(label_4);
    horizontalSpacer_11 = FixedSpacer(10);
    horizontalLayout_2->addItem(horizontalSpacer_11);

    // Equal minimum and maximum widths fix the control at 130 pixels. 16777215 is Qt's largest
    // widget size, so the height is left free.
    EyeReliefControl = new QWidget(groupBox_3);
    EyeReliefControl->setObjectName(QStringLiteral("EyeReliefControl"));
    EyeReliefControl->setSizePolicy(Policy(QSizePolicy::Preferred, QSizePolicy::Preferred, EyeReliefControl));
    EyeReliefControl->setMinimumSize(QSize(130, 0));
    EyeReliefControl->setMaximumSize(QSize(130, 16777215));
    verticalLayout = new QVBoxLayout(EyeReliefControl);
    verticalLayout->setSpacing(2);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    ReliefDialHLayout = new QHBoxLayout();
    ReliefDialHLayout->setSpacing(6);
    ReliefDialHLayout->setObjectName(QStringLiteral("ReliefDialHLayout"));
    // The dial is disabled and only displays the slider's position. Its 0 to 10 range matches the
    // slider's, so 10 − value always falls inside it.
    ReliefDial = new VornDial(EyeReliefControl);
    ReliefDial->setObjectName(QStringLiteral("ReliefDial"));
    ReliefDial->setEnabled(false);
    ReliefDial->setMinimumSize(QSize(56, 56));
    ReliefDial->setMaximumSize(QSize(56, 56));
    ReliefDial->setMinimum(0);
    ReliefDial->setMaximum(10);
    ReliefDial->setPageStep(1);
    ReliefDial->setValue(0);
    ReliefDial->setSliderPosition(0);
    ReliefDial->setTracking(true);
    ReliefDial->setNotchesVisible(true);
    ReliefDialHLayout->addWidget(ReliefDial);
    horizontalSpacer_12 = ExpandingSpacer(40);
    ReliefDialHLayout->addItem(horizontalSpacer_12);
    ReliefFrontPlate = new QLabel(EyeReliefControl);
    ReliefFrontPlate->setObjectName(QStringLiteral("ReliefFrontPlate"));
    ReliefFrontPlate->setScaledContents(false);
    ReliefDialHLayout->addWidget(ReliefFrontPlate);
    // Starts 10 pixels wide. OnEyeReliefSlider sets it to 40 − 4 × value, from 40 at value 0 down
    // to 0 at value 10. Because the expanding spacer to its left takes up the difference, this
    // shifts ReliefFrontPlate sideways.
    ReliefSpacer = FixedSpacer(10);
    ReliefDialHLayout->addItem(ReliefSpacer);
    verticalLayout->addLayout(ReliefDialHLayout);
    horizontalLayout_2->addWidget(EyeReliefControl);
    verticalLayout_5->addLayout(horizontalLayout_2);

    verticalLayout_2->addWidget(groupBox_3);

    // Group "User"
    groupBox_2 = new QGroupBox(centralWidget);
    groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
    groupBox_2->setFlat(true);
    verticalLayout_3 = new QVBoxLayout(groupBox_2);
    verticalLayout_3->setSpacing(6);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    // A margin of −1 keeps the style's default for the left, top and right sides; only the bottom
    // margin is forced to 0.
    verticalLayout_3->setContentsMargins(-1, -1, -1, 0);

    horizontalLayout_8 = new QHBoxLayout();
    horizontalLayout_8->setSpacing(0);
    horizontalLayout_8->setObjectName(QStringLiteral("horizontalLayout_8"));
    ProfileCombo = new QComboBox(groupBox_2);
    ProfileCombo->setObjectName(QStringLiteral("ProfileCombo"));
    // Expanding with a minimum of 160, the profile combo takes the row's width. The row spacing of
    // 0 puts the + and − buttons directly against it.
    ProfileCombo->setSizePolicy(Policy(QSizePolicy::Expanding, QSizePolicy::Fixed, ProfileCombo));
    ProfileCombo->setMinimumSize(QSize(160, 0));
    horizontalLayout_8->addWidget(ProfileCombo);
    horizontalLayout_9 = new QHBoxLayout();
    horizontalLayout_9->setSpacing(0);
    horizontalLayout_9->setObjectName(QStringLiteral("horizontalLayout_9"));
    NewBtn = MakeUserButton(groupBox_2, "NewBtn");
    horizontalLayout_9->addWidget(NewBtn);
    RemoveBtn = MakeUserButton(groupBox_2, "RemoveBtn");
    horizontalLayout_9->addWidget(RemoveBtn);
    horizontalLayout_8->addLayout(horizontalLayout_9);
    horizontalSpacer_13 = FixedSpacer(5);
    horizontalLayout_8->addItem(horizontalSpacer_13);
    horizontalSpacer_14 = FixedSpacer(0);
    horizontalLayout_8->addItem(horizontalSpacer_14);
    horizontalSpacer_15 = ExpandingSpacer(40);
    horizontalLayout_8->addItem(horizontalSpacer_15);
    verticalLayout_3->addLayout(horizontalLayout_8);

    horizontalLayout_6 = new QHBoxLayout();
    horizontalLayout_6->setSpacing(6);
    horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
    label_2 = new QLabel(groupBox_2);
    label_2->setObjectName(QStringLiteral("label_2"));
    horizontalLayout_6->addWidget(label_2);
    horizontalSpacer_4 = ExpandingSpacer(40);
    horizontalLayout_6->addItem(horizontalSpacer_4);
    GenderCombo = new QComboBox(groupBox_2);
    GenderCombo->setObjectName(QStringLiteral("GenderCombo"));
    horizontalLayout_6->addWidget(GenderCombo);
    verticalLayout_3->addLayout(horizontalLayout_6);

    horizontalLayout_7 = new QHBoxLayout();
    horizontalLayout_7->setSpacing(6);
    horizontalLayout_7->setObjectName(QStringLiteral("horizontalLayout_7"));
    label_3 = new QLabel(groupBox_2);
    label_3->setObjectName(QStringLiteral("label_3"));
    horizontalLayout_7->addWidget(label_3);
    horizontalSpacer_5 = ExpandingSpacer(40);
    horizontalLayout_7->addItem(horizontalSpacer_5);
    MetricChk = new QCheckBox(groupBox_2);
    MetricChk->setObjectName(QStringLiteral("MetricChk"));
    MetricChk->setChecked(false);
    horizontalLayout_7->addWidget(MetricChk);
    // A Preferred spacer with a 5-pixel hint leaves a small gap, which may shrink or grow, between
    // the Metric box and the height box.
    horizontalSpacer_16 = new QSpacerItem(5, 20, QSizePolicy::Preferred, QSizePolicy::Minimum);
    horizontalLayout_7->addItem(horizontalSpacer_16);
    // These decimals and this maximum are placeholders: OnMetricChk replaces the unit, decimals,
    // range and step with those of the chosen unit system.
    HeightSpin = new QDistSpinBox(groupBox_2);
    HeightSpin->setObjectName(QStringLiteral("HeightSpin"));
    HeightSpin->setSizePolicy(Policy(QSizePolicy::Preferred, QSizePolicy::Fixed, HeightSpin));
    HeightSpin->setMinimumSize(QSize(80, 0));
    HeightSpin->setDecimals(0);
    HeightSpin->setMaximum(1000);
    HeightSpin->setSingleStep(1);
    horizontalLayout_7->addWidget(HeightSpin);
    verticalLayout_3->addLayout(horizontalLayout_7);

    horizontalLayout_14 = new QHBoxLayout();
    horizontalLayout_14->setSpacing(6);
    horizontalLayout_14->setObjectName(QStringLiteral("horizontalLayout_14"));
    horizontalSpacer_6 = ExpandingSpacer(40);
    horizontalLayout_14->addItem(horizontalSpacer_6);
    AdvancedBtn = new QPushButton(groupBox_2);
    AdvancedBtn->setObjectName(QStringLiteral("AdvancedBtn"));
    AdvancedBtn->setMinimumSize(QSize(142, 0));
    horizontalLayout_14->addWidget(AdvancedBtn);
    verticalLayout_3->addLayout(horizontalLayout_14);

    // DeviceTxt and DeviceTitleTxt have a 0×0 maximum size, so they stay in the layout and keep
    // their text but take up no visible space.
    DeviceTxt = new QLabel(groupBox_2);
    DeviceTxt->setObjectName(QStringLiteral("DeviceTxt"));
    DeviceTxt->setMaximumSize(QSize(0, 0));
    verticalLayout_3->addWidget(DeviceTxt);
    DeviceTitleTxt = new QLabel(groupBox_2);
    DeviceTitleTxt->setObjectName(QStringLiteral("DeviceTitleTxt"));
    DeviceTitleTxt->setMaximumSize(QSize(0, 0));
    verticalLayout_3->addWidget(DeviceTitleTxt);

    verticalLayout_2->addWidget(groupBox_2);

    // Bottom row
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSpacing(6);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSizeConstraint(QLayout::SetDefaultConstraint);
    // The demo button starts disabled and gets its padding from the style sheet; nothing in this
    // form enables it.
    ViewBtn = new QPushButton(centralWidget);
    ViewBtn->setObjectName(QStringLiteral("ViewBtn"));
    ViewBtn->setEnabled(false);
    ViewBtn->setSizePolicy(Policy(QSizePolicy::Minimum, QSizePolicy::Fixed, ViewBtn));
    ViewBtn->setMinimumSize(QSize(160, 0));
    ViewBtn->setStyleSheet(QStringLiteral(
        "padding-left: 10px; padding-right: 10px; padding-top: 5px; padding-bottom: 5px;"));
    horizontalLayout->addWidget(ViewBtn);
    horizontalSpacer = ExpandingSpacer(40);
    horizontalLayout->addItem(horizontalSpacer);
    CloseBtn = new QPushButton(centralWidget);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setMinimumSize(QSize(90, 0));
    horizontalLayout->addWidget(CloseBtn);
    verticalLayout_2->addLayout(horizontalLayout);

    // After setCentralWidget, the window owns the central widget and, through it, every widget
    // built above.
    ConfigWndClass->setCentralWidget(centralWidget);

    // Menus
    Menu = new QMenuBar(ConfigWndClass);
    Menu->setObjectName(QStringLiteral("Menu"));
    // The bar is 21 pixels high and starts as wide as the window's initial width of 382.
    Menu->setGeometry(QRect(0, 0, 382, 21));
    MenuFile = new QMenu(Menu);
    MenuFile->setObjectName(QStringLiteral("MenuFile"));
    MenuTools = new QMenu(Menu);
    MenuTools->setObjectName(QStringLiteral("MenuTools"));
    MenuToolsAdvanced = new QMenu(MenuTools);
    MenuToolsAdvanced->setObjectName(QStringLiteral("MenuToolsAdvanced"));
    MenuToolsService = new QMenu(MenuTools);
    MenuToolsService->setObjectName(QStringLiteral("MenuToolsService"));
    MenuHelp = new QMenu(Menu);
    MenuHelp->setObjectName(QStringLiteral("MenuHelp"));
    // setMenuBar gives the window ownership of the bar.
    ConfigWndClass->setMenuBar(Menu);

    // The top-level order is File, Tools, Help. A submenu enters its parent through its
    // menuAction.
    Menu->addAction(MenuFile->menuAction());
    Menu->addAction(MenuTools->menuAction());
    Menu->addAction(MenuHelp->menuAction());
    // In the File menu, a separator sits above Close, which is the menu's only action.
    MenuFile->addSeparator();
    MenuFile->addAction(MenuFileExit);
    MenuTools->addAction(MenuToolsSysDlg);
    // Tools holds the display mode action, the Service submenu, a separator and then the Advanced
    // submenu. Advanced groups calibration and firmware above a separator and the diagnostic log.
    MenuTools->addAction(MenuToolsService->menuAction());
    MenuTools->addSeparator();
    MenuTools->addAction(MenuToolsAdvanced->menuAction());
    MenuToolsAdvanced->addAction(MenuToolsMagCalibrate);
    MenuToolsAdvanced->addAction(MenuToolsFirmware);
    MenuToolsAdvanced->addSeparator();
    MenuToolsAdvanced->addAction(MenuToolsDebugLog);
    MenuToolsService->addAction(MenuToolsServerLog);
    MenuToolsService->addAction(MenuToolsShutdownServer);
    MenuToolsService->addAction(MenuToolsZeph2LegacyMode);
    MenuHelp->addAction(MenuHelpAbout);

    // Sets the texts and fills the eye cup and gender combos here, before any of the connections
    // below exist.
    retranslateUi(ConfigWndClass);

    // Connected only now, so filling the combo boxes above called no slot.
    QObject::connect(MenuFileExit, SIGNAL(triggered()), ConfigWndClass, SLOT(OnShutdown()));
    QObject::connect(MenuHelpAbout, SIGNAL(triggered()), ConfigWndClass, SLOT(OnMenuHelpAbout()));
    QObject::connect(MenuToolsFirmware, SIGNAL(triggered()), ConfigWndClass, SLOT(OnMenuFileFirmware()));
    QObject::connect(MenuToolsMagCalibrate, SIGNAL(triggered()), ConfigWndClass, SLOT(OnMagBtn()));
    QObject::connect(MenuToolsDebugLog, SIGNAL(triggered()), ConfigWndClass, SLOT(OnMenuDebugLog()));
    QObject::connect(MenuToolsServerLog, SIGNAL(triggered()), ConfigWndClass, SLOT(OnMenuServerLog()));
    QObject::connect(MenuToolsShutdownServer, SIGNAL(triggered()), ConfigWndClass, SLOT(OnMenuToolsShutdownServer()));
    QObject::connect(MenuToolsZeph2LegacyMode, SIGNAL(triggered()), ConfigWndClass, SLOT(OnMenuToolsZeph2LegacyMode()));
    QObject::connect(MenuToolsSysDlg, SIGNAL(triggered()), ConfigWndClass, SLOT(OnMenuSysDlg()));
    // Each currentIndexChanged connection fires on every later change of index. That includes
    // changes made by setCurrentIndex in code, unless the combo's signals are blocked.
    QObject::connect(EyeCupCombo, SIGNAL(currentIndexChanged(int)), ConfigWndClass, SLOT(OnEyeCupCombo(int)));
    QObject::connect(CloseBtn, SIGNAL(clicked()), ConfigWndClass, SLOT(OnShutdown()));
    QObject::connect(ViewBtn, SIGNAL(clicked()), ConfigWndClass, SLOT(OnDisplayBtn()));
    QObject::connect(AdvancedBtn, SIGNAL(clicked()), ConfigWndClass, SLOT(OnAdvancedBtn()));
    QObject::connect(NewBtn, SIGNAL(clicked()), ConfigWndClass, SLOT(OnNewBtn()));
    QObject::connect(GenderCombo, SIGNAL(currentIndexChanged(int)), ConfigWndClass, SLOT(OnGenderCombo(int)));
    QObject::connect(ProfileCombo, SIGNAL(currentIndexChanged(int)), ConfigWndClass, SLOT(OnProfileCombo(int)));
    QObject::connect(RemoveBtn, SIGNAL(clicked()), ConfigWndClass, SLOT(OnRemoveBtn()));
    // HeightSpin reports valueChanged(double), so a typed or stepped height reaches OnHeightSpin
    // in whatever unit is currently shown.
    QObject::connect(HeightSpin, SIGNAL(valueChanged(double)), ConfigWndClass, SLOT(OnHeightSpin(double)));
    // MetricChk is connected on clicked(), which setChecked does not emit, so changing the box
    // from code never runs OnMetricChk.
    QObject::connect(MetricChk, SIGNAL(clicked()), ConfigWndClass, SLOT(OnMetricChk()));
    QObject::connect(ReliefDialSlider, SIGNAL(valueChanged(int)), ConfigWndClass, SLOT(OnEyeReliefSlider(int)));

    // connectSlotsByName also connects any window slot named on_<objectName>_<signal>, using the
    // object names set above. A slot matched this way that is also connected explicitly here would
    // run twice per signal.
    QMetaObject::connectSlotsByName(ConfigWndClass);
}

void Ui_ConfigWndClass::retranslateUi(QMainWindow* ConfigWndClass)
{
    // Every text is looked up under the "ConfigWndClass" context, so translation files must use
    // that context. Here tr is a local lambda, not QObject::tr.
    auto tr = [](const char* text) { return QCoreApplication::translate("ConfigWndClass", text, nullptr); };

    ConfigWndClass->setWindowTitle(tr("Tavrin Configuration Utility"));
    MenuFileExit->setText(tr("Close"));
    MenuHelpAbout->setText(tr("About"));
    MenuToolsFirmware->setText(tr("Update Firmware..."));
    MenuToolsMagCalibrate->setText(tr("Magnetic Calibration..."));
    MenuToolsSysDlg->setText(tr("Vorn Display Mode..."));
    MenuToolsDebugLog->setText(tr("Diagnostic Log..."));
    MenuToolsServerLog->setText(tr("Configure..."));
    MenuToolsShutdownServer->setText(tr("Restart..."));
    MenuToolsZeph2LegacyMode->setText(tr("Pause..."));
    groupBox_3->setTitle(tr("Device"));
#ifndef QT_NO_TOOLTIP
    // The tooltip lines are compiled only when Qt is built with tooltip support.
    DeviceImg->setToolTip(QString());
#endif
    // DeviceImg, the picture indicators and ReliefFrontPlate are given empty text, so only a
    // pixmap, if one is set, shows in them.
    DeviceImg->setText(QString());
    statuslabel->setText(tr("..."));
    serialsLabel->setText(tr("HMD Serial:"));
    USBLabel->setText(QString());
    HDMILabel->setText(QString());
    CameraLabel->setText(QString());
    SyncLabel->setText(tr("REC"));
#ifndef QT_NO_TOOLTIP
    EyeCupLabel->setToolTip(tr("The lens cups that are mounted in the headset"));
#endif
    EyeCupLabel->setText(tr("Eye Cups"));
    // A, B and C land at indexes 0, 1 and 2, the same mapping ShowProfile and OnEyeCupCombo use
    // for the "EyeCup" value. Clearing and refilling emits currentIndexChanged, so any call made
    // after setupUi's connections reaches OnEyeCupCombo.
    EyeCupCombo->clear();
    EyeCupCombo->insertItems(0, QStringList() << tr("A") << tr("B") << tr("C"));
#ifndef QT_NO_TOOLTIP
    EyeCupCombo->setToolTip(tr("The eye cups that are mounted in the headset"));
    label_7->setToolTip(tr("The dials on the side of the headset that change the space between the lens and eyes."));
#endif
    label_7->setText(tr("Eye Relief"));
    label->setText(tr("in"));
    label_4->setText(tr("out"));
    ReliefFrontPlate->setText(QString());
    groupBox_2->setTitle(tr("User"));
#ifndef QT_NO_TOOLTIP
    NewBtn->setToolTip(tr("Create User"));
#endif
    NewBtn->setText(tr("+"));
#ifndef QT_NO_TOOLTIP
    RemoveBtn->setToolTip(tr("Remove User"));
#endif
    RemoveBtn->setText(tr("-"));
#ifndef QT_NO_TOOLTIP
    label_2->setToolTip(tr("The gender of the player"));
#endif
    label_2->setText(tr("Gender"));
    GenderCombo->clear();
    // Unspecified, Male and Female land at indexes 0, 1 and 2, matching OnGenderCombo. ShowProfile
    // picks 2 or 1 from a stored gender that starts with F or M.
    GenderCombo->insertItems(0, QStringList() << tr("Unspecified") << tr("Male") << tr("Female"));
#ifndef QT_NO_TOOLTIP
    label_3->setToolTip(tr("The real world height of the player"));
#endif
    label_3->setText(tr("Player Height"));
    MetricChk->setText(tr("Metric"));
#ifndef QT_NO_TOOLTIP
    HeightSpin->setToolTip(tr("The real world height of the player"));
#endif
    HeightSpin->setSuffix(tr(" cm"));
    AdvancedBtn->setText(tr("Advanced..."));
    DeviceTxt->setText(tr("DeviceT"));
    DeviceTitleTxt->setText(tr("DeviceTitleText"));
    ViewBtn->setText(tr("Show Demo Scene"));
    CloseBtn->setText(tr("Close"));
    MenuFile->setTitle(tr("File"));
    MenuTools->setTitle(tr("Tools"));
    MenuToolsAdvanced->setTitle(tr("Advanced"));
    MenuToolsService->setTitle(tr("Service"));
    MenuHelp->setTitle(tr("Help"));
}
