#include "platform/FileReplace.h"

#include <windows.h>

#include "platform/OwnedHandle.h"
#include "platform/WideText.h"

namespace platform {

namespace {

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace

namespace {

bool IdentityOf(HANDLE file, TFileIdentity& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info))
        return false;
    id = {info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

} // namespace

bool ReplaceFileContents(const std::string& path, std::string_view bytes) {
    TFileIdentity made;
    return ReplaceFileContents(path, bytes, made);
}

bool AppendToOwnFile(const std::string& path, const TFileIdentity& made, std::string_view bytes) {
    // A reparse point (a link) is opened itself, not followed, and then
    // refused by its identity.
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    TFileIdentity id;
    DWORD written = 0;
    const bool ok =
        IdentityOf(file, id) && id == made &&
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    return ok;
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, TFileIdentity& made) {
    const std::string::size_type slash = path.find_last_of("\\/");
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    // GetTempFileNameW creates the file, with a name nobody else holds, in
    // the same folder, so the rename below stays on one volume.
    const std::wstring wideFolder = WideFromUtf8(folder);
    wchar_t temp[MAX_PATH + 1] = {};
    if (wideFolder.size() > MAX_PATH - 14 || !GetTempFileNameW(wideFolder.c_str(), L"fwu", 0, temp))
        return false;
    THandle file(CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    const bool written =
        file.Valid() && WriteAll(file.Get(), bytes) && IdentityOf(file.Get(), made) && file.Close();
    if (!written || !MoveFileExW(temp, WideFromUtf8(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        file.Close();
        DeleteFileW(temp);
        return false;
    }
    return true;
}

bool OwnedByAnotherUser(const std::string&) {
    return false;
}

std::string CurrentUserId() {
    return {};
}

} // namespace platform
