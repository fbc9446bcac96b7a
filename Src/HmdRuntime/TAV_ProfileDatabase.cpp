// The profile store's files: the configuration folder, "ProfileDB.json"
// (read and written), the legacy "Profiles.json" (converted) and the device
// records of "Devices.json" (overlaid on a profile).

#include "HmdRuntime/TAV_ProfileManager.h"
#include "HmdRuntime/TAV_ProfileJSON.h"
#include "HmdRuntime/TAV_ProfileTags.h"
#include "Foundation/TAV_FileSave.h"
#include "Foundation/TAV_Log.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TAV {

using namespace ProfileJSON;

namespace {

// These are the names the first member must carry in a profile database and in a device file,
// checked by HasVersion and LoadDeviceFile.
const char* const VersionKey       = "Tavrin Profile Version";
const char* const DeviceVersionKey = "Tavrin Device Profile Version";

bool IsNamed(JSON* item, const char* name)
{
    // A null item never matches, so callers can pass the result of First or FindChild without
    // checking it.
    return item && strcmp(item->Name.ToCStr(), name) == 0;
}

// The first member is the version; anything else is not our database.
bool HasVersion(JSON* root, const char* key, long version)
{
    JSON* first = First(root);
    return root && root->Type == JSON_Object && IsNamed(first, key) && LeadingInt(TextOf(first)) == version;
}

// This is the same saturating conversion as Profile::GetIntValue, except that NaN becomes 0.
int SaturatedInt(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= (double)INT_MAX)
        return INT_MAX;
    if (d <= (double)INT_MIN)
        return INT_MIN;
    return (int)d;
}

// Logs the text and keeps it for the caller.
void Report(String& error, const char* format, ...)
{
    // vsnprintf cuts messages longer than 1023 bytes and always ends the buffer with a NUL.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    error = text;
    LogError("[ProfileManager] %s", text);
}

bool IsDirectory(const char* path)
{
    // Only a path that opendir can open counts; one that exists but cannot be opened is treated as
    // not a folder.
    DIR* dir = opendir(path);
    if (!dir)
        return false;
    closedir(dir);
    return true;
}

// mkdir -p, for the folders below and including path.
void MakeFolders(const String& path)
{
    String partial;
    const char* text = path.ToCStr();
    const char* p = text;
    while (*p)
    {
        // The search starts one past p, so a leading slash belongs to the first part; for example,
        // "/home/u/.config/Tavrin" makes "/home", "/home/u", "/home/u/.config", then the full
        // path.
        const char* slash = strchr(p + 1, '/');
        const char* end = slash ? slash : p + strlen(p);
        partial.Assign(text, (UPInt)(end - text));
        if (partial.GetSize() && !IsDirectory(partial.ToCStr()))
            mkdir(partial.ToCStr(), 0777);
        p = end;
    }
}

// Writes the text beside path and renames it over path, so that a crash at
// any moment leaves either the old or the new file whole.
bool ReplaceFile(const String& path, const char* text, UPInt size, String& error)
{
    FileSaveResult result;
    if (FileSave::Replace(path.ToCStr(), text, size, nullptr, &result))
        return true;
    Report(error, "Cannot write '%s': %s", path.ToCStr(), strerror(result.ErrorCode));
    return false;
}

// Before the first save over a database file that this manager did not read:
// a file that is not a readable version-2 database is kept beside it under a
// free name "<file>.unreadable[.N]". False when it exists but cannot be kept.
bool KeepUnreadableFile(const String& path, String& error)
{
    struct stat st;
    // Any stat failure, not only a missing file, is taken as nothing to keep. An empty file below
    // is treated the same way.
    if (stat(path.ToCStr(), &st) != 0)
        return true;
    if (!S_ISREG(st.st_mode))
    {
        Report(error, "Cannot write '%s': it is not a regular file", path.ToCStr());
        return false;
    }
    if (st.st_size == 0)
        return true;

    // The file is parsed afresh here because it is not the one this manager loaded. A readable
    // version-2 database is written over without a copy being kept.
    JSON* probe = JSON::Load(path.ToCStr(), nullptr);
    const bool readable = probe && HasVersion(probe, VersionKey, 2);
    if (probe)
        probe->Release();
    if (readable)
        return true;

    String aside;
    if (!FileSave::KeepAside(path.ToCStr(), ".unreadable", &aside))
    {
        Report(error, "Cannot keep the unreadable '%s' aside: %s", path.ToCStr(), strerror(errno));
        return false;
    }
    if (!aside.IsEmpty())
        LogError("[ProfileManager] '%s' could not be read as a profile database; it was kept as '%s'",
                 path.ToCStr(), aside.ToCStr());
    return true;
}

// Why an existing database file cannot be read; empty when it is absent or
// empty (both mean no database yet).
String WhyUnreadable(const String& path, const char* parseError)
{
    struct stat st;
    if (stat(path.ToCStr(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? String() : String(strerror(errno));
    if (!S_ISREG(st.st_mode))
        return String("it is not a regular file");
    if (st.st_size == 0)
        return String();
    // Opening the file separates an access problem from bad content. Only a file that opens is
    // blamed on its content, using the parser's message when there is one.
    int fd = open(path.ToCStr(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return String(strerror(errno));
    close(fd);
    return String(parseError ? parseError : "it is not a profile database");
}

} // namespace

// ---- Configuration folder

String GetUserConfigPath(bool create)
{
    const char* home = getenv("HOME");
    String path(home ? home : "");
    // The path is returned whether or not it is created; for example, HOME=/home/u gives
    // "/home/u/.config/Tavrin", and with no HOME it is "/.config/Tavrin".
    path = path + "/.config/Tavrin";
    // Without HOME the folder would land at the root of the file system.
    if (create && home && home[0] && !IsDirectory(path.ToCStr()))
        MakeFolders(path);
    return path;
}

String ProfileManager::GetProfileDBPath() const
{
    return BasePath + "/ProfileDB.json";
}

// ---- Loading and saving

void ProfileManager::Unload()
{
    Lock::ScopedLock guard(&ManagerLock);
    ForgetLookups();
    if (Database)
        Database->Release();
    Database = nullptr;
    // Clearing LoadedPath makes a later Save probe the file on disk before writing over it.
    Changed = false;
    LoadedPath.Clear();
    LoadError.Clear();
}

void ProfileManager::CreateEmptyDatabase()
{
    ForgetLookups();
    if (Database)
        Database->Release();
    // This is the version-2 layout: the version member first, because HasVersion requires it
    // there, then empty "Users" and "TaggedData" arrays.
    Database = new JSON(JSON_Object);
    Database->AddItem(VersionKey, JSON::CreateNumber(2));
    Database->AddItem("Users", new JSON(JSON_Array));
    Database->AddItem("TaggedData", new JSON(JSON_Array));
}

void ProfileManager::Load(bool createIfMissing)
{
    Lock::ScopedLock guard(&ManagerLock);
    // The previous state is discarded first, so each return below leaves either a database or
    // none.
    Unload();

    const String dbPath = GetProfileDBPath();
    FileSave::RemoveStaleTempFiles(dbPath.ToCStr());
    const char* parseError = nullptr;
    if (JSON* root = JSON::Load(dbPath.ToCStr(), &parseError))
    {
        // Another version or layout is left alone: no database, nothing saved over it.
        if (HasVersion(root, VersionKey, 2))
        {
            // Only a matching version sets LoadedPath, which lets Save write over this file
            // without probing it.
            Database = root;
            LoadedPath = dbPath;
        }
        else
        {
            root->Release();
        }
        return;
    }
    // Treated as absent, but the user is told: the file stays until the
    // first save sets it aside.
    const String why = WhyUnreadable(dbPath, parseError);
    // An absent or empty file gives an empty reason, so no error is recorded.
    if (!why.IsEmpty())
        Report(LoadError, "Cannot read '%s': %s", dbPath.ToCStr(), why.ToCStr());

    // The legacy file is tried only when "ProfileDB.json" did not parse. Any legacy file that
    // parses ends loading here, converted only if it is version 1, and no empty database is
    // created even with createIfMissing.
    const String legacyPath = BasePath + "/Profiles.json";
    if (JSON* legacy = JSON::Load(legacyPath.ToCStr(), nullptr))
    {
        if (HasVersion(legacy, VersionKey, 1))
            ImportVersion1Profiles(legacy);
        legacy->Release();
        return;
    }

    // This point is reached only when neither file parsed.
    if (createIfMissing)
        CreateEmptyDatabase();
}

bool ProfileManager::Save()
{
    Lock::ScopedLock guard(&ManagerLock);
    if (!Database)
    {
        // This case sets SaveError without calling Report, so it is not logged.
        SaveError = "No profile database is loaded";
        return false;
    }

    const char* home = getenv("HOME");
    if (!home || !home[0])
    {
        Report(SaveError, "HOME is not set; the profiles are not saved");
        return false;
    }

    // Saving always targets the folder under HOME, creating it if needed, and BasePath is reset to
    // it, even after SetBasePath chose another folder.
    BasePath = GetUserConfigPath(true);
    const String path = GetProfileDBPath();
    // A target other than the loaded file is probed first and, if unreadable, kept aside. If it
    // cannot be kept aside, the save stops.
    if (strcmp(path.ToCStr(), LoadedPath.ToCStr()) != 0 && !KeepUnreadableFile(path, SaveError))
        return false;

    char* text = Database->PrintValue(0, true);
    if (!text)
    {
        Report(SaveError, "The profile database cannot be printed; '%s' is not saved", path.ToCStr());
        return false;
    }
    const bool written = ReplaceFile(path, text, strlen(text), SaveError);
    // The printed text is freed whether or not the write worked.
    Allocator::GetInstance()->Free(text);
    if (!written)
        return false;

    // After a successful write the file counts as loaded, so later saves skip the probe.
    LoadedPath = path;
    Changed = false;
    SaveError.Clear();
    return true;
}

void ProfileManager::SetBasePath(const char* path)
{
    Lock::ScopedLock guard(&ManagerLock);
    // The same path changes nothing, so unsaved changes stay. A new path reloads through
    // Load(false), which drops the current database and creates none when the new folder has no
    // files.
    if (!path || strcmp(path, BasePath.ToCStr()) == 0)
        return;
    BasePath = path;
    Load(false);
}

// ---- Legacy conversion

void ProfileManager::ImportVersion1Profiles(JSON* root)
{
    Lock::ScopedLock guard(&ManagerLock);
    // A version-1 file holds its version, default user and profile count as its first three
    // members; a root with fewer members is ignored.
    if (!root || root->GetChildCount() < 3)
        return;

    // Conversion starts from an empty database and replaces whatever was loaded.
    CreateEmptyDatabase();

    JSON* second = Next(root, First(root));
    JSON* third  = Next(root, second);
    const String defaultUser(TextOf(second));
    // The count limits how many members after the third are visited, whether or not they are named
    // "Profile".
    const int count = SaturatedInt(third->dValue);

    bool complete = true;
    int visited = 0;
    for (JSON* member = Next(root, third); member && visited < count; member = Next(root, member), ++visited)
    {
        if (!IsNamed(member, "Profile"))
            continue;

        JSON* nameItem = First(member);
        // A profile whose first member is not "Name" stops the import. Profiles converted before
        // it stay, but the default-user record below is not written.
        if (!IsNamed(nameItem, "Name"))
        {
            complete = false;
            break;
        }
        const String name(TextOf(nameItem));
        // When CreateUser returns false, this profile and all its values are skipped.
        if (!CreateUser(name.ToCStr(), name.ToCStr()))
            continue;

        Profile* profile = CreateProfileObject();
        profile->SetValue("Name", name.ToCStr());
        float neckHori = 0, neckVert = 0;

        for (JSON* v = Next(member, nameItem); v; v = Next(member, v))
        {
            // An object member holds per-product values. It is stored under the user and product
            // tags, and its own name is used as the product tag.
            if (v->Type == JSON_Object)
            {
                Profile* productValues = CreateProfileObject();
                for (JSON* pv = First(v); pv; pv = Next(v, pv))
                    productValues->SetValueFromJSON(pv);
                const char* names[2]  = { ProfileTagUser, ProfileTagProduct };
                const char* values[2] = { name.ToCStr(), v->Name.ToCStr() };
                SetTaggedProfile(names, values, 2, productValues);
                productValues->Release();
            }
            else if (IsNamed(v, "NeckEyeHori"))
                neckHori = (float)v->dValue;
            else if (IsNamed(v, "NeckEyeVert"))
                neckVert = (float)v->dValue;
            else
                profile->SetValueFromJSON(v);
        }

        // EyeHeight is PlayerHeight minus an offset that depends on Gender, with PlayerHeight
        // defaulting to 1.778 when missing or not a number; for example, 1.778 for a profile that
        // is not "Female" gives about 1.6747.
        const float height = profile->GetFloatValue("PlayerHeight", 1.778f);
        if (height > 0)
        {
            const char* gender = profile->GetValue("Gender");
            const bool female = gender && strcmp(gender, "Female") == 0;
            const float eyeHeight = height - (female ? 0.09709284f : 0.10332816f);
            profile->SetFloatValue("EyeHeight", eyeHeight);
        }
        // The two neck values are stored only together, as one two-element array, and only when
        // both are positive.
        if (neckHori > 0 && neckVert > 0)
        {
            const float neck[2] = { neckHori, neckVert };
            profile->SetFloatValues("NeckEyeDistance", neck, 2);
        }

        const char* names[1]  = { ProfileTagUser };
        const char* values[1] = { name.ToCStr() };
        SetTaggedProfile(names, values, 1, profile);
        profile->Release();
    }

    if (!complete)
        return;
    // This record is written only when every visited profile began with its name.
    Profile* product = CreateProfileObject();
    product->SetValue("DefaultUser", defaultUser.ToCStr());
    const char* names[1]  = { ProfileTagProduct };
    const char* values[1] = { "VornZeph1" };
    SetTaggedProfile(names, values, 1, product);
    product->Release();
}

// ---- Devices.json overlay

bool Profile::LoadDeviceProfile(const HmdProfileKey& key)
{
    if (!key.Valid)
        return false;
    return LoadDeviceFile(key.ProductId, key.Serial.ToCStr());
}

bool Profile::LoadDeviceFile(int productId, const char* serial)
{
    if (!serial || !serial[0])
        return false;

    const String path = BasePath + "/Devices.json";
    JSON* root = JSON::Load(path.ToCStr(), nullptr);
    if (!root)
        return false;

    bool found = false;
    JSON* first = First(root);
    // Device files of version 1 or lower are accepted, and they need at least one member after the
    // version.
    if (root->Type == JSON_Object && IsNamed(first, DeviceVersionKey) &&
        LeadingInt(TextOf(first)) <= 1 && root->GetChildCount() >= 2)
    {
        for (JSON* device = Next(root, first); device; device = Next(root, device))
        {
            if (!IsNamed(device, "Device"))
                continue;
            JSON* id = device->FindChild("ProductID");
            JSON* sn = device->FindChild("Serial");
            // A record matches only with a numeric ProductID equal to productId and a Serial whose
            // text equals serial exactly. The first match wins.
            if (!id || !sn || id->Type != JSON_Number || id->dValue != (double)productId || strcmp(TextOf(sn), serial) != 0)
                continue;
            // The record's ProductID and Serial members are added to the profile as values too.
            AddValuesFromJSON(device, "");
            found = true;
            break;
        }
    }
    root->Release();
    return found;
}

void Profile::AddValuesFromJSON(JSON* object, const char* prefix)
{
    if (!object)
        return;
    const bool top = !prefix || !prefix[0];
    for (JSON* member = First(object); member; member = Next(object, member))
    {
        // A nested object "Lens" holding "MaxR" becomes the key "Lens.MaxR" at the top level, and
        // "Outer.Lens.MaxR" one level deeper.
        String key = top ? member->Name : (String(prefix) + ".") + member->Name;
        const char* name = key.ToCStr();
        switch (member->Type)
        {
        case JSON_Object: AddValuesFromJSON(member, name); break;
        case JSON_Number: SetNumberValue(name, member->dValue); break;
        case JSON_Bool:   SetBoolValue(name, member->dValue != 0); break;
        case JSON_String: SetValue(name, member->Value.ToCStr()); break;
        // Arrays are copied, and any earlier item of that name is replaced in the table.
        case JSON_Array:  AddItem(name, member->Copy()); break;
        default: break;
        }
    }
}

} // namespace TAV
