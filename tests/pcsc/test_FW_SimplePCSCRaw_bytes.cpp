/*
 * Checks the byte and code helpers declared alongside TPCSCRaw: building control codes, parsing
 * hex text, slicing and joining byte arrays, and splitting the service's zero-separated reader
 * lists.
 */
#include <gtest/gtest.h>

#include "pcsc/FW_SimplePCSCRaw.h"

TEST(ControlCodes, SmartCardDeviceTypeBufferedAnyAccess) {
    // Codes follow device type << 16 | access << 14 | function << 2 | method: 3500 * 4 = 0x36B0,
    // added to 0x310000, gives 0x003136B0, and CtlCode(1, 2, 3, 3) is 0x10000 + 0xC000 + 8 + 3 =
    // 0x0001C00B.
    EXPECT_EQ(SCardCtlCode(3500), 0x003136B0u);
    EXPECT_EQ(SCardCtlCode(2049), 0x00312004u);
    EXPECT_EQ(CtlCode(0x22, 0x602, 0, 0), 0x00221808u);
    EXPECT_EQ(CtlCode(1, 2, 3, 3), 0x0001C00Bu);
}

TEST(HexToBytes, KeepsOnlyHexDigitsAndPadsAnOddCount) {
    struct Case {
        const char* hex;
        TBytes bytes;
    };
    // Anything that is not a hex digit is skipped, and an odd count gets a leading zero:
    // "ab:cd-eg" keeps a, b, c, d, e, five digits, read as 0A BC DE.
    for (const Case& c : {Case{"FF 70 3A5C 01 03", {0xFF, 0x70, 0x3A, 0x5C, 0x01, 0x03}},
                          {"A3 03", {0xA3, 0x03}},
                          {"E0 FE 00 00 00", {0xE0, 0xFE, 0x00, 0x00, 0x00}},
                          {"ABC", {0x0A, 0xBC}},
                          {"ab:cd-eg", {0x0A, 0xBC, 0xDE}},
                          {"xyz", {}},
                          {"", {}}})
        EXPECT_EQ(HexToBytes(c.hex), c.bytes) << c.hex;
}

TEST(HexDigitValue, DigitsAndLettersOfEitherCase) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    // 255 marks a non-digit; the cases include the characters just outside each digit and letter
    // range.
    for (char c : {'G', 'g', ' ', '\0', '/', ':', '@', '`'})
        EXPECT_EQ(HexDigitValue(c), 255) << int(c);
}

TEST(ByteArrays, CopyConcatFillAndString) {
    const TBytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(CopyBytes(ten, 8, 5), (TBytes{8, 9}));
    // Out-of-range arguments are clipped rather than rejected: a negative start begins at 0, a
    // count past the end stops there, a start at the end or a count of zero or less gives an empty
    // array, and 0x7FFFFFFF as count still yields the rest of the array.
    EXPECT_EQ(CopyBytes(ten, -3, 2), (TBytes{0, 1}));
    EXPECT_EQ(CopyBytes(ten, 10, 1), TBytes{});
    EXPECT_EQ(CopyBytes(ten, 2, 0), TBytes{});
    EXPECT_EQ(CopyBytes(ten, 2, -1), TBytes{});
    EXPECT_EQ(CopyBytes(ten, 3, 3), (TBytes{3, 4, 5}));
    EXPECT_EQ(CopyBytes(ten, 1, 0x7FFFFFFF), TBytes(ten.begin() + 1, ten.end()));
    EXPECT_EQ(ConcatBytes({1, 2}, {3}), (TBytes{1, 2, 3}));
    EXPECT_EQ(ConcatBytes({}, {}), TBytes{});
    EXPECT_EQ(FillBytes(3, 0xFF), (TBytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(FillBytes(-1, 0xFF), TBytes{});
    EXPECT_EQ(BytesToString({'Q', 0, 0xE4}), std::string("Q\0\xE4", 3));
}

TEST(MultiString, NamesBetweenZerosOnlyWhenProperlyEnded) {
    struct Case {
        std::string buffer;
        bool result;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {std::string("A\0B\0\0", 5), true, {"A", "B"}},
        {std::string("A\0", 2), false, {}},
        {std::string("\0", 1), true, {}},
        {std::string("A", 1), false, {}},
        {std::string("\0\0", 2), true, {}},
        {std::string("Reader one\0\0\0", 13), true, {"Reader one"}},
        {std::string("A\0B\0", 4), false, {}},
    };
    // The list is preset with a stale entry to show it is cleared on every call, whether the
    // buffer parses or not.
    for (const Case& c : cases) {
        std::vector<std::string> list = {"stale"};
        // A buffer is accepted when it ends in a double zero or is a lone zero; "A\0B\0" lacks the
        // final terminator and yields false with nothing kept, while extra trailing zeros are
        // accepted.
        EXPECT_EQ(MultiStringToList(c.buffer.data(), static_cast<int>(c.buffer.size()), &list),
                  c.result);
        EXPECT_EQ(list, c.names);
    }
    std::vector<std::string> list = {"stale"};
    // A null buffer counts as an empty list, while a null output list makes the call fail.
    EXPECT_TRUE(MultiStringToList(nullptr, 5, &list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(MultiStringToList("A\0\0", 3, nullptr));
}
