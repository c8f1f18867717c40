/*
 * On Windows, CurrentUserSid supplies the SID that CreatePrivateFolder builds into a security
 * descriptor, and each CreateDirectoryW attempt applies that descriptor to the new folder.
 * WriteNewFile creates a file that must not exist yet and writes it in chunks, deleting it again
 * on failure.
 */
#include "platform/PrivateFiles.h"

#include <algorithm>
#include <random>
#include <windows.h>

#include <sddl.h>

#include "platform/OwnedHandle.h"
#include "platform/WideText.h"

namespace platform {

namespace {

// The SID of the user the process runs as, in its string form.
bool CurrentUserSid(std::string& Sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    THandle tokenHandle(token);
    DWORD size = 0;
    // With no buffer, the call only reports the size needed; a size of zero means it failed
    // outright.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return false;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return false;
    char* text = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return false;
    Sid = text;
    LocalFree(text);
    return true;
}

} // namespace

std::string SystemTempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    // When the path fits, the result counts characters without the terminator; a larger number is
    // the size needed and is taken here as failure.
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::string folder = n > 0 && n <= MAX_PATH ? Utf8FromWide(buffer, n) : std::string();
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
        folder += '\\';
    return folder;
}

bool CreatePrivateFolder(const std::string& Parent, std::string& Folder) {
    std::string sid;
    if (!CurrentUserSid(sid))
        return false;
    // Protected from the parent's entries: full control for the system, the
    // administrators and this user, nothing for anyone else.
    const std::string sddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + sid + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::string parent = Parent;
    if (!parent.empty() && parent.back() != '\\' && parent.back() != '/')
        parent += '\\';
    std::random_device random;
    bool made = false;
    // Only a taken name earns another try, at most 100 in all; any other error ends the loop with
    // made still false.
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        char name[32];
        // Eight hex digits from one random_device draw, so 0x1A2B gives fwupdate-00001A2B.
        wsprintfA(name, "fwupdate-%08lX", static_cast<unsigned long>(random()));
        const std::string path = parent + name;
        // Fails when the name is taken, so nobody else's folder is ever used.
        if (CreateDirectoryW(WideFromUtf8(path).c_str(), &attributes)) {
            Folder = path + '\\';
            made = true;
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    LocalFree(descriptor);
    return made;
}

bool WriteNewFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    bool ok = true;
    {
        // Share mode 0 keeps others from opening the file while it is written; the handle closes
        // at the end of this block, before any delete.
        THandle file(CreateFileW(WideFromUtf8(Path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.Get() == INVALID_HANDLE_VALUE)
            return false;
        size_t done = 0;
        while (ok && done < Bytes.size()) {
            // A cap of 1 MiB per call keeps each count within a DWORD.
            const DWORD chunk =
                static_cast<DWORD>(std::min<size_t>(Bytes.size() - done, size_t(1) << 20));
            DWORD written = 0;
            // A write of zero bytes counts as failure, so the loop cannot spin without making
            // progress.
            ok =
                WriteFile(file.Get(), Bytes.data() + done, chunk, &written, nullptr) && written > 0;
            done += written;
        }
    }
    if (!ok)
        DeleteFileW(WideFromUtf8(Path).c_str());
    return ok;
}

} // namespace platform
