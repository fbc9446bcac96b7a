#pragma once
// Kept for the suites that include the stand-in helper from here; it lives
// with the shared test support.

#include "Support/StandInProcess.h"

namespace NetTest {
using TAV::Test::StandInProcess;
} // namespace NetTest
