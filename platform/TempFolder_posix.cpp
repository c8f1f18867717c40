#include "platform/TempFolder.h"

#include "platform/Environment.h"

namespace platform {

std::string FallbackTempFolder() {
    // The user's private runtime folder before the shared /tmp, where a
    // file of the same name may belong to someone else.
    std::string folder = GetEnv("TMPDIR");
    if (folder.empty())
        folder = GetEnv("XDG_RUNTIME_DIR");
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
