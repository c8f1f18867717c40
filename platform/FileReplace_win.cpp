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

namespace {

enum class TFound { Nothing, RegularFile, Other };

// What the name itself is: a reparse point (a link, a junction) is opened
// itself, not followed; a device name (NUL, CON, COM1) opens a device whose
// type is not a disk file's. Anything that cannot be told counts as Other.
TFound WhatIsAt(const std::wstring& path) {
    THandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.Valid())
        return GetLastError() == ERROR_FILE_NOT_FOUND ? TFound::Nothing : TFound::Other;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.Get(), &info))
        return TFound::Other;
    constexpr DWORD notPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return info.dwFileAttributes & notPlain ? TFound::Other : TFound::RegularFile;
}

} // namespace

bool ReplaceRegularFile(const std::string& path, std::string_view bytes) {
    const std::wstring target = WideFromUtf8(path);
    if (WhatIsAt(target) == TFound::Other)
        return false;
    const std::wstring::size_type slash = target.find_last_of(L"\\/");
    const std::wstring folder =
        slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    // A short name of our own beside the target, created only when nobody
    // holds it; the folder's permissions apply to it as to any new file.
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder + L".fw" +
               std::to_wstring((GetTickCount() ^ GetCurrentProcessId()) % 100000000u) + L"-" +
               std::to_wstring(attempt) + L".tmp";
        created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    THandle file(created);
    if (!file.Valid())
        return false;
    const bool written = WriteAll(file.Get(), bytes) && file.Close();
    // Without the replace flag the move fails when something took the free
    // name meanwhile; a regular file is looked at again right before.
    const TFound now = written ? WhatIsAt(target) : TFound::Other;
    const bool moved = now != TFound::Other &&
                       MoveFileExW(temp.c_str(), target.c_str(),
                                   now == TFound::RegularFile ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!moved) {
        file.Close();
        DeleteFileW(temp.c_str());
    }
    return moved;
}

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
