/*
 * Runs the magnetic calibration dialog. The constructor stashes the headset's stored record in the
 * side file and replaces it in the store for the duration of the run. A zero-interval timer then
 * reads the tracking state on every event-loop pass, feeds samples to Computation and updates the
 * sliders and progress bar. A Done state with enough quality enables Save, while a timeout, low
 * quality or Failed ends in an error message chosen by final code. Every way out goes through
 * StoreCalibration: Save writes the new matrix, any other exit puts the previous record back, and
 * the side file is removed once a write succeeds.
 */
#include "MagDlg.h"

#include "ConfigWnd.h"
#include "DialogForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QTimerEvent>

#include <cmath>
#include <cstdio>

namespace {

const char* const BlueProgress =
    "QProgressBar:horizontal\n{   border: 1px solid gray;\n    border-radius: 3px;\n    background: white;\n"
    "    padding: 1px;\n}\nQProgressBar::chunk:horizontal\n{\n    background: rgb(51, 102, 204);\n}\n";
const char* const GreenProgress =
    "QProgressBar:horizontal\n{   border: 1px solid gray;\n    border-radius: 3px;\n    background: white;\n"
    "    padding: 1px;\n}\nQProgressBar::chunk:horizontal\n{\n    background: rgb(34, 200, 76);\n}\n";
const char* const SupportLink =
    "<a href=\"https://support.tavrin-vr.example/calibration\">https://support.tavrin-vr.example/calibration</a>";

// The sliders are display only: disabled, horizontal, and spanning -1000 to 1000 to match
// SliderValue.
QSlider* MakeSlider(QWidget* parent, const char* name)
{
    QSlider* slider = new QSlider(parent);
    slider->setObjectName(QString::fromLatin1(name));
    slider->setEnabled(false);
    slider->setMinimum(-1000);
    slider->setMaximum(1000);
    slider->setOrientation(Qt::Horizontal);
    return slider;
}

QLabel* MakeLabel(QWidget* parent, const char* name)
{
    QLabel* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Scales a field change by 1000 for the sliders, so a change of 0.25 gives 250. Changes at or
// beyond ±2 are pinned to ±1000, and NaN fails both tests and gives -1000. Changes between ±1 and
// ±2 are passed on for the slider to clamp to its range.
int SliderValue(float difference)
{
    const float scaled = difference * 1000.0f;
    if (!(scaled > -2000.0f))
        return -1000;
    if (!(scaled < 2000.0f))
        return 1000;
    return int(scaled);
}

} // namespace

void Ui_MagDlg::setupUi(QDialog* MagDlg)
{
    DialogForm::Begin(MagDlg, "MagDlg", 520, 300);
    MagDlg->setMinimumSize(QSize(0, 0));
    MagDlg->setModal(true);

    verticalLayout_2 = new QVBoxLayout(MagDlg);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    label_2 = MakeLabel(MagDlg, "label_2");
    label_2->setSizePolicy(QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred));
    verticalLayout->addWidget(label_2);

    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    label = MakeLabel(MagDlg, "label");
    label->setMinimumSize(QSize(0, 0));
    label->setMaximumSize(QSize(107, 90));
    label->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    label->setFrameShape(QFrame::Box);
    // This relative path is replaced by the resource image in the MagDlg constructor.
    label->setPixmap(QPixmap(QStringLiteral("Resources/hmd_rotate.png")));
    label->setScaledContents(true);
    label->setAlignment(Qt::AlignCenter);
    horizontalLayout_3->addWidget(label);
    verticalLayout_3 = new QVBoxLayout();
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalSpacer = new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Minimum);
    verticalLayout_3->addItem(verticalSpacer);
    InstructionsTxt = MakeLabel(MagDlg, "InstructionsTxt");
    InstructionsTxt->setMinimumSize(QSize(0, 0));
    InstructionsTxt->setMaximumSize(QSize(16777215, 16777215));
    InstructionsTxt->setFrameShape(QFrame::NoFrame);
    InstructionsTxt->setScaledContents(false);
    InstructionsTxt->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    InstructionsTxt->setWordWrap(true);
    verticalLayout_3->addWidget(InstructionsTxt);
    horizontalLayout_3->addLayout(verticalLayout_3);
    verticalLayout->addLayout(horizontalLayout_3);

    groupBox = new QGroupBox(MagDlg);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));
    groupBox->setMinimumSize(QSize(0, 0));
    horizontalLayout_2 = new QHBoxLayout(groupBox);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    XText = MakeLabel(groupBox, "XText");
    horizontalLayout->addWidget(XText);
    XValSlider = MakeSlider(groupBox, "XValSlider");
    horizontalLayout->addWidget(XValSlider);
    YText = MakeLabel(groupBox, "YText");
    horizontalLayout->addWidget(YText);
    YValSlider = MakeSlider(groupBox, "YValSlider");
    horizontalLayout->addWidget(YValSlider);
    ZText = MakeLabel(groupBox, "ZText");
    horizontalLayout->addWidget(ZText);
    ZValSlider = MakeSlider(groupBox, "ZValSlider");
    horizontalLayout->addWidget(ZValSlider);
    horizontalLayout_2->addLayout(horizontalLayout);
    verticalLayout->addWidget(groupBox);

    CalibrateProgress = new QProgressBar(MagDlg);
    CalibrateProgress->setObjectName(QStringLiteral("CalibrateProgress"));
    CalibrateProgress->setMinimumSize(QSize(500, 0));
    CalibrateProgress->setValue(0);
    CalibrateProgress->setTextVisible(false);
    verticalLayout->addWidget(CalibrateProgress);
    MagCalDateTxt = MakeLabel(MagDlg, "MagCalDateTxt");
    MagCalDateTxt->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(MagCalDateTxt);

    hboxLayout = DialogForm::ButtonRow(&spacerItem);
    CalibrateBtn = DialogForm::Button(MagDlg, "CalibrateBtn");
    hboxLayout->addWidget(CalibrateBtn);
    OKBtn = DialogForm::Button(MagDlg, "OKBtn");
    hboxLayout->addWidget(OKBtn);
    CancelBtn = DialogForm::Button(MagDlg, "CancelBtn");
    hboxLayout->addWidget(CancelBtn);
    verticalLayout->addLayout(hboxLayout);
    verticalLayout_2->addLayout(verticalLayout);

    retranslateUi(MagDlg);
    // These connections are made by name at run time. Renaming OnCalibrateBtn, OnOKBtn or
    // OnCancelBtn leaves the buttons unconnected without a compile error.
    QObject::connect(CalibrateBtn, SIGNAL(clicked()), MagDlg, SLOT(OnCalibrateBtn()));
    QObject::connect(OKBtn, SIGNAL(clicked()), MagDlg, SLOT(OnOKBtn()));
    QObject::connect(CancelBtn, SIGNAL(clicked()), MagDlg, SLOT(OnCancelBtn()));
}

void Ui_MagDlg::retranslateUi(QDialog* MagDlg)
{
    MagDlg->setWindowTitle(QCoreApplication::translate("MagDlg", "Magnetic Calibration", nullptr));
    label_2->setText(QCoreApplication::translate(
        "MagDlg",
        "Magnetic calibration keeps the headset's heading from slowly wandering during use.  To calibrate the "
        "headset:",
        nullptr));
    label->setText(QString());
    InstructionsTxt->setText(QCoreApplication::translate(
        "MagDlg",
        "<html><head/><body><p><ol><li> Raise the headset close to your head.</li><li> Click the Start button.</li>"
        "<li> Keep the headset in the same spot while rotating it in all directions.</li><li>Continue rotating the "
        "headset until the calibration progress bar is full.</li><li> Click Save to store the calibration for use "
        "by Tavrin enabled applications.</li></ol><p></p></body></html>",
        nullptr));
    groupBox->setTitle(QCoreApplication::translate("MagDlg", "Magnetic Sensors", nullptr));
    XText->setText(QCoreApplication::translate("MagDlg", "X:", nullptr));
    YText->setText(QCoreApplication::translate("MagDlg", "Y:", nullptr));
    ZText->setText(QCoreApplication::translate("MagDlg", "Z:", nullptr));
    // The constructor always overwrites this text with the last calibration time or the
    // not-calibrated message.
    MagCalDateTxt->setText(QCoreApplication::translate("MagDlg", "Last Calibrated On 12/06/1973", nullptr));
    CalibrateBtn->setText(QCoreApplication::translate("MagDlg", "Start", nullptr));
    OKBtn->setText(QCoreApplication::translate("MagDlg", "Save", nullptr));
    CancelBtn->setText(QCoreApplication::translate("MagDlg", "Cancel", nullptr));
}

MagDlg::Services MagDlg::WindowServices(ConfigWnd* owner)
{
    Services services;
    // Each read samples the tracking state at the current time.
    services.Read = [owner] { return tavHmd_GetTrackingState(owner->GetHmd(), tav_GetTimeInSeconds()); };
    // Access the window already holds is not ours to give back.
    services.AcquireExclusive = [owner] { return !owner->HasExclusiveAccess() && owner->AcquireExclusiveAccess(); };
    services.ReleaseExclusive = [owner] { owner->ReleaseExclusiveAccess(); };
    return services;
}

MagDlg::MagDlg(ConfigWnd* owner, const Services& services)
    : QDialog(owner, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), HasNewResult(false), NewTime(0), PrevTime(0),
      PrevFound(false), ReloadCount(0), Owner(owner), Env(services), TimerId(0), TickCount(0), Left(false)
{
    // An all-zero reference means none has been taken yet; OnCalibrationTimer fills it from a
    // reading.
    SensorRef[0] = SensorRef[1] = SensorRef[2] = 0.0f;
    ui.setupUi(this);
    ui.label->setPixmap(QPixmap(QStringLiteral(":/TavrinAssets/hmd_rotate.png")));
    char sliderStyle[256];
    std::snprintf(sliderStyle, sizeof(sliderStyle),
                  "QSlider::groove:horizontal\n{   border: 1px solid #bbb;\n    background: white;\n    height: "
                  "10px;\n}\nQSlider::handle:horizontal\n{   image: url(%sSliderNeedle.png);\n    margin: -4px 0;\n}",
                  ":/TavrinAssets/");
    for (QSlider* slider : {ui.XValSlider, ui.YValSlider, ui.ZValSlider})
        slider->setStyleSheet(QString::fromLatin1(sliderStyle));
    ui.CalibrateProgress->setStyleSheet(QString::fromLatin1(BlueProgress));

    // The headset is named now: the window's HMD may be gone when the dialog closes.
    if (const tavHmdDesc* hmd = Owner ? Owner->GetHmd() : nullptr)
    {
        Headset.Serial = hmd->SerialText;
        Headset.Product = hmd->ProductText ? hmd->ProductText : "";
        Headset.ProductId = hmd->UsbProductId;
    }
    // Interval 0 fires on every pass of the event loop. The timer runs for the dialog's whole
    // life, not only while collecting.
    TimerId = startTimer(0, Qt::CoarseTimer);
    // Save stays disabled until a run succeeds.
    ui.OKBtn->setEnabled(false);
    ui.CalibrateProgress->setMaximum(100);

    // A side file left by a run that never ended holds the real previous record.
    PrevFound = LoadPreviousCalibration(Headset, &PrevMatrix, &PrevTime, Env.StorePath);
    // Writing the stashed record back first means the store holds the real previous calibration
    // before it is stashed again below.
    if (PrevFound)
        SaveMagCalibration(Headset, PrevMatrix, PrevTime, Env.StorePath);
    else
        PrevFound = LoadMagCalibration(Headset, &PrevMatrix, &PrevTime, Env.StorePath);

    // PrevTime stays 0 when no record was found, and an unparsed time also gives 0. Zero or any
    // negative time shows as not calibrated.
    if (PrevTime <= 0)
        ui.MagCalDateTxt->setText(tr("Headset Not Calibrated"));
    else
    {
        // Only the date is shown, in the system locale's short format.
        const QString date = QLocale::system().toString(QDateTime::fromSecsSinceEpoch(qint64(PrevTime)).date(),
                                                        QLocale::ShortFormat);
        char text[128];
        std::snprintf(text, sizeof(text), "Last Calibrated On %s", date.toLocal8Bit().constData());
        ui.MagCalDateTxt->setText(QString::fromLocal8Bit(text));
    }
    if (PrevFound)
    {
        // The previous record reaches the side file before the store is overwritten. A crash
        // between these steps therefore still leaves a copy for the next opening to restore.
        SavePreviousCalibration(Headset, PrevMatrix, PrevTime, Env.StorePath);
        // For the run, the store's record becomes a default-constructed matrix with time -1.
        // ReloadServiceCalibration follows, as it does after every store write in this dialog.
        SaveMagCalibration(Headset, TAV::Matrix4f(), -1, Env.StorePath);
        ReloadServiceCalibration();
    }
}

MagDlg::~MagDlg()
{
    // A timer id of 0 means startTimer failed, so only a real timer is killed.
    if (TimerId)
        killTimer(TimerId);
    // Destroyed without leaving through a button: the previous record comes back.
    if (!Left)
        StoreCalibration(true);
    Computation.Stop();
}

void MagDlg::ReloadServiceCalibration()
{
    // ReloadCount counts calls whether or not access was obtained.
    ++ReloadCount;
    // Only access this dialog took is given back.
    if (Env.AcquireExclusive && Env.AcquireExclusive() && Env.ReleaseExclusive)
        Env.ReleaseExclusive();
}

void MagDlg::OnCalibrateBtn()
{
    // Both buttons stay disabled during collection. CalibrateBtn comes back only through
    // ShowCalibrationError, and OK only on success.
    ui.CalibrateBtn->setEnabled(false);
    ui.OKBtn->setEnabled(false);
    ui.CalibrateProgress->setValue(0);
    ui.CalibrateProgress->setStyleSheet(QString::fromLatin1(BlueProgress));
    ui.MagCalDateTxt->setText(tr("Calibration In Progress"));
    setCursor(Qt::WaitCursor);
    // TickCount, HasNewResult and the elapsed clock are reset along with Begin, so a second run
    // keeps nothing of the first.
    Computation.Begin();
    TickCount = 0;
    HasNewResult = false;
    Elapsed.start();
}

void MagDlg::timerEvent(QTimerEvent* event)
{
    // Only this dialog's timer is handled here; other timer ids go to QDialog.
    if (event->timerId() == TimerId)
        OnCalibrationTimer();
    else
        QDialog::timerEvent(event);
}

void MagDlg::OnCalibrationTimer()
{
    // Without a Read service nothing is sampled, not even for the sliders.
    if (!Env.Read)
        return;
    const tavTrackingState state = Env.Read();
    const tavVector3f& mag = state.Sensors.Magnetometer;
    // The sliders are refreshed on every 16th tick, starting with the first.
    if (TickCount % 16 == 0)
    {
        // The reference comes from the first refreshed reading that is not exactly zero on all
        // three axes; until then each refresh tries again.
        if (SensorRef[0] == 0.0f && SensorRef[1] == 0.0f && SensorRef[2] == 0.0f)
        {
            SensorRef[0] = mag.x;
            SensorRef[1] = mag.y;
            SensorRef[2] = mag.z;
        }
        ui.XValSlider->setValue(SliderValue(mag.x - SensorRef[0]));
        ui.YValSlider->setValue(SliderValue(mag.y - SensorRef[1]));
        ui.ZValSlider->setValue(SliderValue(mag.z - SensorRef[2]));
    }
    switch (Computation.CalibrationState)
    {
    case MagCalibration::Collecting:
        Computation.AddSample(state);
        // The limit counts from the Start click. Past 30000 ms the run ends with code 0, which
        // FinalErrorCode turns into a code from 1 to 5.
        if (Elapsed.elapsed() > TimeLimitMs)
            ShowCalibrationError(0);
        else
        {
            const float progress = Computation.Progress() * 100.0f;
            // Progress 0.423 gives 42.3 and a bar value of 42. Zero, negative, NaN or 10 and above
            // give 0. Taking the max with the current value keeps the bar from moving backwards,
            // and the min caps it at 100.
            const int value = progress > 0.0f && progress < 1000.0f ? int(progress) : 0;
            ui.CalibrateProgress->setValue(std::max(ui.CalibrateProgress->value(), std::min(value, 100)));
        }
        break;
    case MagCalibration::Done:
        // A result that maps under 70% of the stored readings to within 0.05 of the unit sphere is
        // refused with code 6.
        if (Computation.Quality() < 0.7f)
            ShowCalibrationError(6);
        else
        {
            HasNewResult = true;
            // The save time is taken at success, not when Save is clicked.
            NewTime = std::time(nullptr);
            // Stop sets the state to Idle, so later ticks fall to the default branch and the
            // result is not judged again.
            Computation.Stop();
            ui.OKBtn->setEnabled(true);
            ui.MagCalDateTxt->setText(tr("Calibration Succeeded"));
            ui.CalibrateProgress->setValue(ui.CalibrateProgress->maximum());
            ui.CalibrateProgress->setStyleSheet(QString::fromLatin1(GreenProgress));
            unsetCursor();
        }
        break;
    case MagCalibration::Failed:
        ShowCalibrationError(7);
        break;
    default:
        break;
    }
    ++TickCount;
}

QString MagDlg::ErrorMessage(int code)
{
    QString text = QStringLiteral("<html><head/><body><p>") + tr("Calibration Error %1").arg(code);
    // Code 1 gets its own shorter message without the list of suggestions.
    if (code == 1)
        return text +
               tr(": The calibration procedure failed due to a lack of rotational variation.  Please try again and "
                  "be sure to rotate the headset thoroughly in all directions.</p>For more detailed information on "
                  "how to calibrate your headset visit ") +
               QString::fromLatin1(SupportLink) + QStringLiteral("</body></html>");
    // Codes 3 to 5 name an axis and code 2 the field in general. Every other code, including 0, 6
    // and 7, is reported as excessive movement or magnetic variance.
    switch (code)
    {
    case 3: text += tr(": The calibration procedure failed due to a lack of magnetic variation on the x-axis.  "); break;
    case 4: text += tr(": The calibration procedure failed due to a lack of magnetic variation on the y-axis.  "); break;
    case 5: text += tr(": The calibration procedure failed due to a lack of magnetic variation on the z-axis.  "); break;
    case 2: text += tr(" x The calibration procedure failed due to a lack of magnetic variation.  "); break;
    default: text += tr(": The calibration procedure failed due to excessive movement or magnetic variance.  "); break;
    }
    return text +
           tr("</p><p>Calibration may fail for a number of reasons.  Please try again with the following suggestions "
              "to fix the problem:</p><p><ul><li> During calibration make sure to rotate the headset thoroughly in "
              "all directions.</li><li> If the progress bar is not moving, try rotating slower.</li><li> Make sure "
              "to keep the headset centered in one spot while rotating it.</li><li> Try calibrating the headset at "
              "another location.</li></p>For more detailed information on how to calibrate your headset visit ") +
           QString::fromLatin1(SupportLink) + QStringLiteral("</body></html>");
}

void MagDlg::ShowCalibrationError(int code)
{
    // The final code is computed first, then Stop sets Idle so the timer no longer samples. OK
    // stays disabled, so nothing from the failed run can be saved.
    const int finalCode = Computation.FinalErrorCode(code);
    Computation.Stop();
    unsetCursor();
    // The message box runs its own event loop, so the timer keeps firing beneath it, but the
    // computation is already Idle.
    QMessageBox::critical(this, tr("Calibration Failed"), ErrorMessage(finalCode), QMessageBox::Ok);
    ui.CalibrateBtn->setEnabled(true);
    ui.CalibrateProgress->setValue(0);
    ui.MagCalDateTxt->setText(tr("Calibration Failed"));
}

bool MagDlg::StoreCalibration(bool cancelled)
{
    bool stored = true;
    // On cancel, or on Save without a result, the previous record is rewritten only when one was
    // found. With none, nothing was replaced and the result stays true.
    if (cancelled || !HasNewResult)
    {
        if (PrevFound)
            stored = SaveMagCalibration(Headset, PrevMatrix, PrevTime, Env.StorePath);
    }
    else
        stored = SaveMagCalibration(Headset, Computation.Matrix, NewTime, Env.StorePath);
    // The side file is removed only after a store write succeeded, so a failed write leaves it for
    // the next opening to restore.
    if (stored)
        RemovePreviousCalibration(Env.StorePath);
    // Called on every exit, whether the write succeeded or not.
    ReloadServiceCalibration();
    return stored;
}

void MagDlg::OnOKBtn()
{
    // A failed write keeps the dialog open with Left still false, so leaving later still restores
    // the previous record.
    if (!StoreCalibration(false))
    {
        QMessageBox::warning(this, tr("Calibration Not Saved"),
                             tr("The calibration could not be written to Devices.json."), QMessageBox::Ok);
        return;
    }
    // Setting Left stops Leave and the destructor from writing the previous record over the new
    // one.
    Left = true;
    accept();
}

void MagDlg::Leave()
{
    if (Left)
        return;
    // Collection is stopped first so no later tick feeds samples.
    if (Computation.CalibrationState == MagCalibration::Collecting)
        Computation.Stop();
    StoreCalibration(true);
    unsetCursor();
    Left = true;
}

void MagDlg::OnCancelBtn()
{
    Leave();
    reject();
}

void MagDlg::closeEvent(QCloseEvent* event)
{
    Leave();
    // Leave returns at once when Left is set, so a close after Cancel or Save writes nothing
    // again.
    QDialog::closeEvent(event);
}

void MagDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape goes through OnCancelBtn, so it restores the store just as the Cancel button does.
    if (event->key() == Qt::Key_Escape)
    {
        OnCancelBtn();
        return;
    }
    QDialog::keyPressEvent(event);
}
