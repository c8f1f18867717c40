#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

#include "pcsc/FW_SimplePCSC.h"
#include "support/FW_Language.h"
#include "tests/common/FakePCSC.h"
#include "ui/FW_Accessible.h"
#include "ui/FW_QtColor.h"
#include "ui/FW_ReaderListBox.h"

namespace {

constexpr int Row = 70;

// With FW_TEST_PNG_DIR set, the paintings are saved there to be looked at.
void SaveForLooking(const QImage& Image, const char* Name) {
    if (const char* dir = std::getenv("FW_TEST_PNG_DIR"))
        Image.save(QString::fromLocal8Bit(dir) + "/listbox-" + Name + ".png");
}

// Dark pixels in a rectangle of the painting.
int DarkPixels(const QImage& Image, const QRect& Area) {
    int dark = 0;
    for (int y = Area.top(); y <= Area.bottom(); ++y)
        for (int x = Area.left(); x <= Area.right(); ++x)
            dark += Image.pixelColor(x, y).lightness() < 80;
    return dark;
}

// The reader's identity as identification would have left it.
struct TIdentity {
    std::string ProductName;
    int FirmwareMajor = 0;
    int FirmwareMinor = 0;
    bool IsDFU = false;
    bool GenericDriver = false;
    int DriverMajor = 0;
    int DriverMinor = 0;
    uint16_t ProductID = 0;
    std::string SerialNumber;
};

class ListBoxTest : public ::testing::Test {
protected:
    ListBoxTest() : monitor(TFakePCSC::MakeRaw()) {
        // Before any widget is read as a plain one, as the program does.
        InstallAccessibleFactory();
        area.setFrameShape(QFrame::NoFrame);
        area.setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
        area.resize(400, 3 * Row);
        box = new TReaderListBox(&area);
        box->ParentScrollBox = &area;
        box->Model().SetMonitor(&monitor);
        area.verticalScrollBar()->setSingleStep(Row);
        box->OnButtonClick = [this](int32_t index) { clicks.push_back(index); };
        area.show();
    }

    // A reader the service lists but that answers nothing, so identification
    // leaves every field to the test.
    void AddReader(const std::string& Name, const TIdentity& Id) {
        fake.AddReader(Name).ConnectStatus = 0x80100016;
        monitor.Refresh(false);
        TPCSCReader* r = monitor.FindReader(Name);
        ASSERT_NE(r, nullptr);
        r->ProductName = Id.ProductName;
        r->FirmwareMajor = Id.FirmwareMajor;
        r->FirmwareMinor = Id.FirmwareMinor;
        r->IsDFU = Id.IsDFU;
        r->GenericDriver = Id.GenericDriver;
        r->DriverMajor = Id.DriverMajor;
        r->DriverMinor = Id.DriverMinor;
        r->ProductID = Id.ProductID;
        r->SerialNumber = Id.SerialNumber;
    }

    // Three readers on screen; the buttons get their places at this paint.
    void ThreeReaders() {
        for (const char* name : {"R0", "R1", "R2"})
            AddReader(name, {"Reader", 1, 0, false, false, 2, 1, 0x5810, "S"});
        box->Model().SetItems({"R0", "R1", "R2"});
        QApplication::processEvents();
        Paint();
    }

    QImage Paint() { return box->grab().toImage(); }

    void Mouse(QEvent::Type Type, QPoint P) {
        const Qt::MouseButtons held =
            Type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        const Qt::MouseButton button = Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(Type, QPointF(P), box->mapToGlobal(QPointF(P)), button, held,
                          Qt::NoModifier);
        QApplication::sendEvent(box, &event);
    }

    QPoint ButtonCentre(int Index) const {
        const TRect& r = box->Buttons.at(static_cast<size_t>(Index)).Rect;
        return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
    }

    TFakePCSC fake;
    TPCSC monitor;
    QScrollArea area;
    TReaderListBox* box = nullptr;
    std::vector<int32_t> clicks;
};

TEST_F(ListBoxTest, StartsEmptyWithItsFixedGeometry) {
    EXPECT_TRUE(box->Model().Items().empty());
    EXPECT_EQ(box->ItemHeight, 70);
    EXPECT_EQ(box->Model().UpdatingIndex(), -1);
    EXPECT_FALSE(box->Model().UpdateActive());
    EXPECT_EQ(area.widget(), box); // the scroll area holds it
    // White at the top of a row, 240 at its bottom, half steps rounded up.
    const std::vector<std::pair<int, int>> levels = {{0, 255},  {2, 255},  {3, 254},  {7, 254},
                                                     {35, 248}, {67, 241}, {68, 240}, {69, 240}};
    for (const auto& [y, level] : levels)
        EXPECT_EQ(box->RowBackground.pixelColor(0, y), QColor(level, level, level)) << y;
}

TEST_F(ListBoxTest, SetItemsReplacesRowsAndForgetsButtonStates) {
    box->Model().SetItems({"A", "B", "C"});
    box->Buttons[1].State = btsHot;
    box->Buttons[2].State = btsPressed;
    box->Model().SetItems({"X", "Y"});
    EXPECT_EQ(box->Model().Items(), (std::vector<std::string>{"X", "Y"}));
    ASSERT_EQ(box->Buttons.size(), 2u);
    for (const TButtonInfo& b : box->Buttons) {
        EXPECT_EQ(b.State, btsNormal);
        EXPECT_EQ(b.Rect, TRect());
    }
    // The scroll area learns how tall the rows are.
    EXPECT_EQ(box->minimumSizeHint().height(), 2 * Row);
    box->Model().SetItems({});
    EXPECT_TRUE(box->Model().Items().empty());
    EXPECT_TRUE(box->Buttons.empty());
}

TEST_F(ListBoxTest, UpdateBracketAndProgress) {
    box->Model().SetItems({"A", "B"});
    box->Model().BeginItemUpdate("Reader B 0", 1);
    EXPECT_TRUE(box->Model().UpdateActive());
    EXPECT_EQ(box->Model().UpdatingIndex(), 1);
    EXPECT_EQ(box->Model().StatusText(), "Reader B 0");
    EXPECT_EQ(box->Model().UpdateProgress(), 0);

    struct TStep {
        int Percent;
        int After;
    };
    const TStep steps[] = {{42, 42}, {42, 42}, {-1, 42}, {101, 42}, {100, 100}, {0, 0}, {7, 7}};
    for (const TStep& s : steps) {
        box->Model().SetUpdateProgress(s.Percent);
        EXPECT_EQ(box->Model().UpdateProgress(), s.After) << s.Percent;
    }
    // A progress for a row that is not there is kept but paints nothing.
    box->Model().BeginItemUpdate("gone", 5);
    box->Model().SetUpdateProgress(30);
    EXPECT_EQ(box->Model().UpdateProgress(), 30);

    box->Model().EndItemUpdate();
    EXPECT_FALSE(box->Model().UpdateActive());
    EXPECT_EQ(box->Model().UpdatingIndex(), -1);
    EXPECT_EQ(box->Model().UpdateProgress(), 0);
    EXPECT_TRUE(box->Model().StatusText().empty());
}

TEST_F(ListBoxTest, ItemAtPoint) {
    EXPECT_EQ(box->ItemAtPoint({10, 5}), -1); // no rows
    box->Model().SetItems({"A", "B", "C"});
    const std::vector<std::pair<int, int>> cases = {{-50, 0}, {0, 0},   {70, 0},  {71, 1},
                                                    {140, 1}, {141, 2}, {210, 2}, {211, -1}};
    for (const auto& [y, row] : cases)
        EXPECT_EQ(box->ItemAtPoint({5, y}), row) << y;
}

TEST_F(ListBoxTest, ButtonClicksFollowPressAndRelease) {
    ThreeReaders();
    const TRect b = box->Buttons[1].Rect;
    ASSERT_GT(b.Right, b.Left);
    const QPoint on = ButtonCentre(1);
    const QPoint off(on.x() - (b.Right - b.Left), on.y());
    const QPoint lastPixel(b.Right - 1, b.Bottom - 1);
    const QPoint pastRight(b.Right, on.y());

    struct TCase {
        const char* Name;
        std::vector<std::pair<QEvent::Type, QPoint>> Events;
        std::vector<int32_t> Clicks;
        int32_t StateAfter;
    };
    const auto press = QEvent::MouseButtonPress;
    const auto move = QEvent::MouseMove;
    const auto release = QEvent::MouseButtonRelease;
    const std::vector<TCase> cases = {
        {"click", {{move, on}, {press, on}, {release, on}}, {1}, btsHot},
        {"edge pixels count", {{press, lastPixel}, {release, lastPixel}}, {1}, btsHot},
        {"right edge excluded", {{press, pastRight}, {release, on}}, {}, btsHot},
        {"release off the button", {{press, on}, {move, off}, {release, off}}, {}, btsNormal},
        {"off and back on", {{press, on}, {move, off}, {move, on}, {release, on}}, {}, btsHot},
        {"release below the rows", {{press, on}, {release, {on.x(), 400}}}, {}, btsNormal},
    };
    for (const TCase& c : cases) {
        box->Model().SetItems(box->Model().Items());
        Paint();
        clicks.clear();
        for (const auto& [type, p] : c.Events)
            Mouse(type, p);
        EXPECT_EQ(clicks, c.Clicks) << c.Name;
        EXPECT_EQ(box->Buttons[1].State, c.StateAfter) << c.Name;
    }

    // The pointer leaving the control ends the hover.
    Mouse(move, on);
    ASSERT_EQ(box->Buttons[1].State, btsHot);
    box->CheckMouseLeave(on.x(), on.y());
    EXPECT_EQ(box->Buttons[1].State, btsHot);
    box->CheckMouseLeave(-1, on.y());
    EXPECT_EQ(box->Buttons[1].State, btsNormal);
    // So does the toolkit's word that it left, with nobody polling.
    Mouse(move, on);
    ASSERT_EQ(box->Buttons[1].State, btsHot);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(box, &leave);
    EXPECT_EQ(box->Buttons[1].State, btsNormal);
}

TEST_F(ListBoxTest, ButtonLooksItsState) {
    ThreeReaders();
    struct TLook {
        int32_t State;
        TColor Fill;
    };
    const TLook looks[] = {{btsNormal, 0xC0C0C0}, {btsHot, 0xD8D8D8}, {btsPressed, 0xD0D0D0}};
    for (const TLook& l : looks) {
        box->Buttons[1].State = l.State;
        const QImage image = Paint();
        const TRect& b = box->Buttons[1].Rect;
        EXPECT_EQ(image.pixelColor(b.Left + 1, b.Bottom - 1), ToQColor(l.Fill)) << l.State;
        EXPECT_EQ(image.pixelColor(b.Right - 2, b.Top), ToQColor(l.Fill)) << l.State;
        EXPECT_EQ(box->Buttons[1].State, l.State); // painting keeps hot and pressed
    }
    // Pressed shifts the caption one pixel right and down.
    auto captionLeft = [&](int32_t State) {
        box->Buttons[1].State = State;
        const QImage image = Paint();
        const TRect& b = box->Buttons[1].Rect;
        int left = b.Right;
        for (int y = b.Top; y < b.Bottom; ++y)
            for (int x = b.Left; x < b.Right; ++x)
                if (image.pixelColor(x, y).red() < 100)
                    left = std::min(left, x);
        return left - b.Left;
    };
    EXPECT_EQ(captionLeft(btsPressed), captionLeft(btsNormal) + 1);
}

TEST_F(ListBoxTest, NoClickWhileDisabledOrUpdating) {
    ThreeReaders();
    const QPoint on = ButtonCentre(2);

    box->Model().SetEnabled(false);
    Mouse(QEvent::MouseButtonPress, on);
    Mouse(QEvent::MouseButtonRelease, on);
    EXPECT_TRUE(clicks.empty());
    box->Model().SetEnabled(true);

    // The other rows' buttons turn disabled as the update begins: only
    // painting sets that state, so the list was painted then and there.
    box->Model().BeginItemUpdate("R0", 0);
    EXPECT_EQ(box->Buttons[1].State, btsDisabled);
    EXPECT_EQ(box->Buttons[2].State, btsDisabled);
    Mouse(QEvent::MouseButtonPress, on);
    Mouse(QEvent::MouseButtonRelease, on);
    EXPECT_TRUE(clicks.empty());

    box->Model().EndItemUpdate();
    Paint();
    EXPECT_EQ(box->Buttons[2].State, btsNormal);
    Mouse(QEvent::MouseButtonPress, on);
    Mouse(QEvent::MouseButtonRelease, on);
    EXPECT_EQ(clicks, std::vector<int32_t>{2});
}

TEST_F(ListBoxTest, RowOfAVanishedReaderHasNoButton) {
    AddReader("R0", {"Reader", 1, 0, false, false, 2, 1, 0x5810, "S"});
    box->Model().SetItems({"gone", "R0"});
    Paint();
    EXPECT_EQ(box->Buttons[0].Rect, TRect());
    Mouse(QEvent::MouseButtonPress, {360, 22});
    Mouse(QEvent::MouseButtonRelease, {360, 22});
    EXPECT_TRUE(clicks.empty());
    EXPECT_GT(box->Buttons[1].Rect.Right, 0);
}

TEST_F(ListBoxTest, RowsShowTheVerdictTheProgramGivesAndClaimNothingWithoutOne) {
    AddReader("R", {"Reader", 1, 0, false, false, 2, 1, 0x5810, "S"});
    box->Model().SetItems({"R"});
    EXPECT_FALSE(box->Model().Row(0).UpToDate());
    EXPECT_TRUE(box->Model().HasButton(0));
    for (TReaderVerdict given : {rvUpToDate, rvOutdated, rvUpdateMode}) {
        box->Model().SetVerdict([given](const TPCSCReader& Reader) {
            EXPECT_EQ(Reader.Name, "R");
            return given;
        });
        EXPECT_EQ(box->Model().Row(0).Verdict, given);
        EXPECT_TRUE(box->Model().HasButton(0));
    }
}

TEST_F(ListBoxTest, DuringAnUpdateRowsShowTheReadersAsTheyWereWhenItBegan) {
    ThreeReaders();
    box->Model().BeginItemUpdate("R0", 0);
    // The update owns the monitor: a reader it drops meanwhile is freed
    // there, and the list must not look for it.
    fake.RemoveReader("R2");
    monitor.Refresh(false);
    ASSERT_EQ(monitor.FindReader("R2"), nullptr);
    const TReaderRowData during = box->Model().Row(2);
    EXPECT_TRUE(during.Present());
    EXPECT_EQ(during.Serial, "S");
    EXPECT_FALSE(box->Model().HasButton(0)); // the updating row
    EXPECT_TRUE(box->Model().HasButton(2));
    EXPECT_FALSE(box->Model().ButtonEnabled(2));
    Paint();
    box->Model().EndItemUpdate();
    EXPECT_FALSE(box->Model().Row(2).Present());
    EXPECT_EQ(box->Model().Row(2).Title, "R2");
    EXPECT_FALSE(box->Model().HasButton(2));
    EXPECT_TRUE(box->Model().ButtonEnabled(1));
}

TEST_F(ListBoxTest, ScreenReadersReadTheRowsFromTheModel) {
    ThreeReaders();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);
    QAccessibleInterface* row = list->child(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(QAccessible::Name), "Reader");
    EXPECT_TRUE(row->text(QAccessible::Description).contains("PID: 5810"))
        << row->text(QAccessible::Description).toStdString();
    ASSERT_EQ(row->childCount(), 1);
    QAccessibleInterface* button = row->child(0);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_FALSE(button->state().disabled);
    EXPECT_EQ(button->rect().size(), QSize(box->ButtonRect(1).Right - box->ButtonRect(1).Left, 16));

    // The update: its row holds the progress, the other buttons refuse.
    box->Model().BeginItemUpdate("R1", 1);
    box->Model().SetUpdateProgress(42);
    ASSERT_EQ(row->childCount(), 1);
    QAccessibleInterface* bar = row->child(0);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_EQ(bar->text(QAccessible::Value), "42 %");
    EXPECT_TRUE(list->child(0)->child(0)->state().disabled);
    box->Model().EndItemUpdate();

    // Fewer rows: the rows beyond them are gone.
    box->Model().SetItems({"R0"});
    EXPECT_EQ(list->childCount(), 1);
    EXPECT_EQ(list->child(1), nullptr);
}

// Screen readers read a value once its event reaches them, when the window
// may have ended the update already: the bar they were told of must still
// read its last value.
TEST_F(ListBoxTest, TheLastProgressStaysReadableAfterTheBarGoes) {
    ThreeReaders();
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(box)->child(1);
    box->Model().BeginItemUpdate("R1", 1);
    QAccessibleInterface* bar = row->child(0);
    ASSERT_EQ(bar->role(), QAccessible::ProgressBar);
    box->Model().SetUpdateProgress(90);
    box->Model().SetUpdateProgress(100);
    box->Model().EndItemUpdate();

    ASSERT_TRUE(bar->isValid());
    EXPECT_EQ(bar->text(QAccessible::Value), "100 %");
    EXPECT_EQ(bar->valueInterface()->currentValue(), 100);
    EXPECT_FALSE(bar->state().busy);
    // The row holds its button again.
    EXPECT_EQ(row->child(0)->role(), QAccessible::Button);

    // The next update in that row reads its own values.
    box->Model().BeginItemUpdate("R1", 1);
    box->Model().SetUpdateProgress(3);
    EXPECT_EQ(row->child(0), bar);
    EXPECT_EQ(bar->text(QAccessible::Value), "3 %");
    EXPECT_TRUE(bar->state().busy);
    box->Model().EndItemUpdate();
}

TEST_F(ListBoxTest, WheelScrollsOneRowPerNotch) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i)
        names.push_back("R" + std::to_string(i));
    box->Model().SetItems(names);
    QApplication::processEvents();
    QScrollBar* bar = area.verticalScrollBar();
    ASSERT_EQ(bar->maximum(), 10 * Row - 3 * Row);

    auto turn = [&](int delta) {
        QWheelEvent event(QPointF(10, 10), box->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &event);
        EXPECT_TRUE(event.isAccepted());
        return bar->value();
    };
    EXPECT_EQ(turn(-120), 70);
    EXPECT_EQ(turn(-60), 70); // half a notch waits for the other half
    EXPECT_EQ(turn(-60), 140);
    for (int i = 0; i < 10; ++i)
        turn(-120);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(30);
    EXPECT_EQ(turn(120), 0);
    EXPECT_EQ(turn(120), 0);

    // A disabled list (during an update) takes no turn: the window system's
    // turn goes on to the area's viewport. A turn over the scroll bar
    // reaches the bar. One row all the same.
    box->Model().SetEnabled(false);
    auto turnAt = [&](QWidget* target) {
        QWheelEvent event(QPointF(2, 10), target->mapToGlobal(QPointF(2, 10)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        return bar->value();
    };
    EXPECT_EQ(turnAt(area.viewport()), 70);
    box->Model().SetEnabled(true);
    ASSERT_TRUE(bar->isVisibleTo(&area));
    EXPECT_EQ(turnAt(bar), 140);
}

TEST_F(ListBoxTest, KeysMoveTheFocusRowIntoViewAndPressItsButton) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        names.push_back("R" + std::to_string(i));
        AddReader(names.back(), {"Reader", 1, 0, false, false, 2, 1, 0x5810, "S"});
    }
    box->Model().SetItems(names);
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    box->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(box->hasFocus());
    QScrollBar* bar = area.verticalScrollBar();

    // Three rows fit the area: a page is three rows.
    struct TStep {
        Qt::Key Key;
        int32_t Before;
        int32_t After;
        int Scroll;
        std::vector<int32_t> Clicks;
    };
    const TStep steps[] = {
        {Qt::Key_Down, 0, 1, 0, {}},     {Qt::Key_Down, 1, 2, 0, {}},
        {Qt::Key_Down, 2, 3, 70, {}},    {Qt::Key_PageDown, 3, 6, 280, {}},
        {Qt::Key_End, 6, 9, 490, {}},    {Qt::Key_Down, 9, 9, 490, {}},
        {Qt::Key_PageUp, 9, 6, 420, {}}, {Qt::Key_Up, 6, 5, 350, {}},
        {Qt::Key_Space, 5, 5, 350, {5}}, {Qt::Key_Return, 5, 5, 350, {5}},
        {Qt::Key_Home, 5, 0, 0, {}},     {Qt::Key_Up, 0, 0, 0, {}},
        {Qt::Key_Enter, 0, 0, 0, {0}},   {Qt::Key_PageUp, 0, 0, 0, {}},
    };
    for (const TStep& step : steps) {
        EXPECT_EQ(box->FocusRow(), step.Before) << step.Key;
        clicks.clear();
        QTest::keyClick(box, step.Key);
        EXPECT_EQ(box->FocusRow(), step.After) << step.Key << " from " << step.Before;
        EXPECT_EQ(bar->value(), step.Scroll) << step.Key << " from " << step.Before;
        EXPECT_EQ(clicks, step.Clicks) << step.Key << " from " << step.Before;
        EXPECT_TRUE(box->hasFocus());
    }

    // A press goes the way of a click: no button while another row is
    // updated, none on the updating row, none for a vanished reader.
    box->Model().BeginItemUpdate("R1", 1);
    for (int32_t row : {0, 1}) {
        box->SetFocusRow(row);
        QTest::keyClick(box, Qt::Key_Space);
    }
    box->Model().EndItemUpdate();
    box->Model().SetItems({"gone", "R0"});
    box->SetFocusRow(0);
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_TRUE(clicks.empty());
    // Fewer rows keep the focus row on one of them.
    box->SetFocusRow(1);
    box->Model().SetItems({"R0"});
    EXPECT_EQ(box->FocusRow(), 0);
}

TEST_F(ListBoxTest, TheFocusRowShowsADottedFrameAroundItsButton) {
    ThreeReaders();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    box->SetFocusRow(1);
    const TRect b = box->Buttons[1].Rect;
    // Dark pixels along the frame's top edge, two pixels above the button.
    auto dotsAbove = [&](const QImage& image, const TRect& r) {
        int dark = 0;
        for (int x = r.Left - 2; x < r.Right + 2; ++x)
            dark += image.pixelColor(x, r.Top - 2).lightness() < 80;
        return dark;
    };
    box->clearFocus();
    EXPECT_EQ(dotsAbove(Paint(), b), 0) << "no frame without the focus";
    box->setFocus(Qt::TabFocusReason);
    const QImage focused = Paint();
    SaveForLooking(focused, "focus");
    const int edge = b.Right - b.Left + 4;
    // Every other pixel, as a focused push button's frame.
    EXPECT_NEAR(dotsAbove(focused, b), edge / 2, 1);
    EXPECT_EQ(focused.pixelColor(b.Left - 2, b.Top - 2).lightness() < 80,
              focused.pixelColor(b.Left, b.Top - 2).lightness() < 80);
    EXPECT_NE(focused.pixelColor(b.Left - 2, b.Top - 2).lightness() < 80,
              focused.pixelColor(b.Left - 1, b.Top - 2).lightness() < 80);
    // The left and right edges and the bottom, too; the button itself is
    // untouched.
    EXPECT_GT(DarkPixels(focused, QRect(b.Left - 2, b.Top, 1, b.Bottom - b.Top)), 0);
    EXPECT_GT(DarkPixels(focused, QRect(b.Right + 1, b.Top, 1, b.Bottom - b.Top)), 0);
    EXPECT_EQ(focused.pixelColor(b.Left + 1, b.Bottom - 1), ToQColor(0xC0C0C0));
    // Other rows show none.
    EXPECT_EQ(dotsAbove(focused, box->Buttons[0].Rect), 0);
    EXPECT_EQ(dotsAbove(focused, box->Buttons[2].Rect), 0);

    // At twice the scale the frame is twice as thick: two rows of device
    // pixels, white above and below them.
    QPixmap big(box->size() * 2);
    big.setDevicePixelRatio(2);
    big.fill(Qt::white);
    box->render(&big);
    const QImage twice = big.toImage();
    auto darkInRow = [&](int y) {
        // Between the frame's side edges.
        return DarkPixels(twice, QRect(2 * (b.Left - 1), y, 2 * (b.Right - b.Left + 2), 1));
    };
    const int top = 2 * (b.Top - 2);
    EXPECT_EQ(darkInRow(top - 1), 0);
    EXPECT_GT(darkInRow(top), 0);
    EXPECT_EQ(darkInRow(top + 1), darkInRow(top));
    EXPECT_EQ(darkInRow(top + 2), 0);
}

// Painting: colours tell the parts of a row apart. Text is antialiased, so a
// pixel counts as ink of a colour when it leans clearly towards it.
using TInk = std::function<bool(const QColor&)>;

bool Blue(const QColor& c) {
    return c.blue() - c.red() > 60;
}
bool Green(const QColor& c) {
    return c.green() - c.red() > 40 && c.green() - c.blue() > 40;
}
bool Dark(const QColor& c) {
    return c.red() < 140 && c.green() < 140 && c.blue() < 140;
}

// Wine's GDI draws Tahoma's small sizes 4 to 9 pixels narrower than the
// widths Qt reads from the same font, so there the texts' and buttons' widths
// are not compared; real Windows and FreeType agree with themselves.
bool UnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// Columns left and right of the ink in a band of pixel rows; {-1, -1} when none.
std::pair<int, int> InkColumns(const QImage& Image, const QRect& Band, const TInk& Ink) {
    int left = -1, right = -1;
    for (int y = Band.top(); y <= Band.bottom(); ++y)
        for (int x = Band.left(); x <= Band.right(); ++x)
            if (Ink(Image.pixelColor(x, y))) {
                left = left < 0 ? x : std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

class ListBoxPaintTest : public ListBoxTest {
protected:
    QFont Plain() const { return box->font(); }
    QFont Bold() const {
        QFont f = box->font();
        f.setBold(true);
        return f;
    }
    int Width(const QFont& F, const QString& S) const {
        // Measured for the box, as the box measures: a window's resolution
        // need not be the screen's default one.
        return QFontMetrics(F, box).horizontalAdvance(S);
    }
    // Where the values start: after the widest label.
    int ValueColumn() const {
        int widest = 0;
        for (TLangText id : {ltFirmware, ltDriver, ltSerial, ltBootLoader})
            widest = std::max(widest, Width(Plain(), QString::fromUtf8(LangText(id)) + ":"));
        widest = std::max(widest, Width(Plain(), "PID:"));
        return 20 + widest + 8;
    }
    // Asserts that the ink of a line starts where the text is put and is as
    // wide as that text (within antialiasing).
    void ExpectText(const QImage& Image, int Top, int Line, const QString& Text, int X,
                    const QFont& Font, const TInk& Ink, int Right = 300) {
        const int y = Top + (Line == 0 ? 2 : 15 + 13 * (Line - 1));
        const auto [left, right] = InkColumns(Image, QRect(X - 3, y + 1, Right - X, 10), Ink);
        const QFontMetrics metrics(Font, box);
        const QRect ink = metrics.boundingRect(Text);
        EXPECT_NEAR(left, X + ink.left(), 2) << Text.toStdString() << " line " << Line;
        if (!UnderWine()) {
            EXPECT_NEAR(right - left + 1, metrics.tightBoundingRect(Text).width(), 3)
                << Text.toStdString() << " line " << Line;
        }
    }
    bool AnyInRow(const QImage& Image, int Top, const TInk& Ink) const {
        return InkColumns(Image, QRect(0, Top, Image.width(), Row), Ink).first >= 0;
    }
};

TEST_F(ListBoxPaintTest, RowsShowTheReadersAsTheyAreNow) {
    // The verdict against an image of version 1.1, as the program gives it.
    box->Model().SetVerdict([](const TPCSCReader& Reader) {
        if (Reader.IsDFU)
            return rvUpdateMode;
        const bool older = Reader.FirmwareMajor < 1 ||
                           (Reader.FirmwareMajor == 1 && Reader.FirmwareMinor < 1);
        return older ? rvOutdated : rvUpToDate;
    });
    AddReader("A 0", {"Veyra One", 1, 1, false, false, 2, 3, 0x1234, "ABC1"});
    AddReader("B 0", {"", 1, 0, false, true, 0, 0, 0, ""});
    AddReader("C 0", {"QDA7 DFU", 2, 0, true, false, 0, 0, 0x5810, "Z"});
    box->Model().SetItems({"A 0", "B 0", "C 0"});
    const QImage image = Paint();
    SaveForLooking(image, "rows");
    const QString unknown = QString::fromUtf8(LangText(ltUnknown));
    const int x1 = ValueColumn();
    const int upToDateX = x1 + Width(Plain(), "V9.99") + 20;

    // Row 0: product name as title, every value, up to date.
    ExpectText(image, 0, 0, "Veyra One", 4, Bold(), Dark, 200);
    ExpectText(image, 0, 1, "V1.1", x1, Plain(), Blue);
    ExpectText(image, 0, 2, "V2.3", x1, Plain(), Blue);
    ExpectText(image, 0, 3, "1234", x1, Plain(), Blue);
    ExpectText(image, 0, 4, "ABC1", x1, Plain(), Blue);
    ExpectText(image, 0, 1, QString::fromUtf8(LangText(ltUpToDate)), upToDateX, Plain(), Green);

    // Row 1: no product name, so the reader's name; older firmware; the
    // generic driver; nothing known of its IDs.
    ExpectText(image, Row, 0, "B 0", 4, Bold(), Dark, 200);
    ExpectText(image, Row, 1, "V1.0", x1, Plain(), Blue);
    ExpectText(image, Row, 2, "MS CCID", x1, Plain(), Blue);
    ExpectText(image, Row, 3, unknown, x1, Plain(), Blue);
    ExpectText(image, Row, 4, unknown, x1, Plain(), Blue);
    EXPECT_FALSE(AnyInRow(image, Row, Green));

    // Row 2: a device in update mode is never up to date and names its boot
    // loader.
    ExpectText(
        image, 2 * Row, 1, QString::fromUtf8(LangText(ltBootLoader)) + ":", 20, Plain(),
        [](const QColor& c) { return c.red() < 200 && !Blue(c); }, x1 - 4);
    ExpectText(image, 2 * Row, 1, "V2.0", x1, Plain(), Blue);
    EXPECT_FALSE(AnyInRow(image, 2 * Row, Green));

    // Every row has its button, 20 pixels from the right edge.
    for (int i = 0; i < 3; ++i) {
        const TRect& b = box->Buttons[static_cast<size_t>(i)].Rect;
        EXPECT_EQ(b.Right, 380);
        EXPECT_EQ(b.Top, i * Row + 14);
        EXPECT_EQ(b.Bottom - b.Top, 16);
        if (!UnderWine()) {
            EXPECT_EQ(b.Right - b.Left, Width(Plain(), LangText(ltUpdateFirmware)) + 16);
        }
        EXPECT_EQ(image.pixelColor(b.Left + 1, b.Bottom - 1), ToQColor(0xC0C0C0));
    }
    // The row background shows beside the texts.
    EXPECT_EQ(image.pixelColor(395, 0), QColor(255, 255, 255));
    EXPECT_EQ(image.pixelColor(395, Row - 1), QColor(240, 240, 240));
    EXPECT_EQ(image.pixelColor(395, 2 * Row + 35), QColor(248, 248, 248));

    // A reader whose identity changes shows the change at the next paint.
    monitor.FindReader("B 0")->FirmwareMinor = 2;
    ExpectText(Paint(), Row, 1, "V1.2", x1, Plain(), Blue);
    ExpectText(Paint(), Row, 1, QString::fromUtf8(LangText(ltUpToDate)), upToDateX, Plain(), Green);
}

TEST_F(ListBoxPaintTest, UpdatingRowShowsProgressAndOthersLookDisabled) {
    ThreeReaders();
    box->Model().BeginItemUpdate("Updating reader", 1);
    box->Model().SetUpdateProgress(42);
    const QImage image = Paint();
    SaveForLooking(image, "updating");

    ExpectText(image, Row, 0, "Updating reader", 4, Bold(), Dark, 300);
    // The bar: inner part 2 pixels inside the outline, filled to 42 %.
    const int innerLeft = 22, innerRight = 400 - 22, w = innerRight - innerLeft;
    const int fillRight = innerLeft + 150; // 356 * 0.42 = 149.52
    const int y = Row + 51 + 2 + 8;
    EXPECT_EQ(image.pixelColor(20, Row + 58), ToQColor(0x808080));     // outline
    EXPECT_EQ(image.pixelColor(379, Row + 58), ToQColor(0x808080));    // outline
    EXPECT_EQ(image.pixelColor(innerLeft, y), ToQColor(0xCDC8C3));     // fill
    EXPECT_EQ(image.pixelColor(fillRight - 1, y), ToQColor(0xCDC8C3)); // fill
    EXPECT_NE(image.pixelColor(fillRight, y), ToQColor(0xCDC8C3));     // beyond
    // "42 %" centred in the bar.
    const QString percent = "42 %";
    ExpectText(image, Row + 51 + 2 - 2 - 2, 0, percent,
               innerLeft + (w - Width(Plain(), percent)) / 2, Plain(), Dark, innerRight);
    // No button in the updating row; the others drawn disabled.
    EXPECT_EQ(box->Buttons[1].State, btsNormal);
    for (int i : {0, 2}) {
        EXPECT_EQ(box->Buttons[static_cast<size_t>(i)].State, btsDisabled);
        const TRect& b = box->Buttons[static_cast<size_t>(i)].Rect;
        EXPECT_EQ(image.pixelColor(b.Left + 1, b.Bottom - 1), ToQColor(0xD0D0D0));
    }
    // Where the updating row's button would be, the row background shows.
    const TRect& b0 = box->Buttons[0].Rect;
    EXPECT_EQ(image.pixelColor(b0.Left + 1, Row + 29), box->RowBackground.pixelColor(0, 29));
    EXPECT_EQ(image.pixelColor(b0.Right - 2, Row + 15), box->RowBackground.pixelColor(0, 15));

    box->Model().EndItemUpdate();
    const QImage after = Paint();
    const TRect& b = box->Buttons[1].Rect;
    EXPECT_EQ(after.pixelColor(b.Left + 1, b.Bottom - 1), ToQColor(0xC0C0C0));
    EXPECT_NE(after.pixelColor(innerLeft, y), ToQColor(0xCDC8C3));
}

TEST_F(ListBoxPaintTest, UnknownNameShowsOnlyItsNameAndWhiteBelowTheRows) {
    box->Model().SetItems({"Lost reader"});
    const QImage image = Paint();
    ExpectText(image, 0, 0, "Lost reader", 4, Bold(), Dark, 300);
    EXPECT_FALSE(AnyInRow(image, 0, Blue));
    for (int y = 15; y < Row; ++y)
        for (int x = 0; x < 400; ++x)
            ASSERT_FALSE(Dark(image.pixelColor(x, y))) << x << "," << y;
    EXPECT_EQ(image.pixelColor(200, Row + 10), QColor(255, 255, 255));
}

} // namespace
