/*
 * Keeps the profile database as one JSON tree, loaded on first need, and reads or edits it under
 * ManagerLock. Profiles come from three places: built-in values per HMD type, a device profile
 * plus user values read by Profile::LoadUser, or the "vals" object of a "TaggedData" entry found
 * through TaggedIndex, whose children are copied into a new Profile. Edits change the tree in
 * place and set Changed; writing the file is left to Save. TaggedIndex and UserCursor hold raw
 * pointers into the tree, so ForgetLookups runs before entries are unlinked. Public calls nest
 * under the same lock, as GetDefaultUser does through GetTaggedProfile.
 */
#include "HmdRuntime/TAV_ProfileManager.h"
#include "HmdRuntime/TAV_ProfileJSON.h"
#include "HmdRuntime/TAV_ProfileTags.h"

#include <cmath>
#include <cstring>

namespace TAV {

using namespace ProfileJSON;

namespace {

bool NumbersDiffer(double a, double b)
{
    return !(a == b);   // NaN never equals
}

// The "User" text of a "Users" element, or null when it has none.
const char* UserIdOf(JSON* element)
{
    JSON* user = element ? element->FindChild("User") : nullptr;
    return user ? user->Value.ToCStr() : nullptr;
}

} // namespace

// ---- Process-wide instance

ProfileManager* ProfileManager::GetInstance()
{
    static Lock instanceLock;
    Lock::ScopedLock guard(&instanceLock);
    // Checked and created under the lock, so concurrent first calls share one manager.
    ProfileManager* manager = SingletonInstance.load();
    if (!manager)
    {
        manager = new ProfileManager(true);
        SingletonInstance.store(manager);
    }
    return manager;
}

ProfileManager::ProfileManager(bool registerSingleton)
    : Database(nullptr), Changed(false), UserCursor(nullptr), UserCursorIndex(0)
{
    // Only the folder's path is taken here (false: nothing is created), and Database stays null
    // until the first Load.
    BasePath = GetUserConfigPath(false);
    // Only a registered manager is deleted at system shutdown through OnSystemDestroy.
    if (registerSingleton)
        RegisterForShutdown(this);
}

ProfileManager::~ProfileManager()
{
    Unload();
}

void ProfileManager::OnSystemDestroy()
{
    // The destructor's Unload releases the tree.
    delete this;
}

Profile* ProfileManager::CreateProfileObject()
{
    return new Profile(BasePath);
}

void ProfileManager::ForgetLookups()
{
    // Both hold pointers into the tree, so they must be dropped whenever Database is replaced or
    // elements are unlinked.
    TaggedIndex.Clear();
    UserCursor = nullptr;
    UserCursorIndex = 0;
}

// ---- Profiles

Profile* ProfileManager::GetDefaultProfile(int hmdType)
{
    Lock::ScopedLock guard(&ManagerLock);
    // Built-in values only; the database is never read here, so this works with no database
    // loaded.
    Profile* profile = CreateProfileObject();
    if (!profile)
        return nullptr;

    profile->SetValue("User", "default");
    profile->SetValue("Name", "Default");
    profile->SetValue("Gender", "Unknown");
    profile->SetFloatValue("PlayerHeight", 1.778f);
    profile->SetFloatValue("EyeHeight", 1.675f);
    profile->SetFloatValue("IPD", 0.064f);
    const float eyeToNose[2] = { 0.032f, 0.032f };
    profile->SetFloatValues("EyeToNoseDist", eyeToNose, 2);
    const float neckToEye[2] = { 0.0805f, 0.075f };
    profile->SetFloatValues("NeckEyeDistance", neckToEye, 2);

    // With HmdType_None the profile carries only body measurements and no eye cup, dial or plate
    // distance.
    if (hmdType != HmdType_None)
    {
        profile->SetValue("EyeCup", "A");
        profile->SetIntValue("EyeReliefDial", 3);
        // HmdType_Quillon and HmdType_Zeph2 share one plate distance; every other type gets the
        // other.
        const float plate = (hmdType == HmdType_Quillon || hmdType == HmdType_Zeph2) ? 0.03765f : 0.04057f;
        const float maxEyeToPlate[2] = { plate, plate };
        profile->SetFloatValues("MaxEyeToPlateDist", maxEyeToPlate, 2);
    }
    return profile;
}

Profile* ProfileManager::GetProfile(const HmdProfileKey& key, const char* user)
{
    Lock::ScopedLock guard(&ManagerLock);
    // Load(false) never creates a database, so a missing file makes this return null.
    if (!Database)
        Load(false);
    if (!Database)
        return nullptr;

    Profile* profile = CreateProfileObject();
    if (!profile)
        return nullptr;

    bool deviceFound = false;
    // The device profile is read first so that user values loaded afterwards are layered over it.
    if (key.Valid)
        deviceFound = profile->LoadDeviceProfile(key);

    // With a user the result depends only on LoadUser; a missing device profile does not matter.
    if (user)
    {
        // Empty key fields become null so that LoadUser does not match on them.
        const char* product = key.ProductTag.GetSize() ? key.ProductTag.ToCStr() : nullptr;
        const char* serial  = key.Serial.GetSize() ? key.Serial.ToCStr() : nullptr;
        if (profile->LoadUser(Database, TaggedIndex, user, product, serial))
            return profile;
        profile->Release();
        return nullptr;
    }

    // Without a user a valid key needs its device profile; an invalid key yields a profile with
    // nothing loaded.
    if (key.Valid && !deviceFound)
    {
        profile->Release();
        return nullptr;
    }
    return profile;
}

Profile* ProfileManager::GetTaggedProfile(const char* const* tagNames, const char* const* tagValues, int count)
{
    Lock::ScopedLock guard(&ManagerLock);
    if (!Database)
        Load(false);
    if (!Database)
        return nullptr;
    JSON* taggedData = Database->FindChild("TaggedData");
    if (!taggedData)
        return nullptr;

    // Null when no entry has exactly these tags or the entry has no "vals".
    JSON* vals = TaggedIndex.FindValues(taggedData, tagNames, tagValues, count);
    if (!vals)
        return nullptr;
    Profile* profile = CreateProfileObject();
    if (!profile)
        return nullptr;
    // Each stored value is copied in order, so a later duplicate name overrides an earlier one as
    // SetValueFromJSON handles it.
    for (JSON* v = First(vals); v; v = Next(vals, v))
        profile->SetValueFromJSON(v);
    return profile;
}

bool ProfileManager::SetTaggedProfile(const char* const* tagNames, const char* const* tagValues, int count,
                                      Profile* profile)
{
    Lock::ScopedLock guard(&ManagerLock);
    if (!tagNames || !tagValues || count <= 0 || !profile)
        return false;
    for (int i = 0; i < count; ++i)
        if (!tagNames[i] || !tagValues[i])
            return false;

    if (!Database)
        Load(true);
    if (!Database)
        return false;
    JSON* taggedData = Database->FindChild("TaggedData");
    if (!taggedData || taggedData->Type != JSON_Array)
        return false;

    // A new entry stores each tag as a one-member object, e.g. [{"Product":"P"},{"Serial":"S"}],
    // the form the tag matching reads with First(tag).
    JSON* entry = TaggedIndex.FindEntry(taggedData, tagNames, tagValues, count);
    if (!entry)
    {
        entry = new JSON(JSON_Object);
        JSON* tags = new JSON(JSON_Array);
        for (int i = 0; i < count; ++i)
        {
            JSON* tag = new JSON(JSON_Object);
            tag->AddItem(tagNames[i], JSON::CreateString(tagValues[i]));
            tags->AddArrayElement(tag);
        }
        entry->AddItem("tags", tags);
        entry->AddItem("vals", new JSON(JSON_Object));
        taggedData->AddArrayElement(entry);
        // Keeps a built index in step so the next FindEntry finds this entry without rebuilding.
        TaggedIndex.Appended(taggedData, entry);
    }

    JSON* vals = entry->FindChild("vals");
    if (!vals)
    {
        // An entry without values would hide every later store under these tags.
        vals = new JSON(JSON_Object);
        entry->AddItem("vals", vals);
    }
    if (vals->Type != JSON_Object)
        return false;

    // Items are walked in insertion order, which includes superseded copies of a name.
    const Array<JSON*>& items = profile->GetValueItems();
    for (UPInt i = 0; i < items.GetSize(); ++i)
    {
        JSON* value = items[i];
        const char* name = value->Name.ToCStr();
        // A value replaced by a newer copy is history, not the current value.
        if (profile->FindValue(name) != value)
            continue;

        JSON* stored = vals->FindChild(name);
        if (!stored)
        {
            // Only strings, bools, numbers and arrays are stored; other types are skipped without
            // error.
            JSON* item = nullptr;
            switch (value->Type)
            {
            case JSON_String: item = JSON::CreateString(value->Value.ToCStr()); break;
            case JSON_Bool:   item = JSON::CreateBool((int)value->dValue != 0); break;
            case JSON_Number: item = JSON::CreateNumber(value->dValue); break;
            case JSON_Array:  item = value->Copy(); break;
            default: break;
            }
            if (item)
            {
                Changed = true;
                vals->AddItem(name, item);
            }
            continue;
        }

        // A type clash stops the store with false, but values written before it stay in the tree.
        if (stored->Type != value->Type)
            return false;

        switch (value->Type)
        {
        case JSON_Array:
            // Arrays are updated element by element only when both have the same length; otherwise
            // the stored array stays as it was.
            if (stored->GetChildCount() == value->GetChildCount())
            {
                JSON* s = First(stored);
                for (JSON* v = First(value); v && s; v = Next(value, v), s = Next(stored, s))
                {
                    // The new element's type decides the comparison: text for strings, dValue for
                    // anything else.
                    if (v->Type == JSON_String)
                    {
                        if (strcmp(s->Value.ToCStr(), v->Value.ToCStr()) != 0)
                        {
                            s->Value = v->Value;
                            Changed = true;
                        }
                    }
                    else if (NumbersDiffer(s->dValue, v->dValue))
                    {
                        s->dValue = v->dValue;
                        Changed = true;
                    }
                }
            }
            break;
        case JSON_String:
            if (strcmp(stored->Value.ToCStr(), value->Value.ToCStr()) != 0)
            {
                stored->Value = value->Value;
                Changed = true;
            }
            break;
        case JSON_Number:
        case JSON_Bool:
            if (NumbersDiffer(stored->dValue, value->dValue))
            {
                stored->dValue = value->dValue;
                // The text is refreshed too, so a bool's Value and dValue keep agreeing.
                if (stored->Type == JSON_Bool)
                    stored->Value = stored->dValue != 0 ? "true" : "false";
                Changed = true;
            }
            break;
        default:
            break;
        }
    }
    // True also when nothing changed; Changed shows whether the tree was edited.
    return true;
}

bool ProfileManager::LoadUserValues(Profile* profile, const char* user, const char* productTag, const char* serial)
{
    Lock::ScopedLock guard(&ManagerLock);
    // No lazy load here, unlike GetProfile: an unloaded database gives false.
    if (!profile || !Database)
        return false;
    return profile->LoadUser(Database, TaggedIndex, user, productTag, serial);
}

// ---- Default user

const char* ProfileManager::GetDefaultUser(const char* productTag, const char* serial)
{
    Lock::ScopedLock guard(&ManagerLock);
    if (!productTag)
        return nullptr;

    Profile* profile = nullptr;
    // The product-and-serial entry is tried first; the product-only entry is tried only when that
    // one yields no profile, not when it lacks a DefaultUser.
    if (serial)
    {
        const char* names[2]  = { ProfileTagProduct, ProfileTagSerial };
        const char* values[2] = { productTag, serial };
        profile = GetTaggedProfile(names, values, 2);
    }
    if (!profile)
    {
        const char* names[1]  = { ProfileTagProduct };
        const char* values[1] = { productTag };
        profile = GetTaggedProfile(names, values, 1);
    }
    if (!profile)
        return nullptr;

    const char* user = profile->GetValue("DefaultUser");
    const bool found = user && user[0];
    // Copied before Release because the returned text must outlive the profile; an empty name
    // counts as none.
    if (found)
        DefaultUserScratch = user;
    profile->Release();
    return found ? DefaultUserScratch.ToCStr() : nullptr;
}

const char* ProfileManager::GetDefaultUserForKey(const HmdProfileKey& key)
{
    return GetDefaultUser(key.ProductTag.GetSize() ? key.ProductTag.ToCStr() : nullptr,
                          key.Serial.GetSize() ? key.Serial.ToCStr() : nullptr);
}

Profile* ProfileManager::GetDefaultUserProfile(const HmdProfileKey& key)
{
    Lock::ScopedLock guard(&ManagerLock);
    const char* defaultUser = GetDefaultUserForKey(key);
    // The scratch text is valid only until the next GetDefaultUser, so it is copied before
    // GetProfile runs.
    String user(defaultUser);
    Profile* profile = GetProfile(key, defaultUser ? user.ToCStr() : nullptr);
    if (!profile)
        profile = GetDefaultProfile(key.HmdType);
    return profile;
}

bool ProfileManager::SetDefaultUser(const HmdProfileKey& key, const char* user)
{
    Lock::ScopedLock guard(&ManagerLock);
    // Both key fields are required because the value is stored only under the two-tag
    // product-and-serial entry.
    if (!key.Serial.GetSize() || !key.ProductTag.GetSize() || !user)
        return false;
    Profile* profile = CreateProfileObject();
    if (!profile)
        return false;
    profile->SetValue("DefaultUser", user);
    const char* names[2]  = { ProfileTagProduct, ProfileTagSerial };
    const char* values[2] = { key.ProductTag.ToCStr(), key.Serial.ToCStr() };
    // Edits the tree only; the file changes at the next Save.
    const bool stored = SetTaggedProfile(names, values, 2, profile);
    profile->Release();
    return stored;
}

// ---- User list

// Elements without a user id are not counted, so that GetUser answers for
// every index below the count.
int ProfileManager::GetUserCount()
{
    Lock::ScopedLock guard(&ManagerLock);
    if (!Database)
        Load(false);
    // Database can still be null after Load(false) when no file exists.
    JSON* users = Database ? Database->FindChild("Users") : nullptr;
    if (!users || users->Type != JSON_Array)
        return 0;
    int count = 0;
    for (JSON* e = First(users); e; e = Next(users, e))
        if (UserIdOf(e))
            ++count;
    return count;
}

const char* ProfileManager::GetUser(int index)
{
    Lock::ScopedLock guard(&ManagerLock);
    if (!Database)
        Load(false);
    JSON* users = Database ? Database->FindChild("Users") : nullptr;
    if (!users || users->Type != JSON_Array || index < 0)
        return nullptr;
    // Callers walk the users by index: go on from the last one given.
    JSON* e = First(users);
    int at = 0;
    // A request at or past the cursor resumes there; e.g. after GetUser(3), GetUser(4) starts at
    // that element and skips one counted entry, while GetUser(2) restarts from the first.
    if (UserCursor && UserCursorIndex <= index)
    {
        e = UserCursor;
        at = UserCursorIndex;
    }
    for (; e; e = Next(users, e))
    {
        const char* id = UserIdOf(e);
        if (!id)
            continue;
        if (at == index)
        {
            // The cursor moves only on a hit, so an index past the end leaves it where it was.
            UserCursor = e;
            UserCursorIndex = at;
            return id;
        }
        ++at;
    }
    return nullptr;
}

bool ProfileManager::HasUser(const char* user)
{
    Lock::ScopedLock guard(&ManagerLock);
    if (!user)
        return false;
    if (!Database)
        Load(false);
    JSON* users = Database ? Database->FindChild("Users") : nullptr;
    // A missing "Users" gives First(null) == null, so the answer is false.
    for (JSON* e = First(users); e; e = Next(users, e))
    {
        const char* id = UserIdOf(e);
        if (id && strcmp(id, user) == 0)
            return true;
    }
    return false;
}

bool ProfileManager::CreateUser(const char* user, const char* name)
{
    Lock::ScopedLock guard(&ManagerLock);
    if (!user || !name)
        return false;
    if (!Database)
        Load(true);
    if (!Database)
        return false;

    JSON* users = Database->FindChild("Users");
    if (!users)
    {
        users = new JSON(JSON_Array);
        Database->AddItem("Users", users);
        // A new list makes the old cursor meaningless.
        UserCursor = nullptr;
    }
    if (users->Type != JSON_Array)
        return false;

    int index = 0;
    int insertAt = -1;
    // Users are kept in strcmp order; insertAt becomes the array index of the first id sorting
    // after user. E.g. ids "ann","cy" with user "bob": "cy" gives order < 0, so insertAt is 1.
    // Elements without an id still count in index.
    for (JSON* e = First(users); e; e = Next(users, e), ++index)
    {
        const char* id = UserIdOf(e);
        if (!id)
            continue;
        const int order = strcmp(user, id);
        // An existing user only has its display name updated, and only when it already has a
        // "Name" member.
        if (order == 0)
        {
            JSON* displayName = e->FindChild("Name");
            if (displayName && strcmp(displayName->Value.ToCStr(), name) != 0)
            {
                displayName->Value = name;
                Changed = true;
            }
            return true;
        }
        if (order < 0 && insertAt < 0)
            insertAt = index;
    }

    JSON* element = new JSON(JSON_Object);
    element->AddItem("User", JSON::CreateString(user));
    element->AddItem("Name", JSON::CreateString(name));
    // Insertion shifts later indexes, so the cursor is dropped.
    UserCursor = nullptr;
    if (insertAt < 0)
        users->AddArrayElement(element);
    else
        users->InsertArrayElement(insertAt, element);
    Changed = true;
    return true;
}

bool ProfileManager::RemoveUser(const char* user)
{
    Lock::ScopedLock guard(&ManagerLock);
    if (!user)
        return false;
    if (!Database)
        Load(false);
    // Nothing loaded means nothing to remove, which counts as success.
    if (!Database)
        return true;
    JSON* users = Database->FindChild("Users");
    if (!users)
        return true;

    for (JSON* e = First(users); e; e = Next(users, e))
    {
        const char* id = UserIdOf(e);
        if (id && strcmp(id, user) == 0)
        {
            // Forgotten before RemoveChild releases the element, which may be the one the cursor
            // points to.
            ForgetLookups();
            RemoveChild(users, e);
            Changed = true;
            break;
        }
    }

    JSON* taggedData = Database->FindChild("TaggedData");
    for (JSON* entry = First(taggedData); entry; )
    {
        // Taken before the entry may be released below.
        JSON* next = Next(taggedData, entry);
        JSON* tags = entry->FindChild("tags");
        if (tags && tags->Type == JSON_Array)
        {
            for (JSON* tag = First(tags); tag; tag = Next(tags, tag))
            {
                JSON* member = First(tag);
                // Only the first "User" tag of an entry decides; entries tagged with this user are
                // deleted with all their values.
                if (!member || strcmp(member->Name.ToCStr(), ProfileTagUser) != 0)
                    continue;
                if (strcmp(TextOf(member), user) == 0)
                {
                    ForgetLookups();
                    RemoveChild(taggedData, entry);
                    Changed = true;
                }
                break;
            }
        }
        entry = next;
    }
    // Changed also reflects unsaved edits from earlier calls, so true does not prove that this
    // call removed anything.
    return Changed;
}

} // namespace TAV
