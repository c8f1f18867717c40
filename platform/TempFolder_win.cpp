#include "platform/TempFolder.h"

namespace platform {

// Without TEMP and TMP the file lies in the root of the current drive.
std::string FallbackTempFolder() {
    return "\\";
}

char PathDelimiter() {
    return '\\';
}

} // namespace platform
