#include "Foundation/TAV_ThreadCommandQueue.h"

#include <string.h>

#include <atomic>

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Event.h"
#include "Foundation/TAV_List.h"
#include "Foundation/TAV_Lock.h"
#include "Foundation/TAV_Mutex.h"

namespace TAV {

// A producer's wake-up: pooled, never freed before the queue.
struct ThreadCommand::NotifyEvent : public ListNode<ThreadCommand::NotifyEvent>,
                                    public NewOverrideBase {
  Event Completed;
};

using NotifyEvent = ThreadCommand::NotifyEvent;

namespace {

constexpr UPInt RingSize = 2048;
constexpr UPInt RingAlign = 16;

UPInt RoundToSlot(UPInt n) { return (n + RingAlign - 1) & ~(RingAlign - 1); }

} // namespace

struct ThreadCommandQueueImpl : public NewOverrideBase {
  explicit ThreadCommandQueueImpl(ThreadCommandQueue* owner) : pOwner(owner) {}

  // Marks the end of the queue: refused to nobody, refuses all after it.
  class ExitCommand : public ThreadCommand {
   public:
    ExitCommand(ThreadCommandQueueImpl* queue, bool wait)
        : ThreadCommand(sizeof(ExitCommand), wait, true), pQueue(queue) {}
    void Execute() const override {
      Lock::ScopedLock lock(&pQueue->QueueLock);
      pQueue->ExitProcessed.store(true);
    }
    ThreadCommand* CopyConstruct(void* p) const override { return new (p) ExitCommand(*this); }

   private:
    ThreadCommandQueueImpl* pQueue;
  };

  // Under QueueLock.
  NotifyEvent* TakeNotifier() {
    if (!AvailableNotifiers.IsEmpty()) {
      NotifyEvent* record = AvailableNotifiers.GetFirst();
      AvailableNotifiers.Remove(record);
      return record;
    }
    return new NotifyEvent;
  }

  bool IsRingEmpty() const { return Tail == Head; }

  // Under QueueLock: the offset for a command of `size` bytes, or null.
  unsigned char* Reserve(UPInt size) {
    const UPInt d = RoundToSlot(size);
    if (Head < Tail) {
      // The writer has wrapped and must stay behind the reader.
      if (d < Tail - Head) {
        unsigned char* p = Buffer + Head;
        Head += d;
        return p;
      }
      return nullptr;
    }
    if (BufferSize - Head >= d) {
      unsigned char* p = Buffer + Head;
      Head += d;
      return p;
    }
    if (d < Tail) {
      End = Head;
      Head = d;
      return Buffer;
    }
    return nullptr;
  }

  // Under QueueLock, after the command at Tail has been moved out.
  void ReleaseOldest(UPInt size) {
    Tail += RoundToSlot(size);
    if (Tail == End) {
      End = 0;
      Tail = 0;
    } else if (Tail == Head) {
      Head = 0;
      Tail = 0;
    }
  }

  ThreadCommandQueue* pOwner;
  Lock QueueLock;
  std::atomic<bool> ExitEnqueued{false};
  std::atomic<bool> ExitProcessed{false};
  List<NotifyEvent> AvailableNotifiers;
  List<NotifyEvent> BlockedProducers;
  unsigned char* Buffer = nullptr;
  UPInt BufferSize = RingSize;
  UPInt Tail = 0;
  UPInt Head = 0;
  UPInt End = 0;
  std::atomic<ThreadId> QueueThreadId{0};
};

ThreadCommandBuffer::~ThreadCommandBuffer() { Destroy(); }

void ThreadCommandBuffer::Destroy() {
  if (Size != 0) {
    reinterpret_cast<ThreadCommand*>(Buffer)->~ThreadCommand();
    Size = 0;
  }
}

void ThreadCommandBuffer::Execute() {
  ThreadCommand* command = GetCommand();
  if (!command)
    return;
  command->Execute();
  // The pulse stays set until the producer's wait consumes it, so it is not
  // lost when the producer has not started waiting yet.
  if (command->NeedsWait && command->pNotify)
    command->pNotify->Completed.Pulse();
}

ThreadCommandQueue::ThreadCommandQueue() : pImpl(new ThreadCommandQueueImpl(this)) {
  if (!pImpl)
    return;
  if (Allocator* allocator = Allocator::GetInstance())
    pImpl->Buffer = static_cast<unsigned char*>(allocator->AllocAligned(RingSize, RingAlign));
}

ThreadCommandQueue::~ThreadCommandQueue() {
  if (!pImpl)
    return;
  {
    Lock::ScopedLock lock(&pImpl->QueueLock);
    while (!pImpl->AvailableNotifiers.IsEmpty()) {
      NotifyEvent* record = pImpl->AvailableNotifiers.GetFirst();
      pImpl->AvailableNotifiers.Remove(record);
      delete record;
    }
    // Commands nobody popped still own their bound arguments.
    while (pImpl->Buffer && !pImpl->IsRingEmpty()) {
      ThreadCommand* command = reinterpret_cast<ThreadCommand*>(pImpl->Buffer + pImpl->Tail);
      const UPInt size = command->GetSize();
      command->~ThreadCommand();
      pImpl->ReleaseOldest(size);
    }
  }
  if (pImpl->Buffer)
    if (Allocator* allocator = Allocator::GetInstance())
      allocator->FreeAligned(pImpl->Buffer);
  delete pImpl;
}

bool ThreadCommandQueue::PushCommand(const ThreadCommand& command) {
  if (!pImpl || !pImpl->Buffer)
    return false;
  // Larger commands would not fit the consumer's slot; too small ones are broken.
  if (command.GetSize() > ThreadCommand::MaxSize || command.GetSize() < sizeof(ThreadCommand))
    return false;

  // A waiting command from the consumer's own thread would wait for itself.
  if (command.NeedsWait && pthread_equal(pImpl->QueueThreadId.load(), GetCurrentThreadId())) {
    command.Execute();
    return true;
  }

  pImpl->QueueLock.DoLock();
  unsigned char* slot;
  bool wasEmpty;
  for (;;) {
    if (pImpl->ExitEnqueued.load() && !command.ExitFlag) {
      pImpl->QueueLock.Unlock();
      return false;
    }
    wasEmpty = pImpl->IsRingEmpty();
    slot = pImpl->Reserve(command.GetSize());
    if (slot)
      break;

    NotifyEvent* blocked = pImpl->TakeNotifier();
    if (!blocked) {
      pImpl->QueueLock.Unlock();
      return false;
    }
    pImpl->BlockedProducers.PushBack(blocked);
    pImpl->QueueLock.Unlock();
    blocked->Completed.Wait(WaitInfinite);
    pImpl->QueueLock.DoLock();
    pImpl->AvailableNotifiers.PushBack(blocked);
  }

  ThreadCommand* copy = command.CopyConstruct(slot);
  NotifyEvent* completion = nullptr;
  if (copy->NeedsWait) {
    completion = pImpl->TakeNotifier();
    copy->pNotify = completion;
    // Without a record the producer cannot be told; it then does not wait.
    if (!completion)
      copy->NeedsWait = false;
  } else {
    copy->pNotify = nullptr;
  }

  if (wasEmpty)
    pImpl->pOwner->OnPushNonEmpty();
  pImpl->QueueLock.Unlock();

  if (completion) {
    completion->Completed.Wait(WaitInfinite);
    Lock::ScopedLock lock(&pImpl->QueueLock);
    pImpl->AvailableNotifiers.PushBack(completion);
  }
  return true;
}

bool ThreadCommandQueue::PopCommand(ThreadCommandBuffer* buffer) {
  if (!pImpl || !buffer)
    return false;
  pImpl->QueueThreadId.store(GetCurrentThreadId());

  Lock::ScopedLock lock(&pImpl->QueueLock);
  if (pImpl->IsRingEmpty()) {
    pImpl->pOwner->OnPopEmpty();
    return false;
  }

  const ThreadCommand* oldest = reinterpret_cast<const ThreadCommand*>(pImpl->Buffer + pImpl->Tail);
  buffer->Destroy();
  const UPInt size = oldest->GetSize();
  // A bitwise move: the ring copy is not destroyed, the buffer's copy is.
  memcpy(buffer->Buffer, pImpl->Buffer + pImpl->Tail, size);
  buffer->Size = size;
  pImpl->ReleaseOldest(size);

  if (!pImpl->BlockedProducers.IsEmpty()) {
    NotifyEvent* first = pImpl->BlockedProducers.GetFirst();
    pImpl->BlockedProducers.Remove(first);
    first->Completed.Pulse();
  }
  return true;
}

void ThreadCommandQueue::PushExitCommand(bool wait) {
  if (!pImpl)
    return;
  {
    Lock::ScopedLock lock(&pImpl->QueueLock);
    if (pImpl->ExitEnqueued.load())
      return;
    pImpl->ExitEnqueued.store(true);
  }
  PushCommand(ThreadCommandQueueImpl::ExitCommand(pImpl, wait));
}

bool ThreadCommandQueue::IsExiting() const { return pImpl && pImpl->ExitProcessed.load(); }

} // namespace TAV
