#pragma once
// Replacing a file whole: the new bytes go to a temporary file beside it that
// is renamed over it, so a crash at any moment leaves the old or the new file.

#include "Foundation/TAV_String.h"
#include "Foundation/TAV_Types.h"

namespace TAV {

struct FileSaveResult
{
    int ErrorCode = 0; // errno of the step that failed; 0 on success
    String KeptAs;     // where the replaced file was kept, when it was kept by this save
};

class FileSave
{
public:
    // Writes the bytes to "<path>.tmp.<pid>.<n>", syncs and renames it over
    // path, then syncs the folder. A link is followed to the file it names.
    // Temporary files that killed writers left for path are removed first.
    // The old file's mode passes on only when its owner may read and write it.
    // With keepAsideSuffix, an existing file is kept as "<path><suffix>[.N]"
    // just before the rename (see KeepAside); when it cannot be kept, path is
    // left as it was and the save fails.
    static bool Replace(const char* path, const void* data, UPInt size, const char* keepAsideSuffix = nullptr,
                        FileSaveResult* result = nullptr);

    // Keeps the regular file at path under the first free name of
    // "<path><suffix>", "<path><suffix>.1", ...: a hard link, so it stays in
    // place until it is replaced. Nothing is made when one of those names is
    // already this same file. keptAs gets the new name, or stays empty when
    // nothing was made. False when the file exists but cannot be kept.
    static bool KeepAside(const char* path, const char* suffix, String* keptAs = nullptr);

    // Removes "<path>.tmp.<pid>.<n>" files whose writer no longer runs.
    static void RemoveStaleTempFiles(const char* path);
};

} // namespace TAV
