/*
 * Decides whether the windows give up their designed colours for the application palette, and
 * supplies the replacement colours. HighContrast checks the platform setting first and then
 * compares the palette's text and window luminance. Themed and ThemedLink call it on every use, so
 * nothing is cached.
 */
#include "ui/FW_Contrast.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif

#include "support/FW_Bytes.h"
#include "ui/FW_QtColor.h"

namespace {

bool SystemAsksForHighContrast() {
#ifdef _WIN32
    HIGHCONTRASTW setting{};
    setting.cbSize = sizeof setting;
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof setting, &setting, 0) &&
           (setting.dwFlags & HCF_HIGHCONTRASTON);
#else
    // GNOME's HighContrast and HighContrastInverse; the variable names the
    // theme as "Name" or "Name:variant".
    const char* theme = std::getenv("GTK_THEME");
    return theme && ContainsNoCase(theme, "highcontrast");
#endif
}

double Luminance(const QColor& Color) {
    const auto channel = [](int Value) {
        const double c = Value / 255.0;
        // Linearises one sRGB channel: 0 gives 0 and 255 gives 1, so white has luminance 1 and
        // black 0.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(Color.red()) + 0.7152 * channel(Color.green()) +
           0.0722 * channel(Color.blue());
}

} // namespace

double ContrastRatio(const QColor& A, const QColor& B) {
    const double a = Luminance(A), b = Luminance(B);
    // The 0.05 keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21, and equal
    // colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

bool HighContrast() {
    if (SystemAsksForHighContrast())
        return true;
    // Without an application object there is no palette to compare, so only the system setting
    // counts.
    if (!qGuiApp)
        return false;
    const QPalette palette = QGuiApplication::palette();
    return Luminance(palette.color(QPalette::WindowText)) >
           Luminance(palette.color(QPalette::Window));
}

TColor Themed(TColor Designed, QPalette::ColorRole Role) {
    if (!HighContrast())
        return Designed;
    return FromQColor(QGuiApplication::palette().color(Role));
}

TColor ThemedLink(TColor Designed) {
    if (!HighContrast())
        return Designed;
    const QPalette palette = QGuiApplication::palette();
    const QColor link = palette.color(QPalette::Link);
    return FromQColor(ContrastRatio(link, palette.color(QPalette::Window)) >= 4.5
                          ? link
                          : palette.color(QPalette::WindowText));
}
