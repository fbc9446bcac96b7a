/*
 * Holds a loader context that fetches GL and GLX function pointers through glXGetProcAddress and
 * records the GL version, the GLX version, the profile and extension flags. InitGLLoader makes the
 * process-wide context current and runs Init. Init first runs InitPlatform, which loads the GLX
 * entry points and reads the GLX client extensions and version. With a current display, Init then
 * detects the GL version, loads the GL entry points and scans GL extensions. Entry points and
 * flags are declared through X-macro lists, which the constructor and loaders expand.
 */
#include "HmdRuntime/TAV_GLLoader.h"

#include "Foundation/TAV_Log.h"

#include <cstdio>
#include <cstring>

namespace TAV {

namespace {

// This adapts glXGetProcAddress, which takes GLubyte names, to the ProcLookup signature.
GLLoaderContext::ProcAddress LookupWithGLX(const char* name)
{
    return glXGetProcAddress(reinterpret_cast<const GLubyte*>(name));
}

} // namespace

// Each macro entry expands to ", name(nullptr)" or ", name(false)", so every entry point and flag
// starts unset.
GLLoaderContext::GLLoaderContext()
    : GLMajor(0), GLMinor(0), GLVersion(0), IsES(false), IsCoreProfile(false), GLXMajor(0), GLXMinor(0)
#define TAV_ZERO_ENTRY(type, name) , name(nullptr)
      TAV_GL_ENTRY_POINTS_A(TAV_ZERO_ENTRY) TAV_GL_ENTRY_POINTS_B(TAV_ZERO_ENTRY) TAV_GLX_ENTRY_POINTS(TAV_ZERO_ENTRY)
#undef TAV_ZERO_ENTRY
#define TAV_ZERO_FLAG(name) , name(false)
      TAV_GL_EXTENSION_FLAGS(TAV_ZERO_FLAG) TAV_GLX_EXTENSION_FLAGS(TAV_ZERO_FLAG)
#undef TAV_ZERO_FLAG
{
    // The first context constructed becomes current if none is set yet.
    if (!pCurrent)
        pCurrent = this;
}

GLLoaderContext* GLLoaderContext::GetDefault()
{
    // Constructing the runtime's context makes it current.
    GLLoaderContext& context = CAPI::GL::GetLoaderContext();
    // The call above guarantees that the static context exists and has set pCurrent.
    return pCurrent ? pCurrent : &context;
}

void GLLoaderContext::Init()
{
    InitPlatform();
    // A nonzero GLMajor marks GL as already detected. A call made without a current context leaves
    // it 0, so a later call tries again.
    if (GLMajor != 0)
        return;
    // No display means no current context: nothing can be asked of GL yet.
    if (!glXGetCurrentDisplay || !glXGetCurrentDisplay())
        return;
    DetectGLVersion();
    LoadGLEntryPoints(LookupWithGLX);
    DetectGLExtensions();
}

void GLLoaderContext::InitPlatform()
{
    if (GLXMajor != 0)
        return;
    // GLX pointers are loaded before the display check; glXGetCurrentDisplay is itself one of
    // them.
    LoadGLXEntryPoints(LookupWithGLX);

    Display* display = glXGetCurrentDisplay ? glXGetCurrentDisplay() : nullptr;
    if (!display)
        return;

    // The client string is a space-separated list parsed against the GLX flag table.
    const char* extensions = glXGetClientString(display, GLX_EXTENSIONS);
    if (extensions && *extensions)
    {
        ExtensionEntry table[GLXExtensionNameCount];
        int count = GetGLXExtensionTable(table, GLXExtensionNameCount);
        ParseExtensions(table, count, extensions);
    }

    const char* version = glXGetClientString(display, GLX_VERSION);
    int major = 0, minor = 0;
    // GLXMajor is set only when both numbers parse, and a zero GLXMajor lets the next call redo
    // this step.
    if (version && std::sscanf(version, "%d.%d", &major, &minor) == 2)
    {
        GLXMajor = major;
        GLXMinor = minor;
    }
}

void GLLoaderContext::LoadGLEntryPoints(ProcLookup lookup)
{
#define TAV_LOAD_ENTRY(type, name) name = reinterpret_cast<type>(lookup(#name));
    // When glBindFramebuffer is not found, each member in the fallback list is looked up under its
    // alternative name.
    TAV_GL_ENTRY_POINTS_A(TAV_LOAD_ENTRY)
    if (!glBindFramebuffer)
    {
#define TAV_LOAD_FALLBACK(member, name) member = reinterpret_cast<decltype(member)>(lookup(name));
        TAV_GL_FRAMEBUFFER_FALLBACKS(TAV_LOAD_FALLBACK)
#undef TAV_LOAD_FALLBACK
    }
    TAV_GL_ENTRY_POINTS_B(TAV_LOAD_ENTRY)
#undef TAV_LOAD_ENTRY
}

void GLLoaderContext::LoadGLXEntryPoints(ProcLookup lookup)
{
#define TAV_LOAD_ENTRY(type, name) name = reinterpret_cast<type>(lookup(#name));
    TAV_GLX_ENTRY_POINTS(TAV_LOAD_ENTRY)
#undef TAV_LOAD_ENTRY
}

bool GLLoaderContext::ParseGLVersion(const char* version, int* major, int* minor)
{
    if (!version)
        return false;
    int ma = 0, mi = 0;
    // A leading digit is read directly; otherwise the non-digit prefix is skipped, so "OpenGL ES
    // 3.2" gives 3 and 2. Outputs are written only when both numbers parse.
    int parsed = (*version >= '0' && *version <= '9') ? std::sscanf(version, "%d.%d", &ma, &mi)
                                                      : std::sscanf(version, "%*[^0-9]%d.%d", &ma, &mi);
    if (parsed != 2)
        return false;
    *major = ma;
    *minor = mi;
    return true;
}

bool GLLoaderContext::IsESVersionString(const char* version)
{
    return version && std::strstr(version, "OpenGL ES") != nullptr;
}

void GLLoaderContext::DetectGLVersion()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    GLint major = 0, minor = 0;
    bool es = false;
    bool parsed = false;
    if (version)
    {
        int ma = 0, mi = 0;
        parsed = ParseGLVersion(version, &ma, &mi);
        if (parsed)
        {
            major = ma;
            minor = mi;
        }
        es = IsESVersionString(version);
    }
    else
    {
        LogText("Warning: GL_VERSION was NULL\n");
    }
    // If the string is missing or unparsable, the integer queries are used instead.
    if (!parsed)
    {
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
    }

    GLMajor = major;
    GLMinor = minor;
    // For example, 3.2 gives 302. The profile mask is queried only from 3.2 upward, and ES is
    // judged by the version string alone.
    GLVersion = major * 100 + minor;
    IsES = es;
    IsCoreProfile = false;
    if (GLVersion > 301)
    {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        IsCoreProfile = (mask == GL_CONTEXT_CORE_PROFILE_BIT);
    }
}

void GLLoaderContext::DetectGLExtensions()
{
    ExtensionEntry table[GLExtensionNameCount];
    int count = GetGLExtensionTable(table, GLExtensionNameCount);

    // Before GL 3 the extensions come as one string; from GL 3 they are read one at a time with
    // glGetStringi.
    if (GLMajor < 3)
    {
        const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        if (extensions && *extensions)
            ParseExtensions(table, count, extensions);
        return;
    }

    GLint n = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    // An error after the count query, or a missing glGetStringi, leaves every GL flag false.
    if (glGetError() != GL_NO_ERROR || !glGetStringi)
        return;
    for (GLint i = 0; i < n; ++i)
    {
        const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (!name)
            break;
        for (int k = 0; k < count; ++k)
            if (std::strcmp(name, table[k].Name) == 0)
                *table[k].Flag = true;
    }
}

void GLLoaderContext::ParseExtensions(const ExtensionEntry* table, int count, const char* extensions)
{
    if (!table || !extensions)
        return;
    const char* p = extensions;
    char name[64];
    while (*p)
    {
        while (*p == ' ')
            ++p;
        const char* start = p;
        while (*p && *p != ' ')
            ++p;
        size_t length = size_t(p - start);
        // A zero length occurs only at the end of the string, which ends the loop. Names of 64
        // characters or more are skipped, since none in the tables are that long.
        if (length == 0 || length >= sizeof(name))
            continue;
        std::memcpy(name, start, length);
        name[length] = '\0';
        for (int k = 0; k < count; ++k)
            if (table[k].Name && std::strcmp(name, table[k].Name) == 0)
                *table[k].Flag = true;
    }
}

int GLLoaderContext::GetGLExtensionTable(ExtensionEntry* table, int capacity)
{
    // Several names share one flag, so any of the ARB and EXT framebuffer-object names, or of the
    // three texture-rectangle names, sets it.
    const ExtensionEntry entries[GLExtensionNameCount] = {
        {&HasAMDDebugOutput, "GL_AMD_debug_output"},
        {&HasARBCopyBuffer, "GL_ARB_copy_buffer"},
        {&HasARBDebugOutput, "GL_ARB_debug_output"},
        {&HasARBDepthBufferFloat, "GL_ARB_depth_buffer_float"},
        {&HasARBES2Compatibility, "GL_ARB_ES2_compatibility"},
        {&HasFramebufferObject, "GL_ARB_framebuffer_object"},
        {&HasFramebufferObject, "GL_EXT_framebuffer_object"},
        {&HasARBFramebufferSRGB, "GL_ARB_framebuffer_sRGB"},
        {&HasARBTextureMultisample, "GL_ARB_texture_multisample"},
        {&HasARBTextureNonPowerOfTwo, "GL_ARB_texture_non_power_of_two"},
        {&HasTextureRectangle, "GL_ARB_texture_rectangle"},
        {&HasTextureRectangle, "GL_EXT_texture_rectangle"},
        {&HasTextureRectangle, "GL_NV_texture_rectangle"},
        {&HasARBTimerQuery, "GL_ARB_timer_query"},
        {&HasARBVertexArrayObject, "GL_ARB_vertex_array_object"},
        {&HasEXTDrawBuffers2, "GL_EXT_draw_buffers2"},
        {&HasEXTTextureCompressionS3TC, "GL_EXT_texture_compression_s3tc"},
        {&HasEXTTextureFilterAnisotropic, "GL_EXT_texture_filter_anisotropic"},
        {&HasKHRDebug, "GL_KHR_debug"},
        {&HasWINSwapHint, "GL_WIN_swap_hint"},
    };
    // At most capacity entries are copied, and the returned count bounds every parse.
    int count = capacity < GLExtensionNameCount ? capacity : int(GLExtensionNameCount);
    for (int i = 0; i < count; ++i)
        table[i] = entries[i];
    return count;
}

int GLLoaderContext::GetGLXExtensionTable(ExtensionEntry* table, int capacity)
{
    const ExtensionEntry entries[GLXExtensionNameCount] = {
        {&HasGLXARBCreateContext, "GLX_ARB_create_context"},
        {&HasGLXARBCreateContextProfile, "GLX_ARB_create_context_profile"},
        {&HasGLXARBCreateContextRobustness, "GLX_ARB_create_context_robustness"},
        {&HasGLXEXTSwapControl, "GLX_EXT_swap_control"},
        {&HasGLXOMLSyncControl, "GLX_OML_sync_control"},
        {&HasGLXMESASwapControl, "GLX_MESA_swap_control"},
    };
    int count = capacity < GLXExtensionNameCount ? capacity : int(GLXExtensionNameCount);
    for (int i = 0; i < count; ++i)
        table[i] = entries[i];
    return count;
}

namespace CAPI { namespace GL {

GLLoaderContext& GetLoaderContext()
{
    // Built on first use, whichever file's static initialiser asks first;
    // its destructor is trivial, so it stays usable until the process ends.
    static GLLoaderContext context;
    return context;
}

void InitGLLoader()
{
    GLLoaderContext& context = GetLoaderContext();
    // Once the context reports itself initialised, later calls do not change which context is
    // current.
    if (context.IsInitialized())
        return;
    GLLoaderContext::SetCurrent(&context);
    context.Init();
}

namespace {
// Created before main like every other static SDK object.
GLLoaderContext& RuntimeLoaderContext = GetLoaderContext();
} // namespace

}} // namespace CAPI::GL

} // namespace TAV
