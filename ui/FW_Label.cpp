/*
 * Wraps the layout rules in a Qt widget: the caption is split into words, measured and painted
 * through a Qt-backed canvas, and mouse and keyboard events drive the links. ParseCaption lays out
 * without a painter so the auto-size rules resize the label at once. Each paint lays out again in
 * the current hover and focus fonts and records in linkRects_ where every link word landed, which
 * the mouse handlers and focus frames read. The canvas writes into canvasFont_ and canvasColor_,
 * so the last selection carries over to the next layout.
 */
#include "ui/FW_Label.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "ui/FW_Announce.h"

#include "ui/FW_Contrast.h"
#include "ui/FW_FocusFrame.h"
#include "ui/FW_QtColor.h"
#include "ui/FW_QtText.h"

namespace {

// Turns the base font's flags into the style that SplitWords gives every word before markup
// changes it.
TFontStyles StylesOf(const QFont& Font) {
    TFontStyles styles = 0;
    if (Font.bold())
        styles |= fsBold;
    if (Font.italic())
        styles |= fsItalic;
    if (Font.underline())
        styles |= fsUnderline;
    if (Font.strikeOut())
        styles |= fsStrikeOut;
    return styles;
}

// Measures in the label's fonts with Qt's metrics and, while painting, draws
// through the painter. The selected font lives in the label, so a layout
// outside a paint sees the font the previous one left selected.
class TQtLabelCanvas : public TLabelCanvas {
public:
    // Holds references into the label, so it lives only for the ParseCaption or paintEvent call
    // that builds it; a null Painter means measuring only.
    TQtLabelCanvas(const TQXFont& Text, const TQXFont& LinkNormal, const TQXFont& LinkHover,
                   QFont& Selected, TColor& SelectedColor, QPainter* Painter)
        : text_(Text), linkNormal_(LinkNormal), linkHover_(LinkHover), selected_(Selected),
          selectedColor_(SelectedColor), painter_(Painter) {}

    void SelectFont(TWordFont Font, const TWordInfo& Info) override {
        switch (Font) {
        case wfText:
            // Each flag is set on or off from the word's own style, so the text font's flags count
            // only through the base style SplitWords gave the word.
            selected_ = text_.Font;
            selected_.setBold(Info.Style & fsBold);
            selected_.setItalic(Info.Style & fsItalic);
            selected_.setUnderline(Info.Style & fsUnderline);
            selected_.setStrikeOut(Info.Style & fsStrikeOut);
            selectedColor_ = Themed(Info.Color, QPalette::WindowText);
            break;
        case wfLinkNormal:
            selected_ = linkNormal_.Font;
            selectedColor_ = ThemedLink(linkNormal_.Color);
            break;
        case wfLinkHover:
            selected_ = linkHover_.Font;
            selectedColor_ = ThemedLink(linkHover_.Color);
            break;
        }
    }

    TTextSize TextExtent(const std::string& Text) override {
        // Metrics for the device the label paints on: the painter's while
        // painting, else the screen's.
        const QFontMetrics metrics =
            painter_ ? QFontMetrics(selected_, painter_->device()) : QFontMetrics(selected_);
        return {metrics.horizontalAdvance(QtText(Text)), metrics.height()};
    }

    void DrawText(const TRect& Rect, const std::string& Text) override {
        // Without a painter the canvas only measures, which is how ParseCaption runs a layout.
        if (!painter_)
            return;
        painter_->setFont(selected_);
        painter_->setPen(ToQColor(selectedColor_));
        painter_->drawText(
            QRect(Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top),
            Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, QtText(Text));
    }

private:
    const TQXFont& text_;
    const TQXFont& linkNormal_;
    const TQXFont& linkHover_;
    QFont& selected_;
    TColor& selectedColor_;
    QPainter* painter_;
};

TQXFont DefaultFont(TColor Color, bool Underline) {
    TQXFont font;
    font.Font.setPointSize(8);
    font.Font.setUnderline(Underline);
    font.Color = Color;
    return font;
}

} // namespace

// font_ is declared before canvasFont_ and canvasColor_, so these copy a font already built; the
// measuring selection starts as the text font.
TQXLabel::TQXLabel(QWidget* parent)
    : QWidget(parent), font_(DefaultFont(0x000000, false)),
      linkFontNormal_(DefaultFont(0x800000, false)), linkFontHover_(DefaultFont(0xFF0000, true)),
      canvasFont_(font_.Font), canvasColor_(font_.Color) {
    resize(100, 13);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Hover needs moves without a button held.
    setMouseTracking(true);
}

TQXLabel::~TQXLabel() = default;

void TQXLabel::SetCaption(const QString& Value) {
    if (Value == caption_)
        return;
    caption_ = Value;
    // Link numbers of a new caption may name other links, so the old purposes go before the parse.
    purposes_.clear();
    ParseCaption();
    update();
    emit CaptionChanged();
}

std::string TQXLabel::CaptionUTF8() const {
    return CoreText(caption_);
}

void TQXLabel::SetCaptionUTF8(const std::string& Value) {
    SetCaption(QtText(Value));
}

void TQXLabel::SetFont(const TQXFont& Value) {
    font_ = Value;
    // The words take their base style and colour from font_ at parse time, so a font change needs
    // a new parse, which also resizes under the auto-size rules.
    ParseCaption();
    update();
}

void TQXLabel::SetLinkFontNormal(const TQXFont& Value) {
    linkFontNormal_ = Value;
    ParseCaption();
    update();
}

void TQXLabel::SetLinkFontHover(const TQXFont& Value) {
    linkFontHover_ = Value;
    ParseCaption();
    update();
}

void TQXLabel::SetAutoSizeWidth(bool Value) {
    if (Value == autoSizeWidth_)
        return;
    autoSizeWidth_ = Value;
    // Only a repaint is asked for: the new rule takes effect when paintEvent applies its geometry.
    update();
}

void TQXLabel::SetAutoSizeHeight(bool Value) {
    if (Value == autoSizeHeight_)
        return;
    autoSizeHeight_ = Value;
    update();
}

void TQXLabel::SetTextAlignment(TTextAlignment Value) {
    if (Value == textAlignment_)
        return;
    textAlignment_ = Value;
    update();
}

TColor TQXLabel::Color() const {
    return FromQColor(palette().color(backgroundRole()));
}

void TQXLabel::SetColor(TColor Value) {
    QPalette colors = palette();
    // In high contrast the palette's Window colour replaces Value, so Color may afterwards return
    // something other than what was set.
    colors.setColor(backgroundRole(), ToQColor(Themed(Value, QPalette::Window)));
    setPalette(colors);
    update();
}

void TQXLabel::ParseCaption() {
    // A nested call while a parse runs returns at once; the guard object clears the flag however
    // the scope is left.
    if (parsing_)
        return;
    struct TParsing {
        bool& Flag;
        explicit TParsing(bool& Flag) : Flag(Flag) { Flag = true; }
        ~TParsing() { Flag = false; }
    } parsing(parsing_);

    SplitWords(CoreText(caption_), StylesOf(font_.Font), font_.Color, words_);
    CollapseBlanks(words_);
    linkRects_.clear();
    linkCount_ = 0;
    // One empty slot per link word, filled by the next paint in painting order; linkCount_ is the
    // highest link number seen.
    for (const TLabelWord& word : words_)
        if (word.Info.LinkIndex > 0) {
            linkRects_.emplace_back(TRect(), word.Info.LinkIndex);
            linkCount_ = std::max(linkCount_, word.Info.LinkIndex);
        }
    // Only a label with a link is a stop of the Tab key; a click never
    // takes the focus, as before.
    setFocusPolicy(linkCount_ > 0 ? Qt::TabFocus : Qt::NoFocus);
    // Keeps the focused link in range for the new caption: focus 3 with two links becomes 2, and a
    // label that gains links starts at link 1.
    focusLink_ = std::min(focusLink_, linkCount_);
    if (focusLink_ == 0 && linkCount_ > 0)
        focusLink_ = 1;
    if (!words_.empty()) {
        TQtLabelCanvas canvas(font_, linkFontNormal_, linkFontHover_, canvasFont_, canvasColor_,
                              nullptr);
        TLabelGeometry geometry = Geometry();
        BuildLines(words_, linkRects_, canvas, geometry, lines_, ShownFocusLink());
        ApplyGeometry(geometry);
    }
}

TLabelGeometry TQXLabel::Geometry() const {
    return {width(), height(), autoSizeWidth_, autoSizeHeight_};
}

void TQXLabel::ApplyGeometry(const TLabelGeometry& Geometry) {
    if (Geometry.Width != width() || Geometry.Height != height())
        resize(Geometry.Width, Geometry.Height);
}

void TQXLabel::paintEvent(QPaintEvent*) {
    if (!isVisible())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(backgroundRole()));
    TQtLabelCanvas canvas(font_, linkFontNormal_, linkFontHover_, canvasFont_, canvasColor_,
                          &painter);
    TLabelGeometry geometry = Geometry();
    // PaintLines lays out again with the current hot and focused links, so hover fonts change word
    // widths before the link slots are recorded.
    PaintLines(words_, linkRects_, canvas, geometry, textAlignment_, lines_, ShownFocusLink());
    PaintFocusFrames(painter);
    ApplyGeometry(geometry);
}

void TQXLabel::PaintFocusFrames(QPainter& Painter) const {
    // The focused link is framed, line by line, as the rows are: the hover
    // font it also takes does not tell the keyboard's place from the mouse's.
    const int32_t focused = ShownFocusLink();
    if (focused <= 0)
        return;
    // Words of the focused link at (10,0)-(40,13) and (40,0)-(70,13) share a top and get one frame
    // (10,0)-(70,13); a wrapped word gets its own.
    std::vector<TRect> lines;
    for (const TLinkRect& slot : linkRects_) {
        const TRect& r = slot.Rect;
        if (slot.LinkIndex != focused || r.Right <= r.Left)
            continue;
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const TRect& l) { return l.Top == r.Top; });
        if (line == lines.end()) {
            lines.push_back(r);
            continue;
        }
        line->Left = std::min(line->Left, r.Left);
        line->Right = std::max(line->Right, r.Right);
        line->Bottom = std::max(line->Bottom, r.Bottom);
    }
    for (const TRect& r : lines)
        DrawFocusFrame(Painter, r.Left, r.Top, r.Right, r.Bottom,
                       ToQColor(Themed(font_.Color, QPalette::WindowText)));
}

void TQXLabel::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // downLink_ becomes the index of the last slot holding the point, a position in linkRects_
    // rather than a link number; a press elsewhere leaves it -1.
    downLink_ = -1;
    if (event->button() == Qt::LeftButton && p.y() >= 0 && p.y() <= height())
        for (size_t i = 0; i < linkRects_.size(); ++i)
            if (IsInsideForClick(linkRects_[i].Rect, p.x(), p.y()))
                downLink_ = static_cast<int32_t>(i);
    // Taken, not passed on: the parent would otherwise take the release.
    event->accept();
}

void TQXLabel::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // The edges count as inside; past them the hover ends even if no leave event came.
    if (p.y() > height() || p.y() < 0 || p.x() > width() || p.x() < 0) {
        MouseLeave();
    } else {
        bool overLink = false;
        for (TLinkRect& slot : linkRects_) {
            const bool inside = IsInsideForHover(slot.Rect, p.x(), p.y());
            overLink = overLink || inside;
            // A slot whose hot state flips asks for a repaint, where all words of its link switch
            // between the normal and the hover font.
            if (inside != slot.Hot) {
                slot.Hot = inside;
                update();
            }
        }
        SetCursorShape(overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    event->accept();
}

void TQXLabel::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    const int32_t down = downLink_;
    downLink_ = -1;
    event->accept();
    // A link opens only when released in the very slot it was pressed in: pressing on one word of
    // a link and releasing on another opens nothing.
    if (event->button() != Qt::LeftButton || p.y() < 0 || p.y() > height() || down < 0 ||
        static_cast<size_t>(down) >= linkRects_.size())
        return;
    const TLinkRect& slot = linkRects_[static_cast<size_t>(down)];
    if (!IsInsideForClick(slot.Rect, p.x(), p.y()))
        return;
    ActivateLink(slot.LinkIndex);
}

void TQXLabel::ActivateLink(int32_t LinkIndex) {
    if (LinkIndex < 1 || LinkIndex > linkCount_)
        return;
    // The handler may change the caption or close the window that holds the
    // label: nothing of the label is touched after it.
    const QString text = LinkTextOf(LinkIndex);
    // Copying the handler keeps it alive even if the call replaces OnLinkClicked.
    const TOnLinkClicked handler = OnLinkClicked;
    if (handler)
        handler(this, LinkIndex, text);
}

QString TQXLabel::LinkTextOf(int32_t LinkIndex) const {
    return QtText(LinkText(words_, LinkIndex));
}

QString TQXLabel::PlainText() const {
    std::string text;
    for (const TLabelWord& word : words_)
        text += word.Info.LineBreak ? "\n" : word.Text;
    return QtText(text);
}

std::pair<int, int> TQXLabel::LinkSpan(int32_t LinkIndex) const {
    // Positions count QString units, as PlainText builds its text, with a line break as one: words
    // "Go", " " and link 1's "here" give (3, 7).
    int at = 0;
    int begin = -1, end = -1;
    for (const TLabelWord& word : words_) {
        const int length = word.Info.LineBreak ? 1 : static_cast<int>(QtText(word.Text).size());
        if (LinkIndex > 0 && word.Info.LinkIndex == LinkIndex) {
            if (begin < 0)
                begin = at;
            end = at + length;
        }
        at += length;
    }
    return {begin, end};
}

void TQXLabel::SetLinkPurpose(int32_t LinkIndex, const TLinkPurpose& Purpose) {
    if (LinkIndex < 1)
        return;
    // Grows the list to LinkIndex entries, leaving lower links empty: setting link 3 first gives
    // three entries, the first two empty.
    if (purposes_.size() < static_cast<size_t>(LinkIndex))
        purposes_.resize(static_cast<size_t>(LinkIndex));
    purposes_[static_cast<size_t>(LinkIndex - 1)] = Purpose;
}

TLinkPurpose TQXLabel::LinkPurpose(int32_t LinkIndex) const {
    if (LinkIndex < 1 || static_cast<size_t>(LinkIndex) > purposes_.size())
        return {};
    return purposes_[static_cast<size_t>(LinkIndex - 1)];
}

QRect TQXLabel::LinkBounds(int32_t LinkIndex) const {
    QRect bounds;
    for (const TLinkRect& slot : linkRects_)
        if (slot.LinkIndex == LinkIndex && !(slot.Rect == TRect()))
            bounds |= QRect(slot.Rect.Left, slot.Rect.Top, slot.Rect.Right - slot.Rect.Left,
                            slot.Rect.Bottom - slot.Rect.Top);
    return bounds;
}

void TQXLabel::SetFocusLink(int32_t LinkIndex) {
    if (LinkIndex < 1 || LinkIndex > linkCount_)
        return;
    focusLink_ = LinkIndex;
    update();
    AnnounceFocusChild(this);
}

void TQXLabel::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && focusLink_ > 0) {
        // Taken here: in a dialog Enter would close it instead.
        event->accept();
        ActivateLink(focusLink_);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TQXLabel::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Tab comes in at the first link, Shift+Tab at the last; otherwise the
    // link focused last keeps it.
    if (event->reason() == Qt::TabFocusReason)
        focusLink_ = std::min(1, linkCount_);
    else if (event->reason() == Qt::BacktabFocusReason)
        focusLink_ = linkCount_;
    update();
    AnnounceFocusChild(this);
}

void TQXLabel::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

bool TQXLabel::focusNextPrevChild(bool Next) {
    if (hasFocus()) {
        // While the label has focus, Tab walks the links and leaves only from the last: with three
        // links it goes 1, 2, 3, then QWidget moves on.
        if (Next && focusLink_ < linkCount_) {
            SetFocusLink(focusLink_ + 1);
            return true;
        }
        if (!Next && focusLink_ > 1) {
            SetFocusLink(focusLink_ - 1);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(Next);
}

void TQXLabel::leaveEvent(QEvent*) {
    MouseLeave();
}

void TQXLabel::CheckMouseLeave(int32_t X, int32_t Y) {
    if (X < 0 || X > width() || Y < 0 || Y > height())
        MouseLeave();
}

void TQXLabel::MouseLeave() {
    // The arrow cursor and repaint follow only when some link was hot, so repeated calls outside
    // the links change nothing.
    for (TLinkRect& slot : linkRects_)
        if (slot.Hot) {
            slot.Hot = false;
            SetCursorShape(Qt::ArrowCursor);
            update();
        }
}

void TQXLabel::SetCursorShape(Qt::CursorShape Shape) {
    if (cursor().shape() != Shape)
        setCursor(Shape);
}
