/*
 * Runs Thread objects on detached POSIX threads. Start claims the Running flag, takes a
 * self-reference, enters the thread in a process-wide set and creates the system thread. That
 * thread stores its handle, calls Run and then FinishAndRelease, which marks it finished and drops
 * both the reference and the set entry. Because the threads are detached, Join polls the Finished
 * flag instead of joining. WaitForAllThreads waits on the set's condition until it is empty, then
 * deletes the set.
 */
#include "Foundation/TAV_Thread.h"

#include <stdint.h>
#include <string.h>
#include <time.h>

#include "Foundation/TAV_Hash.h"
#include "Foundation/TAV_Lock.h"
#include "Foundation/TAV_Timer.h"
#include "Foundation/TAV_WaitCondition.h"

namespace TAV {

namespace {

// The threads that have been started and not finished yet.
struct RunningThreadSet : public NewOverrideBase {
  HashSet<Thread*> Threads;
  Mutex ThreadMutex{true};
  WaitCondition ThreadsEmpty;
};

// Null until the first Start; WaitForAllThreads resets it and deletes the set, and a later Start
// then creates a new one.
std::atomic<RunningThreadSet*> pRunningThreads{nullptr};

Lock* GetSetCreationLock() {
  static Lock lock;
  return &lock;
}

// The unlocked load serves the usual case; the second load under the static lock keeps two first
// callers from each allocating a set.
RunningThreadSet* GetOrCreateRunningThreads() {
  RunningThreadSet* set = pRunningThreads.load();
  if (set)
    return set;
  Lock::ScopedLock guard(GetSetCreationLock());
  set = pRunningThreads.load();
  if (!set) {
    set = new RunningThreadSet;
    pRunningThreads.store(set);
  }
  return set;
}

void RemoveFromRunningThreads(Thread* thread) {
  RunningThreadSet* set = pRunningThreads.load();
  if (!set)
    return;
  Mutex::ScopedLock lock(&set->ThreadMutex);
  set->Threads.Remove(thread);
  if (set->Threads.GetSize() == 0)
    set->ThreadsEmpty.NotifyAll();
}

struct SharedThreadAttr {
  pthread_attr_t Attr;
  SharedThreadAttr() {
    pthread_attr_init(&Attr);
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&Attr, Thread::DefaultStackSize);
  }
};

const pthread_attr_t* GetSharedThreadAttr() {
  static SharedThreadAttr attr;
  return &attr.Attr;
}

} // namespace

Thread::Thread(UPInt stackSize, int processor) : StackSize(stackSize), Processor(processor) {}

Thread::Thread(ThreadFn threadFunction, void* userHandle, UPInt stackSize, int processor)
    : ThreadFunction(threadFunction), UserHandle(userHandle), StackSize(stackSize),
      Processor(processor) {}

Thread::~Thread() { ThreadHandle.store(0); }

int Thread::Run() { return ThreadFunction ? ThreadFunction(this, UserHandle) : 0; }

bool Thread::Start(ThreadState state) {
  if (state == NotRunning || SuspendCount.load() > 0)
    return false;

  UInt32 flags = Flag_Running;
  if (state != Running)
    flags |= Flag_StartSuspended;
  // One compare-and-swap both tests and claims the Running flag, so two
  // concurrent starts cannot both win.
  UInt32 old = ThreadFlags.load();
  do {
    if (old & Flag_Running)
      return false;
  } while (!ThreadFlags.compare_exchange_weak(old, flags));

  SuspendCount.store(0);
  ExitCode.store(0);
  // The self-reference keeps the object alive while the system thread runs; FinishAndRelease, or
  // the failure branch below, drops it.
  AddRef();

  // Entered before pthread_create, so a thread that finishes at once still finds its own entry to
  // remove, and WaitForAllThreads cannot miss it.
  RunningThreadSet* set = GetOrCreateRunningThreads();
  {
    Mutex::ScopedLock lock(&set->ThreadMutex);
    set->Threads.Add(this);
  }

  pthread_t handle;
  int result;
  // Any other stack size or priority gets its own attributes, destroyed right after creation,
  // which does not affect the created thread.
  if (StackSize == DefaultStackSize && Priority == NormalPriority) {
    result = pthread_create(&handle, GetSharedThreadAttr(), ThreadEntry, this);
  } else {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, StackSize);
    result = pthread_create(&handle, &attr, ThreadEntry, this);
    pthread_attr_destroy(&attr);
  }

  if (result != 0) {
    ThreadFlags.store(0);
    RemoveFromRunningThreads(this);
    Release();
    return false;
  }
  // The new thread stores the same id itself; whichever comes first wins.
  ThreadHandle.store(handle);
  return true;
}

void* Thread::ThreadEntry(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  // Stored here as well, so GetOSHandle and SetThreadName already work inside Run if it starts
  // before Start has stored the handle.
  thread->ThreadHandle.store(pthread_self());
  thread->ThreadFlags.fetch_and(~static_cast<UInt32>(Flag_StartSuspended));
  const int exitCode = thread->Run();
  thread->ExitCode.store(exitCode);
  thread->FinishAndRelease();
  return reinterpret_cast<void*>(static_cast<intptr_t>(exitCode));
}

// The compare-and-swap clears Running and sets Finished in one step, so no reader sees the thread
// as neither.
void Thread::FinishAndRelease() {
  UInt32 old = ThreadFlags.load();
  while (!ThreadFlags.compare_exchange_weak(
      old, (old & ~static_cast<UInt32>(Flag_Running)) | Flag_Finished)) {
  }
  // The object may be deleted by this release; only the pointer value is used after it.
  Thread* key = this;
  Release();
  RemoveFromRunningThreads(key);
}

void Thread::Exit(int exitCode) {
  OnExit();
  ExitCode.store(exitCode);
  FinishAndRelease();
  pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(exitCode)));
}

void Thread::SetThreadName(const char* name) {
  const pthread_t handle = ThreadHandle.load();
  if (!name || handle == 0)
    return;
  // Another thread may name us only while we run: a finished detached thread's id is stale.
  if (!pthread_equal(handle, pthread_self()) && !IsRunning())
    return;
  // A 20-character name keeps its first 15 characters plus the terminating NUL.
  char cut[16];
  strncpy(cut, name, sizeof(cut) - 1);
  cut[sizeof(cut) - 1] = '\0';
  pthread_setname_np(handle, cut);
}

// With 25, the loop sleeps in 10 ms steps and returns false at the first check with 25 or more ms
// gone, about 30 ms after the call.
bool Thread::Join(int milliseconds) const {
  if (milliseconds == 0)
    return IsFinished();
  // Detached threads cannot be joined by the system; poll the flag instead.
  const UInt64 start = Timer::GetMonotonicNanoseconds();
  while (!IsFinished()) {
    if (milliseconds > 0) {
      const UInt64 elapsedMs = (Timer::GetMonotonicNanoseconds() - start) / 1000000u;
      if (elapsedMs >= static_cast<UInt64>(milliseconds))
        return false;
    }
    SleepMilliseconds(10);
  }
  return true;
}

Thread::ThreadState Thread::GetThreadState() const {
  if (SuspendCount.load() > 0)
    return Suspended;
  return IsRunning() ? Running : NotRunning;
}

void Thread::SetExitFlag(bool exitFlag) {
  if (exitFlag)
    ThreadFlags.fetch_or(Flag_ExitRequested);
  else
    ThreadFlags.fetch_and(~static_cast<UInt32>(Flag_ExitRequested));
}

// 1500 gives 1 s and 500000000 ns; after a signal, nanosleep leaves the remaining time in request,
// and the loop sleeps that.
bool Thread::SleepMilliseconds(unsigned milliseconds) {
  timespec request;
  request.tv_sec = milliseconds / 1000;
  request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&request, &request) != 0) {
  }
  return true;
}

void Thread::WaitForAllThreads() {
  RunningThreadSet* set = pRunningThreads.load();
  if (!set)
    return;
  {
    Mutex::ScopedLock lock(&set->ThreadMutex);
    // The test is repeated after each wake-up, since a wake-up alone does not prove the set is
    // empty.
    while (set->Threads.GetSize() > 0)
      set->ThreadsEmpty.Wait(&set->ThreadMutex, WaitInfinite);
  }
  pRunningThreads.store(nullptr);
  delete set;
}

UPInt Thread::GetRunningThreadCount() {
  RunningThreadSet* set = pRunningThreads.load();
  if (!set)
    return 0;
  Mutex::ScopedLock lock(&set->ThreadMutex);
  return set->Threads.GetSize();
}

} // namespace TAV
