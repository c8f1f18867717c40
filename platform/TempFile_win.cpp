#include "platform/TempFile.h"

#include <windows.h>

namespace platform {

bool CreateTempFile(const std::string& Folder, const std::string& Prefix, std::string& Path) {
    char name[MAX_PATH + 1] = {};
    // Creates the file with a unique name; the user's temporary folder is
    // private to the user.
    if (!GetTempFileNameA(Folder.c_str(), Prefix.c_str(), 0, name))
        return false;
    Path = name;
    return true;
}

} // namespace platform
