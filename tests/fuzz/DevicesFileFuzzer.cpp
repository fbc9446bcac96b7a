// Feeds arbitrary bytes as "Devices.json" to the magnetometer calibration
// records reader and writer. A reader finds a usable matrix or nothing; a
// writer either refuses a file of a newer version and leaves its bytes, or
// leaves a file in which the calibration it wrote is found, with the old
// bytes kept aside when they could not be read.

#include "FuzzSupport.h"

#include "DeviceLayer/TAV_MagCalibrationFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <ftw.h>
#include <unistd.h>

using namespace TAV;

using TAVFuzz::Check;
using TAVFuzz::ReadFile;
using TAVFuzz::WriteFile;

namespace {

// Made once, removed at exit; a plain buffer, so it outlives the strings.
char FolderPath[64];

std::string Folder()
{
    if (!FolderPath[0])
    {
        std::snprintf(FolderPath, sizeof(FolderPath), "/tmp/tav-devices-fuzz-XXXXXX");
        Check(mkdtemp(FolderPath) != nullptr);
        std::atexit([] {
            ::nftw(FolderPath, [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 8,
                   FTW_DEPTH | FTW_PHYS);
        });
    }
    return FolderPath;
}

MagCalibrationReadResult ReadAndCheck(const char* path, const char* serial, bool honourYaw)
{
    MagCalibrationFileOptions options;
    options.HonourYawCorrection = honourYaw;
    MagCalibrationEntry entry;
    const MagCalibrationReadResult result = MagCalibrationFile::Read(path, serial, &entry, options);
    if (result == MagCalibrationRead_Found)
        Check((entry.Version == 1 || entry.Version == 2) && MagCalibrationFile::IsUsable(entry.Calibration));
    else
        Check(entry.Version == 0 && entry.Calibration == Matrix4f() && entry.Time.IsEmpty());
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TAVFuzz::StartKernel();
    const std::string path = Folder() + "/Devices.json";
    const std::string aside = path + ".unreadable";
    ::unlink(aside.c_str());
    const std::string before(reinterpret_cast<const char*>(data), size);
    WriteFile(path, before);

    // The serial the seeds use, and one no file holds.
    for (const char* serial : {"TR1234567890", "", "S"})
        for (bool honourYaw : {false, true})
            ReadAndCheck(path.c_str(), serial, honourYaw);
    const bool usable = ReadAndCheck(path.c_str(), "TR1234567890", false) != MagCalibrationRead_Unusable;

    MagCalibrationIdentity identity;
    identity.Product = "Tavrin Tracker";
    identity.ProductId = 1;
    identity.Serial = "TR1234567890";
    const Matrix4f written(1.5f, 0, 0, 0.25f, 0, 1, 0, -0.5f, 0, 0, 0.75f, 0, 0, 0, 0.5f, 1);
    if (MagCalibrationFile::Write(path.c_str(), identity, written, 1700000000))
    {
        MagCalibrationEntry entry;
        Check(MagCalibrationFile::Read(path.c_str(), "TR1234567890", &entry) == MagCalibrationRead_Found);
        Check(entry.Calibration == written && entry.Version == 2);
        std::string kept;
        if (ReadFile(aside, kept))
            Check(!usable && kept == before);
        else
            Check(usable || size == 0);
    }
    else
    {
        // Refused (a newer version): nothing changed.
        std::string now;
        Check(ReadFile(path, now) && now == before);
        Check(::access(aside.c_str(), F_OK) != 0);
    }
    return 0;
}
