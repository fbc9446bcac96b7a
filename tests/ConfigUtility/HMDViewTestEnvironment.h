#pragma once
// The in-headset view tests' program environment: a private X server with
// a headset's output and one QApplication on it for the whole program.

#include <gtest/gtest.h>

namespace ViewTest {

// Registers the environment; onServerStarted (may be null) runs once the
// private server is DISPLAY, before the application is made.
::testing::Environment* AddViewEnvironment(const char* programName, void (*onServerStarted)());
// Whether the private server started (false: the view tests skip).
bool ServerStarted();

} // namespace ViewTest
