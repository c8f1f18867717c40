/*
 * Converts between the program's UTF-8 names and std::filesystem paths by reinterpreting the bytes
 * as char8_t, and opens files by UTF-8 name: on Windows through the wide _wfopen, elsewhere fopen
 * takes it unchanged.
 */
#include "platform/Utf8Path.h"

#ifdef _WIN32
#include "platform/WideText.h"
#endif

namespace platform {

std::filesystem::path PathFromUtf8(const std::string& Name) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(Name.data()), Name.size()));
}

std::string Utf8FromPath(const std::filesystem::path& Path) {
    const std::u8string text = Path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::FILE* OpenFile(const std::string& Name, const char* Mode) {
#ifdef _WIN32
    return _wfopen(WideFromUtf8(Name).c_str(), WideFromUtf8(Mode).c_str());
#else
    return std::fopen(Name.c_str(), Mode);
#endif
}

} // namespace platform
