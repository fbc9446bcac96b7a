#pragma once
// One headset as the renderer sees it: panel geometry and scan-out, lens
// placement, eye cup, and per eye the distances and the lens model for them.
// Built from the service's HMD description and the user's profile values.

#include "Foundation/TAV_Types.h"
#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_String.h"
#include "HmdRuntime/TAV_HmdTypes.h"
#include "HmdRuntime/TAV_LensConfig.h"
#include "ServiceLink/TAV_HMDInfo.h"

namespace TAV {

class Profile;

class HmdRenderInfo
{
public:
    struct ShutterInfo
    {
        ShutterType Type;
        float VsyncToNextVsync;  // seconds
        float VsyncToFirstLine;
        float FirstToLastLine;
        float PixelSettle;
        float PixelPersistence;
    };

    struct EyeConfig
    {
        float      Relief;       // metres from the eye to the lens surface
        float      NoseToPupil;  // metres
        LensConfig Lens;
    };

    TAV::HmdType HmdType;
    Size<int>    Resolution;     // panel pixels
    Size<float>  ScreenSize;     // panel metres
    float        ScreenGap;      // metres between the panel halves
    float        PanelExtra[4];
    SInt32       DisplayRotation; // degrees
    float        CenterFromTop;  // panel top edge to lens axes, metres
    float        LensSeparation;
    float        LensDiameter;
    float        LensToPlate;
    EyeCupType   EyeCup;
    ShutterInfo  Shutter;
    EyeConfig    EyeLeft;
    EyeConfig    EyeRight;

    // All zero, shutter not set, identity lens in both eyes.
    HmdRenderInfo();
};

// What rendering takes from a user profile.
struct ProfileRenderParams
{
    String EyeCup;
    float  EyeToNose[2];      // metres, left then right
    float  MaxEyeToPlate[2];  // metres, left then right
    SInt32 EyeReliefDial;     // 0..10

    ProfileRenderParams();
};

// Reads the render values from profile (with the HMD type's defaults where
// the profile asks for them); a null profile gives the defaults.
ProfileRenderParams MakeProfileRenderParams(const HMDInfo& hmdInfo, Profile* profile);

// Sets info.EyeCup from an eye-cup name; unknown names give cup A.
void ParseEyeCup(HmdRenderInfo& info, const char* eyeCupName);

// eyeCupOverride EyeCup_LAST means no override.
HmdRenderInfo MakeHmdRenderInfo(const HMDInfo& hmdInfo, const ProfileRenderParams& params,
                                DistortionEquation eqn = Distortion_CatmullRom10,
                                EyeCupType eyeCupOverride = EyeCup_LAST);

// Lens for an eye relief in metres, blended from the eye cup's built-in
// samples; an eye relief of exactly 0 asks for the cup's default sample.
// eqn must be Distortion_RecipPoly4 or Distortion_CatmullRom10.
LensConfig LensConfigForEyeRelief(const HmdRenderInfo& info, DistortionEquation eqn,
                                  float eyeRelief);

// Distortion description of one eye, from its own lens or pLensOverride.
DistortionRenderDesc MakeDistortionRenderDesc(const HmdRenderInfo& info, StereoEye eye,
                                              const LensConfig* pLensOverride);

// Description of a built-in HMD used without the service.
HMDInfo MakeDebugHMDInfo(TAV::HmdType hmdType);

} // namespace TAV
