/*
 * Stores values as JSON items, kept both in a name-to-item hash for lookup and in an array that
 * holds one reference to each item ever added. Getters find the current item and return a default
 * when the name is missing or its type does not match. Setters change an existing item in place,
 * or create one through AddItem. LoadUser merges tagged value sets from a database root, applying
 * less specific tag combinations before more specific ones.
 */
#include "HmdRuntime/TAV_Profile.h"
#include "HmdRuntime/TAV_ProfileJSON.h"
#include "HmdRuntime/TAV_ProfileTags.h"

#include <cmath>
#include <climits>
#include <cstring>

namespace TAV {

using namespace ProfileJSON;

Profile::Profile(const String& basePath)
    : BasePath(basePath)
{
}

Profile::~Profile()
{
    // The table is emptied before the items are released, so during destruction it never points at
    // freed items.
    ValueTable.Clear();
    for (UPInt i = 0; i < Values.GetSize(); ++i)
        Values[i]->Release();
}

JSON* Profile::FindValue(const char* name) const
{
    if (!name)
        return nullptr;
    JSON* const* found = ValueTable.Get(String(name));
    return found ? *found : nullptr;
}

void Profile::AddItem(const char* name, JSON* item)
{
    if (!item)
        return;
    // The item's name and the table's key share one text.
    String key(name);
    item->Name = key;
    // Values always grows, even when the name already exists. A replaced item stays in Values and
    // is released by the destructor, while the table points at the newest item.
    Values.PushBack(item);
    if (JSON** slot = ValueTable.Get(key))
        *slot = item;
    else
        ValueTable.Add(key, item);
}

const char* Profile::GetValue(const char* name)
{
    JSON* item = FindValue(name);
    if (!item)
        return nullptr;
    // Arrays have no single text, so they read as an empty string rather than null. The returned
    // pointer aims into ScratchValue and is overwritten by the next GetValue.
    if (item->Type == JSON_Array)
        ScratchValue.Clear();
    else
        ScratchValue = item->Value;
    return ScratchValue.ToCStr();
}

const char* Profile::CopyValue(const char* name, char* buffer, int size) const
{
    JSON* item = FindValue(name);
    // A zero-size or missing buffer has no room even for the terminator.
    const bool room = buffer && size > 0;
    if (!item)
    {
        if (room)
            buffer[0] = 0;
        return nullptr;
    }
    // With no room, the caller's pointer comes back as given. A non-null return therefore does not
    // by itself mean any text was copied.
    if (!room)
        return buffer;

    const char* text = item->Type == JSON_Array ? "" : item->Value.ToCStr();
    UPInt length = strlen(text);
    // Text is cut to size - 1 bytes; for example, size 4 with "abcdef" gives "abc" plus NUL.
    if (length > (UPInt)(size - 1))
        length = (UPInt)(size - 1);
    memcpy(buffer, text, length);
    buffer[length] = 0;
    return buffer;
}

int Profile::GetValueCount(const char* name) const
{
    JSON* item = FindValue(name);
    if (!item)
        return 0;
    return item->Type == JSON_Array ? item->GetArraySize() : 1;
}

bool Profile::GetBoolValue(const char* name, bool defaultValue) const
{
    JSON* item = FindValue(name);
    if (!item || item->Type != JSON_Bool)
        return defaultValue;
    return item->dValue != 0;
}

int Profile::GetIntValue(const char* name, int defaultValue) const
{
    JSON* item = FindValue(name);
    if (!item || item->Type != JSON_Number)
        return defaultValue;
    const double d = item->dValue;
    // Out-of-range numbers saturate instead of overflowing the conversion.
    if (std::isnan(d))
        return defaultValue;
    if (d >= (double)INT_MAX)
        return INT_MAX;
    if (d <= (double)INT_MIN)
        return INT_MIN;
    return (int)d;
}

float Profile::GetFloatValue(const char* name, float defaultValue) const
{
    JSON* item = FindValue(name);
    if (!item || item->Type != JSON_Number)
        return defaultValue;
    return (float)item->dValue;
}

double Profile::GetDoubleValue(const char* name, double defaultValue) const
{
    JSON* item = FindValue(name);
    if (!item || item->Type != JSON_Number)
        return defaultValue;
    return item->dValue;
}

template<typename T>
int Profile::GetNumbers(const char* name, T* out, int n) const
{
    JSON* item = FindValue(name);
    if (!item || item->Type != JSON_Array || !out || n <= 0)
        return 0;
    int count = 0;
    // Copying stops at the first non-number element or after n values, so the result is the length
    // of the leading run of numbers; for example, [1, 2, "x", 4] with n = 8 gives 2.
    for (JSON* e = First(item); e && count < n; e = Next(item, e))
    {
        if (e->Type != JSON_Number)
            break;
        out[count++] = (T)e->dValue;
    }
    return count;
}

int Profile::GetFloatValues(const char* name, float* values, int n) const
{
    return GetNumbers(name, values, n);
}

int Profile::GetDoubleValues(const char* name, double* values, int n) const
{
    return GetNumbers(name, values, n);
}

void Profile::SetNumberValue(const char* name, double value)
{
    if (!name)
        return;
    // An existing item keeps its type; only its number field is set.
    if (JSON* item = FindValue(name))
    {
        item->dValue = value;
        return;
    }
    AddItem(name, JSON::CreateNumber(value));
}

void Profile::SetBoolValue(const char* name, bool value)
{
    if (!name)
        return;
    if (JSON* item = FindValue(name))
    {
        item->dValue = value ? 1 : 0;
        return;
    }
    AddItem(name, JSON::CreateBool(value));
}

void Profile::SetValue(const char* name, const char* text)
{
    if (!name || !text)
        return;
    if (JSON* item = FindValue(name))
    {
        item->Value = text;
        return;
    }
    AddItem(name, JSON::CreateString(text));
}

template<typename T>
void Profile::SetNumbers(const char* name, const T* in, int n)
{
    if (!name)
        return;
    // A negative count, or a positive count with no input, is treated as zero, which still creates
    // the array empty or truncates it to empty.
    if (n < 0 || (n > 0 && !in))
        n = 0;

    JSON* item = FindValue(name);
    if (!item)
    {
        JSON* array = new JSON(JSON_Array);
        for (int i = 0; i < n; ++i)
            array->AddArrayElement(JSON::CreateNumber((double)in[i]));
        AddItem(name, array);
        return;
    }
    if (item->Type != JSON_Array)
        return;

    // The array is shrunk first, so the loops below see at most n elements; for example, 5
    // existing elements with n = 3 loses the last two.
    while (item->GetChildCount() > n)
        item->RemoveLast();
    int i = 0;
    for (JSON* e = First(item); e && i < n; e = Next(item, e), ++i)
    {
        // Non-number elements keep their value and position, but the index still moves past them.
        if (e->Type == JSON_Number)
            e->dValue = (double)in[i];
    }
    for (; i < n; ++i)
        item->AddArrayElement(JSON::CreateNumber((double)in[i]));
}

void Profile::SetFloatValues(const char* name, const float* values, int n)
{
    SetNumbers(name, values, n);
}

void Profile::SetDoubleValues(const char* name, const double* values, int n)
{
    SetNumbers(name, values, n);
}

void Profile::SetValueFromJSON(JSON* item)
{
    if (!item)
        return;
    const char* name = item->Name.ToCStr();
    switch (item->Type)
    {
    case JSON_Number: SetNumberValue(name, item->dValue); break;
    case JSON_Bool:   SetBoolValue(name, item->dValue != 0); break;
    case JSON_String: SetValue(name, item->Value.ToCStr()); break;
    // An array is copied, so the profile never shares the caller's item. Objects and other types
    // are ignored.
    case JSON_Array:  AddItem(name, item->Copy()); break;
    default: break;
    }
}

bool Profile::LoadUser(JSON* database, const char* user, const char* productTag, const char* serial)
{
    return LoadUserFrom(database, nullptr, user, productTag, serial);
}

bool Profile::LoadUser(JSON* database, TaggedDataIndex& index, const char* user, const char* productTag,
                       const char* serial)
{
    return LoadUserFrom(database, &index, user, productTag, serial);
}

bool Profile::LoadUserFrom(JSON* database, TaggedDataIndex* index, const char* user, const char* productTag,
                           const char* serial)
{
    if (!database || !user)
        return false;

    // The tags are kept in a fixed order: user, then product, then serial. A missing tag moves the
    // later ones down.
    const char* names[3];
    const char* values[3];
    int n = 0;
    names[n] = ProfileTagUser;    values[n++] = user;
    if (productTag) { names[n] = ProfileTagProduct; values[n++] = productTag; }
    if (serial)     { names[n] = ProfileTagSerial;  values[n++] = serial; }

    JSON* taggedData = database->FindChild("TaggedData");
    bool userFound = false;

    // Least specific runs first, so more specific tag sets override them.
    for (int length = 1; length <= n; ++length)
    {
        // Each pass tries every contiguous run of tags of this length. With all three tags the
        // order is user, product, serial, user+product, product+serial, then all three.
        for (int start = 0; start + length <= n; ++start)
        {
            JSON* vals = index ? index->FindValues(taggedData, names + start, values + start, length)
                               : FindTaggedValues(taggedData, names + start, values + start, length);
            if (!vals)
                continue;
            // Only runs that start at the user tag count as finding the user. Product or
            // product+serial sets still merge, but they do not make the load succeed.
            if (start == 0)
                userFound = true;
            for (JSON* v = First(vals); v; v = Next(vals, v))
                SetValueFromJSON(v);
        }
    }

    // Values from product and serial sets may already be merged when false is returned.
    if (!userFound)
        return false;
    SetValue("User", user);
    return true;
}

} // namespace TAV
