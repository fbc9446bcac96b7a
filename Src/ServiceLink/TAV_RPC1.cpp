#include "ServiceLink/TAV_RPC1.h"

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_Thread.h"
#include "Foundation/TAV_Timer.h"

#include <cstring>

namespace TAV { namespace Net { namespace Plugins {

// ---------------------------------------------------------------- plug-in base

void NetworkPlugin::OnAttached(Session* session)
{
    if (pSession && pSession != session)
        pSession->RemoveListener(this);
    pSession = session;
}

void NetworkPlugin::OnDetached(Session* session)
{
    (void)session;
    pSession = nullptr;
}

// ---------------------------------------------------------------- RPC1

RPC1::RPC1()
    : LastCallFound(false), pReplyStream(new BitStream()), ReplyWaiters(0), CallTimeoutMs(DefaultCallTimeoutMs),
      Cancelled(false), Callers(0)
{
}

RPC1::~RPC1()
{
    // A caller still waiting would wake up in freed memory.
    CancelCalls();
    while (Callers.load(std::memory_order_acquire) > 0)
        Thread::SleepMilliseconds(1);
    delete pReplyStream;
    PendingConnection.Clear();
    for (auto it = SignalHandlers.begin(); it != SignalHandlers.end(); ++it)
    {
        SignalHolder* holder = it->Value;
        if (holder->Emitter)
            holder->Emitter->Shutdown();
        delete holder;
    }
    SignalHandlers.Clear();
    BlockingHandlers.Clear();
}

void RPC1::WriteRequest(BitStream& out, RPCMessageKind kind, const String& name, BitStream* parameters)
{
    out.Write(UInt8(0));
    out.Write(UInt8(kind));
    out.WriteString(name);
    if (parameters)
    {
        parameters->RewindRead();
        out.AlignWriteToByte();
        out.AppendUnread(*parameters);
    }
}

int RPC1::SendBytes(Connection* connection, const BitStream& stream)
{
    Session* session = pSession;
    if (!session)
        return 0;
    SendRequest request;
    request.pConnection = connection;
    request.pData = stream.GetBuffer();
    request.Bytes = SInt32(stream.GetByteCount());
    return session->Send(request);
}

void RPC1::CancelCalls()
{
    Mutex::ScopedLock guard(&ReplyMutex);
    Cancelled.store(true, std::memory_order_release);
    ReplyCondition.NotifyAll();
    // A caller reading its own reply waits in the socket's receive, not on
    // the condition: ending the receive wakes it now. No call follows on
    // this connection, so losing its read side costs nothing.
    if (PendingConnection && PendingConnection->Transport == Transport_PacketizedTCP)
    {
        PacketizedTCPSocket* socket = static_cast<NetworkConnection*>(PendingConnection.GetPtr())->pSocket;
        if (socket)
            socket->EndReceiving();
    }
}

bool RPC1::InvokeBlocking(const String& name, BitStream* parameters, const Ptr<Connection>& connection, BitStream* reply,
                          UInt32 timeoutMs)
{
    if (!connection || IsCancelled())
        return false;

    struct CallerCount
    {
        std::atomic<int>& N;
        explicit CallerCount(std::atomic<int>& n) : N(n) { N.fetch_add(1, std::memory_order_acq_rel); }
        ~CallerCount() { N.fetch_sub(1, std::memory_order_acq_rel); }
    } counted(Callers);

    BitStream request;
    WriteRequest(request, RPC_Call, name, parameters);
    if (reply)
        reply->Clear();

    Mutex::ScopedLock callGuard(&CallMutex);
    const UInt32 limit = timeoutMs != 0 ? timeoutMs : GetCallTimeout();
    const UInt64 start = Timer::GetMonotonicNanoseconds();

    // The caller reads its own reply when the session gives it the reading
    // turn: no hand-off through the polling thread. The turn is taken before
    // the reply mutex, which the polling thread may need to end its round.
    struct ReadingTurn
    {
        Session* pOwner;
        ReadingTurn(Session* session, UInt32 limitMs)
            : pOwner(session && session->BeginCallerRead(limitMs) ? session : nullptr) {}
        ~ReadingTurn()
        {
            if (pOwner)
                pOwner->EndCallerRead();
        }
    };
    Session* session = pSession;
    const ReadingTurn turn(connection->Transport == Transport_PacketizedTCP ? session : nullptr, limit);

    Mutex::ScopedLock replyGuard(&ReplyMutex);
    if (IsCancelled())
        return false;

    pReplyStream->Clear();
    PendingConnection = connection;

    if (SendBytes(connection, request) < int(request.GetByteCount()))
    {
        PendingConnection.Clear();
        return false;
    }

    while (PendingConnection.GetPtr() == connection.GetPtr())
    {
        if (IsCancelled())
        {
            PendingConnection.Clear();
            return false;
        }
        const UInt64 elapsedMs = (Timer::GetMonotonicNanoseconds() - start) / 1000000u;
        if (limit != WaitInfinite && elapsedMs >= limit)
        {
            // The answer, if it ever comes, can no longer be matched to this
            // call: give the connection up so that it cannot be taken for the
            // next one.
            PendingConnection.Clear();
            LogError("[RPC1] No reply to \"%s\" within %u ms; closing the connection", name.ToCStr(), unsigned(limit));
            if (connection->Transport == Transport_PacketizedTCP)
            {
                PacketizedTCPSocket* socket = static_cast<NetworkConnection*>(connection.GetPtr())->pSocket;
                if (socket)
                    socket->Close();
            }
            if (pSession)
                pSession->WakePoll();
            return false;
        }
        const UInt32 left = limit == WaitInfinite ? WaitInfinite : UInt32(limit - elapsedMs);
        if (turn.pOwner)
        {
            // What arrives is dispatched here, so the reply path takes the
            // reply mutex itself.
            ReplyMutex.Unlock();
            turn.pOwner->ReadAsCaller(connection, left);
            ReplyMutex.Lock();
        }
        else
        {
            ++ReplyWaiters;
            ReplyCondition.Wait(&ReplyMutex, left);
            --ReplyWaiters;
        }
    }

    // Woken by the cancel's end of the receive: the close is not an answer.
    if (IsCancelled())
        return false;
    if (reply)
    {
        reply->AppendUnread(*pReplyStream);
        reply->RewindRead();
    }
    return true;
}

bool RPC1::SendSignal(const String& name, BitStream* parameters, const Ptr<Connection>& connection)
{
    if (!connection)
        return false;
    BitStream request;
    WriteRequest(request, RPC_Signal, name, parameters);
    return SendBytes(connection, request) == int(request.GetByteCount());
}

void RPC1::BroadcastSignal(const String& name, BitStream* parameters)
{
    Session* session = pSession;
    if (!session)
        return;
    BitStream request;
    WriteRequest(request, RPC_Signal, name, parameters);
    BroadcastRequest broadcast;
    broadcast.pData = request.GetBuffer();
    broadcast.Bytes = SInt32(request.GetByteCount());
    session->Broadcast(broadcast);
}

void RPC1::AddSignalHandler(const String& name, SignalListener* listener)
{
    if (!listener)
        return;
    SignalHolder** found = SignalHandlers.Get(name);
    SignalHolder* holder = found ? *found : nullptr;
    if (!holder)
    {
        holder = new SignalHolder();
        holder->Emitter = *new SignalEmitter();
        SignalHandlers.Add(name, holder);
    }
    listener->Connect(holder->Emitter);
}

bool RPC1::AddBlockingHandler(const String& name, const BlockingHandler& handler)
{
    if (BlockingHandlers.Get(name))
        return false;
    BlockingHandlers.Add(name, handler);
    LastCallName.Clear();
    return true;
}

void RPC1::RemoveBlockingHandler(const String& name)
{
    BlockingHandlers.Remove(name);
    LastCallName.Clear();
}

bool RPC1::FindCallHandler(BitStream& in, BlockingHandler& handler)
{
    // A run of calls mostly repeats one name: compare it in place before a
    // String is built and hashed. In single-process mode calls may arrive on
    // more than one thread, so the remembered name is not used there.
    const bool remember = !IsSingleProcess();
    if (remember && !LastCallName.IsEmpty() && (in.GetReadOffset() & 7) == 0)
    {
        const UInt8* p = in.GetBuffer() + in.GetReadOffset() / 8;
        const UInt32 left = in.GetByteCount() - in.GetReadOffset() / 8;
        const UInt32 count = left >= 2 ? (UInt32(p[0]) << 8) | p[1] : 0;
        if (count == LastCallName.GetSize() && count + 2 <= left &&
            std::memcmp(p + 2, LastCallName.ToCStr(), count) == 0)
        {
            in.SkipBytes(int(count + 2));
            handler = LastCallHandler;
            return LastCallFound;
        }
    }
    String name;
    in.ReadString(name);
    const BlockingHandler* found = name.IsEmpty() ? nullptr : BlockingHandlers.Get(name);
    if (found)
        handler = *found;
    if (remember && !name.IsEmpty())
    {
        LastCallName = name;
        LastCallHandler = handler;
        LastCallFound = found != nullptr;
    }
    return found != nullptr;
}

void RPC1::OnReceive(ReceivePayload* payload, int* result)
{
    (void)result; // later listeners still see the packet
    if (!payload || !payload->pData || payload->Bytes < 2 || payload->pData[0] != 0)
        return;

    BitStream in(payload->pData, UInt32(payload->Bytes), false);
    in.SkipBytes(2);
    const UInt8 kind = payload->pData[1];

    switch (kind)
    {
    case RPC_NoHandler:
    case RPC_Result:
    {
        Mutex::ScopedLock guard(&ReplyMutex);
        // Replies carry no call id: only the connection of the call in
        // flight may answer it.
        if (!PendingConnection || PendingConnection.GetPtr() != payload->pConnection.GetPtr())
            return;
        pReplyStream->Clear();
        if (kind == RPC_Result)
            pReplyStream->AppendUnread(in);
        PendingConnection.Clear();
        // A caller reading its own reply is not waiting on the condition.
        if (ReplyWaiters > 0)
            ReplyCondition.NotifyAll();
        return;
    }
    case RPC_Call:
    {
        BlockingHandler handler;
        const bool found = FindCallHandler(in, handler);
        BitStream answer;
        answer.Write(UInt8(0));
        if (found && handler.Function)
        {
            in.AlignReadToByte();
            BitStream output;
            handler.Function(handler.Object, &in, &output, payload);
            answer.Write(UInt8(RPC_Result));
            output.RewindRead();
            answer.AppendUnread(output);
        }
        else
        {
            answer.Write(UInt8(RPC_NoHandler));
        }
        SendBytes(payload->pConnection, answer);
        return;
    }
    case RPC_Signal:
    {
        String name;
        in.ReadString(name);
        SignalHolder* const* holder = name.IsEmpty() ? nullptr : SignalHandlers.Get(name);
        if (!holder || !*holder || !(*holder)->Emitter)
            return;
        in.AlignReadToByte();
        const UInt32 offset = in.GetReadOffset() / 8;
        BitStream view(payload->pData + offset, UInt32(payload->Bytes) - offset, false);
        (*holder)->Emitter->Emit(&view, payload);
        return;
    }
    default:
        return;
    }
}

void RPC1::OnDisconnected(Connection* connection)
{
    Mutex::ScopedLock guard(&ReplyMutex);
    if (PendingConnection && PendingConnection.GetPtr() == connection)
    {
        pReplyStream->Clear();
        PendingConnection.Clear();
        ReplyCondition.NotifyAll();
    }
}

}}} // namespace TAV::Net::Plugins
