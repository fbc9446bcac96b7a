#pragma once
// Contiguous growable array in allocator memory. Elements are relocated by
// raw byte moves, so element types must be relocatable (pointers, numbers,
// plain records, Ptr, String).

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Types.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace TAV {

// Capacities are multiples of 4 and only ever grow.
struct ArrayDefaultPolicy {
  static UPInt RoundCapacity(UPInt n) { return (n + 3) & ~UPInt(3); }
  // The capacity to reserve when an insertion brings the count to n.
  static UPInt GrowCapacity(UPInt n) { return n + n / 4; }
};

template <class T, class Policy = ArrayDefaultPolicy>
class Array {
public:
  using ValueType = T;

  Array() : Data(nullptr), Size(0), Capacity(0) {}
  explicit Array(UPInt size) : Array() { Resize(size); }
  Array(const Array& other) : Array() { Append(other); }
  Array& operator=(const Array& other) {
    if (this != &other) {
      Resize(0);
      Append(other);
    }
    return *this;
  }
  Array(Array&& other) noexcept : Data(other.Data), Size(other.Size), Capacity(other.Capacity) {
    other.Data = nullptr;
    other.Size = other.Capacity = 0;
  }
  Array& operator=(Array&& other) noexcept {
    if (this != &other) {
      Release();
      Data = other.Data;
      Size = other.Size;
      Capacity = other.Capacity;
      other.Data = nullptr;
      other.Size = other.Capacity = 0;
    }
    return *this;
  }
  ~Array() { Release(); }

  UPInt GetSize() const { return Size; }
  UPInt GetCapacity() const { return Capacity; }
  bool IsEmpty() const { return Size == 0; }
  T* GetDataPtr() { return Data; }
  const T* GetDataPtr() const { return Data; }

  T& operator[](UPInt index) { return Data[index]; }
  const T& operator[](UPInt index) const { return Data[index]; }
  T& At(UPInt index) { return Data[index]; }
  const T& At(UPInt index) const { return Data[index]; }
  T& Front() { return Data[0]; }
  const T& Front() const { return Data[0]; }
  T& Back() { return Data[Size - 1]; }
  const T& Back() const { return Data[Size - 1]; }

  T* begin() { return Data; }
  T* end() { return Data + Size; }
  const T* begin() const { return Data; }
  const T* end() const { return Data + Size; }

  // Nothing below the current capacity; otherwise n rounded up to a
  // multiple of 4.
  void Reserve(UPInt n) {
    if (n < Capacity)
      return;
    if (n == 0 && !Data) {
      Capacity = 0;
      return;
    }
    UPInt capacity = Policy::RoundCapacity(n);
    Allocator* allocator = Allocator::GetInstance();
    void* storage = Data ? allocator->Realloc(Data, capacity * sizeof(T)) : allocator->Alloc(capacity * sizeof(T));
    Data = static_cast<T*>(storage);
    Capacity = capacity;
  }

  // New elements are value-initialised; surplus ones are destroyed from the
  // last to the first. The storage never shrinks.
  void Resize(UPInt n) {
    if (n >= Capacity)
      Reserve(Policy::GrowCapacity(n));
    if (n > Size) {
      for (UPInt i = Size; i < n; ++i)
        ::new (static_cast<void*>(Data + i)) T();
    } else {
      for (UPInt i = Size; i > n; --i)
        Data[i - 1].~T();
    }
    Size = n;
  }

  void Clear() { Resize(0); }

  void PushBack(const T& value) {
    UPInt n = Size + 1;
    if (n >= Capacity) {
      if (Contains(&value)) {
        T copy(value); // the growth may move the element it refers to
        Reserve(Policy::GrowCapacity(n));
        ::new (static_cast<void*>(Data + Size)) T(static_cast<T&&>(copy));
        Size = n;
        return;
      }
      Reserve(Policy::GrowCapacity(n));
    }
    ::new (static_cast<void*>(Data + Size)) T(value);
    Size = n;
  }

  void PushBack(T&& value) {
    if (Contains(&value)) {
      PushBack(static_cast<const T&>(value));
      return;
    }
    UPInt n = Size + 1;
    if (n >= Capacity)
      Reserve(Policy::GrowCapacity(n));
    ::new (static_cast<void*>(Data + Size)) T(static_cast<T&&>(value));
    Size = n;
  }

  void PopBack() {
    if (Size)
      Resize(Size - 1);
  }

  void Append(const Array& other) {
    for (UPInt i = 0; i < other.Size; ++i)
      PushBack(other.Data[i]);
  }

  // index may be Size (append).
  void InsertAt(UPInt index, const T& value) {
    T copy(value); // value may live in this array
    UPInt n = Size + 1;
    if (n >= Capacity)
      Reserve(Policy::GrowCapacity(n));
    if (index < Size)
      std::memmove(static_cast<void*>(Data + index + 1), static_cast<const void*>(Data + index),
                   (Size - index) * sizeof(T));
    ::new (static_cast<void*>(Data + index)) T(static_cast<T&&>(copy));
    Size = n;
  }

  void RemoveAt(UPInt index) {
    if (Size == 1) {
      Resize(0);
      return;
    }
    Data[index].~T();
    if (index + 1 < Size)
      std::memmove(static_cast<void*>(Data + index), static_cast<const void*>(Data + index + 1),
                   (Size - index - 1) * sizeof(T));
    --Size;
  }

private:
  bool Contains(const T* p) const { return Data && p >= Data && p < Data + Size; }

  void Release() {
    for (UPInt i = Size; i > 0; --i)
      Data[i - 1].~T();
    if (Data)
      if (Allocator* allocator = Allocator::GetInstance())
        allocator->Free(Data);
    Data = nullptr;
    Size = Capacity = 0;
  }

  T* Data;
  UPInt Size;
  UPInt Capacity;
};

} // namespace TAV
