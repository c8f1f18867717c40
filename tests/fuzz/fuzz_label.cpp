// Arbitrary caption text: the tokenizer must always make progress and stay
// inside the text, and the words, lines and link places built from it must
// agree with each other whatever the markup.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/FW_LabelLayout.h"
#include "ui/FW_LabelText.h"

namespace {

// Aborts on a broken condition, so the fuzzer keeps the input that caused it.
void Check(bool Condition) {
    if (!Condition)
        std::abort();
}

// Widths that differ by font and style, so that wrapping decisions vary.
class TFuzzCanvas : public TLabelCanvas {
public:
    void SelectFont(TWordFont Font, const TWordInfo& Info) override {
        // Width per byte is 5, plus the font's ordinal, plus 2 for bold; a font of ordinal 1 in
        // bold gives 8.
        perByte_ = 5 + static_cast<int32_t>(Font) + (Info.Style & fsBold ? 2 : 0);
    }
    TTextSize TextExtent(const std::string& Text) override {
        // A 3-byte text at 8 per byte measures 24 wide and 14 high.
        return {static_cast<int32_t>(Text.size()) * perByte_, perByte_ + 6};
    }
    void DrawText(const TRect& Rect, const std::string&) override {
        Check(Rect.Right >= Rect.Left && Rect.Bottom >= Rect.Top);
        // Counted so that the draws can be matched against the words placed in lines.
        ++Draws;
    }
    size_t Draws = 0;

private:
    int32_t perByte_ = 5;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // Low nibble goes to SplitWords, 0x10 marks a link hot, 0x20 and 0x40 set geometry flags, and
    // the top bits pick the alignment; data[1] is shared by the slot choice and the geometry.
    const uint8_t options = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    size_t pos = 0;
    size_t linkTags = 0;
    TToken token;
    while (GetNextToken(text, pos, token)) {
        Check(pos <= text.size());
        if (token.Kind == tkWord)
            Check(token.Text.size() <= text.size() && text.find(token.Text) != std::string::npos);
        if (token.Kind == tkColorOn)
            Check(token.Color <= 0xFFFFFF);
        linkTags += token.Kind == tkLinkOn;
    }
    // The failing call that ends the loop must leave the token empty.
    Check(token.Kind == tkNone);

    std::vector<TLabelWord> words;
    SplitWords(text, options & 0x0F, 0x123456, words);
    CollapseBlanks(words);
    std::vector<TLinkRect> slots;
    for (size_t i = 0; i < words.size(); ++i) {
        const TLabelWord& w = words[i];
        // A link index counts the link-on tags met so far, with 0 for no link, so it can never
        // pass the tag count.
        Check(w.Info.LinkIndex >= 0 && static_cast<size_t>(w.Info.LinkIndex) <= linkTags);
        if (i > 0)
            Check(!(IsBlankWord(w.Text) && IsBlankWord(words[i - 1].Text)));
        if (w.Info.LinkIndex > 0)
            slots.emplace_back(TRect(), w.Info.LinkIndex);
    }
    if (!slots.empty() && options & 0x10)
        slots[data[1] % slots.size()].Hot = true;

    TFuzzCanvas canvas;
    TLabelGeometry geometry{data[1], 13, (options & 0x20) != 0, (options & 0x40) != 0};
    std::vector<TLineInfo> lines;
    // (options >> 6) is 0 to 3, so the value 3 wraps to alignment 0.
    PaintLines(words, slots, canvas, geometry, static_cast<TTextAlignment>((options >> 6) % 3),
               lines);
    Check(!lines.empty());
    size_t placed = 0;
    size_t last = 0;
    for (const TLineInfo& line : lines)
        for (size_t index : line.Words) {
            // Every word at most once, in caption order.
            Check(index < words.size() && (placed == 0 || index > last));
            last = index;
            ++placed;
        }
    Check(canvas.Draws == placed);
    // The height is checked only when bit 0x40 is set.
    Check(geometry.Height >= 1 || !(options & 0x40));
    return 0;
}
