/*
 * Gathers the system's description for a log: the os-release PRETTY_NAME, the uname fields and the
 * host name, each left empty when its source fails.
 */
#include "platform/OSInfo.h"

#include <fstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

namespace {

// PRETTY_NAME of os-release(5), with its shell quoting removed.
std::string PrettyName() {
    // The first file holding a PRETTY_NAME line wins; a file that cannot be opened yields no
    // lines, and the next one is tried.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0)
                continue;
            // 12 is the length of "PRETTY_NAME=", so PRETTY_NAME="Example 1" gives Example 1 once
            // the quotes come off.
            std::string value = line.substr(12);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

} // namespace

TUnixSystemReadings ReadUnixSystem() {
    TUnixSystemReadings r;
    r.PrettyName = PrettyName();
    utsname names{};
    if (::uname(&names) == 0) {
        r.UnameOk = true;
        r.SysName = names.sysname;
        r.Release = names.release;
        r.Machine = names.machine;
    }
    return r;
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace platform
