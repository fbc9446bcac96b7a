#pragma once
// The utility's main window: which headset and tracker are attached, the
// user profiles of that headset and the way into every tool. The tray
// creates it, runs its own loop and drives its status poll.

#include "ConfigWndForm.h"

#include "DeviceLayer/TAV_Device.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_String.h"
#include "HmdRuntime/TAV_CAPI.h"

#include <QColor>
#include <QMainWindow>
#include <QString>

#include <atomic>
#include <mutex>
#include <set>

class AdvancedDlg;
class HMDView;
class QCloseEvent;
class QEventLoop;
class QSettings;
class VornFirmLoad;
class WarningBox;

namespace TAV { class Profile; class SensorDevice; class TrackerBootLoaderDevice; }

class ConfigWnd : public QMainWindow, public TAV::MessageHandler
{
    Q_OBJECT

public:
    // In-headset view modes.
    enum ViewMode { ViewEyeMeasurement = 1, ViewDemoScene = 3 };

    explicit ConfigWnd(QWidget* parent = nullptr);
    ~ConfigWnd() override;

    // Runs the window's own loop until the window shuts down.
    void RunEventLoop();
    bool IsEventLoopRunning() const { return loop != nullptr; }

    // Tray's poll, HMD life.
    void OnPoll();
    void OnHmdAttached();
    void OnHmdRemoved();
    void ReleaseHmd();
    void UpdateWidgetStates();

    void SetStatusText(const QString& text, const QColor& colour);
    WarningBox* ShowWarningBanner(const QString& text);
    void CheckServiceCrash();
    int  ShowHMDView(int mode);
    // The measured eye positions from the view (metres); asks about odd values.
    void CheckMeasurement(float leftNose, float rightNose, float leftPlate, float rightPlate);

    // Profiles.
    void LoadProfiles(const tavHmdDesc* forHmd);
    // False when the profiles could not be written; the edits stay unsaved
    // and the next poll tries again.
    bool SaveProfiles();
    void ShowProfile(TAV::Profile* profile);
    void RefreshEyeValues();
    void UpdateEyeReliefText();
    void LoadMetricSetting();
    void SaveMetricSetting();
    double HeightToDisplay(double metres) const;
    double HeightFromDisplay(double value) const;

    // Setters used by the advanced dialog (distances in millimetres).
    void OnNeckEyeHoriSpin(double mm);
    void OnNeckEyeVertSpin(double mm);
    void SetIPD(double mm);
    void SetCustomEyeRender(bool enabled);
    void SetHSWDisabled(bool disable);

    // Read by the tray's profiles menu.
    int     GetProfileCount() const;
    QString GetProfileUser(int index) const;
    int     GetCurrentProfileIndex() const;
    // The loaded profile at index, or null.
    TAV::Profile* GetProfile(int index) const
    {
        return index >= 0 && TAV::UPInt(index) < profiles.GetSize() ? profiles[TAV::UPInt(index)] : nullptr;
    }
    void    SelectProfileIndex(int index);

    // Read by the dialogs.
    TAV::Profile*     GetCurrentProfile() const { return currentProfile; }
    const tavHmdDesc* GetHmd() const { return hmd; }
    // The handle member itself, for readers that must follow HMD changes.
    const tavHmdDesc* const* GetHmdRef() const { return &hmd; }
    HMDView*          GetHMDView() const { return hmdView; }
    AdvancedDlg*      GetAdvancedDlg() const { return advancedDlg; }
    QSettings*        GetSettings() const { return settings; }
    bool              IsDirty() const { return dirty; }
    bool              IsClosing() const { return closing; }
    Ui::ConfigWndClass& Form() { return form; }

    // True when the environment offers the health-and-safety toggle.
    static bool HSWToggleOffered();

    // The form's display-mode entry; the tray disables it while that dialog runs.
    QAction* MenuToolsSysDlg;

    // Device messages (device thread).
    void OnMessage(const TAV::Message& message) override;

    // Exclusive device access: the service lets the devices go, its link is
    // paused and the window opens the sensor or the boot loader itself with
    // a local kernel and device manager. Release gives everything back.
    bool AcquireExclusiveAccess();
    void ReleaseExclusiveAccess();
    bool HasExclusiveAccess() const { return exclusiveAccess; }

    // Flashes the image at path (a file dialog asks when it is empty).
    void UpdateFirmware(const QString& path);

    // The devices held while access is exclusive (null when absent).
    TAV::DeviceManager*           GetDeviceManager() const { return deviceManager.load(); }
    TAV::TrackerBootLoaderDevice* GetBootLoader() const { return bootLoader; }
    TAV::SensorDevice*            GetSensor() const { return sensor; }
    bool HasSensor() const { return sensor != nullptr; }
    // Sends the sensor the report that restarts it as its boot loader.
    bool SwitchSensorToBootLoader();
    int  GetBootLoaderRetries() const { return bootLoaderRetries; }
    void SetBootLoaderRetries(int retries) { bootLoaderRetries = retries; }
    // Device messages on their way to the GUI thread.
    int  GetPendingHandleCount()
    {
        std::lock_guard<std::mutex> guard(pendingMutex);
        return int(pendingHandles.size());
    }
    // The update dialog while it runs.
    VornFirmLoad* GetFirmwareDialog() const { return firmwareDialog; }

public slots:
    void OnShutdown();
    void OnMenuHelpAbout();
    void OnMenuFileFirmware();
    void OnMagBtn();
    void OnMenuDebugLog();
    void OnMenuServerLog();
    void OnMenuToolsShutdownServer();
    void OnMenuToolsZeph2LegacyMode();
    void OnMenuSysDlg();
    void OnDisplayBtn();
    void OnAdvancedBtn();
    void Slot_adjustSize();

    void OnProfileCombo(int index);
    void OnNewBtn();
    void OnRemoveBtn();
    void OnGenderCombo(int index);
    void OnHeightSpin(double value);
    void OnMetricChk();
    void OnEyeCupCombo(int index);
    void OnEyeReliefSlider(int value);

    void OnCheckFirmware();
    void OnDeviceAttached(void* handle);
    void OnDeviceRemoved(void* handle);
    void OnClickTimer();

    // Kept for the form designer; nothing connects them.
    void OnIconActivated();
    void OnMessageClicked();
    void OnAutoLoadMagChk();
    void OnMeasureBtn();

private slots:
    // Grows the shown window's height, keeping its width, until the wrapped
    // banner texts fit.
    void FitHeightToWidth();

protected:
    void closeEvent(QCloseEvent* event) override;
    // A banner hidden by the program (not its close button) also gives the size back.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Some banner is shown (not closed).
    bool AnyBannerShown() const;
    // Re-applies currentProfile to the open view or the HMD.
    void ReapplyProfile();
    // Sets one component (0 horizontal, 1 vertical) of "NeckEyeDistance".
    void SetNeckEyeComponent(int index, double mm);
    // Sets "HSW" in the HMD state's own profile and its warning display.
    void ApplyHSWToHmd(bool shown);
    // Creates the view, runs it until it closes and deletes it; its end state.
    int  RunHMDView(int mode);
    // The eye measurement can be solved for this headset's type.
    static bool MeasurementSupported(const tavHmdDesc* forHmd);
    void CloseHMDView();
    void ApplyProfileToView();
    void ReleaseProfiles();
    int  InsertPosition(const char* user) const;
    // Exclusive access: opening the first sensor or boot loader found, and
    // the heap handles that device messages carry to the GUI thread.
    bool OpenFirstSensor();
    bool OpenFirstBootLoader();
    void ShowBootLoaderName();
    void ReleaseDevices();
    TAV::DeviceHandle* NewPendingHandle(const TAV::DeviceHandle& handle);
    void FreePendingHandle(TAV::DeviceHandle* handle);
    void EmptyPendingHandles();
    void AskFirmwareReminder();
    // Tells the user once per run of failed saves, and clears the notice
    // when a save succeeds again.
    void ReportSaveResult(bool saved);

    Ui::ConfigWndClass form;
    QEventLoop*        loop;
    HMDView*           hmdView;
    bool               closing;
    TAV::Array<TAV::Profile*> profiles;
    TAV::String        currentUser;
    TAV::Profile*      currentProfile;
    const tavHmdDesc*  hmd;
    bool               serviceUnavailableShown;
    WarningBox*        banner;
    QSettings*         settings;
    // Held only while the window has exclusive device access; the manager
    // pointer is also read on the device thread.
    std::atomic<TAV::DeviceManager*> deviceManager;
    TAV::SensorDevice*            sensor;
    TAV::TrackerBootLoaderDevice* bootLoader;
    bool                          exclusiveAccess;
    // Handles on their way to the GUI thread: emptied when access ends, so a
    // late slot frees only the empty shell, never through a dead kernel.
    std::mutex                    pendingMutex;
    std::set<TAV::DeviceHandle*>  pendingHandles;
    VornFirmLoad*      firmwareDialog;
    int                bootLoaderRetries;
    AdvancedDlg*       advancedDlg;
    uint32_t           lastCameraFrameCounter;
    bool               dirty;
    WarningBox*        saveFailureBanner; // shown while saves keep failing
    bool               loadFailureShown;
    float              halfAsymmetry;
    // The shown window's size when its first banner came; closing the last
    // one gives it back (the layout's own hint can be smaller).
    QSize              sizeBeforeBanners;
};
