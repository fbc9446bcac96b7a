/*
 * Holds the runtime's one X connection and the XRandR event and error bases in file-level state,
 * which Initialize sets and Shutdown clears. It also counts X protocol errors for scoped traps
 * through one process-wide handler. Each trap syncs the display when it is made, when it counts
 * and when it ends.
 */
#include "HmdRuntime/TAV_Linux_Display.h"

#include "Foundation/TAV_Log.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>

namespace TAV {
namespace Display {

namespace {

_XDisplay* XDisplay = nullptr;
int      RandREventBase = 0;
int      RandRErrorBase = 0;
bool     LayerFlag = false;

// Errors seen while a trap is installed; traps nest.
std::atomic<int> TrappedErrors{0};

// Every trap installs this handler. It only counts the error, and returning normally lets the
// failed request be ignored rather than ending the process.
int RecordXError(::Display*, XErrorEvent*)
{
    TrappedErrors.fetch_add(1);
    return 0;
}

} // namespace

bool Initialize()
{
    if (!XDisplay)
    {
        XDisplay = XOpenDisplay(nullptr);
        if (!XDisplay)
        {
            LogError("[Linux Display] Unable to open X display!");
            return false;
        }
    }
    if (!XRRQueryExtension(XDisplay, &RandREventBase, &RandRErrorBase))
    {
        LogError("[Linux Display] Unable to query XRandR extension!");
        return false;
    }
    return true;
}

void Shutdown()
{
    if (XDisplay)
    {
        XCloseDisplay(XDisplay);
        XDisplay = nullptr;
    }
}

_XDisplay* GetXDisplay() { return XDisplay; }
int GetRandREventBase() { return RandREventBase; }
int GetRandRErrorBase() { return RandRErrorBase; }

bool GetLayerFlag() { return LayerFlag; }
void SetLayerFlag(bool flag) { LayerFlag = flag; }

bool CheckPlatform(int version)
{
    (void)version;
    return true;
}

ScopedXErrorTrap::ScopedXErrorTrap(_XDisplay* display)
    : Dpy(display), PreviousHandler(nullptr), StartCount(0)
{
    if (Dpy)
        XSync(Dpy, False);
    // This is the baseline that ErrorCount subtracts, so errors an enclosing trap recorded before
    // this trap was made are not counted here.
    StartCount = TrappedErrors.load();
    PreviousHandler = reinterpret_cast<void*>(XSetErrorHandler(RecordXError));
}

ScopedXErrorTrap::~ScopedXErrorTrap()
{
    if (Dpy)
        XSync(Dpy, False);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(PreviousHandler));
}

int ScopedXErrorTrap::ErrorCount()
{
    if (Dpy)
        XSync(Dpy, False);
    return TrappedErrors.load() - StartCount;
}

} // namespace Display
} // namespace TAV
