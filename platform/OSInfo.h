#pragma once
#include <string>

namespace platform {

// The text that names the running operating system in the log.
std::string DetectOSDescription();

// The processor architecture this build runs as ("i386", "x86_64", ...).
const char* CpuArchitecture();

} // namespace platform
