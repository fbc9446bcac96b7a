// Answers the service client's remote calls with arbitrary reply arguments.
// A service played in this process accepts the client's connection over
// [::1] and answers every call with the input's bytes; the first byte picks
// the client operation. What the client returns stays within what it
// promises its callers.

#include "FuzzSupport.h"

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"
#include "ServiceLink/TAV_NetClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace TAV;
using Bytes = std::vector<uint8_t>;

using TAVFuzz::Check;

namespace {

// Loops until the whole buffer is written, since send may write only part of it. MSG_NOSIGNAL
// turns a closed peer into an error return rather than a SIGPIPE that would end the fuzzing
// process.
bool SendAll(int fd, const Bytes& b)
{
    size_t done = 0;
    while (done < b.size())
    {
        const ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads exactly n bytes, advancing past partial reads; a closed peer (recv returns 0) or an error
// gives false.
bool ReceiveAll(int fd, uint8_t* p, size_t n)
{
    while (n)
    {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

// One frame: a 4-byte little-endian length, then the payload.
bool ReceiveFrame(int fd, Bytes& payload)
{
    uint8_t prefix[4];
    if (!ReceiveAll(fd, prefix, 4))
        return false;
    // Little-endian: prefix bytes 05 01 00 00 give 5 + 256 = 261.
    const size_t n = size_t(prefix[0]) | (size_t(prefix[1]) << 8) | (size_t(prefix[2]) << 16) | (size_t(prefix[3]) << 24);
    // Lengths above 1 MiB are refused before resizing, which ends that connection instead of
    // allocating for a bogus length.
    if (n > (1u << 20))
        return false;
    payload.resize(n);
    // A zero-length frame is complete without a further read.
    return n == 0 || ReceiveAll(fd, payload.data(), n);
}

bool SendFrame(int fd, const Bytes& payload)
{
    const size_t n = payload.size();
    Bytes f = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    f.insert(f.end(), payload.begin(), payload.end());
    return SendAll(fd, f);
}

// A 2-byte big-endian tag length (19, so 00 13), the tag, then ten big-endian 16-bit words: 41
// bytes in all.
Bytes Handshake()
{
    const std::string tag = "TavrinVR_Authorized";
    Bytes b = {uint8_t(tag.size() >> 8), uint8_t(tag.size())};
    b.insert(b.end(), tag.begin(), tag.end());
    for (unsigned w : {1u, 3u, 0u, 0u, 5u, 0u, 0u, 1u, 0u, 0u})
    {
        b.push_back(uint8_t(w >> 8));
        b.push_back(uint8_t(w));
    }
    return b;
}

// The far side: completes the handshake on every connection and answers
// each call with the current reply; signals get no answer.
class PlayedService
{
public:
    // The address is zeroed, so the port is 0 and the kernel picks a free one, read back through
    // getsockname. The serving thread is detached and runs for the life of the process.
    PlayedService()
    {
        Listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a;
        std::memset(&a, 0, sizeof(a));
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        Check(::bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0);
        Check(::listen(Listener, 4) == 0);
        socklen_t len = sizeof(a);
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin6_port);
        std::thread([this] { Serve(); }).detach();
    }

    // Locked because the serving thread copies Reply while the fuzz thread replaces it.
    void SetReply(const Bytes& reply)
    {
        std::lock_guard<std::mutex> g(Mutex);
        Reply = reply;
    }

    unsigned short Port = 0;

private:
    void Serve()
    {
        for (;;)
        {
            // A failed accept is retried, so the thread keeps listening.
            const int fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Without TCP_NODELAY, the small reply frames could wait to be combined with later
            // data and slow every call.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            Bytes request;
            // The client's first frame is taken unread and answered with the handshake; only then
            // are requests served.
            if (ReceiveFrame(fd, request) && SendFrame(fd, Handshake()))
                while (ReceiveFrame(fd, request))
                {
                    // Requests that do not start with bytes 0, 1 get no answer.
                    if (request.size() < 2 || request[0] != 0 || request[1] != 1)
                        continue;
                    Bytes answer;
                    {
                        std::lock_guard<std::mutex> g(Mutex);
                        // Copied under the lock so the send happens without holding the mutex.
                        answer = Reply;
                    }
                    if (!SendFrame(fd, answer))
                        break;
                }
            ::close(fd);
        }
    }

    int Listener = -1;
    std::mutex Mutex;
    Bytes Reply;
};

PlayedService* Service_ = nullptr;
Service::NetClient* Client = nullptr;

void RunOperation(int op)
{
    Service::NetClient& c = *Client;
    // op runs from 0 to 17: cases 0 to 16 are listed and 17 falls to the default.
    switch (op)
    {
    case 0: Check(c.GetStringValue(-1, "Key", "fallback") != nullptr); break;
    case 1: c.GetBoolValue(0, "Key", true); break;
    case 2: c.GetIntValue(0, "Key", 7); break;
    case 3: c.GetNumberValue(0, "Key", 1.5); break;
    case 4:
    {
        double values[4] = {0, 0, 0, 0};
        const int n = c.GetNumberValues(0, "Key", values, 4);
        // The count must stay within the four slots offered.
        Check(n >= 0 && n <= 4);
        break;
    }
    case 5: c.Hmd_Detect(); break;
    case 6:
    {
        // Segment names are passed on as the service gave them; the HMD state
        // checks them before it maps anything.
        Service::HmdCreateInfo info;
        c.Hmd_Create(0, &info);
        break;
    }
    case 7: Check(c.Hmd_GetLastError(0) != nullptr); break;
    case 8:
    {
        HMDInfo info;
        c.Hmd_GetHmdInfo(0, &info);
        break;
    }
    case 9: c.Hmd_GetEnabledCaps(0); break;
    case 10: c.Hmd_SetEnabledCaps(0, 0x30); break;
    case 11: c.Hmd_ConfigureTracking(0, 0x7, 0x1); break;
    case 12:
    {
        uint8_t rgb[3];
        c.LatencyUtil_ProcessInputs(rgb);
        break;
    }
    case 13: c.LatencyUtil_GetResultsString(); break;
    case 14:
    {
        bool installed = false, compat = false, hide = false;
        c.GetDriverMode(installed, compat, hide);
        break;
    }
    case 15: c.SetDriverMode(true, false); break;
    case 16: c.Hmd_AttachToWindow(0, nullptr); break;
    default: c.Hmd_Release(0); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TAVFuzz::StartKernel();
    Service_ = new PlayedService();
    Service::NetClient::SetServicePort(Service_->Port);
    Client = Service::NetClient::GetInstance();
    // Each later input depends on a live connection to the played service, so setup aborts without
    // one.
    Check(Client && Client->Connect(true) && Client->IsConnected(false, false));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Byte 0: the operation; byte 1: a result or a no-handler answer.
    const int op = data[0] % 18;
    // The reply starts with 0, then 3 when byte 1 is odd and 2 when it is even; bytes from 2 on
    // follow. Input 05 07 AA gives op 5 and reply 00 03 AA.
    Bytes reply = {0, uint8_t((data[1] & 1) ? 3 : 2)};
    reply.insert(reply.end(), data + 2, data + size);
    // Set before the call, so the service answers this call with these bytes.
    Service_->SetReply(reply);
    RunOperation(op);
    return 0;
}
