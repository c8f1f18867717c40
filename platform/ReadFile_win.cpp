/*
 * Opens the file with other writers refused, checks that the handle is a disk file within the size
 * bounds, then reads it all into a fresh vector that replaces Bytes only on success.
 */
#include "platform/ReadFile.h"

#include <windows.h>

#include "platform/OwnedHandle.h"
#include "platform/WideText.h"

namespace platform {

TReadFileResult ReadWholeFile(const std::string& Path, uint64_t MinSize, uint64_t MaxSize,
                              std::vector<uint8_t>& Bytes) {
    // Share read only: a program that has the image open for writing makes
    // the open fail, and none can start writing while it is read.
    THandle file(CreateFileW(WideFromUtf8(Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? TReadFileResult::Missing
                   : TReadFileResult::NotOpened;
    }
    // Pipes and character devices report another type and are refused before any read.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK)
        return TReadFileResult::NotOpened;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0)
        return TReadFileResult::ReadFailed;
    const uint64_t count = static_cast<uint64_t>(size.QuadPart);
    if (count < MinSize || count > MaxSize)
        return TReadFileResult::WrongSize;
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t left = bytes.size() - done;
        // One call reads at most 0x40000000 bytes, which fits a DWORD, so a larger file takes
        // several calls.
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD read = 0;
        // Zero bytes read means the file ended early, which fails the read.
        if (!ReadFile(file.Get(), bytes.data() + done, chunk, &read, nullptr) || read == 0)
            return TReadFileResult::ReadFailed;
        done += read;
    }
    Bytes = std::move(bytes);
    return TReadFileResult::Read;
}

} // namespace platform
