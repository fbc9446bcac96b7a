/*
 * Holds where crash reports would go and shows a finished report. SetPaths and SetPathsFromNames
 * both end in SetPattern, which fills the two fixed PathSize pattern buffers; the constructor
 * zeroes every buffer and then applies the "default" patterns. DebuggerAttached reads TracerPid
 * from /proc/self/status. GUIExceptionListener uses it to stay silent under a debugger, and
 * otherwise reads the report file into anonymous mapped memory and shows it in a message box.
 */
#include "Foundation/TAV_ExceptionReport.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>

#include "Foundation/TAV_MessageBox.h"
#include "Foundation/TAV_StringUtil.h"
#include "Foundation/TAV_SysFile.h"

namespace TAV {

namespace {

const char* const DefaultReportName = "Exception Report (%s).txt";
const char* const DefaultMinidumpName = "Exception Minidump (%s).mdmp";

// The pattern is empty for null, the library folder plus defaultName for "default" in any case,
// and otherwise the path cut to PathSize; the %s in defaultName is left unfilled here.
void SetPattern(char (&pattern)[ExceptionHandler::PathSize], const char* path, const char* defaultName)
{
    if (!path) {
        pattern[0] = 0;
    } else if (StrICmp(path, "default") == 0) {
        GetUserLibraryDirectory(pattern, sizeof(pattern));
        StrAppend(pattern, defaultName, sizeof(pattern));
    } else {
        StrCopy(pattern, path, sizeof(pattern));
    }
}

} // namespace

void GetUserLibraryDirectory(char* buffer, UPInt size)
{
    if (!buffer || size == 0)
        return;
    const char* home = std::getenv("HOME");
    std::snprintf(buffer, size, "%s/Library/", home ? home : "/Users/Shared/");
}

bool DebuggerAttachedFromStatus(FILE* status)
{
    if (!status)
        return false;
    char line[256];
    while (std::fgets(line, sizeof(line), status)) {
        // Only the first TracerPid line counts; strtol skips the tab after the colon, and 0 means
        // no tracer.
        if (std::strncmp(line, "TracerPid:", 10) == 0)
            return std::strtol(line + 10, nullptr, 10) != 0;
    }
    return false;
}

bool DebuggerAttached()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    // A process without /proc is treated as having no debugger.
    if (!status)
        return false;
    bool attached = DebuggerAttachedFromStatus(status);
    std::fclose(status);
    return attached;
}

ExceptionHandler::ExceptionHandler()
{
    std::memset(ReportPathPattern, 0, sizeof(ReportPathPattern));
    std::memset(MinidumpPathPattern, 0, sizeof(MinidumpPathPattern));
    std::memset(ReportFilePath, 0, sizeof(ReportFilePath));
    std::memset(MinidumpFilePath, 0, sizeof(MinidumpFilePath));
    std::memset(LineBuffer, 0, sizeof(LineBuffer));
    // Both patterns start as the library folder followed by the default names.
    SetPaths("default", "default");
}

void ExceptionHandler::SetExceptionListener(ExceptionListener* listener, UPInt userValue)
{
    Listener = listener;
    ListenerUserValue = userValue;
}

void ExceptionHandler::SetPathsFromNames(const char* organisation, const char* application, const char* reportName,
                                         const char* minidumpName)
{
    // The folder grows step by step and each mkdir runs before the next '/' is added: with HOME
    // /home/u, "Org" and "App" it creates /home/u/Library/Org and /home/u/Library/Org/App and ends
    // as "/home/u/Library/Org/App/".
    char folder[PathSize];
    GetUserLibraryDirectory(folder, sizeof(folder));
    StrAppend(folder, organisation ? organisation : "", sizeof(folder));
    // An existing folder, a missing library folder or no permission: ignored.
    ::mkdir(folder, 0775);
    StrAppend(folder, "/", sizeof(folder));
    StrAppend(folder, application ? application : "", sizeof(folder));
    ::mkdir(folder, 0775);
    StrAppend(folder, "/", sizeof(folder));

    char report[PathSize];
    char minidump[PathSize];
    StrCopy(report, folder, sizeof(report));
    StrAppend(report, reportName ? reportName : "", sizeof(report));
    StrCopy(minidump, folder, sizeof(minidump));
    StrAppend(minidump, minidumpName ? minidumpName : "", sizeof(minidump));
    // The joined paths start with the library folder, never with "default", so SetPaths copies
    // them as they stand.
    SetPaths(report, minidump);
}

void ExceptionHandler::SetPaths(const char* reportPath, const char* minidumpPath)
{
    SetPattern(ReportPathPattern, reportPath, DefaultReportName);
    SetPattern(MinidumpPathPattern, minidumpPath, DefaultMinidumpName);
}

bool ExceptionHandler::Enable(bool enable)
{
    (void)enable;
    // Returns true without touching Enabled, so IsEnabled stays false.
    return true;
}

int GUIExceptionListener::HandleException(UPInt, ExceptionHandler*, void*, const char* reportFilePath)
{
    // Every path returns 0; under a debugger no box is shown at all.
    if (DebuggerAttached() || !reportFilePath)
        return 0;

    SysFile file;
    if (!file.Open(reportFilePath, File::Open_Read, File::Mode_ReadWrite))
        return 0;
    int length = file.GetLength();
    if (length < 0) {
        file.Close();
        return 0;
    }
    // Mapped memory rather than the heap: the heap may be what broke.
    size_t mapSize = size_t(length) + 1;
    void* region = ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        file.Close();
        return 0;
    }
    char* text = static_cast<char*>(region);
    // An empty report skips the read and shows an empty message.
    int read = length > 0 ? file.Read(reinterpret_cast<UInt8*>(text), length) : 0;
    file.Close();
    // A short read shows nothing, but the region is still unmapped below.
    if (read == length) {
        text[length] = 0;
        DisplayMessageBox("Exception occurred", text);
    }
    ::munmap(region, mapSize);
    return 0;
}

} // namespace TAV
