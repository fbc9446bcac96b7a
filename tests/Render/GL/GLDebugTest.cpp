// Version probe, extension test and debug output of the OpenGL device.

#include "RenderGLTestSupport.h"

#include <string>

using namespace TAV;
using namespace TAV::Render;
using namespace TAV::Render::GL;
using namespace TAV::Render::Testing;

namespace {

// Each case runs with es preset to true, so a desktop or unparsable string passes only if the
// parser writes false itself. Major and minor are compared only when parsing succeeds.
TEST(GLVersionStringTest, ParsesDesktopAndESStrings) {
    struct Case {
        const char* text;
        bool parsed;
        int major, minor;
        bool es;
    } cases[] = {
        {"4.5.0 Mesa 22.3.6", true, 4, 5, false},
        {"OpenGL ES 3.0 Mesa 22.3.6", true, 3, 0, true},
        {"2.1 Mesa", true, 2, 1, false},
        {"OpenGL ES-CM 1.1", true, 1, 1, true},
        {"no numbers", false, 0, 0, false},
        {"", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        int major = 0, minor = 0;
        bool es = true;
        EXPECT_EQ(ParseVersionString(c.text, &major, &minor, &es), c.parsed) << c.text;
        EXPECT_EQ(es, c.es) << c.text;
        if (c.parsed) {
            EXPECT_EQ(major, c.major) << c.text;
            EXPECT_EQ(minor, c.minor) << c.text;
        }
    }
}

TEST(GLExtensionTest, MatchesWholeWordsOnly) {
    // Major 2 makes the lookup search the Extensions string, where a name must match a whole
    // space-separated word. Neither a prefix of "GL_EXT_draw_buffers2x" nor the tail of a listed
    // name counts as a match.
    VersionInfo info;
    info.Major = 2;
    info.Extensions = "GL_EXT_draw_buffers2x GL_ARB_vertex_array_object";
    EXPECT_FALSE(HasExtension(info, "GL_EXT_draw_buffers2"));
    EXPECT_TRUE(HasExtension(info, "GL_ARB_vertex_array_object"));
    EXPECT_FALSE(HasExtension(info, "GL_ARB_vertex_array"));
    EXPECT_FALSE(HasExtension(info, "vertex_array_object"));

    // "AB B" and "GL_xy GL_x" need the search to move past a partial match inside an earlier word
    // and find the later whole word; an empty list finds nothing.
    struct Case {
        const char* list;
        const char* name;
        bool found;
    } cases[] = {
        {"A B C", "A", true},          {"A B C", "C", true},     {"AB B", "B", true},
        {"XA AX", "A", false},         {"A", "A", true},         {"", "A", false},
        {"GL_x GL_xy", "GL_xy", true}, {"GL_xy GL_x", "GL_x", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListHasWord(c.list, c.name), c.found) << "'" << c.name << "' in '" << c.list << "'";
}

// Values one past each table's end name "Unknown". The marker and group types sit in their own
// range of the KHR_debug enums, apart from GL_DEBUG_TYPE_OTHER, so both ranges are tested at their
// ends. The severity level is 4 for high, 2 for low and 1 for any value it does not know.
TEST(GLDebugNamesTest, TablesAndUnknownValues) {
    EXPECT_STREQ(DebugSourceName(GL_DEBUG_SOURCE_API), "API");
    EXPECT_STREQ(DebugSourceName(GL_DEBUG_SOURCE_THIRD_PARTY), "ThirdParty");
    EXPECT_STREQ(DebugSourceName(GL_DEBUG_SOURCE_OTHER), "Other");
    EXPECT_STREQ(DebugSourceName(GL_DEBUG_SOURCE_OTHER + 1), "Unknown");
    EXPECT_STREQ(DebugTypeName(GL_DEBUG_TYPE_ERROR), "Error");
    EXPECT_STREQ(DebugTypeName(GL_DEBUG_TYPE_PORTABILITY), "Portability");
    EXPECT_STREQ(DebugTypeName(GL_DEBUG_TYPE_OTHER + 1), "Unknown");
    EXPECT_STREQ(DebugTypeName(GL_DEBUG_TYPE_MARKER), "Marker");
    EXPECT_STREQ(DebugTypeName(GL_DEBUG_TYPE_POP_GROUP), "PopGroup");
    EXPECT_STREQ(DebugTypeName(GL_DEBUG_TYPE_POP_GROUP + 1), "Unknown");
    EXPECT_STREQ(DebugSeverityName(GL_DEBUG_SEVERITY_MEDIUM), "Medium");
    EXPECT_STREQ(DebugSeverityName(GL_DEBUG_SEVERITY_NOTIFICATION), "Notification");
    EXPECT_STREQ(DebugSeverityName(0), "Unknown");
    EXPECT_EQ(DebugSeverityLevel(GL_DEBUG_SEVERITY_HIGH), 4);
    EXPECT_EQ(DebugSeverityLevel(GL_DEBUG_SEVERITY_LOW), 2);
    EXPECT_EQ(DebugSeverityLevel(0x1234), 1);
    EXPECT_STREQ(DebugCategoryNameAMD(GL_DEBUG_CATEGORY_API_ERROR_AMD), "API");
    EXPECT_STREQ(DebugCategoryNameAMD(GL_DEBUG_CATEGORY_OTHER_AMD), "Other");
    EXPECT_STREQ(DebugCategoryNameAMD(GL_DEBUG_CATEGORY_OTHER_AMD + 1), "Unknown");
}

// Sends the global log into Captured for each test. SetUp saves the previous log before replacing
// it, so TearDown can put it back and later tests log as before.
class GLDebugCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        Saved = Log::GetGlobalLog();
        Log::SetGlobalLog(&Captured);
    }
    void TearDown() override { Log::SetGlobalLog(Saved); }

    TAV::Test::CaptureLog Captured;
    Log* Saved = nullptr;
};

// With the default levels a medium message is dropped and a high one is logged as an error. After
// SetDebugLevels to low, a low message is logged but a notification still is not. The text reads
// "[GL Error] source type 0xid severity: message", with the id in hex (0x500, 0x7).
TEST_F(GLDebugCallbackTest, OnlyMessagesAtTheMinimumLevelAreLogged) {
    DebugOutput debug;
    DebugMessageCallback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, 0x500, GL_DEBUG_SEVERITY_MEDIUM, -1, "medium",
                         &debug);
    EXPECT_TRUE(Captured.Texts().empty());

    DebugMessageCallback(GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_ERROR, 0x500, GL_DEBUG_SEVERITY_HIGH, -1,
                         "bad enum", &debug);
    ASSERT_EQ(Captured.Texts().size(), 1u);
    EXPECT_EQ(Captured.Types()[0], LogType_Error);
    EXPECT_EQ(Captured.Texts()[0], "{ERR-0014} [GL Error] ShaderCompiler Error 0x500 High: bad enum");

    SetDebugLevels(debug, DebugLevel_Low, DebugLevel_Low);
    DebugMessageCallback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_PERFORMANCE, 7, GL_DEBUG_SEVERITY_LOW, 3, "low",
                         &debug);
    DebugMessageCallback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, 7, GL_DEBUG_SEVERITY_NOTIFICATION, 3, "note",
                         &debug);
    ASSERT_EQ(Captured.Texts().size(), 2u);
    EXPECT_EQ(Captured.Texts()[1], "{ERR-0014} [GL Error] API Performance 0x7 Low: low");
}

// The AMD callback has no source, so its category name fills the source slot and the type slot
// reads "Other".
TEST_F(GLDebugCallbackTest, AMDMessagesNameTheCategoryAsSource) {
    DebugOutput debug;
    DebugMessageCallbackAMD(3, GL_DEBUG_CATEGORY_DEPRECATION_AMD, GL_DEBUG_SEVERITY_HIGH_AMD, -1, "old", &debug);
    ASSERT_EQ(Captured.Texts().size(), 1u);
    EXPECT_EQ(Captured.Texts()[0], "{ERR-0014} [GL Error] Deprecation Other 0x3 High: old");
}

// ---------------------------------------------------------- with a context

using GLProbeTest = RenderGLFixture;

// Compares the device's version record with what the context itself reports; Version packs the
// pair as major * 100 + minor, so 3.3 gives 303.
TEST_F(GLProbeTest, VersionRecordMatchesTheContext) {
    const VersionInfo& info = Device->GetVersionInfo();
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (glGetError() != GL_NO_ERROR) { // a 2.x context has no integer version query
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        ASSERT_EQ(std::sscanf(version, "%d.%d", &major, &minor), 2);
    }
    EXPECT_EQ(info.Major, major);
    EXPECT_EQ(info.Minor, minor);
    EXPECT_EQ(info.Version, major * 100 + minor);
    EXPECT_FALSE(info.IsES);
    EXPECT_EQ(info.MajorAbove2, major > 2);
    // From GL 3 the device leaves the Extensions string empty and holds a vertex array of its own;
    // before GL 3 the string must hold the list.
    if (major >= 3) {
        EXPECT_STREQ(info.Extensions, "");
        EXPECT_TRUE(info.SupportsVAO);
        EXPECT_NE(Device->GetVertexArray(), 0u);
    } else {
        EXPECT_GT(std::strlen(info.Extensions), 0u);
    }
    bool core = false;
    // When the run forces a GL version, the record must carry that same packed number.
    if (const int forced = TAVTest::ForcedGLVersion(&core)) {
        EXPECT_EQ(info.Version, forced);
    }
    // Asked name by name on GL 3 and later, found in the string before.
    EXPECT_TRUE(HasExtension(info, "GL_ARB_texture_non_power_of_two"));
    // A truncated real name must not match on either lookup path.
    EXPECT_FALSE(HasExtension(info, "GL_ARB_texture_non_power_of_tw"));
    EXPECT_TRUE(GetLoaderContext().IsInitialized());
    EXPECT_EQ(GLLoaderContext::GetCurrent(), &GetLoaderContext());
}

// Calling InitLoader again must leave the recorded major version as it was; the test context is
// expected to offer KHR debug output and framebuffer objects.
TEST_F(GLProbeTest, LoaderInitialisationSetsTheFlagsOnce) {
    GLLoaderContext& context = GetLoaderContext();
    const int major = context.GLMajor;
    EXPECT_TRUE(context.HasKHRDebug);
    EXPECT_TRUE(context.HasFramebufferObject);
    InitLoader();
    EXPECT_EQ(context.GLMajor, major);
}

// The device must have registered its callback through KHR debug. The log is cleared so that only
// messages from the bad glEnable count, and glGetError both checks and consumes GL_INVALID_ENUM.
TEST_F(GLProbeTest, AProvokedGLErrorReachesTheLog) {
    ASSERT_TRUE(Device->GetDebugOutput().Installed);
    ASSERT_EQ(Device->GetDebugOutput().Registered, DebugMechanism_KHR);
    Captured.Clear();
    glEnable(0x1234); // not a capability
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM));
    EXPECT_EQ(Captured.Count("{ERR-0014} [GL Error] API Error"), 1) << ::testing::PrintToString(Captured.Texts());
    EXPECT_EQ(Captured.Count("High"), 1);
}

// A second DebugOutput installed while the device's callback is in place is marked installed but
// registers nothing. The context's user parameter keeps pointing at the device's record, both
// before and after the second one is removed.
TEST_F(GLProbeTest, InstallingTwiceInstallsOnceAndAForeignCallbackStays) {
    DebugOutput other;
    InstallDebugOutput(other); // the device's callback is in place
    EXPECT_TRUE(other.Installed);
    EXPECT_EQ(other.Registered, DebugMechanism_None);
    void* callback = nullptr;
    void* user = nullptr;
    glGetPointerv(GL_DEBUG_CALLBACK_FUNCTION, &callback);
    glGetPointerv(GL_DEBUG_CALLBACK_USER_PARAM, &user);
    EXPECT_EQ(user, static_cast<const void*>(&Device->GetDebugOutput()));
    RemoveDebugOutput(other);
    glGetPointerv(GL_DEBUG_CALLBACK_USER_PARAM, &user);
    EXPECT_EQ(user, static_cast<const void*>(&Device->GetDebugOutput()));
}

TEST_F(GLProbeTest, ShutdownTakesTheCallbackBack) {
    Device->Shutdown();
    // Seeded with a non-null value, so a query that writes nothing cannot pass for a cleared
    // callback.
    void* callback = &callback;
    glGetPointerv(GL_DEBUG_CALLBACK_FUNCTION, &callback);
    EXPECT_EQ(callback, nullptr);
    // A device gone: later errors reach nobody's record.
    DestroyDevice();
    Captured.Clear();
    glEnable(0x1234);
    glGetError();
    EXPECT_EQ(Captured.Count("[GL Error]"), 0);
}

} // namespace
