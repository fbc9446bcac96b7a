/*
 * Builds the Linux device manager and runs its single device thread. DeviceManager::Create makes
 * the manager, which starts a DeviceManagerThread, waits on its StartEvent and only then creates
 * the HID manager; the latency tester and sensor factories are added afterwards. The thread
 * alternates between executing queued commands and polling a list of descriptors, the first of
 * which is the read end of a non-blocking wake-up pipe that is written when a command is pushed or
 * when a descriptor is added from another thread. The descriptor lists are shared under FdMutex
 * and copied before each poll, while the tick notifiers set the poll time-out. Shutdown removes
 * the udev monitor, queues an exit command and drops the thread reference.
 */
#include "DeviceLayer/TAV_Linux_DeviceManager.h"

#include "DeviceLayer/TAV_LatencyTestDeviceImpl.h"
#include "DeviceLayer/TAV_SensorDevice.h"
#include "DeviceLayer/TAV_Linux_HIDDevice.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"
#include "Foundation/TAV_Timer.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace TAV {

namespace {

Linux::DeviceManager* CreateLinuxManager()
{
    // Fails before any allocation when System has not been set up.
    if (!System::IsInitialized())
        return nullptr;
    Linux::DeviceManager* manager = new Linux::DeviceManager();
    if (!manager)
        return nullptr;
    // A manager whose start fails is deleted here, so callers see either a running manager or
    // null.
    if (!manager->Initialize(nullptr))
    {
        delete manager;
        return nullptr;
    }
    return manager;
}

} // namespace

DeviceManager* DeviceManager::Create()
{
    Linux::DeviceManager* manager = CreateLinuxManager();
    if (!manager)
        return nullptr;
    // Factories are added only on this path; the by-reference Create below registers none.
    manager->AddFactory(&LatencyTestDeviceFactory::GetInstance());
    manager->AddFactory(&SensorDeviceFactory::GetInstance());
    return manager;
}

bool DeviceManager::Create(DeviceManager*& manager)
{
    Linux::DeviceManager* created = CreateLinuxManager();
    // The caller's pointer is replaced before the old manager is released, so it never refers to a
    // released object; a failed creation leaves it null.
    DeviceManager* old = manager;
    manager = created;
    if (old)
        old->Release();
    // A manager whose HID setup failed is still handed back in manager, yet the call returns
    // false.
    return created && created->GetHIDDeviceManager() != nullptr;
}

namespace Linux {

// ---- device thread

DeviceManagerThread::DeviceManagerThread() : Thread(StackSize, -1)
{
    // Both ends start out marked closed, so when pipe2 fails IsValid reports false and the
    // destructor closes nothing.
    WakePipe[0] = WakePipe[1] = -1;
    // Never blocks the pusher when the pipe is full, and stays out of
    // any child process.
    if (pipe2(WakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
    {
        LogError("TAV::DeviceManagerThread - failed to create the wake-up pipe (errno %d).\n", errno);
        WakePipe[0] = WakePipe[1] = -1;
        return;
    }
    // Registered with a null notifier as the first entry; Run recognises it by index 0 with no
    // notifier and drains it.
    AddSelectFd(nullptr, WakePipe[0]);
}

DeviceManagerThread::~DeviceManagerThread()
{
    if (WakePipe[0] >= 0)
    {
        RemoveSelectFd(nullptr, WakePipe[0]);
        close(WakePipe[0]);
    }
    if (WakePipe[1] >= 0)
        close(WakePipe[1]);
}

bool DeviceManagerThread::IsOnThread() const
{
    ThreadId id = GetOSHandle();
    // Before Start, GetOSHandle is 0, so no thread counts as the device thread.
    return id != 0 && pthread_equal(id, GetCurrentThreadId());
}

void DeviceManagerThread::Wake()
{
    if (WakePipe[1] < 0)
        return;
    // The value of the byte is never examined; Run only drains the pipe.
    UInt8 byte = 0;
    // A full pipe already wakes the thread.
    ssize_t r = write(WakePipe[1], &byte, 1);
    (void)r;
}

// SelectFds and FdNotifiers are kept parallel: index i of each describes the same descriptor,
// which RemoveSelectFd and Run rely on.
bool DeviceManagerThread::AddSelectFd(Notifier* notifier, int fd)
{
    {
        Lock::ScopedLock guard(&FdMutex);
        pollfd entry;
        entry.fd = fd;
        entry.events = PollEvents;
        entry.revents = 0;
        SelectFds.PushBack(entry);
        FdNotifiers.PushBack(notifier);
    }
    // From another thread: wake the poll so the descriptor is watched now.
    if (notifier && IsRunning() && !IsOnThread())
        Wake();
    return true;
}

bool DeviceManagerThread::RemoveSelectFd(Notifier* notifier, int fd)
{
    Lock::ScopedLock guard(&FdMutex);
    for (UPInt i = 0; i < SelectFds.GetSize(); i++)
    {
        // Both the number and the owner must match, so the same number registered by another
        // notifier stays; only the first match is removed.
        if (SelectFds[i].fd == fd && FdNotifiers[i] == notifier)
        {
            SelectFds.RemoveAt(i);
            FdNotifiers.RemoveAt(i);
            return true;
        }
    }
    return false;
}

UPInt DeviceManagerThread::GetSelectFdCount()
{
    Lock::ScopedLock guard(&FdMutex);
    return SelectFds.GetSize();
}

bool DeviceManagerThread::AddTicksNotifier(Notifier* notifier)
{
    // No lock is taken because Run reads TicksNotifiers on the same thread.
    TicksNotifiers.PushBack(notifier);
    return true;
}

bool DeviceManagerThread::RemoveTicksNotifier(Notifier* notifier)
{
    for (UPInt i = 0; i < TicksNotifiers.GetSize(); i++)
    {
        if (TicksNotifiers[i] == notifier)
        {
            TicksNotifiers.RemoveAt(i);
            return true;
        }
    }
    return false;
}

void DeviceManagerThread::OnPushNonEmpty() { Wake(); }

UInt32 DeviceManagerThread::TicksToTimeoutMs(double seconds)
{
    // Truncates to whole milliseconds: 0.0015 s gives 1 ms, the default answer of 1000 s gives
    // 1000000 ms, and 1e10 s is clamped to INT_MAX.
    double ms = std::trunc(seconds * 1000.0);
    if (!(ms >= 0.0)) // negative or NaN: due now
        return 0;
    if (ms > double(INT_MAX))
        return UInt32(INT_MAX);
    return UInt32(ms);
}

int DeviceManagerThread::Run()
{
    SetThreadName("TAV::DeviceManagerThread");
    LogText("TAV::DeviceManagerThread - running (ThreadId=%p).\n", (void*)GetOSHandle());
    // Releases Initialize, which blocks on StartEvent until this point.
    StartEvent.UpdateState(true, false, true);

    ThreadCommandBuffer command;
    Array<pollfd> fds;
    Array<Notifier*> notifiers;

    while (!IsExiting())
    {
        // Commands take priority: one is executed per pass and the loop checks again, so polling
        // starts only once the queue is empty.
        if (PopCommand(&command))
        {
            command.Execute();
            continue;
        }

        for (;;)
        {
            // 0xFFFFFFFF means no deadline and becomes an infinite poll (-1); otherwise the
            // smallest answer wins, so answers of 2.5 s and 0.1 s give 100 ms.
            UInt32 timeout = 0xFFFFFFFFu;
            if (!TicksNotifiers.IsEmpty())
            {
                double now = Timer::GetSeconds();
                for (UPInt i = 0; i < TicksNotifiers.GetSize(); i++)
                {
                    UInt32 ms = TicksToTimeoutMs(TicksNotifiers[i]->OnTicks(now));
                    if (ms < timeout)
                        timeout = ms;
                }
            }

            {
                Lock::ScopedLock guard(&FdMutex);
                // Copied under the lock so other threads can add or remove descriptors while poll
                // waits; their changes take effect on the next pass.
                fds = SelectFds;
                notifiers = FdNotifiers;
            }
            // With no descriptors there is nothing to wait on, so control returns to the command
            // check.
            if (fds.IsEmpty())
                break;

            int ready = poll(fds.GetDataPtr(), nfds_t(fds.GetSize()),
                             timeout == 0xFFFFFFFFu ? -1 : int(timeout));
            // A time-out (0) or a failed call (-1) recomputes the tick deadlines and polls again.
            if (ready <= 0)
                continue;

            bool pipeRead = false;
            // The loop stops early once as many entries have been handled as poll reported ready.
            for (SPInt i = SPInt(fds.GetSize()) - 1; i >= 0 && ready > 0; i--)
            {
                const pollfd& entry = fds[UPInt(i)];
                if (entry.revents == 0)
                    continue;
                ready--;

                Notifier* notifier = notifiers[UPInt(i)];
                if ((entry.revents & POLLIN) && !(entry.revents & POLLERR))
                {
                    if (notifier)
                    {
                        // The index passed is the position in the copied list, not necessarily the
                        // current one in SelectFds.
                        notifier->OnEvent(int(i), entry.fd);
                    }
                    else if (i == 0)
                    {
                        // Reads 128-byte chunks until a short read, so every pending wake byte is
                        // consumed and the pipe does not stay readable.
                        UInt8 drain[128];
                        while (read(entry.fd, drain, sizeof(drain)) == ssize_t(sizeof(drain)))
                        {
                        }
                        pipeRead = true;
                    }
                }
                else if (notifier && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)))
                {
                    // Hung up, failed or invalid: poll would report it again at
                    // once on every pass, so stop watching it; its owner closes
                    // it when udev reports the removal.
                    if (RemoveSelectFd(notifier, entry.fd))
                        LogError("TAV::DeviceManagerThread - stopped polling descriptor %d (events 0x%x).\n",
                                 entry.fd, unsigned(entry.revents));
                }
            }
            // After a wake-up the outer loop runs again so that newly pushed commands are
            // executed.
            if (pipeRead)
                break;
        }
    }

    LogText("TAV::DeviceManagerThread - exiting (ThreadId=%p).\n", (void*)GetOSHandle());
    return 0;
}

// ---- device manager

DeviceManager::DeviceManager() {}

DeviceManager::~DeviceManager()
{
    // pThread is cleared before the reference is dropped, so GetThreadQueue and GetThreadId then
    // report no thread.
    pThread.store(nullptr);
    Thread.Clear();
}

bool DeviceManager::Initialize(DeviceBase* parent)
{
    if (!DeviceManagerImpl::Initialize(parent))
        return false;

    DeviceManagerThread* thread = new DeviceManagerThread();
    if (!thread)
        return false;
    // Thread holds the new thread from here on, also when the validity check below fails.
    Thread = *thread;
    if (!thread->IsValid())
        return false;
    pThread.store(thread);

    // On a failed start pThread is cleared again, so no command is queued to a thread that never
    // ran.
    if (!thread->Start(TAV::Thread::Running))
    {
        pThread.store(nullptr);
        return false;
    }
    // Waiting here ensures the HID manager below registers its monitor with a thread that is
    // already running.
    thread->StartEvent.Wait(WaitInfinite);

    // A missing HID manager does not fail Initialize; only the by-reference Create reports it.
    if (HIDDeviceManager* hid = HIDDeviceManager::Create(this))
        HIDManager = *hid; // takes over the creation reference
    pCreateDesc->Device = this;

    LogText("TAV::DeviceManager - initialized.\n");
    return true;
}

void DeviceManager::Shutdown()
{
    LogText("TAV::DeviceManager - shutting down.\n");
    GetManagerLock()->Manager.store(nullptr);

    // The udev monitor leaves the poll list while the thread still exists.
    if (HIDDeviceManager* hid = GetLinuxHIDManager())
        hid->Shutdown();

    if (DeviceManagerThread* thread = pThread.load())
        thread->PushExitCommand(false);
    Thread.Clear();

    DeviceManagerImpl::Shutdown();
}

DeviceEnumerator DeviceManager::EnumerateDevices(const DeviceEnumerationFilter& filter)
{
    if (ThreadCommandQueue* queue = GetThreadQueue())
    {
        ThreadCommandMF0<DeviceManagerImpl, Void> command(this, &DeviceManagerImpl::EnumerateAllFactoryDevices,
                                                          nullptr, true);
        // Refused while exiting: the enumerator is built from the current list.
        queue->PushCommand(command);
    }
    return DeviceManagerImpl::EnumerateDevices(filter);
}

bool DeviceManager::GetDeviceInfo(DeviceInfo* info) const
{
    // Only an info object of class None or Manager is filled; any other is left untouched.
    if (!info || (info->InfoClassType != Device_None && info->InfoClassType != Device_Manager))
        return false;
    info->Type = Device_Manager;
    info->Version = 0;
    info->ProductName = "DeviceManager";
    info->Manufacturer = Device_ManufacturerName;
    return true;
}

// The thread itself is the command queue; null before Initialize and after destruction begins.
ThreadCommandQueue* DeviceManager::GetThreadQueue() { return pThread.load(); }

ThreadId DeviceManager::GetThreadId() const
{
    DeviceManagerThread* thread = pThread.load();
    return thread ? thread->GetOSHandle() : ThreadId(0);
}

HIDDeviceManager* DeviceManager::GetLinuxHIDManager() const
{
    return static_cast<HIDDeviceManager*>(HIDManager.GetPtr());
}

} // namespace Linux
} // namespace TAV
