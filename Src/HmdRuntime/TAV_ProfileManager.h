#pragma once
// The profile database ("ProfileDB.json") and look-ups of user profiles by tag set.

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_String.h"
#include "Foundation/TAV_System.h"
#include "Foundation/TAV_Lock.h"
#include "HmdRuntime/TAV_HmdProfileKey.h"
#include "HmdRuntime/TAV_Profile.h"
#include "HmdRuntime/TAV_ProfileTags.h"

namespace TAV {

class JSON;

// The per-user configuration folder: HOME + "/.config/Tavrin". With create,
// the folder and its missing parents are made (not when HOME is unset or empty).
String GetUserConfigPath(bool create);

class ProfileManager : public NewOverrideBase, public SystemSingletonBase<ProfileManager>
{
public:
    // The process-wide manager, created on first use and deleted by System::Destroy.
    static ProfileManager* GetInstance();

    explicit ProfileManager(bool registerSingleton);
    virtual ~ProfileManager();

    virtual void OnSystemDestroy() override;
    // A new empty profile carrying BasePath, with one reference.
    virtual Profile* CreateProfileObject();

    // Profiles returned below carry one reference for the caller.
    // hmdType is a TAV::HmdType code (the HMD description carries it as an int).
    Profile* GetDefaultProfile(int hmdType);
    Profile* GetProfile(const HmdProfileKey& key, const char* user);
    Profile* GetTaggedProfile(const char* const* tagNames, const char* const* tagValues, int count);
    bool     SetTaggedProfile(const char* const* tagNames, const char* const* tagValues, int count,
                              Profile* profile);
    // Profile::LoadUser on the loaded database; false when none is loaded.
    bool     LoadUserValues(Profile* profile, const char* user, const char* productTag, const char* serial);

    // Text valid until the next call; null when none is stored.
    const char* GetDefaultUser(const char* productTag, const char* serial);
    const char* GetDefaultUserForKey(const HmdProfileKey& key);
    Profile*    GetDefaultUserProfile(const HmdProfileKey& key);   // never null
    bool        SetDefaultUser(const HmdProfileKey& key, const char* user);

    int         GetUserCount();
    const char* GetUser(int index);
    bool        HasUser(const char* user);
    bool        CreateUser(const char* user, const char* name);
    bool        RemoveUser(const char* user);

    // Database files.
    void   Unload();
    void   Load(bool createIfMissing);
    void   Reload() { Load(false); }
    // Writes the database atomically into the configuration folder; false (and
    // Changed kept) when it could not be written or nothing is loaded.
    bool   Save();
    // The file and the reason of the last failed Save; empty after a save
    // that succeeded.
    const String& GetSaveError() const { return SaveError; }
    // The file and the reason when the last Load found a database file it
    // could not read; empty when the file was read or is absent. Such a file
    // is kept and set aside at the first save.
    const String& GetLoadError() const { return LoadError; }
    void   SetBasePath(const char* path);
    String GetProfileDBPath() const;

    bool          IsChanged() const { return Changed; }
    const String& GetBasePath() const { return BasePath; }
    // The loaded tree, for reading: the manager keeps look-up tables over it,
    // so changes go through the calls above.
    JSON*         GetDatabase() const { return Database; }

protected:
    void ImportVersion1Profiles(JSON* root);
    // Starts an empty version-2 database.
    void CreateEmptyDatabase();
    // After Database is replaced or its lists change otherwise than through
    // the look-up tables' own updates.
    void ForgetLookups();

    Lock    ManagerLock;
    JSON*   Database;
    bool    Changed;
    String  DefaultUserScratch;
    String  BasePath;
    // The database file this tree was read from; a save to any other file
    // first checks that it does not replace one that could not be read.
    String  LoadedPath;
    String  SaveError;
    String  LoadError;
    // Tag sets of "TaggedData", and the "Users" element GetUser last gave
    // (with its index), so that walking the users is not quadratic.
    TaggedDataIndex TaggedIndex;
    JSON*   UserCursor;
    int     UserCursorIndex;

private:
    ProfileManager(const ProfileManager&) = delete;
    ProfileManager& operator=(const ProfileManager&) = delete;
};

} // namespace TAV
