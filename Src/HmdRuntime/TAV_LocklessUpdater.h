#pragma once
// A value shared between one writer and any number of readers without a
// lock: two counters and two slots. The writer bumps UpdateBegin, writes
// the slot picked by the new value's low bit, then bumps UpdateEnd; so the
// slot UpdateEnd & 1 always holds the newest complete value. Readers only
// load, which keeps them safe on a read-only mapping of another process's
// memory, and they never block the writer.
//
// The layout (UpdateBegin at 0, UpdateEnd at 4, slots from 8) is shared
// with the tracking service.

#include "Foundation/TAV_Types.h"

#include <atomic>
#include <cstring>
#include <type_traits>

namespace TAV {

namespace Vision {

// A slot of exactly PaddingSize bytes whose first bytes hold a T.
template <class T, int PaddingSize>
struct LocklessPadding
{
    static_assert(int(sizeof(T)) <= PaddingSize, "value larger than its padded slot");
    alignas(T) UInt8 Bytes[PaddingSize];
};

} // namespace Vision

// A reader gives up after this many attempts when the writer keeps
// overwriting the slot it copies; one attempt takes well under a microsecond,
// and a healthy writer makes a second attempt rare.
enum { LocklessReadAttempts = 1000 };

template <class T, class Slot = T>
struct LocklessUpdater
{
    static_assert(std::is_trivially_copyable<T>::value, "shared values are copied bytewise");
    static_assert(sizeof(Slot) >= sizeof(T), "slot smaller than the value");
    static_assert(alignof(Slot) <= 8, "slots start at offset 8");
    static_assert(sizeof(T) % 4 == 0, "values are copied in 32-bit words under the thread sanitizer");

    SInt32 UpdateBegin;
    SInt32 UpdateEnd;
    Slot   Slots[2];

    // Copies the newest complete value into out. False only when every
    // attempt overlapped a write; out then holds an unspecified mix and must
    // not be used.
    bool TryGetState(T& out, int attempts = LocklessReadAttempts) const
    {
        for (int i = 0; i < attempts; ++i)
        {
            const SInt32 end = __atomic_load_n(&UpdateEnd, __ATOMIC_ACQUIRE);
            CopyOut(out, end & 1);
            // The copy must complete before UpdateBegin is looked at again.
            AcquireFence();
            const SInt32 begin = __atomic_load_n(&UpdateBegin, __ATOMIC_ACQUIRE);
            if (begin == end)
                return true;
            // A write is under way in slot begin & 1; the other one was
            // finished before it started.
            CopyOut(out, (begin & 1) ^ 1);
            AcquireFence();
            if (__atomic_load_n(&UpdateBegin, __ATOMIC_ACQUIRE) == begin)
                return true;
        }
        return false;
    }

    // Writer side; one writer at a time.
    void SetState(const T& value)
    {
        const SInt32 begin = __atomic_add_fetch(&UpdateBegin, 1, __ATOMIC_ACQ_REL);
        CopyIn(begin & 1, value);
        ReleaseFence();
        __atomic_add_fetch(&UpdateEnd, 1, __ATOMIC_RELEASE);
    }

    // Both counters and both slots zero.
    void Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

private:
    const void* SlotData(int index) const { return &Slots[index]; }
    void* SlotData(int index) { return &Slots[index]; }

#if defined(__SANITIZE_THREAD__)
    // Racing on the slot is the protocol; word-sized atomic copies tell the
    // thread sanitizer so without changing what is read. It does not follow
    // fences, so the words carry the ordering themselves.
    static void AcquireFence() {}
    static void ReleaseFence() {}
    void CopyOut(T& out, int index) const
    {
        const UInt32* from = static_cast<const UInt32*>(SlotData(index));
        UInt32 words[sizeof(T) / 4];
        for (unsigned i = 0; i < sizeof(T) / 4; ++i)
            words[i] = __atomic_load_n(from + i, __ATOMIC_ACQUIRE);
        std::memcpy(static_cast<void*>(&out), words, sizeof(T));
    }
    void CopyIn(int index, const T& value)
    {
        UInt32 words[sizeof(T) / 4];
        std::memcpy(words, &value, sizeof(T));
        UInt32* to = static_cast<UInt32*>(SlotData(index));
        for (unsigned i = 0; i < sizeof(T) / 4; ++i)
            __atomic_store_n(to + i, words[i], __ATOMIC_RELEASE);
    }
#else
    static void AcquireFence() { std::atomic_thread_fence(std::memory_order_acquire); }
    static void ReleaseFence() { std::atomic_thread_fence(std::memory_order_release); }
    void CopyOut(T& out, int index) const { std::memcpy(static_cast<void*>(&out), SlotData(index), sizeof(T)); }
    void CopyIn(int index, const T& value) { std::memcpy(SlotData(index), &value, sizeof(T)); }
#endif
};

} // namespace TAV
