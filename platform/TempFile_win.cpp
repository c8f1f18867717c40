#include "platform/TempFile.h"

#include <cwchar>
#include <windows.h>

#include "platform/WideText.h"

namespace platform {

bool CreateTempFile(const std::string& Folder, const std::string& Prefix, std::string& Path) {
    wchar_t name[MAX_PATH + 1] = {};
    // Creates the file with a unique name; the user's temporary folder is
    // private to the user.
    if (!GetTempFileNameW(WideFromUtf8(Folder).c_str(), WideFromUtf8(Prefix).c_str(), 0, name))
        return false;
    Path = Utf8FromWide(name, wcslen(name));
    return true;
}

} // namespace platform
