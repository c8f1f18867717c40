#include "ui/FW_Mnemonics.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>

#include "ui/FW_Contrast.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool AltHeld = false;

bool SystemShowsMnemonics() {
#ifdef _WIN32
    BOOL cues = FALSE;
    return SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &cues, 0) && cues;
#else
    return false;
#endif
}

class TMnemonicStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                  QStyleHintReturn* Return) const override {
        if (Hint == SH_UnderlineShortcut)
            return MnemonicsShown() ? 1 : 0;
        return QProxyStyle::styleHint(Hint, Option, Widget, Return);
    }
    // The base style frames a check box's box in a shade of the window's
    // colour, which on a black high-contrast background is black again: an
    // unchecked box vanished. Frame it in the text's colour there.
    void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                       const QWidget* Widget) const override {
        QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
        if (Element != PE_IndicatorCheckBox || !HighContrast())
            return;
        Painter->save();
        Painter->setPen(Option->palette.color(QPalette::WindowText));
        Painter->setBrush(Qt::NoBrush);
        Painter->drawRect(Option->rect.adjusted(0, 0, -1, -1));
        Painter->restore();
    }
};

void SetAltHeld(bool Held) {
    if (Held == AltHeld)
        return;
    AltHeld = Held;
    for (QWidget* widget : QApplication::allWidgets())
        widget->update();
}

// Alt's press and release reach whichever widget has the focus; the
// application sees them all first.
class TAltWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        switch (Event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Alt)
                SetAltHeld(Event->type() == QEvent::KeyPress);
            break;
        case QEvent::ApplicationDeactivate:
        case QEvent::WindowDeactivate:
            // The release may go to another program.
            SetAltHeld(false);
            break;
        default:
            break;
        }
        return QObject::eventFilter(Watched, Event);
    }
};

} // namespace

bool MnemonicsShown() {
    return AltHeld || SystemShowsMnemonics();
}

void InstallMnemonicUnderlines() {
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    QApplication::setStyle(new TMnemonicStyle(QApplication::style()->name()));
    qApp->installEventFilter(new TAltWatcher(qApp));
}
