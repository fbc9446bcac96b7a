/*
 * Runs the display-mode dialog against the tracking service through the NetClient singleton. The
 * fields driverPresent, extendedMode, hideLegacySensors and wakeupMinutes hold the last state read
 * from the service or the driver. UpdateControls copies them into the widgets, and
 * UpdateApplyButton enables Apply only while the widgets differ from them. A timer reruns OnPoll,
 * which resyncs the legacy setting and refreshes the widgets only when something changed. Apply
 * writes the driver mode and the legacy value, pausing and resuming the service through the tray,
 * then saves the screen-saver minutes.
 */
#include "SysDlg.h"

#include "DialogForm.h"
#include "TavrinApp.h"
#include "TavrinTray.h"

#include "Foundation/TAV_Log.h"
#include "ServiceLink/TAV_NetClient.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLayout>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

namespace {

// These service values are read and written with -1 as the first argument.
const char* const ReleaseLegacyKey = "ReleaseLegacySensors";
const char* const WakeupMinutesKey = "RSWakeupMins";

TAV::Service::NetClient* Client()
{
    return TAV::Service::NetClient::GetInstance();
}

using DialogForm::Policy;

// The weight is set after bold because setBold alone would apply its own weight. Here 75 is used
// for headings and 50 for body text.
QFont Weight(QWidget* widget, int weight)
{
    QFont font = widget->font();
    font.setBold(weight > 50);
    font.setWeight(weight);
    return font;
}

// Notes wrap their text and take no more height than they need.
QLabel* MakeNote(QWidget* parent, const char* name, QSizePolicy::Policy horizontal)
{
    QLabel* note = new QLabel(parent);
    note->setObjectName(QString::fromLatin1(name));
    note->setSizePolicy(Policy(horizontal, QSizePolicy::Maximum, note));
    note->setWordWrap(true);
    return note;
}

} // namespace

void Ui_SysDlg::setupUi(QDialog* SysDlg)
{
    DialogForm::Begin(SysDlg, "SysDlg", 488, 409);

    verticalLayout_2 = new QVBoxLayout(SysDlg);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    StatusLabel = new QLabel(SysDlg);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    verticalLayout_2->addWidget(StatusLabel);

    groupBox = new QGroupBox(SysDlg);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setSizePolicy(Policy(QSizePolicy::Preferred, QSizePolicy::Minimum, groupBox));
    groupBox->setFont(Weight(groupBox, 75));
    groupBox->setFlat(true);
    verticalLayout = new QVBoxLayout(groupBox);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    DirectDisplayRad = new QRadioButton(groupBox);
    DirectDisplayRad->setObjectName(QStringLiteral("DirectDisplayRad"));
    DirectDisplayRad->setFont(Weight(DirectDisplayRad, 75));
    verticalLayout->addWidget(DirectDisplayRad);
    label = MakeNote(groupBox, "label", QSizePolicy::Preferred);
    label->setMinimumSize(QSize(450, 0));
    label->setFont(Weight(label, 50));
    label->setFrameShape(QFrame::NoFrame);
    label->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    label->setIndent(5);
    verticalLayout->addWidget(label);
    ExtendedDisplayRad = new QRadioButton(groupBox);
    ExtendedDisplayRad->setObjectName(QStringLiteral("ExtendedDisplayRad"));
    ExtendedDisplayRad->setFont(Weight(ExtendedDisplayRad, 75));
    verticalLayout->addWidget(ExtendedDisplayRad);
    label_3 = MakeNote(groupBox, "label_3", QSizePolicy::Preferred);
    label_3->setFont(Weight(label_3, 50));
    label_3->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    label_3->setMargin(5);
    verticalLayout->addWidget(label_3);
    verticalLayout_2->addWidget(groupBox);

    LegacyChk = new QCheckBox(SysDlg);
    LegacyChk->setObjectName(QStringLiteral("LegacyChk"));
    LegacyChk->setFont(Weight(LegacyChk, 75));
    verticalLayout_2->addWidget(LegacyChk);
    label_2 = MakeNote(SysDlg, "label_2", QSizePolicy::Preferred);
    label_2->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    label_2->setMargin(5);
    label_2->setIndent(-1);
    verticalLayout_2->addWidget(label_2);

    VornSaverChk = new QCheckBox(SysDlg);
    VornSaverChk->setObjectName(QStringLiteral("VornSaverChk"));
    VornSaverChk->setFont(Weight(VornSaverChk, 75));
    VornSaverChk->setStyleSheet(QString());
    verticalLayout_2->addWidget(VornSaverChk);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    label_4 = MakeNote(SysDlg, "label_4", QSizePolicy::Expanding);
    label_4->setMargin(5);
    horizontalLayout->addWidget(label_4);
    VornSaverSpn = new QSpinBox(SysDlg);
    VornSaverSpn->setObjectName(QStringLiteral("VornSaverSpn"));
    VornSaverSpn->setMinimum(1);
    VornSaverSpn->setMaximum(20);
    VornSaverSpn->setSingleStep(1);
    VornSaverSpn->setValue(5);
    horizontalLayout->addWidget(VornSaverSpn);
    label_5 = new QLabel(SysDlg);
    label_5->setObjectName(QStringLiteral("label_5"));
    horizontalLayout->addWidget(label_5);
    verticalLayout_2->addLayout(horizontalLayout);

    hboxLayout = DialogForm::ButtonRow(&spacerItem);
    OKBtn = DialogForm::Button(SysDlg, "OKBtn");
    // Apply starts disabled. UpdateApplyButton enables it once a choice differs from the stored
    // state.
    OKBtn->setEnabled(false);
    hboxLayout->addWidget(OKBtn);
    CancelBtn = DialogForm::Button(SysDlg, "CancelBtn");
    hboxLayout->addWidget(CancelBtn);
    verticalLayout_2->addLayout(hboxLayout);

    retranslateUi(SysDlg);
    // Every choice control leads to OnModeClicked, which only recomputes whether Apply is enabled.
    QObject::connect(OKBtn, SIGNAL(clicked()), SysDlg, SLOT(OnOKBtn()));
    QObject::connect(CancelBtn, SIGNAL(clicked()), SysDlg, SLOT(reject()));
    QObject::connect(DirectDisplayRad, SIGNAL(clicked()), SysDlg, SLOT(OnModeClicked()));
    QObject::connect(ExtendedDisplayRad, SIGNAL(clicked()), SysDlg, SLOT(OnModeClicked()));
    QObject::connect(LegacyChk, SIGNAL(clicked()), SysDlg, SLOT(OnModeClicked()));
    QObject::connect(VornSaverSpn, SIGNAL(valueChanged(int)), SysDlg, SLOT(OnModeClicked()));
    QObject::connect(VornSaverChk, SIGNAL(clicked(bool)), SysDlg, SLOT(OnModeClicked()));
}

void Ui_SysDlg::retranslateUi(QDialog* SysDlg)
{
    SysDlg->setWindowTitle(QCoreApplication::translate("SysDlg", "Vorn Display Mode", nullptr));
    StatusLabel->setText(QCoreApplication::translate("SysDlg", "TextLabel", nullptr));
    groupBox->setTitle(QCoreApplication::translate("SysDlg", "Display Mode", nullptr));
    DirectDisplayRad->setText(QCoreApplication::translate("SysDlg", "Direct HMD Access from Apps", nullptr));
    label->setText(QCoreApplication::translate(
        "SysDlg",
        "Direct Display mode allows the Tavrin Vorn to be accessed directly by applications without becoming a "
        "part of the Windows desktop, through the Tavrin display driver.  This reduces latency and simplifies use "
        "of the HMD.  (Currently only supported under Windows.)",
        nullptr));
    ExtendedDisplayRad->setText(QCoreApplication::translate("SysDlg", "Extend Desktop to the HMD", nullptr));
    label_3->setText(QCoreApplication::translate(
        "SysDlg",
        "The Tavrin Vorn will be a part of the desktop. Users may need to manually orient the display to be "
        "horizontal before running any games. Use this mode if you experience problems with the Tavrin display "
        "driver.",
        nullptr));
    LegacyChk->setText(QCoreApplication::translate("SysDlg", "Zeph1 Legacy App Support", nullptr));
    label_2->setText(QCoreApplication::translate(
        "SysDlg",
        "Enable this option to use a Zeph1 with applications built with the Tavrin SDK v0.3 or earlier. Disable "
        "this option for v0.4+ applications. (NOTE: This will force the Zeph1 into Extended Mode, but have no "
        "effect on a Zeph2.)",
        nullptr));
    VornSaverChk->setText(QCoreApplication::translate("SysDlg", "Vorn Saver", nullptr));
    label_4->setText(QCoreApplication::translate(
        "SysDlg",
        "Enable this option to turn off the HMD screen after a specified time of inactivity.  This reduces burn "
        "in on the display.  (Only supported in direct mode.)",
        nullptr));
    label_5->setText(QCoreApplication::translate("SysDlg", "Minutes", nullptr));
    OKBtn->setText(QCoreApplication::translate("SysDlg", "Apply", nullptr));
    CancelBtn->setText(QCoreApplication::translate("SysDlg", "Close", nullptr));
}

SysDlg::SysDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      driverPresent(false), extendedMode(true), hideLegacySensors(false), wakeupMinutes(0), pollTimer(nullptr)
{
    // The UI must exist before the sync and load calls, because they write into it.
    // LoadWakeupMinutes refreshes the controls with the values just read. OnPoll runs once before
    // the timer starts, so the first layout fit happens at once.
    ui.setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/TavrinAssets/Tavrin16.png")));
    SyncLegacyMode();
    LoadWakeupMinutes();
    pollTimer = new QTimer(this);
    connect(pollTimer, SIGNAL(timeout()), this, SLOT(OnPoll()));
    OnPoll();
    pollTimer->start(PollIntervalMs);
}

bool SysDlg::SyncLegacyMode()
{
    TAV::Service::NetClient* client = Client();
    // When the service has no stored value, this reads as true.
    const bool release = client->GetBoolValue(-1, ReleaseLegacyKey, true);
    // Old values are kept first, because GetDriverMode is handed the fields themselves to fill in.
    const bool oldPresent = driverPresent, oldExtended = extendedMode, oldHide = hideLegacySensors;
    if (client->GetDriverMode(driverPresent, extendedMode, hideLegacySensors))
    {
        // The service's release flag and the driver's hide flag should be opposites. For example,
        // if release is true and hide is also true, the driver is set to hide false, and
        // extendedMode is left as it is.
        if (release != !hideLegacySensors)
        {
            if (client->SetDriverMode(extendedMode, !release))
                hideLegacySensors = !release;
            else
                TAV::LogError("[SysDlg] Service and driver legacy mode are out of sync: Failed to fix it.");
        }
    }
    else
    {
        // When no driver mode can be read, the dialog assumes no driver, extended mode and legacy
        // sensors shown.
        driverPresent = false;
        extendedMode = true;
        hideLegacySensors = false;
    }
    // True only when one of the three fields changed. OnPoll uses this to avoid overwriting the
    // user's pending edits on every tick.
    return driverPresent != oldPresent || extendedMode != oldExtended || hideLegacySensors != oldHide;
}

void SysDlg::UpdateControls()
{
    const bool connected = Client()->IsConnected(false, false);
    if (connected)
        ui.StatusLabel->setText(QString());
    else
        ui.StatusLabel->setText(tr("There is a problem with your installation:\n") +
                                tr("TAVService is NOT connected!  TAVService is supposed to restart when you log in "
                                   "and it should restart if it crashes.\n"));
    ui.LegacyChk->setEnabled(connected);
    // Without a connection or a driver the radio buttons are greyed out, but they still show the
    // stored mode.
    ui.DirectDisplayRad->setEnabled(connected && driverPresent);
    ui.ExtendedDisplayRad->setEnabled(connected && driverPresent);
    // setChecked does not emit clicked, so these lines do not run OnModeClicked.
    ui.DirectDisplayRad->setChecked(!extendedMode);
    ui.ExtendedDisplayRad->setChecked(extendedMode);
    ui.LegacyChk->setChecked(!hideLegacySensors);
    // The saver controls depend only on the driver, not on the service connection.
    ui.VornSaverChk->setEnabled(driverPresent);
    ui.VornSaverSpn->setEnabled(driverPresent);
    ui.VornSaverChk->setChecked(wakeupMinutes != 0);
    // At 0 the spin box keeps its last value, so turning the saver back on shows a sensible
    // number. Otherwise setValue emits valueChanged, which rechecks Apply.
    if (wakeupMinutes != 0)
        ui.VornSaverSpn->setValue(wakeupMinutes);
}

int SysDlg::ChosenMinutes() const
{
    // 0 means the saver is off. When the box is checked the result is 1 to 20, the spin box's
    // range.
    return ui.VornSaverChk->isChecked() ? ui.VornSaverSpn->value() : 0;
}

void SysDlg::UpdateApplyButton()
{
    const bool chosenExtended = !ui.DirectDisplayRad->isChecked();
    const bool chosenHide = !ui.LegacyChk->isChecked();
    // Changing a choice and changing it back disables Apply again, because this compares against
    // the stored fields, not against the last click.
    ui.OKBtn->setEnabled(chosenExtended != extendedMode || chosenHide != hideLegacySensors ||
                         ChosenMinutes() != wakeupMinutes);
}

void SysDlg::OnModeClicked()
{
    UpdateApplyButton();
}

void SysDlg::OnOKBtn()
{
    // Apply is disabled first, then recomputed at the end from whatever state was actually stored.
    ui.OKBtn->setEnabled(false);
    const bool chosenExtended = !ui.DirectDisplayRad->isChecked();
    const bool chosenLegacy = ui.LegacyChk->isChecked();
    const bool chosenHide = !chosenLegacy;
    // The resume below reloads the saver controls from the service; the
    // user's own edit of them is put back before it is saved.
    const bool saverChecked = ui.VornSaverChk->isChecked();
    const int saverValue = ui.VornSaverSpn->value();

    if (chosenExtended != extendedMode || chosenHide != hideLegacySensors)
    {
        // Without a driver, the driver call is skipped and only the service value is written.
        const bool driverSet = !driverPresent || Client()->SetDriverMode(chosenExtended, chosenHide);
        if (driverSet && Client()->SetBoolValue(-1, ReleaseLegacyKey, chosenLegacy))
        {
            // The fields change only when both writes succeed. If either fails, UpdateControls
            // below returns the widgets to the old state.
            extendedMode = chosenExtended;
            hideLegacySensors = chosenHide;
            if (TavrinApp::Tray)
                TavrinApp::Tray->PauseService();
            // The sleep blocks the UI thread for ApplyPauseMs. It happens even when there is no
            // tray to pause the service.
            QThread::msleep(ApplyPauseMs);
            if (TavrinApp::Tray)
                TavrinApp::Tray->ResumeService();
        }
    }

    {
        // The blockers keep the restored spin value from running OnModeClicked halfway through.
        // Apply is recomputed at the end anyway.
        const QSignalBlocker checkBlock(ui.VornSaverChk);
        const QSignalBlocker spinBlock(ui.VornSaverSpn);
        ui.VornSaverChk->setChecked(saverChecked);
        ui.VornSaverSpn->setValue(saverValue);
    }
    // The minutes are saved on every Apply, even when only the mode changed.
    SaveWakeupMinutes();
    UpdateControls();
    UpdateApplyButton();
}

void SysDlg::SaveWakeupMinutes()
{
    // The field follows the controls even if the write to the service fails, since its result is
    // not checked.
    wakeupMinutes = ChosenMinutes();
    Client()->SetNumberValue(-1, WakeupMinutesKey, double(wakeupMinutes));
}

void SysDlg::LoadWakeupMinutes()
{
    // When the service has no stored value, this reads as 10.
    const double minutes = Client()->GetNumberValue(-1, WakeupMinutesKey, 10.0);
    // A value no int can hold is as good as a failed read.
    wakeupMinutes = minutes > -2147483648.0 && minutes < 2147483648.0 ? int(minutes) : 10;
    UpdateControls();
    UpdateApplyButton();
}

void SysDlg::OnPoll()
{
    // While the tray reports the service paused, nothing is read, so the pause during Apply is not
    // disturbed.
    if (TavrinApp::Tray && TavrinApp::Tray->Paused)
        return;
    if (SyncLegacyMode())
    {
        UpdateControls();
        UpdateApplyButton();
    }
    // The dialog is refit on every tick so it follows the changing status text. The fixed-size
    // constraint also keeps the user from resizing it.
    adjustSize();
    if (layout())
        layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void SysDlg::DisableControls()
{
    // Only the mode controls and Apply are turned off. The saver controls and Close stay usable.
    ui.LegacyChk->setEnabled(false);
    ui.DirectDisplayRad->setEnabled(false);
    ui.ExtendedDisplayRad->setEnabled(false);
    ui.OKBtn->setEnabled(false);
}
