/*
 * Checks the two-column text table and how the program picks, switches and fills its texts: column
 * 0 is German and column 1 English, LangIndex turns CurrentLanguage into a column, DefaultLanguage
 * reads the locale variables, and FormatText fills %s places. Tests that change CurrentLanguage or
 * the environment save it first and put it back at the end, because other tests read the same
 * global and variables.
 */
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "platform/UserLanguage.h"
#include "support/FW_Language.h"

TEST(Language, EveryRowHasGermanAndEnglishAndTwoEmptySpareColumns) {
    for (int row = 0; row < ltCount; ++row) {
        SCOPED_TRACE(row);
        // ASSERT ends the test on a null entry before the string checks read through it, and
        // SCOPED_TRACE names the row in any failure.
        ASSERT_NE(LangTexts[row][0], nullptr);
        ASSERT_NE(LangTexts[row][1], nullptr);
        EXPECT_STRNE(LangTexts[row][0], "");
        EXPECT_STRNE(LangTexts[row][1], "");
        EXPECT_STREQ(LangTexts[row][2], "");
        EXPECT_STREQ(LangTexts[row][3], "");
    }
}

TEST(Language, AnyLanguageButGermanReadsTheEnglishColumn) {
    const int saved = CurrentLanguage;
    // Only 0 selects the German column; 2 and -1 fall to English just like 1.
    for (auto [language, index] : {std::pair{0, 0}, {1, 1}, {2, 1}, {-1, 1}}) {
        CurrentLanguage = language;
        EXPECT_EQ(LangIndex(), index) << language;
    }
    CurrentLanguage = 0;
    EXPECT_STREQ(LangText(ltSerial), "Seriennummer");
    CurrentLanguage = 1;
    EXPECT_STREQ(LangText(ltSerial), "Serial");
    CurrentLanguage = saved;
}

TEST(Language, SiteAddressesUseTheReservedExampleDomainAndTheLanguage) {
    EXPECT_STREQ(LangTexts[ltSupportURL][0], "https://support.veyra.example/?lang=de");
    EXPECT_STREQ(LangTexts[ltSupportURL][1], "https://support.veyra.example/?lang=en");
    EXPECT_STREQ(LangTexts[ltFirmwareURL][1], "https://support.veyra.example/firmware?lang=en");
    EXPECT_STREQ(LangTexts[ltMakerURL][0], LangTexts[ltMakerURL][1]);
}

#ifndef _WIN32
// A locale counts as German only when "de" stands alone or is followed by a region, an encoding, a
// modifier or a colon; "dee" does not count. Of a colon list only the first entry is read, so
// "en_GB:de" gives the English value.
TEST(Language, GermanLocalesOfAnyRegionGiveGerman) {
    struct Case {
        const char* locale;
        int primary;
    };
    for (const Case& c : {Case{"de_DE.UTF-8", 7},
                          {"de_AT", 7},
                          {"de_CH.UTF-8@euro", 7},
                          {"de", 7},
                          {"de:en", 7},
                          {"en_US.UTF-8", 9},
                          {"en_GB:de", 9},
                          {"fr_FR", 0},
                          {"C", 0},
                          {"", 0},
                          {"dee", 0}})
        EXPECT_EQ(platform::PrimaryLanguageFromLocale(c.locale), c.primary) << c.locale;
}

// The rows show the order: LC_ALL before LC_MESSAGES before LANG, and LANGUAGE only when the
// chosen locale is not "C". An empty variable counts as unset, and with nothing set the result is
// 1. In the third row LC_ALL en_US.UTF-8 gives 1 although both later variables are German.
TEST(Language, DefaultLanguageFollowsTheEnvironmentInTheCLibrarysOrder) {
    struct Case {
        const char *language, *all, *messages, *lang;
        int expected;
    };
    const Case cases[] = {
        {"", "", "", "de_DE.UTF-8", 0},
        {"", "", "de_AT.UTF-8", "en_US.UTF-8", 0},
        {"", "en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", 1},
        {"de", "", "", "en_US.UTF-8", 0},
        {"de", "", "", "C", 1}, // LANGUAGE counts only with a real locale
        {"", "", "", "", 1},
    };
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[4];
    // had tells an unset variable from an empty one, so the restore below unsets the ones that
    // were missing instead of leaving them set to an empty value.
    bool had[4];
    for (int i = 0; i < 4; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    for (const Case& c : cases) {
        const char* values[] = {c.language, c.all, c.messages, c.lang};
        for (int i = 0; i < 4; ++i)
            ::setenv(names[i], values[i], 1);
        EXPECT_EQ(DefaultLanguage(), c.expected)
            << c.language << "|" << c.all << "|" << c.messages << "|" << c.lang;
    }
    for (int i = 0; i < 4; ++i)
        had[i] ? ::setenv(names[i], saved[i].c_str(), 1) : ::unsetenv(names[i]);
}
#endif

// Values are put in once, left to right: a %s inside a value stays as text, missing values leave
// their place empty, spare values are dropped, and a % with nothing after it is kept.
TEST(Language, PlacesAreFilledLeftToRightInOnePass) {
    struct Case {
        const char* pattern;
        std::initializer_list<std::string> values;
        const char* filled;
    };
    const Case cases[] = {
        // A place inside a value is not a place of the pattern.
        {"<b>%s</b> to <b>%s</b>", {"img %s", "1.05"}, "<b>img %s</b> to <b>1.05</b>"},
        {"%s%s", {"a", "b"}, "ab"},
        {"%s and %s", {"only"}, "only and "},
        {"no place", {"x"}, "no place"},
        {"trailing %", {"x"}, "trailing %"},
        {"%s", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatText(c.pattern, c.values), c.filled) << c.pattern;
}

// The caption names the language in effect, not the one the link switches to.
TEST(Language, TheSwitchTogglesBetweenTheTwoColumnsAndTheLinkNamesTheLanguageInEffect) {
    const int saved = CurrentLanguage;
    CurrentLanguage = 0;
    EXPECT_EQ(LanguageLinkCaption(), "<a>Deutsch</a>");
    SwitchLanguage();
    EXPECT_EQ(CurrentLanguage, 1);
    EXPECT_EQ(LanguageLinkCaption(), "<a>English</a>");
    SwitchLanguage();
    EXPECT_EQ(CurrentLanguage, 0);
    CurrentLanguage = 5; // any other value reads English, and switches to German
    EXPECT_EQ(LanguageLinkCaption(), "<a>English</a>");
    SwitchLanguage();
    EXPECT_EQ(CurrentLanguage, 0);
    CurrentLanguage = saved;
}
