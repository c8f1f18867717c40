#include "ui/FW_FocusFrame.h"

#include <QPainter>

void DrawFocusFrame(QPainter& Painter, int Left, int Top, int Right, int Bottom,
                    const QColor& Color) {
    // The painter's scale holds the screen's, whether it paints the window
    // or a picture of it.
    const bool scaled = Painter.deviceTransform().m22() > 1.0;
    // At 100 % one device pixel; scaled, one logical pixel, whose dots and
    // gaps grow with it.
    QPen dots(Color, 1);
    dots.setCosmetic(!scaled);
    dots.setDashPattern({1, 1});
    dots.setCapStyle(Qt::FlatCap);
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing, false);
    Painter.setPen(dots);
    Painter.setBrush(Qt::NoBrush);
    if (!scaled) {
        Painter.drawRect(Left, Top, Right - Left - 1, Bottom - Top - 1);
    } else {
        // A pen is centred on its line: through the middle of the outermost
        // logical pixels it covers them whole.
        Painter.drawRect(QRectF(Left + 0.5, Top + 0.5, Right - Left - 1, Bottom - Top - 1));
    }
    Painter.restore();
}
