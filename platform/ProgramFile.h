#pragma once
#include <string>

namespace platform {

// The full path of the running program's own executable file.
std::string ProgramFilePath();

// The folder of the executable, ending in a path delimiter.
std::string ProgramFolder();

} // namespace platform
