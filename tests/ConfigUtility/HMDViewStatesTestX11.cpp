// X side of the in-headset view state tests: the GL driver kept loaded and
// pictures of the screen as the X server shows it.

#include "HMDViewStatesTestSupport.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ViewTest {

void KeepGLDriverLoaded()
{
    // The driver allocates per process and frees none of it when the last
    // context goes; a context that lives as long as the program keeps those
    // allocations reachable and named for the leak checker.
    static ::Display* keep = ::XOpenDisplay(nullptr);
    if (!keep)
        return;
    int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, 0};
    XVisualInfo* visual = ::glXChooseVisual(keep, DefaultScreen(keep), attributes);
    if (!visual)
        return;
    static GLXContext context = ::glXCreateContext(keep, visual, nullptr, True);
    (void)context;
    ::XFree(visual);
}

bool GrabScreen(int left, int top, int width, int height, std::vector<unsigned char>& rgb)
{
    ::Display* dpy = ::XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    ::XSync(dpy, False);
    XImage* image = ::XGetImage(dpy, DefaultRootWindow(dpy), left, top, unsigned(width), unsigned(height),
                                AllPlanes, ZPixmap);
    bool ok = false;
    if (image)
    {
        rgb.resize(size_t(width) * size_t(height) * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const unsigned long p = XGetPixel(image, x, y);
                unsigned char* out = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
                out[0] = (unsigned char)((p & image->red_mask) >> 16);
                out[1] = (unsigned char)((p & image->green_mask) >> 8);
                out[2] = (unsigned char)(p & image->blue_mask);
            }
        XDestroyImage(image);
        ok = true;
    }
    ::XCloseDisplay(dpy);
    return ok;
}

} // namespace ViewTest
