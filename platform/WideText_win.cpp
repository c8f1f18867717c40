/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page functions in two passes: the first
 * call, given no buffer, returns the needed length, and the second fills a string of exactly that
 * size.
 */
#include "platform/WideText.h"

#include <windows.h>

namespace platform {

std::wstring WideFromUtf8(const std::string& Text) {
    if (Text.empty())
        return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    // A failed measure yields an empty string, as empty input does, so callers cannot tell the two
    // apart.
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), wide.data(),
                        length);
    return wide;
}

std::string Utf8FromWide(const wchar_t* Text, size_t Length) {
    if (Length == 0)
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(Length), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(Length), text.data(), length, nullptr,
                        nullptr);
    return text;
}

std::string Utf8FromWide(const std::wstring& Text) {
    return Utf8FromWide(Text.data(), Text.size());
}

} // namespace platform
