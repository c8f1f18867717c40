#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ui/FW_LabelText.h"

namespace {

struct TTok {
    TTokenKind Kind;
    std::string Text;
    TColor Color = 0;
    bool operator==(const TTok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TTok& t) {
    return os << "{" << t.Kind << ", \"" << t.Text << "\", 0x" << std::hex << t.Color << std::dec
              << "}";
}

std::vector<TTok> Tokens(const std::string& text) {
    std::vector<TTok> out;
    size_t pos = 0;
    TToken token;
    while (true) {
        const size_t before = pos;
        if (!GetNextToken(text, pos, token)) {
            EXPECT_EQ(token.Kind, tkNone);
            break;
        }
        EXPECT_GT(pos, before) << "no progress in \"" << text << "\"";
        if (pos <= before)
            break;
        // Only words carry their text; other kinds keep what the machine
        // read but nobody uses it.
        out.push_back({token.Kind, token.Kind == tkWord ? token.Text : "", token.Color});
    }
    return out;
}

struct TTokenCase {
    const char* Caption;
    std::vector<TTok> Expected;
};

TEST(LabelTokenizer, TokensOfCaptions) {
    const TTokenCase cases[] = {
        {"a  b", {{tkWord, "a"}, {tkBlank, ""}, {tkWord, "b"}}},
        {"a\tb", {{tkWord, "a"}, {tkBlank, ""}, {tkWord, "b"}}},
        {"<b>one</b>two", {{tkBoldOn, ""}, {tkWord, "one"}, {tkBoldOff, ""}, {tkWord, "two"}}},
        {"<i></i><u></u><s></s><a></a></c>",
         {{tkItalicOn, ""},
          {tkItalicOff, ""},
          {tkUnderlineOn, ""},
          {tkUnderlineOff, ""},
          {tkStrikeOn, ""},
          {tkStrikeOff, ""},
          {tkLinkOn, ""},
          {tkLinkOff, ""},
          {tkColorOff, ""}}},
        // Blanks may stand anywhere inside a tag, letters in either case.
        {"< B >< / I ><Br><b r>",
         {{tkBoldOn, ""}, {tkItalicOff, ""}, {tkBreak, ""}, {tkBreak, ""}}},
        {"x<br>y", {{tkWord, "x"}, {tkBreak, ""}, {tkWord, "y"}}},
        // ">" outside a tag is ordinary; so are control characters.
        {"a>b c\x01", {{tkWord, "a>b"}, {tkBlank, ""}, {tkWord, "c\x01"}}},
        // Broken tags: their characters start a word when an ordinary
        // character follows, and are dropped before a blank, "<" or the end.
        {"<x>", {{tkWord, "<x>"}}},
        {"</x>", {{tkWord, "</x>"}}},
        {"ab <b", {{tkWord, "ab"}, {tkBlank, ""}}},
        {"<bx y", {{tkBlank, ""}, {tkWord, "y"}}},
        {"<bxy", {{tkWord, "<bxy"}}},
        {"<brr>", {{tkWord, "<brr>"}}},
        {"<c:$12g>x", {{tkWord, "<c:$12g>x"}}},
        {"q<z<b>", {{tkWord, "q"}, {tkWord, "<z"}, {tkBoldOn, ""}}},
        // Colours: the token after the value's ">" carries it.
        {"x<c:$0000FF>red</c> y",
         {{tkWord, "x"},
          {tkColorOn, "", 0x0000FF},
          {tkWord, "red"},
          {tkColorOff, ""},
          {tkBlank, ""},
          {tkWord, "y"}}},
        {"<c:255>a", {{tkColorOn, "", 0x0000FF}, {tkWord, "a"}}},
        {"<c:clRed>a", {{tkColorOn, "", 0x0000FF}, {tkWord, "a"}}},
        {"< C : $ff >a", {{tkColorOn, "", 0x0000FF}, {tkWord, "a"}}},
        {"<c:CLBLUE >a", {{tkColorOn, "", 0xFF0000}, {tkWord, "a"}}},
        // A value that does not convert leaves an empty word.
        {"<c:$1234567>a", {{tkWord, ""}, {tkWord, "a"}}},
        {"<c:clnothing>a", {{tkWord, ""}, {tkWord, "a"}}},
        {"<c:123456789>a", {{tkWord, ""}, {tkWord, "a"}}},
        {"<c:$>a", {{tkWord, ""}, {tkWord, "a"}}},
        // UTF-8 passes through whole; letters beyond ASCII are no tag letters.
        {"Gr\xC3\xB6\xC3\x9F"
         "e <b>\xC3\xA4</b>",
         {{tkWord, "Gr\xC3\xB6\xC3\x9F"
                   "e"},
          {tkBlank, ""},
          {tkBoldOn, ""},
          {tkWord, "\xC3\xA4"},
          {tkBoldOff, ""}}},
        {"<\xE2\x82\xAC>", {{tkWord, "<\xE2\x82\xAC>"}}},
        {"", {}},
    };
    for (const TTokenCase& c : cases)
        EXPECT_EQ(Tokens(c.Caption), c.Expected) << "caption \"" << c.Caption << "\"";
}

TEST(LabelTokenizer, WordEndsBeforeTheCharacterThatEndsIt) {
    const std::string text = "ab<i>";
    size_t pos = 0;
    TToken token;
    ASSERT_TRUE(GetNextToken(text, pos, token));
    EXPECT_EQ(token.Text, "ab");
    EXPECT_EQ(pos, 2u); // the "<" is read by the next call
    ASSERT_TRUE(GetNextToken(text, pos, token));
    EXPECT_EQ(token.Kind, tkItalicOn);
    EXPECT_EQ(pos, text.size());
    EXPECT_FALSE(GetNextToken(text, pos, token));
}

struct TColorCase {
    TColorValueKind Kind;
    const char* Value;
    bool Ok;
    TColor Color;
};

TEST(LabelColors, ValuesConvertOrFail) {
    const TColorCase cases[] = {
        {cvHex, "FF0000", true, 0xFF0000},
        {cvHex, "0000ff", true, 0x0000FF},
        {cvHex, "F", true, 0x00000F},
        {cvHex, "123", true, 0x000123},
        {cvHex, "12345", true, 0x012345},
        {cvHex, "1234567", false, 0},
        {cvHex, "", false, 0},
        {cvDecimal, "255", true, 0x0000FF},
        {cvDecimal, "16777216", true, 0x000000}, // only the low 24 bits count
        {cvDecimal, "99999999", true, 0xF5E0FF},
        {cvDecimal, "123456789", false, 0},
        {cvName, "clRed", true, 0x0000FF},
        {cvName, "CLMONEYGREEN", true, 0xC0DCC0},
        {cvName, "clskyblue", true, 0xF0CAA6},
        {cvName, "clmedgray", true, 0xA4A0A0},
        {cvName, "clnothing", false, 0},
        {cvName, "cl", false, 0},
    };
    for (const TColorCase& c : cases) {
        TColor color = 0xABCDEF;
        EXPECT_EQ(ColorFromValue(c.Kind, c.Value, color), c.Ok) << c.Value;
        EXPECT_EQ(color, c.Ok ? c.Color : 0xABCDEF) << c.Value;
    }
}

struct TW {
    std::string Text;
    TFontStyles Style = 0;
    int32_t Link = 0;
    TColor Color = 0;
    bool Break = false;
    bool operator==(const TW&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TW& w) {
    return os << "{\"" << w.Text << "\", style " << int(w.Style) << ", link " << w.Link << ", 0x"
              << std::hex << w.Color << std::dec << (w.Break ? ", break" : "") << "}";
}

constexpr TColor Base = 0x123456;

std::vector<TW> Parsed(const std::string& caption, TFontStyles baseStyle = 0) {
    std::vector<TLabelWord> words;
    SplitWords(caption, baseStyle, Base, words);
    CollapseBlanks(words);
    std::vector<TW> out;
    for (const TLabelWord& w : words)
        out.push_back({w.Text, w.Info.Style, w.Info.LinkIndex, w.Info.Color, w.Info.LineBreak});
    return out;
}

struct TWordsCase {
    const char* Caption;
    TFontStyles BaseStyle;
    std::vector<TW> Expected;
};

TEST(LabelWords, CaptionsSplitIntoStyledWords) {
    const TWordsCase cases[] = {
        {"a  b", 0, {{"a", 0, 0, Base}, {" ", 0, 0, Base}, {"b", 0, 0, Base}}},
        // The tag between the blanks leaves one blank, in the style before it.
        {"a <b> b", 0, {{"a", 0, 0, Base}, {" ", 0, 0, Base}, {"b", fsBold, 0, Base}}},
        {"<b>one</b>two", 0, {{"one", fsBold, 0, Base}, {"two", 0, 0, Base}}},
        // Tags do not nest or count; "</b>" clears a bold base as well.
        {"<i>a</b>b<b><b>c</b>d",
         fsBold,
         {{"a", fsBold | fsItalic, 0, Base},
          {"b", fsItalic, 0, Base},
          {"c", fsBold | fsItalic, 0, Base},
          {"d", fsItalic, 0, Base}}},
        {"<u><s>x", 0, {{"x", fsUnderline | fsStrikeOut, 0, Base}}},
        {"x<c:$0000FF>red</c> y",
         0,
         {{"x", 0, 0, Base}, {"red", 0, 0, 0x0000FF}, {" ", 0, 0, Base}, {"y", 0, 0, Base}}},
        // The colour stack: "</c>" pops, but never the base entry.
        {"<c:clred><c:clblue>a</c>b", 0, {{"a", 0, 0, 0xFF0000}, {"b", 0, 0, 0x0000FF}}},
        {"</c></c>a<c:clred>b</c></c>c",
         0,
         {{"a", 0, 0, Base}, {"b", 0, 0, 0x0000FF}, {"c", 0, 0, Base}}},
        {"<c:clnothing>a", 0, {{"", 0, 0, Base}, {"a", 0, 0, Base}}},
        // Empty words of bad colour tags and control-character words are
        // blank: a run of them keeps its first entry only.
        {"a <c:cbad> \x01 b", 0, {{"a", 0, 0, Base}, {" ", 0, 0, Base}, {"b", 0, 0, Base}}},
        {"a<br>b", 0, {{"a", 0, 0, Base}, {"<br>", 0, 0, 0, true}, {"b", 0, 0, Base}}},
        {"<a>x</a> <b><a>y</b> z",
         0,
         {{"x", 0, 1, Base},
          {" ", 0, 0, Base},
          {"y", fsBold, 2, Base},
          {" ", 0, 2, Base},
          {"z", 0, 2, Base}}},
        {"", 0, {}},
    };
    for (const TWordsCase& c : cases)
        EXPECT_EQ(Parsed(c.Caption, c.BaseStyle), c.Expected) << "caption \"" << c.Caption << "\"";
}

struct TLinkCase {
    const char* Caption;
    int32_t Link;
    const char* Text;
};

TEST(LabelWords, LinkNumbersAndTexts) {
    const TLinkCase cases[] = {
        {"<a>support team</a>", 1, "support team"},
        {"<a>support   team</a>", 1, "support team"},
        {"x <a>one</a> y <a>two</a>", 1, "one"},
        {"x <a>one</a> y <a>two</a>", 2, "two"},
        {"x <a>one</a> y <a>two</a>", 3, ""},
        // A link closed by the wrong tag runs to the end of the caption.
        {"<a>one</s> two", 1, "one two"},
        {"<a>a<b>b</b>c</a>", 1, "abc"},
    };
    for (const TLinkCase& c : cases) {
        std::vector<TLabelWord> words;
        SplitWords(c.Caption, 0, 0, words);
        CollapseBlanks(words);
        EXPECT_EQ(LinkText(words, c.Link), c.Text) << c.Caption << " link " << c.Link;
    }
}

} // namespace
