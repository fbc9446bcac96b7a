/*
 * Saves a file by writing a uniquely named temporary beside the target, syncing it and renaming it
 * over the target, so a reader opening the path sees either the old or the new contents. Replace
 * resolves a symbolic link to its target and first removes temporaries left by dead processes. It
 * can keep the old file aside through KeepAside, and it reports the errno of the first failing
 * step in FileSaveResult. A save that fails unlinks its temporary.
 */
#include "Foundation/TAV_FileSave.h"

#include "Foundation/TAV_Log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TAV {

namespace {

const char* const TempMark = ".tmp.";

// The split is at the last '/': "a/b/c" gives "a/b" and "c", "/c" gives "/" and "c", and "c" gives
// "." and "c".
void SplitPath(const String& path, String& folder, String& name)
{
    const char* text = path.ToCStr();
    const char* slash = std::strrchr(text, '/');
    if (!slash)
    {
        folder = ".";
        name = path;
        return;
    }
    if (slash == text)
        folder = "/";
    else
        folder.Assign(text, UPInt(slash - text));
    name = String(slash + 1);
}

// The file a save replaces: a link's target, so that the link stays a link.
String ResolveTarget(const char* path)
{
    struct stat st;
    // Only a link is resolved. When realpath fails, as for a dangling link, the path itself is
    // used and the rename replaces the link.
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
    {
        if (char* real = ::realpath(path, nullptr))
        {
            String target(real);
            std::free(real);
            return target;
        }
    }
    return String(path);
}

bool AllDigits(const char* p)
{
    // An empty run is not a number, so "x.tmp.12." is rejected.
    if (!*p)
        return false;
    for (; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// True when name is "<base>.tmp.<pid>.<n>"; the pid is returned. Earlier
// saves wrote "<base>.tmp<pid>.<n>", which counts too.
bool IsTempOf(const char* name, const char* base, long* pid)
{
    const UPInt baseSize = std::strlen(base);
    if (std::strncmp(name, base, baseSize) != 0 || std::strncmp(name + baseSize, ".tmp", 4) != 0)
        return false;
    // For base "a.txt", both "a.txt.tmp.123.4" and "a.txt.tmp123.4" give pid 123; "a.txt.tmp.123"
    // lacks the counter and is rejected.
    const char* p = name + baseSize + 4;
    if (*p == '.')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(p, &end, 10);
    if (*end != '.' || errno != 0 || value <= 0 || !AllDigits(end + 1))
        return false;
    *pid = value;
    return true;
}

// Only a mode that lets the owner read and write, from a file this process
// can read, passes to the new file; anything else would make the new file as
// unusable as the old.
bool KeepsMode(const String& path, const struct stat& old)
{
    if ((old.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR))
        return false;
    int fd = ::open(path.ToCStr(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

int CreateTemp(const String& target, String& temp)
{
    // The atomic counter is shared by every thread, so saves in one process try different names,
    // and the pid keeps processes apart.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        char suffix[48];
        std::snprintf(suffix, sizeof(suffix), "%s%ld.%u", TempMark, long(::getpid()), counter.fetch_add(1));
        temp = target + suffix;
        // O_EXCL refuses an existing name. Only EEXIST moves on to the next name; any other error
        // returns -1 with errno set. After 100 taken names the result is -1 with errno still
        // EEXIST.
        int fd = ::open(temp.ToCStr(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, const char* data, UPInt size)
{
    // write may take only part of the data, so the loop carries on from where it stopped and
    // retries a write cut short by a signal.
    while (size > 0)
    {
        ssize_t written = ::write(fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= UPInt(written);
    }
    return true;
}

// The rename is only durable once the folder's entry is.
void SyncFolder(const String& folder)
{
    int fd = ::open(folder.ToCStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool IsSameFile(const struct stat& st, const String& other)
{
    struct stat o;
    // Equal device and inode mean the same file, as with a hard link made earlier.
    return ::stat(other.ToCStr(), &o) == 0 && o.st_dev == st.st_dev && o.st_ino == st.st_ino;
}

} // namespace

bool FileSave::Replace(const char* path, const void* data, UPInt size, const char* keepAsideSuffix,
                       FileSaveResult* result)
{
    FileSaveResult local;
    FileSaveResult& out = result ? *result : local;
    out = FileSaveResult();
    // A null data pointer is allowed only with size 0, which writes an empty file.
    if (!path || !*path || (!data && size))
    {
        out.ErrorCode = EINVAL;
        return false;
    }

    const String target = ResolveTarget(path);
    // Stale temporaries go before a new one is made, so each save clears what interrupted saves
    // left.
    RemoveStaleTempFiles(target.ToCStr());

    struct stat old;
    const bool exists = ::stat(target.ToCStr(), &old) == 0;
    // keepMode is decided before the temporary exists, from the old file's mode.
    const bool keepMode = exists && KeepsMode(target, old);

    String temp;
    int fd = CreateTemp(target, temp);
    if (fd < 0)
    {
        out.ErrorCode = errno;
        return false;
    }
    // Without keepMode the temporary keeps the mode open gave it, 0666 less the umask; 07777
    // carries the permission, setuid, setgid and sticky bits and drops the file type.
    if (keepMode)
        ::fchmod(fd, old.st_mode & 07777);

    bool ok = WriteAll(fd, static_cast<const char*>(data), size);
    int code = ok ? 0 : errno;
    // fsync runs before the rename so the data is on disk before the name points at it.
    if (ok && ::fsync(fd) != 0)
    {
        ok = false;
        code = errno;
    }
    // close always runs, but its error counts only if nothing failed before, so the first errno is
    // the one kept.
    if (::close(fd) != 0 && ok)
    {
        ok = false;
        code = errno;
    }
    // Kept only now that the new file is complete: a save that fails leaves
    // nothing beside the old file.
    if (ok && keepAsideSuffix && exists && !KeepAside(target.ToCStr(), keepAsideSuffix, &out.KeptAs))
    {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temp.ToCStr(), target.ToCStr()) != 0)
    {
        ok = false;
        code = errno;
    }
    if (!ok)
    {
        ::unlink(temp.ToCStr());
        // A failing step that left errno at 0 still reports EIO.
        out.ErrorCode = code ? code : EIO;
        return false;
    }
    String folder, name;
    SplitPath(target, folder, name);
    // The folder synced is that of the resolved target, where the rename took place.
    SyncFolder(folder);
    return true;
}

bool FileSave::KeepAside(const char* path, const char* suffix, String* keptAs)
{
    if (keptAs)
        keptAs->Clear();
    if (!path || !suffix)
    {
        errno = EINVAL;
        return false;
    }
    struct stat st;
    // A missing file needs no keeping and counts as success; any other stat error fails with its
    // errno.
    if (::stat(path, &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
    {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // The names tried are suffix, then suffix.1 up to suffix.999: with "name.bak" held by another
    // file, "name.bak.1" comes next.
    for (int n = 0; n < 1000; ++n)
    {
        char tail[64];
        if (n == 0)
            std::snprintf(tail, sizeof(tail), "%s", suffix);
        else
            std::snprintf(tail, sizeof(tail), "%s.%d", suffix, n);
        const String aside = String(path) + tail;
        // An aside already linked to this file counts as kept, and keptAs stays empty.
        if (IsSameFile(st, aside))
            return true;
        bool kept = ::link(path, aside.ToCStr()) == 0;
        if (!kept && errno == EEXIST)
            continue;
        // Where no hard link can be made the file moves aside instead.
        if (!kept && ::access(aside.ToCStr(), F_OK) != 0 && errno == ENOENT)
            kept = ::rename(path, aside.ToCStr()) == 0;
        // After a move the original name is free, so Replace's rename fills it.
        if (!kept)
            return false;
        if (keptAs)
            *keptAs = aside;
        return true;
    }
    // All 1000 names are taken by other files.
    errno = EEXIST;
    return false;
}

void FileSave::RemoveStaleTempFiles(const char* path)
{
    if (!path || !*path)
        return;
    String folder, base;
    SplitPath(String(path), folder, base);
    // Only the target's own folder is scanned, and only names built on the target's base count.
    DIR* dir = ::opendir(folder.ToCStr());
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir))
    {
        long pid = 0;
        // This process's own temporaries are left alone, since another of its saves may be writing
        // one.
        if (!IsTempOf(entry->d_name, base.ToCStr(), &pid) || pid == long(::getpid()))
            continue;
        // A live process may still be writing its own.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        const String stale = folder + "/" + entry->d_name;
        // A file that cannot be unlinked is skipped without a message.
        if (::unlink(stale.ToCStr()) == 0)
            LogText("[FileSave] Removed '%s', left by an interrupted save\n", stale.ToCStr());
    }
    ::closedir(dir);
}

} // namespace TAV
