#include "platform/TempFolder.h"

#include "platform/Environment.h"

namespace platform {

std::string FallbackTempFolder() {
    std::string folder = GetEnv("TMPDIR");
    if (folder.empty())
        folder = "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

char PathDelimiter() {
    return '/';
}

} // namespace platform
