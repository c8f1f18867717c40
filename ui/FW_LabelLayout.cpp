/*
 * Turns a label's words into lines and paints them through TLabelCanvas. BuildLines measures each
 * word in the font it will be drawn in and wraps on width; PaintLines repeats that layout, aligns
 * and draws the lines, and stores link rectangles for the hit tests.
 */
#include "ui/FW_LabelLayout.h"

#include <algorithm>

namespace {

void SelectWordFont(TLabelCanvas& Canvas, const TLabelWord& Word,
                    const std::vector<TLinkRect>& LinkRects, int32_t FocusLink) {
    TWordFont font = wfText;
    // Every word of a link takes the hover font when any one slot of that link is hot or the link
    // has the keyboard focus, so the whole link lights up together.
    if (Word.Info.LinkIndex > 0)
        font = Word.Info.LinkIndex == FocusLink || IsLinkHot(LinkRects, Word.Info.LinkIndex)
                   ? wfLinkHover
                   : wfLinkNormal;
    Canvas.SelectFont(font, Word.Info);
}

} // namespace

bool IsLinkHot(const std::vector<TLinkRect>& LinkRects, int32_t LinkIndex) {
    return std::any_of(LinkRects.begin(), LinkRects.end(), [&](const TLinkRect& Slot) {
        return Slot.Hot && Slot.LinkIndex == LinkIndex;
    });
}

void BuildLines(const std::vector<TLabelWord>& Words, const std::vector<TLinkRect>& LinkRects,
                TLabelCanvas& Canvas, TLabelGeometry& Geometry, std::vector<TLineInfo>& Lines,
                int32_t FocusLink) {
    Lines.assign(1, TLineInfo());
    int32_t x = 0;
    int32_t lastWidth = 0; // of the entry last measured
    for (size_t i = 0; i < Words.size(); ++i) {
        const TLabelWord& word = Words[i];
        if (word.Info.LineBreak) {
            Lines.back().Width = x;
            Lines.emplace_back();
            x = 0;
            continue;
        }
        SelectWordFont(Canvas, word, LinkRects, FocusLink);
        const bool blank = IsBlankWord(word.Text);
        // A blank is not carried to the start of a line, after a break or a wrap alike.
        if (x == 0 && blank)
            continue;
        const int32_t w = Canvas.TextExtent(word.Text).Width;
        // An exact fit stays on the line. At width 100: "Hello" 40 and a blank 10 fit (x 50),
        // "world" 60 would reach 110, so the blank is dropped, the line closes at 40 and "world"
        // starts the next at 60.
        if (Geometry.Width >= x + w || Geometry.AutoSizeWidth) {
            Lines.back().Words.push_back(i);
            x += w;
        } else {
            // The blank before the wrap would only push the line off its
            // alignment; the entries collapse, so it was the last measured.
            TLineInfo& line = Lines.back();
            if (!line.Words.empty() && IsBlankWord(Words[line.Words.back()].Text)) {
                line.Words.pop_back();
                x -= lastWidth;
            }
            line.Width = x;
            Lines.emplace_back();
            if (!blank) {
                Lines.back().Words.push_back(i);
                x = w;
            } else {
                x = 0;
            }
        }
        lastWidth = w;
    }
    Lines.back().Width = x;

    if (Geometry.AutoSizeWidth) {
        int32_t widest = 0;
        for (const TLineInfo& line : Lines)
            widest = std::max(widest, line.Width);
        Geometry.Width = widest;
    }
    if (Geometry.AutoSizeHeight) {
        // Height is the line count times the height of a blank in the font last selected: three
        // lines of 13 give 39.
        const int32_t height = static_cast<int32_t>(Lines.size()) * Canvas.TextExtent(" ").Height;
        Geometry.Height = height > 0 ? height : 1;
    }
}

void PaintLines(const std::vector<TLabelWord>& Words, std::vector<TLinkRect>& LinkRects,
                TLabelCanvas& Canvas, TLabelGeometry& Geometry, TTextAlignment Alignment,
                std::vector<TLineInfo>& Lines, int32_t FocusLink) {
    // Laying out again here makes the widths match the fonts the words are drawn in now.
    BuildLines(Words, LinkRects, Canvas, Geometry, Lines, FocusLink);
    int32_t y = 0;
    size_t slot = 0;
    for (const TLineInfo& line : Lines) {
        int32_t x = 0;
        // Alignment offsets each line by its spare width: at width 100 a 60-wide line starts at 40
        // right-justified, 20 centred.
        if (Alignment == taRightJustify)
            x = Geometry.Width - line.Width;
        else if (Alignment == taCenter)
            x = (Geometry.Width - line.Width) / 2;
        for (size_t index : line.Words) {
            const TLabelWord& word = Words[index];
            SelectWordFont(Canvas, word, LinkRects, FocusLink);
            const TTextSize size = Canvas.TextExtent(word.Text);
            const TRect rect{x, y, x + size.Width, y + size.Height};
            if (word.Info.LinkIndex > 0 && slot < LinkRects.size()) {
                LinkRects[slot].Rect = rect;
                LinkRects[slot].LinkIndex = word.Info.LinkIndex;
                ++slot;
            }
            Canvas.DrawText(rect, word.Text);
            x += size.Width;
        }
        y += Canvas.TextExtent(" ").Height;
    }
    for (; slot < LinkRects.size(); ++slot)
        LinkRects[slot].Rect = TRect();
}

bool IsInsideForHover(const TRect& Rect, int32_t X, int32_t Y) {
    // With top and bottom open, an unpainted all-zero slot holds no point.
    return Rect.Left <= X && X <= Rect.Right && Rect.Top < Y && Y < Rect.Bottom;
}

bool IsInsideForClick(const TRect& Rect, int32_t X, int32_t Y) {
    // An unpainted slot must be rejected here, since its closed edges would otherwise take in the
    // point (0, 0).
    if (Rect == TRect())
        return false;
    return Rect.Left <= X && X <= Rect.Right && Rect.Top <= Y && Y <= Rect.Bottom;
}
