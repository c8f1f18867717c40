#pragma once
#include <string>

namespace platform {

// Creates a new, empty file in Folder whose name starts with Prefix and ends
// in ".tmp", readable and writable by the current user only. The file is
// created exclusively, so nothing planted under a name beforehand is ever
// opened (on POSIX the name is also unpredictable; on Windows it lies in the
// user's own temporary folder). False when no file could be created.
bool CreateTempFile(const std::string& Folder, const std::string& Prefix, std::string& Path);

} // namespace platform
