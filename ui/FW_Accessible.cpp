/*
 * Gives screen readers a view of the reader list box and of the markup labels, through a factory
 * that the toolkit consults per widget class. The list's interface makes one row interface per
 * model row on demand, and each row makes its button or progress part on demand; a label's
 * interface likewise makes one link part per link. Parts have no object of their own, so they are
 * registered with the toolkit's cache, hold a guarded pointer to their widget and a raw pointer to
 * their parent, and are unregistered by that parent when it trims them or is destroyed. The
 * widgets' signals drive the change events, and presses from screen readers are deferred to the
 * event loop.
 */
#include "ui/FW_Accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <vector>

#include "support/FW_Language.h"
#include "ui/FW_Label.h"
#include "ui/FW_QtText.h"
#include "ui/FW_ReaderListBox.h"

namespace {

// TRect's Right and Bottom lie just past the rectangle: Left 10 and Right 30 give a width of 20.
QRect ToQRect(const TRect& R) {
    return QRect(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top);
}

// A rectangle of Widget's client pixels on the screen, as screen readers
// want every place.
QRect OnScreen(const QWidget* Widget, const QRect& Client) {
    // A null widget or an empty area gives a null rectangle instead of one placed at the widget's
    // origin.
    if (!Widget || Client.isEmpty())
        return QRect();
    // Example: client (5,5) of size 20×10 in a widget whose origin is at screen (100,200) becomes
    // (105,205) of size 20×10.
    return QRect(Widget->mapToGlobal(Client.topLeft()), Client.size());
}

// Children made here have no object of their own; the toolkit's cache owns
// them once registered, and they are deleted through it.
template <class T> T* Registered(T* Interface) {
    // Returns the same pointer so a part can be made, registered and stored in one expression;
    // from here on the code frees it only through Unregister.
    QAccessible::registerAccessibleInterface(Interface);
    return Interface;
}

// Deleting by unique id both drops the id from the cache and frees the interface; a null pointer,
// such as a part that was never made, is skipped.
void Unregister(QAccessibleInterface* Interface) {
    if (Interface)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(Interface));
}

// A null interface is ignored.
void Send(QAccessibleInterface* Interface, QAccessible::Event Type) {
    if (!Interface)
        return;
    QAccessibleEvent event(Interface, Type);
    QAccessible::updateAccessibility(&event);
}

// A press through a screen reader arrives as a call over the bus, which
// must be answered before the update or dialog it starts holds the GUI
// thread: the press itself runs once the call is over.
void Later(QWidget* Widget, std::function<void()> Action) {
    // With Widget as the context, the queued action is dropped if the widget is destroyed before
    // the event loop reaches it; a delay of 0 runs it on the loop's next turn.
    QTimer::singleShot(0, Widget, std::move(Action));
}

// A part of a widget that has no object: a row, a button, a bar, a link.
template <class TWidget> class TPartAccessible : public QAccessibleInterface {
public:
    // Parent is the row or label interface that made the part and unregisters it; the part does
    // not own it.
    TPartAccessible(TWidget* Widget, QAccessibleInterface* Parent)
        : widget_(Widget), parent_(Parent) {}

    // The guarded widget is checked first, so each Valid override may use Widget() without a null
    // check.
    bool isValid() const override { return widget_ && Valid(); }
    // No QObject stands behind a part, which is why it must be registered to get a unique id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return widget_ ? widget_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override { return parent_; }
    // Parts are leaves: they have no children, and text set by a screen reader is ignored.
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    // Subclasses say whether their row or link still exists in the widget.
    virtual bool Valid() const { return true; }
    TWidget* Widget() const { return widget_.data(); }

private:
    // Turns null when the widget is destroyed, so the accessors below return empty values instead
    // of touching a freed widget.
    QPointer<TWidget> widget_;
    QAccessibleInterface* parent_;
};

// A part that a screen reader can press: a row's button, a link.
template <class TWidget>
class TPressablePart : public TPartAccessible<TWidget>, public QAccessibleActionInterface {
public:
    using TPress = void (*)(TWidget* Widget, int32_t Index);
    // Press is a plain function so the deferred call does not depend on this part; Key is the key
    // name reported for the press and must outlive the part, as the string literals passed here
    // do.
    TPressablePart(TWidget* Widget, QAccessibleInterface* Parent, int32_t Index, TPress Press,
                   const char* Key)
        : TPartAccessible<TWidget>(Widget, Parent), index_(Index), press_(Press), key_(Key) {}

    void* interface_cast(QAccessible::InterfaceType Type) override {
        if (Type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // The deferred press captures the widget guard, the index and the function by value, because
    // this part may be unregistered and deleted, for example by a row trim, before the action
    // runs.
    void doAction(const QString& Name) override {
        TWidget* widget = this->Widget();
        if (Name != pressAction() || !widget)
            return;
        Later(widget, [widget = QPointer<TWidget>(widget), index = index_, press = press_] {
            if (widget)
                press(widget, index);
        });
    }
    // Only the press action has a key binding; any other name gives an empty list.
    QStringList keyBindingsForAction(const QString& Name) const override {
        if (Name == pressAction())
            return {QString::fromLatin1(key_)};
        return {};
    }

protected:
    // A row index for a button, a 1-based link number for a link.
    int32_t Index() const { return index_; }

private:
    int32_t index_;
    TPress press_;
    const char* key_;
};

// ---------------------------------------------------------------- the list

class TRowAccessible;

// The update button of one reader row; pressing it calls PressButton with the row index, and Space
// is reported as its key.
class TButtonAccessible : public TPressablePart<TReaderListBox> {
public:
    TButtonAccessible(TReaderListBox* List, QAccessibleInterface* Row, int32_t Index)
        : TPressablePart(
              List, Row, Index, [](TReaderListBox* L, int32_t I) { L->PressButton(I); }, "Space") {}

    // Every row has one: the name says whose it is, as a list of the
    // window's buttons shows them without their rows.
    QString text(QAccessible::Text Kind) const override {
        // Only Name has text: the localized update label, a comma and a space, then the row's
        // Name.
        if (Kind == QAccessible::Name && Widget())
            return QtText(LangText(ltUpdateFirmware)) + QStringLiteral(", ") +
                   QtText(Widget()->Model().Row(Index()).Name);
        return QString();
    }
    QRect rect() const override {
        TReaderListBox* list = Widget();
        return list ? OnScreen(list, ToQRect(list->ButtonRect(Index()))) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        TReaderListBox* list = Widget();
        if (!list)
            return s;
        s.focusable = true;
        // Disabled follows the model, while focus needs both the list's keyboard focus and this
        // row being the focus row.
        s.disabled = !list->Model().ButtonEnabled(Index());
        s.focused = list->hasFocus() && list->FocusRow() == Index();
        // Hover and press are the pointer's, which only the widget knows.
        const int32_t drawn = list->ButtonState(Index());
        // Any drawn state other than btsPressed or btsHot leaves both flags clear.
        s.pressed = drawn == btsPressed;
        s.hotTracked = drawn == btsHot;
        return s;
    }

protected:
    // The part is valid only while the model says its row has a button; the row shows its progress
    // part otherwise.
    bool Valid() const override { return Widget()->Model().HasButton(Index()); }
};

// The updating row's progress. Screen readers read a value when its event
// reaches them, after the window has gone on: the update's last value comes
// just before the bar goes. So a bar whose value was told keeps telling its
// last one once its update is over, until another update begins in its row.
class TProgressAccessible : public TPartAccessible<TReaderListBox>,
                            public QAccessibleValueInterface {
public:
    // Index is the row whose update this bar shows; the bar stays tied to that row.
    TProgressAccessible(TReaderListBox* List, QAccessibleInterface* Row, int32_t Index)
        : TPartAccessible(List, Row), index_(Index) {}

    // Tells screen readers the updating row's progress now.
    void Announce() {
        // The value is stored before it is sent, so Value() can fall back to it once the update
        // ends. The list must still exist; AnnounceProgress calls this only with a part just
        // returned by Part(), which needs the list.
        told_ = Widget()->Model().UpdateProgress();
        QAccessibleValueChangeEvent event(this, told_);
        QAccessible::updateAccessibility(&event);
    }

    QString text(QAccessible::Text Kind) const override {
        if (!Widget())
            return QString();
        if (Kind == QAccessible::Name)
            return QtText(LangText(ltBeingUpdated));
        // Example: progress 42 during the update gives "42 %"; if 100 was the last value told, it
        // reads "100 %" after the update ends.
        if (Kind == QAccessible::Value)
            return QString::number(Value()) + QStringLiteral(" %");
        return QString();
    }
    QRect rect() const override {
        TReaderListBox* list = Widget();
        return list ? OnScreen(list, ToQRect(list->ProgressRect(index_))) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ProgressBar; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        // Busy only while the update runs; a bar that lingers after it is not busy.
        s.busy = Updating();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType Type) override {
        if (Type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return nullptr;
    }

    // Zero once the list is gone; otherwise the live or last told value, within the 0 to 100 range
    // reported below.
    QVariant currentValue() const override { return Widget() ? Value() : 0; }
    // Read-only: a value set by a screen reader is ignored.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

protected:
    bool Valid() const override {
        // Valid while its row updates, or afterwards if a value was told and the row still exists;
        // a bar that was never announced turns invalid as soon as its update stops.
        return Updating() || (told_ >= 0 && index_ < Widget()->Model().Count());
    }

private:
    bool Updating() const { return Widget()->Model().IsUpdatingRow(index_); }
    // When told_ is still -1 and no update runs, Valid is already false.
    int32_t Value() const { return Updating() ? Widget()->Model().UpdateProgress() : told_; }

    int32_t index_;
    // -1 means nothing has been told yet.
    int32_t told_ = -1; // the value screen readers were last told
};

// One list item per model row, with at most one child part at a time.
class TRowAccessible : public TPartAccessible<TReaderListBox> {
public:
    TRowAccessible(TReaderListBox* List, QAccessibleInterface* Parent, int32_t Index)
        : TPartAccessible(List, Parent), index_(Index) {}
    // The row owns its parts' registration, so removing a row also removes both of its parts from
    // the cache.
    ~TRowAccessible() override {
        Unregister(button_);
        Unregister(progress_);
    }

    // The part in the row now: its button, or its progress while it is
    // being updated, or nothing for a reader that is gone.
    QAccessibleInterface* Part() const {
        TReaderListBox* list = Widget();
        if (!list)
            return nullptr;
        // Progress is checked first, so an updating row shows its bar even if the model also
        // reports a button. Each part is made once and kept, so switching back and forth reuses
        // the same interfaces and ids.
        if (list->Model().IsUpdatingRow(index_)) {
            if (!progress_)
                progress_ = Registered(
                    new TProgressAccessible(list, const_cast<TRowAccessible*>(this), index_));
            return progress_;
        }
        if (list->Model().HasButton(index_)) {
            if (!button_)
                button_ = Registered(
                    new TButtonAccessible(list, const_cast<TRowAccessible*>(this), index_));
            return button_;
        }
        return nullptr;
    }
    // The progress part made for this row, if any, whether or not it is the current part.
    QAccessibleInterface* Progress() const { return progress_; }

    // X and Y are screen coordinates, the same as the part's rect().
    QAccessibleInterface* childAt(int X, int Y) const override {
        QAccessibleInterface* part = Part();
        return part && part->rect().contains(X, Y) ? part : nullptr;
    }
    // The single child sits at index 0 and changes with Part().
    QAccessibleInterface* child(int Index) const override { return Index == 0 ? Part() : nullptr; }
    int childCount() const override { return Part() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* Child) const override {
        return Child && Child == Part() ? 0 : -1;
    }
    // Only a focused button is returned; a progress bar never sets its focused flag.
    QAccessibleInterface* focusChild() const override {
        QAccessibleInterface* part = Part();
        return part && part->state().focused ? part : nullptr;
    }

    QString text(QAccessible::Text Kind) const override {
        TReaderListBox* list = Widget();
        if (!list)
            return QString();
        const TReaderListModel& model = list->Model();
        const TReaderRowData row = model.Row(index_);
        if (Kind == QAccessible::Name)
            return QtText(row.Title);
        if (Kind != QAccessible::Description)
            return QString();
        // While updating, the description joins the being-updated text, the do-not-disconnect text
        // and the percentage with spaces, ending in e.g. "42 %".
        if (model.IsUpdatingRow(index_))
            return QtText(LangText(ltBeingUpdated)) + QLatin1Char(' ') +
                   QtText(LangText(ltDoNotDisconnect)) + QLatin1Char(' ') +
                   QString::number(model.UpdateProgress()) + QStringLiteral(" %");
        // A row whose reader is not present has no description.
        if (!row.Present())
            return QString();
        const QString colon = QStringLiteral(": ");
        // The version label and version are joined by a space, then driver, PID and serial each as
        // "label: value"; all are joined by ", ", with the up-to-date text appended last when it
        // applies.
        QStringList parts = {
            QtText(row.VersionLabel) + QLatin1Char(' ') + QtText(row.Version),
            QtText(LangText(ltDriver)) + colon + QtText(row.Driver),
            QStringLiteral("PID") + colon + QtText(row.ProductID),
            QtText(LangText(ltSerial)) + colon + QtText(row.Serial),
        };
        if (row.UpToDate())
            parts.push_back(QtText(LangText(ltUpToDate)));
        return parts.join(QStringLiteral(", "));
    }
    QRect rect() const override {
        TReaderListBox* list = Widget();
        return list ? OnScreen(list, ToQRect(list->ItemRect(index_))) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        TReaderListBox* list = Widget();
        if (!list)
            return s;
        s.selectable = true;
        // Selection follows the list's focus row, not its keyboard focus.
        s.selected = list->FocusRow() == index_;
        s.disabled = !list->Model().Enabled();
        // Offscreen is reported only inside a scroll box, for a row that is scrolled out of view.
        s.offscreen = list->ParentScrollBox && !list->RowShown(index_);
        return s;
    }

protected:
    // A row is valid while its index is below the model's count; AnnounceRows unregisters the rows
    // past it.
    bool Valid() const override { return index_ < Widget()->Model().Count(); }

private:
    int32_t index_;
    // mutable because parts are made lazily from const queries.
    mutable QAccessibleInterface* button_ = nullptr;
    mutable QAccessibleInterface* progress_ = nullptr;
};

// The reader list box itself, with one row child per model row.
class TListAccessible : public QAccessibleWidget {
public:
    explicit TListAccessible(TReaderListBox* List) : QAccessibleWidget(List, QAccessible::List) {
        // Both connections use the list as context and capture this; the destructor disconnects
        // them because the cache may delete this interface while the list lives on.
        connections_ = {
            QObject::connect(List, &TReaderListBox::RowsChanged, List, [this] { AnnounceRows(); }),
            QObject::connect(List, &TReaderListBox::ProgressChanged, List,
                             [this] { AnnounceProgress(); }),
        };
    }
    ~TListAccessible() override {
        for (const QMetaObject::Connection& c : connections_)
            QObject::disconnect(c);
        // Unregisters every row, and each row's destructor unregisters its parts.
        Trim(0);
    }

    TReaderListBox* List() const { return static_cast<TReaderListBox*>(widget()); }

    // Rows are made in order, so rows_[i] always has index i. Example: Row(2) with no rows made
    // creates rows 0, 1 and 2 and returns the third. A negative or too large index gives null.
    TRowAccessible* Row(int Index) const {
        if (Index < 0 || Index >= List()->Model().Count())
            return nullptr;
        while (static_cast<int>(rows_.size()) <= Index)
            rows_.push_back(Registered(new TRowAccessible(
                List(), const_cast<TListAccessible*>(this), static_cast<int32_t>(rows_.size()))));
        return rows_[static_cast<size_t>(Index)];
    }
    // Forgets the rows from Count on.
    void Trim(size_t Count) {
        // Removing from the back keeps each remaining row's index equal to its position.
        while (rows_.size() > Count) {
            Unregister(rows_.back());
            rows_.pop_back();
        }
    }
    // Every row made so far, in index order.
    const std::vector<TRowAccessible*>& Made() const { return rows_; }

    // What has the focus inside the list: the focus row's button, or the
    // row itself when it has none.
    QAccessibleInterface* FocusTarget() const {
        TRowAccessible* row = Row(List()->FocusRow());
        if (!row)
            return nullptr;
        QAccessibleInterface* part = row->Part();
        // A progress bar is not focusable, so an updating row takes the focus itself.
        return part && part->role() == QAccessible::Button ? part : row;
    }

    QString text(QAccessible::Text Kind) const override {
        if (Kind == QAccessible::Name)
            return QtText(LangText(ltReaderList));
        return QAccessibleWidget::text(Kind);
    }
    // Counts model rows, not rows made; child() makes them on demand.
    int childCount() const override { return List()->Model().Count(); }
    QAccessibleInterface* child(int Index) const override { return Row(Index); }
    int indexOfChild(const QAccessibleInterface* Child) const override {
        // Only rows made so far are searched; any other interface gives -1.
        for (size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i] == Child)
                return static_cast<int>(i);
        return -1;
    }
    QAccessibleInterface* childAt(int X, int Y) const override {
        // X and Y are screen coordinates; a point outside the list gives null, and ItemAtPoint's
        // result goes through Row's range check.
        const QPoint p = List()->mapFromGlobal(QPoint(X, Y));
        if (!List()->rect().contains(p))
            return nullptr;
        return Row(List()->ItemAtPoint(p));
    }
    QAccessibleInterface* focusChild() const override {
        // A focus child exists only while the list widget has keyboard focus.
        return List()->hasFocus() ? FocusTarget() : nullptr;
    }

private:
    void AnnounceRows() {
        // Trims first so the events below reach only rows still in the model; rows not made yet
        // get no events and are read fresh when made.
        Trim(static_cast<size_t>(List()->Model().Count()));
        Send(this, QAccessible::ObjectReorder);
        for (TRowAccessible* row : rows_) {
            Send(row, QAccessible::NameChanged);
            Send(row, QAccessible::DescriptionChanged);
            Send(row, QAccessible::ObjectReorder);
            // Part() may make the part here. The state event says the disabled flag may have
            // changed, so screen readers read it again from state().
            if (QAccessibleInterface* part = row->Part();
                part && part->role() == QAccessible::Button) {
                QAccessible::State changed;
                changed.disabled = true;
                QAccessibleStateChangeEvent event(part, changed);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
    void AnnounceProgress() {
        const TReaderListModel& model = List()->Model();
        // An updating index outside the rows gives null, and no event is sent.
        TRowAccessible* row = Row(model.UpdatingIndex());
        if (!row)
            return;
        if (QAccessibleInterface* part = row->Part();
            part && part->role() == QAccessible::ProgressBar)
            static_cast<TProgressAccessible*>(part)->Announce();
        // The row's description includes the percentage, so it changes with each step as well.
        Send(row, QAccessible::DescriptionChanged);
    }

    // Made lazily from const child queries, hence mutable; each entry is registered and is removed
    // only through Trim.
    mutable std::vector<TRowAccessible*> rows_;
    std::vector<QMetaObject::Connection> connections_;
};

// ---------------------------------------------------------------- labels

class TLinkAccessible : public TPressablePart<TQXLabel>, public QAccessibleHyperlinkInterface {
public:
    // Link numbers start at 1; pressing calls ActivateLink, and Return is reported as the key.
    TLinkAccessible(TQXLabel* Label, QAccessibleInterface* Parent, int32_t LinkIndex)
        : TPressablePart(
              Label, Parent, LinkIndex, [](TQXLabel* L, int32_t I) { L->ActivateLink(I); },
              "Return") {}

    // Both bases declare isValid; this one override answers for both.
    bool isValid() const override { return TPressablePart::isValid(); }
    void* interface_cast(QAccessible::InterfaceType Type) override {
        if (Type == QAccessible::HyperlinkInterface)
            return static_cast<QAccessibleHyperlinkInterface*>(this);
        // Any other type goes to the pressable part, which answers only the action interface.
        return TPressablePart::interface_cast(Type);
    }
    QString text(QAccessible::Text Kind) const override {
        if (!Widget())
            return QString();
        if (Kind == QAccessible::Name)
            return Widget()->LinkTextOf(Index());
        if (Kind == QAccessible::Description)
            return Widget()->LinkPurpose(Index()).Description;
        return QString();
    }

    QString anchor() const override { return text(QAccessible::Name); }
    QString anchorTarget() const override {
        return Widget() ? Widget()->LinkPurpose(Index()).Target : QString();
    }
    // The link's span in the label's text; both ends are -1 once the label is gone.
    int startIndex() const override { return Widget() ? Widget()->LinkSpan(Index()).first : -1; }
    int endIndex() const override { return Widget() ? Widget()->LinkSpan(Index()).second : -1; }
    QRect rect() const override {
        return Widget() ? OnScreen(Widget(), Widget()->LinkBounds(Index())) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override {
        QAccessible::State s;
        TQXLabel* label = Widget();
        if (!label)
            return s;
        s.focusable = true;
        s.linked = true;
        // Focused only while the label has focus and this is its focus link.
        s.focused = label->hasFocus() && label->FocusLink() == Index();
        s.invisible = !label->isVisible();
        return s;
    }

protected:
    // Link numbers run from 1 up to LinkCount inclusive.
    bool Valid() const override { return Index() <= Widget()->LinkCount(); }
};

// A markup label read as static text whose children are its links.
class TLabelAccessible : public QAccessibleWidget {
public:
    explicit TLabelAccessible(TQXLabel* Label) : QAccessibleWidget(Label, QAccessible::StaticText) {
        // As with the list, the label is the context, and the destructor drops the connection.
        connection_ =
            QObject::connect(Label, &TQXLabel::CaptionChanged, Label, [this] { AnnounceText(); });
    }
    ~TLabelAccessible() override {
        QObject::disconnect(connection_);
        Trim(0);
    }

    TQXLabel* Label() const { return static_cast<TQXLabel*>(widget()); }

    // Links are made in order from 1, so links_[n-1] holds link n. Example: Link(3) with none made
    // creates links 1, 2 and 3. Numbers outside 1 to LinkCount give null.
    TLinkAccessible* Link(int32_t LinkIndex) const {
        if (LinkIndex < 1 || LinkIndex > Label()->LinkCount())
            return nullptr;
        while (static_cast<int32_t>(links_.size()) < LinkIndex)
            links_.push_back(
                Registered(new TLinkAccessible(Label(), const_cast<TLabelAccessible*>(this),
                                               static_cast<int32_t>(links_.size()) + 1)));
        return links_[static_cast<size_t>(LinkIndex - 1)];
    }
    void Trim(size_t Count) {
        while (links_.size() > Count) {
            Unregister(links_.back());
            links_.pop_back();
        }
    }

    QString text(QAccessible::Text Kind) const override {
        if (Kind == QAccessible::Name)
            return Label()->PlainText();
        return QAccessibleWidget::text(Kind);
    }
    int childCount() const override { return Label()->LinkCount(); }
    // Child positions start at 0 while link numbers start at 1.
    QAccessibleInterface* child(int Index) const override { return Link(Index + 1); }
    int indexOfChild(const QAccessibleInterface* Child) const override {
        for (size_t i = 0; i < links_.size(); ++i)
            if (links_[i] == Child)
                return static_cast<int>(i);
        return -1;
    }
    QAccessibleInterface* childAt(int X, int Y) const override {
        // Every link is made in order to test it; X and Y are screen coordinates, as the link
        // rectangles are.
        for (int32_t i = 1; i <= Label()->LinkCount(); ++i)
            if (TLinkAccessible* link = Link(i); link && link->rect().contains(X, Y))
                return link;
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        // A focus link number outside 1 to LinkCount gives null.
        return Label()->hasFocus() ? Link(Label()->FocusLink()) : nullptr;
    }
    // The focus is on the link, not on the text around it: a screen reader
    // that hears of the label's focus first, as the toolkit tells it, finds
    // it unfocused and reads the link alone.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (focusChild())
            s.focused = false;
        return s;
    }

private:
    void AnnounceText() {
        // Drops the link parts past the new count before telling readers that the text and the
        // children changed.
        Trim(static_cast<size_t>(Label()->LinkCount()));
        Send(this, QAccessible::NameChanged);
        Send(this, QAccessible::ObjectReorder);
    }

    mutable std::vector<TLinkAccessible*> links_;
    QMetaObject::Connection connection_;
};

// Dynamic property holding a QAccessible::Role as an int, set by SetAccessibleRole and read by
// Factory.
constexpr const char* RoleProperty = "fwAccessibleRole";

// The toolkit calls this with the class names of the object's hierarchy in turn; returning null
// lets it go on to the next name. Because the role check comes first, a role set on a list or a
// label replaces its own interface.
QAccessibleInterface* Factory(const QString& ClassName, QObject* Object) {
    // Asked for the object's own class first, before the toolkit's choice.
    if (Object && Object->isWidgetType() && ClassName == Object->metaObject()->className())
        if (const QVariant role = Object->property(RoleProperty); role.isValid())
            return new QAccessibleWidget(static_cast<QWidget*>(Object),
                                         static_cast<QAccessible::Role>(role.toInt()));
    // qobject_cast guards against an object of another type whose class name matches.
    if (ClassName == QLatin1String("TReaderListBox"))
        if (auto* list = qobject_cast<TReaderListBox*>(Object))
            return new TListAccessible(list);
    if (ClassName == QLatin1String("TQXLabel"))
        if (auto* label = qobject_cast<TQXLabel*>(Object))
            return new TLabelAccessible(label);
    return nullptr;
}

} // namespace

void SetAccessibleRole(QWidget* Widget, QAccessible::Role Role) {
    // Stored as an int, which Factory casts back to the role.
    Widget->setProperty(RoleProperty, static_cast<int>(Role));
}

void InstallAccessibleFactory() {
    // The static's initializer runs once, so repeated calls install the factory only once.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}
