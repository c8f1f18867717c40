/*
 * Checks how TQXPanel paints its border lines, what its defaults are and when it repaints, by
 * grabbing the panel into an image and reading its pixels. BorderLines splits an image into rows
 * and columns painted wholly in the border colour and reports the first pixel that fits neither
 * those lines nor the background. The cases cover line thickness per side, widths of zero or
 * below, an empty side set, a coloured panel showing a child, setters that repaint synchronously,
 * and a bottom line that moves with a resize.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QWidget>
#include <QWindow>
#include <set>
#include <string>

#include "ui/FW_Panel.h"
#include "ui/FW_QtColor.h"

namespace {

// Grey differs from both the white background and the red default border, so a line drawn in the
// wrong colour shows up.
constexpr TColor Gray = 0x808080;

// The rows and columns of the panel painted entirely in the border colour;
// every other pixel must be the background.
struct TLines {
    std::set<int> Rows;
    std::set<int> Columns;
};

// A row or column counts as a line only if every one of its pixels equals the border colour. stray
// is filled only while still empty, so it keeps the first bad pixel in row-major order; callers
// must pass it in empty.
TLines BorderLines(const QImage& image, TColor border, TColor background, std::string& stray) {
    TLines lines;
    const QColor b = ToQColor(border);
    for (int y = 0; y < image.height(); ++y) {
        bool all = true;
        for (int x = 0; x < image.width(); ++x)
            all = all && image.pixelColor(x, y) == b;
        if (all)
            lines.Rows.insert(y);
    }
    for (int x = 0; x < image.width(); ++x) {
        bool all = true;
        for (int y = 0; y < image.height(); ++y)
            all = all && image.pixelColor(x, y) == b;
        if (all)
            lines.Columns.insert(x);
    }
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel on any line row or line column must be border; every other pixel must be
            // background, so a line of the wrong length or colour leaves a stray.
            const bool onLine = lines.Rows.count(y) || lines.Columns.count(x);
            if (c != (onLine ? b : ToQColor(background)) && stray.empty())
                stray = std::to_string(x) + "," + std::to_string(y);
        }
    return lines;
}

struct TBorderCase {
    int32_t Width;
    TQXPanelBorders Borders;
    int W, H;
    std::set<int> Rows;
    std::set<int> Columns;
};

TEST(Panel, BordersLieWhereTheirWidthPutsThem) {
    // For example, width 2 with top and bottom on a 40×20 panel gives rows 0, 1, 18 and 19, and
    // width 3 on the right alone gives columns 37 to 39. Width 0, width −1 and an empty side set
    // all draw no line.
    const TBorderCase cases[] = {
        {1, PanelBorder(pbTop), 502, 17, {0}, {}},
        {1, AllPanelBorders, 40, 20, {0, 19}, {0, 39}},
        {2, PanelBorder(pbTop) | PanelBorder(pbBottom), 40, 20, {0, 1, 18, 19}, {}},
        {3, PanelBorder(pbTop) | PanelBorder(pbBottom), 40, 20, {0, 1, 2, 17, 18, 19}, {}},
        {2, PanelBorder(pbLeft) | PanelBorder(pbRight), 40, 20, {}, {0, 1, 38, 39}},
        {3, PanelBorder(pbRight), 40, 20, {}, {37, 38, 39}},
        {0, AllPanelBorders, 40, 20, {}, {}},
        {-1, AllPanelBorders, 40, 20, {}, {}},
        {1, 0, 40, 20, {}, {}},
    };
    for (const TBorderCase& c : cases) {
        // Inside a window, as in the program: Windows gives a window of its
        // own a least width above 40.
        QWidget window;
        // 600 pixels wide, so the 502-pixel case fits inside the window.
        window.resize(600, 100);
        TQXPanel panel(&window);
        panel.SetBorderColor(Gray);
        panel.SetBorderWidth(c.Width);
        panel.SetBorders(c.Borders);
        panel.resize(c.W, c.H);
        window.show();
        std::string stray;
        const TLines lines = BorderLines(panel.grab().toImage(), Gray, 0xFFFFFF, stray);
        const std::string what =
            "width " + std::to_string(c.Width) + " borders " + std::to_string(c.Borders);
        EXPECT_EQ(lines.Rows, c.Rows) << what;
        EXPECT_EQ(lines.Columns, c.Columns) << what;
        EXPECT_EQ(stray, "") << what << ": first pixel neither border nor background";
    }
}

TEST(Panel, DefaultsAndChildren) {
    QWidget window;
    auto* panel = new TQXPanel(&window);
    EXPECT_EQ(panel->parentWidget(), &window);
    EXPECT_EQ(panel->BorderColor(), 0xFF0000u);
    EXPECT_EQ(panel->BorderWidth(), 1);
    EXPECT_EQ(panel->Borders(), AllPanelBorders);
    EXPECT_EQ(panel->Color(), 0xFFFFFFu);

    // Without lines the panel still shows its colour and its children.
    panel->SetBorders(0);
    panel->SetColor(0x00FFFF);
    panel->resize(30, 20);
    auto* child = new QWidget(panel);
    child->setAutoFillBackground(true);
    QPalette p = child->palette();
    p.setColor(QPalette::Window, Qt::green);
    child->setPalette(p);
    child->setGeometry(10, 5, 5, 5);
    window.show();
    const QImage image = panel->grab().toImage();
    // The test expects 0x00FFFF to paint as Qt::yellow, so in a TColor red is the low byte.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::yellow));
    // (12, 7) lies inside the child's 5×5 square, which starts at (10, 5).
    EXPECT_EQ(image.pixelColor(12, 7), QColor(Qt::green));
}

// Counts the paints a widget receives.
class TPaintCounter : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++Paints;
        // Returning false lets the panel still handle the paint it counts.
        return false;
    }
};

TEST(Panel, SettersRepaintAtOnceAndLinesFollowResize) {
    TQXPanel panel;
    panel.resize(40, 20);
    panel.show();
    // Only a window on screen paints at once.
    for (int i = 0; i < 100 && !(panel.windowHandle() && panel.windowHandle()->isExposed()); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Pending paints are flushed first, so the counter sees only the ones the setters cause.
    QCoreApplication::processEvents();
    TPaintCounter counter;
    panel.installEventFilter(&counter);
    panel.SetBorderColor(panel.BorderColor());
    // No events are processed between the setter and the check, so the paint must happen inside
    // the setter call.
    EXPECT_EQ(counter.Paints, 1) << "an unchanged colour repaints too";
    panel.SetBorderWidth(panel.BorderWidth());
    panel.SetBorders(panel.Borders());
    // Each setter causes exactly one paint, even when the value does not change.
    EXPECT_EQ(counter.Paints, 3);

    panel.SetBorders(PanelBorder(pbBottom));
    // The resize comes after SetBorders; the bottom line must land on row 29 of the new 30-pixel
    // height, still in the default red.
    panel.resize(50, 30);
    std::string stray;
    const TLines lines = BorderLines(panel.grab().toImage(), 0xFF0000, 0xFFFFFF, stray);
    EXPECT_EQ(lines.Rows, (std::set<int>{29}));
    EXPECT_EQ(stray, "");
}

} // namespace
