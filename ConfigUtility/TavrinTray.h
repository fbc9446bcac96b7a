#pragma once
// The tray object: owns the process's life after start-up. It keeps the
// SDK's link to the tracking service resumed or paused, polls the service,
// offers the optional tray icon and its menu, runs the main window and the
// display-mode dialog, answers window requests from other processes, and
// turns message boxes into console lines in command-line firmware mode.

#include "HmdRuntime/TAV_CAPI.h"
#include "ServiceLink/TAV_SessionListener.h"

#include <QMessageBox>
#include <QSharedMemory>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

class QAction;
class QActionGroup;
class QMenu;
class QTimer;

class TavrinTray : public QWidget, public TAV::Net::SessionListener
{
    Q_OBJECT

public:
    // The key of the shared segment through which another process asks for
    // the window; the environment may name another (TavrinApp).
    static const char* const WindowRequestKey;
    static const int PollIntervalMs = 500;
    // Longest a remote call or connect of one poll may hold the GUI thread.
    static const int PollWaitLimitMs = 1000;

    TavrinTray(bool createIcon, tavInitParams initParams);
    ~TavrinTray() override;

    // One console line "[VornConfigUtil:CommandLine] title: text" (the SDK's log, else stdout).
    static void PrintCommandLine(const QString& title, const QString& text);
    // From a second start: asks the running utility to show its window by
    // setting the window-request segment's first byte. False when no other
    // process has created the segment, so the request cannot be made. It
    // never waits: the segment is used without its cross-process lock.
    static bool RequestWindowFromRunningUtility();

    // Service-link control.
    void PauseService();
    void ResumeService();
    bool ConfirmServiceResume();
    void EnsureServiceConnection();
    void ReleaseIdleService();
    // The service lets the headset's sensors go: its two release values are
    // saved and set; the next resume that finds the service puts them back.
    void SaveSensorRelease();
    void RestoreSensorRelease();

    // Command-line firmware mode: message boxes become console lines.
    void SetCommandLineMode(const QString& path);
    // How long command-line mode waits for the firmware update to begin
    // (a headset to attach) before it gives up; at least 1 s.
    void SetCommandLineWaitSeconds(int seconds);
    int  GetCommandLineWaitSeconds() const { return CommandLineWaitSeconds; }
    // The firmware update reports here: started cancels the wait, finished
    // sets the outcome. Until a success is reported the run counts as failed.
    void OnCommandLineUpdateStarted();
    bool HasCommandLineUpdateStarted() const { return CommandLineUpdateBegun; }
    void SetCommandLineResult(bool success);
    // 0 after a completed command-line update, 1 otherwise.
    int GetCommandLineExitCode() const { return CommandLineSucceeded ? 0 : 1; }

    // Message boxes that honour command-line mode (then they print one line and return 0).
    int ShowInformation(QWidget* parent, const QString& title, const QString& text,
                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    int ShowQuestion(QWidget* parent, const QString& title, const QString& text,
                     QMessageBox::StandardButtons buttons = QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No),
                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    int ShowWarning(QWidget* parent, const QString& title, const QString& text,
                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // In command-line mode a critical box also ends the run as failed.
    int ShowCritical(QWidget* parent, const QString& title, const QString& text,
                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // Session listener; called on the service client's network thread.
    void OnDisconnected(TAV::Net::Connection* connection) override;
    void OnConnected(TAV::Net::Connection* connection) override;

    // State read and changed by the main window and the firmware update.
    bool Paused;
    int  SelectedProfileIndex;
    bool Disconnected;
    bool DisconnectPending;
    int  HmdCount;
    bool PauseRequested;
    bool SensorsReleased;
    bool SavedReleaseLegacySensors;
    bool SavedReleaseZeph2Sensors;
    // The saved values still wait to be put back.
    bool SensorReleaseToRestore;
    // Attached by its native key only (see TavrinTray.cpp).
    QSharedMemory RequestSegment;
    QSystemTrayIcon* TrayIcon;
    QMenu*   ContextMenu;
    QAction* DisplayModeAction;
    QAction* ConfigUtilAction;
    QMenu*   ProfilesMenu;
    QActionGroup* ProfilesGroup;
    QAction* ExitAction;
    QTimer*  PollTimer;
    bool     CommandLineMode;
    QString  FirmwarePath;
    tavInitParams InitParams;

public slots:
    void OnIconActivated(QSystemTrayIcon::ActivationReason reason);
    void OnMenuSystem();
    void OnMenuConfigUtil();
    void OnSelectProfile();
    void OnMenuExit();
    void OnMenuProfiles();
    void MainThreadOnConnected();
    void MainThreadOnDisconnected();
    void OnPoll();
    void OnCommandLineTimeout();

private:
    void CheckInstanceRequest();
    typedef QMessageBox::StandardButton (*MessageBoxFunction)(QWidget*, const QString&, const QString&,
                                                              QMessageBox::StandardButtons,
                                                              QMessageBox::StandardButton);
    // The box, or its console line when run from the command line (answer 0).
    int ShowBox(MessageBoxFunction box, QWidget* parent, const QString& title, const QString& text,
                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton);
    void AddProfileEntry(const QString& user, bool checked);

    QTimer* CommandLineTimer;
    int     CommandLineWaitSeconds;
    bool    CommandLineUpdateBegun;
    bool    CommandLineSucceeded;
};
