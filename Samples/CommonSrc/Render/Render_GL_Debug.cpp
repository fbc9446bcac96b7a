/*
 * Keeps the GL entry-point loader as one process-wide context, reads the driver's version and
 * extension support, and routes driver debug messages into the log. InitLoader makes the context
 * current, and every function that fetches entry points through Calls relies on that. ProbeVersion
 * fills the VersionInfo that HasExtension consults. InstallDebugOutput picks the first available
 * KHR, ARB or AMD callback, RemoveDebugOutput undoes exactly the one it recorded, and the
 * callbacks name the enums and drop messages below the configured level.
 */
#include "Render/Render_GL_Debug.h"

#include "Foundation/TAV_Log.h"

#include <cstring>

namespace TAV { namespace Render { namespace GL {

namespace {

GLLoaderContext* Calls() { return GLLoaderContext::GetCurrent(); }

const char* const SourceNames[] = {"API", "System", "ShaderCompiler", "ThirdParty", "Application", "Other"};
const char* const TypeNames[] = {"Error", "Deprecated", "UndefinedBehavior", "Portability", "Performance", "Other"};
const char* const GroupTypeNames[] = {"Marker", "PushGroup", "PopGroup"};
const char* const CategoryNamesAMD[] = {"API",         "System",         "Deprecation", "UndefinedBehavior",
                                        "Performance", "ShaderCompiler", "Application", "Other"};

// Maps a value in a run of consecutive GL enums to its name, and anything outside the run gives
// "Unknown". For example, GL_DEBUG_SOURCE_API + 2 gives "ShaderCompiler".
template <size_t N>
const char* NameIn(const char* const (&names)[N], GLenum first, GLenum value) {
    return (value >= first && value < first + N) ? names[value - first] : "Unknown";
}

// Asks the driver for each extension name in turn (GL 3 and later).
bool DriverHasExtension(const char* name) {
    GLLoaderContext* gl = Calls();
    // Returns false without glGetStringi or when the count query raises an error; a null name from
    // the driver ends the scan early.
    if (!gl->glGetStringi)
        return false;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    if (glGetError() != GL_NO_ERROR)
        return false;
    for (GLint i = 0; i < count; ++i) {
        const char* e = reinterpret_cast<const char*>(gl->glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (!e)
            break;
        if (std::strcmp(e, name) == 0)
            return true;
    }
    return false;
}

void LogDebugMessage(const DebugOutput* debug, const char* sourceName, const char* typeName, GLuint id,
                     GLenum severity, const GLchar* message) {
    // Messages that arrive without a DebugOutput, or whose level is below MinLevel, are dropped.
    if (!debug || DebugSeverityLevel(severity) < debug->MinLevel)
        return;
    LogError("{ERR-0014} [GL Error] %s %s %#x %s: %s", sourceName, typeName, id, DebugSeverityName(severity),
             message ? message : "");
}

} // namespace

GLLoaderContext& GetLoaderContext() {
    // Built on first use, whichever static initialiser asks first; the
    // destructor is trivial, so it stays usable until the process ends.
    static GLLoaderContext context;
    return context;
}

void InitLoader() {
    GLLoaderContext& context = GetLoaderContext();
    // Returns early once initialised, so repeated calls neither change the current context nor run
    // Init again.
    if (context.IsInitialized())
        return;
    GLLoaderContext::SetCurrent(&context);
    context.Init();
}

bool ParseVersionString(const char* version, int* major, int* minor, bool* isES) {
    // isES is optional and is filled even when the numbers cannot be parsed.
    if (isES)
        *isES = GLLoaderContext::IsESVersionString(version);
    return GLLoaderContext::ParseGLVersion(version, major, minor);
}

void ProbeVersion(VersionInfo& info) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    bool es = false;
    bool parsed = false;
    if (!version)
        LogText("Warning: GL_VERSION was NULL\n");
    else
        parsed = ParseVersionString(version, &major, &minor, &es);
    // When GL_VERSION is missing or unparseable, the numbers come from the integer queries
    // instead; IsES is only ever taken from the string.
    if (!parsed) {
        GLint ma = 0, mi = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &ma);
        glGetIntegerv(GL_MINOR_VERSION, &mi);
        major = ma;
        minor = mi;
    }
    info.Major = major;
    info.Minor = minor;
    // Packs the pair for comparison, so 4.5 becomes 405 and 3.3 becomes 303.
    info.Version = major * 100 + minor;
    info.IsES = es;
    info.MajorAbove2 = major > 2;

    // Before GL 3 the whole list arrives as one string. From GL 3 on the list is left empty, so
    // HasExtension asks the driver name by name, and vertex array objects are taken as present.
    if (major < 3) {
        const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        if (!extensions) {
            LogText("Warning: GL_EXTENSIONS was NULL\n");
            extensions = "";
        }
        info.Extensions = extensions;
        info.SupportsVAO =
            HasExtension(info, "GL_ARB_vertex_array_object") || HasExtension(info, "GL_APPLE_vertex_array_object");
    } else {
        info.Extensions = "";
        info.SupportsVAO = true;
    }
    info.HasDrawBuffers2 = HasExtension(info, "GL_EXT_draw_buffers2");
}

// Matches whole space-separated words only. Searching "foo" in "foo_bar foo": the first hit is
// followed by '_' and rejected, the search resumes one byte later, and the second hit, after a
// space and at the end, is accepted.
bool ListHasWord(const char* list, const char* name) {
    if (!list || !name || !*name)
        return false;
    const size_t length = std::strlen(name);
    for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name)) {
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[length] == ' ' || p[length] == '\0';
        if (starts && ends)
            return true;
    }
    return false;
}

bool HasExtension(const VersionInfo& info, const char* name) {
    // A non-empty stored list decides alone, even on GL 3 and later; only an empty list falls back
    // to asking the driver.
    if (info.Extensions && *info.Extensions)
        return ListHasWord(info.Extensions, name);
    if (info.MajorAbove2 && name)
        return DriverHasExtension(name);
    return false;
}

int GetDebugMechanism() {
    const GLLoaderContext* gl = Calls();
    if (gl->HasKHRDebug)
        return DebugMechanism_KHR;
    if (gl->HasARBDebugOutput)
        return DebugMechanism_ARB;
    if (gl->HasAMDDebugOutput)
        return DebugMechanism_AMD;
    return DebugMechanism_None;
}

void InstallDebugOutput(DebugOutput& debug) {
    // Installed is set first, so a later call returns at once even if this one registered nothing.
    // The glGetError calls drain error flags so that errors raised here are not reported by a
    // later check.
    if (debug.Installed)
        return;
    debug.Installed = true;
    glGetError();

    GLLoaderContext* gl = Calls();
    if (gl->HasKHRDebug || gl->HasARBDebugOutput) {
        // Someone else's callback stays in place.
        void* current = nullptr;
        void* currentUser = nullptr;
        glGetPointerv(GL_DEBUG_CALLBACK_FUNCTION, &current);
        glGetPointerv(GL_DEBUG_CALLBACK_USER_PARAM, &currentUser);
        // In that case this call registers nothing and enables nothing.
        if (current)
            return;
    }
    // KHR and ARB also get synchronous delivery below, so messages arrive during the GL call that
    // caused them; the AMD path returns before that.
    if (gl->HasKHRDebug && gl->glDebugMessageCallback) {
        gl->glDebugMessageCallback(DebugMessageCallback, &debug);
        debug.Registered = DebugMechanism_KHR;
        // Outside a debug context the driver reports nothing until asked to.
        glEnable(GL_DEBUG_OUTPUT);
    } else if (gl->HasARBDebugOutput && gl->glDebugMessageCallbackARB) {
        gl->glDebugMessageCallbackARB(DebugMessageCallback, &debug);
        debug.Registered = DebugMechanism_ARB;
    } else if (gl->HasAMDDebugOutput && gl->glDebugMessageCallbackAMD) {
        gl->glDebugMessageCallbackAMD(DebugMessageCallbackAMD, &debug);
        debug.Registered = DebugMechanism_AMD;
        glGetError();
        return;
    } else {
        return;
    }
    glGetError();
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glGetError();
}

void RemoveDebugOutput(DebugOutput& debug) {
    GLLoaderContext* gl = Calls();
    // Unregisters only the mechanism recorded at install, and KHR also switches GL_DEBUG_OUTPUT
    // off. Resetting both flags lets InstallDebugOutput run again.
    switch (debug.Registered) {
    case DebugMechanism_KHR:
        if (gl->glDebugMessageCallback)
            gl->glDebugMessageCallback(nullptr, nullptr);
        glDisable(GL_DEBUG_OUTPUT);
        break;
    case DebugMechanism_ARB:
        if (gl->glDebugMessageCallbackARB)
            gl->glDebugMessageCallbackARB(nullptr, nullptr);
        break;
    case DebugMechanism_AMD:
        if (gl->glDebugMessageCallbackAMD)
            gl->glDebugMessageCallbackAMD(nullptr, nullptr);
        break;
    default:
        break;
    }
    if (debug.Registered != DebugMechanism_None)
        glGetError();
    debug.Registered = DebugMechanism_None;
    debug.Installed = false;
}

void SetDebugLevels(DebugOutput& debug, int minLevel, int secondLevel) {
    // MinLevel is the threshold LogDebugMessage compares each message's level against.
    debug.MinLevel = minLevel;
    debug.SecondLevel = secondLevel;
}

const char* DebugSourceName(GLenum source) { return NameIn(SourceNames, GL_DEBUG_SOURCE_API, source); }

const char* DebugTypeName(GLenum type) {
    // Marker and group types sit in a separate range above the others, so values at or above
    // GL_DEBUG_TYPE_MARKER use the group table; values past GL_DEBUG_TYPE_POP_GROUP give
    // "Unknown".
    if (type >= GL_DEBUG_TYPE_MARKER)
        return NameIn(GroupTypeNames, GL_DEBUG_TYPE_MARKER, type);
    return NameIn(TypeNames, GL_DEBUG_TYPE_ERROR, type);
}

const char* DebugSeverityName(GLenum severity) {
    switch (severity) {
    case GL_DEBUG_SEVERITY_HIGH:
        return "High";
    case GL_DEBUG_SEVERITY_MEDIUM:
        return "Medium";
    case GL_DEBUG_SEVERITY_LOW:
        return "Low";
    case GL_DEBUG_SEVERITY_NOTIFICATION:
        return "Notification";
    default:
        return "Unknown";
    }
}

// GL_DEBUG_SEVERITY_NOTIFICATION and any unrecognised value both map to the notification level.
int DebugSeverityLevel(GLenum severity) {
    switch (severity) {
    case GL_DEBUG_SEVERITY_HIGH:
        return DebugLevel_High;
    case GL_DEBUG_SEVERITY_MEDIUM:
        return DebugLevel_Medium;
    case GL_DEBUG_SEVERITY_LOW:
        return DebugLevel_Low;
    default:
        return DebugLevel_Notification;
    }
}

const char* DebugCategoryNameAMD(GLenum category) {
    return NameIn(CategoryNamesAMD, GL_DEBUG_CATEGORY_API_ERROR_AMD, category);
}

void GLAPIENTRY DebugMessageCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                     const GLchar* message, const void* userParam) {
    (void)length; // the message is NUL-terminated
    // userParam is the DebugOutput given at registration, and its MinLevel decides whether the
    // message is logged.
    LogDebugMessage(static_cast<const DebugOutput*>(userParam), DebugSourceName(source), DebugTypeName(type), id,
                    severity, message);
}

void GLAPIENTRY DebugMessageCallbackAMD(GLuint id, GLenum category, GLenum severity, GLsizei length,
                                        const GLchar* message, void* userParam) {
    (void)length;
    // The AMD interface reports categories rather than sources and types, so the category name is
    // logged where the source name goes and the type is "Other".
    LogDebugMessage(static_cast<const DebugOutput*>(userParam), DebugCategoryNameAMD(category), "Other", id,
                    severity, message);
}

}}} // namespace TAV::Render::GL
