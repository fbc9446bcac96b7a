#pragma once
// A fresh folder under /tmp, removed with everything in it; and HOME pointed
// at one for a while, so no test touches the real user's files.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TAV {
namespace Test {

class TempFolder
{
public:
    TempFolder() = default;
    ~TempFolder() { Remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Makes /tmp/<prefix>XXXXXX; false when it cannot be made.
    bool Create(const std::string& prefix)
    {
        Remove();
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            return false;
        Path = pattern;
        return true;
    }

    // Removes the folder and its contents, without following links.
    void Remove()
    {
        if (Path.empty())
            return;
        ::nftw(Path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
               FTW_DEPTH | FTW_PHYS);
        Path.clear();
    }

    std::string Path;
};

// An environment variable set (or unset, for nullptr) for one scope, then
// put back as it was, unset included.
class EnvScope
{
public:
    EnvScope(const char* name, const char* value) : Name(name)
    {
        const char* old = ::getenv(name);
        HadOld = old != nullptr;
        if (old)
            Old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvScope()
    {
        if (HadOld)
            ::setenv(Name.c_str(), Old.c_str(), 1);
        else
            ::unsetenv(Name.c_str());
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    std::string Name;
    bool HadOld = false;
    std::string Old;
};

class HomeScope : public EnvScope
{
public:
    explicit HomeScope(const char* value) : EnvScope("HOME", value) {}
};

// HOME in a fresh folder from Enter until Leave (or the end); Leave puts
// HOME back, then removes the folder.
class TempHome
{
public:
    TempHome() = default;
    ~TempHome() { Leave(); }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    bool Enter(const std::string& prefix)
    {
        Leave();
        if (!Folder.Create(prefix))
            return false;
        Home.reset(new HomeScope(Folder.Path.c_str()));
        return true;
    }

    void Leave()
    {
        Home.reset();
        Folder.Remove();
    }

    const std::string& Path() const { return Folder.Path; }

private:
    TempFolder Folder;
    std::unique_ptr<HomeScope> Home;
};

} // namespace Test
} // namespace TAV
