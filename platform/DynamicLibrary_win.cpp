#include "platform/DynamicLibrary.h"

#include <windows.h>

namespace platform {

bool TDynamicLibrary::Open(const std::string& name) {
    Close();
    handle_ = reinterpret_cast<void*>(LoadLibraryA(name.c_str()));
    return handle_ != nullptr;
}

void TDynamicLibrary::Close() {
    if (handle_)
        FreeLibrary(reinterpret_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

void* TDynamicLibrary::Symbol(const char* name) const {
    return handle_ ? reinterpret_cast<void*>(
                         GetProcAddress(reinterpret_cast<HMODULE>(handle_), name))
                   : nullptr;
}

} // namespace platform
