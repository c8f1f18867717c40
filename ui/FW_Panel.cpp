#include "ui/FW_Panel.h"

#include <QPainter>
#include <QPen>

#include "ui/FW_Contrast.h"
#include "ui/FW_QtColor.h"

TQXPanel::TQXPanel(QWidget* Owner) : QWidget(Owner) {
    setAutoFillBackground(true);
    SetColor(0xFFFFFF);
    setFocusPolicy(Qt::NoFocus);
    QFont designed(QStringLiteral("Tahoma"));
    designed.setPointSize(8);
    setFont(designed);
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, ToQColor(Themed(0x000000, QPalette::WindowText)));
    setPalette(colors);
}

void TQXPanel::SetBorderColor(TColor Value) {
    borderColor_ = Value;
    repaint();
}

void TQXPanel::SetBorderWidth(int32_t Value) {
    borderWidth_ = Value;
    repaint();
}

void TQXPanel::SetBorders(TQXPanelBorders Value) {
    borders_ = Value;
    repaint();
}

TColor TQXPanel::Color() const {
    return FromQColor(palette().color(QPalette::Window));
}

void TQXPanel::SetColor(TColor Value) {
    QPalette colors = palette();
    colors.setColor(QPalette::Window, ToQColor(Themed(Value, QPalette::Window)));
    setPalette(colors);
}

void TQXPanel::paintEvent(QPaintEvent*) {
    if (!isVisible() || borderWidth_ <= 0 || borders_ == 0)
        return;
    const int w = width();
    const int h = height();
    const int b = borderWidth_;
    QPainter painter(this);
    // Qt centres an even pen on the line and puts an odd pen's spare pixel
    // below or right of it, so the lines below stay inside the panel.
    painter.setPen(
        QPen(ToQColor(Themed(borderColor_, QPalette::WindowText)), b, Qt::SolidLine, Qt::FlatCap));
    if (borders_ & PanelBorder(pbTop))
        painter.drawLine(0, b / 2, w, b / 2);
    if (borders_ & PanelBorder(pbBottom))
        painter.drawLine(0, h - (b + 1) / 2, w, h - (b + 1) / 2);
    if (borders_ & PanelBorder(pbLeft))
        painter.drawLine(b / 2, 0, b / 2, h);
    if (borders_ & PanelBorder(pbRight))
        painter.drawLine(w - (b + 1) / 2, 0, w - (b + 1) / 2, h);
}

void TQXPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The lines at the old edges must not stay behind.
    if (isVisible())
        update();
}
