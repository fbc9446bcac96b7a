// Reads arbitrary bytes with arbitrary sequences of bit-stream reads and
// through the record readers that parse received packets; nothing may read
// outside the bytes or move past their end.

#include "ServiceLink/TAV_BitStream.h"
#include "ServiceLink/TAV_NetSessionCommon.h"
#include "ServiceLink/TAV_Session.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace TAV;
using namespace TAV::Net;

namespace {

class QuietLog : public Log
{
public:
    void WriteMessageV(LogMessageType, const char*, va_list) override {}
};

void Check(const BitStream& s)
{
    if (s.GetReadOffset() > s.GetBitsWritten())
        std::abort();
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
    // First byte: number of operations taken from the following bytes; the
    // rest is the stream, copied so that reads past it are caught.
    const size_t ops = data[0] % 32;
    if (size < 1 + ops)
        return 0;
    std::vector<uint8_t> bytes(data + 1 + ops, data + size);
    BitStream s(bytes.data(), UInt32(bytes.size()), false);

    for (size_t i = 0; i < ops; ++i)
    {
        const uint8_t op = data[1 + i];
        switch (op % 12)
        {
        case 0: { UInt8 b[9]; s.ReadBits(b, (op >> 4) + 1u, (op & 0x10) != 0); break; }
        case 1: { UInt8 v; s.Read(v); break; }
        case 2: { UInt16 v; s.Read(v); break; }
        case 3: { UInt32 v; s.Read(v); break; }
        case 4: { UInt64 v; s.Read(v); break; }
        case 5: { double v; s.Read(v); break; }
        case 6: { float v; s.Read(v); break; }
        case 7: { String t; s.ReadString(t); break; }
        case 8: s.SkipBytes(int(op >> 4) - 2); break;
        case 9: s.AlignReadToByte(); break;
        case 10: { BitStream copy; copy.AppendBits(s, op); Check(copy); break; }
        default: { UInt8 b[40]; s.ReadBits(b, unsigned(op) + 60u, true); break; }
        }
        Check(s);
    }

    BitStream h(bytes.data(), UInt32(bytes.size()), false);
    HelloMessage hello;
    hello.Serialize(false, h);
    Check(h);

    BitStream i(bytes.data(), UInt32(bytes.size()), false);
    HMDInfo info;
    Service::NetSessionCommon::StreamHMDInfo(i, info, false);
    Check(i);
    return 0;
}
