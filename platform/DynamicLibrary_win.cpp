#include "platform/DynamicLibrary.h"

#include <windows.h>

#include "platform/WideText.h"

namespace platform {

namespace {

HMODULE LoadByName(const std::string& name) {
    const std::wstring wide = WideFromUtf8(name);
    // A bare name is looked for in the program's folder and the system
    // folders only: the current folder and PATH are not ours, and the program
    // runs with administrator rights.
    if (name.find_first_of("\\/") == std::string::npos) {
        if (HMODULE module =
                LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
            return module;
        // Windows 7 without its loader update refuses the flag; only then
        // does the classic search order apply.
        if (GetLastError() != ERROR_INVALID_PARAMETER)
            return nullptr;
    }
    return LoadLibraryW(wide.c_str());
}

} // namespace

bool TDynamicLibrary::Open(const std::string& name) {
    Close();
    handle_ = reinterpret_cast<void*>(LoadByName(name));
    return handle_ != nullptr;
}

void TDynamicLibrary::Close() {
    if (handle_)
        FreeLibrary(reinterpret_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

void* TDynamicLibrary::Symbol(const char* name) const {
    return handle_
               ? reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name))
               : nullptr;
}

} // namespace platform
