#include "platform/ProgramFile.h"

#include <vector>
#include <windows.h>

namespace platform {

std::string ProgramFilePath() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    const std::string path = ProgramFilePath();
    return path.substr(0, path.find_last_of("\\/") + 1);
}

} // namespace platform
