/*
 * Runs the main configuration window and its polling of the headset and the service. The
 * constructor builds the form, opens the per-user settings, reports a service crash newer than the
 * last one seen, and creates the non-modal advanced dialog before loading profiles. OnPoll is
 * driven from outside the window. It creates or drops the HMD handle as the tray's state changes,
 * updates the status line, icons and tooltips, and keeps retrying profile saves that failed.
 * Warning banners go into a frame whose later hiding, noticed through eventFilter, re-fits the
 * window. Menu and button slots open dialogs or forward to the tray and the network client.
 */
#include "ConfigWnd.h"

#include "AboutDlg.h"
#include "AdvancedDlg.h"
#include "LoggerDialog.h"
#include "MagDlg.h"
#include "ServerDialog.h"
#include "TavrinApp.h"
#include "TavrinTray.h"
#include "WarningBox.h"
#include "WProfileManager.h"

#include "Foundation/TAV_ExceptionReport.h"
#include "HmdRuntime/TAV_Profile.h"
#include "ServiceLink/TAV_NetClient.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QSettings>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The application and organisation names also name the settings file opened in the constructor, so
// changing them changes where settings are read from.
const char* const ApplicationName = "Tavrin Configuration Utility";
const char* const OrganisationName = "Tavrin VR LLC";
const char* const LastServiceErrorKey = "LastServiceErrorTime";
// Fallback text shown in tooltips when a serial is missing or empty.
const char* const NoSerial = "(No Serial)";

// Maps an HMD type number to its device picture. Types 7 and 9 share one picture. Any unlisted
// type returns an empty string, and OnHmdAttached then keeps the picture already shown.
QString PictureForType(int type)
{
    switch (type)
    {
    case 3: return QStringLiteral(":/TavrinAssets/VornZeph1.png");
    case 4: return QStringLiteral(":/TavrinAssets/VornZephHD.png");
    case 6: return QStringLiteral(":/TavrinAssets/VornZeph2.png");
    case 7:
    case 9: return QStringLiteral(":/TavrinAssets/VornGeneric.png");
    case 8: return QStringLiteral(":/TavrinAssets/VornBV.png");
    default: return QString();
    }
}

// Uses text only when it is non-null and non-empty. For example, both nullptr and "" with fallback
// NoSerial give "(No Serial)".
QString TextOr(const char* text, const char* fallback)
{
    return QString::fromUtf8(text && *text ? text : fallback);
}

} // namespace

ConfigWnd::ConfigWnd(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      MenuToolsSysDlg(nullptr),
      loop(nullptr), hmdView(nullptr), closing(false), currentProfile(nullptr), hmd(nullptr),
      serviceUnavailableShown(false), banner(nullptr), settings(nullptr),
      deviceManager(nullptr), sensor(nullptr), bootLoader(nullptr), exclusiveAccess(false),
      firmwareDialog(nullptr), bootLoaderRetries(0), advancedDlg(nullptr), lastCameraFrameCounter(0), dirty(false),
      saveFailureBanner(nullptr), loadFailureShown(false),
      halfAsymmetry(0.0f)
{
    form.setupUi(this);
    MenuToolsSysDlg = form.MenuToolsSysDlg;
    form.ReliefDial->SetWindow(this);
    form.horizontalLayout_9->setSpacing(13);
    loop = nullptr;

    form.DeviceImg->setPixmap(QPixmap(QStringLiteral(":/TavrinAssets/NoHMD.png")));
    form.ReliefFrontPlate->setPixmap(QPixmap(QStringLiteral(":/TavrinAssets/ReliefDialFront.png")));

    QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationName));
    QCoreApplication::setOrganizationName(QString::fromLatin1(OrganisationName));
    settings = new QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(OrganisationName),
                             QString::fromLatin1(ApplicationName), this);

    hmd = nullptr;
    hmdView = nullptr;
    currentProfile = nullptr;
    closing = false;

    // Must come after the settings object exists, because the crash check reads and writes its
    // timestamp key.
    CheckServiceCrash();

    form.MenuToolsFirmware->setEnabled(true);
    // The dialog is created before the profiles load, because the main window fills the dialog's
    // widgets and UpdateWidgetStates enables them.
    advancedDlg = new AdvancedDlg(this);
    advancedDlg->setModal(false);
    if (!HSWToggleOffered())
        advancedDlg->ui.DisableHSWChk->hide();

    LoadMetricSetting();
    // Loads profiles with no headset yet. OnHmdAttached loads them again for the headset once one
    // appears.
    LoadProfiles(nullptr);
    OnMetricChk();

    // When the tray is paused, the window starts without holding an HMD handle.
    if (TavrinApp::Tray && TavrinApp::Tray->Paused)
        ReleaseHmd();

    // The status icons start hidden, and OnPoll shows only those that apply to the connected
    // device.
    form.CameraLabel->hide();
    form.SyncLabel->hide();
    form.HDMILabel->hide();
    form.status_icons_2->hide();
    adjustSize();
}

// Teardown order: exclusive access and profiles first, then the advanced dialog, then the HMD
// handle, then the settings. Handles still pending for queued slots are deleted here because
// nothing else will consume them.
ConfigWnd::~ConfigWnd()
{
    if (exclusiveAccess)
        ReleaseExclusiveAccess();
    ReleaseProfiles();
    if (advancedDlg)
    {
        advancedDlg->hide();
        delete advancedDlg;
        advancedDlg = nullptr;
    }
    if (hmd)
    {
        tavHmd_Destroy(hmd);
        hmd = nullptr;
    }
    delete settings; // writes the settings back
    settings = nullptr;
    RemoveHandlerFromDevices();
    // Slots still queued for the handles die with the window.
    for (TAV::DeviceHandle* handle : pendingHandles)
        delete handle;
    pendingHandles.clear();
    currentUser = TAV::String();
}

// Offered only when the variable is set and is not exactly "0". Unset or "0" gives false, while
// "1" or "yes" gives true.
bool ConfigWnd::HSWToggleOffered()
{
    const char* value = std::getenv("Tavrin_LibTAV_HSWToggleEnabled");
    return value && std::strcmp(value, "0") != 0;
}

// Blocks until OnShutdown calls exit on the loop. Keeping the loop in a member is what lets
// OnShutdown find it, and resetting it to null afterwards stops a later shutdown from touching a
// deleted loop.
void ConfigWnd::RunEventLoop()
{
    loop = new QEventLoop(this);
    loop->exec();
    delete loop;
    loop = nullptr;
}

// With a view open, this call only closes the view. Saving and leaving the event loop happen only
// on a call made with no view open. closing is set in both cases.
void ConfigWnd::OnShutdown()
{
    if (hmdView)
        CloseHMDView();
    else
    {
        SaveMetricSetting();
        if (!SaveProfiles())
            QMessageBox::warning(this, tr("Profiles Not Saved"),
                                 tr("The profiles could not be saved, so the changes made to them are lost.\n%1")
                                     .arg(QString::fromUtf8(TAV::WProfileManager::GetLastSaveError().ToCStr())));
        if (loop)
            loop->exit(0);
    }
    closing = true;
}

// The close is always accepted: any unsaved-profile problem is reported by OnShutdown but does not
// keep the window open.
void ConfigWnd::closeEvent(QCloseEvent* event)
{
    OnShutdown();
    event->accept();
}

// Does nothing while the tray is missing or paused. Otherwise it takes one of three paths: acquire
// an HMD, report no headset or no service, or refresh the status of the held HMD.
void ConfigWnd::OnPoll()
{
    TavrinTray* tray = TavrinApp::Tray;
    if (!tray || tray->Paused)
        return;

    if (!hmd || tray->SensorsReleased)
    {
        // This branch runs when there is no handle, or when the sensors were handed over to
        // someone else.
        form.DeviceImg->setToolTip(QString());
        if (tray->HmdCount > 0)
        {
            // A service that comes back with a headset is seen here too: its
            // outage banner goes, and a later outage is reported again.
            if (banner && banner->isVisible())
                banner->close();
            serviceUnavailableShown = false;
            // After the sensors were handed over a handle may still be held;
            // it is replaced, not leaked.
            if (hmd)
            {
                tavHmd_Destroy(hmd);
                hmd = nullptr;
            }
            // If creation fails, hmd stays null and the next poll tries again.
            hmd = tavHmd_Create(0);
            if (hmd)
            {
                OnHmdAttached();
                form.USBLabel->setEnabled(true);
                form.HDMILabel->show();
                form.HDMILabel->setEnabled(true);
            }
        }
        else if (!tray->Disconnected)
        {
            // The service is reachable but reports no headset. The crash check runs again each
            // poll so a service restart is noticed.
            CheckServiceCrash();
            serviceUnavailableShown = false;
            form.USBLabel->show();
            form.DeviceImg->setPixmap(QPixmap(QStringLiteral(":/TavrinAssets/NoHMD.png")));
            const QString serial = QString::fromUtf8(tavHmd_GetString(nullptr, "server:CameraSerial", ""));
            if (!serial.isEmpty())
            {
                SetStatusText(tr("No HMD Detected, Tracker Connected"), QColor(Qt::red));
                form.serialsLabel->setText(tr("Tracker Serial: ") + serial);
                form.serialsLabel->show();
            }
            else
            {
                SetStatusText(tr("No HMD Detected, No Tracker Connected"), QColor(Qt::red));
                form.serialsLabel->setText(QString());
                form.serialsLabel->hide();
            }
        }
        else if (!serviceUnavailableShown)
        {
            // The flag limits this block to the first poll of an outage. It is cleared again once
            // the service answers with or without a headset.
            serviceUnavailableShown = true;
            form.USBLabel->hide();
            form.HDMILabel->hide();
            form.CameraLabel->hide();
            form.SyncLabel->hide();
            if (!banner || !banner->isVisible())
                banner = ShowWarningBanner(tr("The service is not connected"));
            SetStatusText(tr("Service Unavailable"), QColor(Qt::red));
            form.serialsLabel->setText(QString());
            form.serialsLabel->hide();
        }
    }
    else
    {
        // The tracking state is read at time 0.0, which gives the status flags and the camera
        // frame counter used below.
        const tavTrackingState state = tavHmd_GetTrackingState(hmd, 0.0);
        if (state.Status & tavStatus_HmdConnected)
        {
            // While a view is open, the status line and icons are left untouched.
            if (hmdView)
                return;

            // Read before this poll may enable the camera icon. SyncLabel lights only if the
            // camera was already enabled on the previous poll and the frame counter moved since
            // then. For example, 120 then 150 enables it, and 150 again disables it.
            const bool cameraWasDisabled = !form.CameraLabel->isEnabled();
            if (hmd->Type != 3 && hmd->Type != 4)
            {
                form.CameraLabel->show();
                form.CameraLabel->setEnabled(false);
            }

            const QString product = QString::fromUtf8(hmd->ProductText ? hmd->ProductText : "");
            const QString hmdSerial = TextOr(hmd->SerialText, NoSerial);
            if (state.Status & tavStatus_PositionConnected)
            {
                SetStatusText(product + tr(" Ready"), QColor(Qt::black));
                // TextOr is applied to the service's answer as well, so an empty serial string
                // also shows as "(No Serial)".
                const QString trackerSerial = TextOr(tavHmd_GetString(nullptr, "server:CameraSerial", NoSerial), NoSerial);
                float version[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                tavHmd_GetFloatArray(hmd, "server:CameraFirmwareVersion", version, 4);
                form.DeviceImg->setToolTip(
                    QStringLiteral("HMD Serial:       %0\nHMD FW:           %1.%2\nTracker Serial:   %3\nTracker FW:       %4.%5.%6.%7")
                        .arg(hmdSerial, QString::number(hmd->FirmwareVersionMajor),
                             QString::number(hmd->FirmwareVersionMinor), trackerSerial,
                             QString::number(version[0]), QString::number(version[1]),
                             QString::number(version[2]), QString::number(version[3])));
                form.serialsLabel->hide();
                form.CameraLabel->setEnabled(true);
                const uint32_t frameCounter = state.LastCameraFrameCounter;
                form.SyncLabel->setEnabled(!cameraWasDisabled && frameCounter != lastCameraFrameCounter);
                lastCameraFrameCounter = frameCounter;
                form.HDMILabel->show();
                form.HDMILabel->setEnabled(true);
                form.USBLabel->show();
                form.USBLabel->setEnabled(true);
            }
            else
            {
                form.DeviceImg->setToolTip(
                    QStringLiteral("HMD Serial:       %0\nFirmware:         %1.%2")
                        .arg(hmdSerial, QString::number(hmd->FirmwareVersionMajor),
                             QString::number(hmd->FirmwareVersionMinor)));
                form.serialsLabel->hide();
                form.SyncLabel->hide();
                form.CameraLabel->setEnabled(false);
                if (hmd->Type == 3 || hmd->Type == 4)
                    SetStatusText(product + tr(" Ready"), QColor(Qt::black));
                else
                    SetStatusText(product + tr(" Attached, No Tracker Attached"), QColor(Qt::darkYellow));
            }
        }
        else
        {
            // The view renders with this HMD: let it close first and take the
            // HMD down at the next poll, once the view is gone.
            if (hmdView)
            {
                // Returns without destroying the HMD, so the next poll finds the view gone and
                // takes the HMD down then.
                CloseHMDView();
                return;
            }
            SaveMetricSetting();
            // Remembers a failed save so the block at the end of this poll retries it.
            dirty = !SaveProfiles();
            tavHmd_Destroy(hmd);
            hmd = nullptr;
            OnHmdRemoved();
            form.HDMILabel->setEnabled(false);
            form.CameraLabel->setEnabled(false);
            form.CameraLabel->hide();
            form.SyncLabel->setEnabled(false);
            form.SyncLabel->hide();
        }
    }

    // Edits a failed save left behind are written again at every poll.
    if (dirty || TAV::WProfileManager::HasUnsavedChanges())
    {
        SaveMetricSetting();
        dirty = !SaveProfiles();
    }
}

// Restores the sensor-release settings the tray saved when it handed the sensors over. Otherwise
// it queues a firmware check, which runs only after this method and the current poll return.
void ConfigWnd::OnHmdAttached()
{
    TavrinTray* tray = TavrinApp::Tray;
    if (tray && tray->SensorsReleased)
    {
        tavHmd_SetBool(hmd, "ReleaseLegacySensors", tray->SavedReleaseLegacySensors);
        tavHmd_SetBool(hmd, "ReleaseZeph2Sensors", tray->SavedReleaseZeph2Sensors);
        tray->SensorsReleased = false;
        tray->SensorReleaseToRestore = false;
    }
    else
        QMetaObject::invokeMethod(this, "OnCheckFirmware", Qt::QueuedConnection);

    tavHmd_SetEnabledCaps(hmd, 0x280);
    tavHmd_ConfigureTracking(hmd, 0x70, 0);

    const QString picture = PictureForType(hmd->Type);
    if (!picture.isEmpty())
        form.DeviceImg->setPixmap(QPixmap(picture));

    // Signals are blocked while the combo is rebuilt so clear and addItems do not reach its slots.
    // The previous blocking state is restored afterwards, not forced off.
    const bool blocked = form.EyeCupCombo->blockSignals(true);
    form.EyeCupCombo->clear();
    if (hmd->Type == 3)
        form.EyeCupCombo->addItems(QStringList() << QStringLiteral("A") << QStringLiteral("B") << QStringLiteral("C"));
    else if (hmd->Type == 6)
        form.EyeCupCombo->addItems(QStringList() << QStringLiteral("A") << QStringLiteral("B"));
    else
        form.EyeCupCombo->setEnabled(false);
    form.EyeCupCombo->blockSignals(blocked);

    // Profiles are reloaded for this HMD before the widget states are computed, because those
    // states depend on whether any profile exists.
    LoadProfiles(hmd);
    UpdateWidgetStates();
}

void ConfigWnd::OnHmdRemoved()
{
    if (hmdView)
        CloseHMDView();
    form.DeviceImg->setPixmap(QPixmap(QStringLiteral(":/TavrinAssets/NoHMD.png")));
    UpdateWidgetStates();
}

// The save result is not checked here. The handle is dropped and the widgets are disabled to
// match.
void ConfigWnd::ReleaseHmd()
{
    SaveProfiles();
    if (hmd)
    {
        tavHmd_Destroy(hmd);
        hmd = nullptr;
    }
    UpdateWidgetStates();
}

// H is whether an HMD is held and P whether any profile exists. Most editing needs both. New needs
// only H and Advanced only P. The eye-cup and relief controls also need type 3 or 6, and measuring
// is refused for type 8.
void ConfigWnd::UpdateWidgetStates()
{
    const bool H = hmd != nullptr;
    const bool P = profiles.GetSize() > 0;
    const int type = H ? hmd->Type : 0;

    form.NewBtn->setEnabled(H);
    form.MenuToolsMagCalibrate->setEnabled(H);
    form.MenuToolsServerLog->setEnabled(H);
    form.AdvancedBtn->setEnabled(P);
    form.ProfileCombo->setEnabled(H && P);
    form.RemoveBtn->setEnabled(H && P);
    form.GenderCombo->setEnabled(H && P);
    form.HeightSpin->setEnabled(H && P);
    form.MetricChk->setEnabled(H && P);
    form.ViewBtn->setEnabled(H && P);
    form.EyeCupCombo->setEnabled(H && P && (type == 3 || type == 6));
    form.ReliefDialSlider->setEnabled(H && P && (type == 3 || type == 6));
    if (advancedDlg)
    {
        advancedDlg->ui.NeckEyeHoriSpin->setEnabled(H && P);
        advancedDlg->ui.NeckEyeVertSpin->setEnabled(H && P);
        advancedDlg->ui.CustomDistortChk->setEnabled(H && P);
        advancedDlg->ui.MeasureBtn->setEnabled(H && P && type != 8);
    }
}

// colour.name() gives "#rrggbb", so Qt::red yields the style sheet "color:#ff0000".
void ConfigWnd::SetStatusText(const QString& text, const QColor& colour)
{
    form.statuslabel->setText(text);
    form.statuslabel->setStyleSheet(QStringLiteral("color:") + colour.name());
}

// Adds a banner to the warnings frame and returns it; the caller may keep it as banner. The size
// saved before the first banner is what Slot_adjustSize restores once every banner is gone.
WarningBox* ConfigWnd::ShowWarningBanner(const QString& text)
{
    // Before its first banner a window that was never shown has no size of its own yet.
    if (!AnyBannerShown())
        sizeBeforeBanners = isVisible() ? size() : QSize();
    WarningBox* box = new WarningBox(this);
    box->SetMessage(text, QColor(255, 255, 173));
    form.WarningsFrame->layout()->addWidget(box);
    connect(box, SIGNAL(closeButtonPressed()), this, SLOT(Slot_adjustSize()));
    box->installEventFilter(this);
    // Shown now rather than at the layout's next pass, so its text counts below.
    box->show();
    if (isVisible())
        FitHeightToWidth();
    else
        QMetaObject::invokeMethod(this, "FitHeightToWidth", Qt::QueuedConnection); // sizes are not final yet
    return box;
}

// isHidden rather than isVisible: a banner added while the window itself is not yet shown still
// counts as shown.
bool ConfigWnd::AnyBannerShown() const
{
    for (const WarningBox* box : form.WarningsFrame->findChildren<WarningBox*>())
        if (!box->isHidden())
            return true;
    return false;
}

// Shrinking every level to zero and calling adjustSize makes the window re-derive its size from
// current hints instead of keeping a larger earlier size.
void ConfigWnd::Slot_adjustSize()
{
    form.WarningsFrame->resize(0, 0);
    centralWidget()->resize(0, 0);
    resize(0, 0);
    adjustSize();
    FitHeightToWidth();
    // The hint can be smaller than the window was (widgets hidden since it
    // was sized); kept for the second call a close makes (signal, then hide event).
    if (!AnyBannerShown() && sizeBeforeBanners.isValid())
        resize(sizeBeforeBanners.expandedTo(size()));
}

// Only grows the window. For example, at height 420 with 50 pixels outside the central widget and
// a central layout needing 400, the window is resized to 450. A layout needing 350 leaves it at
// 420.
void ConfigWnd::FitHeightToWidth()
{
    if (!isVisible())
        return;
    // The window's size hint does not follow wrapped text: ask the central
    // layout how tall it must be at the width it has.
    QWidget* central = centralWidget();
    QLayout* layout = central ? central->layout() : nullptr;
    if (!layout)
        return;
    // The window's own layout first: it gives the central widget its width.
    if (QLayout* own = this->layout())
        own->activate();
    layout->activate();
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(central->width())
                                                   : layout->totalSizeHint().height();
    const int extra = height() - central->height();
    if (needed + extra > height())
        resize(width(), needed + extra);
}

bool ConfigWnd::eventFilter(QObject* watched, QEvent* event)
{
    // Queued: the layout sees the banner gone only after its hide completes.
    if (event->type() == QEvent::HideToParent && qobject_cast<WarningBox*>(watched))
        QMetaObject::invokeMethod(this, "Slot_adjustSize", Qt::QueuedConnection);
    // Events are always passed on: the filter only watches for hides and never consumes anything.
    return QMainWindow::eventFilter(watched, event);
}

void ConfigWnd::CheckServiceCrash()
{
    // The outage banner is closed first so a crash banner does not appear beside it.
    if (banner && banner->isVisible())
        banner->close();

    char library[1024];
    TAV::GetUserLibraryDirectory(library, sizeof(library));
    const QString folder = QDir::toNativeSeparators(QString::fromUtf8(library) + QStringLiteral("/Tavrin/TAVServer"));

    // Newest first by modification time, so only the most recent file's time is compared.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Time);
    if (files.isEmpty())
        return;
    const QDateTime newest = files.first().lastModified();

    const QString key = QString::fromLatin1(LastServiceErrorKey);
    // On first run the current time is stored and no banner is shown. After a banner, the stored
    // time moves to now, so the same file is not reported again. A file written later than that is
    // reported.
    if (settings->contains(key))
    {
        if (settings->value(key).toDateTime() < newest)
        {
            ShowWarningBanner(tr("Service Crashed at ") + newest.toString(Qt::TextDate));
            settings->setValue(key, QDateTime::currentDateTime());
        }
    }
    else
        settings->setValue(key, QDateTime::currentDateTime());
}

// L and R are the eye-to-nose distances and PL and PR the eye-to-plate distances, in metres, as
// the ×1000 in the messages shows. For example, L 0.034 and R 0.032 give IPD 0.066, which is
// within range, with an asymmetry of 0.002, which is under 0.005. No question is asked and the
// values are stored.
void ConfigWnd::CheckMeasurement(float L, float R, float PL, float PR)
{
    const float ipd = L + R;
    bool accept = true;
    if (ipd > 0.074f)
    {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "The Eye Measurement Tool has calculated an abnormally wide IPD of %.1f mm. Would you like to accept this measurement?",
                      ipd * 1000.0f);
        accept = QMessageBox::question(this, tr("Confirm IPD"), QString::fromUtf8(text),
                                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    else if (ipd < 0.055f)
    {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "The Eye Measurement Tool has calculated an abnormally narrow IPD of %.1f mm. Would you like to accept this measurement?",
                      ipd * 1000.0f);
        accept = QMessageBox::question(this, tr("Confirm IPD"), QString::fromUtf8(text),
                                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }

    // The nose-asymmetry question is asked only if the width was accepted or never questioned.
    // Declining any question discards the whole measurement.
    if (accept && std::fabs(L - R) > 0.005f)
    {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "The Eye Measurement Tool has calculated an abnormally large left/right eye-to-nose asymmetry of %.1f mm.  Would you like to accept this measurement?",
                      std::fabs(L - R) * 1000.0f);
        accept = QMessageBox::question(this, tr("Confirm IPD"), QString::fromUtf8(text),
                                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    if (!accept)
        return;

    if (std::fabs(PL - PR) > 0.005f)
    {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "The Eye Measurement Tool has calculated an abnormally large left/right eye-relief asymmetry of %.1f mm.  Would you like to accept this measurement?",
                      std::fabs(PL - PR) * 1000.0f);
        if (QMessageBox::question(this, tr("Confirm Eye Relief"), QString::fromUtf8(text),
                                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    // Even a fully confirmed measurement is dropped when no profile is selected.
    if (!currentProfile)
        return;
    const float nose[2] = {L, R};
    const float plate[2] = {PL, PR};
    currentProfile->SetFloatValues("EyeToNoseDist", nose, 2);
    currentProfile->SetFloatValues("MaxEyeToPlateDist", plate, 2);
    currentProfile->SetFloatValue("IPD", ipd);
    // All three values are written before RefreshEyeValues, so the display shows the stored
    // measurement.
    RefreshEyeValues();
}

void ConfigWnd::OnDisplayBtn()
{
    if (hmd)
        ShowHMDView(ViewDemoScene);
}

void ConfigWnd::OnMenuHelpAbout()
{
    // A modal dialog on the stack, destroyed as soon as it closes.
    AboutDlg about(this);
    about.exec();
}

void ConfigWnd::OnMenuDebugLog()
{
    // Created on the heap but deleted as soon as exec returns, so no dialog outlives the call.
    LoggerDialog* dialog = new LoggerDialog(this);
    dialog->exec();
    delete dialog;
}

void ConfigWnd::OnMenuServerLog()
{
    ServerDialog* dialog = new ServerDialog(this, this);
    dialog->exec();
    delete dialog;
}

void ConfigWnd::OnMenuSysDlg()
{
    if (TavrinApp::Tray)
        TavrinApp::Tray->OnMenuSystem();
}

void ConfigWnd::OnMagBtn()
{
    if (!hmd)
        return;
    // Only type 3 gets the calibration dialog; every other type gets an explanation instead.
    if (hmd->Type == 3)
    {
        MagDlg dialog(this, MagDlg::WindowServices(this));
        dialog.exec();
    }
    else
        QMessageBox::information(this, tr("Zeph1 Only"), tr("Mag Calibration of this device type is not supported."));
}

void ConfigWnd::OnAdvancedBtn()
{
    // Shows the single dialog made in the constructor. Showing it again while open does not create
    // a second one.
    advancedDlg->show();
}

void ConfigWnd::OnMenuToolsShutdownServer()
{
    const int answer = QMessageBox::warning(
        this, tr("Confirm Service Restart"),
        tr("Are you sure?\n\nYou are about to restart TAVService.  TAVService is used to track the headset for "
           "Vorn-enabled games and to coordinate access to the headset.\n\nIf tracking or headset detection is "
           "not working correctly, restarting the service may help."),
        QMessageBox::Yes | QMessageBox::Cancel);
    // The network client is asked to shut the service down only after an explicit Yes.
    if (answer == QMessageBox::Yes)
        TAV::Service::NetClient::GetInstance()->ShutdownServer();
}

void ConfigWnd::OnMenuToolsZeph2LegacyMode()
{
    const int answer = QMessageBox::warning(
        this, tr("Confirm Service Pause"),
        tr("Are you sure?\n\nYou are about to pause TAVService.  This will allow the Zeph2 to be used with legacy "
           "applications.  You will probably also want to turn off the display driver.\n\nOpening any of the Vorn "
           "Config Util dialogs will re-enable TAVService."),
        QMessageBox::Yes | QMessageBox::Cancel);
    if (answer != QMessageBox::Yes)
        return;
    // Any open system dialog is closed before the window closes. The pause flag is set last, for
    // the tray to act on afterwards.
    if (TavrinApp::DisplayModeDialog)
    {
        // Found by class so this file needs nothing of the dialog's own header.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("SysDlg"))
                widget->close();
    }
    close();
    if (TavrinApp::Tray)
        TavrinApp::Tray->PauseRequested = true;
}

void ConfigWnd::OnIconActivated()
{
}

void ConfigWnd::OnMessageClicked()
{
    show();
}

void ConfigWnd::OnAutoLoadMagChk()
{
}

void ConfigWnd::OnMeasureBtn()
{
    QMessageBox::information(this, tr("Eye Measurement"),
                             tr("Put on the headset and follow the instructions to measure your eyes."));
}
