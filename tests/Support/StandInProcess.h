#pragma once
// Runs the stand-in tracking service as a separate process for one test:
// started with its own port, its output collected, stopped at the end.
// Once it has gone, the tracking segments a killed run could not remove
// are removed here: only names of its own, the prefix and a number.

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TAV_SERVICE_STANDIN_PATH
#error "TAV_SERVICE_STANDIN_PATH must name the stand-in executable"
#endif

namespace TAV {
namespace Test {

class StandInProcess
{
public:
    StandInProcess() = default;
    ~StandInProcess() { Stop(); }
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    // Starts the stand-in with --port (0 lets it choose) and the extra
    // arguments; true once it reported its listening port.
    bool Start(const std::vector<std::string>& extra = {}, unsigned short port = 0)
    {
        Stop();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> args = {TAV_SERVICE_STANDIN_PATH, "--port", std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        SegmentPrefix.clear();
        for (size_t i = 0; i + 1 < extra.size(); ++i)
            if (extra[i] == "--segment-prefix")
                SegmentPrefix = extra[i + 1];
        Pid = ::fork();
        if (Pid == 0)
        {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (SegmentPrefix.empty() && Pid > 0)
            SegmentPrefix = "TavStandIn_" + std::to_string(Pid) + "_";
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        ReadFd = fds[0];
        Exited = false;
        {
            // A restart must not find the last run's listening line.
            std::lock_guard<std::mutex> g(M);
            Output.clear();
        }
        Reader = std::thread([this] {
            for (;;)
            {
                pollfd p{ReadFd, POLLIN, 0};
                if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                    break;
                std::lock_guard<std::mutex> r(ReadMutex);
                if (!DrainPipe())
                    break;
            }
        });
        const std::string marker = "[StandIn] Listening on [::1]:";
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end)
        {
            {
                std::lock_guard<std::mutex> g(M);
                size_t at = Output.find(marker);
                if (at != std::string::npos && Output.find('\n', at) != std::string::npos)
                {
                    Port = static_cast<unsigned short>(std::stoi(Output.substr(at + marker.size())));
                    return true;
                }
            }
            if (HasExited(0))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // SIGTERM, then SIGKILL when it does not go within a few seconds.
    void Stop()
    {
        if (Pid > 0 && !Exited)
        {
            ::kill(Pid, SIGTERM);
            if (!HasExited(5000))
            {
                ::kill(Pid, SIGKILL);
                HasExited(-1);
            }
        }
        Finish();
    }

    // SIGSTOP, SIGCONT and the like; true when the process got it.
    bool Signal(int signalNumber) { return Pid > 0 && !Exited && ::kill(Pid, signalNumber) == 0; }

    void Kill()
    {
        if (Pid > 0 && !Exited)
        {
            ::kill(Pid, SIGKILL);
            HasExited(-1);
        }
        Finish();
    }

    // Waits up to limitMs (-1 without limit) for the process to end.
    bool HasExited(int limitMs)
    {
        if (Pid <= 0 || Exited)
            return true;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
        for (;;)
        {
            int status = 0;
            pid_t r = ::waitpid(Pid, &status, limitMs < 0 ? 0 : WNOHANG);
            if (r == Pid)
            {
                Exited = true;
                ExitStatus = status;
                return true;
            }
            if (limitMs >= 0 && std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // What the stand-in has written so far, up to this call: it writes a
    // call's line before its reply, so a caller holding the reply finds it.
    bool OutputContains(const std::string& text) { return GetOutput().find(text) != std::string::npos; }
    std::string GetOutput()
    {
        {
            std::lock_guard<std::mutex> r(ReadMutex);
            DrainPipe();
        }
        std::lock_guard<std::mutex> g(M);
        return Output;
    }
    int GetExitStatus() const { return ExitStatus; }
    // The process id while it runs, -1 otherwise.
    pid_t GetPid() const { return Exited ? -1 : Pid; }

    unsigned short Port = 0;

private:
    // Appends what the pipe holds now; false at its end (or with no pipe).
    // Called under ReadMutex, so the reader thread never holds bytes it has
    // read but not yet appended while another thread looks.
    bool DrainPipe()
    {
        if (ReadFd < 0)
            return false;
        char buf[4096];
        for (;;)
        {
            const ssize_t n = ::read(ReadFd, buf, sizeof(buf));
            if (n > 0)
            {
                std::lock_guard<std::mutex> g(M);
                Output.append(buf, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && errno == EAGAIN;
        }
    }

    void Finish()
    {
        if (Reader.joinable())
            Reader.join();
        if (Exited)
            RemoveLeftSegments();
        std::lock_guard<std::mutex> r(ReadMutex);
        if (ReadFd >= 0)
            ::close(ReadFd);
        ReadFd = -1;
        Pid = -1;
    }

    // "<prefix><number>_Hmd" and "<prefix><number>_Camera", as the stand-in names them.
    static bool IsSegmentOf(const std::string& prefix, const std::string& name)
    {
        if (name.compare(0, prefix.size(), prefix) != 0)
            return false;
        const size_t number = prefix.size();
        size_t at = number;
        while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])))
            ++at;
        const std::string rest = name.substr(at);
        return at > number && (rest == "_Hmd" || rest == "_Camera");
    }

    void RemoveLeftSegments()
    {
        if (SegmentPrefix.empty() || SegmentPrefix.find('/') != std::string::npos)
            return;
        DIR* dir = ::opendir("/dev/shm");
        if (!dir)
            return;
        std::vector<std::string> left;
        while (const dirent* entry = ::readdir(dir))
            if (IsSegmentOf(SegmentPrefix, entry->d_name))
                left.push_back(entry->d_name);
        ::closedir(dir);
        for (const std::string& name : left)
            ::shm_unlink(("/" + name).c_str());
        SegmentPrefix.clear();
    }

    pid_t Pid = -1;
    bool Exited = true;
    int ExitStatus = 0;
    int ReadFd = -1;
    std::thread Reader;
    std::mutex ReadMutex; // one reader of the pipe at a time
    std::mutex M;         // guards Output
    std::string Output;
    std::string SegmentPrefix; // of the run that was started last
};

} // namespace Test
} // namespace TAV
