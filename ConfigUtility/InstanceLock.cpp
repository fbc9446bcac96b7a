#include "InstanceLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace TAV {

InstanceLock::~InstanceLock()
{
    if (Fd >= 0)
        ::close(Fd);
}

InstanceLock::Result InstanceLock::Acquire(const std::string& path)
{
    if (Fd >= 0)
        return Acquired;
    Error.clear();
    if (path.empty())
    {
        Error = "no configuration folder";
        return Unavailable;
    }
    // Close-on-exec: a child (lspci for the About dialog) must not keep the
    // lock alive after this process has gone.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // A read-only home that already has the file can still be locked.
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
    {
        Error = path + ": " + std::strerror(errno);
        return Unavailable;
    }
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return HeldElsewhere;
        Error = path + ": " + std::strerror(error);
        return Unavailable;
    }
    Fd = fd;
    return Acquired;
}

} // namespace TAV
