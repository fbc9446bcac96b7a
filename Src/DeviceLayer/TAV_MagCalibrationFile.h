#pragma once
// "Devices.json": the per-user records of magnetometer calibrations, one
// "Device" record per headset found by its serial text. Members are kept in
// file order and names may repeat, so a record is a list, not a map. The
// first-generation sensor and the application's calibration store both read
// and write through here; their few differences are the options below.

#include "Foundation/TAV_Math.h"
#include "Foundation/TAV_String.h"

#include <ctime>

namespace TAV {

class JSON;

// Which headset a record belongs to.
struct MagCalibrationIdentity
{
    String Product;
    int ProductId = 0; // written as the caller numbers it
    String Serial;
};

struct MagCalibrationFileOptions
{
    // Reading: a record whose "EnableYawCorrection" is false has no calibration.
    bool HonourYawCorrection = false;
    // Writing: "EnableYawCorrection" is set true in the record (added when missing).
    bool EnableYawCorrection = false;
};

enum MagCalibrationReadResult
{
    // Missing, unparsable, nested too deeply, another first member or a newer version.
    MagCalibrationRead_Unusable = 0,
    MagCalibrationRead_NoRecord = 1, // no "Device" record with this serial
    MagCalibrationRead_Disabled = 2, // the record turns yaw correction off (HonourYawCorrection)
    MagCalibrationRead_NoEntry = 3,  // the record has no usable "default" entry
    MagCalibrationRead_Found = 4,
};

struct MagCalibrationEntry
{
    int Version = 0;      // 1 or 2 when found, else 0
    Matrix4f Calibration; // identity when none was found
    String Time;          // the entry's "Time" text, empty when it has none
};

class MagCalibrationFile
{
public:
    // HOME + "/.config/Tavrin/Devices.json"; the folder is made when missing.
    static String GetDefaultPath();

    // The newest "default" entry (version 1 or 2; the first among equals)
    // of the first record with this serial.
    static MagCalibrationReadResult Read(const char* path, const char* serial, MagCalibrationEntry* entry,
                                         const MagCalibrationFileOptions& options = MagCalibrationFileOptions());

    // Replaces the headset's "default" entries by one new entry, appended
    // last; other records and entries stay. "Time" only when time > 0.
    // The file is replaced whole and atomically. A file that cannot be read
    // is kept beside it as "Devices.json.unreadable[.N]" when it is
    // replaced, once; a file of a newer version is left alone and the write
    // fails.
    static bool Write(const char* path, const MagCalibrationIdentity& identity, const Matrix4f& calibration,
                      time_t time, const MagCalibrationFileOptions& options = MagCalibrationFileOptions());

    // ---- the text forms of the entries

    // The 16 elements row by row, each "%g " (the last one too).
    static String MatrixToText(const Matrix4f& m);
    // Elements the text does not reach are 0.
    static Matrix4f TextToMatrix(const char* text);
    // The translation C that, applied before M without its translation
    // column, reproduces M (the "Calibration" member).
    static Matrix4f TranslationPart(const Matrix4f& m);
    // Finite elements and a last row that is not all zeros. The matrix is
    // a projective transform; an all-zero last row would divide every
    // sample by zero.
    static bool IsUsable(const Matrix4f& m);
};

} // namespace TAV
