/*
 * Defers a Focus event for the focused part of a widget to the event loop's next turn, so it comes
 * after the toolkit's own focus announcement.
 */
#include "ui/FW_Announce.h"

#include <QAccessible>
#include <QPointer>
#include <QTimer>
#include <QWidget>

void AnnounceFocusChild(QWidget* Widget) {
    if (!QAccessible::isActive())
        return;
    // The toolkit announces the widget after its focus-in event.
    QTimer::singleShot(0, Widget, [widget = QPointer<QWidget>(Widget)] {
        // By then the widget may be gone or may have lost the focus; either cancels the event.
        if (!widget || !widget->hasFocus())
            return;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        QAccessibleInterface* focused = iface ? iface->focusChild() : nullptr;
        if (!focused)
            return;
        QAccessibleEvent event(focused, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    });
}
