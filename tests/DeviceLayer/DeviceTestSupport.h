#pragma once
// Shared helpers of the device-layer tests: a kernel that lives for one
// test, a message recorder, and waiting for a condition without timing asserts.

#include "DeviceLayer/TAV_Device.h"
#include "DeviceLayer/TAV_DeviceImpl.h"
#include "Foundation/TAV_System.h"
#include "Foundation/TAV_Thread.h"
#include "Support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Polls a condition; the generous limit only keeps a broken build from hanging.
inline bool WaitFor(const std::function<bool()>& condition, int seconds = 20)
{
    return TAV::Test::WaitFor(condition, seconds * 1000);
}

// Records every message it receives.
class MessageRecorder : public TAV::MessageHandler
{
public:
    struct Entry
    {
        TAV::MessageType Type;
        TAV::DeviceBase* Device;
        TAV::DeviceHandle Handle;
    };

    void OnMessage(const TAV::Message& message) override
    {
        Entry e{message.Type, message.pDevice, TAV::DeviceHandle()};
        if (message.Type == TAV::Message_DeviceAdded || message.Type == TAV::Message_DeviceRemoved)
            e.Handle = static_cast<const TAV::MessageDeviceStatus&>(message).Handle;
        if (Hook)
            Hook(message);
        std::lock_guard<std::mutex> g(Mutex);
        Entries.push_back(e);
    }

    std::vector<Entry> Take()
    {
        std::lock_guard<std::mutex> g(Mutex);
        std::vector<Entry> out;
        out.swap(Entries);
        return out;
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> g(Mutex);
        return Entries.size();
    }

    size_t CountOf(TAV::MessageType type)
    {
        std::lock_guard<std::mutex> g(Mutex);
        size_t n = 0;
        for (auto& e : Entries)
            n += e.Type == type;
        return n;
    }

    std::function<void(const TAV::Message&)> Hook;

private:
    std::mutex Mutex;
    std::vector<Entry> Entries;
};

// The kernel for one test; its end waits for every SDK thread.
class KernelFixture : public ::testing::Test
{
protected:
    void SetUp() override { TAV::System::Init(); }
    void TearDown() override
    {
        TAV::System::Destroy();
        EXPECT_EQ(TAV::Thread::GetRunningThreadCount(), 0u);
    }
};
