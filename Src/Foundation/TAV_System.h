#pragma once
// Process-wide start and stop of the kernel, and the singletons it shuts down.

#include <atomic>

#include "Foundation/TAV_Allocator.h"

namespace TAV {

class Log;

// Base of process-wide objects that the kernel's shutdown visits twice:
// OnThreadDestroy while SDK threads may still run (tell them to stop), then,
// after every SDK thread has finished, OnSystemDestroy (free; may delete this).
class SystemSingletonInternal {
 public:
  SystemSingletonInternal() = default;
  virtual ~SystemSingletonInternal() = default;
  SystemSingletonInternal(const SystemSingletonInternal&) = delete;
  SystemSingletonInternal& operator=(const SystemSingletonInternal&) = delete;

  virtual void OnThreadDestroy() {}
  virtual void OnSystemDestroy() {}

  // The newest registration is visited first.
  static void RegisterForShutdown(SystemSingletonInternal* singleton);

 private:
  friend class System;
  SystemSingletonInternal* pNext = nullptr;
};

// One instance pointer per T. T's own getter creates T under a lock of its
// own when the pointer is null, stores it, and T's constructor registers it
// for shutdown; this destructor clears the pointer, so the getter makes a
// fresh instance after a shutdown.
template <class T>
class SystemSingletonBase : public SystemSingletonInternal {
 public:
  static T* GetInstanceIfCreated() { return SingletonInstance.load(); }

 protected:
  SystemSingletonBase() = default;
  ~SystemSingletonBase() override {
    // T is already destroyed here: compare addresses through the base, never downcast.
    T* current = SingletonInstance.load();
    if (current != nullptr && static_cast<SystemSingletonInternal*>(current) == this) {
      SingletonInstance.compare_exchange_strong(current, nullptr);
    }
  }

  static std::atomic<T*> SingletonInstance;
};

template <class T>
std::atomic<T*> SystemSingletonBase<T>::SingletonInstance{nullptr};

class System {
 public:
  // Installs `log` as the global log and `allocator` as the global allocator;
  // ignored while the kernel is already initialised.
  static void Init(Log* log, Allocator* allocator);
  // The default log (mask 0x300) and the default allocator.
  static void Init();
  // Shuts every singleton down around a wait for all SDK threads, removes the
  // allocator, restores the default log and reports leaks when tracked.
  static void Destroy();
  static bool IsInitialized();
};

} // namespace TAV
