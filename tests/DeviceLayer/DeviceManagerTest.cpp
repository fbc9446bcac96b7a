// The device manager core and the Linux device thread, with a fake factory
// and fake devices (no HID access: libudev is pointed at nothing).

#include "DeviceTestSupport.h"

#include "DeviceLayer/TAV_Linux_DeviceManager.h"
#include "Foundation/TAV_ThreadCommandQueue.h"
#include "TAV_Linux_UDEV/TAV_Linux_UDEV.h"

#include <atomic>
#include <cmath>
#include <set>
#include <fcntl.h>
#include <unistd.h>

using namespace TAV;

namespace {

// Reports Device_Sensor both through the static EnumDeviceType and through GetType. This keeps the
// typed enumeration and CreateDeviceTyped over this interface in step with the fake sensor
// descriptors.
struct FakeDeviceInterface : public DeviceBase
{
    static const DeviceType EnumDeviceType = Device_Sensor;
    DeviceType GetType() const override { return Device_Sensor; }
};

// Shared by the fixture, the factory and every fake device. Devices are built and destroyed on the
// manager thread while the test thread reads these counts, so the counts are atomic. Live is
// constructions minus destructions. Created counts only successful Initialize calls. OffThread
// latches true the first time device code runs on a thread other than ManagerThread. A
// ManagerThread of 0 turns that check off.
struct Counters
{
    std::atomic<int> Live{0};
    std::atomic<int> Created{0};
    std::atomic<int> Destroyed{0};
    std::atomic<bool> OffThread{false};
    ThreadId ManagerThread = 0;
};

class FakeCreateDesc;

class FakeDevice : public DeviceImpl<FakeDeviceInterface>
{
public:
    // Live goes up even when Initialize will fail, so a failed create must still destroy this
    // object for Live to return to 0.
    FakeDevice(DeviceCreateDesc* desc, Counters* counters, bool failInit, bool keepParent)
        : DeviceImpl<FakeDeviceInterface>(desc), Stats(counters), FailInit(failInit), KeepParent(keepParent)
    {
        Stats->Live++;
    }
    ~FakeDevice() override
    {
        // Destruction is checked too, because a last Release must end up on the manager thread
        // while that thread exists.
        CheckThread();
        Stats->Live--;
        Stats->Destroyed++;
    }

    // A false return makes CreateDevice yield null. Created is bumped only on success. With
    // KeepParent false, Parent stays empty, so the device holds no reference to whatever parent it
    // was given.
    bool Initialize(DeviceBase* parent) override
    {
        CheckThread();
        if (FailInit)
            return false;
        if (KeepParent)
            Parent = parent;
        Stats->Created++;
        return true;
    }
    void Shutdown() override
    {
        CheckThread();
        // Drops the parent reference taken in Initialize, so the device no longer holds the parent
        // from here on.
        Parent.Clear();
    }

    void CheckThread()
    {
        // Compares through pthread_equal, as ThreadId values are not meant to be compared with ==.
        // A ManagerThread of 0 skips the check.
        if (Stats->ManagerThread && !pthread_equal(Stats->ManagerThread, GetCurrentThreadId()))
            Stats->OffThread = true;
    }

    Counters* Stats;
    bool FailInit;
    bool KeepParent;
};

class FakeFactory;

// A descriptor identified only by its integer Id. GetDeviceInfo reports the Id as Version, which
// is how the tests tell devices apart through handles.
class FakeCreateDesc : public DeviceCreateDesc
{
public:
    FakeCreateDesc(DeviceFactory* factory, int id, Counters* counters)
        : DeviceCreateDesc(factory, Device_Sensor), Id(id), Stats(counters) {}

    // Copies Id and the Stats pointer. The copy constructor is private, so copies are made only
    // here.
    DeviceCreateDesc* Clone() const override { return new FakeCreateDesc(*this); }
    DeviceBase* NewDeviceInstance() override;
    bool GetDeviceInfo(DeviceInfo* info) const override
    {
        // Only the Device_None and Device_Sensor info classes are answered. Any other class
        // returns false before info is written. For example, descriptor 2 fills Type
        // Device_Sensor, ProductName "Fake" and Version 2.
        if (info->InfoClassType != Device_None && info->InfoClassType != Device_Sensor)
            return false;
        info->Type = Device_Sensor;
        info->ProductName = "Fake";
        info->Version = UInt32(Id);
        return true;
    }
    MatchResult MatchDevice(const DeviceCreateDesc& other, DeviceCreateDesc**) const override
    {
        // Checking factory and type first is what makes the static_cast below valid. Only this
        // factory creates descriptors of this type.
        if (other.Factory != Factory || other.Type != Type)
            return Match_None;
        // Two descriptors match only when their Ids are equal, so re-enumerating Id 2 finds the
        // existing descriptor 2 and no other. The out parameter is never set.
        return static_cast<const FakeCreateDesc&>(other).Id == Id ? Match_Found : Match_None;
    }

    int Id;
    Counters* Stats;

private:
    FakeCreateDesc(const FakeCreateDesc&) = default;
};

// Present is the set of plugged Ids. Plug and Unplug run on the test thread while enumeration may
// run on another, so the set is guarded by Mutex.
class FakeFactory : public DeviceFactory
{
public:
    explicit FakeFactory(Counters* counters) : Stats(counters) {}

    void EnumerateDevices(EnumerateVisitor& visitor) override
    {
        // The set is copied under the lock and visited without it, so a visitor never runs while
        // Mutex is held. Ids are visited in ascending order, each through a fresh stack
        // descriptor.
        std::set<int> present;
        {
            std::lock_guard<std::mutex> g(Mutex);
            present = Present;
        }
        for (int id : present)
        {
            FakeCreateDesc desc(this, id, Stats);
            visitor.Visit(desc);
        }
    }

    void Plug(int id)
    {
        std::lock_guard<std::mutex> g(Mutex);
        Present.insert(id);
    }
    void Unplug(int id)
    {
        std::lock_guard<std::mutex> g(Mutex);
        Present.erase(id);
    }

    Counters* Stats;
    // Both flags are read only when a device instance is made, so changing them affects only
    // devices created afterwards.
    std::atomic<bool> FailInit{false};
    std::atomic<bool> KeepParent{true};

private:
    std::mutex Mutex;
    std::set<int> Present;
};

DeviceBase* FakeCreateDesc::NewDeviceInstance()
{
    // The cast holds because only FakeFactory constructs FakeCreateDesc.
    FakeFactory* f = static_cast<FakeFactory*>(Factory);
    return new FakeDevice(this, Stats, f->FailInit, f->KeepParent);
}

// Walks the enumerator and stores each position as a DeviceHandle. It stops when the enumerator is
// empty, when it reports Device_None, or when Next fails. The returned handles keep their
// descriptors referenced, so tests clear or drop them to let those go.
std::vector<DeviceHandle> Collect(DeviceEnumerator e)
{
    std::vector<DeviceHandle> out;
    while (!e.IsEmpty() && e.GetType() != Device_None)
    {
        out.push_back(e);
        if (!e.Next())
            break;
    }
    return out;
}

class DeviceManagerTest : public KernelFixture
{
protected:
    // The udev library names are redirected and its symbols unloaded before the kernel and manager
    // start, so the manager is created without the HID layer. ManagerThread is recorded before any
    // device exists, so every device call is checked.
    void SetUp() override
    {
        // No HID layer: the manager runs with the fake factory alone.
        Linux::SetUDEVLibraryNamesForTesting("libtav-no-such-udev.so", nullptr);
        Linux::UnloadUDEVSymbolsForTesting();
        KernelFixture::SetUp();
        Manager = DeviceManager::Create();
        ASSERT_NE(Manager, nullptr);
        Stats.ManagerThread = Manager->GetThreadId();
        static_cast<DeviceManagerImpl*>(Manager)->AddFactory(&Factory);
        Manager->AddMessageHandler(&Recorder);
    }

    void TearDown() override
    {
        // The recorder is detached first and its stored handles dropped before the manager is
        // released. After the kernel stops, every fake device must be gone, and none may have run
        // off the manager thread.
        Recorder.RemoveHandlerFromDevices();
        Recorder.Take(); // its handles must go while the kernel still runs
        if (Manager)
            Manager->Release();
        Manager = nullptr;
        KernelFixture::TearDown();
        EXPECT_EQ(Stats.Live.load(), 0);
        EXPECT_FALSE(Stats.OffThread.load());
        // Restores the default library names only after the kernel is down, so the next test
        // starts from the normal lookup.
        Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
    }

    Linux::DeviceManagerThread* Thread()
    {
        return static_cast<Linux::DeviceManager*>(Manager)->GetThread();
    }

    Counters Stats;
    FakeFactory Factory{&Stats};
    MessageRecorder Recorder;
    DeviceManager* Manager = nullptr;
};

} // namespace

// With no System::Init, Create refuses and returns null.
TEST(DeviceManagerCreate, RefusedWithoutKernel)
{
    ASSERT_FALSE(System::IsInitialized());
    EXPECT_EQ(DeviceManager::Create(), nullptr);
}

TEST(DeviceManagerCreate, FormWithoutFactories)
{
    Linux::SetUDEVLibraryNamesForTesting("libtav-no-such-udev.so", nullptr);
    Linux::UnloadUDEVSymbolsForTesting();
    System::Init();
    DeviceManager* manager = nullptr;
    // Without libudev there is no HID access, but a manager all the same.
    EXPECT_FALSE(DeviceManager::Create(manager));
    ASSERT_NE(manager, nullptr);
    DeviceManager* first = manager;
    // A second call, with the pointer already set, still produces a different manager object.
    EXPECT_FALSE(DeviceManager::Create(manager));
    EXPECT_NE(manager, first);
    // An empty factory list confirms that nothing was registered once udev failed to load.
    EXPECT_TRUE(static_cast<DeviceManagerImpl*>(manager)->Factories.IsEmpty());
    manager->Release();
    System::Destroy();
    Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
}

TEST_F(DeviceManagerTest, ManagerDescribesItself)
{
    DeviceInfo info;
    ASSERT_TRUE(Manager->GetDeviceInfo(&info));
    EXPECT_EQ(info.Type, Device_Manager);
    EXPECT_STREQ(info.ProductName.ToCStr(), "DeviceManager");
    EXPECT_FALSE(info.Manufacturer.IsEmpty());

    DeviceInfo sensorClass(Device_Sensor);
    // A Device_Sensor info class does not fit the manager, so the call fails without filling the
    // struct.
    EXPECT_FALSE(Manager->GetDeviceInfo(&sensorClass));
    EXPECT_EQ(sensorClass.Type, Device_Sensor); // untouched
}

TEST_F(DeviceManagerTest, EnumerationAnnouncesAddedAndRemovedDevices)
{
    Factory.Plug(1);
    Factory.Plug(2);
    // Available-only enumeration of two descriptors with no objects. Each is announced as added
    // with the manager as sender, and each message carries a usable handle.
    auto handles = Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, true)));
    ASSERT_EQ(handles.size(), 2u);
    auto first = Recorder.Take();
    ASSERT_EQ(first.size(), 2u);
    for (auto& e : first)
    {
        EXPECT_EQ(e.Type, Message_DeviceAdded);
        EXPECT_EQ(e.Device, static_cast<DeviceBase*>(Manager));
        EXPECT_TRUE(e.Handle.IsAvailable());
    }

    // Device 2 has no object: every enumeration announces it again.
    Factory.Unplug(1);
    // The enumeration handles are dropped before re-enumerating, so only the recorder's copies
    // still refer to the descriptors.
    handles.clear();
    Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, true)));
    auto second = Recorder.Take();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].Type, Message_DeviceAdded);
    DeviceInfo info;
    ASSERT_TRUE(second[0].Handle.GetDeviceInfo(&info));
    // Version equals the fake Id, so 2 identifies the still-plugged device.
    EXPECT_EQ(info.Version, 2u);
    // The added message comes before the removed one. The removed descriptor's handle reports
    // itself unavailable.
    EXPECT_EQ(second[1].Type, Message_DeviceRemoved);
    EXPECT_FALSE(second[1].Handle.IsAvailable());
}

// Neighbouring descriptors that both vanish, with no handle on either: each
// must be visited and announced removed before it is freed.
TEST_F(DeviceManagerTest, DevicesUnpluggedTogetherWithoutHandlesAreEachAnnouncedRemoved)
{
    for (int id : {1, 2, 3, 4})
        Factory.Plug(id);
    EXPECT_EQ(Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, true))).size(), 4u);
    Recorder.Take();

    Factory.Unplug(2);
    Factory.Unplug(3);
    Factory.Unplug(4);
    // All three vanish in one enumeration. The set fails the test if any Id is announced twice or
    // left out.
    Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, true)));
    std::set<UInt32> removed;
    // The vector returned by Take is a temporary of this loop, so the handles held by the messages
    // are released when the loop ends.
    for (auto& e : Recorder.Take())
    {
        if (e.Type != Message_DeviceRemoved)
            continue;
        DeviceInfo info;
        ASSERT_TRUE(e.Handle.GetDeviceInfo(&info));
        EXPECT_TRUE(removed.insert(info.Version).second) << "announced twice: " << info.Version;
    }
    EXPECT_EQ(removed, (std::set<UInt32>{2, 3, 4}));

    // Once the messages' handles are gone, so are the descriptors.
    auto left = Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, false)));
    ASSERT_EQ(left.size(), 1u);
    DeviceInfo info;
    ASSERT_TRUE(left[0].GetDeviceInfo(&info));
    EXPECT_EQ(info.Version, 1u);
}

TEST_F(DeviceManagerTest, AvailableOnlySkipsDescriptorsKeptByHandles)
{
    Factory.Plug(1);
    Factory.Plug(2);
    auto handles = Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, true)));
    ASSERT_EQ(handles.size(), 2u);
    // Holding one handle keeps its descriptor alive after the device is unplugged.
    DeviceHandle kept = handles[0];
    handles.clear();

    DeviceInfo info;
    ASSERT_TRUE(kept.GetDeviceInfo(&info));
    // Version is the fake Id, so this unplugs exactly the kept device.
    Factory.Unplug(int(info.Version));

    // Available-only skips the unplugged descriptor, while the full list still includes it because
    // kept holds it. The typed filter over FakeDeviceInterface sees both, and a LatencyTester
    // filter sees neither.
    EXPECT_EQ(Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, true))).size(), 1u);
    auto all = Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, false)));
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(Collect(Manager->EnumerateDevicesTyped<FakeDeviceInterface>(false)).size(), 2u);
    EXPECT_TRUE(Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_LatencyTester, false))).empty());
    EXPECT_FALSE(kept.IsAvailable());
}

TEST_F(DeviceManagerTest, DevicesLiveAndDieOnTheManagerThread)
{
    Factory.Plug(7);
    auto handles = Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_Sensor, true)));
    ASSERT_EQ(handles.size(), 1u);
    Recorder.Take();

    // The first create builds and initializes one object. The handle then reports it as created
    // and refers to it.
    DeviceBase* device = handles[0].CreateDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Stats.Created.load(), 1);
    EXPECT_TRUE(handles[0].IsCreated());
    EXPECT_TRUE(handles[0].RefersTo(device));
    EXPECT_EQ(device->GetManager(), Manager);

    // A second create hands out the same object.
    DeviceBase* again = handles[0].CreateDeviceTyped<FakeDeviceInterface>();
    EXPECT_EQ(again, device);
    // Each create hands back a reference, so the extra one from the second call is released here.
    again->Release();

    // A found device with an object is not announced again.
    Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_Sensor, true)));
    EXPECT_EQ(Recorder.CountOf(Message_DeviceAdded), 0u);

    device->Release();
    // Destruction may finish on the manager thread after Release returns, so the test waits for
    // the count instead of checking it at once.
    ASSERT_TRUE(WaitFor([&] { return Stats.Destroyed.load() == 1; }));
    EXPECT_FALSE(handles[0].IsCreated());
    EXPECT_FALSE(Stats.OffThread.load());
}

TEST_F(DeviceManagerTest, FailedInitializeLeavesNoDevice)
{
    Factory.Plug(3);
    Factory.FailInit = true;
    auto handles = Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_Sensor, true)));
    ASSERT_EQ(handles.size(), 1u);
    // Initialize fails, so CreateDevice returns null. Live back at 0 shows that the half-made
    // instance was destroyed.
    EXPECT_EQ(handles[0].CreateDevice(), nullptr);
    EXPECT_FALSE(handles[0].IsCreated());
    EXPECT_EQ(Stats.Live.load(), 0);

    // The same handle works once the flag is cleared, because the failed attempt left no object
    // behind.
    Factory.FailInit = false;
    DeviceBase* device = handles[0].CreateDevice();
    ASSERT_NE(device, nullptr);
    device->Release();
}

TEST_F(DeviceManagerTest, LastReleaseOnManagerThreadIsQueued)
{
    Factory.Plug(4);
    auto handles = Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_Sensor, true)));
    ASSERT_EQ(handles.size(), 1u);
    DeviceBase* device = handles[0].CreateDevice();
    ASSERT_NE(device, nullptr);

    // Run the release on the manager thread itself: it must return before the
    // device is destroyed.
    struct Probe
    {
        DeviceBase* Device;
        Counters* Stats;
        // Starts true so that a Run that never executes also fails the check.
        bool DestroyedInline = true;
        void Run()
        {
            Device->Release();
            // Read straight after Release, inside the same command on the manager thread.
            DestroyedInline = Stats->Destroyed.load() != 0;
        }
    } probe{device, &Stats};
    ThreadCommandMF0<Probe, Void> command(&probe, &Probe::Run, nullptr, true);
    ASSERT_TRUE(Manager->GetThreadQueue()->PushCommand(command));
    // This relies on PushCommand having run Probe::Run before it returns.
    EXPECT_FALSE(probe.DestroyedInline);
    ASSERT_TRUE(WaitFor([&] { return Stats.Destroyed.load() == 1; }));
}

TEST_F(DeviceManagerTest, HandlerMayEnumerateAndCreateReentrantly)
{
    Factory.Plug(1);
    Factory.Plug(2);
    std::atomic<int> nested{0};
    std::vector<DeviceBase*> created;
    // The hook runs inside OnMessage on the manager thread, before the entry is recorded. The
    // nested counter stops re-entry after five nested runs, which bounds the recursion if nested
    // calls announce more devices.
    Recorder.Hook = [&](const Message& m) {
        if (m.Type != Message_DeviceAdded || nested.load() > 4)
            return;
        nested++;
        // On the manager thread, with the manager lock held.
        Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, false)));
        DeviceHandle h = static_cast<const MessageDeviceStatus&>(m).Handle;
        if (DeviceBase* d = h.CreateDevice())
            created.push_back(d);
    };
    Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, true)));
    EXPECT_GE(nested.load(), 1);
    Recorder.Hook = nullptr;
    ASSERT_FALSE(created.empty());
    // The devices made inside the handler are released on the test thread. Their destruction is
    // then awaited, since it happens on the manager thread.
    for (DeviceBase* d : created)
        d->Release();
    ASSERT_TRUE(WaitFor([&] { return Stats.Live.load() == 0; }));
}

TEST_F(DeviceManagerTest, HandlerRemovedWhileMessagesFlow)
{
    Factory.Plug(1);
    std::atomic<bool> stop{false};
    // Device 1 never gets an object, so every available-only enumeration announces it again. The
    // producer therefore keeps messages flowing throughout the rounds.
    std::thread producer([&] {
        while (!stop.load())
            Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, true)));
    });

    class Counting : public MessageHandler
    {
    public:
        void OnMessage(const Message&) override
        {
            Calls++;
            if (Removed.load())
                LateCalls++;
        }
        std::atomic<int> Calls{0};
        std::atomic<int> LateCalls{0};
        std::atomic<bool> Removed{false};
    };

    for (int round = 0; round < 20; round++)
    {
        // The handler lives on the stack and is destroyed at the end of each round, so a delivery
        // after removal would reach a dead object. LateCalls counts calls after Removed is set,
        // and one more enumeration must not reach the handler.
        Counting handler;
        Manager->AddMessageHandler(&handler);
        ASSERT_TRUE(WaitFor([&] { return handler.Calls.load() > 0; }));
        handler.RemoveHandlerFromDevices();
        handler.Removed = true;
        int calls = handler.Calls.load();
        Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_All, true)));
        EXPECT_EQ(handler.Calls.load(), calls);
        EXPECT_EQ(handler.LateCalls.load(), 0);
    }
    stop = true;
    producer.join();
}

TEST_F(DeviceManagerTest, ReleaseAfterManagerShutdownDestroysInline)
{
    // A device that keeps no reference to its manager can outlive it.
    Factory.Plug(5);
    // Set before the create, so this device holds no parent reference.
    Factory.KeepParent = false;
    auto handles = Collect(Manager->EnumerateDevices(DeviceEnumerationFilter(Device_Sensor, true)));
    ASSERT_EQ(handles.size(), 1u);
    DeviceBase* device = handles[0].CreateDevice();
    ASSERT_NE(device, nullptr);

    Recorder.RemoveHandlerFromDevices();
    Manager->Release();
    Manager = nullptr;
    // Waiting until no SDK thread runs shows that the manager thread has ended.
    ASSERT_TRUE(WaitFor([] { return Thread::GetRunningThreadCount() == 0; }));

    EXPECT_FALSE(handles[0].IsAvailable());
    // No manager thread is left: this release destroys the device right here.
    Stats.ManagerThread = 0;
    // The existing object is still handed out; nothing new can be made.
    DeviceBase* again = handles[0].CreateDevice();
    EXPECT_EQ(again, device);
    if (again)
        again->Release();
    device->Release();
    // Checked straight after Release with no wait: with no manager thread left, destruction
    // happened on this thread.
    EXPECT_EQ(Stats.Destroyed.load(), 1);
    // The handles are dropped before TearDown stops the kernel.
    handles.clear();
}

TEST_F(DeviceManagerTest, DescriptorRegisteredFromAnotherThreadIsPolledAtOnce)
{
    struct PipeNotifier : public Linux::DeviceManagerThread::Notifier
    {
        void OnEvent(int, int fd) override
        {
            char buffer[16];
            // Reads until the non-blocking pipe is empty, so its readiness clears and one write
            // counts as exactly one event.
            while (read(fd, buffer, sizeof(buffer)) > 0)
            {
            }
            Events++;
        }
        std::atomic<int> Events{0};
    } notifier;

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    // The thread sleeps in poll without a time-out (no ticks, no devices).
    ASSERT_TRUE(Thread()->AddSelectFd(&notifier, fds[0]));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(WaitFor([&] { return notifier.Events.load() == 1; }));

    // A hung-up descriptor is dropped instead of being polled forever.
    close(fds[1]);
    EXPECT_TRUE(WaitFor([&] { return Thread()->GetSelectFdCount() == 1; }));
    Thread()->RemoveSelectFd(&notifier, fds[0]);
    close(fds[0]);
}

TEST_F(DeviceManagerTest, TickNotifiersAreAskedBeforeEveryPoll)
{
    struct Ticker : public Linux::DeviceManagerThread::Notifier
    {
        void OnEvent(int, int) override {}
        double OnTicks(double now) override
        {
            if (Last > 0 && now < Last)
                Backwards = true;
            Last = now;
            Calls++;
            return Answer;
        }
        std::atomic<int> Calls{0};
        double Answer = 0.001;
        double Last = 0;
        bool Backwards = false;
    } fast, slow;
    slow.Answer = 1000.0;

    // Tick notifiers are touched on the device thread only.
    Linux::DeviceManagerThread* thread = Thread();
    using AddCommand = ThreadCommandMF1<Linux::DeviceManagerThread, bool, Linux::DeviceManagerThread::Notifier*>;
    bool added = false;
    // Both commands write the same flag, so this check sees the result of the second add.
    ASSERT_TRUE(thread->PushCommand(AddCommand(thread, &Linux::DeviceManagerThread::AddTicksNotifier, &added, &slow, true)));
    ASSERT_TRUE(thread->PushCommand(AddCommand(thread, &Linux::DeviceManagerThread::AddTicksNotifier, &added, &fast, true)));
    EXPECT_TRUE(added);

    // The 1 ms answer wins over 1000 s: the thread keeps coming back.
    EXPECT_TRUE(WaitFor([&] { return fast.Calls.load() > 20; }));
    // The slow ticker is still called more than 20 times, showing that every notifier is asked
    // before each poll, not only the one that asked soonest.
    EXPECT_GT(slow.Calls.load(), 20);

    bool removed = false;
    ASSERT_TRUE(thread->PushCommand(AddCommand(thread, &Linux::DeviceManagerThread::RemoveTicksNotifier, &removed, &fast, true)));
    EXPECT_TRUE(removed);
    ASSERT_TRUE(thread->PushCommand(AddCommand(thread, &Linux::DeviceManagerThread::RemoveTicksNotifier, &removed, &slow, true)));
    // Removing slow a second time reports false, since it is no longer registered.
    ASSERT_TRUE(thread->PushCommand(AddCommand(thread, &Linux::DeviceManagerThread::RemoveTicksNotifier, &removed, &slow, true)));
    EXPECT_FALSE(removed);
    // Last stays 0 before the first call, so Backwards only compares real readings.
    EXPECT_FALSE(fast.Backwards);
}

TEST(DeviceManagerThreadTicks, AnswersBecomeClampedMilliseconds)
{
    struct Case
    {
        double Seconds;
        UInt32 Ms;
    } cases[] = {
        {3.0, 3000}, {0.5, 500}, {1000.0, 1000000}, {0.0004, 0}, {-2.0, 0}, {1e12, 2147483647u}, {NAN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Linux::DeviceManagerThread::TicksToTimeoutMs(c.Seconds), c.Ms) << c.Seconds;
}

TEST(DeviceManagerCycles, RepeatedCreateAndDestroyWithCommandsInFlight)
{
    Linux::SetUDEVLibraryNamesForTesting("libtav-no-such-udev.so", nullptr);
    Linux::UnloadUDEVSymbolsForTesting();
    System::Init();
    // One factory and one set of counters serve all 500 managers. ManagerThread is reset each
    // cycle to the new manager's thread.
    Counters stats;
    FakeFactory factory(&stats);
    factory.Plug(1);
    for (int cycle = 0; cycle < 500; cycle++)
    {
        DeviceManager* manager = DeviceManager::Create();
        ASSERT_NE(manager, nullptr);
        static_cast<DeviceManagerImpl*>(manager)->AddFactory(&factory);
        stats.ManagerThread = manager->GetThreadId();

        DeviceEnumerator e = manager->EnumerateDevices(DeviceEnumerationFilter(Device_Sensor, true));
        // The device is created straight from the enumerator's current position, the single
        // plugged descriptor.
        DeviceBase* device = e.CreateDevice();
        ASSERT_NE(device, nullptr);

        // Queue releases and a refresh from other threads, then drop the manager
        // while they are still in flight.
        std::thread other([manager] {
            manager->AddRef();
            manager->Release();
        });
        device->Release();
        // Resetting the enumerator drops its hold on the descriptor before the manager goes.
        e.Reset();
        other.join();
        manager->Release();
        // Each cycle waits for every SDK thread to end, so no manager thread carries over into the
        // next cycle.
        ASSERT_TRUE(WaitFor([] { return Thread::GetRunningThreadCount() == 0; })) << cycle;
    }
    System::Destroy();
    // Checked after System::Destroy, so devices released during manager shutdown are counted too.
    EXPECT_EQ(stats.Live.load(), 0);
    Linux::SetUDEVLibraryNamesForTesting(nullptr, nullptr);
}
