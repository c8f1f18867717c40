#pragma once
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/FW_LabelLayout.h"
#include "ui/FW_ReaderListModel.h"

class QPainter;
class QScrollArea;

enum TButtonState : int32_t { btsNormal = 0, btsHot = 1, btsPressed = 2, btsDisabled = 3 };

// The update button of one row. Rect is in the list box's client pixels and
// stays empty until the row's button is first drawn, so an unpainted row
// cannot be clicked.
struct TButtonInfo {
    int32_t State = btsNormal;
    TRect Rect;
};

using TButtonClickEvent = std::function<void(int32_t Index)>;

// The owner-drawn list of readers, one row of ItemHeight pixels per row of
// its model. It paints what the model tells, so a row shows its reader's
// latest identity, and a name whose reader is gone shows the name alone and
// no button. What it keeps of its own is the pointer's: the buttons' hover
// and press states and places, and the keyboard's focus row.
//
// Placed in a QScrollArea it becomes the area's resizable widget and asks for
// the height of its rows; the area decides what is reachable by scrolling.
class TReaderListBox : public QWidget {
    Q_OBJECT
public:
    explicit TReaderListBox(QWidget* Owner = nullptr);
    ~TReaderListBox() override;

    // The rows; the window writes them, the list follows every change.
    TReaderListModel& Model() { return model_; }
    const TReaderListModel& Model() const { return model_; }

    // Ends hover and press states once (X, Y), in client pixels, is off the
    // control or off the row's button; the pointer leaving the control does
    // the same.
    void CheckMouseLeave(int32_t X, int32_t Y);
    void RefreshAll();
    // The row at client height P.y(); a point above the list counts as the
    // first row, one below the last row as none (-1).
    int32_t ItemAtPoint(const QPoint& P) const;
    // Client pixels of row Index, of its button (empty until first drawn)
    // and of its progress bar, as the painting places them.
    TRect ItemRect(int32_t Index) const;
    TRect ButtonRect(int32_t Index) const;
    TRect ProgressRect(int32_t Index) const;
    // The drawn state of row Index's button (btsNormal for none).
    int32_t ButtonState(int32_t Index) const;
    // Whether row Index lies inside the scroll area's visible window.
    bool RowShown(int32_t Index) const;

    // The row the keyboard works on: Up, Down, Page Up, Page Down, Home and
    // End move it, Space and Enter press its button. Shown by a dotted frame
    // while the list has the focus.
    int32_t FocusRow() const { return focusRow_; }
    // Moves the focus row (clamped to the rows) and scrolls it into view.
    void SetFocusRow(int32_t Index);
    // A press of row Index's button by keyboard or screen reader: reported
    // like a mouse click, and only when the button takes it.
    void PressButton(int32_t Index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The focus row's place, which the scroll area keeps in view.
    QVariant inputMethodQuery(Qt::InputMethodQuery Query) const override;

    const int32_t ItemHeight = 70;
    QScrollArea* ParentScrollBox = nullptr; // not owned
    TButtonClickEvent OnButtonClick;
    std::vector<TButtonInfo> Buttons;
    QImage RowBackground;

signals:
    // For screen readers: the rows were replaced or an update began or
    // ended; the updating row's progress moved.
    void RowsChanged();
    void ProgressChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void PaintItem(QPainter& Painter, int32_t Index, const TRect& R);
    void PaintButton(QPainter& Painter, const TRect& R, int32_t Index);
    void PaintContrastButton(QPainter& Painter, const TRect& B, const QString& Caption,
                             int32_t State);
    // Shows a changed button state at once without painting its row.
    void RepaintButton(int32_t Index);
    void RepaintItem(int32_t Index);
    void ResetButtons();
    bool IsOnButton(int32_t Index, int32_t X, int32_t Y) const;
    int32_t ItemCount() const { return model_.Count(); }
    void ModelChanged(TReaderListChange Change);
    // Index when a button exists for it, else -1.
    int32_t ButtonRow(int32_t Index) const;
    void SetCursorShape(Qt::CursorShape Shape);
    // Scrolls one row per wheel notch, wherever the turn was aimed.
    void Wheel(int Delta);

    void PaintFocusFrame(QPainter& Painter, int32_t Index, const TRect& R);
    void ScrollIntoView(int32_t Index);

    TReaderListModel model_;
    int wheelRest_ = 0; // wheel turn not yet worth a row
    int32_t focusRow_ = 0;
};
