#pragma once
#include <QWidget>
#include <cstdint>

#include "ui/FW_LabelText.h"

enum TQXPanelBorder { pbLeft, pbTop, pbBottom, pbRight };
using TQXPanelBorders = uint8_t; // a set of PanelBorder() bits

constexpr TQXPanelBorders PanelBorder(TQXPanelBorder Side) {
    return static_cast<TQXPanelBorders>(1u << Side);
}
constexpr TQXPanelBorders AllPanelBorders =
    PanelBorder(pbLeft) | PanelBorder(pbTop) | PanelBorder(pbBottom) | PanelBorder(pbRight);

// A container that draws straight lines of one colour and width on the
// sides it is told, over its own background colour. The lines do not inset
// the client area.
class TQXPanel : public QWidget {
    Q_OBJECT
public:
    explicit TQXPanel(QWidget* Owner = nullptr);

    // Each setter repaints at once, also when the value does not change.
    TColor BorderColor() const { return borderColor_; }
    void SetBorderColor(TColor Value);
    int32_t BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int32_t Value);
    TQXPanelBorders Borders() const { return borders_; }
    void SetBorders(TQXPanelBorders Value);

    TColor Color() const;
    void SetColor(TColor Value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TColor borderColor_ = 0xFF0000;
    int32_t borderWidth_ = 1;
    TQXPanelBorders borders_ = AllPanelBorders;
};
