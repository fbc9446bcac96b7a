/*
 * Implements the allocator base: aligned blocks built on a subclass's Alloc and Free, optional
 * leak tracking, the malloc-backed default allocator, and class-level new/delete sent to the
 * installed instance. Tracking keeps a doubly linked list of records shared by all allocator
 * objects, guarded by the allocator's own recursive lock. It is a process-wide switch: blocks
 * allocated while it is off get no record, and ReportLeaks lists whatever records remain.
 */
#include "Foundation/TAV_Allocator.h"

#include "Foundation/TAV_Log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace TAV {

Allocator* Allocator::pInstance = nullptr;

namespace {

// Switched by one thread while others allocate.
std::atomic<bool> TrackingEnabled{false};
// Head of the one list of tracked blocks for every allocator object; new records are pushed at the
// front.
TrackedAllocation* TrackHead = nullptr;

// Recursive, so a thread already holding the tracking lock can take it again without deadlocking.
void InitRecursiveMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

} // namespace

Allocator::Allocator() { InitRecursiveMutex(&TrackLock); }

Allocator::~Allocator() { pthread_mutex_destroy(&TrackLock); }

void* Allocator::AllocDebug(UPInt size, const char*, unsigned) { return Alloc(size); }

void* Allocator::AllocAligned(UPInt size, UPInt align) {
  // Alignments below 8 are raised to 8 so the 8-byte distance word fits below the returned
  // address; the size check keeps size + a from wrapping.
  UPInt a = align < 8 ? 8 : align;
  if (size > ~UPInt(0) - a)
    return nullptr;
  void* block = Alloc(size + a);
  if (!block)
    return nullptr;
  UPInt b = reinterpret_cast<UPInt>(block);
  // Rounds up to the next multiple of a; an already aligned block moves a whole step on to make
  // room for the distance. Example: b = 0x1010, a = 16 gives r = 0x1020, distance 16, stored at
  // 0x1018.
  UPInt r = (b + a - 1) / a * a;
  if (r == b)
    r = b + a;
  UInt64 distance = r - b;
  std::memcpy(reinterpret_cast<void*>(r - sizeof(UInt64)), &distance, sizeof(distance));
  void* result = reinterpret_cast<void*>(r);
  // The aligned address gets its own record, apart from any the underlying Alloc makes;
  // FreeAligned removes it before passing the raw start to Free.
  TrackAllocation(result, size);
  return result;
}

void Allocator::FreeAligned(void* p) {
  if (!p)
    return;
  UntrackAllocation(p);
  UInt64 distance;
  std::memcpy(&distance, static_cast<char*>(p) - sizeof(UInt64), sizeof(distance));
  Free(static_cast<char*>(p) - distance);
}

void Allocator::OnSystemShutdown() {}

void Allocator::SetLeakTracking(bool enabled) { TrackingEnabled = enabled; }

bool Allocator::IsLeakTracking() { return TrackingEnabled; }

void Allocator::TrackAllocation(void* p, UPInt size) {
  if (!p || !TrackingEnabled)
    return;
  pthread_mutex_lock(&TrackLock);
  // If the record cannot be allocated the block simply goes untracked. Zeroing leaves pPrev null
  // and the frame count 0; sizes above 32 bits are truncated.
  auto* record = static_cast<TrackedAllocation*>(std::malloc(sizeof(TrackedAllocation)));
  if (record) {
    std::memset(record, 0, sizeof(*record));
    record->pAlloc = p;
    record->Size = static_cast<UInt32>(size);
    // No call-chain capture on this platform: the frame count stays 0.
    record->pNext = TrackHead;
    if (TrackHead)
      TrackHead->pPrev = record;
    TrackHead = record;
  }
  pthread_mutex_unlock(&TrackLock);
}

void Allocator::UntrackAllocation(void* p) {
  // Returns early while tracking is off, so records made earlier stay in the list and ReportLeaks
  // still counts them.
  if (!p || !TrackingEnabled)
    return;
  pthread_mutex_lock(&TrackLock);
  for (TrackedAllocation* record = TrackHead; record; record = record->pNext) {
    if (record->pAlloc != p)
      continue;
    if (record->pPrev)
      record->pPrev->pNext = record->pNext;
    else
      TrackHead = record->pNext;
    if (record->pNext)
      record->pNext->pPrev = record->pPrev;
    std::free(record);
    break;
  }
  pthread_mutex_unlock(&TrackLock);
}

int Allocator::ReportLeaks() {
  // Takes the installed allocator's lock; with none installed the list is walked unlocked.
  Allocator* locked = pInstance;
  if (locked)
    pthread_mutex_lock(&locked->TrackLock);
  int count = 0;
  for (TrackedAllocation* record = TrackHead; record; record = record->pNext) {
    LogError("[Leak] ** Detected leaked allocation at %p (size = %u) (%d frames)",
             record->pAlloc, static_cast<unsigned>(record->Size),
             static_cast<int>(record->NumStackFrames));
    ++count;
  }
  if (locked)
    pthread_mutex_unlock(&locked->TrackLock);
  return count;
}

void* DefaultAllocator::Alloc(UPInt size) {
  void* p = std::malloc(size);
  TrackAllocation(p, size);
  return p;
}

void* DefaultAllocator::AllocDebug(UPInt size, const char*, unsigned) { return Alloc(size); }

void* DefaultAllocator::Realloc(void* p, UPInt newSize) {
  // realloc to zero bytes frees the block; do it the tracked way so no
  // record is left pointing at freed memory.
  if (p && newSize == 0) {
    Free(p);
    return nullptr;
  }
  // With a null p this allocates, and the untrack below sees null and does nothing. If realloc
  // fails it returns null and the old block keeps its record.
  void* moved = std::realloc(p, newSize);
  if (moved) {
    // Only the old address is used, to find its record; nothing is read there.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
    UntrackAllocation(p);
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
    TrackAllocation(moved, newSize);
  }
  return moved;
}

void DefaultAllocator::Free(void* p) {
  UntrackAllocation(p);
  std::free(p);
}

void* NewOverrideBase::operator new(std::size_t size) noexcept {
  // Also null when no allocator is installed; delete then does nothing.
  Allocator* allocator = Allocator::GetInstance();
  return allocator ? allocator->Alloc(size) : nullptr;
}

void* NewOverrideBase::operator new[](std::size_t size) noexcept {
  Allocator* allocator = Allocator::GetInstance();
  return allocator ? allocator->Alloc(size) : nullptr;
}

void NewOverrideBase::operator delete(void* p) noexcept {
  if (Allocator* allocator = Allocator::GetInstance())
    allocator->Free(p);
}

void NewOverrideBase::operator delete[](void* p) noexcept {
  if (Allocator* allocator = Allocator::GetInstance())
    allocator->Free(p);
}

} // namespace TAV
