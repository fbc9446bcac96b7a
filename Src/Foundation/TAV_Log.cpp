/*
 * Formats SDK log messages and sends them to three consumers: the process's stdout (with errors
 * also going to syslog), the host's log callback, and the listeners connected to the emitter owned
 * by the LogSubject singleton. LogText and LogError go through the global log, if one is set. Each
 * of them copies its argument list, hands the copy to DispatchToListeners, and then passes the
 * original to the log's WriteMessageV. Every consumer formats through FormattedText, which calls
 * FormatLog. The callback can only be set before the kernel is initialised, and listeners can only
 * be added while it runs.
 */
#include "Foundation/TAV_Log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_ExceptionReport.h"
#include "Foundation/TAV_MessageBox.h"
#include "Foundation/TAV_System.h"

namespace TAV {

namespace {

// Texts of up to 4095 characters plus the terminating zero fit without a heap allocation.
constexpr unsigned FormatBufferSize = 4096;

std::atomic<Log*> GlobalLog{nullptr};
std::atomic<LogCallback> HostLogCallback{nullptr};
std::atomic<bool> LogListenersEnabled{false};
std::atomic<AssertionHandler> CurrentAssertionHandler{DefaultAssertionHandler};
std::atomic<void*> AssertionUserValue{nullptr};

// A message formatted as the log prints it. Texts above the stack buffer
// go to the heap: through the allocator while one is installed, else the
// system heap (the log also runs outside the kernel); when that fails the
// cut text in the stack buffer is used.
class FormattedText {
 public:
  FormattedText(LogMessageType type, const char* format, va_list args) {
    va_list second;
    // The second list is copied before the first pass, because vsnprintf consumes args and the
    // heap pass must walk the arguments again.
    va_copy(second, args);
    Buffer[0] = '\0';
    const int length = Log::FormatLog(Buffer, FormatBufferSize, type, format, args);
    // The returned length counts the prefix and newline but not the zero. For example, an error
    // message of 5000 characters gives 7 + 5000 + 1 = 5008 and a heap block of 5009 bytes. There
    // the room left after the prefix is 5002, so the newline lands right after the text.
    if (length > static_cast<int>(FormatBufferSize) - 1) {
      const UPInt size = static_cast<UPInt>(length) + 1;
      pAllocator = Allocator::GetInstance();
      pHeap = static_cast<char*>(pAllocator ? pAllocator->Alloc(size) : malloc(size));
      // When the heap allocation fails, Get falls back to the cut text already in Buffer.
      if (pHeap)
        Log::FormatLog(pHeap, static_cast<unsigned>(length) + 1, type, format, second);
    }
    va_end(second);
  }
  ~FormattedText() {
    if (!pHeap)
      return;
    // The block is freed through whichever allocator made it; pAllocator is null when malloc was
    // used.
    if (pAllocator)
      pAllocator->Free(pHeap);
    else
      free(pHeap);
  }
  FormattedText(const FormattedText&) = delete;
  FormattedText& operator=(const FormattedText&) = delete;
  const char* Get() const { return pHeap ? pHeap : Buffer; }

 private:
  char Buffer[FormatBufferSize];
  Allocator* pAllocator = nullptr;
  char* pHeap = nullptr;
};

} // namespace

} // namespace TAV

// Owns the emitter behind the log listeners.
class LogSubject : public TAV::NewOverrideBase, public TAV::SystemSingletonBase<LogSubject> {
 public:
  using EmitterType = TAV::FloatingCallbackEmitter<TAV::LogDelegate>;

  LogSubject() {
    EmitterType* emitter = new EmitterType;
    if (emitter)
      Emitter = *emitter;
    // Until this point AddLogListener refuses listeners, because it checks this flag.
    TAV::LogListenersEnabled.store(true);
    RegisterForShutdown(this);
  }

  ~LogSubject() override {
    if (Emitter)
      Emitter->Shutdown();
    Emitter.Clear();
  }

  // Double-checked creation: the fast path is a single atomic load, and the second load under the
  // lock makes sure that racing first callers build only one subject.
  static LogSubject* GetInstance() {
    LogSubject* subject = SingletonInstance.load();
    if (subject)
      return subject;
    static TAV::Lock creationLock;
    TAV::Lock::ScopedLock guard(&creationLock);
    subject = SingletonInstance.load();
    if (!subject) {
      subject = new LogSubject;
      SingletonInstance.store(subject);
    }
    return subject;
  }

  // No new listeners from here on; the present ones still hear the rest.
  void OnThreadDestroy() override { TAV::LogListenersEnabled.store(false); }
  void OnSystemDestroy() override { delete this; }

  TAV::Ptr<EmitterType> Emitter;
  TAV::Lock SubjectLock;
};

namespace TAV {

// The global log is cleared only if it still points at this object, so destroying a log that is
// not installed leaves the current global in place.
Log::~Log() {
  Log* self = this;
  GlobalLog.compare_exchange_strong(self, nullptr);
}

Log* Log::GetGlobalLog() { return GlobalLog.load(); }

void Log::SetGlobalLog(Log* log) { GlobalLog.store(log); }

Log* Log::GetDefaultLog() {
  static Log defaultLog(LogMask_Debug);
  return &defaultLog;
}

int Log::FormatLog(char* buffer, unsigned bufferSize, LogMessageType messageType,
                   const char* format, va_list args) {
  // Below 10 bytes the prefix, the newline and the zero might not fit.
  if (!buffer || bufferSize < 10)
    return -1;

  const char* prefix = nullptr;
  switch (messageType) {
    case LogType_Error: prefix = "Error: "; break;
    case LogType_Debug: prefix = "Debug: "; break;
    case LogType_Assert: prefix = "Assert: "; break;
    default: break;
  }
  if (!prefix)
    return vsnprintf(buffer, bufferSize, format, args);

  const unsigned prefixLength = static_cast<unsigned>(strlen(prefix));
  memcpy(buffer, prefix, prefixLength);
  char* message = buffer + prefixLength;
  const unsigned room = bufferSize - prefixLength;
  const int length = vsnprintf(message, room, format, args);
  if (length < 0) {
    message[0] = '\n';
    message[1] = '\0';
    return length;
  }
  // A message that does not fit is cut so that the newline and the zero still do.
  unsigned newlineAt = static_cast<unsigned>(length);
  // Two bytes of room are kept for the newline and the zero. With a 4096-byte buffer and the
  // 7-byte "Error: " prefix, room is 4089, so a long message is cut at 4087.
  if (newlineAt > room - 2)
    newlineAt = room - 2;
  message[newlineAt] = '\n';
  message[newlineAt + 1] = '\0';
  return length + static_cast<int>(prefixLength) + 1;
}

void Log::WriteMessageV(LogMessageType messageType, const char* format, va_list args) {
  // A message is written only if its type shares a bit with LoggingMask and has no debug bit, so
  // debug and assert types are never printed here.
  if ((messageType & LoggingMask) == 0 || (messageType & LogMask_Debug) != 0)
    return;

  const FormattedText formatted(messageType, format, args);
  const char* text = formatted.Get();

  fputs(text, stdout);
  fflush(stdout);
  if (messageType == LogType_Error)
    syslog(LOG_ERR, "%s", text);
}

void Log::LogMessage(LogMessageType messageType, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteMessageV(messageType, format, args);
  va_end(args);
}

void Log::DispatchToListeners(LogMessageType messageType, const char* format, va_list args) {
  if (!System::IsInitialized())
    return;

  // Listeners and the callback get the text with no prefix, because it is formatted as plain text
  // whatever the message type.
  const FormattedText formatted(LogType_Text, format, args);
  const char* text = formatted.Get();

  if (LogCallback callback = HostLogCallback.load()) {
    // Both debug and assert carry the debug bit and map to level 0; errors map to 2, and all other
    // types to 1.
    const int level = (messageType & LogMask_Debug) ? 0 : (messageType == LogType_Error ? 2 : 1);
    callback(level, text);
  }

  if (LogSubject* subject = LogSubject::GetInstance()) {
    Lock::ScopedLock lock(&subject->SubjectLock);
    // Emitter stays null when the subject failed to create it.
    if (subject->Emitter)
      subject->Emitter->Emit(text, messageType);
  }
}

void SetLogCallback(LogCallback callback) {
  // Once the kernel is initialised, a call to this function is ignored and the callback in place
  // is kept.
  if (System::IsInitialized())
    return;
  HostLogCallback.store(callback);
}

void AddLogListener(LogListener* listener) {
  if (!listener || !System::IsInitialized())
    return;
  LogSubject* subject = LogSubject::GetInstance();
  if (!subject || !LogListenersEnabled.load())
    return;
  Lock::ScopedLock lock(&subject->SubjectLock);
  if (subject->Emitter)
    listener->Connect(subject->Emitter);
}

AssertionHandler GetAssertionHandler(void** userValue) {
  if (userValue)
    *userValue = AssertionUserValue.load();
  return CurrentAssertionHandler.load();
}

void SetAssertionHandler(AssertionHandler handler, void* userValue) {
  CurrentAssertionHandler.store(handler);
  AssertionUserValue.store(userValue);
}

int DefaultAssertionHandler(void*, const char* title, const char* message) {
  // Returns 0 whether or not the box was shown. When a debugger is attached, no box appears.
  if (!DebuggerAttached())
    DisplayMessageBox(title ? title : "", message ? message : "");
  return 0;
}

namespace {

// To the listeners, then to the global log; each consumer walks its own
// copy of the arguments.
void LogThroughGlobal(Log* log, LogMessageType type, const char* format, va_list args) {
  va_list forListeners;
  va_copy(forListeners, args);
  Log::DispatchToListeners(type, format, forListeners);
  va_end(forListeners);
  log->WriteMessageV(type, format, args);
}

} // namespace

void LogText(const char* format, ...) {
  Log* log = Log::GetGlobalLog();
  if (!log)
    return;
  va_list args;
  va_start(args, format);
  LogThroughGlobal(log, LogType_Text, format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  Log* log = Log::GetGlobalLog();
  if (!log)
    return;
  va_list args;
  va_start(args, format);
  LogThroughGlobal(log, LogType_Error, format, args);
  va_end(args);
}

} // namespace TAV
