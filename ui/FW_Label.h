#pragma once
#include <QFont>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/FW_LabelLayout.h"

// A font together with the colour its text is drawn in.
class QPainter;

struct TQXFont {
    QFont Font;
    TColor Color = 0;
};

// What a link does, for screen readers: the address it opens (empty when it
// opens none) and a short sentence in the language in effect.
struct TLinkPurpose {
    QString Target;
    QString Description;
};

// The markup label: a caption of words, blanks and tags for bold, italic,
// underline, strike-out, colour, links and line breaks, laid out in lines
// (wrapping at the label's width unless it sizes its own width), drawn word
// by word, with links that change their font under the mouse and report a
// click through OnLinkClicked.
//
// Captions are Unicode (the program's UTF-8 texts go in through
// SetCaptionUTF8 or QString::fromUtf8). The auto-size rules apply when the
// caption or a font is set and at every paint; set AutoSizeWidth and
// AutoSizeHeight before the caption when the size is read right away.
class TQXLabel : public QWidget {
    Q_OBJECT
public:
    using TOnLinkClicked =
        std::function<void(TQXLabel* Sender, int32_t LinkIndex, const QString& LinkText)>;

    explicit TQXLabel(QWidget* parent = nullptr);
    ~TQXLabel() override;

    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& Value);
    std::string CaptionUTF8() const;
    void SetCaptionUTF8(const std::string& Value);

    // The base style and colour of the words are taken from Font when the
    // caption is parsed.
    const TQXFont& Font() const { return font_; }
    void SetFont(const TQXFont& Value);
    const TQXFont& LinkFontNormal() const { return linkFontNormal_; }
    void SetLinkFontNormal(const TQXFont& Value);
    const TQXFont& LinkFontHover() const { return linkFontHover_; }
    void SetLinkFontHover(const TQXFont& Value);

    bool AutoSizeWidth() const { return autoSizeWidth_; }
    void SetAutoSizeWidth(bool Value);
    bool AutoSizeHeight() const { return autoSizeHeight_; }
    void SetAutoSizeHeight(bool Value);
    TTextAlignment TextAlignment() const { return textAlignment_; }
    void SetTextAlignment(TTextAlignment Value);

    // The background; until set, the parent's.
    TColor Color() const;
    void SetColor(TColor Value);

    // Ends the hover state of the links when (X, Y), in client pixels, lies
    // outside the label: for callers that poll the mouse because no leave
    // notification may come.
    void CheckMouseLeave(int32_t X, int32_t Y);

    TOnLinkClicked OnLinkClicked;

    // The keyboard: a label with links takes the focus by Tab, Tab and
    // Shift+Tab then move from link to link before they leave it, Enter
    // opens the focused link, which is drawn in the hover font meanwhile.
    int32_t LinkCount() const { return linkCount_; }
    int32_t FocusLink() const { return focusLink_; }
    // Reports link LinkIndex (from 1) as a click on it would.
    void ActivateLink(int32_t LinkIndex);
    // The caption's words without their markup, a line break as "\n".
    QString PlainText() const;
    QString LinkTextOf(int32_t LinkIndex) const;
    // Where link LinkIndex was last painted, all its words together, in
    // client pixels; empty before it was painted.
    QRect LinkBounds(int32_t LinkIndex) const;
    // Where link LinkIndex's text begins and ends (one past) in PlainText;
    // -1 for both when there is no such link.
    std::pair<int, int> LinkSpan(int32_t LinkIndex) const;
    // What link LinkIndex does; a new caption forgets what its links did.
    void SetLinkPurpose(int32_t LinkIndex, const TLinkPurpose& Purpose);
    TLinkPurpose LinkPurpose(int32_t LinkIndex) const;

    // What the last parse, layout and paint left behind.
    const std::vector<TLabelWord>& Words() const { return words_; }
    const std::vector<TLineInfo>& Lines() const { return lines_; }
    const std::vector<TLinkRect>& LinkRects() const { return linkRects_; }
    int32_t DownLink() const { return downLink_; }

signals:
    // The caption changed: screen readers read it and its links anew.
    void CaptionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool Next) override;

private:
    void ParseCaption();
    void ApplyGeometry(const TLabelGeometry& Geometry);
    TLabelGeometry Geometry() const;
    void MouseLeave();
    void SetCursorShape(Qt::CursorShape Shape);
    void SetFocusLink(int32_t LinkIndex);
    void PaintFocusFrames(QPainter& Painter) const;
    int32_t ShownFocusLink() const { return hasFocus() ? focusLink_ : 0; }

    QString caption_;
    TQXFont font_;
    TQXFont linkFontNormal_;
    TQXFont linkFontHover_;
    TTextAlignment textAlignment_ = taLeftJustify;
    bool autoSizeWidth_ = false;
    bool autoSizeHeight_ = true;
    std::vector<TLineInfo> lines_;
    std::vector<TLabelWord> words_;
    std::vector<TLinkRect> linkRects_;
    bool parsing_ = false;
    int32_t downLink_ = -1;
    int32_t linkCount_ = 0;
    int32_t focusLink_ = 0;              // 0: none
    std::vector<TLinkPurpose> purposes_; // by link, from link 1
    // The font last selected for measuring; line heights come from it.
    QFont canvasFont_;
    TColor canvasColor_ = 0;
};
