#include "HmdRuntime/TAV_ProfileTags.h"
#include "HmdRuntime/TAV_ProfileJSON.h"

#include <cstring>

namespace TAV {

using namespace ProfileJSON;

const char* const ProfileTagUser    = "User";
const char* const ProfileTagProduct = "Product";
const char* const ProfileTagSerial  = "Serial";

namespace {

// Whether entry's tags are exactly the given ones (see FindTaggedEntry).
bool EntryMatches(JSON* entry, const char* const* tagNames, const char* const* tagValues, int count)
{
    JSON* tags = entry->FindChild("tags");
    if (!tags || tags->Type != JSON_Array || tags->GetChildCount() != count)
        return false;
    for (int i = 0; i < count; ++i)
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
        if (!matched)
            return false;
    }
    return true;
}

bool IsTaggedData(JSON* taggedData)
{
    return taggedData && taggedData->Type == JSON_Array && strcmp(taggedData->Name.ToCStr(), "TaggedData") == 0;
}

bool ValidRequest(JSON* taggedData, const char* const* tagNames, const char* const* tagValues, int count)
{
    if (!IsTaggedData(taggedData) || count <= 0 || !tagNames || !tagValues)
        return false;
    for (int i = 0; i < count; ++i)
        if (!tagNames[i] || !tagValues[i])
            return false;
    return true;
}

// Tag sets with more tags than this are left to the scan.
const int MaxIndexedTags = 8;
// Look-ups answered by walking the array before the index is built: a
// manager that looks up once or twice does not pay for it.
const int ScansBeforeIndex = 4;

UInt64 HashText(UInt64 h, const char* text)
{
    // FNV-1a; the terminator keeps "ab"+"c" apart from "a"+"bc".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);; ++p)
    {
        h = (h ^ *p) * 1099511628211ull;
        if (!*p)
            return h;
    }
}

// The hash of a tag set: its (name, value) pairs in name order. False when
// two tags share a name: only the first tag of a name is compared, so such
// a set is not simply the set its entry matches.
bool HashTags(const char* const* names, const char* const* values, int count, UInt64& hash)
{
    int order[MaxIndexedTags];
    for (int i = 0; i < count; ++i)
    {
        int at = i;
        for (; at > 0; --at)
        {
            const int c = strcmp(names[order[at - 1]], names[i]);
            if (c == 0)
                return false;
            if (c < 0)
                break;
            order[at] = order[at - 1];
        }
        order[at] = i;
    }
    UInt64 h = 14695981039346656037ull;
    for (int i = 0; i < count; ++i)
    {
        h = HashText(h, names[order[i]]);
        h = HashText(h, values[order[i]]);
    }
    hash = h;
    return true;
}

} // namespace

JSON* FindTaggedEntry(JSON* taggedData, const char* const* tagNames,
                      const char* const* tagValues, int count)
{
    if (!ValidRequest(taggedData, tagNames, tagValues, count))
        return nullptr;
    for (JSON* entry = First(taggedData); entry; entry = Next(taggedData, entry))
        if (EntryMatches(entry, tagNames, tagValues, count))
            return entry;
    return nullptr;
}

JSON* FindTaggedValues(JSON* taggedData, const char* const* tagNames,
                       const char* const* tagValues, int count)
{
    JSON* entry = FindTaggedEntry(taggedData, tagNames, tagValues, count);
    return entry ? entry->FindChild("vals") : nullptr;
}

// ---- Index

// A table from the hash of an entry's tag set to the first entry with that
// hash. A request whose hash finds an entry that does not match it (another
// set with the same hash) falls back to the scan; a hash that finds nothing
// means no entry matches.

void TaggedDataIndex::Clear()
{
    Source = nullptr;
    Scans = 0;
    Built = false;
    Entries.Clear();
}

void TaggedDataIndex::Add(JSON* entry)
{
    JSON* tags = entry->FindChild("tags");
    if (!tags || tags->Type != JSON_Array)
        return;
    const char* names[MaxIndexedTags];
    const char* values[MaxIndexedTags];
    int count = 0;
    for (JSON* tag = First(tags); tag; tag = Next(tags, tag))
    {
        JSON* member = First(tag);
        // An empty tag: no set of distinct names matches this entry.
        if (!member || count == MaxIndexedTags)
            return;
        names[count] = member->Name.ToCStr();
        values[count] = TextOf(member);
        ++count;
    }
    UInt64 hash = 0;
    if (count == 0 || !HashTags(names, values, count, hash))
        return;
    if (!Entries.Get(UPInt(hash)))
        Entries.Add(UPInt(hash), entry);
}

void TaggedDataIndex::Build()
{
    Built = true;
    for (JSON* entry = First(Source); entry; entry = Next(Source, entry))
        Add(entry);
}

void TaggedDataIndex::Appended(JSON* taggedData, JSON* entry)
{
    if (entry && Built && taggedData == Source)
        Add(entry);
}

JSON* TaggedDataIndex::FindEntry(JSON* taggedData, const char* const* tagNames,
                                 const char* const* tagValues, int count)
{
    if (!ValidRequest(taggedData, tagNames, tagValues, count))
        return nullptr;
    UInt64 hash = 0;
    if (count > MaxIndexedTags || !HashTags(tagNames, tagValues, count, hash))
        return FindTaggedEntry(taggedData, tagNames, tagValues, count);
    if (taggedData != Source)
    {
        Clear();
        Source = taggedData;
    }
    if (!Built)
    {
        if (Scans < ScansBeforeIndex)
        {
            ++Scans;
            return FindTaggedEntry(taggedData, tagNames, tagValues, count);
        }
        Build();
    }
    JSON* const* found = Entries.Get(UPInt(hash));
    if (!found)
        return nullptr;
    if (EntryMatches(*found, tagNames, tagValues, count))
        return *found;
    return FindTaggedEntry(taggedData, tagNames, tagValues, count);
}

JSON* TaggedDataIndex::FindValues(JSON* taggedData, const char* const* tagNames,
                                  const char* const* tagValues, int count)
{
    JSON* entry = FindEntry(taggedData, tagNames, tagValues, count);
    return entry ? entry->FindChild("vals") : nullptr;
}

} // namespace TAV
