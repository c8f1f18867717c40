#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The system's temporary folder, ending in a path delimiter.
std::string SystemTempFolder();

// Creates a new folder with an unpredictable name inside Parent that only
// the current user, the administrators and the system can write to; Folder
// receives its path ending in a path delimiter. False when none could be
// made.
bool CreatePrivateFolder(const std::string& Parent, std::string& Folder);

// Creates Path, which must not exist yet, with exactly these bytes;
// executable by its owner. A file left half-written is deleted. False when
// the file existed or anything failed.
bool WriteNewFile(const std::string& Path, const std::vector<uint8_t>& Bytes);

} // namespace platform
