#pragma once
// A description of the machine for the About dialog.

#include <cstdio>

#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_String.h"

namespace TAV {

// One entry per VGA controller that "/usr/bin/lspci" lists, or the single
// entry "No video card details found.".
void GetGraphicsCardList(Array<String>& out);
// The "model name" of "/proc/cpuinfo", or "No processor details found.".
String GetProcessorInfo();

// The scans behind the two above, over any text stream. The first line is
// never tested.
void ScanGraphicsCardList(FILE* input, Array<String>& out);
bool ScanProcessorInfo(FILE* input, String& out);

String GetOSName();                 // "Linux"
String GetProcessorArchitecture();  // "64 bit"
String GetOpenGLVersion();          // from "/usr/bin/glxinfo"
String GetOSVersion();              // first line of "/etc/issue"
String GetKernelRelease();          // uname; empty on failure
String GetDriverVersion();          // empty on this platform
String GetDisplayDriverVersion();   // empty on this platform
String GetSystemIdentifier();       // clock-derived number as text

// Runs a program directly (no shell) with a fixed argument list and reads
// its standard output.
class ProgramOutput {
public:
    ProgramOutput() = default;
    ~ProgramOutput() { Close(); }
    ProgramOutput(const ProgramOutput&) = delete;
    ProgramOutput& operator=(const ProgramOutput&) = delete;

    // argv[0] is the program's own name; the list ends with null.
    FILE* Open(const char* path, const char* const argv[]);
    // Closes the stream and waits for the program; its exit status or -1.
    int Close();

private:
    FILE* Stream = nullptr;
    int ChildPid = -1;
};

} // namespace TAV
