// One display with a context stays open for the whole run, so the GL
// driver is never unloaded and the leak checker can still name its
// allocations at exit (they are suppressed by library name).

#include <gtest/gtest.h>

#include "GL/GLTestContext.h"

namespace {

class DriverEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static TAVTest::GLTestContext* keepDriverLoaded = new TAVTest::GLTestContext;
        if (keepDriverLoaded->Create(8, 8))
            TAVTest::GLTestContext::ReleaseCurrent(keepDriverLoaded->Dpy);
    }
};

::testing::Environment* const Driver = ::testing::AddGlobalTestEnvironment(new DriverEnvironment);

} // namespace
