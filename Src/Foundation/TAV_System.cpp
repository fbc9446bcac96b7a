#include "Foundation/TAV_System.h"

#include "Foundation/TAV_Lock.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_Thread.h"
#include "Foundation/TAV_Timer.h"

namespace TAV {

namespace {

SystemSingletonInternal* pSingletonHead = nullptr;

Lock* GetSingletonListLock() {
  static Lock lock;
  return &lock;
}

} // namespace

void SystemSingletonInternal::RegisterForShutdown(SystemSingletonInternal* singleton) {
  if (!singleton)
    return;
  Lock::ScopedLock lock(GetSingletonListLock());
  singleton->pNext = pSingletonHead;
  pSingletonHead = singleton;
}

void System::Init(Log* log, Allocator* allocator) {
  if (Allocator::GetInstance() || !allocator)
    return;
  Log::SetGlobalLog(log);
  Timer::Initialize();
  Allocator::SetInstance(allocator);
}

void System::Init() {
  Log* log = Log::GetDefaultLog();
  log->LoggingMask = LogMask_All;
  Init(log, DefaultAllocator::InitInstance());
}

void System::Destroy() {
  if (!Allocator::GetInstance())
    return;

  // A singleton may be created while we shut down (a hook that logs makes
  // the log's subject), and it must be shut down as well: take the list as
  // it stands, visit it, and go round again until nothing new registered
  // and no thread started.
  for (;;) {
    SystemSingletonInternal* list;
    {
      Lock::ScopedLock lock(GetSingletonListLock());
      list = pSingletonHead;
      pSingletonHead = nullptr;
    }
    if (!list && Thread::GetRunningThreadCount() == 0)
      break;

    for (SystemSingletonInternal* s = list; s; s = s->pNext)
      s->OnThreadDestroy();

    Thread::WaitForAllThreads();

    for (SystemSingletonInternal* s = list; s;) {
      SystemSingletonInternal* next = s->pNext;
      s->OnSystemDestroy();
      s = next;
    }
  }
  // The set of running threads belongs to the allocator that goes now.
  Thread::WaitForAllThreads();

  Allocator* allocator = Allocator::GetInstance();
  Allocator::SetInstance(nullptr);
  allocator->OnSystemShutdown();

  Timer::Shutdown();
  Log::SetGlobalLog(Log::GetDefaultLog());

  if (Allocator::IsLeakTracking())
    Allocator::ReportLeaks();
}

bool System::IsInitialized() { return Allocator::GetInstance() != nullptr; }

} // namespace TAV
