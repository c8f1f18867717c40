#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class TReadFileResult {
    Read,       // Bytes holds the whole file
    Missing,    // no file of that name
    NotOpened,  // refused, in use by a writer, or not a plain file
    WrongSize,  // outside the sizes asked for; nothing was read
    ReadFailed, // opened, but its bytes could not all be read
};

// Reads a whole plain file of MinSize to MaxSize bytes. The name is opened
// first and every question is asked of what was opened, so a name swapped
// meanwhile for a pipe or a device cannot make the read block: on POSIX the
// open does not wait and the opened descriptor must be a regular file; on
// Windows the file is opened for reading with other writers refused.
TReadFileResult ReadWholeFile(const std::string& Path, uint64_t MinSize, uint64_t MaxSize,
                              std::vector<uint8_t>& Bytes);

} // namespace platform
