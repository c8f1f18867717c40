#pragma once
#include <string>

namespace platform {

// The value of an environment variable; empty when it is not set.
std::string GetEnv(const char* name);

} // namespace platform
