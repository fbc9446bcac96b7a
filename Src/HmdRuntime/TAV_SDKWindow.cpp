// The C API before any X header: Xlib defines Status as a macro.
#include "HmdRuntime/TAV_CAPI.h"

#include "HmdRuntime/TAV_SDKWindow.h"

#include "Foundation/TAV_Log.h"
#include "HmdRuntime/TAV_EDID.h"
#include "HmdRuntime/TAV_GLLoader.h"
#include "HmdRuntime/TAV_Linux_Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstring>

namespace TAV {

namespace {

// Compares four bytes, including the terminator, so a match needs exactly "TAV" followed by a NUL
// in Manufacturer. A null EDID gives false.
bool HasManufacturerTAV(const EDIDInfo* edid)
{
    static const char maker[4] = {'T', 'A', 'V', '\0'};
    return edid && std::memcmp(edid->Manufacturer, maker, sizeof(maker)) == 0;
}

// A null handle yields a null name, which every caller below treats as not found.
const char* DisplayNameOf(const tavHmd& hmd)
{
    return hmd ? hmd->DisplayName : nullptr;
}

// Appends the candidate records of one X screen; false once the list is full.
bool CollectScreen(_XDisplay* display, int screen, HmdDisplayRecord* records, int& count)
{
    XRRScreenResources* resources = XRRGetScreenResources(display, RootWindow(display, screen));
    // A screen without resources is skipped, but true lets the caller go on to later screens.
    if (!resources)
        return true;

    bool more = true;
    // The loop ends as soon as the list is full. This keeps count below MaxHmdDisplays as long as
    // it starts below it, which FindHmdDisplay ensures by starting at 0 and stopping at the first
    // false.
    for (int c = 0; c < resources->ncrtc && more; ++c)
    {
        RRCrtc crtc = resources->crtcs[c];
        XRRCrtcInfo* crtcInfo = XRRGetCrtcInfo(display, resources, crtc);
        if (!crtcInfo)
            continue;
        // A CRTC with no outputs or no mode is disabled. Its info is freed before skipping.
        if (crtcInfo->noutput <= 0 || crtcInfo->mode == None)
        {
            XRRFreeCrtcInfo(crtcInfo);
            continue;
        }

        // The first output of the CRTC that lists the CRTC's mode is the one examined.
        XRROutputInfo* outputInfo = nullptr;
        RROutput output = 0;
        // Outputs that do not list the mode are freed at once, so at most one output info is held
        // per CRTC.
        for (int o = 0; o < crtcInfo->noutput && !outputInfo; ++o)
        {
            XRROutputInfo* candidate = XRRGetOutputInfo(display, resources, crtcInfo->outputs[o]);
            if (!candidate)
                continue;
            bool listsMode = false;
            for (int m = 0; m < candidate->nmode && !listsMode; ++m)
                listsMode = candidate->modes[m] == crtcInfo->mode;
            if (listsMode)
            {
                outputInfo = candidate;
                output = crtcInfo->outputs[o];
            }
            else
            {
                XRRFreeOutputInfo(candidate);
            }
        }

        // A disconnected output gets no record, but its info is still freed below.
        if (outputInfo && outputInfo->connection == RR_Connected)
        {
            // The EDID belongs to this code and is deleted below whether or not it matched.
            // HasManufacturerTAV accepts null.
            EDIDInfo* edid = EDID::Read(display, output);
            if (HasManufacturerTAV(edid))
            {
                const XRRModeInfo* mode = nullptr;
                // The CRTC info holds only a mode id, so its size is looked up in the screen's
                // mode list. An id not found there gives no record.
                for (int m = 0; m < resources->nmode && !mode; ++m)
                    if (resources->modes[m].id == crtcInfo->mode)
                        mode = &resources->modes[m];
                if (mode)
                {
                    // The mode size is passed as it stands; MakeRecord swaps it for a rotated
                    // CRTC.
                    records[count++] = SDKWindow::MakeRecord(screen, UInt64(crtc), edid->ProductCode,
                                                             int(mode->width), int(mode->height),
                                                             int(crtcInfo->rotation), crtcInfo->x, crtcInfo->y);
                    if (count >= SDKWindow::MaxHmdDisplays)
                    {
                        LogError("[SDKWindow] Maxed out number of devices..");
                        more = false;
                    }
                }
            }
            // A match or not, the EDID is deleted here while the output info is still held.
            delete edid;
        }
        if (outputInfo)
            XRRFreeOutputInfo(outputInfo);
        XRRFreeCrtcInfo(crtcInfo);
    }
    XRRFreeScreenResources(resources);
    return more;
}

} // namespace

HmdDisplayRecord SDKWindow::NotFoundRecord()
{
    HmdDisplayRecord record;
    // Screen -1 is the value every caller tests for not found.
    record.Screen = -1;
    record.Crtc = 0;
    record.NeedsRotation = 0;
    record.ProductCode = -1;
    record.Width = -1;
    record.Height = -1;
    record.X = -1;
    record.Y = -1;
    return record;
}

void SDKWindow::FormatDisplayId(int productCode, UInt64 crtc, char* out, size_t outSize)
{
    // A null or zero-size buffer is left untouched. snprintf otherwise truncates and always
    // terminates.
    if (!out || outSize == 0)
        return;
    // Example: product code 3 on CRTC 70 gives "TAV0003-70". The CRTC id is formatted as an int.
    std::snprintf(out, outSize, "TAV%04d-%d", productCode, int(crtc));
}

HmdDisplayRecord SDKWindow::MakeRecord(int screen, UInt64 crtc, int productCode, int modeWidth,
                                       int modeHeight, int rotation, int x, int y)
{
    HmdDisplayRecord record;
    record.Screen = screen;
    record.Crtc = crtc;
    record.ProductCode = productCode;
    record.X = x;
    record.Y = y;
    record.Width = modeWidth;
    record.Height = modeHeight;

    // Unrotated, only the portrait panel asks the application to swap; e.g. product 3 gives
    // NeedsRotation 1 with the mode's own size.
    if (rotation == RR_Rotate_0)
    {
        record.NeedsRotation = productCode == PortraitProductCode ? 1 : 0;
        return record;
    }

    LogError("Please do not rotate your vorn's screen.");
    // A quarter turn swaps the reported size; e.g. a 1080x1920 mode at 90 degrees gives 1920x1080.
    // The comparisons are exact, so a value that also carries reflection bits matches no case
    // here.
    if (rotation == RR_Rotate_90 || rotation == RR_Rotate_270)
    {
        record.Width = modeHeight;
        record.Height = modeWidth;
    }
    // At 90 degrees the CRTC already turns the image, so no swap is asked for. Any other value,
    // 180 and 270 included, falls back to the portrait-product rule.
    if (rotation == RR_Rotate_90)
        record.NeedsRotation = 0;
    else
        record.NeedsRotation = productCode == PortraitProductCode ? 1 : 0;
    return record;
}

HmdDisplayRecord SDKWindow::SelectRecord(const HmdDisplayRecord* records, int count, const char* displayName)
{
    if (!records || !displayName)
        return NotFoundRecord();
    for (int i = 0; i < count; ++i)
    {
        // 32 bytes hold "TAV", four or more digits, a dash and any int. A longer product code
        // would be truncated and then never match.
        char id[32];
        FormatDisplayId(records[i].ProductCode, records[i].Crtc, id, sizeof(id));
        if (std::strcmp(id, displayName) == 0)
            return records[i];
    }
    return NotFoundRecord();
}

HmdDisplayRecord SDKWindow::FindHmdDisplay(const char* displayName)
{
    // XOpenDisplay with null connects to the display named by the DISPLAY environment variable.
    _XDisplay* display = XOpenDisplay(nullptr);
    if (!display)
    {
        LogError("[SDKWindow] Unable to open X Display.");
        return NotFoundRecord();
    }

    HmdDisplayRecord records[MaxHmdDisplays];
    int count = 0;
    {
        // A CRTC or output may vanish between the queries: an X error then
        // fails that query instead of ending the process.
        Display::ScopedXErrorTrap trap(display);
        int screens = ScreenCount(display);
        for (int s = 0; s < screens; ++s)
            if (!CollectScreen(display, s, records, count))
                break;
    }
    XCloseDisplay(display);

    // The records are plain values, so selecting after the connection is closed is fine.
    return SelectRecord(records, count, displayName);
}

bool SDKWindow::IsHmdDisplayPresent(const tavHmd& hmd)
{
    const char* name = DisplayNameOf(hmd);
    if (!name)
        return false;
    // Present means the full search found a record whose Screen is not the -1 sentinel.
    return FindHmdDisplay(name).Screen != -1;
}

bool SDKWindow::GetHmdDisplayResolution(const tavHmd& hmd, int& width, int& height)
{
    const char* name = DisplayNameOf(hmd);
    if (!name)
        return false;
    HmdDisplayRecord record = FindHmdDisplay(name);
    if (record.Screen == -1)
        return false;
    width = record.Width;
    height = record.Height;
    return true;
}

bool SDKWindow::HmdDisplayNeedsRotation(const tavHmd& hmd)
{
    // This and the line below each run a full X scan. If the output vanishes between them, the
    // not-found record's NeedsRotation of 0 yields false.
    if (!IsHmdDisplayPresent(hmd))
        return false;
    return FindHmdDisplay(DisplayNameOf(hmd)).NeedsRotation == 1;
}

bool SDKWindow::GetVisualFromDrawable(GLXDrawable drawable, XVisualInfo* visualOut)
{
    GLLoaderContext* gl = GLLoaderContext::GetCurrent();
    // Every GLX entry point used below must have been loaded. glXGetCurrentContext, however, is
    // called directly rather than through the loader.
    if (!visualOut || !gl->glXGetCurrentDisplay || !gl->glXQueryDrawable || !gl->glXQueryContext ||
        !gl->glXChooseFBConfig || !gl->glXGetVisualFromFBConfig)
        return false;
    _XDisplay* display = gl->glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    if (!display || !context || !drawable)
        return false;

    unsigned int configId = 0;
    // The drawable's FBConfig id and the context's screen are the two keys for asking GLX for that
    // one configuration again.
    gl->glXQueryDrawable(display, drawable, GLX_FBCONFIG_ID, &configId);
    int screen = 0;
    gl->glXQueryContext(display, context, GLX_SCREEN, &screen);

    // The attribute list is terminated by None and asks only for the config with this id.
    const int attributes[] = {GLX_FBCONFIG_ID, int(configId), None};
    int count = 0;
    GLXFBConfig* configs = gl->glXChooseFBConfig(display, screen, attributes, &count);
    if (!configs || count <= 0)
    {
        // A non-null list with no entries still has to be released with XFree.
        if (configs)
            XFree(configs);
        return false;
    }
    XVisualInfo* visual = gl->glXGetVisualFromFBConfig(display, configs[0]);
    XFree(configs);
    if (!visual)
        return false;
    *visualOut = *visual;
    XFree(visual);
    return true;
}

} // namespace TAV
