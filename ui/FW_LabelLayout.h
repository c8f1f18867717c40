#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/FW_LabelText.h"

// Line layout, painting order and link hit areas of TQXLabel, written against
// a small canvas interface so that the rules run with exact, made-up text
// widths in tests and without a window system in the fuzz target.

struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    bool operator==(const TRect&) const = default;
};

struct TTextSize {
    int32_t Width = 0;
    int32_t Height = 0;
};

enum TTextAlignment { taLeftJustify, taRightJustify, taCenter };

// The three fonts of the label.
enum TWordFont { wfText, wfLinkNormal, wfLinkHover };

// One laid-out line: indices into the label's words, and the sum of their
// widths.
struct TLineInfo {
    std::vector<size_t> Words;
    int32_t Width = 0;
};

// Where a link word was last painted. A slot that has not been painted
// (all-zero rectangle) covers no point.
struct TLinkRect {
    TLinkRect(const TRect& Rect, int32_t LinkIndex) : Rect(Rect), LinkIndex(LinkIndex) {}
    TRect Rect;
    bool Hot = false;
    int32_t LinkIndex = 0;
};

// Measuring and drawing in one selected font at a time. The selection stays
// until the next SelectFont, also from one layout to the next, as on a
// device context: the height of a line is taken from the font last selected.
class TLabelCanvas {
public:
    virtual ~TLabelCanvas() = default;
    // For wfText the label's text font in the word's colour and style; the
    // link fonts are used as they are.
    virtual void SelectFont(TWordFont Font, const TWordInfo& Info) = 0;
    // Single-line extent; "&" is an ordinary character.
    virtual TTextSize TextExtent(const std::string& Text) = 0;
    // Draws Text into Rect with a transparent background.
    virtual void DrawText(const TRect& Rect, const std::string& Text) = 0;
};

// True when a slot of link LinkIndex is hot: all its words then take the
// hover font.
bool IsLinkHot(const std::vector<TLinkRect>& LinkRects, int32_t LinkIndex);

struct TLabelGeometry {
    int32_t Width = 0;
    int32_t Height = 0;
    bool AutoSizeWidth = false;
    bool AutoSizeHeight = true;
};

// Lays Words out into Lines, wrapping at Geometry.Width unless AutoSizeWidth;
// the auto-size rules then set Geometry's width and height. Words are never
// split; there is always at least one line. The words of link FocusLink (the
// link with the keyboard focus; 0 for none) take the hover font like a hot
// link's.
void BuildLines(const std::vector<TLabelWord>& Words, const std::vector<TLinkRect>& LinkRects,
                TLabelCanvas& Canvas, TLabelGeometry& Geometry, std::vector<TLineInfo>& Lines,
                int32_t FocusLink = 0);

// Lays out and draws every word, recording where each link word went in the
// next free slot of LinkRects, in painting order. Slots left unpainted are
// emptied so that no stale place answers the mouse.
void PaintLines(const std::vector<TLabelWord>& Words, std::vector<TLinkRect>& LinkRects,
                TLabelCanvas& Canvas, TLabelGeometry& Geometry, TTextAlignment Alignment,
                std::vector<TLineInfo>& Lines, int32_t FocusLink = 0);

// Hover test: left and right edges belong to the slot, top and bottom
// rows do not.
bool IsInsideForHover(const TRect& Rect, int32_t X, int32_t Y);
// Press and release test: all four edges belong to the slot.
bool IsInsideForClick(const TRect& Rect, int32_t X, int32_t Y);
