/*
 * Lists the entry names of a folder through opendir and readdir, dropping "." and "..". A folder
 * that cannot be opened gives an empty list.
 */
#include "FileTestSupport.h"

#include <dirent.h>

namespace TAV {
namespace Test {

std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

} // namespace Test
} // namespace TAV
