#pragma once

class QWidget;

// Tells screen readers, once the toolkit's own announcement of Widget's
// focus is out, which of Widget's parts has the focus now (a reader row's
// button, a label's link): whatever Widget's accessible interface names as
// its focus child. Nothing happens while no assistive technology listens.
void AnnounceFocusChild(QWidget* Widget);
