#pragma once
// A small X window with a GLX context for the GL tests, made current on
// creation. The default is whatever glXCreateContext gives; a version asks
// glXCreateContextAttribsARB for that version and profile.

#include <GL/gl.h>
#include <GL/glx.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace TAVTest {

// Everything the SDK logged since the last call (GLTestEnvironment.cpp).
std::string TakeLog();

// The version a CTest entry forces on the driver (TAV_EXPECT_GL_VERSION, as
// major * 100 + minor) and whether it asks for a core profile
// (TAV_EXPECT_GL_CORE); 0 when the run forces nothing.
inline int ForcedGLVersion(bool* core)
{
    const char* expected = std::getenv("TAV_EXPECT_GL_VERSION");
    *core = std::getenv("TAV_EXPECT_GL_CORE") != nullptr;
    return expected ? std::atoi(expected) : 0;
}

class GLTestContext
{
public:
    GLTestContext() = default;
    ~GLTestContext() { Destroy(); }

    GLTestContext(const GLTestContext&) = delete;
    GLTestContext& operator=(const GLTestContext&) = delete;

    // False when no display or no matching configuration exists.
    bool Create(int width, int height, int major = 0, int minor = 0, bool core = false);
    // For a forced version (see ForcedGLVersion): that version's core
    // profile when one is asked, else the default context.
    bool CreateForced(int width, int height, int version, bool core)
    {
        return core ? Create(width, height, version / 100, version % 100, true) : Create(width, height);
    }
    void Destroy();

    bool MakeCurrent();
    static void ReleaseCurrent(Display* display);

    // Rows from the bottom, four bytes per pixel, of the bound read buffer.
    std::vector<unsigned char> ReadPixels(int x, int y, int w, int h) const;

    Display*   Dpy = nullptr;
    Window     Win = 0;
    Colormap   Cmap = 0;
    GLXContext Ctx = nullptr;
    int        Width = 0;
    int        Height = 0;
};

} // namespace TAVTest
