/*
 * Tests reading and editing the text of a CCID driver Info.plist. ReadCcidDriverOptions parses the
 * top-level ifdDriverOptions string, SetCcidDriverOptions flips one bit in it and leaves every
 * other byte as it was, and PlistListedDevices and ReadPlistStrings read string arrays. Most cases
 * wrap a dictionary body with Plist; the larger ones use the Debian libccid file from the test
 * data folder.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include "device/CCID_InfoPlist.h"
#include "tests/common/TestImages.h"

namespace {

std::string DebianPlist() {
    return ReadTextFile(FW_DEVICE_TEST_DATA "/libccid_Info.plist");
}

std::string Plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
           "</dict>\n</plist>\n";
}

} // namespace

TEST(CcidInfoPlist, SettingTheExchangeBitInDebiansFileChangesOnlyItsValue) {
    const std::string original = DebianPlist();
    // Guards against an empty or truncated test data file.
    ASSERT_GT(original.size(), 50000u);
    uint32_t options = 99;
    ASSERT_TRUE(ReadCcidDriverOptions(original, options));
    EXPECT_EQ(options, 0u);

    std::string text = original;
    bool changed = false;
    ASSERT_TRUE(SetCcidDriverOptions(text, CcidExchangeAuthorized, true, changed));
    EXPECT_TRUE(changed);
    ASSERT_EQ(text.size(), original.size());
    const auto at = original.find("<key>ifdDriverOptions</key>\n\t<string>0x0000</string>");
    ASSERT_NE(at, std::string::npos);
    // Points at the last hex digit of "0x0000", the only byte the edit may change: it becomes '1',
    // so the text keeps its length.
    const size_t digit = at + std::string("<key>ifdDriverOptions</key>\n\t<string>0x000").size();
    std::string expected = original;
    expected[digit] = '1';
    EXPECT_EQ(text, expected);
    ASSERT_TRUE(ReadCcidDriverOptions(text, options));
    EXPECT_EQ(options, CcidExchangeAuthorized);

    // Once set, nothing more changes.
    const std::string once = text;
    // A second call on the edited text must report no change and leave it as it is.
    ASSERT_TRUE(SetCcidDriverOptions(text, CcidExchangeAuthorized, true, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(text, once);
}

TEST(CcidInfoPlist, ValueKeepsItsOtherBitsAndNotation) {
    struct Case {
        const char* before;
        bool on;
        const char* after;
    };
    // Other bits, the case of the 0x prefix and of the digits, the width and decimal notation all
    // survive; clearing a bit that is already clear changes nothing.
    for (const Case& c : {Case{"0x0004", true, "0x0005"},
                          {"0x00a0", true, "0x00a1"},
                          {"0X10", true, "0X11"},
                          {"4", true, "5"},
                          {"0x0005", false, "0x0004"},
                          {"0xFFFFFFFE", true, "0xFFFFFFFF"},
                          {"0x0000", false, "0x0000"}}) {
        std::string text = Plist("\t<key>ifdDriverOptions</key>\n\t<string>" +
                                 std::string(c.before) + "</string>\n");
        bool changed = false;
        ASSERT_TRUE(SetCcidDriverOptions(text, CcidExchangeAuthorized, c.on, changed)) << c.before;
        EXPECT_EQ(text, Plist("\t<key>ifdDriverOptions</key>\n\t<string>" + std::string(c.after) +
                              "</string>\n"))
            << c.before;
        EXPECT_EQ(changed, std::string(c.before) != c.after) << c.before;
    }
}

TEST(CcidInfoPlist, OnlyTheRealKeyCountsNotOneInACommentOrAnotherDictionary) {
    const std::string text0 = Plist(
        "\t<!-- <key>ifdDriverOptions</key><string>0x0000</string> -->\n"
        "\t<key>nested</key>\n\t<dict><key>ifdDriverOptions</key><string>0x0000</string></dict>\n"
        "\t<key>ifdDriverOptions</key>\n\t<string>0x0040</string>\n");
    std::string text = text0;
    bool changed = false;
    ASSERT_TRUE(SetCcidDriverOptions(text, CcidExchangeAuthorized, true, changed));
    std::string expected = text0;
    expected.replace(expected.rfind("0x0040"), 6, "0x0041");
    EXPECT_EQ(text, expected);
}

TEST(CcidInfoPlist, MissingKeyIsAddedAsItsOwnLine) {
    std::string text = Plist("\t<key>ifdLogLevel</key>\n\t<string>0x0003</string>\n");
    bool changed = false;
    ASSERT_TRUE(SetCcidDriverOptions(text, CcidExchangeAuthorized, true, changed));
    EXPECT_TRUE(changed);
    // The new key and value are appended as tab-indented lines just before the closing tag of the
    // top dictionary.
    EXPECT_EQ(text, Plist("\t<key>ifdLogLevel</key>\n\t<string>0x0003</string>\n"
                          "\t<key>ifdDriverOptions</key>\n\t<string>0x0001</string>\n"));
    uint32_t options = 0;
    ASSERT_TRUE(ReadCcidDriverOptions(text, options));
    EXPECT_EQ(options, 1u);
}

TEST(CcidInfoPlist, TextsItDoesNotUnderstandAreLeftAlone) {
    for (const std::string& bad : {
             // Each text is refused: empty, not XML, an unterminated comment, non-hex digits, a
             // value over 32 bits, an integer element, an unclosed string and a plist without
             // closing tags. The call must answer false, reset changed to false and leave the text
             // untouched.
             std::string(""),
             std::string("not xml at all"),
             Plist("\t<!-- unterminated <key>ifdDriverOptions</key>\n"),
             Plist("\t<key>ifdDriverOptions</key>\n\t<string>zz</string>\n"),
             Plist("\t<key>ifdDriverOptions</key>\n\t<string>0x123456789</string>\n"),
             Plist("\t<key>ifdDriverOptions</key>\n\t<integer>1</integer>\n"),
             Plist("\t<key>ifdDriverOptions</key>\n\t<string>0x0000\n"),
             std::string("<plist><dict><key>ifdDriverOptions</key><string>0x0</string>"),
         }) {
        std::string text = bad;
        bool changed = true;
        EXPECT_FALSE(SetCcidDriverOptions(text, CcidExchangeAuthorized, true, changed)) << bad;
        EXPECT_FALSE(changed) << bad;
        EXPECT_EQ(text, bad);
    }
}

TEST(CcidInfoPlist, ListedDevicesPairVendorAndProductByPosition) {
    // Vendor and product arrays are paired by index: the Debian file lists 562 pairs, the first
    // being 0x072F with 0x90CC.
    const auto devices = PlistListedDevices(DebianPlist());
    ASSERT_EQ(devices.size(), 562u);
    EXPECT_EQ(devices.front(), std::make_pair(uint16_t(0x072F), uint16_t(0x90CC)));
    EXPECT_NE(std::find(devices.begin(), devices.end(),
                        std::make_pair(uint16_t(0x08E6), uint16_t(0x3437))),
              devices.end());

    std::vector<std::string> name;
    ASSERT_TRUE(ReadPlistStrings(DebianPlist(), "CFBundleName", name));
    EXPECT_EQ(name, std::vector<std::string>{"CCIDCLASSDRIVER"});

    // A bundle for one reader lists it as plain strings.
    EXPECT_EQ(PlistListedDevices(Plist("<key>ifdVendorID</key><string>0x3A5C</string>"
                                       "<key>ifdProductID</key><string>0x5720</string>")),
              (std::vector<std::pair<uint16_t, uint16_t>>{{0x3A5C, 0x5720}}));
}
