#include "WProfileManager.h"

#include "HmdRuntime/TAV_HmdProfileKey.h"
#include "HmdRuntime/TAV_ProfileTags.h"

namespace TAV {

WProfileManager::~WProfileManager()
{
    // Nothing changed: nothing written, nothing reloaded.
    if (IsChanged())
    {
        Save();
        ProfileManager::GetInstance()->Reload();
    }
}

bool GetHmdProductAndSerial(WProfileManager* manager, const tavHmdDesc* hmd, String& product, String& serial)
{
    (void)manager;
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
    if (!manager->GetDatabase())
        manager->Load(false);
    if (manager->GetDatabase())
    {
        result = new Profile(manager->GetBasePath());
        if (user)
        {
            String product, serial;
            GetHmdProductAndSerial(manager, hmd, product, serial);
            const char* productArg = product.GetLength() ? product.ToCStr() : nullptr;
            const char* serialArg = serial.GetLength() ? serial.ToCStr() : nullptr;
            if (!result->LoadProfile(manager->GetDatabase(), user, productArg, serialArg))
            {
                result->Release();
                result = nullptr;
            }
        }
    }
    return result;
}

} // namespace TAV
