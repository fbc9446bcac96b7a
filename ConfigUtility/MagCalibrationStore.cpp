/*
 * Reads and writes one headset's magnetometer calibration record in the device store, keyed by its
 * serial. While a run is under way, a JSON side file beside the store keeps the previous record.
 * Every function takes an optional path, and PathOr falls back to the store's default path when it
 * is null. The side file's name is always that path with ".calibrating" appended.
 */
#include "MagCalibrationStore.h"

#include "DeviceLayer/TAV_MagCalibrationFile.h"
#include "Foundation/TAV_JSON.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

TAV::String PathOr(const char* path)
{
    return path ? TAV::String(path) : TAV::MagCalibrationFile::GetDefaultPath();
}

// Parses "year-month-day hour:minute:second" as local time. A null text, fewer than six matched
// fields or a time mktime cannot convert all give 0, so 0 means no usable time.
time_t ParseTime(const char* text)
{
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    if (!text || std::sscanf(text, "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                             &t.tm_sec) != 6)
        return 0;
    // struct tm counts years from 1900 and months from 0, so the parsed fields are shifted. A
    // tm_isdst of -1 lets mktime decide daylight saving itself.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    const time_t result = std::mktime(&t);
    return result == time_t(-1) ? 0 : result;
}

TAV::MagCalibrationFileOptions StoreOptions()
{
    TAV::MagCalibrationFileOptions options;
    options.EnableYawCorrection = true;
    return options;
}

} // namespace

bool LoadMagCalibration(const MagHeadset& headset, TAV::Matrix4f* matrix, time_t* time, const char* path)
{
    if (headset.Serial.IsEmpty())
        return false;
    TAV::MagCalibrationEntry entry;
    // Only a Found result counts. A record whose time text is empty yields time 0.
    if (TAV::MagCalibrationFile::Read(PathOr(path).ToCStr(), headset.Serial.ToCStr(), &entry) !=
        TAV::MagCalibrationRead_Found)
        return false;
    *matrix = entry.Calibration;
    *time = entry.Time.IsEmpty() ? 0 : ParseTime(entry.Time.ToCStr());
    return true;
}

bool SaveMagCalibration(const MagHeadset& headset, const TAV::Matrix4f& matrix, time_t time, const char* path)
{
    // Without a serial the record could not be found again.
    if (headset.Serial.IsEmpty())
        return false;
    TAV::MagCalibrationIdentity identity;
    identity.Product = headset.Product;
    identity.ProductId = headset.ProductId;
    identity.Serial = headset.Serial;
    return TAV::MagCalibrationFile::Write(PathOr(path).ToCStr(), identity, matrix, time, StoreOptions());
}

TAV::String PreviousCalibrationPath(const char* path)
{
    return PathOr(path) + ".calibrating";
}

bool SavePreviousCalibration(const MagHeadset& headset, const TAV::Matrix4f& matrix, time_t time, const char* path)
{
    // The side file holds the serial, the matrix as text and the time as a number. The JSON tree
    // is released whether or not the save worked.
    TAV::JSON* root = new TAV::JSON(TAV::JSON_Object);
    root->AddItem("Serial", TAV::JSON::CreateString(headset.Serial.ToCStr()));
    root->AddItem("CalibrationMatrix",
                  TAV::JSON::CreateString(TAV::MagCalibrationFile::MatrixToText(matrix).ToCStr()));
    root->AddItem("Time", TAV::JSON::CreateNumber(double(time)));
    const bool saved = root->Save(PreviousCalibrationPath(path).ToCStr());
    root->Release();
    return saved;
}

bool LoadPreviousCalibration(const MagHeadset& headset, TAV::Matrix4f* matrix, time_t* time, const char* path)
{
    TAV::JSON* root = TAV::JSON::Load(PreviousCalibrationPath(path).ToCStr());
    if (!root)
        return false;
    // The serial must match and be non-empty, and the matrix entry must be present. Otherwise the
    // outputs are left untouched and false is returned.
    const bool mine = root->GetStringByName("Serial") == headset.Serial && !headset.Serial.IsEmpty() &&
                      root->FindChild("CalibrationMatrix");
    if (mine)
    {
        *matrix = TAV::MagCalibrationFile::TextToMatrix(root->GetStringByName("CalibrationMatrix").ToCStr());
        *time = time_t(root->GetNumberByName("Time", 0.0));
    }
    root->Release();
    return mine && TAV::MagCalibrationFile::IsUsable(*matrix);
}

void RemovePreviousCalibration(const char* path)
{
    ::unlink(PreviousCalibrationPath(path).ToCStr());
}
