// Feeds arbitrary packets to the service client's remote-call plug-in, as
// the session hands them over once framed: calls, replies nobody waits for
// and pushed notifications, which reach the client's own decoders.

#include "FuzzSupport.h"

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"
#include "ServiceLink/TAV_NetClient.h"
#include "ServiceLink/TAV_RPC1.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace TAV;

namespace {

Service::NetClient* Client = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TAVFuzz::StartKernel();
    // Nothing listens there: the client stays without a connection.
    Service::NetClient::SetServicePort(1);
    Client = Service::NetClient::GetInstance();
    return Client ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly sized, so a read past the packet is caught.
    const std::vector<uint8_t> packet(data, data + size);
    Net::ReceivePayload payload;
    payload.pData = packet.empty() ? nullptr : packet.data();
    payload.Bytes = SInt32(packet.size());
    int result = 0;
    Client->GetRPC()->OnReceive(&payload, &result);
    // What the notifications set is read back as the application would.
    (void)Client->IsLatencyTesterAvailable();
    return 0;
}
