#pragma once
// Start-up services of the OpenGL device: the one-time initialisation of
// the framework's GL loader context, the GL version probe that picks the
// shader dialect, and the debug-message callback that writes driver
// errors to the log. All with the device's GL context current.

#include "HmdRuntime/TAV_GLLoader.h"

namespace TAV { namespace Render { namespace GL {

struct VersionInfo {
    int Major = 0;
    int Minor = 0;
    int Version = 0; // Major * 100 + Minor
    bool IsES = false;
    bool MajorAbove2 = false;
    bool SupportsVAO = false;
    bool HasDrawBuffers2 = false;
    // Space-separated names; "" when the driver is asked name by name.
    const char* Extensions = "";
};

// Debug levels of a message's severity.
enum DebugLevel {
    DebugLevel_Notification = 1,
    DebugLevel_Low = 2,
    DebugLevel_Medium = 3,
    DebugLevel_High = 4,
};

// Which debug mechanism the driver offers (and which one was installed).
enum DebugMechanism {
    DebugMechanism_None = 0,
    DebugMechanism_KHR = 1,
    DebugMechanism_ARB = 2,
    DebugMechanism_AMD = 3,
};

// The callback's user data. Messages below MinLevel are not logged.
struct DebugOutput {
    bool Installed = false;
    int MinLevel = DebugLevel_High;
    int SecondLevel = DebugLevel_High;
    // The callback this record registered, so removal can take it back.
    int Registered = DebugMechanism_None;
};

// The framework's own loader context, created before main.
GLLoaderContext& GetLoaderContext();

// Makes the framework's context current and fills it once: entry points,
// versions and the extension flags.
void InitLoader();

// Fills the version record from the current context.
void ProbeVersion(VersionInfo& info);
// "major.minor" from a GL_VERSION string (a leading product name such as
// "OpenGL ES" is skipped). False unless both numbers are found.
bool ParseVersionString(const char* version, int* major, int* minor, bool* isES);
// The name as a whole word of the record's extension list; with an empty
// list and GL 3 or later, asked of the driver name by name.
bool HasExtension(const VersionInfo& info, const char* name);
// The name as a whole, space-separated word of the list.
bool ListHasWord(const char* list, const char* name);

void InstallDebugOutput(DebugOutput& debug);
// Unregisters the callback this record installed, so no message reaches
// a record that is gone.
void RemoveDebugOutput(DebugOutput& debug);
void SetDebugLevels(DebugOutput& debug, int minLevel, int secondLevel);
int GetDebugMechanism();

const char* DebugSourceName(GLenum source);
const char* DebugTypeName(GLenum type);
const char* DebugSeverityName(GLenum severity);
int DebugSeverityLevel(GLenum severity);
const char* DebugCategoryNameAMD(GLenum category);

// The callbacks the driver calls; userParam is a DebugOutput.
void GLAPIENTRY DebugMessageCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                     const GLchar* message, const void* userParam);
void GLAPIENTRY DebugMessageCallbackAMD(GLuint id, GLenum category, GLenum severity, GLsizei length,
                                        const GLchar* message, void* userParam);

}}} // namespace TAV::Render::GL
