#pragma once
// The SDK log: two printf-style report calls, the log object behind them,
// the host's log callback and log listeners.

#include <stdarg.h>

#include <atomic>

#include "Foundation/TAV_Callbacks.h"

namespace TAV {

enum LogMessageType {
  LogMask_Regular = 0x100,
  LogMask_Debug = 0x200,
  LogMask_All = LogMask_Regular | LogMask_Debug,

  LogType_Text = LogMask_Regular | 0,
  LogType_Error = LogMask_Regular | 1,
  LogType_Debug = LogMask_Debug | 1,
  LogType_Assert = LogMask_Debug | 2,
};

// A log object. The default output prints text as formatted, errors with
// "Error: " and a newline (also to syslog); debug and assert are never printed.
class Log {
 public:
  explicit Log(unsigned loggingMask = LogMask_Debug) : LoggingMask(loggingMask) {}
  virtual ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  virtual void WriteMessageV(LogMessageType messageType, const char* format, va_list args);

  // Through this log's output only: no callback, no listeners.
  void LogMessage(LogMessageType messageType, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // Formats into `buffer`: errors, debug and assert get their prefix and a
  // newline (cut so both fit). Returns the length of the whole text, which
  // may exceed `bufferSize`, or a negative value on failure.
  static int FormatLog(char* buffer, unsigned bufferSize, LogMessageType messageType,
                       const char* format, va_list args);

  // The host callback and the listeners, while the kernel is initialised.
  static void DispatchToListeners(LogMessageType messageType, const char* format, va_list args);

  static Log* GetGlobalLog();
  static void SetGlobalLog(Log* log);
  static Log* GetDefaultLog();

  unsigned LoggingMask;
};

using LogDelegate = Delegate2<void, const char*, LogMessageType>;
using LogListener = CallbackListener<LogDelegate>;

// Host callback: level 0 debug, 1 text, 2 error.
using LogCallback = void (*)(int level, const char* message);
// Taken only while the kernel is not initialised.
void SetLogCallback(LogCallback callback);

// Connects `listener` to the log's listeners; only while the kernel runs.
void AddLogListener(LogListener* listener);

using AssertionHandler = int (*)(void* userValue, const char* title, const char* message);
AssertionHandler GetAssertionHandler(void** userValue = nullptr);
void SetAssertionHandler(AssertionHandler handler, void* userValue = nullptr);
// The handler used until another is set: a console message box unless a debugger is attached.
int DefaultAssertionHandler(void* userValue, const char* title, const char* message);

void LogText(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace TAV
