#pragma once
// What the profile store knows of a headset: its product tag, serial,
// USB product id and HMD type.

#include "Foundation/TAV_String.h"
#include "HmdRuntime/TAV_HmdTypes.h"

namespace TAV {

class HMDInfo;

// "Tavrin Vorn Zeph1" -> "VornZeph1": the text after the maker's word, blanks removed.
String MakeProductTag(const char* productName);

class HmdProfileKey
{
public:
    HmdProfileKey();
    // A null description gives an invalid key.
    explicit HmdProfileKey(const HMDInfo* hmdInfo);

    bool   Valid;           // ProductId != 0
    TAV::HmdType HmdType;   // HmdType_None without a description
    String Serial;
    String ProductTag;
    int    ProductId;       // USB product id
};

} // namespace TAV
