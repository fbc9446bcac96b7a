#pragma once
// The process's X display connection for the runtime, the XRandR check, and
// the display-layer flag. Inside namespace TAV, Xlib's Display type must be
// spelled ::Display once this header is included.

struct _XDisplay;
union _XEvent;

namespace TAV {
namespace Display {

// Opens the default X display once and checks for XRandR. A second call
// reuses the open display and only repeats the extension query.
bool Initialize();
// Closes the display when it is open.
void Shutdown();

// The open display, or null.
_XDisplay* GetXDisplay();
// Event and error base of XRandR, valid after a successful Initialize.
int GetRandREventBase();
int GetRandRErrorBase();

bool GetLayerFlag();
void SetLayerFlag(bool flag);
// Whether the display layer can run on this platform; true on Linux.
bool CheckPlatform(int version);

// While one lives, X protocol errors on any display are recorded instead of
// ending the process (the default handler exits), e.g. for an output that
// vanishes during a search. Errors of requests made before construction are
// flushed first; ErrorCount syncs the display and counts what came since.
class ScopedXErrorTrap
{
public:
    explicit ScopedXErrorTrap(_XDisplay* display);
    ~ScopedXErrorTrap();
    int ErrorCount();

    ScopedXErrorTrap(const ScopedXErrorTrap&) = delete;
    ScopedXErrorTrap& operator=(const ScopedXErrorTrap&) = delete;

private:
    _XDisplay* Dpy;
    void*      PreviousHandler;
    int        StartCount;
};

} // namespace Display
} // namespace TAV
