/*
 * Runs the utility's tray side. It owns the service link: the SDK is shut down on pause and
 * initialized again on resume. A timer polls connection state and headset count. The main window
 * and the display-mode dialog run as blocking loops and are published through TavrinApp while
 * open. A one-byte shared-memory segment lets another launch ask this process to show its window.
 * When the main window closes with a pause requested, sensor release is saved, forced on and the
 * link paused. In command-line firmware mode, message boxes become log lines and a timer bounds
 * the wait.
 */
#include "TavrinTray.h"

#include "ConfigWnd.h"
#include "SysDlg.h"
#include "TavrinApp.h"
#include "WProfileManager.h"

#include "Foundation/TAV_Log.h"
#include "HmdRuntime/TAV_CAPI_HMDState.h"
#include "ServiceLink/TAV_NetClient.h"
#include "ServiceLink/TAV_Session.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QTimer>

#include <cstdio>

const char* const TavrinTray::WindowRequestKey = "{366F8BA9-6BCF-43F2-B33E-4C3BCD6465C8}";

namespace {

TAV::Service::NetClient* Client()
{
    return TAV::Service::NetClient::GetInstance();
}

// The segment is reached by its native name, never by its key: a keyed
// attach sets up the key's system semaphore at every try, and a lost race
// there leaves one at 0 that nobody owns, on which every later attach or
// lock waits without end. A native attach takes no lock and makes nothing
// where no segment exists.
void UseNativeKey(QSharedMemory& segment)
{
    // Only the key-to-name mapping of the temporary object is used; it is never attached, so the
    // keyed path and its semaphore are never touched.
    segment.setNativeKey(QSharedMemory(TavrinApp::WindowRequestKeyFromEnvironment()).nativeKey());
}

// The request: the segment's first byte, or null when it is not mapped.
char* RequestByte(QSharedMemory& segment)
{
    // QSharedMemory reports size 0 while detached, so a failed or missing attach yields null here.
    return segment.size() > 0 ? static_cast<char*>(segment.data()) : nullptr;
}

// Without the lock the request byte is taken (read and cleared) in one step,
// so a request set meanwhile is never lost.
bool TakeRequest(QSharedMemory& segment)
{
    char* request = RequestByte(segment);
    // The exchange returns the old byte and leaves 0 behind. An old 1 means one pending request,
    // taken exactly once; an old 0 means none. A null byte counts as no request.
    return request && __atomic_exchange_n(request, char(0), __ATOMIC_ACQ_REL) != 0;
}

bool SetRequest(QSharedMemory& segment)
{
    // Returns false when nothing is mapped, so the caller knows the request was not placed.
    char* request = RequestByte(segment);
    if (request)
        __atomic_store_n(request, char(1), __ATOMIC_RELEASE);
    return request != nullptr;
}

} // namespace

TavrinTray::TavrinTray(bool createIcon, tavInitParams initParams)
    : QWidget(nullptr),
      Paused(false),
      SelectedProfileIndex(0),
      Disconnected(false),
      DisconnectPending(false),
      HmdCount(0),
      PauseRequested(false),
      SensorsReleased(false),
      SavedReleaseLegacySensors(true),
      SavedReleaseZeph2Sensors(false),
      SensorReleaseToRestore(false),
      TrayIcon(nullptr),
      ContextMenu(nullptr),
      DisplayModeAction(nullptr),
      ConfigUtilAction(nullptr),
      ProfilesMenu(nullptr),
      ProfilesGroup(nullptr),
      ExitAction(nullptr),
      PollTimer(nullptr),
      CommandLineMode(false),
      InitParams(initParams),
      CommandLineTimer(nullptr),
      CommandLineWaitSeconds(60),
      CommandLineUpdateBegun(false),
      CommandLineSucceeded(false)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("TavrinTray"));
    setWindowIcon(QIcon(QStringLiteral(":/TavrinAssets/Tavrin16.png")));
    resize(400, 300);
    setWindowTitle(tr("Form"));
    QMetaObject::connectSlotsByName(this);

    TrayIcon = nullptr;
    // ResumeService does nothing unless Paused is set, so marking it paused here forces the first
    // tav_Initialize and listener registration.
    Paused = true;
    ResumeService();

    // Without an icon the tray still builds its actions and menus, and EnsureServiceConnection
    // then reports a missing service itself.
    if (createIcon)
    {
        TrayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/TavrinAssets/Tavrin16.png")), this);
        TrayIcon->setToolTip(QStringLiteral("Tavrin"));
    }

    ConfigUtilAction = new QAction(QStringLiteral("Configuration Utility"), this);
    ConfigUtilAction->setObjectName(QStringLiteral("MenuConfigUtil"));
    DisplayModeAction = new QAction(QStringLiteral("Vorn Display Mode"), this);
    DisplayModeAction->setObjectName(QStringLiteral("MenuSystem"));
    ExitAction = new QAction(QStringLiteral("Exit"), this);
    ExitAction->setObjectName(QStringLiteral("MenuExit"));

    ProfilesMenu = new QMenu(this);
    ProfilesMenu->setObjectName(QStringLiteral("MenuProfiles"));
    ProfilesMenu->setTitle(tr("&Profiles"));
    ProfilesGroup = new QActionGroup(ProfilesMenu);
    ProfilesGroup->setExclusive(true);

    // No parent: a menu shown by the icon must not be a child of a hidden widget.
    ContextMenu = new QMenu();
    ContextMenu->addAction(ConfigUtilAction);
    ContextMenu->addAction(DisplayModeAction);
    ContextMenu->addSeparator();
    ContextMenu->addAction(ExitAction);

    // Signals are connected only with an icon. Without one, the windows are reached only through
    // direct calls, such as the queued OnMenuConfigUtil from CheckInstanceRequest.
    if (TrayIcon)
    {
        TrayIcon->setContextMenu(ContextMenu);
        connect(TrayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
                SLOT(OnIconActivated(QSystemTrayIcon::ActivationReason)));
        connect(ConfigUtilAction, SIGNAL(triggered()), this, SLOT(OnMenuConfigUtil()));
        connect(DisplayModeAction, SIGNAL(triggered()), this, SLOT(OnMenuSystem()));
        connect(ExitAction, SIGNAL(triggered()), this, SLOT(OnMenuExit()));
        connect(ProfilesMenu, SIGNAL(aboutToShow()), this, SLOT(OnMenuProfiles()));
    }

    SelectedProfileIndex = 0;
    // The attach fails while no segment exists; CheckInstanceRequest tries again on each poll.
    UseNativeKey(RequestSegment);
    RequestSegment.attach(QSharedMemory::ReadWrite);

    PollTimer = new QTimer(this);
    connect(PollTimer, SIGNAL(timeout()), this, SLOT(OnPoll()));
    // One poll right away gives connection state and headset count before the first interval ends.
    OnPoll();
    PollTimer->start(PollIntervalMs);
}

TavrinTray::~TavrinTray()
{
    // Pausing first lets the dialog disable its controls and the main window release its HMD while
    // the SDK is still up.
    PauseService();
    // The context menu has no parent, so nothing else deletes it.
    delete ContextMenu;
    ContextMenu = nullptr;
    if (TrayIcon)
    {
        TrayIcon->hide();
        delete TrayIcon;
        TrayIcon = nullptr;
    }
    RequestSegment.detach();
}

// ---------------------------------------------------------------- service link

void TavrinTray::ResumeService()
{
    // The Paused guard makes repeated resumes harmless: only a paused link is initialized again.
    if (!Paused)
        return;
    Paused = false;
    tav_Initialize(&InitParams);
    Client()->GetSession()->AddListener(this);
    // Writes back sensor-release values saved before a pause, but only once the link is connected;
    // otherwise OnPoll retries it.
    RestoreSensorRelease();
    // Pairs with DisableControls in PauseService: an open display-mode dialog loads its wakeup
    // minutes again from the resumed link.
    if (TavrinApp::DisplayModeDialog)
        TavrinApp::DisplayModeDialog->LoadWakeupMinutes();
}

void TavrinTray::SaveSensorRelease()
{
    // The defaults true and false match the constructor's initial saved values. Both values are
    // then forced to true, and the flag marks the saved pair as owed back to the service.
    SavedReleaseLegacySensors = Client()->GetBoolValue(-1, "ReleaseLegacySensors", true);
    SavedReleaseZeph2Sensors = Client()->GetBoolValue(-1, "ReleaseZeph2Sensors", false);
    Client()->SetBoolValue(-1, "ReleaseLegacySensors", true);
    Client()->SetBoolValue(-1, "ReleaseZeph2Sensors", true);
    SensorReleaseToRestore = true;
}

void TavrinTray::RestoreSensorRelease()
{
    // Left set, the service would keep the sensors away from every other program.
    if (!SensorReleaseToRestore || Paused || SensorsReleased || !Client()->IsConnected(false, false))
        return;
    // The flag clears only when both writes succeed; a failed write leaves it set, so the next
    // connected poll tries again. SensorsReleased blocks this until ConfirmServiceResume clears
    // it.
    if (Client()->SetBoolValue(-1, "ReleaseLegacySensors", SavedReleaseLegacySensors) &&
        Client()->SetBoolValue(-1, "ReleaseZeph2Sensors", SavedReleaseZeph2Sensors))
        SensorReleaseToRestore = false;
}

void TavrinTray::PauseService()
{
    if (Paused)
        return;
    // The windows let go of the SDK before tav_Shutdown, not after.
    if (TavrinApp::DisplayModeDialog)
        TavrinApp::DisplayModeDialog->DisableControls();
    if (TavrinApp::MainWindow)
        TavrinApp::MainWindow->ReleaseHmd();
    // GetInstanceIfCreated avoids creating a client only to remove the listener from it.
    if (TAV::Service::NetClient* client = TAV::Service::NetClient::GetInstanceIfCreated())
        client->GetSession()->RemoveListener(this);
    tav_Shutdown();
    Paused = true;
}

void TavrinTray::EnsureServiceConnection()
{
    if (Paused)
        return;
    // A paused link is left alone, a live one kept, and a reconnect is tried before any error is
    // shown.
    if (Client()->IsConnected(false, false))
        return;
    if (Client()->Connect(true))
        return;
    // With a tray icon a failed connect stays silent. Only a run without an icon reports it, as a
    // printed line in command-line mode or in a box otherwise.
    if (TrayIcon)
        return;
    if (CommandLineMode)
        PrintCommandLine(QStringLiteral("Error"), QStringLiteral("The Tavrin Service is not available."));
    else
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("The Tavrin Service is not available."),
                              QMessageBox::Ok);
}

void TavrinTray::ReleaseIdleService()
{
    // The link is dropped only when no window or dialog still uses it; each menu handler ends with
    // this call.
    if (TavrinApp::MainWindow || TavrinApp::DisplayModeDialog || Paused)
        return;
    Client()->Disconnect();
}

bool TavrinTray::ConfirmServiceResume()
{
    // No pending pause means the link is live or already resumed, so the caller proceeds.
    if (!PauseRequested)
        return true;
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, QStringLiteral("Confirm Service Resume"),
        QStringLiteral("Are you sure?\n\nBy launching this dialog you will resume the TAVService that is currently paused."),
        QMessageBox::Yes | QMessageBox::Cancel);
    if (answer != QMessageBox::Yes)
        return false;
    // Both flags are cleared before ResumeService, because RestoreSensorRelease refuses to run
    // while SensorsReleased is set.
    PauseRequested = false;
    SensorsReleased = false;
    ResumeService();
    return true;
}

// ---------------------------------------------------------------- poll

void TavrinTray::OnPoll()
{
    // Paused means the SDK is shut down: asking the client would create a new one.
    if (PauseRequested || SensorsReleased || TavrinApp::Exiting || Paused)
        return;

    // A hung service must not freeze the window: every wait of this poll
    // (the window's included) is cut short, and the link paces its retries.
    TAV::Service::NetClient* client = Client();
    const TAV::UInt32 previousLimit = client->GetWaitLimit();
    client->SetWaitLimit(PollWaitLimitMs);
    // Its destructor runs on every return below, including after the window's own poll.
    struct RestoreLimit
    {
        TAV::UInt32 Limit;
        // The poll may have shut the SDK down: ask for the client again.
        ~RestoreLimit()
        {
            if (TAV::Service::NetClient* c = TAV::Service::NetClient::GetInstanceIfCreated())
                c->SetWaitLimit(Limit);
        }
    } restore{previousLimit};

    // Losses are debounced over two polls. After a connected poll, the first failed poll sets
    // pending and forces Disconnected back to false. A second failed poll sees wasDisconnected
    // false with pending set, so it zeroes HmdCount and leaves Disconnected true. Later failures
    // see wasDisconnected true and change nothing.
    const bool wasDisconnected = Disconnected;
    const bool connected = client->IsConnected(true, false);
    Disconnected = !connected;

    if (connected)
    {
        DisconnectPending = false;
        RestoreSensorRelease();
        // The headset count is refreshed only on a connected poll; a confirmed loss sets it to 0.
        HmdCount = tavHmd_Detect();
    }
    else if (!wasDisconnected)
    {
        if (DisconnectPending)
        {
            // Second failed poll in a row: the loss is real.
            HmdCount = 0;
            DisconnectPending = false;
        }
        else
        {
            // One failed poll may be a reconnect in flight; judge again next time.
            DisconnectPending = true;
            Disconnected = false;
        }
    }

    // The window's own poll runs only while it reports its event loop running, and under the
    // shortened wait limit.
    if (TavrinApp::MainWindow && TavrinApp::MainWindow->IsEventLoopRunning())
        TavrinApp::MainWindow->OnPoll();

    // Any early return above skips this, so a request made while paused or exiting waits until
    // polling resumes.
    CheckInstanceRequest();
}

void TavrinTray::CheckInstanceRequest()
{
    // The segment may be created by the other process after we started.
    if (!RequestSegment.isAttached() && !RequestSegment.attach(QSharedMemory::ReadWrite))
        return;
    // Queued: OnMenuConfigUtil blocks in the window's loop, so it starts after this poll returns
    // instead of inside it.
    if (TakeRequest(RequestSegment))
        QMetaObject::invokeMethod(this, "OnMenuConfigUtil", Qt::QueuedConnection);
}

// Run from another launch. It attaches under the same native name, sets the byte for the running
// tray's next poll, then detaches. Returns false when no segment can be attached or none is
// mapped.
bool TavrinTray::RequestWindowFromRunningUtility()
{
    QSharedMemory segment;
    UseNativeKey(segment);
    if (!segment.attach(QSharedMemory::ReadWrite))
        return false;
    const bool requested = SetRequest(segment);
    segment.detach();
    return requested;
}

// ---------------------------------------------------------------- windows

void TavrinTray::OnMenuConfigUtil()
{
    if (!ConfirmServiceResume())
        return;

    // A window that is already open is brought forward rather than a second one being created.
    if (ConfigWnd* open = TavrinApp::MainWindow)
    {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }

    EnsureServiceConnection();
    // The firmware wait timer is made once, before the window, and runs for
    // CommandLineWaitSeconds; OnCommandLineUpdateStarted stops it.
    if (CommandLineMode && !CommandLineTimer)
    {
        CommandLineTimer = new QTimer(this);
        CommandLineTimer->setSingleShot(true);
        connect(CommandLineTimer, SIGNAL(timeout()), this, SLOT(OnCommandLineTimeout()));
        CommandLineTimer->start(CommandLineWaitSeconds * 1000);
    }

    // RunEventLoop blocks until the window closes. MainWindow is published for that span so polls
    // and menus reach the window, and it is cleared before the delete.
    ConfigWnd* window = new ConfigWnd(nullptr);
    TavrinApp::MainWindow = window;
    window->show();
    window->RunEventLoop();
    TavrinApp::MainWindow = nullptr;
    delete window;

    // A pause requested during the window's life is carried out only over a live link: sensor
    // release is saved and forced, SensorsReleased stops polling, and the link is paused. Without
    // a link the request is dropped.
    if (PauseRequested)
    {
        if (!Paused && Client()->IsConnected(false, false))
        {
            SaveSensorRelease();
            SensorsReleased = true;
            PauseService();
            // Returns before ReleaseIdleService, since pausing already ended the link.
            return;
        }
        PauseRequested = false;
    }
    ReleaseIdleService();
}

void TavrinTray::OnMenuSystem()
{
    if (!ConfirmServiceResume())
        return;
    // Both entries stay disabled while exec runs its modal loop, so a second dialog cannot open.
    // They are enabled again after the dialog is deleted.
    DisplayModeAction->setEnabled(false);
    if (TavrinApp::MainWindow && TavrinApp::MainWindow->MenuToolsSysDlg)
        TavrinApp::MainWindow->MenuToolsSysDlg->setEnabled(false);
    EnsureServiceConnection();

    SysDlg* dialog = new SysDlg(nullptr);
    TavrinApp::DisplayModeDialog = dialog;
    dialog->exec();
    TavrinApp::DisplayModeDialog = nullptr;
    delete dialog;

    ReleaseIdleService();
    DisplayModeAction->setEnabled(true);
    if (TavrinApp::MainWindow && TavrinApp::MainWindow->MenuToolsSysDlg)
        TavrinApp::MainWindow->MenuToolsSysDlg->setEnabled(true);
}

void TavrinTray::OnIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Double-click opens the main window; single and middle click show the context menu at the
    // cursor.
    switch (reason)
    {
    case QSystemTrayIcon::DoubleClick:
        OnMenuConfigUtil();
        break;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick:
        if (ContextMenu)
            ContextMenu->popup(QCursor::pos());
        break;
    default:
        break;
    }
}

void TavrinTray::OnMenuExit()
{
    // The windows close first; Exiting then stops any poll still queued before the loop quits.
    if (TavrinApp::MainWindow)
        TavrinApp::MainWindow->close();
    close();
    TavrinApp::Exiting = true;
    QCoreApplication::quit();
}

// ---------------------------------------------------------------- profiles menu

void TavrinTray::AddProfileEntry(const QString& user, bool checked)
{
    QAction* entry = ProfilesMenu->addAction(user);
    entry->setCheckable(true);
    entry->setChecked(checked);
    // The exclusive group keeps one entry checked; OnSelectProfile finds the choice by the entry's
    // position.
    ProfilesGroup->addAction(entry);
    connect(entry, SIGNAL(triggered()), this, SLOT(OnSelectProfile()));
}

void TavrinTray::OnMenuProfiles()
{
    if (!ConfirmServiceResume())
        return;
    EnsureServiceConnection();
    // Exit stays disabled while the list is rebuilt and is enabled again at the end.
    ExitAction->setEnabled(false);

    ProfilesMenu->clear();
    for (QAction* action : ProfilesGroup->actions())
        ProfilesGroup->removeAction(action);

    int added = 0;
    // An open window supplies its own list. Otherwise a live link reads the profile manager; while
    // paused, neither runs and only the Default entry appears.
    if (ConfigWnd* window = TavrinApp::MainWindow)
    {
        const int current = window->GetCurrentProfileIndex();
        for (int i = 0; i < window->GetProfileCount(); ++i, ++added)
            AddProfileEntry(window->GetProfileUser(i), i == current);
    }
    else if (!Paused)
    {
        const tavHmdDesc* hmd = nullptr;
        // An HMD is created only over a connected link; otherwise the default user is looked up
        // with a null HMD.
        if (Client()->IsConnected(false, false))
            hmd = tavHmd_Create(0);
        TAV::WProfileManager* manager = new TAV::WProfileManager();
        manager->Load(false);
        const char* defaultUser = GetDefaultUserForHmd(manager, hmd);
        const QString defaultText = defaultUser ? QString::fromUtf8(defaultUser) : QString();
        const int users = manager->GetUserCount();
        for (int i = 0; i < users; ++i, ++added)
        {
            const QString user = QString::fromUtf8(manager->GetUser(i));
            // A default user for the HMD decides the check; without one, the remembered index
            // does. Example: users A and B, no default user, SelectedProfileIndex 1, so B is
            // checked.
            const bool checked = defaultUser ? (user == defaultText) : (i == SelectedProfileIndex);
            AddProfileEntry(user, checked);
        }
        delete manager;
        if (hmd)
            tavHmd_Destroy(hmd);
    }
    // An empty list still shows one checked Default entry.
    if (added == 0)
        AddProfileEntry(QStringLiteral("Default"), true);

    ExitAction->setEnabled(true);
    ReleaseIdleService();
}

void TavrinTray::OnSelectProfile()
{
    if (!ConfirmServiceResume())
        return;
    const QList<QAction*> entries = ProfilesGroup->actions();
    int index = -1;
    // The last checked entry wins; the exclusive group leaves at most one.
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i]->isChecked())
            index = i;
    if (index < 0)
        return;

    if (ConfigWnd* window = TavrinApp::MainWindow)
    {
        window->SelectProfileIndex(index);
        return;
    }

    // The menu let the idle connection go; creating the HMD connects again.
    const tavHmdDesc* hmd = Paused ? nullptr : tavHmd_Create(0);
    if (!hmd)
    {
        SelectedProfileIndex = index;
        return;
    }

    const QByteArray user = entries[index]->text().toUtf8();
    TAV::WProfileManager* manager = new TAV::WProfileManager();
    manager->Load(false);
    // The user becomes the HMD's default before its profile is loaded and applied to the HMD's
    // render state.
    SetDefaultUserForHmd(manager, hmd, user.constData());
    if (TAV::Profile* profile = LoadUserProfileForHmd(manager, hmd, user.constData()))
    {
        if (hmd->State)
            static_cast<TAV::CAPI::HMDState*>(hmd->State)->ApplyRenderProfile(profile);
        // The profile is released once it has been applied.
        profile->Release();
    }
    delete manager;
    tavHmd_Destroy(hmd);
    SelectedProfileIndex = index;
}

// ---------------------------------------------------------------- listener

void TavrinTray::OnConnected(TAV::Net::Connection* connection)
{
    (void)connection;
    // Queued so the event is handled on this object's thread through its event loop.
    QMetaObject::invokeMethod(this, "MainThreadOnConnected", Qt::QueuedConnection);
}

void TavrinTray::OnDisconnected(TAV::Net::Connection* connection)
{
    (void)connection;
    QMetaObject::invokeMethod(this, "MainThreadOnDisconnected", Qt::QueuedConnection);
}

// The connection state is taken from polling only.
void TavrinTray::MainThreadOnConnected() {}
void TavrinTray::MainThreadOnDisconnected() {}

// ---------------------------------------------------------------- command-line mode

void TavrinTray::SetCommandLineMode(const QString& path)
{
    CommandLineMode = true;
    FirmwarePath = path;
}

void TavrinTray::SetCommandLineWaitSeconds(int seconds)
{
    // Values below 1 become 1, so 0 seconds gives a 1000 ms timer.
    CommandLineWaitSeconds = seconds < 1 ? 1 : seconds;
}

void TavrinTray::OnCommandLineUpdateStarted()
{
    // Once this is set, OnCommandLineTimeout never reports, even if the timeout was already
    // queued.
    CommandLineUpdateBegun = true;
    if (CommandLineTimer)
        CommandLineTimer->stop();
}

void TavrinTray::SetCommandLineResult(bool success)
{
    CommandLineSucceeded = success;
}

void TavrinTray::OnCommandLineTimeout()
{
    // Exclusive device access means the update is under way: never cut it off.
    if (CommandLineUpdateBegun || SensorsReleased || Paused || !CommandLineMode)
        return;
    // In command-line mode ShowCritical prints this, marks the run failed and shuts the window
    // down.
    ShowCritical(nullptr, QStringLiteral("Firmware Update"),
                 QStringLiteral("No headset was ready for the update within %1 seconds; the firmware was not changed.")
                     .arg(CommandLineWaitSeconds));
}

void TavrinTray::PrintCommandLine(const QString& title, const QString& text)
{
    const QByteArray titleText = title.toLocal8Bit();
    const QByteArray bodyText = text.toLocal8Bit();
    if (TAV::Log::GetGlobalLog())
    {
        TAV::LogText("[VornConfigUtil:CommandLine] %s: %s\n", titleText.constData(), bodyText.constData());
    }
    else
    {
        // Between a pause and a resume there is no SDK log; the line must not be lost.
        std::printf("[VornConfigUtil:CommandLine] %s: %s\n", titleText.constData(), bodyText.constData());
        std::fflush(stdout);
    }
}

int TavrinTray::ShowBox(MessageBoxFunction box, QWidget* parent, const QString& title, const QString& text,
                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    if (CommandLineMode)
    {
        PrintCommandLine(title, text);
        // 0 equals QMessageBox::NoButton, so callers see no button pressed.
        return 0;
    }
    return box(parent, title, text, buttons, defaultButton);
}

int TavrinTray::ShowInformation(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ShowBox(&QMessageBox::information, parent, title, text, buttons, defaultButton);
}

int TavrinTray::ShowQuestion(QWidget* parent, const QString& title, const QString& text,
                             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ShowBox(&QMessageBox::question, parent, title, text, buttons, defaultButton);
}

int TavrinTray::ShowWarning(QWidget* parent, const QString& title, const QString& text,
                            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ShowBox(&QMessageBox::warning, parent, title, text, buttons, defaultButton);
}

int TavrinTray::ShowCritical(QWidget* parent, const QString& title, const QString& text,
                             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    // Handled apart from ShowBox because a critical message also ends a command-line run.
    if (CommandLineMode)
    {
        PrintCommandLine(title, text);
        // Nobody is there to act on the error: the run has failed, so end it.
        CommandLineSucceeded = false;
        if (TavrinApp::MainWindow)
            QMetaObject::invokeMethod(TavrinApp::MainWindow, "OnShutdown", Qt::QueuedConnection);
        return 0;
    }
    return QMessageBox::critical(parent, title, text, buttons, defaultButton);
}
