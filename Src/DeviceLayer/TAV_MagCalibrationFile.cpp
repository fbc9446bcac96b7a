/*
 * Reads and rewrites the per-user JSON records of magnetometer calibrations. LoadRoot sorts a file
 * into missing, unusable, newer or usable, and it parses the file only after size and nesting
 * checks. FindRecord then finds the headset's record by serial for both Read and Write. Read scans
 * the members after "Serial" and keeps the highest-version usable "default" entry. Write removes
 * every "default" entry, appends a fresh one built by NewEntry, and passes the printed text to
 * FileSave::Replace. MatrixToText and TextToMatrix give the text form of the 4x4 matrices, and
 * IsUsable guards both directions.
 */
#include "DeviceLayer/TAV_MagCalibrationFile.h"

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_Array.h"
#include "Foundation/TAV_FileSave.h"
#include "Foundation/TAV_JSON.h"
#include "Foundation/TAV_Log.h"
#include "Foundation/TAV_SysFile.h"
#include "HmdRuntime/TAV_ProfileManager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace TAV {

namespace {

// Name of the root object's first member. LoadRoot rejects a file whose first member has another
// name, and it treats a leading integer above 1 in its value as a newer version, so "1.0" reads as
// 1.
const char* const VersionKey = "Tavrin Device Profile Version";

// The records are three levels deep; anything much deeper is not ours and
// must not recurse on the 64 KiB device thread.
const int MaxNesting = 16;
// Far beyond any real file; keeps a runaway file from filling memory.
const int MaxFileBytes = 4 << 20;

// Deepest bracket nesting of JSON text, strings skipped; -1 when beyond the limit.
int NestingDepth(const char* text, int length)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    // Brackets count only outside strings, so "[{" inside a value adds nothing. A backslash skips
    // the next character, so an escaped quote does not end the string. Example: {"a":[1,{"b":2}]}
    // peaks at depth 3.
    for (int i = 0; i < length; i++)
    {
        char c = text[i];
        if (inString)
        {
            if (c == '\\')
                i++;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            // Returns as soon as depth 17 is reached, without scanning the rest, so an over-deep
            // file is rejected before any recursive parse.
            if (++depth > MaxNesting)
                return -1;
            if (depth > deepest)
                deepest = depth;
        }
        else if (c == '}' || c == ']')
            depth--;
    }
    return deepest;
}

// Write acts on this result: Newer aborts the save, Unusable rebuilds the records and keeps the
// old file aside, and Missing rebuilds them.
enum LoadResult
{
    Load_Missing,  // no file, or an empty one: nothing to lose
    Load_Unusable, // there, but not a records file we can read
    Load_Newer,    // a records file of a later version
    Load_Usable,
};

LoadResult LoadRoot(const char* path, JSON** root)
{
    *root = nullptr;
    struct stat st;
    // A null path and any stat failure both count as Missing.
    if (!path || stat(path, &st) != 0)
        return Load_Missing;
    // Directories and other non-regular nodes are Unusable, so Write sets keepAside for them
    // rather than treating them as absent.
    if (!S_ISREG(st.st_mode))
        return Load_Unusable;
    if (st.st_size == 0)
        return Load_Missing;
    if (st.st_size > MaxFileBytes)
        return Load_Unusable;

    SysFile file;
    if (!file.Open(path, File::Open_Read, File::Mode_Read))
        return Load_Unusable;
    int length = file.GetLength();
    if (length <= 0 || length > MaxFileBytes)
        return Load_Unusable;
    Array<char> buffer;
    // One extra byte holds the terminator written before parsing. The size check catches a resize
    // that did not take.
    buffer.Resize(UPInt(length) + 1);
    if (buffer.GetSize() != UPInt(length) + 1)
        return Load_Unusable;
    char* text = buffer.GetDataPtr();
    int read = file.Read(reinterpret_cast<UInt8*>(text), length);
    file.Close();
    JSON* parsed = nullptr;
    // A short read, or nesting beyond MaxNesting, leaves parsed null, so the file counts as
    // Unusable.
    if (read == length && NestingDepth(text, length) >= 0)
    {
        text[length] = 0;
        parsed = JSON::Parse(text, nullptr);
    }
    if (!parsed)
        return Load_Unusable;

    JSON* first = parsed->GetFirstChild();
    if (parsed->Type != JSON_Object || !first || first->Name != VersionKey)
    {
        parsed->Release();
        return Load_Unusable;
    }
    // strtol reads only the leading digits: "1.0" gives 1 and is usable, "2.0" gives 2 and is
    // Newer, and text without digits gives 0 and is usable.
    if (std::strtol(first->Value.ToCStr(), nullptr, 10) > 1)
    {
        parsed->Release();
        return Load_Newer;
    }
    *root = parsed;
    return Load_Usable;
}

bool IsNamed(JSON* item, const char* name) { return item && item->Name == name; }

// The first "Device" record after the version key whose "Serial" is this text.
JSON* FindRecord(JSON* root, const char* serial, JSON** serialMember)
{
    JSON* first = root->GetFirstChild();
    // The scan starts after the version key and looks only at members named "Device". A later
    // record with the same serial is never reached.
    for (JSON* device = root->GetNextChild(first); device; device = root->GetNextChild(device))
    {
        if (!IsNamed(device, "Device") || device->Type != JSON_Object)
            continue;
        JSON* sn = device->FindChild("Serial");
        // serialMember lets callers scan only the members after "Serial". Entries placed before it
        // are ignored by Read and kept by Write.
        if (sn && sn->Type == JSON_String && sn->Value == serial)
        {
            *serialMember = sn;
            return device;
        }
    }
    return nullptr;
}

// A "default" entry is a "MagCalibration" object whose "Name" is the string "default". Read
// chooses among these and Write removes them.
bool IsDefaultEntry(JSON* item)
{
    if (!IsNamed(item, "MagCalibration") || item->Type != JSON_Object)
        return false;
    JSON* name = item->FindChild("Name");
    return name && name->Type == JSON_String && name->Value == "default";
}

String LocalTimeText(time_t time)
{
    struct tm local;
    char buffer[64];
    // A failed conversion yields an empty string, and NewEntry then writes no "Time" member.
    if (!localtime_r(&time, &local) || !strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local))
        return String();
    return String(buffer);
}

// Builds the entry that Write appends: version "2.0", name "default", an optional time, the full
// matrix as "CalibrationMatrix" and its translation form as "Calibration".
JSON* NewEntry(const Matrix4f& calibration, time_t time)
{
    JSON* entry = new JSON(JSON_Object);
    if (!entry)
        return nullptr;
    entry->AddItem("Version", JSON::CreateString("2.0"));
    entry->AddItem("Name", JSON::CreateString("default"));
    if (time > 0)
    {
        String text = LocalTimeText(time);
        if (!text.IsEmpty())
            entry->AddItem("Time", JSON::CreateString(text.ToCStr()));
    }
    entry->AddItem("CalibrationMatrix", JSON::CreateString(MagCalibrationFile::MatrixToText(calibration).ToCStr()));
    entry->AddItem("Calibration",
                   JSON::CreateString(
                       MagCalibrationFile::MatrixToText(MagCalibrationFile::TranslationPart(calibration)).ToCStr()));
    return entry;
}

} // namespace

String MagCalibrationFile::GetDefaultPath()
{
    return GetUserConfigPath(true) + "/Devices.json";
}

MagCalibrationReadResult MagCalibrationFile::Read(const char* path, const char* serial, MagCalibrationEntry* entry,
                                                  const MagCalibrationFileOptions& options)
{
    // The entry is reset first, so every result other than Found leaves it at its default values.
    if (entry)
        *entry = MagCalibrationEntry();
    JSON* root = nullptr;
    if (LoadRoot(path, &root) != Load_Usable)
        return MagCalibrationRead_Unusable;

    JSON* serialMember = nullptr;
    // A null serial is searched for as the empty text.
    JSON* record = FindRecord(root, serial ? serial : "", &serialMember);
    MagCalibrationReadResult result = MagCalibrationRead_NoRecord;
    if (record)
    {
        JSON* yaw = record->FindChild("EnableYawCorrection");
        // Yaw correction counts as off only for a boolean or number whose value is 0. A string
        // member never disables it.
        if (options.HonourYawCorrection && yaw && (yaw->Type == JSON_Bool || yaw->Type == JSON_Number) &&
            yaw->dValue == 0.0)
        {
            result = MagCalibrationRead_Disabled;
        }
        else
        {
            result = MagCalibrationRead_NoEntry;
            // best holds the highest version accepted so far. Requiring v > best keeps the first
            // entry among equals and lets a later version 2 replace a version 1. Versions below 1
            // or above 2 are skipped. Example: entries of versions 1, 2, 2 yield the first
            // version-2 entry.
            int best = 0;
            for (JSON* item = record->GetNextChild(serialMember); item; item = record->GetNextChild(item))
            {
                if (!IsDefaultEntry(item))
                    continue;
                JSON* version = item->FindChild("Version");
                if (!version)
                    continue;
                long v = std::strtol(version->Value.ToCStr(), nullptr, 10);
                if (v <= best || v > 2)
                    continue;
                // "CalibrationMatrix" is preferred; "Calibration" is read only when an entry lacks
                // it.
                JSON* text = item->FindChild("CalibrationMatrix");
                if (!text)
                    text = item->FindChild("Calibration");
                if (!text)
                    continue;
                Matrix4f m = TextToMatrix(text->Value.ToCStr());
                // A rejected matrix leaves best unchanged, so a later entry of the same version
                // can still be chosen.
                if (!IsUsable(m))
                {
                    LogError("[MagCalibrationFile] A calibration of '%s' in '%s' is not a usable matrix; ignored\n",
                             serial ? serial : "", path);
                    continue;
                }
                best = int(v);
                if (entry)
                {
                    entry->Version = best;
                    entry->Calibration = m;
                    JSON* time = item->FindChild("Time");
                    entry->Time = time && time->Type == JSON_String ? time->Value : String();
                }
                result = MagCalibrationRead_Found;
            }
        }
    }
    // root is non-null here, because only Load_Usable gets past the early return.
    root->Release();
    return result;
}

bool MagCalibrationFile::Write(const char* path, const MagCalibrationIdentity& identity,
                               const Matrix4f& calibration, time_t time, const MagCalibrationFileOptions& options)
{
    if (!path || !*path)
        return false;
    if (!IsUsable(calibration))
    {
        LogError("[MagCalibrationFile] Refused to save a calibration that is not a usable matrix\n");
        return false;
    }

    JSON* root = nullptr;
    bool keepAside = false; // a file we cannot read is kept, never lost
    switch (LoadRoot(path, &root))
    {
    case Load_Usable:
        break;
    case Load_Newer:
        LogError("[MagCalibrationFile] '%s' was written by a newer version; the calibration is not saved\n", path);
        return false;
    case Load_Unusable:
        keepAside = true;
        [[fallthrough]];
    case Load_Missing:
        // A missing or unreadable file is replaced by a fresh root holding only the version key.
        // None of the unreadable content is carried over.
        root = new JSON(JSON_Object);
        if (!root)
            return false;
        root->AddItem(VersionKey, JSON::CreateString("1.0"));
        break;
    }

    JSON* entry = NewEntry(calibration, time);
    if (!entry)
    {
        root->Release();
        return false;
    }

    JSON* serialMember = nullptr;
    JSON* record = FindRecord(root, identity.Serial.ToCStr(), &serialMember);
    if (record)
    {
        // Every earlier "default" entry goes, or a reader could still pick an old one.
        for (JSON* item = record->GetNextChild(serialMember); item;)
        {
            // The next sibling is taken before the removal, because item is released inside the
            // loop.
            JSON* next = record->GetNextChild(item);
            if (IsDefaultEntry(item))
            {
                record->Children.Remove(item);
                item->Release();
            }
            item = next;
        }
        // The option can only turn the member on. With the option off, an existing false stays,
        // and Read with HonourYawCorrection then reports Disabled.
        if (options.EnableYawCorrection)
        {
            JSON* yaw = record->FindChild("EnableYawCorrection");
            if (yaw)
            {
                yaw->dValue = 1.0;
                // The text follows the existing type: a boolean becomes "true", any other type
                // "1".
                yaw->Value = yaw->Type == JSON_Bool ? "true" : "1";
            }
            else
            {
                record->AddItem("EnableYawCorrection", JSON::CreateBool(true));
            }
        }
    }
    else
    {
        // A new record gets Product, ProductID and Serial before any entry, so "Serial" comes
        // before the entry that Read scans after it.
        record = new JSON(JSON_Object);
        if (!record)
        {
            entry->Release();
            root->Release();
            return false;
        }
        record->AddItem("Product", JSON::CreateString(identity.Product.ToCStr()));
        record->AddItem("ProductID", JSON::CreateNumber(double(identity.ProductId)));
        record->AddItem("Serial", JSON::CreateString(identity.Serial.ToCStr()));
        if (options.EnableYawCorrection)
            record->AddItem("EnableYawCorrection", JSON::CreateBool(true));
        root->AddItem("Device", record);
    }
    // In both branches the entry lands after "Serial", where Read looks for it.
    record->AddItem("MagCalibration", entry);

    // The text is printed before root is released, and it is freed through the Allocator after the
    // save.
    char* text = root->PrintValue(0, true);
    root->Release();
    if (!text)
    {
        LogError("[MagCalibrationFile] The records cannot be printed; '%s' is not saved\n", path);
        return false;
    }
    FileSaveResult result;
    // With keepAside set, the ".unreadable" suffix is passed so the previous file is kept beside
    // the new one; otherwise no copy is requested.
    const bool saved = FileSave::Replace(path, text, std::strlen(text), keepAside ? ".unreadable" : nullptr, &result);
    Allocator::GetInstance()->Free(text);
    if (!saved)
    {
        LogError("[MagCalibrationFile] Cannot write '%s': %s\n", path, std::strerror(result.ErrorCode));
        return false;
    }
    // KeptAs is only logged; it does not change the return value.
    if (!result.KeptAs.IsEmpty())
        LogError("[MagCalibrationFile] '%s' could not be read; it was kept as '%s'\n", path, result.KeptAs.ToCStr());
    return saved;
}

String MagCalibrationFile::MatrixToText(const Matrix4f& m)
{
    char buffer[256];
    int used = 0;
    buffer[0] = 0;
    for (int r = 0; r < 4; r++)
    {
        for (int c = 0; c < 4; c++)
        {
            // Each element prints as "%g" with a trailing space. The snprintf count is checked, so
            // output that would overflow stops at the last whole element. Example: the identity
            // gives "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ".
            int n = std::snprintf(buffer + used, sizeof(buffer) - UPInt(used), "%g ", double(m.M[r][c]));
            if (n < 0 || used + n >= int(sizeof(buffer)))
                return String(buffer);
            used += n;
        }
    }
    return String(buffer);
}

Matrix4f MagCalibrationFile::TextToMatrix(const char* text)
{
    Matrix4f m;
    const char* p = text ? text : "";
    // Elements fill in row order. Once the text runs out, the remaining elements stay 0. A token
    // strtof cannot read gives 0 and is skipped up to the next space.
    for (int i = 0; i < 16; i++)
    {
        float value = 0.0f;
        if (*p)
        {
            char* end = nullptr;
            // Read as a float, so the printed largest float rounds back to
            // it; only text beyond float's range reads as infinite, which
            // the caller refuses.
            value = std::strtof(p, &end);
            p = end;
            while (*p && *p != ' ')
                p++;
            while (*p == ' ')
                p++;
        }
        m.M[i / 4][i % 4] = value;
    }
    return m;
}

Matrix4f MagCalibrationFile::TranslationPart(const Matrix4f& m)
{
    // Splits m into a linear part L, with the translation column cleared and M[3][3] set to 1, and
    // the translation point t. It then solves L·q = (t,1) using the adjugate inverse and divides
    // by q's last component. Only the translation column of a default matrix is set.
    Matrix4f l = m;
    l.M[0][3] = l.M[1][3] = l.M[2][3] = 0.0f;
    l.M[3][3] = 1.0f;
    Matrix4f inverse = l.Adjugate() * (1.0f / l.Determinant());
    float point[4] = {m.M[0][3], m.M[1][3], m.M[2][3], 1.0f};
    float q[4];
    for (int r = 0; r < 4; r++)
    {
        q[r] = 0.0f;
        for (int c = 0; c < 4; c++)
            q[r] += inverse.M[r][c] * point[c];
    }
    Matrix4f result;
    result.M[0][3] = q[0] / q[3];
    result.M[1][3] = q[1] / q[3];
    result.M[2][3] = q[2] / q[3];
    return result;
}

bool MagCalibrationFile::IsUsable(const Matrix4f& m)
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            if (!std::isfinite(m.M[r][c]))
                return false;
    // Example: a last row of 0 0 0 0 fails, as does any NaN or infinity; the identity passes.
    return m.M[3][0] != 0.0f || m.M[3][1] != 0.0f || m.M[3][2] != 0.0f || m.M[3][3] != 0.0f;
}

} // namespace TAV
