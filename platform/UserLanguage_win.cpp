#include "platform/UserLanguage.h"

#include <windows.h>

namespace platform {

// Windows never hands the program a POSIX locale, but a value such as
// "de-DE" or one from a POSIX-style environment reads the same way.
int PrimaryLanguageFromLocale(const std::string& locale) {
    const std::string first = locale.substr(0, locale.find(':'));
    const std::string code = first.substr(0, first.find_first_of("_.@-"));
    if (code == "de")
        return LANG_GERMAN;
    if (code == "en")
        return LANG_ENGLISH;
    return 0;
}

int UserPrimaryLanguage() {
    return PRIMARYLANGID(GetUserDefaultUILanguage());
}

} // namespace platform
