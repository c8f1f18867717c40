#include "platform/ShutdownInhibitor.h"

#include <windows.h>

namespace platform {

bool TShutdownInhibitor::Take(const std::string&, const std::string&, std::string& Error) {
    if (held_)
        return true;
    // Sleep is kept away for this thread's request; a shut-down asks the
    // windows first, and the window answers it.
    if (!SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED)) {
        Error = "SetThreadExecutionState failed";
        return false;
    }
    held_ = true;
    return true;
}

void TShutdownInhibitor::Release() {
    if (held_)
        SetThreadExecutionState(ES_CONTINUOUS);
    held_ = false;
}

} // namespace platform
