#pragma once
// Fixed description of one HMD as the tracking service reports it.
// The service link reads it off the wire ("Hmd_GetHmdInfo_1"); the HMD
// runtime keeps copies of it and derives its render information from it.
// A plain value: copied whole, strings shared by reference.

#include "Foundation/TAV_Types.h"
#include "Foundation/TAV_String.h"
#include "Foundation/TAV_Math.h"

namespace TAV {

class HMDInfo
{
public:
    String        ProductName;
    String        Manufacturer;
    SInt32        ServiceValue0 = 0;      // carried and kept, not interpreted
    SInt32        HmdType = 0;            // TAV::HmdType code
    bool          DebugDevice = false;    // built-in debug HMD; never on the wire
    Size<SInt32>  Resolution{0, 0};       // panel pixels
    Size<float>   ScreenSize{0.0f, 0.0f}; // panel metres
    float         ScreenGap = 0.0f;
    float         CenterFromTop = 0.0f;
    float         LensSeparation = 0.0f;
    float         PanelExtra[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // two x, y pairs
    SInt32        ShutterType = 4;        // 4 = not set
    float         VsyncToNextVsync = 0.0f;
    float         VsyncToFirstLine = 0.0f;
    float         FirstToLastLine = 0.0f;
    float         PixelSettle = 0.0f;
    float         PixelPersistence = 0.0f;
    SInt32        DesktopX = 0;
    SInt32        DesktopY = 0;
    String        DisplayName;
    SInt32        DisplayValues[3] = {0, 1920, 1080}; // carried and kept, not interpreted
    SInt32        DisplayRotation = 0;    // degrees; used only with DisplayFlag
    SInt32        LocalValue = 1;         // never on the wire, not interpreted
    SInt32        DisplayId = -1;
    bool          DisplayFlag = false;
    String        Serial;
    SInt32        VendorId = -1;
    SInt32        ProductId = -1;
    SInt32        FirmwareMajor = -1;
    SInt32        FirmwareMinor = -1;
    float         FrustumHFov = 0.0f;     // radians
    float         FrustumVFov = 0.0f;
    float         FrustumNearZ = 0.0f;    // metres
    float         FrustumFarZ = 0.0f;
};

} // namespace TAV
