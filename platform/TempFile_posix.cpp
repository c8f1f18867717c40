#include "platform/TempFile.h"

#include <stdlib.h>
#include <unistd.h>

namespace platform {

bool CreateTempFile(const std::string& Folder, const std::string& Prefix, std::string& Path) {
    std::string name = Folder + Prefix + "XXXXXX.tmp";
    // mkstemps creates the file with O_EXCL and mode 0600.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        return false;
    ::close(fd);
    Path = name;
    return true;
}

} // namespace platform
