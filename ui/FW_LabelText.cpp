/*
 * Turns label caption markup into styled words. GetNextToken runs a byte-by-byte state machine
 * over the UTF-8 text and returns one token per call. ColorFromValue converts the value a colour
 * tag collected. SplitWords calls the tokenizer until it returns false, keeping the current style
 * bits, a stack of colours and a link counter, and stamps them on each word. CollapseBlanks and
 * LinkText then work on that list, and IsBlankWord decides which entries count as blank.
 */
#include "ui/FW_LabelText.h"

#include <cstdlib>
#include <utility>

#include "support/FW_Bytes.h"

namespace {

// The tokenizer's states; any tag that breaks off falls back to Start, and the bytes read so far
// become part of whatever token follows.
enum class TState {
    Start,
    InBlanks,
    Open,        // after "<"
    Close,       // after "</"
    OpenLetter,  // after "<b", "<i", "<u", "<s", "<a" or "<br": a ">" ends the tag
    CloseLetter, // after "</" and a letter
    OpenColor,   // after "<c"
    ColorValue,  // after "<c:"
    HexDigits,
    DecimalDigits,
    NameLetters,
    AfterValue,
    ColorDone, // the ">" of a colour tag was read
};

bool IsBlank(char C) {
    return C == ' ' || C == '\t';
}
bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}
bool IsAsciiLetter(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}
bool IsHexDigit(char C) {
    // Setting bit 0x20 turns A to F into a to f, and no other byte lands in that range this way;
    // bytes of 0x80 and above never pass either test.
    return IsDigit(C) || ((C | 0x20) >= 'a' && (C | 0x20) <= 'f');
}

// The tag letters and the kinds their opening and closing tags make; "c" is
// absent because its opening tag goes on to a value.
bool TagKinds(char Letter, TTokenKind& On, TTokenKind& Off) {
    switch (Letter) {
    case 'b':
        On = tkBoldOn, Off = tkBoldOff;
        return true;
    case 'i':
        On = tkItalicOn, Off = tkItalicOff;
        return true;
    case 'u':
        On = tkUnderlineOn, Off = tkUnderlineOff;
        return true;
    case 's':
        On = tkStrikeOn, Off = tkStrikeOff;
        return true;
    case 'a':
        On = tkLinkOn, Off = tkLinkOff;
        return true;
    default:
        return false;
    }
}

struct TNamedColor {
    const char* Name;
    TColor Color;
};

// ColorFromValue searches this table in order against the lowercased name, so every entry is
// lowercase; values are TColor, red in the low byte, so clred is 0x0000FF.
constexpr TNamedColor NamedColors[] = {
    {"clblack", 0x000000}, {"clmaroon", 0x000080},     {"clgreen", 0x008000},
    {"clolive", 0x008080}, {"clnavy", 0x800000},       {"clpurple", 0x800080},
    {"clteal", 0x808000},  {"clgray", 0x808080},       {"clsilver", 0xC0C0C0},
    {"clred", 0x0000FF},   {"cllime", 0x00FF00},       {"clyellow", 0x00FFFF},
    {"clblue", 0xFF0000},  {"clfuchsia", 0xFF00FF},    {"clmagenta", 0xFF00FF},
    {"claqua", 0xFFFF00},  {"clltgray", 0xC0C0C0},     {"cldkgray", 0x808080},
    {"clwhite", 0xFFFFFF}, {"clmoneygreen", 0xC0DCC0}, {"clskyblue", 0xF0CAA6},
    {"clcream", 0xF0FBFF}, {"clmedgray", 0xA4A0A0},
};

} // namespace

bool ColorFromValue(TColorValueKind Kind, const std::string& Value, TColor& Color) {
    switch (Kind) {
    case cvHex: {
        if (Value.empty() || Value.size() > 6)
            return false;
        // Byte by byte, as the digits pair up from the right: a plain
        // hexadecimal number.
        const TBytes bytes = HexToBytes(Value);
        if (bytes.empty())
            return false;
        TColor color = 0;
        // Folds the bytes most significant first, so {0x12, 0x34, 0x56} becomes 0x123456, which as
        // a TColor is red 0x56 and blue 0x12.
        for (uint8_t b : bytes)
            color = color << 8 | b;
        Color = color & 0xFFFFFF;
        return true;
    }
    case cvDecimal: {
        // Eight digits reach 99999999, which is above 0xFFFFFF; the mask keeps only the low 24
        // bits, so 16777216 gives 0 and 255 gives pure red.
        if (Value.empty() || Value.size() > 8)
            return false;
        for (char c : Value)
            if (!IsDigit(c))
                return false;
        // Eight digits always fit a signed 32-bit number.
        const long number = std::strtol(Value.c_str(), nullptr, 10);
        Color = static_cast<TColor>(number) & 0xFFFFFF;
        return true;
    }
    case cvName: {
        std::string name;
        for (char c : Value)
            name += AsciiLower(c);
        for (const TNamedColor& entry : NamedColors)
            if (name == entry.Name) {
                Color = entry.Color;
                return true;
            }
        return false;
    }
    }
    // Reached only for a Kind outside the three enumerators.
    return false;
}

// Every true return has consumed at least one byte, so a caller looping until false ends with Pos
// at Text.size(). A word or a blank run returns with Pos on the byte that ended it, and the next
// call reads that byte again.
bool GetNextToken(const std::string& Text, size_t& Pos, TToken& Token) {
    Token = TToken();
    const size_t start = Pos;
    TState state = TState::Start;
    TTokenKind pending = tkNone; // what ">" makes in OpenLetter and CloseLetter
    TColorValueKind valueKind = cvHex;
    std::string value;

    auto endWord = [&]() {
        Token.Text = Text.substr(start, Pos - start);
        return true;
    };

    while (Pos < Text.size()) {
        const char c = Text[Pos];
        const char lower = AsciiLower(c);
        switch (state) {
        case TState::Start:
            if (c == '<') {
                // A word running into "<" ends there; the next call reads the tag.
                if (Token.Kind == tkWord)
                    return endWord();
                state = TState::Open;
            } else if (IsBlank(c)) {
                if (Token.Kind == tkWord)
                    return endWord();
                // A blank token's Text stays empty unless the run reaches the end of Text;
                // SplitWords writes " " for it either way.
                Token.Kind = tkBlank;
                state = TState::InBlanks;
            } else {
                Token.Kind = tkWord;
            }
            break;
        case TState::InBlanks:
            if (!IsBlank(c))
                return true;
            break;
        case TState::Open:
        case TState::Close: {
            TTokenKind on, off;
            if (IsBlank(c)) {
            } else if (c == '/' && state == TState::Open) {
                state = TState::Close;
            } else if (lower == 'c') {
                pending = tkColorOff;
                state = state == TState::Open ? TState::OpenColor : TState::CloseLetter;
            } else if (TagKinds(lower, on, off)) {
                pending = state == TState::Open ? on : off;
                state = state == TState::Open ? TState::OpenLetter : TState::CloseLetter;
            } else {
                // A byte that names no tag makes "<" or "</" and this byte the start of a word, so
                // "<x1" reads as the word "<x1".
                Token.Kind = tkWord;
                state = TState::Start;
            }
            break;
        }
        case TState::OpenLetter:
        case TState::CloseLetter:
            if (c == '>') {
                Token.Kind = pending;
                ++Pos;
                return true;
            }
            // For "<br>", an "r" right after an opening "b" turns bold into a line break. Blanks
            // inside a tag are skipped, so "< b >" is still bold.
            if (lower == 'r' && pending == tkBoldOn && state == TState::OpenLetter)
                pending = tkBreak;
            else if (!IsBlank(c))
                state = TState::Start;
            break;
        case TState::OpenColor:
            if (c == ':')
                state = TState::ColorValue;
            else if (!IsBlank(c))
                state = TState::Start;
            break;
        case TState::ColorValue:
            // The first byte picks the value's form: "$" for hex (the "$" itself is not stored), a
            // digit for decimal, "c" for a name. So "<c:clRed>" gathers "clRed" as a name.
            if (c == '$') {
                valueKind = cvHex;
                state = TState::HexDigits;
            } else if (IsDigit(c)) {
                valueKind = cvDecimal;
                value += c;
                state = TState::DecimalDigits;
            } else if (lower == 'c') {
                valueKind = cvName;
                value += c;
                state = TState::NameLetters;
            } else if (!IsBlank(c)) {
                state = TState::Start;
            }
            break;
        case TState::HexDigits:
        case TState::DecimalDigits:
        case TState::NameLetters: {
            // Each form takes only its own bytes. A blank waits for ">", and any other byte
            // abandons the tag.
            const bool accepted = state == TState::HexDigits       ? IsHexDigit(c)
                                  : state == TState::DecimalDigits ? IsDigit(c)
                                                                   : IsAsciiLetter(c);
            if (accepted)
                value += c;
            else if (IsBlank(c))
                state = TState::AfterValue;
            else if (c == '>')
                state = TState::ColorDone;
            else
                state = TState::Start;
            break;
        }
        case TState::AfterValue:
            if (c == '>')
                state = TState::ColorDone;
            else if (!IsBlank(c))
                state = TState::Start;
            break;
        // Handled on the byte after ">", which is left unread for the next call.
        case TState::ColorDone:
            // A value that does not convert leaves an empty word behind.
            Token.Kind = tkWord;
            if (ColorFromValue(valueKind, value, Token.Color))
                Token.Kind = tkColorOn;
            return true;
        }
        ++Pos;
    }
    // The text has ended. A partly read tag with no word before it gives false; otherwise the
    // token runs to the end of Text, such as a trailing word or blank run.
    if (Token.Kind == tkNone)
        return false;
    Token.Text = Text.substr(start);
    return true;
}

// Colours form a stack whose bottom, BaseColor, is never popped, so an extra "</c>" is ignored.
// Links are numbered by their opening tags: "<a>x</a> y <a>z</a>" gives x index 1, y index 0 and z
// index 2.
void SplitWords(const std::string& Text, TFontStyles BaseStyle, TColor BaseColor,
                std::vector<TLabelWord>& Words) {
    Words.clear();
    TFontStyles style = BaseStyle;
    std::vector<TColor> colors{BaseColor};
    int32_t linkCount = 0;
    bool inLink = false;

    // Reads style, link and colour at the time of the call, so each word takes the state set by
    // the tags before it.
    auto add = [&](std::string WordText) {
        Words.push_back(
            {std::move(WordText), TWordInfo(style, inLink ? linkCount : 0, colors.back())});
    };

    size_t pos = 0;
    TToken token;
    while (GetNextToken(Text, pos, token)) {
        switch (token.Kind) {
        case tkWord:
            add(token.Text);
            break;
        case tkBlank:
            add(" ");
            break;
        case tkBreak:
            // A break carries no style, colour or link; it gets the one-argument constructor's
            // defaults, which include link index 0.
            Words.push_back({"<br>", TWordInfo(true)});
            break;
        case tkBoldOn:
            style |= fsBold;
            break;
        case tkBoldOff:
            style &= ~fsBold;
            break;
        case tkItalicOn:
            style |= fsItalic;
            break;
        case tkItalicOff:
            style &= ~fsItalic;
            break;
        case tkUnderlineOn:
            style |= fsUnderline;
            break;
        case tkUnderlineOff:
            style &= ~fsUnderline;
            break;
        case tkStrikeOn:
            style |= fsStrikeOut;
            break;
        case tkStrikeOff:
            style &= ~fsStrikeOut;
            break;
        case tkColorOn:
            colors.push_back(token.Color);
            break;
        case tkColorOff:
            if (colors.size() > 1)
                colors.pop_back();
            break;
        case tkLinkOn:
            ++linkCount;
            inLink = true;
            break;
        case tkLinkOff:
            // The counter stays as it is, so the next link gets a new index.
            inLink = false;
            break;
        case tkNone:
            break;
        }
    }
}

// Any byte above a space makes the word non-blank, and that includes UTF-8 lead and continuation
// bytes. An empty string, such as the word a failed colour tag leaves, counts as blank.
bool IsBlankWord(const std::string& Text) {
    for (char c : Text)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

// Compacts in place and keeps order: [" ", "", " ", "x"] becomes [" ", "x"], because "" and the
// second " " each follow a blank.
void CollapseBlanks(std::vector<TLabelWord>& Words) {
    // An entry goes when it and the one before it are blank; the one before
    // always stays for that comparison, so one pass in order decides.
    size_t kept = 0;
    bool previousBlank = false;
    for (size_t i = 0; i < Words.size(); ++i) {
        const bool blank = IsBlankWord(Words[i].Text);
        if (!(blank && previousBlank)) {
            if (kept != i)
                Words[kept] = std::move(Words[i]);
            ++kept;
        }
        previousBlank = blank;
    }
    Words.erase(Words.begin() + static_cast<std::ptrdiff_t>(kept), Words.end());
}

// LinkIndex 0 collects every entry outside a link, including the "<br>" text of line breaks.
std::string LinkText(const std::vector<TLabelWord>& Words, int32_t LinkIndex) {
    std::string text;
    for (const TLabelWord& word : Words)
        if (word.Info.LinkIndex == LinkIndex)
            text += word.Text;
    return text;
}
