#include "platform/UserLanguage.h"

#include <windows.h>

namespace platform {

int PrimaryLanguageFromLocale(const std::string&) { return 0; }

int UserPrimaryLanguage() { return GetUserDefaultUILanguage() & 0xFF; }

} // namespace platform
