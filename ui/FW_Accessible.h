#pragma once

class TQXLabel;
class TReaderListBox;

// What screen readers learn of the program's own widgets. The reader list is
// a list of one item per row, named after its reader and describing its
// versions, IDs and state; each row holds its update button (with a press
// action) or, while it is being updated, its progress. A markup label is a
// static text with one link child, with a press action, per link.
//
// The widgets install the factory when the first of them is made; the
// announcements do nothing while no assistive technology listens.
void InstallAccessibleFactory();

// The focus row (its button, or the row without one) took the focus.
void AnnounceListFocus(TReaderListBox* List);
// The rows were replaced, or an update began or ended.
void AnnounceListRows(TReaderListBox* List);
// The updating row's progress changed.
void AnnounceListProgress(TReaderListBox* List);
// The label's focused link changed or the label took the focus.
void AnnounceLabelFocus(TQXLabel* Label);
// The label's caption changed.
void AnnounceLabelText(TQXLabel* Label);
