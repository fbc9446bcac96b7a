/*
 * Checks platform services: the user library folder, exception report paths, debugger detection,
 * console message boxes, parsers for graphics card and processor listings, whole-machine queries
 * and starting a program without a shell. The parsers take a FILE*, so TextStream feeds them text
 * held in memory and each case controls its input exactly. HomeScope sets the home directory the
 * code reads for one block, as the expected paths show, while Dir, PathOf, WriteWholeFile and
 * ListFolder from the file test support handle scratch files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "FileTestSupport.h"
#include "Foundation/TAV_ExceptionReport.h"
#include "Foundation/TAV_MessageBox.h"
#include "Foundation/TAV_SystemInfo.h"

namespace TAV {
namespace Test {
namespace {

FILE* TextStream(const std::string& text)
{
    // One extra byte leaves room for the whole text, a null buffer lets fmemopen allocate, and
    // "w+" allows writing before the rewind and reading after it.
    FILE* f = ::fmemopen(nullptr, text.size() + 1, "w+");
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

// Reads the kernel's TracerPid field: 0 means no tracer, and -1 is returned when the file or field
// cannot be read.
int TracerPidNow()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    int pid = -1;
    while (f && std::fgets(line, sizeof(line), f))
        if (std::sscanf(line, "TracerPid: %d", &pid) == 1)
            break;
    if (f)
        std::fclose(f);
    return pid;
}

class SystemServicesTest : public KernelFixture {};

TEST_F(SystemServicesTest, UserLibraryDirectory)
{
    char buffer[1024];
    {
        HomeScope home("/home/u");
        GetUserLibraryDirectory(buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, "/home/u/Library/");
        // A size of 6 holds the five characters of "/home" plus the terminator.
        GetUserLibraryDirectory(buffer, 6);
        EXPECT_STREQ(buffer, "/home");
    }
    {
        HomeScope home(nullptr);
        GetUserLibraryDirectory(buffer, sizeof(buffer));
        // With no home set, a fixed shared base is used with the same suffix, the doubled slash
        // included.
        EXPECT_STREQ(buffer, "/Users/Shared//Library/");
    }
}

TEST_F(SystemServicesTest, ReportPatterns)
{
    HomeScope home("/home/u");
    ExceptionHandler handler;
    // The %s placeholder is left in the pattern for the caller to fill in.
    EXPECT_STREQ(handler.GetReportPathPattern(), "/home/u/Library/Exception Report (%s).txt");
    EXPECT_STREQ(handler.GetMinidumpPathPattern(), "/home/u/Library/Exception Minidump (%s).mdmp");
    EXPECT_TRUE(handler.GetReportFlag());
    EXPECT_FALSE(handler.IsEnabled());

    // "DEFAULT" restores the default report pattern, while a null minidump path leaves that
    // pattern empty.
    handler.SetPaths("DEFAULT", nullptr);
    EXPECT_STREQ(handler.GetReportPathPattern(), "/home/u/Library/Exception Report (%s).txt");
    EXPECT_STREQ(handler.GetMinidumpPathPattern(), "");

    std::string longPath(3000, 'p');
    handler.SetPaths("/tmp/r (%s).txt", longPath.c_str());
    EXPECT_STREQ(handler.GetReportPathPattern(), "/tmp/r (%s).txt");
    // The 3000-character path is cut to 1023 characters plus a terminator.
    EXPECT_EQ(std::strlen(handler.GetMinidumpPathPattern()), 1023u);

    EXPECT_TRUE(handler.Enable(true));
    handler.SetReportFlag(false);
    EXPECT_FALSE(handler.GetReportFlag());
    GUIExceptionListener listener;
    handler.SetExceptionListener(&listener, 7);
    EXPECT_EQ(handler.GetExceptionListener(), &listener);
    EXPECT_EQ(handler.GetListenerUserValue(), 7u);
}

TEST_F(SystemServicesTest, ReportFoldersAreMadeOnlyInsideAnExistingLibrary)
{
    HomeScope home(Dir.c_str());
    ExceptionHandler handler;
    handler.SetPathsFromNames("Tavrin", "Configuration Utility", "Exception Report (%s).txt",
                              "Exception Minidump (%s).mdmp");
    // Without an existing Library folder nothing is created, and the call does not fail.
    EXPECT_FALSE(PathExists(Dir + "/Library"));  // not created, and no complaint

    ASSERT_EQ(::mkdir((Dir + "/Library").c_str(), 0700), 0);
    // The umask is cleared so the 0775 checked below is the mode requested; running twice shows
    // that finding the folders already in place is accepted.
    mode_t oldMask = ::umask(0);
    for (int run = 0; run < 2; ++run)  // a second start finds the folders in place
        handler.SetPathsFromNames("Tavrin", "Configuration Utility", "Exception Report (%s).txt",
                                  "Exception Minidump (%s).mdmp");
    ::umask(oldMask);

    const std::string folder = Dir + "/Library/Tavrin/Configuration Utility";
    struct stat st;
    ASSERT_EQ(::stat((Dir + "/Library/Tavrin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    EXPECT_EQ(handler.GetReportPathPattern(), folder + "/Exception Report (%s).txt");
    EXPECT_EQ(handler.GetMinidumpPathPattern(), folder + "/Exception Minidump (%s).mdmp");
    EXPECT_TRUE(ListFolder(folder).empty());  // nothing is written there
}

TEST_F(SystemServicesTest, DebuggerTestReadsTheTracer)
{
    struct Case {
        const char* status;
        bool attached;
    } cases[] = {
        {"Name:\tx\nState:\tR\nTracerPid:\t0\nUid:\t0\n", false},
        {"Name:\tx\nTracerPid:\t4711\n", true},
        {"Name:\tx\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        FILE* f = TextStream(c.status);
        EXPECT_EQ(DebuggerAttachedFromStatus(f), c.attached) << c.status;
        std::fclose(f);
    }

    int before = TracerPidNow();
    ASSERT_GE(before, 0);
    // The live result is checked against this test's own reading of the tracer field.
    EXPECT_EQ(DebuggerAttached(), before != 0);
    EXPECT_EQ(TracerPidNow(), before);  // asking does not attach anything
}

TEST_F(SystemServicesTest, ListenerShowsTheReportText)
{
    std::string report = PathOf("report.txt");
    WriteWholeFile(report, "crash at 0x1234");
    GUIExceptionListener listener;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(listener.HandleException(0, nullptr, nullptr, report.c_str()), 0);
    EXPECT_EQ(listener.HandleException(0, nullptr, nullptr, PathOf("missing").c_str()), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    // Output is compared only when no tracer is attached; the second call, for a missing file,
    // adds nothing to it.
    if (TracerPidNow() == 0) {
        EXPECT_EQ(out, "\n\nMessageBox\nException occurred\ncrash at 0x1234\n\n");
    }
}

TEST_F(SystemServicesTest, MessageBoxOnTheConsole)
{
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(DisplayMessageBox("T", "X"));
    EXPECT_FALSE(DisplayMessageBoxF("Title %d", "%s-%d", "a", 5));
    std::string longText(2000, 'L');
    EXPECT_FALSE(DisplayMessageBoxF("Long", "%s!", longText.c_str()));
    std::string out = ::testing::internal::GetCapturedStdout();
    // The title is printed as given, with "%d" left in place, while only the text is formatted;
    // the 2000-character text is not cut.
    EXPECT_EQ(out, "\n\nMessageBox\nT\nX\n\n"
                   "\n\nMessageBox\nTitle %d\na-5\n\n"
                   "\n\nMessageBox\nLong\n" + longText + "!\n\n");
}

TEST_F(SystemServicesTest, GraphicsCardScan)
{
    struct Case {
        std::string text;
        std::vector<std::string> cards;
    } cases[] = {
        {"00:00.0 Host bridge: Intel Corporation Device 3e0f\n"
         "00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 630\n"
         "00:14.0 USB controller: Intel Corporation Device\n"
         "01:00.0 VGA compatible controller: NVIDIA Corporation GP104 [GeForce GTX 1080] (rev a1)\n",
         {"Intel Corporation UHD Graphics 630", "NVIDIA Corporation GP104 [GeForce GTX 1080] (rev a1)"}},
        // The first line is never tested.
        {"00:02.0 VGA compatible controller: First\n00:03.0 Audio device: x\n", {}},
        // Blank lines and a missing final newline.
        {"head\n\n\n00:02.0 VGA compatible controller: Last", {"Last"}},
        {"head\n00:02.0 VGA compatible controller: " + std::string(400, 'd') + "\nnext\n", {std::string(255, 'd')}},
        {"", {}},
    };
    for (const Case& c : cases) {
        FILE* f = TextStream(c.text);
        Array<String> out;
        ScanGraphicsCardList(f, out);
        std::fclose(f);
        ASSERT_EQ(out.GetSize(), c.cards.size()) << c.text;
        for (size_t i = 0; i < c.cards.size(); ++i)
            EXPECT_STREQ(out[i].ToCStr(), c.cards[i].c_str());
    }
}

TEST_F(SystemServicesTest, ProcessorScan)
{
    struct Case {
        std::string text;
        const char* model;  // null: not found
    } cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7 CPU @ 3.40GHz\n\nprocessor\t: 1\n"
         "model name\t: second\n",
         "Intel(R) Core(TM) i7 CPU @ 3.40GHz"},
        {"model name\t: on the first line\nmodel name : later\n", "later"},
        {"processor\t: 0\n\n\nfeatures\t: fp asimd\n\n", nullptr},  // blank lines, no model: no hang
        {"", nullptr},
    };
    for (const Case& c : cases) {
        FILE* f = TextStream(c.text);
        String model;
        bool found = ScanProcessorInfo(f, model);
        std::fclose(f);
        EXPECT_EQ(found, c.model != nullptr) << c.text;
        if (c.model) {
            EXPECT_STREQ(model.ToCStr(), c.model);
        }
    }
}

TEST_F(SystemServicesTest, MachineQueriesFallBackWhenMissing)
{
    Array<String> cards;
    cards.PushBack(String("stale"));
    // The list is replaced, not extended, so the stale entry must be gone; without lspci the
    // single fallback message is expected.
    GetGraphicsCardList(cards);
    ASSERT_GE(cards.GetSize(), 1u);
    EXPECT_STRNE(cards[0].ToCStr(), "stale");
    if (::access("/usr/bin/lspci", X_OK) != 0) {
        ASSERT_EQ(cards.GetSize(), 1u);
        EXPECT_STREQ(cards[0].ToCStr(), "No video card details found.");
    }
    EXPECT_FALSE(GetProcessorInfo().IsEmpty());
    EXPECT_STREQ(GetOSName().ToCStr(), "Linux");
    // These expectations assume a Linux 64-bit build.
    EXPECT_STREQ(GetProcessorArchitecture().ToCStr(), "64 bit");
    EXPECT_FALSE(GetKernelRelease().IsEmpty());
    EXPECT_TRUE(GetDriverVersion().IsEmpty());
    EXPECT_FALSE(GetSystemIdentifier().IsEmpty());
}

TEST_F(SystemServicesTest, ProgramsRunWithoutAShell)
{
    ProgramOutput program;
    // The argument is full of shell syntax, so getting it back unchanged shows it was passed
    // straight to the program instead of through a shell.
    const char* const argv[] = {"echo", "a;b $(id) `x` | c", nullptr};
    FILE* out = program.Open("/bin/echo", argv);
    ASSERT_NE(out, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof(line), out), nullptr);
    EXPECT_STREQ(line, "a;b $(id) `x` | c\n");
    // Close reports the program's exit status, 0 for echo.
    EXPECT_EQ(program.Close(), 0);

    const char* const none[] = {"missing", nullptr};
    // A program that cannot be started gives a null stream instead of an empty one.
    EXPECT_EQ(program.Open("/nonexistent/program", none), nullptr);
}

} // namespace
} // namespace Test
} // namespace TAV
