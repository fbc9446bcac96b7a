/*
 * SysFile always delegates to a file held in pFile. It holds an UnopenedFile while nothing is
 * open. After a successful Open it holds a FILEFile, wrapped in a BufferedFile when Open_Buffered
 * is given. A failed open or a Close puts a fresh UnopenedFile back.
 */
#include "Foundation/TAV_SysFile.h"

#include <sys/stat.h>

#include "Foundation/TAV_BufferedFile.h"
#include "Foundation/TAV_StdFile.h"

namespace TAV {

// Takes over the creator's reference of a freshly made file (null is allowed).
static void Adopt(Ptr<File>& slot, File* made)
{
    if (made)
        slot = *made;
    else
        slot.Clear();
}

SysFile::SysFile()
{
    Adopt(pFile, new UnopenedFile);
}

SysFile::SysFile(const String& path, int flags, int mode)
{
    Adopt(pFile, new UnopenedFile);
    Open(path, flags, mode);
}

bool SysFile::Open(const String& path, int flags, int mode)
{
    // Any file held before is released when this one replaces it.
    Adopt(pFile, new FILEFile(path, flags, mode));
    if (pFile && pFile->IsValid()) {
        if (flags & Open_Buffered) {
            // The buffered file takes its own reference to the stdio file.
            File* buffered = new BufferedFile(pFile.GetPtr());
            if (buffered)
                Adopt(pFile, buffered);
        }
        return true;
    }
    // The failed stdio file is dropped here, and an unopened file takes its place.
    Adopt(pFile, new UnopenedFile);
    return false;
}

bool SysFile::IsValid()
{
    return pFile && pFile->IsValid();
}

int SysFile::GetErrorCode()
{
    return pFile ? pFile->GetErrorCode() : Error_FileNotFound;
}

bool SysFile::Close()
{
    if (!IsValid())
        return false;
    pFile->Close();
    Adopt(pFile, new UnopenedFile);
    return true;
}

bool SysFile::GetFileStat(FileStat& out, const String& path)
{
    struct stat st;
    if (::stat(path.ToCStr(), &st) != 0)
        return false;
    // Times are kept as whole seconds, and out is left unchanged when stat fails.
    out.ModifyTime = SInt64(st.st_mtime);
    out.AccessTime = SInt64(st.st_atime);
    out.FileSize = SInt64(st.st_size);
    return true;
}

} // namespace TAV
