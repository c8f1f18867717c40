#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The markup of TQXLabel captions, free of any window system so that it is
// tested and fuzzed on its own: the tokenizer, colour values and the split of
// a caption into styled words.
//
// Texts are UTF-8. Only ASCII characters can be markup; every byte of a
// multi-byte character is an ordinary character, so a word never ends inside
// a character and no letter outside ASCII is taken for a tag letter.

// 24-bit colour, red in the low byte, blue in the high byte.
using TColor = uint32_t;

enum TFontStyle : uint8_t {
    fsBold = 1,
    fsItalic = 2,
    fsUnderline = 4,
    fsStrikeOut = 8,
};
using TFontStyles = uint8_t; // a set of TFontStyle bits

enum TTokenKind : int32_t {
    tkNone,
    tkWord,
    tkBoldOn,
    tkBoldOff,
    tkItalicOn,
    tkItalicOff,
    tkUnderlineOn,
    tkUnderlineOff,
    tkStrikeOn,
    tkStrikeOff,
    tkColorOn,
    tkColorOff,
    tkLinkOn,
    tkLinkOff,
    tkBlank,
    tkBreak,
};

struct TToken {
    TTokenKind Kind = tkNone;
    std::string Text;
    TColor Color = 0;
};

// Reads one token of Text from the 0-based byte position Pos and moves Pos
// past it. False, with Token.Kind tkNone, when nothing more is there. Broken
// tags are never an error: their characters start a word when an ordinary
// character follows and are dropped otherwise.
bool GetNextToken(const std::string& Text, size_t& Pos, TToken& Token);

enum TColorValueKind { cvHex, cvDecimal, cvName };

// A colour tag's value as the tokenizer collected it: hexadecimal digits
// without the "$", decimal digits, or a name beginning with "cl". False when
// the value is too long, empty or an unknown name.
bool ColorFromValue(TColorValueKind Kind, const std::string& Value, TColor& Color);

struct TWordInfo {
    TWordInfo(TFontStyles Style, int32_t LinkIndex, TColor Color)
        : Style(Style), LinkIndex(LinkIndex), Color(Color) {}
    explicit TWordInfo(bool LineBreak) : LineBreak(LineBreak) {}

    TFontStyles Style = 0;
    int32_t LinkIndex = 0; // 1 for the caption's first link, 0 outside links
    TColor Color = 0;
    bool LineBreak = false;
};

struct TLabelWord {
    std::string Text; // a blank run is " ", a line break "<br>"
    TWordInfo Info;
};

// Splits a caption into its words, blanks and line breaks, each with the
// style, colour and link in effect where it stands. BaseStyle and BaseColor
// are those of the label's text font.
void SplitWords(const std::string& Text, TFontStyles BaseStyle, TColor BaseColor,
                std::vector<TLabelWord>& Words);

// True when nothing is left of Text after trimming characters below "!" from
// both ends: blanks, empty words and words of control characters alike.
bool IsBlankWord(const std::string& Text);

// Shrinks every run of blank entries to its first entry.
void CollapseBlanks(std::vector<TLabelWord>& Words);

// The texts of all entries of link LinkIndex, in caption order.
std::string LinkText(const std::vector<TLabelWord>& Words, int32_t LinkIndex);
