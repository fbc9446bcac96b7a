#pragma once
// Shared set-up of the C API tests: HOME in a fresh folder (the profile store
// never sees the real user's files), the service port, and clean shutdown.

#include "HmdRuntime/TAV_CAPI.h"

#include "ServiceLink/TAV_NetClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ftw.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace CapiTest {

// A loopback port nobody listens on (bound and released at once).
inline unsigned short UnusedPort()
{
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr = {};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = 0;
    socklen_t len = sizeof(addr);
    unsigned short port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin6_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// How often what occurs in text (a service's output, a collected log).
inline int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Polls until the condition holds or the (generous) limit passes.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class CapiFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tav-capi-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Home = pattern;
        if (const char* old = std::getenv("HOME"))
        {
            HadHome = true;
            OldHome = old;
        }
        ::setenv("HOME", Home.c_str(), 1);
    }

    void TearDown() override
    {
        tav_Shutdown();
        TAV::Service::NetClient::SetServicePort(TAV::Service::NetClient::DefaultServicePort);
        if (HadHome)
            ::setenv("HOME", OldHome.c_str(), 1);
        else
            ::unsetenv("HOME");
        ::nftw(Home.c_str(),
               [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
               16, FTW_DEPTH | FTW_PHYS);
    }

    static tavInitParams Params(uint32_t flags, uint32_t timeoutMs = 0)
    {
        tavInitParams p = {};
        p.InitFlags = flags;
        p.ServiceTimeoutMs = timeoutMs;
        return p;
    }

    std::string Home;
    std::string OldHome;
    bool HadHome = false;
};

} // namespace CapiTest
