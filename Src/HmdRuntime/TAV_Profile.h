#pragma once
// One user's settings for one headset: a flat set of named, typed values
// assembled from the profile database and the device records.

#include "Foundation/TAV_RefCount.h"
#include "Foundation/TAV_String.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_Hash.h"

namespace TAV {

class JSON;
class HmdProfileKey;
class TaggedDataIndex;

class Profile : public RefCountBase<Profile>
{
public:
    // Profiles come from the profile manager (or code acting for it); basePath
    // is the configuration folder that holds "Devices.json".
    explicit Profile(const String& basePath);
    virtual ~Profile();

    // Text of a value, valid until the next GetValue on this profile; null when absent.
    const char* GetValue(const char* name);
    // Copies the text into buffer (at most size - 1 bytes plus NUL); null when absent.
    const char* CopyValue(const char* name, char* buffer, int size) const;
    int         GetValueCount(const char* name) const;

    bool   GetBoolValue(const char* name, bool defaultValue) const;
    int    GetIntValue(const char* name, int defaultValue) const;
    float  GetFloatValue(const char* name, float defaultValue) const;
    double GetDoubleValue(const char* name, double defaultValue) const;
    int    GetFloatValues(const char* name, float* values, int n) const;
    int    GetDoubleValues(const char* name, double* values, int n) const;

    void SetNumberValue(const char* name, double value);
    void SetFloatValue(const char* name, float value) { SetNumberValue(name, (double)value); }
    void SetIntValue(const char* name, int value)     { SetNumberValue(name, (double)value); }
    void SetBoolValue(const char* name, bool value);
    void SetValue(const char* name, const char* text);
    void SetFloatValues(const char* name, const float* values, int n);
    void SetDoubleValues(const char* name, const double* values, int n);
    void SetValueFromJSON(JSON* item);

    // Merges the user's tagged values from a database root; false when no
    // entry carries the user's tag. productTag and serial may be null.
    bool LoadUser(JSON* database, const char* user, const char* productTag, const char* serial);
    // The same, with the tag sets looked up in an index of the database's "TaggedData".
    bool LoadUser(JSON* database, TaggedDataIndex& index, const char* user, const char* productTag,
                  const char* serial);
    bool LoadProfile(JSON* database, const char* user, const char* productTag, const char* serial)
    { return LoadUser(database, user, productTag, serial); }

    // Overlays the matching "Device" record of "Devices.json" in BasePath.
    bool LoadDeviceProfile(const HmdProfileKey& key);
    bool LoadDeviceFile(int productId, const char* serial);
    // Adds every member of an object; nested objects become "prefix.name" keys.
    void AddValuesFromJSON(JSON* object, const char* prefix);

    const String& GetBasePath() const { return BasePath; }
    // Value items in the order they were first added (replaced arrays included).
    const Array<JSON*>& GetValueItems() const { return Values; }
    // The current item of a name, or null.
    JSON* FindValue(const char* name) const;

private:
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // Takes over the caller's reference to item.
    void AddItem(const char* name, JSON* item);
    template<typename T> int  GetNumbers(const char* name, T* out, int n) const;
    template<typename T> void SetNumbers(const char* name, const T* in, int n);
    bool LoadUserFrom(JSON* database, TaggedDataIndex* index, const char* user, const char* productTag,
                      const char* serial);

    Hash<String, JSON*> ValueTable;
    Array<JSON*>        Values;
    String              ScratchValue;
    String              BasePath;
};

} // namespace TAV
