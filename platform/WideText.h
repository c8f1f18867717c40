#pragma once
// Windows only: the core keeps text as UTF-8 and talks to Windows through
// its wide (UTF-16) functions, so names outside the ANSI code page survive.
#ifdef _WIN32
#include <string>

namespace platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(const std::string& Text);
std::string Utf8FromWide(const wchar_t* Text, size_t Length);
std::string Utf8FromWide(const std::wstring& Text);

} // namespace platform
#endif
