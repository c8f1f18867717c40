#pragma once
#include <string>

namespace platform {

// Creates a new, empty file in Folder whose name starts with Prefix and ends
// in ".tmp", readable and writable by the current user only. The name is not
// guessable and the file is created exclusively, so nothing planted under a
// name beforehand is ever opened. False when no file could be created.
bool CreateTempFile(const std::string& Folder, const std::string& Prefix, std::string& Path);

} // namespace platform
