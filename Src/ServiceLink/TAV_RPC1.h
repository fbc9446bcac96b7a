#pragma once
// Session plug-ins. RPC1 turns the packets of an authorised connection into
// named blocking calls, their results and one-way signals:
//   [0][kind] kind 0 signal, 1 call: [u16 name length][name][arguments]
//             kind 2 no-handler reply, kind 3 result reply: [result bits]

#include "ServiceLink/TAV_Session.h"
#include "Foundation/TAV_Callbacks.h"
#include "Foundation/TAV_Hash.h"
#include "Foundation/TAV_Mutex.h"
#include "Foundation/TAV_WaitCondition.h"

namespace TAV { namespace Net { namespace Plugins {

// Base of every session plug-in: remembers the session it is attached to.
class NetworkPlugin : public SessionListener
{
public:
    NetworkPlugin() : pSession(nullptr) {}

    void OnAttached(Session* session) override;
    void OnDetached(Session* session) override;
    Session* GetPluginSession() const { return pSession; }

protected:
    Session* pSession;
};

typedef Delegate2<void, BitStream*, ReceivePayload*> SignalDelegate;
typedef CallbackListener<SignalDelegate>             SignalListener;
typedef FloatingCallbackEmitter<SignalDelegate>      SignalEmitter;

// A call handler: reads the arguments from the input stream, writes the
// result bits into the output stream.
struct BlockingHandler
{
    void* Object = nullptr;
    void (*Function)(void* object, BitStream* input, BitStream* output, ReceivePayload* payload) = nullptr;
};

enum RPCMessageKind
{
    RPC_Signal = 0,
    RPC_Call = 1,
    RPC_NoHandler = 2,
    RPC_Result = 3
};

class RPC1 : public NetworkPlugin, public NewOverrideBase
{
public:
    // How long a blocking call waits for its reply by default.
    static const UInt32 DefaultCallTimeoutMs = 10000;

    RPC1();
    ~RPC1() override;

    RPC1(const RPC1&) = delete;
    RPC1& operator=(const RPC1&) = delete;

    // Sends a call and waits for its answer. True when the request went out
    // whole and the wait ended by a reply or by the connection's close; the
    // reply stream then holds the result bits (empty after a no-handler reply
    // or a close). A reply that does not come within the call time-out
    // closes the connection, so that a late answer is never taken for the
    // next call, and the result is false. A time-out of 0 takes the
    // plug-in's call time-out.
    bool InvokeBlocking(const String& name, BitStream* parameters, const Ptr<Connection>& connection, BitStream* reply,
                        UInt32 timeoutMs = 0);
    // Ends every call in flight and every later one with false at once; for
    // the owner's shut-down. The connection a call waits on is shut for
    // reading, so a caller waiting in its receive wakes too.
    void CancelCalls();
    bool IsCancelled() const { return Cancelled.load(std::memory_order_acquire); }
    // Callers inside InvokeBlocking right now.
    int GetCallerCount() const { return Callers.load(std::memory_order_acquire); }
    bool SendSignal(const String& name, BitStream* parameters, const Ptr<Connection>& connection);
    void BroadcastSignal(const String& name, BitStream* parameters);

    // Register before the session is first polled; the tables are not locked.
    void AddSignalHandler(const String& name, SignalListener* listener);
    bool AddBlockingHandler(const String& name, const BlockingHandler& handler);
    void RemoveBlockingHandler(const String& name);

    void   SetCallTimeout(UInt32 milliseconds) { CallTimeoutMs.store(milliseconds, std::memory_order_release); }
    UInt32 GetCallTimeout() const { return CallTimeoutMs.load(std::memory_order_acquire); }

    void OnReceive(ReceivePayload* payload, int* result) override;
    void OnDisconnected(Connection* connection) override;
    void OnConnected(Connection* connection) override { (void)connection; }

    // The request bytes of a call or signal, as they go on the wire.
    static void WriteRequest(BitStream& out, RPCMessageKind kind, const String& name, BitStream* parameters);

private:
    struct SignalHolder
    {
        Ptr<SignalEmitter> Emitter;
    };

    int  SendBytes(Connection* connection, const BitStream& stream);
    // Reads the call's name; true with its handler when one is registered.
    bool FindCallHandler(BitStream& in, BlockingHandler& handler);

    Hash<String, BlockingHandler> BlockingHandlers;
    // The name of the last call received and what it found.
    String           LastCallName;
    BlockingHandler  LastCallHandler;
    bool             LastCallFound;
    Hash<String, SignalHolder*>   SignalHandlers;
    Mutex            CallMutex;
    Mutex            ReplyMutex;
    WaitCondition    ReplyCondition;
    BitStream*       pReplyStream;
    Ptr<Connection>  PendingConnection;
    int              ReplyWaiters; // callers in ReplyCondition.Wait; under ReplyMutex
    std::atomic<UInt32> CallTimeoutMs;
    std::atomic<bool>   Cancelled;
    std::atomic<int>    Callers;
};

}}} // namespace TAV::Net::Plugins
