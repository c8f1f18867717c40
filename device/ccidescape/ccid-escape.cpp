// Run as root through pkexec for a desktop user's window: lets libccid pass
// the reader maker's escape commands and restarts pcscd, or undoes that. The
// paths are the fixed defaults; nothing is taken from the environment, which
// belongs to the user who started it.
#include <string>
#include <unistd.h>
#include <vector>

#include "device/Device_Backend.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return CcidEscapeHelper(args, InstalledDeviceConfig(), ::geteuid() == 0);
}
