#pragma once
// Callbacks through which a session reports what happens to its connections.
// The defaults fold the fine-grained events into OnConnected/OnDisconnected.

#include "Foundation/TAV_Types.h"
#include "Foundation/TAV_RefCount.h"

namespace TAV { namespace Net {

class Connection;
class Session;

struct ReceivePayload
{
    Ptr<Connection> pConnection;
    const UInt8*    pData = nullptr; // valid only during the call
    SInt32          Bytes = 0;
};

class SessionListener
{
public:
    virtual ~SessionListener() {}

    // A listener that sets *result below 2 consumes the packet.
    virtual void OnReceive(ReceivePayload* payload, int* result) { (void)payload; (void)result; }
    virtual void OnDisconnected(Connection* connection) = 0;
    virtual void OnConnected(Connection* connection) = 0;
    virtual void OnIncomingAuthorized(Connection* connection) { OnConnected(connection); }
    virtual void OnOutgoingAuthorized(Connection* connection) { OnConnected(connection); }
    virtual void OnConnectFailed(Connection* connection) { OnDisconnected(connection); }
    virtual void OnRejected(Connection* connection) { OnConnectFailed(connection); }
    virtual void OnHandshakeLost(Connection* connection) { OnConnectFailed(connection); }
    virtual void OnAttached(Session* session) { (void)session; }
    virtual void OnDetached(Session* session) { (void)session; }
};

}} // namespace TAV::Net
