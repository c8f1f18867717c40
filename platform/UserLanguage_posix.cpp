#include "platform/UserLanguage.h"

#include "platform/Environment.h"

namespace platform {

int PrimaryLanguageFromLocale(const std::string& locale) {
    // LANGUAGE may list several; the first one is the user's choice.
    const std::string first = locale.substr(0, locale.find(':'));
    const std::string code = first.substr(0, first.find_first_of("_.@-"));
    if (code == "de")
        return 7;
    if (code == "en")
        return 9;
    return 0;
}

int UserPrimaryLanguage() {
    // The order in which the C library looks them up for messages; LANGUAGE
    // counts only with a real locale set.
    const std::string all = GetEnv("LC_ALL");
    const std::string messages = GetEnv("LC_MESSAGES");
    const std::string lang = GetEnv("LANG");
    const std::string effective = !all.empty() ? all : !messages.empty() ? messages : lang;
    const std::string language = GetEnv("LANGUAGE");
    if (!language.empty() && !effective.empty() && effective != "C" && effective != "POSIX")
        return PrimaryLanguageFromLocale(language);
    return PrimaryLanguageFromLocale(effective);
}

} // namespace platform
