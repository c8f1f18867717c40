/*
 * Drives TQXLabel inside a real Qt window: synthesised mouse events, key clicks and grabs of the
 * painted image check defaults, link clicks, hover, caption reparsing, UTF-8, auto-size and drawn
 * colours. The LabelTest fixture gives a label a fixed 11-pixel font in three colours on white and
 * records each OnLinkClicked call in clicks. Tests call Paint() after a caption change before
 * reading LinkRects, because painting lays the words out and gives each link slot its rectangle.
 * Pixel checks scan bands one text line high with InkIn and Tinted. Snapshot can save the grabs
 * for inspection.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <vector>

#include "ui/FW_Accessible.h"
#include "ui/FW_Label.h"

namespace {

// TColor keeps red in the low byte, so 0x0000FF paints red and 0xFF0000 paints blue. The Tinted
// checks on channel 0 (red) and channel 2 (blue) rely on this.
constexpr TColor LinkRed = 0x0000FF;
constexpr TColor HoverBlue = 0xFF0000;

// One named family at a pixel size lets the tests predict widths and heights with a QFontMetrics
// built from the same font, as AutoSizeFollowsTheText does.
TQXFont TestFont(TColor color, bool underline = false) {
    TQXFont font;
    font.Font = QFont(QStringLiteral("DejaVu Sans"));
    font.Font.setPixelSize(11);
    font.Font.setUnderline(underline);
    font.Color = color;
    return font;
}

// One recorded click: the link number (1 for the caption's first <a>) and that link's whole text.
// The defaulted == lets EXPECT_EQ compare whole vectors of clicks.
struct TClick {
    int32_t Link;
    QString Text;
    bool operator==(const TClick&) const = default;
};

// gtest finds this through argument-dependent lookup and uses it to print TClick values in failure
// messages.
void PrintTo(const TClick& c, std::ostream* os) {
    *os << "{" << c.Link << ", \"" << c.Text.toStdString() << "\"}";
}

class LabelTest : public ::testing::Test {
protected:
    // The label has the window as its Qt parent, so it is deleted along with the fixture's window.
    // The white background set below is what InkIn treats as "no ink".
    void SetUp() override {
        window.resize(400, 200);
        label = new TQXLabel(&window);
        label->SetFont(TestFont(0x000000));
        label->SetLinkFontNormal(TestFont(LinkRed));
        label->SetLinkFontHover(TestFont(HoverBlue, true));
        label->SetColor(0xFFFFFF);
        label->resize(300, 13);
        // Checks that the sender is this label, then appends each click so a test can compare the
        // full sequence at once.
        label->OnLinkClicked = [this](TQXLabel* sender, int32_t link, const QString& text) {
            EXPECT_EQ(sender, label);
            clicks.push_back({link, text});
        };
        window.show();
    }

    // Grabbing renders the label, which also refreshes its line layout and slot rectangles.
    QImage Paint() { return label->grab().toImage(); }

    // The event carries both local and global positions and is delivered synchronously with
    // sendEvent, so the label's state can be checked on the very next line. A press reports its
    // button as held; a move or release reports none held.
    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? button : Qt::NoButton;
        const QPointF local(x, y);
        QMouseEvent event(type, local, label->mapToGlobal(local), button, held, Qt::NoModifier);
        QApplication::sendEvent(label, &event);
    }
    void Move(int x, int y) { Mouse(QEvent::MouseMove, x, y, Qt::NoButton); }
    void Press(int x, int y, Qt::MouseButton b = Qt::LeftButton) {
        Mouse(QEvent::MouseButtonPress, x, y, b);
    }
    void Release(int x, int y, Qt::MouseButton b = Qt::LeftButton) {
        Mouse(QEvent::MouseButtonRelease, x, y, b);
    }

    // Integer midpoint of a slot's rectangle; for example a rectangle 20..50 by 0..13 gives (35,
    // 6). at() throws on a slot index past the list, which fails the test instead of reading out
    // of bounds.
    QPoint Centre(size_t slot) const {
        const TRect& r = label->LinkRects().at(slot).Rect;
        return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
    }
    // True while the mouse hovers any slot. The tests use it to see whether hover is on or off
    // without caring which slot.
    bool AnyHot() const {
        for (const TLinkRect& slot : label->LinkRects())
            if (slot.Hot)
                return true;
        return false;
    }

    QWidget window;
    TQXLabel* label = nullptr;
    std::vector<TClick> clicks;
};

// The checks below read the label's defaults only through its getters.
TEST(Label, StartsWithTheDesignedDefaults) {
    // Forms that set only some properties rely on the rest.
    TQXLabel label;
    EXPECT_EQ(label.size(), QSize(100, 13));
    EXPECT_FALSE(label.AutoSizeWidth());
    EXPECT_TRUE(label.AutoSizeHeight());
    EXPECT_EQ(label.TextAlignment(), taLeftJustify);
    EXPECT_EQ(label.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(label.Font().Color, 0x000000u);
    EXPECT_EQ(label.LinkFontNormal().Color, 0x800000u);
    EXPECT_FALSE(label.LinkFontNormal().Font.underline());
    EXPECT_EQ(label.LinkFontHover().Color, 0xFF0000u);
    EXPECT_TRUE(label.LinkFontHover().Font.underline());
    // The default font is sized in points, unlike TestFont's pixel size; Qt's pointSize() gives -1
    // for a font set in pixels.
    EXPECT_EQ(label.Font().Font.pointSize(), 8);
    // -1 means no link is held down.
    EXPECT_EQ(label.DownLink(), -1);
}

// PressSlot and ReleaseSlot index LinkRects, not link numbers. An empty Expected means no click
// may be reported.
struct TClickCase {
    const char* Name;
    int PressSlot;
    int ReleaseSlot;
    Qt::MouseButton Button;
    std::vector<TClick> Expected;
};

TEST_F(LabelTest, PressAndReleaseOnTheSameLinkWordClicksOnce) {
    label->SetCaption("<a>support team</a> and <a>other</a>");
    Paint();
    // Slots: "support", " ", "team", "other".
    ASSERT_EQ(label->LinkRects().size(), 4u);
    // Cases three and four show that a click needs the press and the release on the same slot: two
    // words of the same link do not count. The right button never clicks.
    const TClickCase cases[] = {
        {"same word", 0, 0, Qt::LeftButton, {{1, "support team"}}},
        {"second link", 3, 3, Qt::LeftButton, {{2, "other"}}},
        {"other word of the same link", 0, 2, Qt::LeftButton, {}},
        {"other link", 0, 3, Qt::LeftButton, {}},
        {"right button", 0, 0, Qt::RightButton, {}},
    };
    for (const TClickCase& c : cases) {
        clicks.clear();
        const QPoint down = Centre(static_cast<size_t>(c.PressSlot));
        const QPoint up = Centre(static_cast<size_t>(c.ReleaseSlot));
        Press(down.x(), down.y(), c.Button);
        Release(up.x(), up.y(), c.Button);
        EXPECT_EQ(clicks, c.Expected) << c.Name;
        // Whatever the outcome, a release leaves no link held down.
        EXPECT_EQ(label->DownLink(), -1) << c.Name;
    }

    // A press elsewhere forgets the link pressed before.
    clicks.clear();
    const QPoint link = Centre(0);
    Press(link.x(), link.y());
    // The right-button press replaces the held left press, so the later left release finds no
    // pressed link.
    Press(link.x(), link.y(), Qt::RightButton);
    Release(link.x(), link.y());
    EXPECT_TRUE(clicks.empty());
}

// A slot's top and bottom rows accept clicks but do not start hover, matching IsInsideForClick and
// IsInsideForHover.
TEST_F(LabelTest, EdgeRowsClickButDoNotHover) {
    label->SetCaption("x <a>link</a>");
    Paint();
    const TRect r = label->LinkRects().at(0).Rect;
    const int mid = (r.Left + r.Right) / 2;
    for (int y : {r.Top, r.Bottom}) {
        Move(mid, y);
        EXPECT_FALSE(AnyHot()) << "row " << y;
        clicks.clear();
        Press(mid, y);
        Release(mid, y);
        EXPECT_EQ(clicks, (std::vector<TClick>{{1, "link"}})) << "row " << y;
    }
    // The leftmost column one row below the top already hovers: only the top and bottom rows are
    // left out of hover.
    Move(r.Left, r.Top + 1);
    EXPECT_TRUE(AnyHot());
}

// Hover ends in four ways: the mouse moves onto plain text, CheckMouseLeave reports a point off
// the label, a move passes the right edge, or a Leave event arrives.
TEST_F(LabelTest, HoverFollowsTheMouseAndEndsWhenItLeaves) {
    label->SetCaption("plain <a>one</a>");
    Paint();
    const QPoint link = Centre(0);

    Move(link.x(), link.y());
    EXPECT_TRUE(label->LinkRects()[0].Hot);
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    // x = 2 falls on "plain", so no slot is hot and the cursor returns to the arrow.
    Move(2, link.y());
    EXPECT_FALSE(AnyHot());
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);

    Move(link.x(), link.y());
    // CheckMouseLeave counts x == width and y == height as still on the label; only a point such
    // as x = -1 ends the hover.
    label->CheckMouseLeave(label->width(), label->height()); // still on the label
    EXPECT_TRUE(AnyHot());
    label->CheckMouseLeave(-1, 5);
    EXPECT_FALSE(AnyHot());
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);

    Move(link.x(), link.y());
    Move(label->width() + 1, link.y());
    EXPECT_FALSE(AnyHot());

    Move(link.x(), link.y());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(label, &leave);
    EXPECT_FALSE(AnyHot());
}

// If the same text re-parsed, the slots would be rebuilt and the hover set by the move above would
// be lost.
TEST_F(LabelTest, CaptionChangesReparseOnlyWhenTheTextDiffers) {
    label->SetCaption("<a>one</a>");
    Paint();
    const QPoint link = Centre(0);
    Move(link.x(), link.y());
    ASSERT_TRUE(AnyHot());
    label->SetCaption("<a>one</a>");
    EXPECT_TRUE(AnyHot()) << "the same text must not parse again";

    // Without links nothing is left to click where the link was.
    label->SetCaption("");
    Paint();
    EXPECT_TRUE(label->LinkRects().empty());
    // An empty caption still gives one line, with no words.
    ASSERT_EQ(label->Lines().size(), 1u);
    EXPECT_TRUE(label->Lines()[0].Words.empty());
    clicks.clear();
    Press(link.x(), link.y());
    Release(link.x(), link.y());
    EXPECT_TRUE(clicks.empty());
}

// Multi-byte UTF-8 sequences stay whole inside words and survive the round trip through QString.
// The three words are the plain word, the blank and the bold word.
TEST_F(LabelTest, Utf8CaptionsKeepTheirLetters) {
    const std::string text = "Gr\xC3\xB6\xC3\x9F"
                             "e <b>\xC3\xBC"
                             "ber</b>";
    label->SetCaptionUTF8(text);
    EXPECT_EQ(label->Caption(), QString::fromUtf8(text.c_str()));
    EXPECT_EQ(label->CaptionUTF8(), text);
    ASSERT_EQ(label->Words().size(), 3u);
    EXPECT_EQ(label->Words()[0].Text, "Gr\xC3\xB6\xC3\x9F"
                                      "e");
    EXPECT_EQ(label->Words()[2].Text, "\xC3\xBC"
                                      "ber");
}

// Setting the font after the caption re-splits the words with the font's bold as base style and
// its colour as base colour. "a" is therefore bold and green, while "</b>" strips bold from "b"
// even though the bold came from the font.
TEST_F(LabelTest, FontGivesTheWordsTheirBaseStyleAndColour) {
    TQXFont bold = TestFont(0x00FF00);
    bold.Font.setBold(true);
    label->SetCaption("a </b>b");
    label->SetFont(bold);
    ASSERT_EQ(label->Words().size(), 3u);
    EXPECT_EQ(label->Words()[0].Info.Style, fsBold);
    EXPECT_EQ(label->Words()[0].Info.Color, 0x00FF00u);
    EXPECT_EQ(label->Words()[2].Info.Style, 0);
}

// With auto width, the width is the sum of the first line's advances: "Hello", a blank and a bold
// "World". "<br>" starts a second line, so the height is two lines.
TEST_F(LabelTest, AutoSizeFollowsTheText) {
    const QFontMetrics plain(TestFont(0).Font);
    QFont boldFont = TestFont(0).Font;
    boldFont.setBold(true);
    const QFontMetrics bold(boldFont);

    label->SetAutoSizeWidth(true);
    label->SetCaption("Hello <b>World</b><br>x");
    EXPECT_EQ(label->width(), plain.horizontalAdvance("Hello") + plain.horizontalAdvance(" ") +
                                  bold.horizontalAdvance("World"));
    // The line height is that of the font last selected: plain, for the "x".
    EXPECT_EQ(label->height(), 2 * plain.height());

    // Wrapping: a narrow label grows in height, and the layout of the next
    // paint follows a change of width.
    label->SetAutoSizeWidth(false);
    // Two pixels more than one "Hello" cannot hold "Hello Hello", so the caption wraps into three
    // lines. The height of 5 given here is replaced by three line heights.
    label->resize(plain.horizontalAdvance("Hello") + 2, 5);
    label->SetCaption("Hello Hello Hello");
    EXPECT_EQ(label->Lines().size(), 3u);
    EXPECT_EQ(label->height(), 3 * plain.height());
    // After widening, the next paint lays out the text again: one line, and the height shrinks to
    // match.
    label->resize(300, label->height());
    Paint();
    EXPECT_EQ(label->Lines().size(), 1u);
    EXPECT_EQ(label->height(), plain.height());
}

// The handler replaces the caption in the middle of its own click. The caption goes English, then
// Deutsch, then English again. Each pass paints again so that slot 0 has the new word's rectangle
// before the press.
TEST_F(LabelTest, HandlerMayReplaceTheCaption) {
    label->SetCaption("<a>English</a>");
    label->OnLinkClicked = [this](TQXLabel* sender, int32_t, const QString& text) {
        sender->SetCaption(text == "English" ? "<a>Deutsch</a>" : "<a>English</a>");
        clicks.push_back({0, text});
    };
    for (int i = 0; i < 2; ++i) {
        Paint();
        const QPoint link = Centre(0);
        Press(link.x(), link.y());
        Release(link.x(), link.y());
    }
    EXPECT_EQ(clicks, (std::vector<TClick>{{0, "English"}, {0, "Deutsch"}}));
    EXPECT_EQ(label->Caption(), "<a>English</a>");
}

// The horizontal extent of the ink in a band of rows, and whether it has
// pixels of the colour asked for.
struct TInk {
    // -1 means no ink was found. Otherwise the width counts both ends: Left 3 and Right 7 give 5.
    int Left = -1;
    int Right = -1;
    int Width() const { return Left < 0 ? 0 : Right - Left + 1; }
};

// Scans rows [top, bottom), clipped to the image height. Any pixel that is not pure white counts,
// so anti-aliased edges widen the extent.
TInk InkIn(const QImage& image, int top, int bottom) {
    TInk ink;
    for (int y = top; y < bottom && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != Qt::white) {
                ink.Left = ink.Left < 0 ? x : std::min(ink.Left, x);
                ink.Right = std::max(ink.Right, x);
            }
    return ink;
}

// Strongly coloured pixels: one channel well above the other two.
int Tinted(const QImage& image, int top, int bottom, int channel) {
    int count = 0;
    for (int y = top; y < bottom && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int v[3] = {c.red(), c.green(), c.blue()};
            if (v[channel] > v[(channel + 1) % 3] + 80 && v[channel] > v[(channel + 2) % 3] + 80)
                ++count;
        }
    return count;
}

// Saves nothing unless FW_UI_SNAPSHOTS names a folder; files are written there as name.png.
void Snapshot(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("FW_UI_SNAPSHOTS"))
        image.save(QString::fromUtf8(dir) + "/" + name + ".png");
}

TEST_F(LabelTest, PaintsEachWordInItsFontAndColour) {
    // Three lines: plain, bold, and a link word that also carries a green colour tag.
    label->SetCaption("mmmm<br><b>mmmm</b><br><a><c:clgreen>mmmm</c></a>");
    const int line = QFontMetrics(TestFont(0).Font).height();
    const QImage normal = Paint();
    Snapshot(normal, "label");
    // The label grew to exactly three lines because AutoSizeHeight is on by default.
    ASSERT_EQ(normal.height(), 3 * line);

    const TInk plain = InkIn(normal, 0, line);
    const TInk bold = InkIn(normal, line, 2 * line);
    ASSERT_GT(plain.Width(), 0);
    // The same four letters take more width in bold.
    EXPECT_GT(bold.Width(), plain.Width());
    EXPECT_EQ(Tinted(normal, 0, 2 * line, 0), 0) << "plain and bold text is black";
    // Link words take the link font's colour, not the colour tag's.
    EXPECT_GT(Tinted(normal, 2 * line, 3 * line, 0), 10);
    // No green: the colour tag inside the link has no effect.
    EXPECT_EQ(Tinted(normal, 2 * line, 3 * line, 1), 0);

    const QPoint link = Centre(0);
    // Hovering the link repaints it in HoverBlue, so red disappears from the third line and blue
    // appears.
    Move(link.x(), link.y());
    const QImage hover = Paint();
    Snapshot(hover, "label-hover");
    EXPECT_EQ(Tinted(hover, 2 * line, 3 * line, 0), 0);
    EXPECT_GT(Tinted(hover, 2 * line, 3 * line, 2), 10);
}

// The keyboard between two buttons: Tab enters at the first link and walks
// the links before it leaves, Shift+Tab the other way; Enter opens the
// focused link and leaves the focus where it is.
TEST(LabelKeys, TabWalksTheLinksAndEnterOpensTheFocusedOne) {
    // Installed before the label is built, so that queryAccessibleInterface below returns an
    // interface whose children are the label's links.
    InstallAccessibleFactory();
    QWidget window;
    window.resize(400, 100);
    auto* before = new QPushButton(QStringLiteral("before"), &window);
    before->setGeometry(0, 0, 80, 20);
    auto* label = new TQXLabel(&window);
    label->setGeometry(0, 30, 300, 13);
    label->SetFont(TestFont(0x000000));
    label->SetLinkFontNormal(TestFont(LinkRed));
    label->SetLinkFontHover(TestFont(HoverBlue, true));
    label->SetColor(0xFFFFFF);
    label->SetCaption("<a>one</a> and <a>two</a> and <a>three</a>");
    auto* after = new QPushButton(QStringLiteral("after"), &window);
    after->setGeometry(0, 60, 80, 20);
    std::vector<int32_t> opened;
    label->OnLinkClicked = [&](TQXLabel*, int32_t link, const QString& text) {
        EXPECT_EQ(text, QStringList({"one", "two", "three"}).value(link - 1));
        opened.push_back(link);
    };
    window.show();
    // Key clicks go to the focus widget, which needs an active window before Tab can move the
    // focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    // The caption has links, so the label takes Tab focus; a caption without links gives NoFocus,
    // as the end of the test shows.
    ASSERT_EQ(label->focusPolicy(), Qt::TabFocus);

    // What screen readers find focused: the link alone, never the label
    // around it, so that tabbing in reads the link once.
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(label);
    // Adds "label" if the label itself reports focus, and "link N" for each focused child. Any
    // extra entry makes the string differ from the expected value.
    auto heardFocused = [&] {
        std::string parts = access->state().focused ? "label" : "";
        for (int i = 0; i < access->childCount(); ++i)
            if (access->child(i)->state().focused)
                parts += "link " + std::to_string(i + 1);
        return parts;
    };
    auto focused = [&]() -> std::string {
        QWidget* w = QApplication::focusWidget();
        if (w == label)
            return "link " + std::to_string(label->FocusLink());
        return w == before ? "before" : w == after ? "after" : "?";
    };
    struct TStep {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        const char* Before;
        const char* After;
        std::vector<int32_t> Opened;
    };
    // Tab enters at link 1 and, after link 3, leaves to "after"; Shift+Tab walks back the same
    // way. Return and keypad Enter open the focused link without moving the focus. Space opens
    // nothing.
    const TStep steps[] = {
        {Qt::Key_Tab, Qt::NoModifier, "before", "link 1", {}},
        {Qt::Key_Tab, Qt::NoModifier, "link 1", "link 2", {}},
        {Qt::Key_Return, Qt::NoModifier, "link 2", "link 2", {2}},
        {Qt::Key_Tab, Qt::NoModifier, "link 2", "link 3", {}},
        {Qt::Key_Enter, Qt::KeypadModifier, "link 3", "link 3", {3}},
        {Qt::Key_Tab, Qt::NoModifier, "link 3", "after", {}},
        {Qt::Key_Tab, Qt::ShiftModifier, "after", "link 3", {}},
        {Qt::Key_Tab, Qt::ShiftModifier, "link 3", "link 2", {}},
        {Qt::Key_Tab, Qt::ShiftModifier, "link 2", "link 1", {}},
        {Qt::Key_Space, Qt::NoModifier, "link 1", "link 1", {}},
        {Qt::Key_Tab, Qt::ShiftModifier, "link 1", "before", {}},
    };
    for (const TStep& step : steps) {
        EXPECT_EQ(focused(), step.Before) << step.Key;
        opened.clear();
        QTest::keyClick(QApplication::focusWidget(), step.Key, step.Modifiers);
        EXPECT_EQ(focused(), step.After) << step.Key << " from " << step.Before;
        EXPECT_EQ(opened, step.Opened) << step.Key << " from " << step.Before;
        // rfind with position 0 tests whether the string starts with "link". For "before" and
        // "after", no accessible focus is expected.
        EXPECT_EQ(heardFocused(), std::string(step.After).rfind("link", 0) == 0 ? step.After : "")
            << step.Key << " from " << step.Before;
    }

    // The focused link is drawn in the hover font, the others in the normal
    // one; without the focus none is.
    label->setFocus(Qt::BacktabFocusReason);
    ASSERT_EQ(label->FocusLink(), 3);
    const QImage focusedImage = label->grab().toImage();
    Snapshot(focusedImage, "label-focus");
    const QRect one = label->LinkBounds(1), three = label->LinkBounds(3);
    ASSERT_FALSE(one.isEmpty());
    ASSERT_FALSE(three.isEmpty());
    // Crops the image to the link's bounds, then counts tinted pixels across the whole crop.
    auto tinted = [](const QImage& image, const QRect& r, int channel) {
        return Tinted(image.copy(r), 0, r.height(), channel);
    };
    EXPECT_GT(tinted(focusedImage, three, 2), 10) << "the focused link is blue";
    EXPECT_EQ(tinted(focusedImage, three, 0), 0);
    EXPECT_GT(tinted(focusedImage, one, 0), 10) << "the others keep their colour";
    // Underlined: a row of blue ink across the whole link near its bottom.
    int underline = 0;
    // For each row, counts blue pixels, skipping the link's first column and its last two. The
    // best row must cover all but about four pixels of the width, which only an underline does.
    for (int y = three.top(); y <= three.bottom(); ++y) {
        int blue = 0;
        for (int x = three.left() + 1; x < three.right() - 1; ++x)
            blue += focusedImage.pixelColor(x, y).blue() > 150 &&
                    focusedImage.pixelColor(x, y).red() < 100;
        underline = std::max(underline, blue);
    }
    EXPECT_GE(underline, three.width() - 4);
    // Framed by dots, every other pixel, as a focused row is: what tells the
    // keyboard's place from the mouse's, whose hover shows no frame.
    auto dotsOnTop = [&](const QImage& image) {
        int dark = 0;
        for (int x = three.left(); x <= three.right(); ++x)
            dark += image.pixelColor(x, three.top()).lightness() < 80;
        return dark;
    };
    EXPECT_NEAR(dotsOnTop(focusedImage), three.width() / 2, 1);
    // Without focus the link goes back to the normal font, so there is no blue.
    after->setFocus();
    EXPECT_EQ(tinted(label->grab().toImage(), three, 2), 0);
    const QPointF middle = QRectF(three).center();
    // A mouse hover turns the link blue as well, but draws no dotted frame.
    QMouseEvent move(QEvent::MouseMove, middle, label->mapToGlobal(middle), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(label, &move);
    const QImage hovered = label->grab().toImage();
    EXPECT_GT(tinted(hovered, three, 2), 10) << "the link under the mouse is blue";
    EXPECT_EQ(dotsOnTop(hovered), 0);

    // A label without a link is no stop of the Tab key.
    label->SetCaption("no link here");
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(label->LinkCount(), 0);
}

} // namespace
