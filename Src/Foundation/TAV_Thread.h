#pragma once
// Reference-counted worker thread; subclasses override Run. Every started
// thread is counted until it ends, so the kernel's shutdown can wait for all.

#include <atomic>

#include "Foundation/TAV_Mutex.h"
#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_Types.h"

namespace TAV {

class Thread : public RefCountBase<Thread> {
 public:
  using ThreadFn = int (*)(Thread* thread, void* userHandle);

  enum ThreadState { NotRunning = 0, Running = 1, Suspended = 2 };

  enum ThreadFlag : UInt32 {
    Flag_Running = 0x1,
    Flag_Finished = 0x2,
    Flag_StartSuspended = 0x8,
    Flag_ExitRequested = 0x10,
  };

  static constexpr UPInt DefaultStackSize = 128 * 1024;
  static constexpr int NormalPriority = 3;

  explicit Thread(UPInt stackSize = DefaultStackSize, int processor = -1);
  Thread(ThreadFn threadFunction, void* userHandle, UPInt stackSize = DefaultStackSize,
         int processor = -1);
  ~Thread() override;

  // The thread's body; the default calls the thread function when one was given.
  virtual int Run();
  // Called by Exit on the thread itself before it ends.
  virtual void OnExit() {}

  // Starts the system thread (detached). False when `state` is NotRunning,
  // when the thread already runs, or when the system refuses to create it.
  virtual bool Start(ThreadState state = Running);
  // Ends the calling thread, which must be this one, with `exitCode`.
  virtual void Exit(int exitCode = 0);
  // Names the running thread; names longer than the system's 15 characters are cut.
  virtual void SetThreadName(const char* name);

  // 0: whether finished now; negative: waits until finished; else at most
  // that many milliseconds. True when the thread has finished.
  bool Join(int milliseconds = -1) const;

  ThreadState GetThreadState() const;
  bool IsFinished() const { return (ThreadFlags.load() & Flag_Finished) != 0; }
  bool IsRunning() const { return (ThreadFlags.load() & Flag_Running) != 0; }
  bool GetExitFlag() const { return (ThreadFlags.load() & Flag_ExitRequested) != 0; }
  void SetExitFlag(bool exitFlag);
  int GetExitCode() const { return ExitCode.load(); }
  ThreadId GetOSHandle() const { return ThreadHandle.load(); }
  UPInt GetStackSize() const { return StackSize; }
  int GetProcessor() const { return Processor; }
  int GetPriority() const { return Priority; }

  static bool SleepMilliseconds(unsigned milliseconds);

  // Blocks until every started thread has finished, then drops the set of
  // running threads. Only the kernel's shutdown calls it.
  static void WaitForAllThreads();
  // Number of started threads that have not finished yet.
  static UPInt GetRunningThreadCount();

 private:
  static void* ThreadEntry(void* self);
  // Marks the thread finished and drops its self-reference and set entry.
  // `this` must not be touched afterwards.
  void FinishAndRelease();

  ThreadFn ThreadFunction = nullptr;
  void* UserHandle = nullptr;
  std::atomic<UInt32> ThreadFlags{0};
  std::atomic<SInt32> SuspendCount{0};
  UPInt StackSize;
  int Processor;
  int Priority = NormalPriority;
  std::atomic<ThreadId> ThreadHandle{0};
  std::atomic<int> ExitCode{0};
};

} // namespace TAV
