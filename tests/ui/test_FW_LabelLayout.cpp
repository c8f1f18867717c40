#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/FW_LabelLayout.h"

namespace {

// Made-up metrics: every byte 10 pixels wide (12 in bold, 11 in the hover
// font), lines 13 pixels high (16 in the hover font).
class TFakeCanvas : public TLabelCanvas {
public:
    struct TDraw {
        TWordFont Font;
        std::string Text;
        TRect Rect;
    };

    void SelectFont(TWordFont Font, const TWordInfo& Info) override {
        font_ = Font;
        bold_ = Font == wfText && (Info.Style & fsBold);
    }
    TTextSize TextExtent(const std::string& Text) override {
        const int32_t perByte = font_ == wfLinkHover ? 11 : bold_ ? 12 : 10;
        const int32_t height = font_ == wfLinkHover ? 16 : 13;
        return {static_cast<int32_t>(Text.size()) * perByte, ZeroHeight ? 0 : height};
    }
    void DrawText(const TRect& Rect, const std::string& Text) override {
        Draws.push_back({font_, Text, Rect});
    }

    std::vector<TDraw> Draws;
    bool ZeroHeight = false;

private:
    TWordFont font_ = wfText;
    bool bold_ = false;
};

struct TLabelState {
    std::vector<TLabelWord> Words;
    std::vector<TLinkRect> LinkRects;
    std::vector<TLineInfo> Lines;
};

TLabelState Parse(const std::string& caption) {
    TLabelState s;
    SplitWords(caption, 0, 0, s.Words);
    CollapseBlanks(s.Words);
    for (const TLabelWord& w : s.Words)
        if (w.Info.LinkIndex > 0)
            s.LinkRects.emplace_back(TRect(), w.Info.LinkIndex);
    return s;
}

std::vector<std::vector<std::string>> LineTexts(const TLabelState& s) {
    std::vector<std::vector<std::string>> out;
    for (const TLineInfo& line : s.Lines) {
        out.emplace_back();
        for (size_t i : line.Words)
            out.back().push_back(s.Words[i].Text);
    }
    return out;
}

std::vector<int32_t> LineWidths(const TLabelState& s) {
    std::vector<int32_t> out;
    for (const TLineInfo& line : s.Lines)
        out.push_back(line.Width);
    return out;
}

struct TLayoutCase {
    const char* Caption;
    int32_t Width;
    bool AutoSizeWidth;
    bool AutoSizeHeight;
    std::vector<std::vector<std::string>> Lines;
    std::vector<int32_t> Widths;
    int32_t ResultWidth;
    int32_t ResultHeight; // the label starts 7 pixels high
};

TEST(LabelLayout, LinesOfCaptions) {
    const TLayoutCase cases[] = {
        {"a<br>b", 100, false, true, {{"a"}, {"b"}}, {10, 10}, 100, 26},
        // The blank before a break stays and counts; the one after it goes.
        {"a <br> b", 100, false, true, {{"a", " "}, {"b"}}, {20, 10}, 100, 26},
        {"aa  ", 100, false, true, {{"aa", " "}}, {30}, 100, 13},
        {" aa", 100, false, true, {{"aa"}}, {20}, 100, 13},
        // A word wider than the label moves on, leaving an empty line.
        {"abcdefgh", 50, false, true, {{}, {"abcdefgh"}}, {0, 80}, 50, 26},
        {"abcdefgh", 50, false, false, {{}, {"abcdefgh"}}, {0, 80}, 50, 7},
        // A word that just fits stays; the blank after it is dropped at the wrap.
        {"aa bb cc", 50, false, true, {{"aa", " ", "bb"}, {"cc"}}, {50, 20}, 50, 26},
        // The blank before a wrapped word is taken off the line.
        {"aa bb cc", 45, false, true, {{"aa"}, {"bb"}, {"cc"}}, {20, 20, 20}, 45, 39},
        {"<b>ab</b> c", 100, false, true, {{"ab", " ", "c"}}, {44}, 100, 13},
        // Auto width: only breaks end lines, and the widest line sets the width.
        {"aaaa bb<br>c", 10, true, true, {{"aaaa", " ", "bb"}, {"c"}}, {70, 10}, 70, 26},
        {"aaaa <br>", 10, true, false, {{"aaaa", " "}, {}}, {50, 0}, 50, 7},
        {"<br>", 10, true, true, {{}, {}}, {0, 0}, 0, 26},
        {"", 100, false, true, {{}}, {0}, 100, 13},
    };
    for (const TLayoutCase& c : cases) {
        TLabelState s = Parse(c.Caption);
        TFakeCanvas canvas;
        TLabelGeometry g{c.Width, 7, c.AutoSizeWidth, c.AutoSizeHeight};
        BuildLines(s.Words, s.LinkRects, canvas, g, s.Lines);
        EXPECT_EQ(LineTexts(s), c.Lines) << c.Caption << " at " << c.Width;
        EXPECT_EQ(LineWidths(s), c.Widths) << c.Caption << " at " << c.Width;
        EXPECT_EQ(g.Width, c.ResultWidth) << c.Caption;
        EXPECT_EQ(g.Height, c.ResultHeight) << c.Caption;
    }
}

TEST(LabelLayout, LineHeightIsThatOfTheFontLastSelected) {
    TLabelState s = Parse("x <a>link</a>");
    s.LinkRects[0].Hot = true;
    TFakeCanvas canvas;
    TLabelGeometry g{100, 7, false, true};
    BuildLines(s.Words, s.LinkRects, canvas, g, s.Lines);
    EXPECT_EQ(g.Height, 16);

    // A height that measures nothing still leaves the label one pixel high.
    canvas.ZeroHeight = true;
    BuildLines(s.Words, s.LinkRects, canvas, g, s.Lines);
    EXPECT_EQ(g.Height, 1);
}

struct TAlignCase {
    TTextAlignment Alignment;
    std::vector<int32_t> Lefts; // of "abc" and "abcdefgh"
};

TEST(LabelLayout, AlignmentPlacesEachLine) {
    // Line 1 is 30 wide, line 2 empty, line 3 80 wide in a label 51 wide:
    // centring truncates toward zero, also when the line is too wide.
    const TAlignCase cases[] = {
        {taLeftJustify, {0, 0}},
        {taRightJustify, {21, -29}},
        {taCenter, {10, -14}},
    };
    for (const TAlignCase& c : cases) {
        TLabelState s = Parse("abc<br>abcdefgh");
        TFakeCanvas canvas;
        TLabelGeometry g{51, 7, false, true};
        PaintLines(s.Words, s.LinkRects, canvas, g, c.Alignment, s.Lines);
        ASSERT_EQ(canvas.Draws.size(), 2u);
        EXPECT_EQ(canvas.Draws[0].Rect, (TRect{c.Lefts[0], 0, c.Lefts[0] + 30, 13}));
        EXPECT_EQ(canvas.Draws[1].Rect, (TRect{c.Lefts[1], 26, c.Lefts[1] + 80, 39}));
    }
}

TEST(LabelLayout, LinkWordsFillTheirSlotsAndHoverTogether) {
    TLabelState s = Parse("x <a>one two</a> y");
    ASSERT_EQ(s.LinkRects.size(), 3u);
    TFakeCanvas canvas;
    TLabelGeometry g{200, 13, false, true};
    PaintLines(s.Words, s.LinkRects, canvas, g, taLeftJustify, s.Lines);
    EXPECT_EQ(s.LinkRects[0].Rect, (TRect{20, 0, 50, 13}));
    EXPECT_EQ(s.LinkRects[1].Rect, (TRect{50, 0, 60, 13}));
    EXPECT_EQ(s.LinkRects[2].Rect, (TRect{60, 0, 90, 13}));
    for (const TFakeCanvas::TDraw& d : canvas.Draws)
        EXPECT_EQ(d.Font, d.Rect.Left >= 20 && d.Rect.Left < 90 ? wfLinkNormal : wfText) << d.Text;

    // One hot slot puts every word of its link in the hover font.
    s.LinkRects[0].Hot = true;
    canvas.Draws.clear();
    PaintLines(s.Words, s.LinkRects, canvas, g, taLeftJustify, s.Lines);
    ASSERT_EQ(canvas.Draws.size(), 7u);
    const TWordFont expected[] = {wfText,      wfText, wfLinkHover, wfLinkHover,
                                  wfLinkHover, wfText, wfText};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(canvas.Draws[i].Font, expected[i]) << canvas.Draws[i].Text;
    EXPECT_EQ(s.LinkRects[2].Rect, (TRect{64, 0, 97, 16}));
    EXPECT_TRUE(s.LinkRects[0].Hot) << "painting never changes the hover state";
}

TEST(LabelLayout, SlotsOfWordsNotPaintedCoverNothing) {
    // The blank inside the link is dropped at the wrap, so only two of the
    // three link words are painted; a place left from an earlier paint must
    // not answer a click.
    TLabelState s = Parse("<a>aa bb</a>");
    ASSERT_EQ(s.LinkRects.size(), 3u);
    s.LinkRects[2].Rect = TRect{0, 0, 40, 13};
    TFakeCanvas canvas;
    TLabelGeometry g{45, 13, false, true};
    PaintLines(s.Words, s.LinkRects, canvas, g, taLeftJustify, s.Lines);
    EXPECT_EQ(s.LinkRects[0].Rect, (TRect{0, 0, 20, 13}));
    EXPECT_EQ(s.LinkRects[1].Rect, (TRect{0, 13, 20, 26}));
    EXPECT_EQ(s.LinkRects[2].Rect, TRect());
    EXPECT_FALSE(IsInsideForClick(s.LinkRects[2].Rect, 0, 0));
}

struct THitCase {
    int32_t X, Y;
    bool Hover, Click;
};

TEST(LabelLayout, HoverLeavesOutTheTopAndBottomRowsClicksDoNot) {
    const TRect r{10, 20, 30, 33};
    const THitCase cases[] = {
        {10, 21, true, true},   {30, 32, true, true},   {20, 20, false, true},
        {20, 33, false, true},  {9, 25, false, false},  {31, 25, false, false},
        {20, 19, false, false}, {20, 34, false, false},
    };
    for (const THitCase& c : cases) {
        EXPECT_EQ(IsInsideForHover(r, c.X, c.Y), c.Hover) << c.X << "," << c.Y;
        EXPECT_EQ(IsInsideForClick(r, c.X, c.Y), c.Click) << c.X << "," << c.Y;
    }
}

} // namespace
