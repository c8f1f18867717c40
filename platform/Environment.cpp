#include "platform/Environment.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "platform/WideText.h"
#endif

namespace platform {

#ifdef _WIN32
// The C runtime's getenv gives the ANSI code page's bytes, which cannot hold
// every folder name; the wide value is converted to UTF-8 instead.
std::string GetEnv(const char* name) {
    const std::wstring wideName = WideFromUtf8(name);
    for (DWORD size = 256;;) {
        std::wstring value(size, L'\0');
        const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
        if (n == 0)
            return {};
        if (n < size)
            return Utf8FromWide(value.data(), n);
        size = n; // the length needed, its terminator included
    }
}
#else
std::string GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}
#endif

} // namespace platform
