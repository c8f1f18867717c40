/*
 * Implements TDynamicLibrary over dlopen, dlsym and dlclose; handle_ stays null while nothing is
 * open.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

bool TDynamicLibrary::Open(const std::string& name) {
    Close();
    // RTLD_NOW makes unresolved symbols fail the load here rather than at a first call.
    handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
}

void TDynamicLibrary::Close() {
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
}

void* TDynamicLibrary::Symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

} // namespace platform
