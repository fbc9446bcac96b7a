#pragma once
// Waiting on another thread or process: polls a condition every millisecond
// up to a generous limit that only keeps a broken build from hanging; never
// a measure of speed.

#include <chrono>
#include <functional>
#include <thread>

namespace TAV {
namespace Test {

inline bool WaitFor(const std::function<bool()>& condition, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

} // namespace Test
} // namespace TAV
