#include <cstdlib>
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/UserLanguage.h"
#include "support/FW_Language.h"

// Wine derives the user's interface language from LANG and LC_ALL, which
// the test's ctest entries set; FWTEST_WINE_LANGUAGE holds the primary
// language they name.
TEST(UserLanguageWin, TheInterfaceLanguageChoosesTheColumn) {
    const char* expected = std::getenv("FWTEST_WINE_LANGUAGE");
    if (!GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") || !expected)
        GTEST_SKIP() << "the user's language is only set from outside under Wine";
    const int primary = std::atoi(expected);
    EXPECT_EQ(platform::UserPrimaryLanguage(), primary);
    EXPECT_EQ(DefaultLanguage(), primary == LANG_GERMAN ? 0 : 1);
}

TEST(UserLanguageWin, LocaleNamesReadAsOnOtherSystems) {
    struct Case {
        const char* locale;
        int primary;
    };
    for (const Case& c :
         {Case{"de-DE", 7}, {"de_AT.UTF-8", 7}, {"en-US", 9}, {"fr-FR", 0}, {"", 0}})
        EXPECT_EQ(platform::PrimaryLanguageFromLocale(c.locale), c.primary) << c.locale;
}
