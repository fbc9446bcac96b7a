/*
 * Gathers descriptive strings about the machine. It runs lspci and glxinfo through ProgramOutput
 * to find the graphics cards and the OpenGL version. It reads the processor model from
 * /proc/cpuinfo, the OS version from /etc/issue and the kernel release from uname. Program output
 * is scanned line by line with sscanf patterns, and each query falls back to a fixed message when
 * its source is missing or has no match. ProgramOutput owns one child process and the read end of
 * its stdout pipe between Open and Close.
 */
#include "Foundation/TAV_SystemInfo.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Foundation/TAV_Thread.h"
#include "Foundation/TAV_Timer.h"

extern char** environ;

namespace TAV {

namespace {

const char* const NoVideoCard = "No video card details found.";
const char* const NoProcessor = "No processor details found.";
const char* const NoGraphicsDriver = "No graphics driver details found.";
const char* const NoOSVersion = "No OS version details found.";

// Reads one line without its newline; an overlong line keeps its first part.
// False at the end of input.
bool ReadLine(FILE* input, char* line, UPInt size)
{
    UPInt n = 0;
    int c;
    bool any = false;
    while ((c = std::fgetc(input)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (n + 1 < size)
            line[n++] = char(c);
    }
    // Needs a size of at least 1, because the NUL goes after the kept bytes even when the line was
    // cut.
    line[n] = 0;
    return any;
}

// Every line after the first is tested, from its first non-blank character;
// blank lines are passed over. pattern captures one text of up to 255 bytes.
bool ScanForPattern(FILE* input, const char* pattern, char (&capture)[256], Array<String>* all)
{
    char line[1024];
    bool found = false;
    if (!ReadLine(input, line, sizeof(line)))
        return false;
    while (ReadLine(input, line, sizeof(line))) {
        const char* p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\f' || *p == '\v')
            ++p;
        if (!*p)
            continue;
        // sscanf returns 1 only when the capture was filled. With all set, every match is
        // collected; without it, the first match ends the scan.
        if (std::sscanf(p, pattern, capture) == 1) {
            found = true;
            if (!all)
                return true;
            all->PushBack(String(capture));
        }
    }
    return found;
}

String FirstLineOfProgram(const char* path, const char* const argv[], const char* pattern, const char* fallback)
{
    ProgramOutput program;
    FILE* input = program.Open(path, argv);
    if (!input)
        return String(fallback);
    char capture[256];
    bool found = ScanForPattern(input, pattern, capture, nullptr);
    program.Close();
    return String(found ? capture : fallback);
}

} // namespace

FILE* ProgramOutput::Open(const char* path, const char* const argv[])
{
    // Open first closes any earlier stream and waits for its child, so one object runs one program
    // at a time.
    Close();
    int fds[2];
    // O_CLOEXEC keeps the pipe ends out of the child, while dup2 gives the child a fresh stdout
    // that does not carry that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is closed above, so the reader sees the end of input once the child
    // exits.
    if (rc != 0) {
        ::close(fds[0]);
        return nullptr;
    }
    Stream = ::fdopen(fds[0], "r");
    // If the stream cannot be made, the child is still waited for so it does not stay a zombie.
    if (!Stream) {
        ::close(fds[0]);
        int status;
        ::waitpid(pid, &status, 0);
        return nullptr;
    }
    ChildPid = pid;
    return Stream;
}

int ProgramOutput::Close()
{
    if (Stream) {
        std::fclose(Stream);
        Stream = nullptr;
    }
    if (ChildPid < 0)
        return -1;
    int status = 0;
    pid_t r;
    // waitpid is retried when a signal interrupts it. The result is the raw wait status, or -1.
    do {
        r = ::waitpid(ChildPid, &status, 0);
    } while (r < 0 && errno == EINTR);
    ChildPid = -1;
    return r < 0 ? -1 : status;
}

void ScanGraphicsCardList(FILE* input, Array<String>& out)
{
    char capture[256];
    // "%*[^ ]" skips the first field, the slot, and only lines naming a VGA compatible controller
    // are captured.
    if (input)
        ScanForPattern(input, "%*[^ ] VGA compatible controller: %255[^\n]", capture, &out);
}

bool ScanProcessorInfo(FILE* input, String& out)
{
    char capture[256];
    // The space in the pattern matches any run of blanks, so "model name\t:" lines still match.
    // The first processor listed supplies the model.
    if (!input || !ScanForPattern(input, "model name : %255[^\n]", capture, nullptr))
        return false;
    out = capture;
    return true;
}

void GetGraphicsCardList(Array<String>& out)
{
    out.Clear();
    static const char* const argv[] = {"lspci", nullptr};
    ProgramOutput program;
    if (FILE* input = program.Open("/usr/bin/lspci", argv)) {
        ScanGraphicsCardList(input, out);
        program.Close();
    }
    // A fixed message stands in when no card is found, so the list is never empty.
    if (out.IsEmpty())
        out.PushBack(String(NoVideoCard));
}

String GetProcessorInfo()
{
    FILE* input = std::fopen("/proc/cpuinfo", "r");
    if (!input)
        return String(NoProcessor);
    String model;
    bool found = ScanProcessorInfo(input, model);
    std::fclose(input);
    return found ? model : String(NoProcessor);
}

String GetOSName() { return String("Linux"); }

String GetProcessorArchitecture() { return String("64 bit"); }

String GetOpenGLVersion()
{
    static const char* const argv[] = {"glxinfo", nullptr};
    return FirstLineOfProgram("/usr/bin/glxinfo", argv, "OpenGL version string: %255[^\n]", NoGraphicsDriver);
}

String GetOSVersion()
{
    FILE* input = std::fopen("/etc/issue", "r");
    if (!input)
        return String(NoOSVersion);
    char capture[256];
    // The capture stops at a newline or a backslash, so the escape sequences in /etc/issue are
    // left out.
    int r = std::fscanf(input, "%255[^\n\\]", capture);
    std::fclose(input);
    return String(r == 1 ? capture : NoOSVersion);
}

String GetKernelRelease()
{
    struct utsname name;
    // An empty string is returned when uname fails.
    if (::uname(&name) != 0)
        return String();
    return String(name.release);
}

String GetDriverVersion() { return String(); }

String GetDisplayDriverVersion() { return String(); }

String GetSystemIdentifier()
{
    // The clock, stirred by how long eight short sleeps really took.
    unsigned long long id = Timer::GetNanoseconds();
    for (int i = 0; i < 8; ++i) {
        Thread::SleepMilliseconds(1);
        // Each round mixes in the low 16 bits of the clock after a short sleep whose exact
        // duration varies.
        id = id * 31 + (Timer::GetNanoseconds() & 0xFFFF);
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%llu", id);
    return String(text);
}

} // namespace TAV
