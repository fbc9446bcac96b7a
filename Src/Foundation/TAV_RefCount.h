#pragma once
// Reference counting for shared SDK objects and the Ptr that holds them.
// Objects start with a count of 1 owned by their creator and delete
// themselves through the global allocator at the last Release.

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Types.h"

#include <atomic>

namespace TAV {

class RefCountImplCore {
public:
  RefCountImplCore() : RefCount(1) {}
  virtual ~RefCountImplCore() = default;

  int GetRefCount() const { return RefCount.load(std::memory_order_acquire); }

  RefCountImplCore(const RefCountImplCore&) = delete;
  RefCountImplCore& operator=(const RefCountImplCore&) = delete;

protected:
  std::atomic<SInt32> RefCount;
};

class RefCountImpl : public RefCountImplCore {
public:
  void AddRef() { RefCount.fetch_add(1, std::memory_order_seq_cst); }
  // One fetch-and-subtract: exactly one releaser sees the count reach zero.
  void Release() {
    if (RefCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
      delete this;
  }
};

// Class-level new and delete through the global allocator.
template <class Base>
class RefCountBaseStatImpl : public Base {
public:
  static void* operator new(std::size_t size) noexcept {
    Allocator* allocator = Allocator::GetInstance();
    return allocator ? allocator->Alloc(size) : nullptr;
  }
  static void operator delete(void* p) noexcept {
    if (Allocator* allocator = Allocator::GetInstance())
      allocator->Free(p);
  }
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};

template <class C>
class RefCountBase : public RefCountBaseStatImpl<RefCountImpl> {};

// One counted reference or null.
// Ptr(C*) and assignment from C* add a reference; Ptr(C&) and assignment
// from C& take over the caller's reference (as in `Ptr<T> p = *new T;`).
template <class C>
class Ptr {
public:
  Ptr() : pObject(nullptr) {}
  Ptr(std::nullptr_t) : pObject(nullptr) {}
  Ptr(C* object) : pObject(object) {
    if (pObject)
      pObject->AddRef();
  }
  Ptr(C& object) : pObject(&object) {}
  Ptr(const Ptr& other) : pObject(other.pObject) {
    if (pObject)
      pObject->AddRef();
  }
  template <class R>
  Ptr(const Ptr<R>& other) : pObject(other.GetPtr()) {
    if (pObject)
      pObject->AddRef();
  }
  Ptr(Ptr&& other) noexcept : pObject(other.pObject) { other.pObject = nullptr; }
  ~Ptr() {
    if (pObject)
      pObject->Release();
  }

  // Add before release, so self-assignment keeps the object alive.
  Ptr& operator=(const Ptr& other) { return Set(other.pObject); }
  template <class R>
  Ptr& operator=(const Ptr<R>& other) {
    return Set(other.GetPtr());
  }
  Ptr& operator=(C* object) { return Set(object); }
  Ptr& operator=(C& object) {
    C* old = pObject;
    pObject = &object;
    if (old)
      old->Release();
    return *this;
  }
  Ptr& operator=(Ptr&& other) noexcept {
    if (this != &other) {
      C* old = pObject;
      pObject = other.pObject;
      other.pObject = nullptr;
      if (old)
        old->Release();
    }
    return *this;
  }
  Ptr& operator=(std::nullptr_t) {
    Clear();
    return *this;
  }

  void Clear() {
    C* old = pObject;
    pObject = nullptr;
    if (old)
      old->Release();
  }

  C* GetPtr() const { return pObject; }
  C* operator->() const { return pObject; }
  C& operator*() const { return *pObject; }
  operator C*() const { return pObject; }

private:
  Ptr& Set(C* object) {
    if (object)
      object->AddRef();
    C* old = pObject;
    pObject = object;
    if (old)
      old->Release();
    return *this;
  }

  C* pObject;
};

} // namespace TAV
