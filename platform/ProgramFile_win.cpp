/*
 * Finds the executable through GetModuleFileNameW and derives its folder.
 */
#include "platform/ProgramFile.h"

#include <vector>
#include <windows.h>

#include "platform/WideText.h"

namespace platform {

std::string ProgramFilePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // A result that fills the whole buffer may be cut short, so the buffer doubles, from 260
        // to 520 and on, and the call repeats.
        if (n < buffer.size())
            return Utf8FromWide(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    const std::string path = ProgramFilePath();
    return path.substr(0, path.find_last_of("\\/") + 1);
}

} // namespace platform
