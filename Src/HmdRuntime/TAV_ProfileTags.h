#pragma once
// Tag sets of the profile database: every "TaggedData" entry carries a list of
// (tag name, tag value) pairs and an object of values.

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

} // namespace TAV
