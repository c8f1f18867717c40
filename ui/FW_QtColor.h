#pragma once
#include <QColor>

#include "ui/FW_LabelText.h"

// The program's colours hold red in the low byte; Qt's are built from their
// parts. Colours cross over here and nowhere else.
inline QColor ToQColor(TColor Color) {
    return QColor(static_cast<int>(Color & 0xFF), static_cast<int>(Color >> 8 & 0xFF),
                  static_cast<int>(Color >> 16 & 0xFF));
}

inline TColor FromQColor(const QColor& Color) {
    return static_cast<TColor>(Color.red()) | static_cast<TColor>(Color.green()) << 8 |
           static_cast<TColor>(Color.blue()) << 16;
}
