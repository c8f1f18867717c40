#include "platform/FileReplace.h"

#include <windows.h>

namespace platform {

bool ReplaceFileContents(const std::string& path, std::string_view bytes) {
    char folder[MAX_PATH + 1] = {};
    char temp[MAX_PATH + 1] = {};
    const std::string::size_type slash = path.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    if (dir.size() > MAX_PATH)
        return false;
    dir.copy(folder, dir.size());
    if (!GetTempFileNameA(folder, "fwu", 0, temp))
        return false;
    HANDLE file = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileA(temp);
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                              nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    if (!ok || !MoveFileExA(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temp);
        return false;
    }
    return true;
}

} // namespace platform
