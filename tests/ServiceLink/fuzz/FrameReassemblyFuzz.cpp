// Feeds arbitrary byte streams, cut into arbitrary pieces, to the frame
// reassembler and checks every delivered payload against a straightforward
// model of the framing.

#include "ServiceLink/TAV_PacketizedSocket.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace TAV;
using namespace TAV::Net;

namespace {

class QuietLog : public Log
{
public:
    void WriteMessageV(LogMessageType, const char*, va_list) override {}
};

struct Collector : SocketEvent_TCP
{
    std::vector<std::vector<uint8_t>> Frames;
    void OnSocketData(TCPSocket*, const UInt8* data, int count) override
    {
        if (count < 0)
            std::abort();
        Frames.emplace_back(data, data + count);
    }
};

// What the framing must deliver for a stream: whole frames until the first
// incomplete one or the first length above the limit.
std::vector<std::vector<uint8_t>> Model(const std::vector<uint8_t>& s, bool* error)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    *error = false;
    while (s.size() - at >= 4)
    {
        const uint64_t n = uint64_t(s[at]) | (uint64_t(s[at + 1]) << 8) | (uint64_t(s[at + 2]) << 16) | (uint64_t(s[at + 3]) << 24);
        if (n > PacketizedTCPSocket::MaxFrameBytes)
        {
            *error = true;
            break;
        }
        if (s.size() - at < n + 4)
            break;
        frames.emplace_back(s.begin() + long(at + 4), s.begin() + long(at + 4 + n));
        at += 4 + size_t(n);
    }
    return frames;
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static QuietLog log;
    System::Init(&log, DefaultAllocator::InitInstance());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: how many cut points follow (each one byte, a chunk size).
    const size_t cuts = data[0] % 8;
    if (size < 1 + cuts)
        return 0;
    std::vector<uint8_t> stream(data + 1 + cuts, data + size);

    Ptr<PacketizedTCPSocket> socket = *new PacketizedTCPSocket();
    Collector c;
    size_t at = 0;
    for (size_t i = 0; i <= cuts && at < stream.size(); ++i)
    {
        size_t n = i < cuts ? size_t(data[1 + i]) : stream.size() - at;
        if (n > stream.size() - at)
            n = stream.size() - at;
        // Each piece lives in its own heap block so reads past it are caught.
        std::vector<uint8_t> piece(stream.begin() + long(at), stream.begin() + long(at + n));
        if (!piece.empty())
            socket->OnReceived(&c, piece.data(), int(piece.size()));
        at += n;
    }
    if (at < stream.size())
    {
        std::vector<uint8_t> rest(stream.begin() + long(at), stream.end());
        socket->OnReceived(&c, rest.data(), int(rest.size()));
    }

    bool error = false;
    const auto expected = Model(stream, &error);
    if (c.Frames != expected || socket->HasProtocolError() != error)
        std::abort();
    return 0;
}
