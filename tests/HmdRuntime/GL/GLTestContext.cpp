/*
 * Opens an X display, takes the first framebuffer config with 8-bit RGBA, 24-bit depth and double
 * buffering, creates a window with that config's visual, then a GLX context that Create makes
 * current. A positive major version goes through glXCreateContextAttribsARB, looked up at run
 * time; otherwise the legacy glXCreateContext is used. Every failure path calls Destroy, which
 * unbinds and frees in reverse order and resets all handles, so it can run any number of times,
 * including from the destructor. ReadPixels works on whichever context is current.
 */
#include "GLTestContext.h"

#include <GL/glxext.h>

#include <X11/Xutil.h>

namespace TAVTest {

bool GLTestContext::Create(int width, int height, int major, int minor, bool core)
{
    // Create may be called again on a used object, so any earlier display, window and context are
    // released first.
    Destroy();
    Dpy = XOpenDisplay(nullptr);
    if (!Dpy)
        return false;

    const int attribs[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                           GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8,
                           GLX_DEPTH_SIZE, 24, GLX_DOUBLEBUFFER, True, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(Dpy, DefaultScreen(Dpy), attribs, &count);
    // Destroy here closes the display opened above.
    if (!configs || count == 0)
    {
        if (configs)
            XFree(configs);
        Destroy();
        return false;
    }
    // The list is freed right after copying the first entry; its visual serves both the window and
    // the legacy context path.
    GLXFBConfig config = configs[0];
    XFree(configs);

    XVisualInfo* visual = glXGetVisualFromFBConfig(Dpy, config);
    if (!visual)
    {
        Destroy();
        return false;
    }
    Window root = RootWindow(Dpy, visual->screen);
    // A window whose visual differs from the root's default needs its own colormap, or
    // XCreateWindow fails.
    Cmap = XCreateColormap(Dpy, root, visual->visual, AllocNone);
    XSetWindowAttributes wa = {};
    wa.colormap = Cmap;
    wa.border_pixel = 0;
    Win = XCreateWindow(Dpy, root, 0, 0, unsigned(width), unsigned(height), 0, visual->depth, InputOutput,
                        visual->visual, CWColormap | CWBorderPixel, &wa);

    if (major > 0)
    {
        // If the driver lacks this entry point, create is null, Ctx stays null and Create fails
        // below.
        auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
            glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
        const int ctxAttribs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, major, GLX_CONTEXT_MINOR_VERSION_ARB, minor,
                                  GLX_CONTEXT_PROFILE_MASK_ARB,
                                  core ? GLX_CONTEXT_CORE_PROFILE_BIT_ARB : GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                                  None};
        if (create)
            Ctx = create(Dpy, config, nullptr, True, ctxAttribs);
    }
    else
    {
        Ctx = glXCreateContext(Dpy, visual, nullptr, True);
    }
    // The visual is freed only after both paths, since the legacy path needs it to create the
    // context.
    XFree(visual);
    if (!Ctx)
    {
        Destroy();
        return false;
    }
    Width = width;
    Height = height;
    return MakeCurrent();
}

bool GLTestContext::MakeCurrent()
{
    // Returns false without calling GLX when either the display or the context is missing.
    return Dpy && Ctx && glXMakeCurrent(Dpy, Win, Ctx);
}

// Static so a caller can unbind a display it only holds the pointer to; a null display is ignored.
void GLTestContext::ReleaseCurrent(Display* display)
{
    if (display)
        glXMakeCurrent(display, None, nullptr);
}

void GLTestContext::Destroy()
{
    if (Dpy)
    {
        // A context still current would only be destroyed once unbound, so it is released first.
        if (glXGetCurrentContext() == Ctx && Ctx)
            glXMakeCurrent(Dpy, None, nullptr);
        if (Ctx)
            glXDestroyContext(Dpy, Ctx);
        if (Win)
            XDestroyWindow(Dpy, Win);
        if (Cmap)
            XFreeColormap(Dpy, Cmap);
        XCloseDisplay(Dpy);
    }
    // Reset even when nothing was open, so a second Destroy is a no-op.
    Dpy = nullptr;
    Win = 0;
    Cmap = 0;
    Ctx = nullptr;
}

std::vector<unsigned char> GLTestContext::ReadPixels(int x, int y, int w, int h) const
{
    // The size is computed in size_t so large reads cannot overflow int; a 64 x 64 read takes
    // 16384 bytes.
    std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 4);
    // Alignment 1 keeps rows tightly packed, matching the size computed above for any width.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

} // namespace TAVTest
