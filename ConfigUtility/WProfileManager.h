#pragma once
// The application's writable view of the profile database, and the helpers
// that tie profile data to one headset (its product tag, serial number and
// default user).

#include "HmdRuntime/TAV_ProfileManager.h"
#include "HmdRuntime/TAV_CAPI.h"

namespace TAV {

// A short-lived private manager: create it for one user action, edit through
// it, delete it. Deleting it writes ProfileDB.json when anything changed and
// makes the process-wide manager read the file again (at its next use).
//
// When that write fails the edits are not dropped: the next manager starts
// from them and writes them again, until a write succeeds.
class WProfileManager : public ProfileManager
{
public:
    WProfileManager();
    ~WProfileManager() override;

    // The base's recursive lock, for sequences of calls that must see one state.
    Lock& GetManagerLock() { return ManagerLock; }

    // Edits that no manager has written yet.
    static bool HasUnsavedChanges();
    // The file and the reason of the last failed write; empty once a write
    // succeeded.
    static String GetLastSaveError();
};

// The headset's product tag ("VornZeph2") and serial text; true when both are
// non-empty. hmd may be null.
bool GetHmdProductAndSerial(WProfileManager* manager, const tavHmdDesc* hmd, String& product, String& serial);

// The user id stored as "DefaultUser" for this headset (under its product and
// serial, else under its product alone), or null. The text belongs to the manager.
const char* GetDefaultUserForHmd(WProfileManager* manager, const tavHmdDesc* hmd);

// Stores user (may be empty) as the headset's default user under exactly
// {Product, Serial}; false when the headset has no product or serial.
bool SetDefaultUserForHmd(WProfileManager* manager, const tavHmdDesc* hmd, const char* user);

// A new profile (one reference, caller releases) with the user's values for
// this headset, or null when there is no database or no such user. Without
// a user id the profile stays empty.
Profile* LoadUserProfileForHmd(WProfileManager* manager, const tavHmdDesc* hmd, const char* user);

// What the window shows for a value a profile does not hold.
const double DefaultPlayerHeight = 1.778;
const double DefaultEyeHeight = 1.675;
const double DefaultIPD = 0.064;

// Stores the values the window edits of one shown profile under its user:
// the user's own and, with a headset (product and serial non-empty), the
// product's and, when it holds a centring, the headset's.
void StoreShownProfile(WProfileManager* manager, Profile* profile, const String& product, const String& serial);

// Where a profile of user goes in profiles kept in byte-wise order of their
// "User" values: after every profile whose user id is not greater.
// profiles must be in that order.
int ProfileInsertPosition(const Array<Profile*>& profiles, const char* user);

} // namespace TAV
