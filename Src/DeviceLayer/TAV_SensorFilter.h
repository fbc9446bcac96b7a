/*
 * SensorFilterBase wraps CircularBuffer so that each accepted push adds the element to
 * RunningTotal and each pop from a non-empty ring subtracts it, which turns Mean into a single
 * multiply by 1 / ElemCount. The periodic rebuild runs inside AddToSum after the base push, so the
 * slots it sums already include the new element. SensorFilter only fixes the element type to
 * Vector3<F>. Changes made through the base class directly would bypass the total, so it would no
 * longer match the held elements.
 */
#pragma once
// A ring of vectors that keeps the running sum of what it holds, so its mean
// costs a constant time. The sum is rebuilt from the elements every
// 2 x capacity pushes so float rounding cannot pile up.

#include "DeviceLayer/TAV_Deque.h"
#include "Foundation/TAV_Math.h"

namespace TAV {
namespace Vision {

template <class T>
class SensorFilterBase : public CircularBuffer<T>
{
public:
    explicit SensorFilterBase(int capacity) : CircularBuffer<T>(capacity), RunningTotal(), PushesSinceRecompute(0) {}

    bool PushBack(const T& element) override
    {
        // The sum is touched only when the base accepted the element; a rejected push leaves the
        // total and the counter as they were.
        if (!CircularBuffer<T>::PushBack(element))
            return false;
        AddToSum(element);
        return true;
    }

    bool PushFront(const T& element) override
    {
        if (!CircularBuffer<T>::PushFront(element))
            return false;
        AddToSum(element);
        return true;
    }

    T PopBack() override
    {
        // An empty pop returns a value-initialized T and leaves the total alone, so nothing is
        // subtracted that was never added.
        if (this->IsEmpty())
            return T();
        T element = CircularBuffer<T>::PopBack();
        RemoveFromSum(element);
        return element;
    }

    T PopFront() override
    {
        if (this->IsEmpty())
            return T();
        T element = CircularBuffer<T>::PopFront();
        RemoveFromSum(element);
        return element;
    }

    void Clear() override
    {
        CircularBuffer<T>::Clear();
        RunningTotal = T();
        PushesSinceRecompute = 0;
    }

    // Zero when empty.
    T Mean() const { return this->IsEmpty() ? T() : RunningTotal * (1.0f / float(this->ElemCount)); }

    const T& GetRunningTotal() const { return RunningTotal; }

protected:
    void AddToSum(const T& element)
    {
        PushesSinceRecompute++;
        // Example: with capacity 4 the first seven pushes add incrementally, the eighth triggers a
        // full rebuild, and the counter then restarts at zero.
        if (PushesSinceRecompute < 2 * this->Capacity)
        {
            RunningTotal += element;
            return;
        }
        RunningTotal = T();
        if (!this->IsEmpty())
        {
            // Beginning before End is one contiguous run; otherwise the elements wrap, and summing
            // 0..End then Beginning..Capacity covers both pieces, including Beginning equal to End
            // on a non-empty ring, where every slot is summed.
            if (this->Beginning < this->End)
            {
                for (int i = this->Beginning; i < this->End; i++)
                    RunningTotal += this->Data[i];
            }
            else
            {
                for (int i = 0; i < this->End; i++)
                    RunningTotal += this->Data[i];
                for (int i = this->Beginning; i < this->Capacity; i++)
                    RunningTotal += this->Data[i];
            }
        }
        PushesSinceRecompute = 0;
    }

    void RemoveFromSum(const T& element)
    {
        RunningTotal -= element;
        // Once the last element is gone the total is forced to exact zero, dropping rounding left
        // by the subtractions.
        if (this->IsEmpty())
        {
            RunningTotal = T();
            PushesSinceRecompute = 0;
        }
    }

    T RunningTotal;
    int PushesSinceRecompute;
};

template <class F>
class SensorFilter : public SensorFilterBase<Vector3<F>>
{
public:
    explicit SensorFilter(int capacity) : SensorFilterBase<Vector3<F>>(capacity) {}
};

} // namespace Vision
} // namespace TAV
