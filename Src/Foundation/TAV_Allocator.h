#pragma once
// The process-wide allocator every SDK block goes through, with optional
// leak tracking, and the base that routes class-level new/delete to it.

#include "Foundation/TAV_Types.h"

#include <new>
#include <pthread.h>

namespace TAV {

// One record per tracked block, taken from the system heap so that the
// tracking never recurses into an allocator object.
struct TrackedAllocation {
  TrackedAllocation* pNext;
  TrackedAllocation* pPrev;
  void* pAlloc;
  void* Callstack[64];
  UInt32 NumStackFrames;
  UInt32 Size;
};

class Allocator {
public:
  Allocator();
  virtual ~Allocator();

  virtual void* Alloc(UPInt size) = 0;
  virtual void* AllocDebug(UPInt size, const char* file, unsigned line);
  virtual void* Realloc(void* p, UPInt newSize) = 0;
  virtual void Free(void* p) = 0;
  // Blocks from AllocAligned go back through FreeAligned only.
  virtual void* AllocAligned(UPInt size, UPInt align);
  virtual void FreeAligned(void* p);
  virtual void OnSystemShutdown();

  // The installed allocator, null while the system is not initialised.
  static Allocator* GetInstance() { return pInstance; }
  // Installed by the system start and cleared by its shutdown.
  static void SetInstance(Allocator* allocator) { pInstance = allocator; }

  static void SetLeakTracking(bool enabled);
  static bool IsLeakTracking();

  // Logs every block still tracked and returns how many there are.
  static int ReportLeaks();

  void TrackAllocation(void* p, UPInt size);
  void UntrackAllocation(void* p);

  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;

protected:
  pthread_mutex_t TrackLock;

private:
  static Allocator* pInstance;
};

// In-place static storage for the one allocator of type D.
template <class D>
class Allocator_SingletonSupport : public Allocator {
  struct Storage {
    alignas(D) unsigned char Data[sizeof(D)];
    D* pInstance;
    bool Constructed;
  };
  static Storage& GetStorage() {
    static Storage storage;
    return storage;
  }

protected:
  static D* InitSingleton() {
    Storage& s = GetStorage();
    // A second start while the first allocator still lives keeps it:
    // constructing over it would re-initialise a lock that may be held.
    if (s.Constructed && s.pInstance)
      return s.pInstance;
    D* instance = ::new (static_cast<void*>(s.Data)) D();
    s.pInstance = instance;
    s.Constructed = true;
    return instance;
  }

public:
  void OnSystemShutdown() override {
    Storage& s = GetStorage();
    D* instance = s.pInstance;
    if (!instance)
      return;
    s.Constructed = false;
    s.pInstance = nullptr;
    // The storage stays; only the object (and its tracking lock) ends.
    instance->~D();
  }
};

class DefaultAllocator : public Allocator_SingletonSupport<DefaultAllocator> {
public:
  // Constructs the allocator in its static storage (again after an earlier
  // shutdown) and returns it; hand the result to the system start.
  static DefaultAllocator* InitInstance() { return InitSingleton(); }

  void* Alloc(UPInt size) override;
  void* AllocDebug(UPInt size, const char* file, unsigned line) override;
  void* Realloc(void* p, UPInt newSize) override;
  void Free(void* p) override;
};

// Base of classes that are not reference counted but must live in
// allocator memory. Allocation failure gives a null new-expression.
class NewOverrideBase {
public:
  static void* operator new(std::size_t size) noexcept;
  static void* operator new[](std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete[](void* p) noexcept;
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};

} // namespace TAV
