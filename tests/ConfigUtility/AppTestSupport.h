#pragma once
// Runs the real utility as a child process with its own HOME and service
// port, collects its output, and finds and closes its windows on the X display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
                Status = status;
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
            Status = status;
            Running = false;
        }
        JoinReaders();
    }

    bool Exited() const { return !Running && WIFEXITED(Status); }
    int ExitCode() const { return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }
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
    int Status = 0;
    std::mutex M;
    std::string StdOut, StdErr;
    std::vector<std::thread> Readers;
};

// The top-level windows that a process shows on the display.
class Display
{
public:
    Display() : Dpy(::XOpenDisplay(nullptr)) {}
    ~Display()
    {
        if (Dpy)
            ::XCloseDisplay(Dpy);
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool IsOpen() const { return Dpy != nullptr; }

    // Mapped windows of pid whose title is title.
    std::vector<Window> FindWindows(pid_t pid, const std::string& title)
    {
        std::vector<Window> found;
        if (Dpy)
            Walk(DefaultRootWindow(Dpy), pid, title, found);
        return found;
    }

    // Asks the window to close as a window manager would.
    void RequestClose(Window window)
    {
        XEvent event;
        std::memset(&event, 0, sizeof(event));
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = ::XInternAtom(Dpy, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(::XInternAtom(Dpy, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        ::XSendEvent(Dpy, window, False, NoEventMask, &event);
        ::XFlush(Dpy);
    }

private:
    static int IgnoreErrors(::Display*, XErrorEvent*) { return 0; }

    void Walk(Window window, pid_t pid, const std::string& title, std::vector<Window>& found)
    {
        // Windows may vanish while we look at them.
        XErrorHandler old = ::XSetErrorHandler(IgnoreErrors);
        if (Matches(window, pid, title))
            found.push_back(window);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        const bool listed = ::XQueryTree(Dpy, window, &root, &parent, &children, &count) != 0;
        ::XSync(Dpy, False);
        ::XSetErrorHandler(old);
        if (!listed)
            return;
        for (unsigned i = 0; i < count; ++i)
            Walk(children[i], pid, title, found);
        if (children)
            ::XFree(children);
    }

    bool Matches(Window window, pid_t pid, const std::string& title)
    {
        Atom pidAtom = ::XInternAtom(Dpy, "_NET_WM_PID", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (::XGetWindowProperty(Dpy, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                 &data) != Success || !data)
            return false;
        const long windowPid = items == 1 ? long(*reinterpret_cast<unsigned long*>(data)) : -1;
        ::XFree(data);
        if (windowPid != long(pid))
            return false;

        XWindowAttributes attributes;
        if (!::XGetWindowAttributes(Dpy, window, &attributes) || attributes.map_state != IsViewable)
            return false;

        Atom nameAtom = ::XInternAtom(Dpy, "_NET_WM_NAME", False);
        Atom utf8 = ::XInternAtom(Dpy, "UTF8_STRING", False);
        data = nullptr;
        if (::XGetWindowProperty(Dpy, window, nameAtom, 0, 256, False, utf8, &type, &format, &items, &after,
                                 &data) != Success || !data)
            return false;
        const std::string name(reinterpret_cast<char*>(data), items);
        ::XFree(data);
        return name == title;
    }

    ::Display* Dpy;
};

} // namespace AppTest
