#pragma once
// Fixed-capacity ring buffers of plain-data elements with virtual operations:
// the plain ring, one with writable peeks, and one that drops the element at
// the other end when a push finds it full.

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Types.h"

#include <cstring>
#include <type_traits>

namespace TAV {

// Storage for elements that are copied as raw bytes.
template <class T>
struct ContainerAllocator_POD
{
    static_assert(std::is_trivially_copyable<T>::value, "elements are copied as bytes");

    static T* Alloc(int count)
    {
        if (count <= 0)
            return nullptr;
        return static_cast<T*>(Allocator::GetInstance()->Alloc(UPInt(count) * sizeof(T)));
    }
    static void Free(T* data)
    {
        if (data)
            Allocator::GetInstance()->Free(data);
    }
    static void Copy(T* to, const T& from) { std::memcpy(static_cast<void*>(to), &from, sizeof(T)); }
};

// Pushes into a full ring are refused (false) and pops and peeks outside the
// held elements give a zero element without touching the state, so a caller
// that loses count never corrupts the ring.
template <class T, class Policy = ContainerAllocator_POD<T>>
class Deque : public NewOverrideBase
{
public:
    using ValueType = T;

    explicit Deque(int capacity)
        : Data(nullptr), Capacity(capacity > 0 ? capacity : 0), Beginning(0), End(0), ElemCount(0)
    {
        Data = Policy::Alloc(Capacity);
        if (!Data)
            Capacity = 0;
    }
    Deque(const Deque&) = delete;
    Deque& operator=(const Deque&) = delete;

    virtual ~Deque()
    {
        Beginning = End = ElemCount = 0;
        Policy::Free(Data);
        Data = nullptr;
    }

    virtual bool PushBack(const T& element)
    {
        if (ElemCount >= Capacity)
            return false;
        Policy::Copy(Data + End, element);
        End = Wrap(End + 1);
        ElemCount++;
        return true;
    }

    virtual bool PushFront(const T& element)
    {
        if (ElemCount >= Capacity)
            return false;
        Beginning = Wrap(Beginning - 1 + Capacity);
        Policy::Copy(Data + Beginning, element);
        ElemCount++;
        return true;
    }

    virtual T PopBack()
    {
        if (ElemCount <= 0)
            return T();
        ElemCount--;
        End = Wrap(End - 1 + Capacity);
        return Data[End];
    }

    virtual T PopFront()
    {
        if (ElemCount <= 0)
            return T();
        T element = Data[Beginning];
        ElemCount--;
        Beginning = Wrap(Beginning + 1);
        return element;
    }

    // 0 is the newest element.
    virtual T PeekBack(int i = 0) const
    {
        const T* p = BackSlot(i);
        return p ? *p : T();
    }

    // 0 is the oldest element.
    virtual T PeekFront(int i = 0) const
    {
        const T* p = FrontSlot(i);
        return p ? *p : T();
    }

    virtual int GetSize() const { return ElemCount; }
    virtual int GetCapacity() const { return Capacity; }
    virtual void Clear() { Beginning = End = ElemCount = 0; }
    virtual bool IsEmpty() const { return ElemCount == 0; }
    virtual bool IsFull() const { return ElemCount == Capacity; }

protected:
    int Wrap(int index) const { return index >= Capacity ? index - Capacity : index; }

    const T* BackSlot(int i) const
    {
        if (i < 0 || i >= ElemCount)
            return nullptr;
        int index = End - 1 - i;
        return Data + (index < 0 ? index + Capacity : index);
    }
    const T* FrontSlot(int i) const
    {
        if (i < 0 || i >= ElemCount)
            return nullptr;
        return Data + Wrap(Beginning + i);
    }

    T* Data;
    int Capacity;
    int Beginning; // first element
    int End;       // one past the last element
    int ElemCount;
};

template <class T, class Policy = ContainerAllocator_POD<T>>
class InPlaceMutableDeque : public Deque<T, Policy>
{
public:
    explicit InPlaceMutableDeque(int capacity) : Deque<T, Policy>(capacity) {}

    // Null outside the held elements.
    virtual T* PeekBackMutable(int i = 0) { return const_cast<T*>(this->BackSlot(i)); }
    virtual T* PeekFrontMutable(int i = 0) { return const_cast<T*>(this->FrontSlot(i)); }
};

// A push into a full buffer first drops the element at the other end.
template <class T, class Policy = ContainerAllocator_POD<T>>
class CircularBuffer : public InPlaceMutableDeque<T, Policy>
{
public:
    explicit CircularBuffer(int capacity) : InPlaceMutableDeque<T, Policy>(capacity) {}

    bool PushBack(const T& element) override
    {
        if (this->Capacity == 0)
            return false;
        if (this->IsFull())
            this->PopFront();
        return InPlaceMutableDeque<T, Policy>::PushBack(element);
    }

    bool PushFront(const T& element) override
    {
        if (this->Capacity == 0)
            return false;
        if (this->IsFull())
            this->PopBack();
        return InPlaceMutableDeque<T, Policy>::PushFront(element);
    }
};

} // namespace TAV
