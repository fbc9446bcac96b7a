#pragma once
// The Linux device manager and the one I/O thread that creates, polls and
// destroys every device of it.

#include "DeviceLayer/TAV_DeviceImpl.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Event.h"
#include "Foundation/TAV_Lock.h"
#include "Foundation/TAV_Thread.h"
#include "Foundation/TAV_ThreadCommandQueue.h"

#include <atomic>
#include <poll.h>

namespace TAV { namespace Linux {

class DeviceManagerThread : public Thread, public ThreadCommandQueue
{
public:
    // Callbacks of the thread's poll loop; all run on the device thread.
    class Notifier
    {
    public:
        // The descriptor at that index is readable.
        virtual void OnEvent(int index, int fd) = 0;
        // Returns the seconds until it wants to be asked again.
        virtual double OnTicks(double tickSeconds)
        {
            (void)tickSeconds;
            return 1000.0;
        }

    protected:
        ~Notifier() = default;
    };

    enum { StackSize = 65536 };
    static const short PollEvents = POLLIN | POLLERR | POLLHUP;

    DeviceManagerThread();
    ~DeviceManagerThread() override;

    // False when the wake-up pipe could not be made.
    bool IsValid() const { return WakePipe[0] >= 0 && WakePipe[1] >= 0; }

    int Run() override;

    bool AddSelectFd(Notifier* notifier, int fd);
    bool RemoveSelectFd(Notifier* notifier, int fd);
    // Only on the device thread.
    bool AddTicksNotifier(Notifier* notifier);
    bool RemoveTicksNotifier(Notifier* notifier);

    void OnPushNonEmpty() override;
    void OnPopEmpty() override {}

    bool IsOnThread() const;
    UPInt GetSelectFdCount();

    // Tick answer in seconds to a poll time-out in ms, held to [0, INT_MAX].
    static UInt32 TicksToTimeoutMs(double seconds);

    Event StartEvent;

private:
    void Wake();

    int WakePipe[2];
    Array<pollfd> SelectFds;
    Lock FdMutex;
    Array<Notifier*> FdNotifiers;
    Array<Notifier*> TicksNotifiers;
};

class HIDDeviceManager;

class DeviceManager : public DeviceManagerImpl
{
public:
    DeviceManager();
    ~DeviceManager() override;

    bool Initialize(DeviceBase* parent) override;
    void Shutdown() override;

    DeviceEnumerator EnumerateDevices(const DeviceEnumerationFilter& filter) override;
    bool GetDeviceInfo(DeviceInfo* info) const override;

    ThreadCommandQueue* GetThreadQueue() override;
    ThreadId GetThreadId() const override;

    DeviceManagerThread* GetThread() const { return pThread.load(); }
    HIDDeviceManager* GetLinuxHIDManager() const;

    Ptr<DeviceManagerThread> Thread;

private:
    // Readable from any thread while Thread is being dropped.
    std::atomic<DeviceManagerThread*> pThread{nullptr};
};

}} // namespace TAV::Linux
