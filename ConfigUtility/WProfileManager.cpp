/*
 * Gives the utility a profile manager that keeps edits across failed writes. A process-wide holder
 * keeps the database of the last manager whose save failed; each new manager starts from a copy of
 * it, and a later successful save empties it and makes the shared manager reload. Free functions
 * read and write a headset's default user, load a user's values for a headset, split a shown
 * profile into user, product and headset records, and find a user's sorted position.
 */
#include "WProfileManager.h"

#include "Foundation/TAV_JSON.h"
#include "HmdRuntime/TAV_HmdProfileKey.h"
#include "HmdRuntime/TAV_ProfileTags.h"

#include <cstring>

namespace TAV {

namespace {

// The edits of the last manager whose write failed, until one succeeds;
// freed at kernel shutdown.
class UnsavedProfiles : public NewOverrideBase, public SystemSingletonBase<UnsavedProfiles>
{
public:
    // Created only on a failed save and registered so that kernel shutdown deletes it through
    // OnSystemDestroy; the other callers use GetInstanceIfCreated, which never creates it.
    static UnsavedProfiles* Get()
    {
        UnsavedProfiles* unsaved = SingletonInstance.load();
        if (!unsaved)
        {
            unsaved = new UnsavedProfiles();
            SingletonInstance.store(unsaved);
            RegisterForShutdown(unsaved);
        }
        return unsaved;
    }
    ~UnsavedProfiles() override { Forget(); }
    void OnSystemDestroy() override { delete this; }

    // Error is kept here, so the reason for the failure outlives the edits until a save succeeds.
    void Forget()
    {
        if (Database)
            Database->Release();
        Database = nullptr;
        LoadedPath.Clear();
    }

    JSON*  Database = nullptr;
    String LoadedPath; // the file the edits were read from
    String Error;
};

} // namespace

WProfileManager::WProfileManager() : ProfileManager(false)
{
    UnsavedProfiles* unsaved = UnsavedProfiles::GetInstanceIfCreated();
    if (unsaved && unsaved->Database)
    {
        // Works on its own copy, so the holder still has the edits if this manager's save fails
        // too; marking it changed makes deleting it write them even without new edits.
        Database = unsaved->Database->Copy();
        LoadedPath = unsaved->LoadedPath;
        Changed = Database != nullptr;
    }
}

WProfileManager::~WProfileManager()
{
    // Nothing changed: nothing written, nothing reloaded.
    if (!IsChanged())
        return;
    UnsavedProfiles* unsaved = UnsavedProfiles::GetInstanceIfCreated();
    if (Save())
    {
        // The held edits are on disk now, so they and their error are dropped.
        if (unsaved)
        {
            unsaved->Forget();
            unsaved->Error.Clear();
        }
        // Read again at its next use, not now: a large database takes a
        // while to read, and the next use may be long after many saves.
        if (ProfileManager* shared = ProfileManager::GetInstanceIfCreated())
            shared->Unload();
        return;
    }
    if (!Database)
        return;
    // The failed database's reference moves into the holder, replacing any edits it held before,
    // and this manager stops referring to it.
    unsaved = UnsavedProfiles::Get();
    unsaved->Forget();
    unsaved->Database = Database;
    unsaved->LoadedPath = LoadedPath;
    unsaved->Error = GetSaveError();
    Database = nullptr; // handed over
}

bool WProfileManager::HasUnsavedChanges()
{
    UnsavedProfiles* unsaved = UnsavedProfiles::GetInstanceIfCreated();
    return unsaved && unsaved->Database;
}

String WProfileManager::GetLastSaveError()
{
    UnsavedProfiles* unsaved = UnsavedProfiles::GetInstanceIfCreated();
    return unsaved ? unsaved->Error : String();
}

bool GetHmdProductAndSerial(WProfileManager* manager, const tavHmdDesc* hmd, String& product, String& serial)
{
    (void)manager;
    // Both outputs are cleared first, so a null hmd gives false with two empty strings.
    product = String();
    serial = String();
    if (hmd)
    {
        serial = String(hmd->SerialText);
        product = MakeProductTag(hmd->ProductText);
    }
    return product.GetLength() != 0 && serial.GetLength() != 0;
}

const char* GetDefaultUserForHmd(WProfileManager* manager, const tavHmdDesc* hmd)
{
    if (!manager)
        return nullptr;
    String product, serial;
    if (!GetHmdProductAndSerial(manager, hmd, product, serial))
        return nullptr;
    return manager->GetDefaultUser(product.ToCStr(), serial.ToCStr());
}

bool SetDefaultUserForHmd(WProfileManager* manager, const tavHmdDesc* hmd, const char* user)
{
    if (!manager)
        return false;
    String product, serial;
    if (!GetHmdProductAndSerial(manager, hmd, product, serial))
        return false;

    Profile* profile = manager->CreateProfileObject();
    if (!profile)
        return false;
    // A null user is stored as an empty DefaultUser, under exactly the headset's product and
    // serial tags.
    profile->SetValue("DefaultUser", user ? user : "");
    const char* tagNames[2] = {ProfileTagProduct, ProfileTagSerial};
    const char* tagValues[2] = {product.ToCStr(), serial.ToCStr()};
    const bool stored = manager->SetTaggedProfile(tagNames, tagValues, 2, profile);
    profile->Release();
    return stored;
}

Profile* LoadUserProfileForHmd(WProfileManager* manager, const tavHmdDesc* hmd, const char* user)
{
    if (!manager)
        return nullptr;
    // The lock is recursive, so the manager's own calls below take it again.
    Lock::ScopedLock guard(&manager->GetManagerLock());
    Profile* result = nullptr;
    // Loads the database on demand; if there is still none, null is returned.
    if (!manager->GetDatabase())
        manager->Load(false);
    if (manager->GetDatabase())
    {
        result = new Profile(manager->GetBasePath());
        if (user)
        {
            String product, serial;
            GetHmdProductAndSerial(manager, hmd, product, serial);
            // An empty product or serial is passed on as null.
            const char* productArg = product.GetLength() ? product.ToCStr() : nullptr;
            const char* serialArg = serial.GetLength() ? serial.ToCStr() : nullptr;
            if (!manager->LoadUserValues(result, user, productArg, serialArg))
            {
                result->Release();
                result = nullptr;
            }
        }
    }
    return result;
}

void StoreShownProfile(WProfileManager* manager, Profile* profile, const String& product, const String& serial)
{
    const String user(profile->GetValue("User"));

    // The user's own record, tagged by user alone; missing heights and IPD are filled with the
    // window's defaults, so all three are always written.
    Profile* userValues = manager->CreateProfileObject();
    if (const char* gender = profile->GetValue("Gender"))
        userValues->SetValue("Gender", gender);
    userValues->SetNumberValue("PlayerHeight", profile->GetDoubleValue("PlayerHeight", DefaultPlayerHeight));
    userValues->SetNumberValue("EyeHeight", profile->GetDoubleValue("EyeHeight", DefaultEyeHeight));
    userValues->SetNumberValue("IPD", profile->GetDoubleValue("IPD", DefaultIPD));
    double pair[2];
    // A pair is copied only when the profile holds both values.
    if (profile->GetDoubleValues("NeckEyeDistance", pair, 2) == 2)
        userValues->SetDoubleValues("NeckEyeDistance", pair, 2);
    if (profile->GetDoubleValues("EyeToNoseDist", pair, 2) == 2)
        userValues->SetDoubleValues("EyeToNoseDist", pair, 2);
    const char* userTag[1] = {ProfileTagUser};
    const char* userValue[1] = {user.ToCStr()};
    manager->SetTaggedProfile(userTag, userValue, 1, userValues);
    userValues->Release();

    // Without a full headset identity only the user record is written.
    if (product.IsEmpty() || serial.IsEmpty())
        return;

    Profile* productValues = manager->CreateProfileObject();
    if (const char* cup = profile->GetValue("EyeCup"))
        productValues->SetValue("EyeCup", cup);
    // Only a stored dial value of 0 or more is copied.
    const int dial = profile->GetIntValue("EyeReliefDial", -1);
    if (dial >= 0)
        productValues->SetIntValue("EyeReliefDial", dial);
    if (profile->GetDoubleValues("MaxEyeToPlateDist", pair, 2) == 2)
    {
        productValues->SetDoubleValues("MaxEyeToPlateDist", pair, 2);
        // CustomEyeRender is written only together with MaxEyeToPlateDist, defaulting to true.
        productValues->SetBoolValue("CustomEyeRender", profile->GetBoolValue("CustomEyeRender", true));
    }
    if (profile->FindValue("HSW"))
        productValues->SetBoolValue("HSW", profile->GetBoolValue("HSW", true));
    // The product record is keyed by user and product, not by serial.
    const char* productTags[2] = {ProfileTagUser, ProfileTagProduct};
    const char* productTagValues[2] = {user.ToCStr(), product.ToCStr()};
    manager->SetTaggedProfile(productTags, productTagValues, 2, productValues);
    productValues->Release();

    // The headset record, keyed by product and serial, is written only when the profile holds all
    // seven centring values.
    double centred[7];
    if (profile->GetDoubleValues("CenteredFromWorld", centred, 7) == 7)
    {
        Profile* deviceValues = manager->CreateProfileObject();
        deviceValues->SetDoubleValues("CenteredFromWorld", centred, 7);
        const char* deviceTags[2] = {ProfileTagProduct, ProfileTagSerial};
        const char* deviceTagValues[2] = {product.ToCStr(), serial.ToCStr()};
        manager->SetTaggedProfile(deviceTags, deviceTagValues, 2, deviceValues);
        deviceValues->Release();
    }
}

// Upper bound: for users amy, bob, bob, cal and user bob, middle 2 (bob) moves low to 3, middle 3
// (cal) moves high to 3, so the result is 3, after both bobs. A null user counts as an empty id.
int ProfileInsertPosition(const Array<Profile*>& profiles, const char* user)
{
    // Binary search: the window shows thousands of users.
    const char* id = user ? user : "";
    UPInt low = 0;
    UPInt high = profiles.GetSize();
    while (low < high)
    {
        const UPInt middle = low + (high - low) / 2;
        const char* other = profiles[middle]->GetValue("User");
        if (strcmp(other ? other : "", id) > 0)
            high = middle;
        else
            low = middle + 1;
    }
    return int(low);
}

} // namespace TAV
