/*
 * Shows the wait cursor over the whole application while a TBusyCursor lives.
 */
#include "ui/FW_BusyCursor.h"

#include <QCursor>
#include <QGuiApplication>

TBusyCursor::TBusyCursor() {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

TBusyCursor::~TBusyCursor() {
    QGuiApplication::restoreOverrideCursor();
}
