/*
 * Finds the executable through the /proc/self/exe link, or returns empty on error.
 */
#include "platform/ProgramFile.h"

#include <filesystem>

namespace platform {

std::string ProgramFilePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string ProgramFolder() {
    const std::string path = ProgramFilePath();
    // With no delimiter, npos+1 wraps to 0 and gives an empty folder.
    return path.substr(0, path.find_last_of('/') + 1);
}

} // namespace platform
