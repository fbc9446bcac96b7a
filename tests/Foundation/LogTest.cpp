/*
 * Tests the logging front end: the LogText and LogError wrappers, the default and global Log
 * objects, the host callback, listeners and Log::FormatLog. Output is checked by capturing stdout
 * through gtest, and callback calls collect in one global vector that each test clears before use.
 * The tests show that the callback in effect is the one set before System::Init, that messages
 * sent straight to a Log skip the callback, and that listeners connect only while the kernel runs.
 */
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_System.h"
#include "KernelTestSupport.h"

namespace TAV {
namespace {

using Test::KernelTest;

struct CallbackRecord {
  int Level;
  std::string Text;
};
// Shared by every test in this file; each test that installs RecordingCallback clears it first.
std::vector<CallbackRecord> CallbackCalls;

void RecordingCallback(int level, const char* text) { CallbackCalls.push_back({level, text}); }

// The kernel with the host callback handed over before it starts.
class LogTest : public ::testing::Test {
 protected:
  // The callback is set before System::Init because a change made while the kernel runs is not
  // taken up.
  void SetUp() override {
    CallbackCalls.clear();
    SetLogCallback(RecordingCallback);
    System::Init();
  }
  void TearDown() override {
    System::Destroy();
    // Cleared after Destroy so later tests start without a callback.
    SetLogCallback(nullptr);
  }
};

// Runs body with stdout captured and returns what it printed. Captureless lambdas convert to this
// function pointer.
std::string Captured(void (*body)()) {
  ::testing::internal::CaptureStdout();
  body();
  return ::testing::internal::GetCapturedStdout();
}

TEST_F(LogTest, ErrorIsPrefixedOnStdoutAndBareForTheCallback) {
  // LogError prints an "Error: " prefix and a newline, while the callback gets the bare text at
  // level 2. LogText uses level 1 and adds nothing.
  const std::string out = Captured([] { LogError("[Session] lost %s %d", "link", 3); });
  EXPECT_EQ("Error: [Session] lost link 3\n", out);
  ASSERT_EQ(1u, CallbackCalls.size());
  EXPECT_EQ(2, CallbackCalls[0].Level);
  EXPECT_EQ("[Session] lost link 3", CallbackCalls[0].Text);
}

TEST_F(LogTest, TextIsPrintedExactlyAsFormatted) {
  const std::string out = Captured([] { LogText("no newline %s|", "here"); });
  EXPECT_EQ("no newline here|", out);
  ASSERT_EQ(1u, CallbackCalls.size());
  EXPECT_EQ(1, CallbackCalls[0].Level);
  EXPECT_EQ("no newline here|", CallbackCalls[0].Text);
}

TEST_F(LogTest, LongMessageIsPrintedWholeAndReachesTheCallbackWhole) {
  // Static so the captureless lambdas can reach it. At 5000 bytes it checks that neither printing
  // nor the callback truncates.
  static std::string longText;
  longText.assign(5000, 'x');
  longText[4999] = 'E';
  const std::string out = Captured([] { LogError("%s", longText.c_str()); });
  EXPECT_EQ("Error: " + longText + "\n", out);
  ASSERT_EQ(1u, CallbackCalls.size());
  EXPECT_EQ(longText, CallbackCalls[0].Text);

  const std::string text = Captured([] { LogText("<%s>", longText.c_str()); });
  EXPECT_EQ("<" + longText + ">", text);
}

TEST_F(LogTest, DirectLogMessagesSkipTheCallbackAndDebugIsNeverPrinted) {
  Log* log = Log::GetDefaultLog();
  // The default log starts with every type enabled.
  ASSERT_EQ(unsigned(LogMask_All), log->LoggingMask);
  const std::string out = Captured([] {
    Log* l = Log::GetDefaultLog();
    l->LogMessage(LogType_Debug, "debug %d", 1);
    l->LogMessage(LogType_Assert, "assert %d", 2);
    l->LogMessage(LogType_Text, "[From Service] %s", "hello\n");
    l->LogMessage(LogType_Error, "bad");
  });
  // Debug and Assert print nothing even under the full mask, and Text gets no newline beyond the
  // one in its argument.
  EXPECT_EQ("[From Service] hello\nError: bad\n", out);
  EXPECT_TRUE(CallbackCalls.empty());
}

TEST(LogMask, TypesOutsideTheMaskAreDropped) {
  struct Case {
    unsigned Mask;
    LogMessageType Type;
    const char* Printed;
  } cases[] = {
      {LogMask_Debug, LogType_Text, ""},   {LogMask_Debug, LogType_Error, ""},
      {LogMask_Debug, LogType_Debug, ""},  {LogMask_Regular, LogType_Text, "m"},
      {LogMask_Regular, LogType_Error, "Error: m\n"}, {LogMask_All, LogType_Assert, ""},
  };
  for (const Case& c : cases) {
    // A stand-alone Log with its own mask, used here without a running kernel.
    Log log(c.Mask);
    ::testing::internal::CaptureStdout();
    log.LogMessage(c.Type, "m");
    EXPECT_EQ(c.Printed, ::testing::internal::GetCapturedStdout()) << c.Mask << " " << c.Type;
  }
}

// The buffer holds size bytes plus one extra, all '#'. The result is FormatLog's return value, a
// colon, then the text up to its terminator.
std::string Format(unsigned size, LogMessageType type, const char* format, ...) {
  std::vector<char> buffer(size + 1, '#');
  va_list args;
  va_start(args, format);
  const int result = Log::FormatLog(buffer.data(), size, type, format, args);
  va_end(args);
  return std::to_string(result) + ":" + std::string(buffer.data());
}

// The returned count is the full length the message needs, while the text is cut to fit size with
// its terminator and keeps the newline for prefixed types. Size 12 gives "Error: abc" plus newline
// and terminator, 12 bytes, with 14 returned.
TEST(LogFormat, PrefixesNewlinesAndCutting) {
  struct Case {
    unsigned Size;
    LogMessageType Type;
    const char* Message;
    const char* Want;
  } cases[] = {
      {12, LogType_Error, "abcdef", "14:Error: abc\n"},
      {64, LogType_Error, "abcdef", "14:Error: abcdef\n"},
      {64, LogType_Debug, "d", "9:Debug: d\n"},
      {64, LogType_Assert, "a", "10:Assert: a\n"},
      {64, LogType_Text, "plain", "5:plain"},
      {16, LogType_Assert, "123456789", "18:Assert: 123456\n"},
      {10, LogType_Text, "0123456789AB", "12:012345678"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Want, Format(c.Size, c.Type, "%s", c.Message)) << c.Message << " in " << c.Size;
}

TEST(LogFormat, RefusesTinyOrMissingBuffers) {
  char buffer[9];
  va_list none{};
  // A 9-byte buffer and a null buffer are both refused with -1.
  EXPECT_EQ(-1, Log::FormatLog(buffer, sizeof(buffer), LogType_Error, "x", none));
  EXPECT_EQ(-1, Log::FormatLog(nullptr, 100, LogType_Error, "x", none));
}

TEST(LogLifecycle, NothingHappensWithoutAGlobalLog) {
  // Runs with no kernel and the global log cleared, so neither stdout nor the callback sees
  // anything. The saved log is restored afterwards.
  ASSERT_FALSE(System::IsInitialized());
  Log* saved = Log::GetGlobalLog();
  Log::SetGlobalLog(nullptr);
  CallbackCalls.clear();
  SetLogCallback(RecordingCallback);
  ::testing::internal::CaptureStdout();
  LogText("hidden");
  LogError("hidden");
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(CallbackCalls.empty());
  SetLogCallback(nullptr);
  Log::SetGlobalLog(saved);
}

TEST(LogLifecycle, AfterShutdownMessagesPrintButSkipTheCallback) {
  CallbackCalls.clear();
  SetLogCallback(RecordingCallback);
  System::Init();
  // Taken only while the kernel is down.
  SetLogCallback(nullptr);
  // This call still reaches the callback set before Init, even though it was cleared afterwards.
  LogText("%s", "");
  EXPECT_EQ(1u, CallbackCalls.size());
  System::Destroy();

  ::testing::internal::CaptureStdout();
  // After Destroy, LogError still prints, through the default log that is once more the global
  // one, but the callback is not called.
  LogError("after %d", 1);
  EXPECT_EQ("Error: after 1\n", ::testing::internal::GetCapturedStdout());
  EXPECT_EQ(1u, CallbackCalls.size());
  EXPECT_EQ(Log::GetDefaultLog(), Log::GetGlobalLog());
  SetLogCallback(nullptr);
}

struct ListenerSink {
  std::vector<std::pair<std::string, LogMessageType>> Seen;
  void OnLog(const char* text, LogMessageType type) { Seen.emplace_back(text, type); }
};

TEST_F(KernelTest, ListenersHearMessagesWhileTheKernelRuns) {
  ListenerSink sink;
  // Binds ListenerSink::OnLog to this sink object.
  LogListener listener(LogDelegate::FromMember<ListenerSink, &ListenerSink::OnLog>(&sink));
  AddLogListener(&listener);
  ASSERT_TRUE(listener.IsConnected());

  ::testing::internal::CaptureStdout();
  LogText("one %d\n", 1);
  LogError("two");
  ::testing::internal::GetCapturedStdout();

  ASSERT_EQ(2u, sink.Seen.size());
  EXPECT_EQ("one 1\n", sink.Seen[0].first);
  EXPECT_EQ(LogType_Text, sink.Seen[0].second);
  EXPECT_EQ("two", sink.Seen[1].first);
  EXPECT_EQ(LogType_Error, sink.Seen[1].second);

  // After Disconnect, later messages no longer reach the sink.
  listener.Disconnect();
  ::testing::internal::CaptureStdout();
  LogText("three");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(2u, sink.Seen.size());
}

TEST(LogListeners, RefusedWhileTheKernelIsDown) {
  ASSERT_FALSE(System::IsInitialized());
  ListenerSink sink;
  LogListener listener(LogDelegate::FromMember<ListenerSink, &ListenerSink::OnLog>(&sink));
  AddLogListener(&listener);
  EXPECT_FALSE(listener.IsConnected());
}

TEST_F(KernelTest, LoggingFromManyThreadsKeepsEveryLineWhole) {
  ListenerSink sink;
  LogListener listener(LogDelegate::FromMember<ListenerSink, &ListenerSink::OnLog>(&sink));
  AddLogListener(&listener);
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  // Four threads write 50 lines each. 200 listener calls and 200 newlines on stdout show that no
  // message was lost or merged.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        LogText("[T%d] line %d\n", t, i);
    });
  for (std::thread& t : threads)
    t.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(200u, sink.Seen.size());
  size_t lines = 0;
  for (char c : out)
    lines += c == '\n';
  EXPECT_EQ(200u, lines);
  listener.Disconnect();
}

TEST(AssertionHandler, DefaultShowsAConsoleMessageBox) {
  // user starts non-null, so the check below proves GetAssertionHandler writes null for the
  // default handler.
  void* user = reinterpret_cast<void*>(1);
  AssertionHandler handler = GetAssertionHandler(&user);
  ASSERT_EQ(&DefaultAssertionHandler, handler);
  EXPECT_EQ(nullptr, user);
  ::testing::internal::CaptureStdout();
  // The default handler prints a console message box and returns 0.
  EXPECT_EQ(0, handler(nullptr, "Title", "Text"));
  EXPECT_EQ("\n\nMessageBox\nTitle\nText\n\n", ::testing::internal::GetCapturedStdout());

  int value = 0;
  // The lambda writes 5 through the user pointer it receives. Calling the fetched handler with the
  // fetched user shows that both were stored.
  SetAssertionHandler([](void* u, const char*, const char*) { return *static_cast<int*>(u) = 5; },
                      &value);
  GetAssertionHandler(&user)(user, "t", "m");
  EXPECT_EQ(5, value);
  // Restores the default handler so later tests see it.
  SetAssertionHandler(&DefaultAssertionHandler, nullptr);
}

} // namespace
} // namespace TAV
