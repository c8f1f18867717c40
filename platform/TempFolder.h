#pragma once
#include <string>

namespace platform {

// The folder to use when neither TEMP nor TMP names one, ending in a path
// delimiter: on Linux TMPDIR, else XDG_RUNTIME_DIR, else /tmp (an empty
// variable counts as unset); on Windows the root of the current drive.
std::string FallbackTempFolder();

// The path delimiter of the platform.
char PathDelimiter();

} // namespace platform
