#pragma once
#include <QColor>
#include <QPalette>

// A high-contrast palette as Windows' "High Contrast Black" theme sets it:
// white text on black, yellow links, a cyan highlight, green disabled text.
inline QPalette HighContrastPalette() {
    QPalette palette(Qt::white, Qt::black);
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button,
                                           QPalette::AlternateBase, QPalette::ToolTipBase})
        palette.setColor(role, Qt::black);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText,
          QPalette::BrightText})
        palette.setColor(role, Qt::white);
    palette.setColor(QPalette::Link, QColor(0xFF, 0xFF, 0x00));
    palette.setColor(QPalette::LinkVisited, QColor(0xFF, 0xFF, 0x00));
    palette.setColor(QPalette::Highlight, QColor(0x1A, 0xEB, 0xFF));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x3F, 0xF2, 0x3F));
    return palette;
}
