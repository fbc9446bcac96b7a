#pragma once
// Hand-made EDID blocks and a private X server for the display tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

namespace DisplayTest {

// A valid EDID 1.3 base block: digital input, 126 x 71 mm, one detailed
// timing 1920x1080, a monitor-name and a serial descriptor.
inline std::vector<uint8_t> MakeBaseBlock(const char maker[3] = "TAV", int productCode = 0x0003)
{
    std::vector<uint8_t> b(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(b.data(), header, 8);
    const unsigned m = ((unsigned(maker[0] - 64) & 0x1F) << 10) |
                       ((unsigned(maker[1] - 64) & 0x1F) << 5) | (unsigned(maker[2] - 64) & 0x1F);
    b[8] = uint8_t(m >> 8);
    b[9] = uint8_t(m & 0xFF);
    b[10] = uint8_t(productCode & 0xFF);
    b[11] = uint8_t(productCode >> 8);
    b[12] = 0x78; b[13] = 0x56; b[14] = 0x34; b[15] = 0x12; // serial 0x12345678
    b[16] = 12;   // week
    b[17] = 24;   // 2014
    b[18] = 1; b[19] = 3;
    b[20] = 0x80 | (2 << 4) | 5;  // digital, 8 bits, interface 5
    b[21] = 13; b[22] = 7;        // cm
    b[23] = 120;                  // gamma 2.2
    b[24] = 0x80 | 0x08 | 0x02;   // standby, YCrCb 4:4:4, preferred timing
    // Established 640x480@60 (byte 35 bit 5) and 1152x870 (byte 37 bit 7),
    // plus a manufacturer bit of byte 37 that has no standard mode.
    b[35] = 0x20; b[36] = 0x00; b[37] = 0x81;
    // Standard timings: 1920x1080@60 first, the rest unused (1, 1).
    b[38] = 0xD1; b[39] = 0xC0;
    for (int i = 1; i < 8; ++i) { b[38 + 2 * i] = 1; b[39 + 2 * i] = 1; }
    // Detailed timing: 148.5 MHz, 1920 + 280, 1080 + 45.
    uint8_t* d = &b[54];
    d[0] = 0x02; d[1] = 0x3A;                  // 14850 * 10 kHz
    d[2] = 0x80; d[3] = 0x18; d[4] = 0x71;     // 0x780, 0x118
    d[5] = 0x38; d[6] = 0x2D; d[7] = 0x40;     // 0x438, 0x2D
    d[8] = 88; d[9] = 44; d[10] = 0x45; d[11] = 0x00;
    d[12] = 0x7E; d[13] = 0x47; d[14] = 0x00;  // 126 x 71 mm
    d[17] = 0x1E;
    // Monitor name.
    uint8_t* n = &b[72];
    n[3] = 0xFC;
    std::memcpy(n + 5, "Tavrin HMD\n  ", 13);
    // Serial text with a NUL inside.
    uint8_t* s = &b[90];
    s[3] = 0xFF;
    std::memcpy(s + 5, "AB\0CD\n       ", 13);
    // Text descriptor filling all 13 bytes.
    uint8_t* t = &b[108];
    t[3] = 0xFE;
    std::memcpy(t + 5, "0123456789ABC", 13);
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += b[i];
    b[127] = uint8_t((256 - (sum & 0xFF)) & 0xFF);
    return b;
}

// An Xvfb of our own, so tests that change output properties never disturb
// other tests on the shared server.
class PrivateXServer
{
public:
    PrivateXServer() = default;
    ~PrivateXServer() { Stop(); }

    bool Start(const char* screen = "1280x1024x24")
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        Pid = ::fork();
        if (Pid == 0)
        {
            ::dup2(fds[1], 3);
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0)
            {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                     "-screen", "0", screen, (char*)nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string text;
        for (;;)
        {
            pollfd p = {fds[0], POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                break;
            char c;
            if (::read(fds[0], &c, 1) != 1)
                break;
            if (c == '\n')
                break;
            text += c;
        }
        ::close(fds[0]);
        if (text.empty())
        {
            Stop();
            return false;
        }
        Name = ":" + text;
        return true;
    }

    void Stop()
    {
        if (Pid > 0)
        {
            ::kill(Pid, SIGTERM);
            int status = 0;
            ::waitpid(Pid, &status, 0);
        }
        Pid = -1;
    }

    const std::string& DisplayName() const { return Name; }

private:
    pid_t Pid = -1;
    std::string Name;
};

} // namespace DisplayTest
