#include "ui/FW_ReaderListBox.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstdio>

#include "support/FW_Language.h"
#include "ui/FW_Announce.h"
#include "ui/FW_Contrast.h"
#include "ui/FW_FocusFrame.h"
#include "ui/FW_QtColor.h"
#include "ui/FW_QtText.h"

namespace {

constexpr TColor White = 0xFFFFFF;
constexpr TColor Black = 0x000000;
constexpr TColor LabelGrey = 0x606060;
constexpr TColor FrameGrey = 0x808080;
constexpr TColor PercentGrey = 0x303030;
constexpr TColor ProgressFill = 0xCDC8C3;
constexpr TColor ValueBlue = 0xFF0000;
constexpr TColor UpToDateGreen = 0x008000;

QRect ToQRect(const TRect& R) {
    return QRect(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top);
}

QString Text(const std::string& Utf8) {
    return QtText(Utf8);
}

QString Text(TLangText Id) {
    return QtText(LangText(Id));
}

// Text with its cell's top left corner at (X, Y) and no background. Where
// high contrast is asked for, every text is in the palette's text colour.
void TextOut(QPainter& Painter, int X, int Y, const QString& S, TColor Color) {
    Painter.setPen(ToQColor(Themed(Color, QPalette::WindowText)));
    Painter.drawText(QRect(X, Y, 0, 0),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, S);
}

int TextWidth(const QPainter& Painter, const QString& S) {
    return QFontMetrics(Painter.font(), Painter.device()).horizontalAdvance(S);
}

// Fills left .. right - 1 and top .. bottom - 1, outline in the fill colour.
void FillSolid(QPainter& Painter, int Left, int Top, int Right, int Bottom, TColor Color) {
    if (Right > Left && Bottom > Top)
        Painter.fillRect(QRect(Left, Top, Right - Left, Bottom - Top), ToQColor(Color));
}

// A background: designed, or the palette's where high contrast is asked for.
void FillBackground(QPainter& Painter, int Left, int Top, int Right, int Bottom, TColor Color) {
    FillSolid(Painter, Left, Top, Right, Bottom, Themed(Color, QPalette::Window));
}

void SetStyleNone(QPainter& Painter) {
    QFont f = Painter.font();
    f.setBold(false);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    Painter.setFont(f);
}

void SetBold(QPainter& Painter) {
    QFont f = Painter.font();
    f.setBold(true);
    Painter.setFont(f);
}

// Width * Percent / 100 to the nearest integer, an exact half to the even
// neighbour.
int ProgressWidth(int Width, int Percent) {
    const int product = Width * Percent;
    int q = product / 100;
    const int r = product % 100;
    if (r * 2 > 100 || (r * 2 == 100 && (q & 1)))
        ++q;
    return q;
}

} // namespace

TReaderListBox::TReaderListBox(QWidget* Owner) : QWidget(Owner) {
    if (auto* area = qobject_cast<QScrollArea*>(Owner)) {
        // The area's client is the list box's parent; a resizable widget
        // fills it and grows to its rows.
        area->setWidget(this);
        area->setWidgetResizable(true);
        // While the list is disabled its wheel turns reach the area, and
        // over the scroll bar they reach the bar: both would move three rows.
        area->viewport()->installEventFilter(this);
        area->verticalScrollBar()->installEventFilter(this);
    }
    QPalette colors = palette();
    colors.setColor(QPalette::Window, ToQColor(Themed(White, QPalette::Window)));
    setPalette(colors);
    setAutoFillBackground(true);
    // Tab reaches the list; a click leaves the focus where it is, as the
    // mouse always did.
    setFocusPolicy(Qt::TabFocus);
    // Hover needs moves without a button held.
    setMouseTracking(true);
    model_.Listen([this](TReaderListChange Change) { ModelChanged(Change); });

    // 255 - i * 15/70, rounded half up, with integers so no platform's
    // floating point decides a level.
    RowBackground = QImage(1, ItemHeight, QImage::Format_RGB32);
    for (int i = 0; i < ItemHeight; ++i) {
        const int level = (255 * 14 - 3 * i + 7) / 14;
        RowBackground.setPixel(0, i, qRgb(level, level, level));
    }
}

TReaderListBox::~TReaderListBox() = default;

void TReaderListBox::ModelChanged(TReaderListChange Change) {
    switch (Change) {
    case lcRows:
        // New rows start with no button state.
        Buttons.assign(static_cast<size_t>(ItemCount()), TButtonInfo());
        focusRow_ = std::clamp<int32_t>(focusRow_, 0, std::max<int32_t>(0, ItemCount() - 1));
        updateGeometry();
        RefreshAll();
        emit RowsChanged();
        break;
    case lcUpdate:
        // Every other row's button turns disabled now, not when something
        // else happens to repaint it.
        RefreshAll();
        emit RowsChanged();
        break;
    case lcProgress:
        // At once: the update that reports progress may hold the GUI thread.
        if (model_.UpdatingIndex() >= 0 && model_.UpdatingIndex() < ItemCount())
            RepaintItem(model_.UpdatingIndex());
        emit ProgressChanged();
        break;
    case lcEnabled:
        setEnabled(model_.Enabled());
        break;
    case lcShown:
        RefreshAll();
        break;
    }
}

void TReaderListBox::RefreshAll() {
    repaint();
}

int32_t TReaderListBox::ItemAtPoint(const QPoint& P) const {
    const int32_t count = ItemCount();
    for (int32_t i = 0; i < count; ++i)
        if ((i + 1) * ItemHeight >= P.y())
            return i;
    return -1;
}

TRect TReaderListBox::ItemRect(int32_t Index) const {
    return {0, Index * ItemHeight, width(), Index * ItemHeight + ItemHeight};
}

QSize TReaderListBox::sizeHint() const {
    return minimumSizeHint();
}

QSize TReaderListBox::minimumSizeHint() const {
    return QSize(0, ItemCount() * ItemHeight);
}

int32_t TReaderListBox::ButtonRow(int32_t Index) const {
    return Index >= 0 && Index < static_cast<int32_t>(Buttons.size()) ? Index : -1;
}

TRect TReaderListBox::ButtonRect(int32_t Index) const {
    return ButtonRow(Index) >= 0 ? Buttons[static_cast<size_t>(Index)].Rect : TRect();
}

int32_t TReaderListBox::ButtonState(int32_t Index) const {
    return ButtonRow(Index) >= 0 ? Buttons[static_cast<size_t>(Index)].State : btsNormal;
}

TRect TReaderListBox::ProgressRect(int32_t Index) const {
    const TRect r = ItemRect(Index);
    return {r.Left + 20, r.Top + 51, r.Right - 20, r.Top + 65};
}

bool TReaderListBox::RowShown(int32_t Index) const {
    if (!ParentScrollBox)
        return false;
    const int32_t position = ParentScrollBox->verticalScrollBar()->value();
    const TRect r = ItemRect(Index);
    return position < r.Bottom && position + ParentScrollBox->viewport()->height() > r.Top;
}

void TReaderListBox::paintEvent(QPaintEvent* event) {
    if (!isVisible() || !ParentScrollBox)
        return;
    QPainter painter(this);
    painter.setFont(font());
    const int32_t position = ParentScrollBox->verticalScrollBar()->value();
    const int32_t height = ParentScrollBox->viewport()->height();
    const QRect dirty = event->rect();
    for (int32_t i = 0; i < ItemCount(); ++i) {
        const TRect r = ItemRect(i);
        if (position + height < r.Top)
            break;
        if (position < r.Bottom && position + height > r.Top && dirty.intersects(ToQRect(r)))
            PaintItem(painter, i, r);
    }
}

void TReaderListBox::PaintItem(QPainter& Painter, int32_t Index, const TRect& R) {
    if (R.Bottom < 0 || R.Top > height() || Index < 0 || Index >= ItemCount())
        return;
    Painter.setFont(font());
    const TReaderRowData row = model_.Row(Index);

    if (HighContrast())
        FillBackground(Painter, R.Left, R.Top, R.Right, R.Bottom, White);
    else
        Painter.drawImage(ToQRect(R), RowBackground);
    SetBold(Painter);

    if (model_.IsUpdatingRow(Index)) {
        TextOut(Painter, R.Left + 4, R.Top + 2, Text(model_.StatusText()), Black);
        SetStyleNone(Painter);
        const int x0 = R.Left + 20;
        TextOut(Painter, x0, R.Top + 18, Text(ltBeingUpdated), LabelGrey);
        TextOut(Painter, x0, R.Top + 31, Text(ltDoNotDisconnect), LabelGrey);

        const TRect outline = ProgressRect(Index);
        Painter.setPen(ToQColor(Themed(FrameGrey, QPalette::WindowText)));
        Painter.setBrush(Qt::NoBrush);
        // A one-pixel outline on the rectangle's first and last pixels.
        Painter.drawRect(outline.Left, outline.Top, outline.Right - outline.Left - 1,
                         outline.Bottom - outline.Top - 1);
        const TRect inner{outline.Left + 2, outline.Top + 2, outline.Right - 2, outline.Bottom - 2};
        const int w = inner.Right - inner.Left;
        const int progress = model_.UpdateProgress();
        const int filled = inner.Left + ProgressWidth(w, progress);
        FillSolid(Painter, inner.Left, inner.Top, filled, inner.Bottom,
                  Themed(ProgressFill, QPalette::WindowText));
        const QString percent = QString::number(progress) + QStringLiteral(" %");
        const int percentLeft = inner.Left + (w - TextWidth(Painter, percent)) / 2;
        TextOut(Painter, percentLeft, inner.Top - 2, percent, PercentGrey);
        if (HighContrast()) {
            // The bar is filled in the text's colour: over it the figures
            // take the background's.
            Painter.save();
            Painter.setClipRect(QRect(inner.Left, inner.Top - 2, filled - inner.Left,
                                      inner.Bottom - inner.Top + 4));
            Painter.setPen(ToQColor(Themed(White, QPalette::Window)));
            Painter.drawText(QRect(percentLeft, inner.Top - 2, 0, 0),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                             percent);
            Painter.restore();
        }
    } else {
        TextOut(Painter, R.Left + 4, R.Top + 2, Text(row.Title), Black);
        SetStyleNone(Painter);
        if (row.Present()) {
            const QString colon = QStringLiteral(":");
            const QString driverLabel = Text(ltDriver) + colon;
            const QString serialLabel = Text(ltSerial) + colon;
            const QString pidLabel = QStringLiteral("PID:");
            int labelWidth = 0;
            for (const QString& s : {Text(ltFirmware) + colon, driverLabel, serialLabel,
                                     Text(ltBootLoader) + colon, pidLabel})
                labelWidth = std::max(labelWidth, TextWidth(Painter, s));
            labelWidth += 8;

            const int x0 = R.Left + 20;
            const int x1 = x0 + labelWidth;
            const int line1 = R.Top + 15, line2 = R.Top + 28, line3 = R.Top + 41,
                      line4 = R.Top + 54;
            TextOut(Painter, x0, line1, Text(row.VersionLabel), LabelGrey);
            TextOut(Painter, x0, line2, driverLabel, LabelGrey);
            TextOut(Painter, x0, line3, pidLabel, LabelGrey);
            TextOut(Painter, x0, line4, serialLabel, LabelGrey);

            TextOut(Painter, x1, line1, Text(row.Version), ValueBlue);
            if (row.UpToDate())
                TextOut(Painter, x1 + TextWidth(Painter, QStringLiteral("V9.99")) + 20, line1,
                        Text(ltUpToDate), UpToDateGreen);

            if (ButtonRow(Index) >= 0) {
                TButtonInfo& button = Buttons[static_cast<size_t>(Index)];
                if (model_.UpdateActive())
                    button.State = btsDisabled;
                else if (button.State == btsDisabled)
                    button.State = btsNormal;
            }
            PaintButton(Painter, R, Index);

            TextOut(Painter, x1, line2, Text(row.Driver), ValueBlue);
            TextOut(Painter, x1, line3, Text(row.ProductID), ValueBlue);
            TextOut(Painter, x1, line4, Text(row.Serial), ValueBlue);
        }
    }
    PaintFocusFrame(Painter, Index, R);

    if (Index == ItemCount() - 1)
        FillBackground(Painter, R.Left, R.Bottom, R.Right, height(), White);
}

void TReaderListBox::PaintFocusFrame(QPainter& Painter, int32_t Index, const TRect& R) {
    if (!hasFocus() || Index != focusRow_)
        return;
    // Dotted, every other pixel, as a focused push button shows it: two
    // pixels around the row's button, or inside the row's edge when the row
    // has no button.
    TRect frame{R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
    if (model_.HasButton(Index) && ButtonRow(Index) >= 0) {
        const TRect& b = Buttons[static_cast<size_t>(Index)].Rect;
        frame = {b.Left - 2, b.Top - 2, b.Right + 2, b.Bottom + 2};
    }
    DrawFocusFrame(Painter, frame.Left, frame.Top, frame.Right, frame.Bottom,
                   ToQColor(Themed(Black, QPalette::WindowText)));
}

void TReaderListBox::PaintButton(QPainter& Painter, const TRect& R, int32_t Index) {
    if (model_.IsUpdatingRow(Index) || Index < 0 || Index >= static_cast<int32_t>(Buttons.size()))
        return;
    QFont f = Painter.font();
    f.setFamily(QApplication::font().family());
    Painter.setFont(f);
    SetStyleNone(Painter);
    const QString caption = Text(ltUpdateFirmware);
    const TRect b{R.Right - TextWidth(Painter, caption) - 36, R.Top + 14, R.Right - 20, R.Top + 30};
    TButtonInfo& button = Buttons[static_cast<size_t>(Index)];
    button.Rect = b;
    if (HighContrast()) {
        PaintContrastButton(Painter, b, caption, button.State);
        return;
    }
    switch (button.State) {
    case btsHot:
        FillSolid(Painter, b.Left, b.Top, b.Right, b.Bottom, 0xD8D8D8);
        TextOut(Painter, b.Left + 8, b.Top + 1, caption, Black);
        break;
    case btsPressed:
        FillSolid(Painter, b.Left, b.Top, b.Right, b.Bottom, 0xD0D0D0);
        TextOut(Painter, b.Left + 9, b.Top + 2, caption, Black);
        break;
    case btsDisabled:
        FillSolid(Painter, b.Left, b.Top, b.Right, b.Bottom, 0xD0D0D0);
        TextOut(Painter, b.Left + 9, b.Top + 2, caption, White);
        TextOut(Painter, b.Left + 8, b.Top + 1, caption, FrameGrey);
        break;
    default:
        FillSolid(Painter, b.Left, b.Top, b.Right, b.Bottom, 0xC0C0C0);
        TextOut(Painter, b.Left + 8, b.Top + 1, caption, Black);
        break;
    }
}

void TReaderListBox::PaintContrastButton(QPainter& Painter, const TRect& B, const QString& Caption,
                                         int32_t State) {
    // The palette's pairs: a button face with its text, the highlight under
    // the pointer, a disabled text; outlined, as the face may be the
    // background's colour.
    const QPalette palette = QGuiApplication::palette();
    QPalette::ColorRole face = QPalette::Button, text = QPalette::ButtonText;
    if (State == btsHot || State == btsPressed) {
        face = QPalette::Highlight;
        text = QPalette::HighlightedText;
    }
    const QPalette::ColorGroup group = State == btsDisabled ? QPalette::Disabled : QPalette::Active;
    Painter.fillRect(ToQRect(B), palette.color(group, face));
    Painter.setPen(palette.color(group, text));
    Painter.setBrush(Qt::NoBrush);
    Painter.drawRect(B.Left, B.Top, B.Right - B.Left - 1, B.Bottom - B.Top - 1);
    const int shift = State == btsPressed || State == btsDisabled ? 1 : 0;
    Painter.drawText(QRect(B.Left + 8 + shift, B.Top + 1 + shift, 0, 0),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, Caption);
}

void TReaderListBox::RepaintItem(int32_t Index) {
    repaint(ToQRect(ItemRect(Index)));
}

void TReaderListBox::RepaintButton(int32_t Index) {
    // Painting happens only in a paint event here: the button's own area is
    // painted anew, its row around it stays as it is.
    const TRect& b = Buttons[static_cast<size_t>(Index)].Rect;
    if (b.Right > b.Left && b.Bottom > b.Top)
        repaint(ToQRect(b));
}

void TReaderListBox::ResetButtons() {
    bool changed = false;
    for (TButtonInfo& button : Buttons)
        if (button.State == btsHot || button.State == btsPressed) {
            button.State = btsNormal;
            changed = true;
        }
    SetCursorShape(Qt::ArrowCursor);
    if (changed)
        RefreshAll();
}

bool TReaderListBox::IsOnButton(int32_t Index, int32_t X, int32_t Y) const {
    const TRect& b = Buttons[static_cast<size_t>(Index)].Rect;
    return b.Left <= X && X < b.Right && b.Top <= Y && Y < b.Bottom;
}

void TReaderListBox::SetCursorShape(Qt::CursorShape Shape) {
    if (cursor().shape() != Shape)
        setCursor(Shape);
}

void TReaderListBox::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    const int32_t row = ButtonRow(ItemAtPoint(p));
    if (row < 0) {
        ResetButtons();
        return;
    }
    TButtonInfo& button = Buttons[static_cast<size_t>(row)];
    if (button.State == btsDisabled)
        return;
    if (IsOnButton(row, p.x(), p.y())) {
        button.State = btsPressed;
        RepaintButton(row);
    } else {
        ResetButtons();
    }
}

void TReaderListBox::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!isEnabled()) {
        ResetButtons();
        return;
    }
    const QPoint p = event->position().toPoint();
    const int32_t row = ButtonRow(ItemAtPoint(p));
    if (row < 0) {
        ResetButtons();
        return;
    }
    TButtonInfo& button = Buttons[static_cast<size_t>(row)];
    if (button.State == btsDisabled)
        return;
    const bool on = IsOnButton(row, p.x(), p.y());
    if (on && button.State == btsNormal) {
        button.State = btsHot;
        SetCursorShape(Qt::PointingHandCursor);
        RepaintButton(row);
    } else if (!on && button.State != btsNormal) {
        button.State = btsNormal;
        SetCursorShape(Qt::ArrowCursor);
        RepaintButton(row);
    }
}

void TReaderListBox::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    const int32_t row = ButtonRow(ItemAtPoint(p));
    if (row < 0) {
        ResetButtons();
        return;
    }
    TButtonInfo& button = Buttons[static_cast<size_t>(row)];
    if (button.State == btsDisabled)
        return;
    if (!IsOnButton(row, p.x(), p.y())) {
        ResetButtons();
        return;
    }
    const bool wasPressed = button.State == btsPressed;
    button.State = btsHot;
    RepaintButton(row);
    // The handler runs a whole update and may replace the rows: nothing of
    // the list box is touched after it.
    const TButtonClickEvent handler = OnButtonClick;
    if (wasPressed && handler)
        handler(row);
}

void TReaderListBox::wheelEvent(QWheelEvent* event) {
    event->accept();
    Wheel(event->angleDelta().y());
}

bool TReaderListBox::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::Wheel && ParentScrollBox &&
        (Watched == ParentScrollBox->viewport() ||
         Watched == ParentScrollBox->verticalScrollBar())) {
        Event->accept();
        Wheel(static_cast<QWheelEvent*>(Event)->angleDelta().y());
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}

void TReaderListBox::Wheel(int Delta) {
    if (!ParentScrollBox)
        return;
    // One row per notch; finer wheels add up to a notch first.
    wheelRest_ += Delta;
    QScrollBar* bar = ParentScrollBox->verticalScrollBar();
    while (wheelRest_ <= -QWheelEvent::DefaultDeltasPerStep ||
           wheelRest_ >= QWheelEvent::DefaultDeltasPerStep) {
        const int position = bar->value();
        const int increment = bar->singleStep();
        if (wheelRest_ < 0) {
            wheelRest_ += QWheelEvent::DefaultDeltasPerStep;
            bar->setValue(position < bar->maximum() ? position + increment : bar->maximum());
        } else {
            wheelRest_ -= QWheelEvent::DefaultDeltasPerStep;
            bar->setValue(increment < position ? position - increment : 0);
        }
    }
}

void TReaderListBox::PressButton(int32_t Index) {
    // A button drawn disabled may still hold that state from its last paint
    // in a row scrolled away since the update: the model says what takes a
    // press.
    if (!model_.ButtonEnabled(Index) || !isEnabled())
        return;
    // As after a click: the handler runs a whole update and may replace the
    // rows, so nothing of the list box is touched after it.
    const TButtonClickEvent handler = OnButtonClick;
    if (handler)
        handler(Index);
}

void TReaderListBox::SetFocusRow(int32_t Index) {
    const int32_t row = std::clamp<int32_t>(Index, 0, std::max<int32_t>(0, ItemCount() - 1));
    if (row != focusRow_) {
        update(ToQRect(ItemRect(focusRow_)));
        focusRow_ = row;
        update(ToQRect(ItemRect(focusRow_)));
    }
    ScrollIntoView(focusRow_);
    if (hasFocus())
        AnnounceFocusChild(this);
}

void TReaderListBox::ScrollIntoView(int32_t Index) {
    if (!ParentScrollBox || Index < 0 || Index >= ItemCount())
        return;
    const TRect r = ItemRect(Index);
    QScrollBar* bar = ParentScrollBox->verticalScrollBar();
    const int view = ParentScrollBox->viewport()->height();
    if (r.Top < bar->value())
        bar->setValue(r.Top);
    else if (r.Bottom > bar->value() + view)
        bar->setValue(std::min(r.Top, r.Bottom - view));
}

QVariant TReaderListBox::inputMethodQuery(Qt::InputMethodQuery Query) const {
    if (Query == Qt::ImCursorRectangle && focusRow_ < ItemCount())
        return ToQRect(ItemRect(focusRow_));
    return QWidget::inputMethodQuery(Query);
}

void TReaderListBox::keyPressEvent(QKeyEvent* event) {
    if (ItemCount() == 0 || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int32_t page =
        ParentScrollBox ? std::max(1, ParentScrollBox->viewport()->height() / ItemHeight) : 1;
    switch (event->key()) {
    case Qt::Key_Up:
        SetFocusRow(focusRow_ - 1);
        break;
    case Qt::Key_Down:
        SetFocusRow(focusRow_ + 1);
        break;
    case Qt::Key_PageUp:
        SetFocusRow(focusRow_ - page);
        break;
    case Qt::Key_PageDown:
        SetFocusRow(focusRow_ + page);
        break;
    case Qt::Key_Home:
        SetFocusRow(0);
        break;
    case Qt::Key_End:
        SetFocusRow(ItemCount() - 1);
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        event->accept();
        // The click moves the focus on (to the check box); once the update
        // and its message are over, the keyboard comes back to its row.
        const QPointer<TReaderListBox> self(this);
        PressButton(focusRow_);
        // In a window that the desktop has not activated again yet, this
        // is the focus it gets back.
        if (self && self->isEnabled() && self->isVisible())
            self->setFocus(Qt::OtherFocusReason);
        return;
    }
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TReaderListBox::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    ScrollIntoView(focusRow_);
    update();
    AnnounceFocusChild(this);
}

void TReaderListBox::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TReaderListBox::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A disabled widget gets no mouse events, so no move would end a hover
    // or press that was under way when the update disabled the list.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        ResetButtons();
}

void TReaderListBox::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    ResetButtons();
}

void TReaderListBox::CheckMouseLeave(int32_t X, int32_t Y) {
    if (X < 0 || X > width() || Y < 0 || Y > height())
        ResetButtons();
    const int32_t row = ButtonRow(ItemAtPoint(QPoint(X, Y)));
    if (row < 0) {
        ResetButtons();
        return;
    }
    const TButtonInfo& button = Buttons[static_cast<size_t>(row)];
    if (!IsOnButton(row, X, Y) && (button.State == btsHot || button.State == btsPressed))
        ResetButtons();
}
