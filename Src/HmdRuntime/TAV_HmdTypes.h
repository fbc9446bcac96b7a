#pragma once
// Internal HMD type, eye-cup, panel-shutter and eye codes of the HMD runtime.
// The values cross into profiles and the service's HMD description as plain
// 32-bit integers, so they are fixed.

#include "Foundation/TAV_Types.h"

namespace TAV {

enum HmdType : SInt32
{
    HmdType_None = 0,
    HmdType_Zeph1Proto = 1,
    HmdType_Zeph1 = 2,
    HmdType_ZephHDProto1 = 3,
    HmdType_ZephHDProto2 = 4,
    HmdType_ZephHDProto3 = 5,
    HmdType_Quillon = 6,
    HmdType_Zeph2 = 7,
    HmdType_Nocterra = 8,
    HmdType_Brevant = 9,
    HmdType_Unknown = 10,
    HmdType_LAST = 11
};

enum EyeCupType : SInt32
{
    EyeCup_Zeph1A = 0,
    EyeCup_Zeph1B = 1,
    EyeCup_Zeph1C = 2,
    EyeCup_Zeph2A = 3,
    EyeCup_ZephHD2A = 4,
    EyeCup_VariantA1 = 5,
    EyeCup_VariantA2 = 6,
    EyeCup_VariantA3 = 7,
    EyeCup_VariantA4 = 8,
    EyeCup_Ostrel1A = 9,
    EyeCup_Ostrel2A = 10,
    EyeCup_TamskA = 11,
    EyeCup_PyrelA = 12,
    EyeCup_Nocterra = 13,
    EyeCup_EVTA = 14,
    // End of the list; as an override argument it means "no override".
    EyeCup_LAST = 15
};

// How the panel lights its pixels over one frame.
enum ShutterType : SInt32
{
    Shutter_Global = 0,
    Shutter_RollingTopToBottom = 1,
    Shutter_RollingLeftToRight = 2,
    Shutter_RollingRightToLeft = 3,
    Shutter_LAST = 4 // not set
};

enum StereoEye : SInt32
{
    StereoEye_Center = 0,
    StereoEye_Left = 1,
    StereoEye_Right = 2
};

} // namespace TAV
