#pragma once
// Runs the real utility as a child process with its own HOME and service
// port, collects its output, and finds and closes its windows on the X display.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace AppTest {

inline bool WaitFor(const std::function<bool()>& condition, int limitMs, int stepMs = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

// A fresh folder used as HOME, removed with everything in it.
class TempHome
{
public:
    TempHome()
    {
        char pattern[] = "/tmp/tav-app-XXXXXX";
        if (::mkdtemp(pattern))
            Path = pattern;
    }
    ~TempHome()
    {
        if (!Path.empty())
            ::nftw(Path.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    std::string Path;

private:
    static int Remove(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
};

// A loopback port on which nothing listens (bound once, then released).
inline unsigned short UnusedPort()
{
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof(address);
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin6_port);
    ::close(fd);
    return port;
}

// A window-request key that no utility outside this test process uses: a
// new one at each call. The utility reads it from TAVRIN_WINDOW_REQUEST_KEY.
inline std::string OwnWindowRequestKey()
{
    static int next = 0;
    return "{TavTest-WindowRequest-" + std::to_string(::getpid()) + "-" + std::to_string(++next) + "}";
}

inline bool IsDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One run of a program; stdout and stderr are collected separately.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // env entries "NAME=value" are added to (or replace in) this process's environment.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(err, O_CLOEXEC) != 0)
            return false;
        Pid = ::fork();
        if (Pid < 0)
            return false;
        if (Pid == 0)
        {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (const std::string& e : env)
            {
                const size_t eq = e.find('=');
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            std::vector<char*> argv;
            std::vector<std::string> copy = args;
            for (std::string& a : copy)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        Running = true;
        Readers.emplace_back([this, fd = out[0]] { Drain(fd, StdOut); });
        Readers.emplace_back([this, fd = err[0]] { Drain(fd, StdErr); });
        return true;
    }

    // True once the process has ended (within limitMs); the status is kept.
    bool Wait(int limitMs)
    {
        if (!Running)
            return true;
        const bool ended = WaitFor([this] {
            int status = 0;
            if (::waitpid(Pid, &status, WNOHANG) == Pid)
            {
                ExitStatus = status;
                Running = false;
                return true;
            }
            return false;
        }, limitMs, 10);
        if (ended)
            JoinReaders();
        return ended;
    }

    void Kill()
    {
        if (Running)
        {
            ::kill(Pid, SIGKILL);
            int status = 0;
            ::waitpid(Pid, &status, 0);
            ExitStatus = status;
            Running = false;
        }
        JoinReaders();
    }

    bool Exited() const { return !Running && WIFEXITED(ExitStatus); }
    int ExitCode() const { return WIFEXITED(ExitStatus) ? WEXITSTATUS(ExitStatus) : -1; }
    pid_t GetPid() const { return Pid; }
    bool IsRunning() const { return Running; }

    std::string Out()
    {
        std::lock_guard<std::mutex> g(M);
        return StdOut;
    }
    std::string Err()
    {
        std::lock_guard<std::mutex> g(M);
        return StdErr;
    }

private:
    void Drain(int fd, std::string& into)
    {
        char buf[4096];
        for (;;)
        {
            const ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> g(M);
            into.append(buf, size_t(n));
        }
        ::close(fd);
    }
    void JoinReaders()
    {
        for (std::thread& t : Readers)
            if (t.joinable())
                t.join();
        Readers.clear();
    }

    pid_t Pid = -1;
    bool Running = false;
    int ExitStatus = 0;
    std::mutex M;
    std::string StdOut, StdErr;
    std::vector<std::thread> Readers;
};

// The top-level windows that a process shows on the X display (X11 stays
// out of this header: its macros clash with Qt and the standard library).
class Display
{
public:
    using WindowId = unsigned long;

    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool IsOpen() const { return Connection != nullptr; }
    // Mapped windows of pid whose title is title.
    std::vector<WindowId> FindWindows(pid_t pid, const std::string& title);
    // Asks the window to close as a window manager would.
    void RequestClose(WindowId window);

private:
    void* Connection;
};

} // namespace AppTest
