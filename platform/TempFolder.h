#pragma once
#include <string>

namespace platform {

// The folder to use when neither TEMP nor TMP names one, ending in a path
// delimiter.
std::string FallbackTempFolder();

// The path delimiter of the platform.
char PathDelimiter();

} // namespace platform
