/*
 * Builds the key that the profile store matches a headset by. It copies type, serial and USB
 * product id from the service's HMD description, and derives a product tag from the product name
 * with the maker's word and every blank removed.
 */
#include "HmdRuntime/TAV_HmdProfileKey.h"
#include "ServiceLink/TAV_HMDInfo.h"

#include <cstring>

namespace TAV {

String MakeProductTag(const char* productName)
{
    String tag;
    if (!productName)
        return tag;

    static const char Maker[] = "Tavrin ";
    const char* start = strstr(productName, Maker);
    // Skips past the first occurrence of the maker's word and its trailing blank. A name without
    // that word is used whole, so "Vorn Zeph1" also gives "VornZeph1".
    start = start ? start + (sizeof(Maker) - 1) : productName;

    const char* p = start;
    while (*p)
    {
        const char* run = p;
        while (*p && *p != ' ')
            ++p;
        if (p > run)
            tag.Append(run, (SPInt)(p - run));
        while (*p == ' ')
            ++p;
    }
    return tag;
}

HmdProfileKey::HmdProfileKey()
    : Valid(false), HmdType(HmdType_None), ProductId(0)
{
}

HmdProfileKey::HmdProfileKey(const HMDInfo* hmdInfo)
    : Valid(false), HmdType(HmdType_None), ProductId(0)
{
    if (!hmdInfo)
        return;
    HmdType    = (TAV::HmdType)hmdInfo->HmdType;
    Serial     = hmdInfo->Serial;
    ProductTag = MakeProductTag(hmdInfo->ProductName.ToCStr());
    ProductId  = hmdInfo->ProductId;
    // Only the product id decides validity; an empty serial or tag still gives a valid key.
    Valid      = ProductId != 0;
}

} // namespace TAV
