#pragma once
// A log that keeps every formatted message with its type and thread, safe to
// write from any thread; optionally echoes each line to stdout.

#include "Foundation/TAV_Log.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace TAV {
namespace Test {

class CaptureLog : public Log
{
public:
    struct Entry
    {
        LogMessageType Type;
        std::string Text;
        pthread_t Thread;
    };

    explicit CaptureLog(bool echo = false) : Log(LogMask_All), Echo(echo) {}

    void WriteMessageV(LogMessageType type, const char* format, va_list args) override
    {
        char buffer[4096];
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(buffer, sizeof(buffer), format, copy);
        va_end(copy);
        std::lock_guard<std::mutex> g(M);
        Lines.push_back(Entry{type, buffer, pthread_self()});
        if (Echo)
            std::printf("[log %x] %s\n", unsigned(type), buffer);
    }

    bool Contains(const std::string& text) const { return Count(text) > 0; }

    // Lines containing text.
    int Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(M);
        int n = 0;
        for (const Entry& e : Lines)
            if (e.Text.find(text) != std::string::npos)
                ++n;
        return n;
    }

    bool HasExact(LogMessageType type, const std::string& text) const
    {
        std::lock_guard<std::mutex> g(M);
        for (const Entry& e : Lines)
            if (e.Type == type && e.Text == text)
                return true;
        return false;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> g(M);
        Lines.clear();
    }

    // Every message's text, and every message's type, in order.
    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> g(M);
        std::vector<std::string> out;
        for (const Entry& e : Lines)
            out.push_back(e.Text);
        return out;
    }
    std::vector<LogMessageType> Types() const
    {
        std::lock_guard<std::mutex> g(M);
        std::vector<LogMessageType> out;
        for (const Entry& e : Lines)
            out.push_back(e.Type);
        return out;
    }

    // The thread that logged the first line containing text (0 when none).
    pthread_t ThreadOf(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(M);
        for (const Entry& e : Lines)
            if (e.Text.find(text) != std::string::npos)
                return e.Thread;
        return pthread_t();
    }

private:
    const bool Echo;
    mutable std::mutex M;
    std::vector<Entry> Lines;
};

} // namespace Test
} // namespace TAV
