#pragma once
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/FW_LabelLayout.h"

class QPainter;
class QScrollArea;
class TPCSC;

enum TButtonState : int32_t { btsNormal = 0, btsHot = 1, btsPressed = 2, btsDisabled = 3 };

// The update button of one row. Rect is in the list box's client pixels and
// stays empty until the row's button is first drawn, so an unpainted row
// cannot be clicked.
struct TButtonInfo {
    int32_t State = btsNormal;
    TRect Rect;
};

using TButtonClickEvent = std::function<void(int32_t Index)>;

class TPCSCReader;

// What one row shows of its reader, in the language in effect.
struct TReaderRow {
    TPCSCReader* Reader = nullptr; // nullptr: the name has no reader now
    QString Title;
    QString VersionLabel; // the firmware's, or the boot loader's in update mode
    QString Version;
    QString Driver;
    QString ProductID;
    QString Serial;
    bool UpToDate = false;
};

// The owner-drawn list of readers, one row of ItemHeight pixels per name. It
// keeps names only: every paint looks the reader up in PCSC, so a row always
// shows the reader's latest identity, and a name whose reader is gone shows
// the name alone and no button.
//
// Placed in a QScrollArea it becomes the area's resizable widget and asks for
// the height of its rows; the area decides what is reachable by scrolling.
class TReaderListBox : public QWidget {
    Q_OBJECT
public:
    explicit TReaderListBox(QWidget* Owner = nullptr);
    ~TReaderListBox() override;

    // Replaces the rows and discards every button state.
    void SetItems(const std::vector<std::string>& Names);
    // Marks row Index as being updated and repaints the list: that row shows
    // its progress, every other row a disabled button.
    void BeginItemUpdate(const std::string& Text, int32_t Index);
    void EndItemUpdate();
    // Ignores values outside 0 ... 100 and the value already shown;
    // otherwise repaints the updating row at once, because the update that
    // reports progress holds the GUI thread.
    void SetUpdateProgress(int32_t Percent);
    // For a caller that polls the mouse: ends hover and press states once
    // (X, Y), in client pixels, is off the control or off the row's button.
    void CheckMouseLeave(int32_t X, int32_t Y);
    void RefreshAll();
    // The row at client height P.y(); a point above the list counts as the
    // first row, one below the last row as none (-1).
    int32_t ItemAtPoint(const QPoint& P) const;
    // Client pixels of row Index, as the painting places it.
    TRect ItemRect(int32_t Index) const;
    TReaderRow Row(int32_t Index) const;

    // The row the keyboard works on: Up, Down, Page Up, Page Down, Home and
    // End move it, Space and Enter press its button. Shown by a dotted frame
    // while the list has the focus.
    int32_t FocusRow() const { return focusRow_; }
    // Moves the focus row (clamped to the rows) and scrolls it into view.
    void SetFocusRow(int32_t Index);
    // Whether row Index shows a button: its reader is there and it is not
    // the row being updated.
    bool HasButton(int32_t Index) const;
    // Whether that button takes a press now.
    bool ButtonEnabled(int32_t Index) const;
    // A press of row Index's button by keyboard or screen reader: reported
    // like a mouse click, and only when the button takes it.
    void PressButton(int32_t Index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The focus row's place, which the scroll area keeps in view.
    QVariant inputMethodQuery(Qt::InputMethodQuery Query) const override;

    std::vector<std::string> Items;
    const int32_t ItemHeight = 70;
    QScrollArea* ParentScrollBox = nullptr; // not owned
    int32_t UpdateProgress = 0;
    int32_t UpdatingIndex = -1;
    bool UpdateActive = false;
    std::string StatusText; // UTF-8
    TButtonClickEvent OnButtonClick;
    std::vector<TButtonInfo> Buttons;
    int32_t TargetVersionMajor = 1;
    int32_t TargetVersionMinor = 0;
    TPCSC* PCSC = nullptr; // not owned
    QImage RowBackground;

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
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Paints the rows inside the scroll area's visible window; with Only >= 0
    // that row alone.
    void PaintRows(QPainter& Painter, int32_t Only);
    void PaintItem(QPainter& Painter, int32_t Index, const TRect& R);
    void PaintButton(QPainter& Painter, const TRect& R, int32_t Index);
    // Shows a changed button state at once without painting its row.
    void RepaintButton(int32_t Index);
    void RepaintItem(int32_t Index);
    void ResetButtons();
    bool IsOnButton(int32_t Index, int32_t X, int32_t Y) const;
    bool IsUpdatingRow(int32_t Index) const;
    int32_t ItemCount() const { return static_cast<int32_t>(Items.size()); }
    // Index when a button exists for it, else -1.
    int32_t ButtonRow(int32_t Index) const;
    void SetCursorShape(Qt::CursorShape Shape);
    // Scrolls one row per wheel notch, wherever the turn was aimed.
    void Wheel(int Delta);

    void PaintFocusFrame(QPainter& Painter, int32_t Index, const TRect& R);
    void ScrollIntoView(int32_t Index);

    int wheelRest_ = 0; // wheel turn not yet worth a row
    int32_t focusRow_ = 0;
};
