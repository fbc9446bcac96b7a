#pragma once
// The X11 side of the runtime: finds the X output that drives the headset's
// panel (by its EDID and display id) and gives the GL context code the X
// visual of a GLX drawable. Every search opens and closes its own X
// connection; nothing is cached.

#include "Foundation/TAV_Types.h"

#include <GL/glx.h>
#include <X11/Xutil.h>

#include <stddef.h>

// The HMD handle of the C API (HmdRuntime/TAV_CAPI.h).
struct tavHmdDesc;
typedef const tavHmdDesc* tavHmd;

namespace TAV {

// One candidate output. The not-found record has Screen, ProductCode,
// Width, Height, X and Y at -1 and Crtc and NeedsRotation at 0.
struct HmdDisplayRecord
{
    int    Screen;
    UInt64 Crtc;
    int    NeedsRotation; // 1: the application swaps its render width and height
    int    ProductCode;
    int    Width;
    int    Height;
    int    X;
    int    Y;
};

class SDKWindow
{
public:
    enum
    {
        MaxHmdDisplays = 5,
        // Product code of the panel that is mounted in portrait.
        PortraitProductCode = 3
    };

    static HmdDisplayRecord NotFoundRecord();

    // The record of the output whose display id equals displayName.
    static HmdDisplayRecord FindHmdDisplay(const char* displayName);

    // These search for the display name of the HMD's description; a null
    // handle finds nothing.
    static bool IsHmdDisplayPresent(const tavHmd& hmd);
    // Untouched outputs and false when the output is not found.
    static bool GetHmdDisplayResolution(const tavHmd& hmd, int& width, int& height);
    static bool HmdDisplayNeedsRotation(const tavHmd& hmd);

    // Visual of the frame-buffer configuration of a drawable on the current
    // GL context's display (entry points through the current loader context).
    static bool GetVisualFromDrawable(GLXDrawable drawable, XVisualInfo* visualOut);

    // "TAV%04d-%d" of the product code and the CRTC id.
    static void FormatDisplayId(int productCode, UInt64 crtc, char* out, size_t outSize);

    // The record of a headset output whose CRTC runs a mode of the given
    // size with the given XRandR rotation; a rotated CRTC logs the warning.
    static HmdDisplayRecord MakeRecord(int screen, UInt64 crtc, int productCode, int modeWidth,
                                       int modeHeight, int rotation, int x, int y);

    // The first record whose display id equals displayName, or the not-found record.
    static HmdDisplayRecord SelectRecord(const HmdDisplayRecord* records, int count,
                                         const char* displayName);
};

} // namespace TAV
