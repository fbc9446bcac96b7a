#pragma once
// A small X window with a GLX context for the GL tests, made current on
// creation. The default is whatever glXCreateContext gives; a version asks
// glXCreateContextAttribsARB for that version and profile.

#include <GL/gl.h>
#include <GL/glx.h>

#include <string>
#include <vector>

namespace TAVTest {

// Everything the SDK logged since the last call (GLTestEnvironment.cpp).
std::string TakeLog();

class GLTestContext
{
public:
    GLTestContext() = default;
    ~GLTestContext() { Destroy(); }

    GLTestContext(const GLTestContext&) = delete;
    GLTestContext& operator=(const GLTestContext&) = delete;

    // False when no display or no matching configuration exists.
    bool Create(int width, int height, int major = 0, int minor = 0, bool core = false);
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
