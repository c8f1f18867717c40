#pragma once
#include <string>
#include <string_view>

namespace platform {

// Replaces the file at path with exactly these bytes. The new contents are
// written to a fresh file of our own beside it and then renamed over the old
// name, so a link planted at the path is replaced, never followed, and a
// reader never sees a half-written file. False when anything fails; the file
// at path is then left as it was.
bool ReplaceFileContents(const std::string& path, std::string_view bytes);

} // namespace platform
