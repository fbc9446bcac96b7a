/*
 * Builds the advanced dialog's widgets in code and routes each edit straight to the owning
 * ConfigWnd. setupUi lays out rows for the two neck distances, the measure button, IPD and eye
 * relief, then the two checkboxes and Close. It calls retranslateUi for the texts and connects
 * every editing widget to a slot. Each AdvancedDlg slot forwards the value or checkbox state to
 * the matching ConfigWnd method through the stored window pointer. The measure slot first asks for
 * confirmation and only then opens the main window's eye-measurement view.
 */
#include "AdvancedDlg.h"

#include "ConfigWnd.h"
#include "DialogForm.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPixmap>

namespace {

using DialogForm::Policy;

// Both neck spins share one setup: 10 to 500 mm in steps of 10 with one decimal, a fixed height,
// and at least 90 pixels of width so the two boxes line up. Only the start value differs: 90 for
// the horizontal spin and 150 for the vertical one.
QDoubleSpinBox* MakeNeckSpin(QDialog* dialog, const char* name, double value)
{
    QDoubleSpinBox* spin = new QDoubleSpinBox(dialog);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setSizePolicy(Policy(QSizePolicy::Preferred, QSizePolicy::Fixed, spin));
    spin->setMinimumSize(QSize(90, 0));
    spin->setReadOnly(false);
    spin->setDecimals(1);
    spin->setMinimum(10);
    spin->setMaximum(500);
    spin->setSingleStep(10);
    spin->setValue(value);
    return spin;
}

} // namespace

void Ui_AdvancedWnd::setupUi(QDialog* AdvancedWnd)
{
    DialogForm::Begin(AdvancedWnd, "AdvancedWnd", 404, 230);

    verticalLayout = new QVBoxLayout(AdvancedWnd);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    label_4 = new QLabel(AdvancedWnd);
    label_4->setObjectName(QStringLiteral("label_4"));
    verticalLayout->addWidget(label_4);

    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    // The fixed 40-pixel spacer indents the values row under its heading label. The same indent is
    // used for the IPD row further down.
    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    horizontalLayout_2->addItem(horizontalSpacer_2);
    label = new QLabel(AdvancedWnd);
    label->setObjectName(QStringLiteral("label"));
    horizontalLayout_2->addWidget(label);
    NeckEyeHoriSpin = MakeNeckSpin(AdvancedWnd, "NeckEyeHoriSpin", 90);
    horizontalLayout_2->addWidget(NeckEyeHoriSpin);
    horizontalSpacer_3 = new QSpacerItem(20, 0, QSizePolicy::Preferred, QSizePolicy::Minimum);
    horizontalLayout_2->addItem(horizontalSpacer_3);
    label_5 = new QLabel(AdvancedWnd);
    label_5->setObjectName(QStringLiteral("label_5"));
    horizontalLayout_2->addWidget(label_5);
    NeckEyeVertSpin = MakeNeckSpin(AdvancedWnd, "NeckEyeVertSpin", 150);
    horizontalLayout_2->addWidget(NeckEyeVertSpin);
    verticalLayout->addLayout(horizontalLayout_2);

    // This is the only expanding vertical item, so extra dialog height collects between the neck
    // row and the eye-position section.
    verticalSpacer = new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    verticalLayout->addItem(verticalSpacer);

    horizontalLayout_14 = new QHBoxLayout();
    horizontalLayout_14->setObjectName(QStringLiteral("horizontalLayout_14"));
    label_12 = new QLabel(AdvancedWnd);
    label_12->setObjectName(QStringLiteral("label_12"));
    horizontalLayout_14->addWidget(label_12);
    horizontalSpacer_4 = new QSpacerItem(40, 20, QSizePolicy::Minimum, QSizePolicy::Minimum);
    horizontalLayout_14->addItem(horizontalSpacer_4);
    MeasureBtn = new QPushButton(AdvancedWnd);
    MeasureBtn->setObjectName(QStringLiteral("MeasureBtn"));
    MeasureBtn->setEnabled(true);
    // With NoFocus, a click does not move keyboard focus out of the spin boxes. The Close button
    // is set the same way.
    MeasureBtn->setFocusPolicy(Qt::NoFocus);
    horizontalLayout_14->addWidget(MeasureBtn);
    verticalLayout->addLayout(horizontalLayout_14);

    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalSpacer_5 = new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    horizontalLayout_3->addItem(horizontalSpacer_5);
    label_2 = new QLabel(AdvancedWnd);
    label_2->setObjectName(QStringLiteral("label_2"));
    horizontalLayout_3->addWidget(label_2);
    // The IPD spin accepts 55 to 75 mm in 0.1 steps and starts at 64. The main window's
    // measurement check asks for confirmation below 55 mm and above 74 mm, so those bounds sit
    // close together.
    IPDSpin = new QDoubleSpinBox(AdvancedWnd);
    IPDSpin->setObjectName(QStringLiteral("IPDSpin"));
    IPDSpin->setEnabled(true);
    IPDSpin->setMinimumSize(QSize(90, 0));
    IPDSpin->setDecimals(1);
    IPDSpin->setMinimum(55);
    IPDSpin->setMaximum(75);
    IPDSpin->setSingleStep(0.1);
    IPDSpin->setValue(64);
    horizontalLayout_3->addWidget(IPDSpin);
    horizontalSpacer_6 = new QSpacerItem(20, 20, QSizePolicy::Preferred, QSizePolicy::Minimum);
    horizontalLayout_3->addItem(horizontalSpacer_6);
    label_3 = new QLabel(AdvancedWnd);
    label_3->setObjectName(QStringLiteral("label_3"));
    horizontalLayout_3->addWidget(label_3);
    // Eye relief is shown in a disabled, framed label rather than a spin box, so the user cannot
    // edit it here. It reads "0 mm" until its text is set elsewhere.
    EyeReliefTxt = new QLabel(AdvancedWnd);
    EyeReliefTxt->setObjectName(QStringLiteral("EyeReliefTxt"));
    EyeReliefTxt->setEnabled(false);
    EyeReliefTxt->setMinimumSize(QSize(90, 0));
    EyeReliefTxt->setFrameShape(QFrame::StyledPanel);
    horizontalLayout_3->addWidget(EyeReliefTxt);
    verticalLayout->addLayout(horizontalLayout_3);

    CustomDistortChk = new QCheckBox(AdvancedWnd);
    CustomDistortChk->setObjectName(QStringLiteral("CustomDistortChk"));
    CustomDistortChk->setEnabled(true);
    CustomDistortChk->setChecked(false);
    verticalLayout->addWidget(CustomDistortChk);

    DisableHSWChk = new QCheckBox(AdvancedWnd);
    DisableHSWChk->setObjectName(QStringLiteral("DisableHSWChk"));
    DisableHSWChk->setCursor(QCursor(Qt::ArrowCursor));
    DisableHSWChk->setChecked(false);
    verticalLayout->addWidget(DisableHSWChk);

    verticalSpacer_2 = new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Fixed);
    verticalLayout->addItem(verticalSpacer_2);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    // The expanding spacer pushes Close to the right edge.
    horizontalSpacer = new QSpacerItem(131, 31, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    okButton = new QPushButton(AdvancedWnd);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setFocusPolicy(Qt::NoFocus);
    horizontalLayout->addWidget(okButton);
    verticalLayout->addLayout(horizontalLayout);

    retranslateUi(AdvancedWnd);

    // String-based SIGNAL and SLOT connections are checked only at run time. A misspelled
    // signature produces a warning and no connection, not a compile error.
    QObject::connect(okButton, SIGNAL(clicked()), AdvancedWnd, SLOT(accept()));
    QObject::connect(NeckEyeHoriSpin, SIGNAL(valueChanged(double)), AdvancedWnd, SLOT(OnNeckEyeHoriSpin(double)));
    QObject::connect(NeckEyeVertSpin, SIGNAL(valueChanged(double)), AdvancedWnd, SLOT(OnNeckEyeVertSpin(double)));
    QObject::connect(MeasureBtn, SIGNAL(clicked()), AdvancedWnd, SLOT(OnEyeMeasureBtn()));
    // Both checkboxes use clicked() rather than toggled(). Only a user click reaches the window,
    // and setChecked calls made while loading a profile do not.
    QObject::connect(CustomDistortChk, SIGNAL(clicked()), AdvancedWnd, SLOT(OnCustomDistortChk()));
    QObject::connect(IPDSpin, SIGNAL(valueChanged(double)), AdvancedWnd, SLOT(OnIPDSpin(double)));
    QObject::connect(DisableHSWChk, SIGNAL(clicked()), AdvancedWnd, SLOT(OnDisableHSWChk()));

    QMetaObject::connectSlotsByName(AdvancedWnd);
}

void Ui_AdvancedWnd::retranslateUi(QDialog* AdvancedWnd)
{
    // Fixes the translation context to "AdvancedWnd" for every string below, since this UI class
    // has no tr of its own.
    auto tr = [](const char* text) { return QCoreApplication::translate("AdvancedWnd", text, nullptr); };

    AdvancedWnd->setWindowTitle(tr("Advanced Configuration"));
    label_4->setToolTip(tr("The distance between the eyes and the neck pivot"));
    label_4->setText(tr("Eye To Neck Distance"));
    // One tooltip text is shared by the label and its spin box, so hovering either shows the same
    // help. The same is done for the other rows below.
    const QString horizontalTip = tr("The horizontal distance between the eye and the neck pivot.\nTypically, the distance from the corner of the eye to the middle of the ear.");
    label->setToolTip(horizontalTip);
    label->setText(tr("Horizontal"));
    NeckEyeHoriSpin->setToolTip(horizontalTip);
    NeckEyeHoriSpin->setSuffix(tr(" mm"));
    const QString verticalTip = tr("The vertical distance between the eyes and the neck pivot.\nTypically, the vertical distance from the corner of the eye to the bottom of the jaw.");
    label_5->setToolTip(verticalTip);
    label_5->setText(tr("Vertical"));
    NeckEyeVertSpin->setToolTip(verticalTip);
    NeckEyeVertSpin->setSuffix(tr(" mm"));
    label_12->setToolTip(tr("The position of the eyes with respect to the lens."));
    label_12->setText(tr("Eye Position For The Current Device"));
    MeasureBtn->setText(tr("Measure"));
    const QString ipdTip = tr("Interpupillary Distance.  The distance between the pupils.");
    label_2->setToolTip(ipdTip);
    label_2->setText(tr("IPD"));
    IPDSpin->setToolTip(ipdTip);
    IPDSpin->setSuffix(tr(" mm"));
    const QString reliefTip = tr("Distance from the lens to the eye.  Adjustable with the eye relief dials on the side of the headset.");
    label_3->setToolTip(reliefTip);
    label_3->setText(tr("Eye Relief"));
    EyeReliefTxt->setToolTip(reliefTip);
    EyeReliefTxt->setText(tr("0 mm"));
    CustomDistortChk->setToolTip(tr("Model the FOV, distortion, and camera placement based on the given eye positions"));
    CustomDistortChk->setText(tr("Enable Personalized Rendering For This Eye Position"));
    DisableHSWChk->setText(tr("Disable Health and Safety Warning"));
    okButton->setText(tr("Close"));
}

// window is dereferenced by every slot without a check, so owner must be non-null. The dialog is
// also parented to it, which makes the owner destroy it.
AdvancedDlg::AdvancedDlg(ConfigWnd* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      window(owner)
{
    ui.setupUi(this);
}

// Any type other than tavHmdType_Zeph2, including none, gets the other dial picture.
QString AdvancedDlg::DialPictureFor(int hmdType)
{
    return hmdType == tavHmdType_Zeph2 ? QStringLiteral(":/TavrinAssets/Zeph2Dial.png")
                                       : QStringLiteral(":/TavrinAssets/Zeph1Dial.png");
}

// Nothing is stored here: each spin change reaches the window at once, so the window holds the
// only copy of the value.
void AdvancedDlg::OnNeckEyeHoriSpin(double mm)
{
    window->OnNeckEyeHoriSpin(mm);
}

void AdvancedDlg::OnNeckEyeVertSpin(double mm)
{
    window->OnNeckEyeVertSpin(mm);
}

void AdvancedDlg::OnEyeMeasureBtn()
{
    QMessageBox box(this);
    box.setWindowTitle(tr("Eye Measurement"));
    box.setIcon(QMessageBox::NoIcon);
    box.setText(tr("The Eye Measurement is performed wearing the headset.  Before putting on the headset,  "
                   "adjust both eye relief dials so that the headset is extended all the way out and then press OK.\n\n"
                   "After the measurement is complete and you remove the headset,\n"
                   "return the dials  to the previous settings."));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    // With no HMD open, tavHmdType_None is passed, which selects the default dial picture.
    const tavHmdDesc* hmd = window->GetHmd();
    box.setIconPixmap(QPixmap(DialPictureFor(hmd ? hmd->Type : tavHmdType_None)));

    // Keeps the long text on few lines.
    QSpacerItem* widener = new QSpacerItem(600, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    // The spacer is added as a new row spanning every column of the box's grid, and the grid then
    // owns it. If the layout is not a grid, no layout takes the spacer, so it is deleted here.
    if (QGridLayout* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(widener, grid->rowCount(), 0, 1, grid->columnCount());
    else
        delete widener;

    // Only OK opens the measurement view. Cancel or closing the box leaves everything as it was.
    if (box.exec() == QMessageBox::Ok)
        window->ShowHMDView(ConfigWnd::ViewEyeMeasurement);
}

// The checkbox state is read after the click has already toggled it, so the window gets the new
// value.
void AdvancedDlg::OnCustomDistortChk()
{
    window->SetCustomEyeRender(ui.CustomDistortChk->isChecked());
}

void AdvancedDlg::OnIPDSpin(double mm)
{
    window->SetIPD(mm);
}

// Forwards the new checkbox state, as the personalised-rendering slot does.
void AdvancedDlg::OnDisableHSWChk()
{
    window->SetHSWDisabled(ui.DisableHSWChk->isChecked());
}
