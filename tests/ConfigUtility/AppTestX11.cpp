// X11 side of the test display helper.

#include "AppTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace AppTest {

namespace {

// Returning zero drops every X protocol error, so a window that is destroyed during the walk makes
// the property and tree queries below fail quietly instead of ending the test process through
// Xlib's default handler.
int IgnoreErrors(::Display*, XErrorEvent*) { return 0; }

// A window matches only when all three checks pass in this order: its _NET_WM_PID equals pid, it
// is viewable, and its UTF-8 _NET_WM_NAME equals title byte for byte; the first check that fails
// returns false.
bool Matches(::Display* dpy, Window window, pid_t pid, const std::string& title)
{
    Atom pidAtom = ::XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // One 32-bit item is read; a window without the property gives Success with null data, which
    // counts as no match.
    if (::XGetWindowProperty(dpy, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) != Success || !data)
        return false;
    // Xlib returns format-32 data as an array of unsigned long, so the value is read at that
    // width; any item count other than one yields -1, which no process id equals.
    const long windowPid = items == 1 ? long(*reinterpret_cast<unsigned long*>(data)) : -1;
    ::XFree(data);
    if (windowPid != long(pid))
        return false;

    XWindowAttributes attributes;
    // Windows that are unmapped, or whose ancestors are, are skipped even when pid and title fit.
    if (!::XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable)
        return false;

    Atom nameAtom = ::XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = ::XInternAtom(dpy, "UTF8_STRING", False);
    data = nullptr;
    // Up to 256 32-bit units (1024 bytes) of title are read; for 8-bit data items is the byte
    // count, so the string holds exactly the returned bytes.
    if (::XGetWindowProperty(dpy, window, nameAtom, 0, 256, False, utf8, &type, &format, &items, &after,
                             &data) != Success || !data)
        return false;
    const std::string name(reinterpret_cast<char*>(data), items);
    ::XFree(data);
    return name == title;
}

// Depth-first from window, so matches are found at any depth, such as inside frames a window
// manager adds; matches are appended in visit order.
void Walk(::Display* dpy, Window window, pid_t pid, const std::string& title, std::vector<unsigned long>& found)
{
    if (Matches(dpy, window, pid, title))
        found.push_back(window);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A failed query, e.g. for a window that has just gone, ends this branch with nothing to free.
    if (!::XQueryTree(dpy, window, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i)
        Walk(dpy, children[i], pid, title, found);
    if (children)
        ::XFree(children);
}

} // namespace

Display::Display() : Connection(::XOpenDisplay(nullptr)) {}

Display::~Display()
{
    if (Connection)
        ::XCloseDisplay(static_cast<::Display*>(Connection));
}

std::vector<Display::WindowId> Display::FindWindows(pid_t pid, const std::string& title)
{
    std::vector<WindowId> found;
    ::Display* dpy = static_cast<::Display*>(Connection);
    if (!dpy)
        return found;
    // Windows of other programs may vanish while we look at them.
    XErrorHandler old = ::XSetErrorHandler(IgnoreErrors);
    // Only the default screen's root tree is searched; the XSync that follows makes pending errors
    // arrive while IgnoreErrors is still installed.
    Walk(dpy, DefaultRootWindow(dpy), pid, title, found);
    ::XSync(dpy, False);
    ::XSetErrorHandler(old);
    return found;
}

void Display::RequestClose(WindowId window)
{
    ::Display* dpy = static_cast<::Display*>(Connection);
    // Without a display connection nothing is sent.
    if (!dpy)
        return;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // WM_PROTOCOLS carrying WM_DELETE_WINDOW is the standard close request; the receiving program
    // decides whether the window actually closes.
    event.xclient.message_type = ::XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(::XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    ::XSendEvent(dpy, window, False, NoEventMask, &event);
    ::XFlush(dpy);
}

} // namespace AppTest
