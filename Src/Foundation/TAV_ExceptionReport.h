#pragma once
// Crash-report configuration: report folders, file-name patterns and the
// listener told about an exception. No exception is caught on this platform.

#include <cstdio>

#include "Foundation/TAV_String.h"
#include "Foundation/TAV_Types.h"

namespace TAV {

// Writes "<HOME>/Library/" (or "/Users/Shared//Library/" without HOME) into
// buffer, bounded by size.
void GetUserLibraryDirectory(char* buffer, UPInt size);

// True when a tracer is attached to this process. Only reads its status,
// so how the process is traced stays unchanged.
bool DebuggerAttached();
// The same test over a "/proc/<pid>/status" text.
bool DebuggerAttachedFromStatus(FILE* status);

class ExceptionHandler {
public:
    enum { PathSize = 1024 };

    class ExceptionListener {
    public:
        virtual ~ExceptionListener() = default;
        virtual int HandleException(UPInt userValue, ExceptionHandler* handler, void* exceptionInfo,
                                    const char* reportFilePath) = 0;
    };

    ExceptionHandler();
    ~ExceptionHandler() = default;
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;

    void SetExceptionListener(ExceptionListener* listener, UPInt userValue);
    // Creates <library>/organisation and <library>/organisation/application
    // (mode 0775; the library folder itself is not created) and sets the
    // patterns to that folder followed by the two names.
    void SetPathsFromNames(const char* organisation, const char* application, const char* reportName,
                           const char* minidumpName);
    // null: empty; "default" (any case): the library folder and the standard
    // names; otherwise the path itself, cut to fit.
    void SetPaths(const char* reportPath, const char* minidumpPath);
    void SetReportFlag(bool enabled) { ReportFlag = enabled; }
    // Catches nothing on this platform.
    bool Enable(bool enable);

    bool IsEnabled() const { return Enabled; }
    bool GetReportFlag() const { return ReportFlag; }
    ExceptionListener* GetExceptionListener() const { return Listener; }
    UPInt GetListenerUserValue() const { return ListenerUserValue; }
    const char* GetReportPathPattern() const { return ReportPathPattern; }
    const char* GetMinidumpPathPattern() const { return MinidumpPathPattern; }

private:
    bool Enabled = false;
    bool ReportFlag = true;
    ExceptionListener* Listener = nullptr;
    UPInt ListenerUserValue = 0;
    String ApplicationName;
    String ReportText;
    char ReportPathPattern[PathSize];
    char MinidumpPathPattern[PathSize];
    // Working buffers of a report in progress; nothing fills them here.
    char ReportFilePath[PathSize];
    char MinidumpFilePath[PathSize];
    char LineBuffer[4096];
};

// Shows the report of an exception in a message box, unless a debugger is attached.
class GUIExceptionListener : public ExceptionHandler::ExceptionListener {
public:
    GUIExceptionListener() = default;
    int HandleException(UPInt userValue, ExceptionHandler* handler, void* exceptionInfo,
                        const char* reportFilePath) override;

private:
    ExceptionHandler Handler;
};

} // namespace TAV
