#pragma once
#include <QAccessible>

class QWidget;

// What screen readers learn of the program's own widgets. The reader list is
// a list of one item per row of its model, named after its reader and
// describing its versions, IDs and state; each row holds its update button
// (with a press action) or, while it is being updated, its progress. A markup
// label is a static text with one link child, with a press action, per link.
// Changes reach screen readers as the widgets signal them.
//
// The program installs the factory before it makes its first window; until
// then the widgets are read as plain widgets.
void InstallAccessibleFactory();

// Widget is known to screen readers by Role instead of what its class
// would tell (a window, an alert, a picture). Set it before the widget is
// first read.
void SetAccessibleRole(QWidget* Widget, QAccessible::Role Role);
