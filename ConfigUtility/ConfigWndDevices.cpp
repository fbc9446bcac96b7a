// The main window's exclusive device access: taking the devices from the
// service and giving them back, and the device messages in between.

#include "ConfigWnd.h"

#include "TavrinApp.h"
#include "TavrinTray.h"
#include "VornFirmLoad.h"

#include "DeviceLayer/TAV_DeviceImpl.h"
#include "DeviceLayer/TAV_SensorDevice.h"
#include "DeviceLayer/TAV_TrackerBootLoader.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"
#include "Foundation/TAV_Thread.h"
#include "ServiceLink/TAV_NetClient.h"

#include <QAction>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

const double DeviceSearchSeconds = 2.0;
// Nobody can press Retry in command-line mode: the search goes on this long.
const int CommandLineSearchSeconds = 10;
// Between passes of the device search: the devices appear on their own thread.
const int SearchPauseMs = 50;
const int BootLoaderRetryMs = 200;
const int BootLoaderRetryLimit = 10;
const unsigned LocalLogMask = 0x300;

void EnableTrayEntries(TavrinTray* tray, bool enabled)
{
    if (tray->ProfilesMenu)
        tray->ProfilesMenu->setEnabled(enabled);
    if (tray->DisplayModeAction)
        tray->DisplayModeAction->setEnabled(enabled);
    if (tray->ExitAction)
        tray->ExitAction->setEnabled(enabled);
}

// Waits between two passes of the command-line search with the window's
// events served, so it keeps painting; user input waits until the search
// ends, so no menu entry can start a second update meanwhile.
void PauseServingEvents(int ms)
{
    QEventLoop pause;
    QTimer::singleShot(ms, &pause, SLOT(quit()));
    // A loop refuses to run once the application is quitting: sleep instead.
    if (pause.exec(QEventLoop::ExcludeUserInputEvents) != 0)
        TAV::Thread::SleepMilliseconds(ms);
}

template <class T>
void ReleaseAndClear(T*& device)
{
    if (device)
        device->Release();
    device = nullptr;
}

} // namespace

bool ConfigWnd::AcquireExclusiveAccess()
{
    TavrinTray* tray = TavrinApp::Tray;
    // Already held: a second search would pull the devices from under the first.
    if (!tray || exclusiveAccess)
        return false;
    tray->SensorsReleased = false;
    TAV::Service::NetClient* client = tray->Paused ? nullptr : TAV::Service::NetClient::GetInstanceIfCreated();
    if (!client || !client->IsConnected(false, false))
        return false;

    tray->SaveSensorRelease();
    tray->SensorsReleased = true;
    tray->PauseService();

    TAV::Log* log = TAV::Log::GetDefaultLog();
    log->LoggingMask = LocalLogMask;
    TAV::System::Init(log, TAV::DefaultAllocator::InitInstance());
    exclusiveAccess = true;

    TAV::DeviceManager* manager = TAV::DeviceManager::Create();
    if (TAV::DeviceManager* old = deviceManager.exchange(manager))
        old->Release();
    if (!manager)
    {
        ReleaseExclusiveAccess();
        return false;
    }
    manager->AddMessageHandler(this);
    static_cast<TAV::DeviceManagerImpl*>(manager)->AddFactory(&TAV::TrackerBootLoaderFactory::GetInstance());

    const double start = tav_GetTimeInSeconds();
    for (;;)
    {
        // A device message served during a pause may have opened the boot loader.
        if (bootLoader || OpenFirstSensor() || OpenFirstBootLoader())
            break;
        // Events are served between passes in command-line mode: the run
        // may have been ended meanwhile.
        if (tray->CommandLineMode && (closing || TavrinApp::Exiting))
        {
            ReleaseExclusiveAccess();
            return false;
        }
        const double waited = tav_GetTimeInSeconds() - start;
        if (waited > DeviceSearchSeconds)
        {
            const QString title = tr("Tavrin VR : Exclusive Access");
            const QString text = tr("Tavrin Vorn Config Utility is requesting exclusive access to the device.  "
                                    "Please be sure that the device is plugged in and no other vorn applications "
                                    "are running.");
            if (tray->CommandLineMode)
            {
                if (waited > std::min(CommandLineSearchSeconds, tray->GetCommandLineWaitSeconds()))
                {
                    ReleaseExclusiveAccess();
                    tray->ShowCritical(this, title, text);
                    return false;
                }
            }
            else if (QMessageBox::critical(this, title, text, QMessageBox::Retry | QMessageBox::Cancel) !=
                     QMessageBox::Retry)
            {
                ReleaseExclusiveAccess();
                return false;
            }
        }
        if (tray->CommandLineMode)
            PauseServingEvents(SearchPauseMs);
        else
            TAV::Thread::SleepMilliseconds(SearchPauseMs);
    }

    EnableTrayEntries(tray, false);
    return true;
}

bool ConfigWnd::OpenFirstSensor()
{
    TAV::DeviceEnumerator found = deviceManager.load()->EnumerateDevicesTyped<TAV::SensorDevice>(true);
    if (found.GetType() != TAV::Device_Sensor)
        return false;
    TAV::SensorDevice* device = found.CreateDeviceTyped<TAV::SensorDevice>();
    if (!device)
        return false;
    ReleaseAndClear(sensor);
    sensor = device;
    return true;
}

bool ConfigWnd::OpenFirstBootLoader()
{
    TAV::DeviceEnumerator found = deviceManager.load()->EnumerateDevicesTyped<TAV::TrackerBootLoaderDevice>(true);
    if (found.GetType() != TAV::Device_TrackerBootLoader)
        return false;
    TAV::TrackerBootLoaderDevice* device = found.CreateDeviceTyped<TAV::TrackerBootLoaderDevice>();
    if (!device)
        return false;
    ReleaseAndClear(bootLoader);
    bootLoader = device;
    ShowBootLoaderName();
    return true;
}

void ConfigWnd::ShowBootLoaderName()
{
    TAV::BootLoaderInfo info;
    if (bootLoader && bootLoader->GetDeviceInfo(&info))
        form.DeviceTxt->setText(QString::fromUtf8(info.ProductName.ToCStr()) + QStringLiteral("\n"));
}

void ConfigWnd::ReleaseExclusiveAccess()
{
    RemoveHandlerFromDevices();
    TAV::DeviceManager* manager = deviceManager.exchange(nullptr);
    ReleaseDevices();
    if (manager)
        manager->Release();
    // No message comes any more: what is still queued must not outlive the kernel.
    EmptyPendingHandles();
    if (!exclusiveAccess)
        return;
    exclusiveAccess = false;
    TAV::System::Destroy();

    TavrinTray* tray = TavrinApp::Tray;
    if (!tray)
        return;
    EnableTrayEntries(tray, true);
    tray->SensorsReleased = false;
    tray->ResumeService();
}

void ConfigWnd::ReleaseDevices()
{
    ReleaseAndClear(bootLoader);
    ReleaseAndClear(sensor);
}

bool ConfigWnd::SwitchSensorToBootLoader()
{
    if (!sensor)
        return false;
    TAV::UInt8 report[TAV::BootLoaderSwitchReportSize];
    TAV::MakeBootLoaderSwitchReport(report);
    return sensor->SetFeatureReport(report, sizeof(report));
}

// ---------------------------------------------------------------- messages

TAV::DeviceHandle* ConfigWnd::NewPendingHandle(const TAV::DeviceHandle& handle)
{
    TAV::DeviceHandle* copy = new TAV::DeviceHandle(handle);
    std::lock_guard<std::mutex> guard(pendingMutex);
    pendingHandles.insert(copy);
    return copy;
}

void ConfigWnd::FreePendingHandle(TAV::DeviceHandle* handle)
{
    {
        std::lock_guard<std::mutex> guard(pendingMutex);
        pendingHandles.erase(handle);
    }
    delete handle;
}

// Resetting takes the device manager's lock, which the manager thread holds
// while it adds pending handles: so not under pendingMutex. Only this thread
// frees pending handles, so the copied pointers stay valid.
void ConfigWnd::EmptyPendingHandles()
{
    std::vector<TAV::DeviceHandle*> handles;
    {
        std::lock_guard<std::mutex> guard(pendingMutex);
        handles.assign(pendingHandles.begin(), pendingHandles.end());
    }
    for (TAV::DeviceHandle* handle : handles)
        handle->Reset();
}

void ConfigWnd::OnMessage(const TAV::Message& message)
{
    if (message.Type != TAV::Message_DeviceAdded && message.Type != TAV::Message_DeviceRemoved)
        return;
    TAV::DeviceManager* manager = deviceManager.load();
    if (!manager || message.pDevice != static_cast<TAV::DeviceBase*>(manager))
        return;
    const TAV::MessageDeviceStatus& status = static_cast<const TAV::MessageDeviceStatus&>(message);
    void* handle = NewPendingHandle(status.Handle);
    QMetaObject::invokeMethod(this, message.Type == TAV::Message_DeviceAdded ? "OnDeviceAttached" : "OnDeviceRemoved",
                              Qt::QueuedConnection, Q_ARG(void*, handle));
}

void ConfigWnd::OnDeviceAttached(void* pointer)
{
    TAV::DeviceHandle* handle = static_cast<TAV::DeviceHandle*>(pointer);
    // Empty once access has ended: there is nothing to open any more.
    if (!handle->IsEmpty() && handle->GetType() == TAV::Device_TrackerBootLoader && handle->IsAvailable() &&
        !handle->IsCreated() && !bootLoader)
    {
        ++bootLoaderRetries;
        bootLoader = handle->CreateDeviceTyped<TAV::TrackerBootLoaderDevice>();
        if (bootLoader)
        {
            bootLoaderRetries = 0;
            ShowBootLoaderName();
        }
        else
        {
            TAV::LogText("ConfigWnd::OnDeviceAttached - Failed to create boot device\n");
            if (bootLoaderRetries < BootLoaderRetryLimit)
            {
                TAV::Thread::SleepMilliseconds(BootLoaderRetryMs);
                QMetaObject::invokeMethod(this, "OnDeviceAttached", Qt::QueuedConnection, Q_ARG(void*, pointer));
                return;
            }
            bootLoaderRetries = 0;
        }
    }
    FreePendingHandle(handle);
}

void ConfigWnd::OnDeviceRemoved(void* pointer)
{
    FreePendingHandle(static_cast<TAV::DeviceHandle*>(pointer));
}
