// gtest before the X headers: X defines None and Bool as macros.
#include <gtest/gtest.h>

#include "HmdRuntime/TAV_GLLoader.h"

#include "GLTestContext.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using TAV::GLLoaderContext;

namespace {

// ----------------------------------------------------------- version strings

struct VersionCase
{
    // Text is fed to both ParseGLVersion and IsESVersionString. The ES column is independent of
    // Parsed: "OpenGL ES 3" counts as ES but fails to parse for lack of a minor number.
    const char* Text;
    bool        Parsed;
    int         Major;
    int         Minor;
    bool        ES;
};

// Each case checks the parse result and the ES classification together. The cases show that a bare
// major ("4") is rejected, that an "OpenGL ES" or "OpenGL ES-CM" lead-in is skipped before the
// digits, and that text after major.minor (a profile or vendor tail) is ignored.
TEST(HmdGLLoaderVersion, ParsesVersionStrings)
{
    const VersionCase cases[] = {
        {"4.5.0 NVIDIA 390.48", true, 4, 5, false},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", true, 4, 5, false},
        {"2.1 Mesa 22.3.6", true, 2, 1, false},
        {"OpenGL ES 3.0 Mesa 22.3.6", true, 3, 0, true},
        {"OpenGL ES-CM 1.1 vendor", true, 1, 1, true},
        {"4", false, 0, 0, false},
        {"OpenGL ES 3", false, 0, 0, true},
        {"", false, 0, 0, false},
        {"no digits at all", false, 0, 0, false},
    };
    for (const VersionCase& c : cases)
    {
        SCOPED_TRACE(c.Text);
        // No case can parse to -7, so an output still holding -7 after a failed parse shows that
        // the parser did not write to it.
        int major = -7, minor = -7;
        EXPECT_EQ(GLLoaderContext::ParseGLVersion(c.Text, &major, &minor), c.Parsed);
        if (c.Parsed)
        {
            EXPECT_EQ(major, c.Major);
            EXPECT_EQ(minor, c.Minor);
        }
        else
        {
            // A failed parse leaves the outputs to the integer queries.
            EXPECT_EQ(major, -7);
            EXPECT_EQ(minor, -7);
        }
        // The ES check runs for every case, whether the parse succeeded or not.
        EXPECT_EQ(GLLoaderContext::IsESVersionString(c.Text), c.ES);
    }
    int major = 0, minor = 0;
    // A null string is passed to both functions, and each must answer false.
    EXPECT_FALSE(GLLoaderContext::ParseGLVersion(nullptr, &major, &minor));
    EXPECT_FALSE(GLLoaderContext::IsESVersionString(nullptr));
}

// ------------------------------------------------------------- extensions

struct FlagCase
{
    // The extension list in the form a driver reports it: names separated by spaces, possibly
    // padded with extra spaces.
    const char*              Extensions;
    std::vector<std::string> Expected; // names of the flags that end up set
};

// Maps a label to each Has* flag of c, so a case can check every flag and not only the ones it
// expects. The pointers point into c and are valid only while c lives. There are 17 flags, while
// the table has 20 entries: FramebufferObject is set by two names and TextureRectangle by three,
// so 15 + 2 + 3 = 20.
std::map<std::string, bool*> GLFlags(GLLoaderContext& c)
{
    return {
        {"AMDDebugOutput", &c.HasAMDDebugOutput},
        {"ARBCopyBuffer", &c.HasARBCopyBuffer},
        {"ARBDebugOutput", &c.HasARBDebugOutput},
        {"ARBDepthBufferFloat", &c.HasARBDepthBufferFloat},
        {"ARBES2Compatibility", &c.HasARBES2Compatibility},
        {"FramebufferObject", &c.HasFramebufferObject},
        {"ARBFramebufferSRGB", &c.HasARBFramebufferSRGB},
        {"ARBTextureMultisample", &c.HasARBTextureMultisample},
        {"ARBTextureNonPowerOfTwo", &c.HasARBTextureNonPowerOfTwo},
        {"TextureRectangle", &c.HasTextureRectangle},
        {"ARBTimerQuery", &c.HasARBTimerQuery},
        {"ARBVertexArrayObject", &c.HasARBVertexArrayObject},
        {"EXTDrawBuffers2", &c.HasEXTDrawBuffers2},
        {"EXTTextureCompressionS3TC", &c.HasEXTTextureCompressionS3TC},
        {"EXTTextureFilterAnisotropic", &c.HasEXTTextureFilterAnisotropic},
        {"KHRDebug", &c.HasKHRDebug},
        {"WINSwapHint", &c.HasWINSwapHint},
    };
}

TEST(HmdGLLoaderExtensions, ParsesSpaceSeparatedNames)
{
    const FlagCase cases[] = {
        {"  GL_KHR_debug    GL_EXT_draw_buffers2   ", {"KHRDebug", "EXTDrawBuffers2"}},
        {"GL_EXT_framebuffer_object", {"FramebufferObject"}},
        {"GL_ARB_framebuffer_object GL_EXT_framebuffer_object", {"FramebufferObject"}},
        {"GL_ARB_texture_rectangle", {"TextureRectangle"}},
        {"GL_EXT_texture_rectangle", {"TextureRectangle"}},
        {"GL_NV_texture_rectangle", {"TextureRectangle"}},
        // Prefixes and extensions of a name are other names.
        {"GL_KHR_debugX GL_KHR_debu XGL_KHR_debug GL_EXT_draw_buffers2x", {}},
        {"GL_ARB_vertex_array_object GL_WIN_swap_hint GL_AMD_debug_output",
         {"ARBVertexArrayObject", "WINSwapHint", "AMDDebugOutput"}},
        {"", {}},
        {"     ", {}},
    };
    // A fresh context is made for each case because ParseExtensions only ever sets flags. A reused
    // context would carry one case's flags into the next.
    for (const FlagCase& fc : cases)
    {
        SCOPED_TRACE(fc.Extensions);
        auto context = std::make_unique<GLLoaderContext>();
        // GetGLExtensionTable fills entries that pair each name with a pointer to a flag of
        // *context, and returns how many it wrote.
        GLLoaderContext::ExtensionEntry table[GLLoaderContext::GLExtensionNameCount];
        int count = context->GetGLExtensionTable(table, GLLoaderContext::GLExtensionNameCount);
        ASSERT_EQ(count, 20);
        // ParseExtensions is static, and it writes only through the flag pointers held in table.
        GLLoaderContext::ParseExtensions(table, count, fc.Extensions);
        std::set<std::string> expected(fc.Expected.begin(), fc.Expected.end());
        // Every flag is compared, so a stray match, such as a prefix being accepted, shows up as a
        // failure.
        for (auto& flag : GLFlags(*context))
            EXPECT_EQ(*flag.second, expected.count(flag.first) == 1) << flag.first;
    }
}

TEST(HmdGLLoaderExtensions, NameLengthLimitAndFlagsNeverCleared)
{
    // A name of 63 characters is matched, while one of 64 characters is not. Adding the
    // 63-character cut of the long name to the table shows that an over-long token is skipped
    // whole rather than truncated.
    std::string name63 = "GL_" + std::string(60, 'a');
    std::string name64 = "GL_" + std::string(61, 'b');
    ASSERT_EQ(name63.size(), 63u);
    ASSERT_EQ(name64.size(), 64u);
    bool flag63 = false, flag64 = false, flagShort = false;
    // The truncated form of the long name must not match either.
    std::string name64Cut = name64.substr(0, 63);
    bool flagCut = false;
    // Each ExtensionEntry pairs a flag pointer with the name that sets it. The flags here are
    // locals, so no context is involved.
    const GLLoaderContext::ExtensionEntry table[] = {
        {&flag63, name63.c_str()},
        {&flag64, name64.c_str()},
        {&flagCut, name64Cut.c_str()},
        {&flagShort, "GL_x"},
    };
    // The list has leading spaces and a double space before GL_x, which checks that empty tokens
    // are skipped.
    std::string list = "  " + name64 + " " + name63 + "  GL_x";
    GLLoaderContext::ParseExtensions(table, 4, list.c_str());
    EXPECT_TRUE(flag63);
    EXPECT_FALSE(flag64);
    EXPECT_FALSE(flagCut);
    EXPECT_TRUE(flagShort);

    // A later list without the names keeps the flags.
    GLLoaderContext::ParseExtensions(table, 4, "GL_other");
    EXPECT_TRUE(flag63);
    EXPECT_TRUE(flagShort);
    // A null list is accepted and changes nothing.
    GLLoaderContext::ParseExtensions(table, 4, nullptr);
    EXPECT_TRUE(flag63);
}

// The GLX table has six names and follows the same exact-match rule. GLX_ARB_create_context sets
// only its own flag, and the trailing X keeps the profile flag unset.
TEST(HmdGLLoaderExtensions, GLXTableNames)
{
    auto context = std::make_unique<GLLoaderContext>();
    GLLoaderContext::ExtensionEntry table[GLLoaderContext::GLXExtensionNameCount];
    int count = context->GetGLXExtensionTable(table, GLLoaderContext::GLXExtensionNameCount);
    ASSERT_EQ(count, 6);
    GLLoaderContext::ParseExtensions(table, count,
                                     "GLX_ARB_create_context GLX_EXT_swap_control GLX_MESA_swap_control "
                                     "GLX_ARB_create_context_profileX");
    EXPECT_TRUE(context->HasGLXARBCreateContext);
    EXPECT_FALSE(context->HasGLXARBCreateContextProfile);
    EXPECT_FALSE(context->HasGLXARBCreateContextRobustness);
    EXPECT_TRUE(context->HasGLXEXTSwapControl);
    EXPECT_FALSE(context->HasGLXOMLSyncControl);
    EXPECT_TRUE(context->HasGLXMESASwapControl);
}

// ------------------------------------------------------------- entry points

// A fake library: every name resolves to a distinct address, except the
// names it is told to lack. The looked-up names are recorded in order.
struct FakeLibrary
{
    // Every name passed to Lookup, in call order, including missing names and repeats.
    static std::vector<std::string> Asked;
    // Names for which Lookup returns null.
    static std::set<std::string>    Missing;
    // Gives each name a fixed index into Storage, so that repeated lookups of one name return the
    // same address.
    static std::map<std::string, int> Slots;
    // The fake function addresses are addresses of bytes in this array and are never called. The
    // loads in this file ask for at most 348 + 17 = 365 names.
    static char Storage[1024];

    static GLLoaderContext::ProcAddress Lookup(const char* name)
    {
        Asked.push_back(name);
        if (Missing.count(name))
            return nullptr;
        auto it = Slots.find(name);
        // A name seen for the first time gets the next index. Distinct names therefore map to
        // distinct bytes.
        int slot = it != Slots.end() ? it->second : (Slots[name] = int(Slots.size()));
        return reinterpret_cast<GLLoaderContext::ProcAddress>(&Storage[slot]);
    }
    // Uses at(), so asking for a name that was never looked up throws and fails the test.
    static void* AddressOf(const char* name) { return &Storage[Slots.at(name)]; }
    // These members are static and persist across tests in the process, so each test resets them
    // before loading.
    static void Reset()
    {
        Asked.clear();
        Missing.clear();
        Slots.clear();
    }
};
std::vector<std::string> FakeLibrary::Asked;
std::set<std::string> FakeLibrary::Missing;
std::map<std::string, int> FakeLibrary::Slots;
char FakeLibrary::Storage[1024];

// Turns a function pointer into void* so it can be compared with FakeLibrary::AddressOf.
template <class F>
void* AsVoid(F f)
{
    return reinterpret_cast<void*>(f);
}

// Returns size_t(-1) when s is absent.
size_t IndexOf(const std::vector<std::string>& v, const std::string& s)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == s)
            return i;
    return size_t(-1);
}

TEST(HmdGLLoaderEntryPoints, EveryMemberLookedUpByItsOwnName)
{
    FakeLibrary::Reset();
    auto c = std::make_unique<GLLoaderContext>();
    c->LoadGLEntryPoints(FakeLibrary::Lookup);
    EXPECT_EQ(FakeLibrary::Asked.size(), 348u);
    // The set of asked names has the same size as the list, so no name was asked twice.
    EXPECT_EQ(std::set<std::string>(FakeLibrary::Asked.begin(), FakeLibrary::Asked.end()).size(), 348u);
    EXPECT_EQ(FakeLibrary::Asked.front(), "glCopyTexSubImage3D");
    EXPECT_EQ(FakeLibrary::Asked.back(), "glAddSwapHintRectWIN");
    // Spot checks that the value landed in the member of that name.
    EXPECT_EQ(AsVoid(c->glBindBuffer), FakeLibrary::AddressOf("glBindBuffer"));
    EXPECT_EQ(AsVoid(c->glGetStringi), FakeLibrary::AddressOf("glGetStringi"));
    EXPECT_EQ(AsVoid(c->glUniformMatrix4fv), FakeLibrary::AddressOf("glUniformMatrix4fv"));
    EXPECT_EQ(AsVoid(c->glBindFramebuffer), FakeLibrary::AddressOf("glBindFramebuffer"));
    EXPECT_EQ(AsVoid(c->glMultiTexCoord4sv), FakeLibrary::AddressOf("glMultiTexCoord4sv"));
    EXPECT_EQ(AsVoid(c->glAddSwapHintRectWIN), FakeLibrary::AddressOf("glAddSwapHintRectWIN"));
    // When every core framebuffer name resolves, no EXT name is asked for.
    EXPECT_EQ(IndexOf(FakeLibrary::Asked, "glBindFramebufferEXT"), size_t(-1));

    // The lookup log is reset between the two loads, so the GLX counts that follow exclude the GL
    // names.
    FakeLibrary::Reset();
    c->LoadGLXEntryPoints(FakeLibrary::Lookup);
    ASSERT_EQ(FakeLibrary::Asked.size(), 26u);
    EXPECT_EQ(FakeLibrary::Asked.front(), "glXGetCurrentDisplay");
    EXPECT_EQ(FakeLibrary::Asked.back(), "glXSwapIntervalMESA");
    EXPECT_EQ(AsVoid(c->glXSwapIntervalEXT), FakeLibrary::AddressOf("glXSwapIntervalEXT"));
    EXPECT_EQ(AsVoid(c->glXQueryDrawable), FakeLibrary::AddressOf("glXQueryDrawable"));
}

TEST(HmdGLLoaderEntryPoints, FramebufferFallbackToEXTNames)
{
    FakeLibrary::Reset();
    // Two core framebuffer names are missing, which triggers the EXT fallback.
    FakeLibrary::Missing = {"glBindFramebuffer", "glBlitFramebuffer"};
    auto c = std::make_unique<GLLoaderContext>();
    c->LoadGLEntryPoints(FakeLibrary::Lookup);

    // The fallback asks for exactly 17 extra names.
    EXPECT_EQ(FakeLibrary::Asked.size(), 348u + 17u);
    // The fallback runs right after the framebuffer group.
    size_t last = IndexOf(FakeLibrary::Asked, "glRenderbufferStorageMultisample");
    ASSERT_NE(last, size_t(-1));
    EXPECT_EQ(FakeLibrary::Asked[last + 1], "glBindFramebufferEXT");
    EXPECT_EQ(FakeLibrary::Asked[last + 17], "glRenderbufferStorageEXT");
    EXPECT_EQ(FakeLibrary::Asked[last + 18], "glGetMultisamplefv");

    EXPECT_EQ(AsVoid(c->glBindFramebuffer), FakeLibrary::AddressOf("glBindFramebufferEXT"));
    // glGenerateMipmap resolved under its core name, yet it now holds the EXT address. The
    // fallback rewrites every member of its group, not only the ones that were missing.
    EXPECT_EQ(AsVoid(c->glGenerateMipmap), FakeLibrary::AddressOf("glGenerateMipmapEXT"));
    EXPECT_EQ(AsVoid(c->glRenderbufferStorage), FakeLibrary::AddressOf("glRenderbufferStorageEXT"));
    EXPECT_EQ(AsVoid(c->glGetFramebufferAttachmentParameteriv),
              FakeLibrary::AddressOf("glGetFramebufferAttachmentParameterivEXT"));
    // No fallback for these three.
    EXPECT_EQ(c->glBlitFramebuffer, nullptr);
    EXPECT_EQ(AsVoid(c->glFramebufferTextureLayer), FakeLibrary::AddressOf("glFramebufferTextureLayer"));
    EXPECT_EQ(AsVoid(c->glRenderbufferStorageMultisample), FakeLibrary::AddressOf("glRenderbufferStorageMultisample"));
}

// ------------------------------------------------------------- current context

// Asked during static initialisation, possibly before the loader's own file
// has run its initialisers: there is a current context all the same.
GLLoaderContext* const CurrentAtStaticInit = GLLoaderContext::GetCurrent();

TEST(HmdGLLoaderCurrent, CurrentDuringStaticInitialisation)
{
    ASSERT_NE(CurrentAtStaticInit, nullptr);
    EXPECT_EQ(CurrentAtStaticInit, &TAV::CAPI::GL::GetLoaderContext());
}

TEST(HmdGLLoaderCurrent, RuntimeContextIsCurrentFromStartAndAfterInit)
{
    GLLoaderContext* runtime = &TAV::CAPI::GL::GetLoaderContext();
    ASSERT_NE(GLLoaderContext::GetCurrent(), nullptr);
    // This program has no other module context, so the runtime's came first.
    EXPECT_EQ(GLLoaderContext::GetCurrent(), runtime);

    // A later context does not take over on construction.
    auto other = std::make_unique<GLLoaderContext>();
    EXPECT_EQ(GLLoaderContext::GetCurrent(), runtime);
    // SetCurrent switches the current context immediately.
    GLLoaderContext::SetCurrent(other.get());
    EXPECT_EQ(GLLoaderContext::GetCurrent(), other.get());

    // InitGLLoader needs a real current GL context, so one is created first.
    TAVTest::GLTestContext gl;
    ASSERT_TRUE(gl.Create(64, 64));
    const bool wasInitialized = runtime->IsInitialized();
    TAV::CAPI::GL::InitGLLoader();
    // Initialising the runtime's context makes it current again for everyone;
    // once initialised (an earlier test in this process), it leaves the choice alone.
    EXPECT_EQ(GLLoaderContext::GetCurrent(), wasInitialized ? other.get() : runtime);
    EXPECT_TRUE(runtime->IsInitialized());
    EXPECT_FALSE(other->IsInitialized());
    // Restores the runtime context as current, so later tests calling GetCurrent do not see
    // `other`, which is destroyed at the end of this test.
    GLLoaderContext::SetCurrent(runtime);
}

// ------------------------------------------------------------- real context

TEST(HmdGLLoaderReal, WithoutCurrentContextNothingIsInitialised)
{
    // Leaves the thread with no current GL context on the current display.
    TAVTest::GLTestContext::ReleaseCurrent(glXGetCurrentDisplay());
    auto c = std::make_unique<GLLoaderContext>();
    // Init without a context leaves the object uninitialised, with the GLX and GL version fields
    // still zero.
    c->Init();
    EXPECT_FALSE(c->IsInitialized());
    EXPECT_EQ(c->GLXMajor, 0);
    EXPECT_EQ(c->GLVersion, 0);

    // The next Init with a context finishes the job.
    TAVTest::GLTestContext gl;
    ASSERT_TRUE(gl.Create(64, 64));
    // A failed Init does not block a later one, which completes once a context exists.
    c->Init();
    EXPECT_TRUE(c->IsInitialized());
    EXPECT_GE(c->GLXMajor, 1);
}

// What the driver itself reports, to hold the loader's answers against.
struct DriverFacts
{
    // Major and Minor stay 0 if the version string does not start with digits. Core stays false
    // unless the profile query reports a core profile.
    int                   Major = 0, Minor = 0;
    bool                  Core = false;
    std::set<std::string> Extensions;
};

// Collects version, profile and extensions straight from GL and GLX, so that the loader's answers
// are compared with data it did not produce.
DriverFacts AskDriver()
{
    DriverFacts f;
    const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (v)
        sscanf(v, "%d.%d", &f.Major, &f.Minor);
    // Fetched with glXGetProcAddress rather than through the loader under test, so the reference
    // stays independent of it.
    auto getStringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(
        glXGetProcAddress(reinterpret_cast<const GLubyte*>("glGetStringi")));
    // From 3.0 on, extensions are read one at a time by index. Older versions report them as a
    // single string.
    if (f.Major >= 3)
    {
        GLint mask = 0;
        // mask starts at 0, so a query that writes nothing leaves Core false.
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        f.Core = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
        GLint n = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &n);
        for (GLint i = 0; i < n; ++i)
            f.Extensions.insert(reinterpret_cast<const char*>(getStringi(GL_EXTENSIONS, GLuint(i))));
    }
    else
    {
        // Splits on single spaces and skips empty tokens. For example, "A  B" gives "A" (from 0 to
        // 1), nothing (from 2 to 2), then "B" (from 3 to the end).
        std::string all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        size_t pos = 0;
        while (pos < all.size())
        {
            size_t end = all.find(' ', pos);
            if (end == std::string::npos)
                end = all.size();
            if (end > pos)
                f.Extensions.insert(all.substr(pos, end - pos));
            pos = end + 1;
        }
    }
    return f;
}

void ExpectLoaderMatchesDriver(GLLoaderContext& c, const DriverFacts& f)
{
    EXPECT_TRUE(c.IsInitialized());
    EXPECT_EQ(c.GLMajor, f.Major);
    EXPECT_EQ(c.GLMinor, f.Minor);
    // GLVersion packs the version as major * 100 + minor: 4.5 gives 405, and 3.2 gives 302.
    EXPECT_EQ(c.GLVersion, f.Major * 100 + f.Minor);
    EXPECT_FALSE(c.IsES);
    EXPECT_EQ(c.IsCoreProfile, f.Core);
    // Requires GLX 1.3 or later, packed the same way: 1 * 100 + 3 = 103.
    EXPECT_GE(c.GLXMajor * 100 + c.GLXMinor, 103);

    // Each flag is listed with the names that can set it. A flag is expected to be set if the
    // driver lists any one of them.
    const std::pair<bool*, std::vector<const char*>> flags[] = {
        {&c.HasARBVertexArrayObject, {"GL_ARB_vertex_array_object"}},
        {&c.HasKHRDebug, {"GL_KHR_debug"}},
        {&c.HasEXTDrawBuffers2, {"GL_EXT_draw_buffers2"}},
        {&c.HasEXTTextureFilterAnisotropic, {"GL_EXT_texture_filter_anisotropic"}},
        {&c.HasARBTimerQuery, {"GL_ARB_timer_query"}},
        {&c.HasFramebufferObject, {"GL_ARB_framebuffer_object", "GL_EXT_framebuffer_object"}},
        {&c.HasTextureRectangle, {"GL_ARB_texture_rectangle", "GL_EXT_texture_rectangle", "GL_NV_texture_rectangle"}},
        {&c.HasEXTTextureCompressionS3TC, {"GL_EXT_texture_compression_s3tc"}},
        {&c.HasWINSwapHint, {"GL_WIN_swap_hint"}},
    };
    for (const auto& flag : flags)
    {
        bool expected = false;
        for (const char* name : flag.second)
            expected = expected || f.Extensions.count(name) == 1;
        EXPECT_EQ(*flag.first, expected) << flag.second[0];
    }
    // The entry points GL code needs from every version we run on.
    EXPECT_NE(c.glBindBuffer, nullptr);
    EXPECT_NE(c.glCreateProgram, nullptr);
    EXPECT_NE(c.glXGetCurrentDisplay, nullptr);
    EXPECT_NE(c.glXQueryDrawable, nullptr);
}

TEST(HmdGLLoaderReal, FlagsOfTheDefaultContext)
{
    TAVTest::GLTestContext gl;
    ASSERT_TRUE(gl.Create(64, 64));
    auto c = std::make_unique<GLLoaderContext>();
    c->Init();
    DriverFacts f = AskDriver();
    ExpectLoaderMatchesDriver(*c, f);
    // llvmpipe offers these whatever version is forced.
    EXPECT_TRUE(c->HasKHRDebug);
    EXPECT_TRUE(c->HasFramebufferObject);
    EXPECT_TRUE(c->HasGLXARBCreateContext);
    EXPECT_TRUE(c->HasGLXARBCreateContextProfile);

    // A second Init changes nothing.
    std::vector<unsigned char> before(sizeof(GLLoaderContext));
    std::memcpy(before.data(), static_cast<void*>(c.get()), before.size());
    c->Init();
    EXPECT_EQ(std::memcmp(before.data(), static_cast<void*>(c.get()), before.size()), 0);
}

TEST(HmdGLLoaderReal, CoreProfileContext)
{
    TAVTest::GLTestContext gl;
    // Asks for a 3.2 core context and skips the test if the driver refuses one.
    if (!gl.Create(64, 64, 3, 2, true))
        GTEST_SKIP() << "no core-profile context";
    auto c = std::make_unique<GLLoaderContext>();
    c->Init();
    DriverFacts f = AskDriver();
    ExpectLoaderMatchesDriver(*c, f);
    EXPECT_TRUE(c->IsCoreProfile);
    // 302 is version 3.2 in the major * 100 + minor form.
    EXPECT_GE(c->GLVersion, 302);
}

// Runs only under CTest entries that force a version with
// MESA_GL_VERSION_OVERRIDE and name the expected result.
TEST(HmdGLLoaderForced, ReportsForcedVersion)
{
    bool core = false;
    // Returns 0 when the run forces no version; otherwise it returns the version in major * 100 +
    // minor form and sets core.
    const int version = TAVTest::ForcedGLVersion(&core);
    if (!version)
        GTEST_SKIP() << "no forced version";

    TAVTest::GLTestContext gl;
    // Creates a context at the forced version and profile. The loader must then report exactly
    // that version.
    ASSERT_TRUE(gl.CreateForced(64, 64, version, core));
    auto c = std::make_unique<GLLoaderContext>();
    c->Init();
    EXPECT_EQ(c->GLVersion, version);
    EXPECT_EQ(c->IsCoreProfile, core);
    ExpectLoaderMatchesDriver(*c, AskDriver());
}

} // namespace
