#pragma once
#include <QColor>
#include <QPalette>

#include "ui/FW_LabelText.h"

// The windows paint with their designed colours, except where the system
// asks for high contrast: there texts, backgrounds, lines and links take the
// application palette's colours, which the user chose to read by.
//
// High contrast is asked for by Windows' high-contrast setting, by a GTK
// high-contrast theme named in GTK_THEME, or by a palette whose text is
// lighter than its background (a dark or high-contrast palette that the
// platform's theme or the user forced on the program): the designed light
// colours would put the palette's light text on light ground.
bool HighContrast();

// Designed, or, where high contrast is asked for, the palette's Role.
TColor Themed(TColor Designed, QPalette::ColorRole Role);
// A link's colour: designed, or the palette's link colour where it stands
// out from the background by 4.5:1, else the palette's text colour.
TColor ThemedLink(TColor Designed);

// The contrast ratio of two colours, 1 to 21, as WCAG measures it.
double ContrastRatio(const QColor& A, const QColor& B);
