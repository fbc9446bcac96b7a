#include "HmdRuntime/TAV_ProfileTags.h"
#include "HmdRuntime/TAV_ProfileJSON.h"

#include <cstring>

namespace TAV {

using namespace ProfileJSON;

const char* const ProfileTagUser    = "User";
const char* const ProfileTagProduct = "Product";
const char* const ProfileTagSerial  = "Serial";

JSON* FindTaggedEntry(JSON* taggedData, const char* const* tagNames,
                      const char* const* tagValues, int count)
{
    if (!taggedData || taggedData->Type != JSON_Array || strcmp(taggedData->Name.ToCStr(), "TaggedData") != 0)
        return nullptr;
    if (count <= 0 || !tagNames || !tagValues)
        return nullptr;
    for (int i = 0; i < count; ++i)
        if (!tagNames[i] || !tagValues[i])
            return nullptr;

    for (JSON* entry = First(taggedData); entry; entry = Next(taggedData, entry))
    {
        JSON* tags = entry->FindChild("tags");
        if (!tags || tags->Type != JSON_Array || tags->GetChildCount() != count)
            continue;

        bool all = true;
        for (int i = 0; i < count && all; ++i)
        {
            // Only the first tag of a name counts, wherever it stands.
            bool matched = false;
            for (JSON* tag = First(tags); tag; tag = Next(tags, tag))
            {
                JSON* member = First(tag);
                if (!member || strcmp(member->Name.ToCStr(), tagNames[i]) != 0)
                    continue;
                matched = strcmp(TextOf(member), tagValues[i]) == 0;
                break;
            }
            all = matched;
        }
        if (all)
            return entry;
    }
    return nullptr;
}

JSON* FindTaggedValues(JSON* taggedData, const char* const* tagNames,
                       const char* const* tagValues, int count)
{
    JSON* entry = FindTaggedEntry(taggedData, tagNames, tagValues, count);
    return entry ? entry->FindChild("vals") : nullptr;
}

} // namespace TAV
