#pragma once
// Tag sets of the profile database: every "TaggedData" entry carries a list of
// (tag name, tag value) pairs and an object of values.

#include "Foundation/TAV_Hash.h"
#include "Foundation/TAV_Types.h"

namespace TAV {

class JSON;

extern const char* const ProfileTagUser;     // "User"
extern const char* const ProfileTagProduct;  // "Product"
extern const char* const ProfileTagSerial;   // "Serial"

// The "vals" object of the first entry of taggedData whose tags are exactly the
// given count tags (in any order), or null. taggedData must be the database's
// "TaggedData" array.
JSON* FindTaggedValues(JSON* taggedData, const char* const* tagNames,
                       const char* const* tagValues, int count);

// The matching entry itself (with or without "vals"), or null.
JSON* FindTaggedEntry(JSON* taggedData, const char* const* tagNames,
                      const char* const* tagValues, int count);

// The entries of one "TaggedData" array by tag set, so that many look-ups in
// a large database do not each walk the whole array. Answers as
// FindTaggedEntry does as long as every change to the array's entries or
// their tags is reported: Appended for an entry added at the end, Clear for
// anything else (and for another array).
class TaggedDataIndex
{
public:
    TaggedDataIndex() = default;

    JSON* FindEntry(JSON* taggedData, const char* const* tagNames,
                    const char* const* tagValues, int count);
    JSON* FindValues(JSON* taggedData, const char* const* tagNames,
                     const char* const* tagValues, int count);
    void  Appended(JSON* taggedData, JSON* entry);
    void  Clear();

private:
    TaggedDataIndex(const TaggedDataIndex&) = delete;
    TaggedDataIndex& operator=(const TaggedDataIndex&) = delete;

    void Build();
    void Add(JSON* entry);

    JSON*               Source = nullptr;
    int                 Scans = 0;
    bool                Built = false;
    Hash<UPInt, JSON*>  Entries;
};

} // namespace TAV
