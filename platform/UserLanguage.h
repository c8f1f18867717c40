#pragma once
#include <string>

namespace platform {

// The primary language identifier of the user's interface language, as
// Windows numbers them (7 German, 9 English, 0 when unknown).
int UserPrimaryLanguage();

// The primary language identifier named by a POSIX locale value such as
// "de_AT.UTF-8" or a LANGUAGE list such as "de:en"; 0 for "C" or empty.
int PrimaryLanguageFromLocale(const std::string& locale);

} // namespace platform
