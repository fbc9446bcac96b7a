#pragma once
// One utility per user session: an exclusive lock on a file, held for the
// life of the process. The kernel lets it go when the process ends, however
// it ends, so a crash leaves nothing stale behind.

#include <string>

namespace TAV {

class InstanceLock
{
public:
    enum Result
    {
        Acquired,      // this process holds the lock
        HeldElsewhere, // another process holds it
        Unavailable    // the file cannot be opened or locked (see GetError)
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Opens (creating when missing) the file at path and takes the lock
    // without waiting. The file's content is never read or written.
    Result Acquire(const std::string& path);
    bool IsHeld() const { return Fd >= 0; }
    const std::string& GetError() const { return Error; }

private:
    int Fd = -1;
    std::string Error;
};

} // namespace TAV
