// The window's start-up with simulated readers, in this process.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <stdexcept>

#include "app/FW_About.h"
#include "app/FW_Main.h"
#include "app/FW_Message.h"
#include "support/FW_Language.h"
#include "tests/common/ContrastPalette.h"
#include "tests/common/FastClock.h"
#include "tests/common/ProgramState.h"
#include "tests/common/ReaderSimHarness.h"
#include "tests/common/TestImages.h"
#include "ui/FW_Contrast.h"
#include "ui/FW_Label.h"
#include "ui/FW_Panel.h"
#include "ui/FW_Picture.h"
#include "ui/FW_ReaderListBox.h"

namespace {

// Fixture for every test below: each test gets its own simulated reader library and a firmware
// image written into that library's directory, and must call Load with a reader scenario before it
// builds a TFWTestForm.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The streamed library path shows which library failed to open, so a missing simulation
        // build is visible in the failure text.
        ASSERT_TRUE(sim.Opened()) << READERSIM_LIBRARY;
        image = sim.Dir().File("image.bin");
        // Every test starts from the default image; a test that needs another version or other
        // product IDs overwrites this file before building the form.
        WriteBytesToFile(image, BuildSecureImage()); // fits 5710 and 5711
        // Message boxes are switched off so that no test stops to wait for a click.
        FWMessage.Interactive = false;
    }

    // A fatal assertion in a helper returns only from the helper, so a test whose scenario fails
    // to load still runs on and fails at its later checks.
    void Load(const std::string& scenario) { ASSERT_TRUE(sim.Load(scenario)); }

    // Built from the library path before SetUp runs, so SetUp can check that it opened.
    TReaderSimHarness sim{READERSIM_LIBRARY};
    std::string image;
};

// A scenario whose only reader is in update mode, under a name that no product filter matches.
const char* const HiddenUpdateModeDevice = R"({"readers": [
  {"mode": "update", "update": {"name": "QDA7 DFU Adapter 00 00"}}]})";

} // namespace

TEST_F(MainWindow, OnlyAHiddenUpdateModeDeviceUnchecksTheFilterAtStartUp) {
    Load(HiddenUpdateModeDevice);
    TFWTestForm form({image});
    // An interactive run records no silent exit code.
    EXPECT_FALSE(form.SilentExitCode());
    EXPECT_FALSE(form.CompatibleCheckBox->isChecked());
    EXPECT_EQ(form.ReaderListBox->Model().Items(),
              std::vector<std::string>{"QDA7 DFU Adapter 00 00"});
    // The device counts as found, so the list page shows rather than the no-device page.
    EXPECT_EQ(form.ReaderNotebook->currentWidget(), form.ListboxPage);
    // The reader timer stays active, so the window keeps polling for readers after start-up.
    EXPECT_TRUE(form.ReaderListTimer->isActive());
}

// Without /ignoredfu a silent run would finish the device's update (the
// silent runs' tests show it).
TEST_F(MainWindow, ASilentRunChecksTheFilterAgainAndWithIgnoreDFULeavesTheDeviceAlone) {
    Load(HiddenUpdateModeDevice);
    // The same hidden device with the silent and ignore switches; the silent run re-checks the
    // filter and ends with exit code 2 without touching the device.
    TFWTestForm form({image, "/s", "/id"});
    EXPECT_TRUE(form.CompatibleCheckBox->isChecked());
    EXPECT_EQ(form.SilentExitCode(), 2);
    // A silent run leaves no reader polling behind.
    EXPECT_FALSE(form.ReaderListTimer->isActive());
}

TEST_F(MainWindow, MatchingReadersFillTheListAndTheUncheckedFilterShowsOthers) {
    Load(R"({"readers": [
      {"name": "Veyra A 00 00", "product_id": "5710", "serial": "S1"},
      {"name": "Veyra Other 00 00", "product_id": "5790", "serial": "S2"}]})");
    // The default image fits product IDs 5710 and 5711, so with the filter checked only the 5710
    // reader is listed.
    TFWTestForm form({image});
    EXPECT_EQ(form.ReaderListBox->Model().Items(), std::vector<std::string>{"Veyra A 00 00"});
    // Unchecking the filter refreshes the list at once, with no timer tick in between.
    form.CompatibleCheckBox->setChecked(false);
    EXPECT_EQ(form.ReaderListBox->Model().Items(),
              (std::vector<std::string>{"Veyra A 00 00", "Veyra Other 00 00"}));
}

TEST_F(MainWindow, NoReaderShowsTheNoDevicePage) {
    Load(R"({"readers": []})");
    TFWTestForm form({image});
    // An empty reader list selects the no-device page of the notebook.
    EXPECT_EQ(form.ReaderNotebook->currentWidget(), form.NoDataPage);
}

namespace {

// Every text of the main window, in one list.
std::vector<QString> Texts(const TFWTestForm& form) {
    // The order matters: the language test compares these entries by index, where 0 is the title,
    // 2 the version, 5 the check box label, 7 the notice, and 9 and 10 the IDs.
    return {form.windowTitle(),
            form.SubTitleLabel->Caption(),
            form.VersionLabel->Caption(),
            form.NoDeviceCapLabel->text(),
            form.CompatibleCheckBox->text(),
            form.CheckBoxLabel->text(),
            form.WarningLabel->text(),
            form.CopyrightLabel->Caption(),
            form.LoadFirmwareLabel->Caption(),
            form.VIDLabel->text(),
            form.PIDLabel->text(),
            form.LanguageLabel->Caption()};
}

// Every text an open dialog shows, its labels' in creation order.
std::vector<QString> DialogTexts(const QWidget* dialog) {
    // Labels, then the TQXLabel captions, then the buttons, so that comparing two results also
    // compares the order within each kind.
    std::vector<QString> texts = {dialog->windowTitle()};
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        texts.push_back(label->text());
    for (const TQXLabel* label : dialog->findChildren<TQXLabel*>())
        texts.push_back(label->Caption());
    for (const QPushButton* button : dialog->findChildren<QPushButton*>())
        texts.push_back(button->text());
    return texts;
}

// Opens the about dialog from the window; Inspect runs once it is up and
// must close it. Returns how many dialogs were shown.
int AboutFrom(TFWTestForm& form, const std::function<void(TAboutForm*)>& inspect) {
    int shown = 0;
    // OnAboutShown is a global hook that is called while the dialog is up; the lambda captures
    // locals by reference.
    OnAboutShown = [&](TAboutForm* about) {
        ++shown;
        inspect(about);
    };
    // The click returns only after the dialog has closed, so the hook has already run by the time
    // this call returns.
    form.SubTitleLabelLinkClicked();
    // The hook is reset so that no later dialog calls into this finished frame.
    OnAboutShown = nullptr;
    // Once it has closed, the dialog no longer sits in the global AboutForm pointer.
    EXPECT_EQ(AboutForm, nullptr);
    return shown;
}

} // namespace

TEST_F(MainWindow, TheDesignedLayout) {
    Load(R"({"readers": []})");
    TFWTestForm form({image});
    EXPECT_EQ(form.size(), QSize(502, 341));
    EXPECT_EQ(form.MainPanel->geometry(), QRect(0, 0, 502, 324));
    EXPECT_EQ(form.CaptionPanel->geometry(), QRect(16, 0, 470, 60));
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 6, 50, 50));
    EXPECT_EQ(form.IDLogoImage->geometry(), QRect(392, 16, 83, 16));
    EXPECT_TRUE(form.Image1->Loaded());
    EXPECT_TRUE(form.IDLogoImage->Loaded());
    EXPECT_EQ(form.Panel2->geometry(), QRect(16, 60, 470, 214));
    // The no-device block keeps its designed centre and grows only as far
    // as its widest line needs.
    const QRect block = form.NoDevicePanel->geometry();
    EXPECT_EQ(block.top(), 76);
    EXPECT_EQ(block.height(), 60);
    EXPECT_GE(block.width(), 313);
    // Twice the block's centre is 2*left+width; the designed 77 and 313 give 467, so a block grown
    // to width 321 must start at x 73 (146+321=467), with one pixel allowed for odd growth.
    EXPECT_LE(std::abs(2 * block.left() + block.width() - (2 * 77 + 313)), 1);
    for (QLabel* line : {form.NoDeviceCapLabel, form.VIDLabel, form.PIDLabel})
        EXPECT_LE(line->sizeHint().width(), block.width()) << line->text().toStdString();
    // The block may only grow when the caption line plus 8 pixels of margin is wider than the
    // designed 313.
    if (block.width() > 313) {
        EXPECT_GT(form.NoDeviceCapLabel->sizeHint().width() + 8, 313);
    }
    EXPECT_EQ(form.CompatibleCheckBox->pos(), QPoint(16, 280));
    EXPECT_EQ(form.WarningLabel->pos(), QPoint(16, 300));
    EXPECT_EQ(form.StatusPanel->geometry(), QRect(0, 324, 502, 17));
    EXPECT_EQ(form.LanguageLabel->pos(), QPoint(2, 2));
    // The check box label exists but stays hidden in this layout.
    EXPECT_FALSE(form.CheckBoxLabel->isVisibleTo(&form));
    // Placements from the text widths, divisions truncating.
    EXPECT_EQ(form.SubTitleLabel->width(), 320);
    // The subtitle is centred beside the 50-pixel image and then moved 10 left: (502-50-320)/2-10
    // = 66-10 = 56.
    EXPECT_EQ(form.SubTitleLabel->x(), (502 - 50 - 320) / 2 - 10);
    // Centred vertically in the 60-pixel caption panel; an odd leftover loses its half pixel to
    // the truncating division.
    EXPECT_EQ(form.SubTitleLabel->y(), (60 - form.SubTitleLabel->height()) / 2);
    EXPECT_EQ(form.CopyrightLabel->x(), (502 - form.CopyrightLabel->width()) / 2);
    EXPECT_EQ(form.WarningLabel->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_LE(form.WarningLabel->x() + form.WarningLabel->width(), 502 - 16);

    // The frames and the status bar's line in one grey, as painted.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (TQXPanel* panel : {form.Panel2, form.StatusPanel})
        EXPECT_EQ(panel->BorderColor(), 0x808080u);
    const QImage status = form.StatusPanel->grab().toImage();
    // The status bar's top row is the grey line and the row beneath it is white.
    EXPECT_EQ(status.pixelColor(250, 0), QColor(128, 128, 128));
    EXPECT_EQ(status.pixelColor(250, 1), QColor(255, 255, 255));
    const QImage frame = form.Panel2->grab().toImage();
    // Samples the frame's left edge at mid-height and its bottom row.
    EXPECT_EQ(frame.pixelColor(0, 100), QColor(128, 128, 128));
    EXPECT_EQ(frame.pixelColor(200, frame.height() - 1), QColor(128, 128, 128));
    // Links blue in the texts and black in the status bar, blue and
    // underlined under the mouse or the focus.
    for (TQXLabel* label : {form.SubTitleLabel, form.LoadFirmwareLabel})
        EXPECT_EQ(label->LinkFontNormal().Color, 0xFF0000u);
    for (TQXLabel* label : {form.LanguageLabel, form.CopyrightLabel, form.VersionLabel})
        EXPECT_EQ(label->LinkFontNormal().Color, 0x000000u);
    for (TQXLabel* label : {form.SubTitleLabel, form.LoadFirmwareLabel, form.LanguageLabel,
                            form.CopyrightLabel, form.VersionLabel}) {
        EXPECT_FALSE(label->LinkFontNormal().Font.underline());
        EXPECT_EQ(label->LinkFontHover().Color, 0xFF0000u);
        EXPECT_TRUE(label->LinkFontHover().Font.underline());
    }
}

TEST_F(MainWindow, TheSubtitleShowsTheImageVersionWithTwoHexDigitsAndIDsInListOrder) {
    // The guard puts the language back when the test ends; language 1 is English here and 0 is
    // German, as the captions checked below show.
    TLanguageGuard guard;
    CurrentLanguage = 1;
    TSecureImageSpec spec;
    spec.VersionMajor = 1;
    spec.VersionMinor = 5;
    // The IDs are left unsorted on purpose, so the PID line must keep the image's order.
    spec.ProductIDs = {0x5711, 0x5710, 0x5720};
    WriteBytesToFile(image, BuildSecureImage(spec));
    Load(R"({"readers": []})");
    TFWTestForm form({image});
    // Minor version 5 is printed as two digits, "05", after the major version.
    EXPECT_NE(form.SubTitleLabel->CaptionUTF8().find("to version <b>1.05</b>"), std::string::npos)
        << form.SubTitleLabel->CaptionUTF8();
    EXPECT_EQ(form.VIDLabel->text(), "VID: 0x3A5C");
    EXPECT_EQ(form.PIDLabel->text(), "PID: 0x5711, 0x5710, 0x5720");
}

TEST_F(MainWindow, SwitchingTheLanguageTwiceRestoresEveryTextAndKeepsTheVersionRightAligned) {
    TLanguageGuard guard;
    CurrentLanguage = 1;
    Load(R"({"readers": []})");
    TFWTestForm form({image});
    // English snapshots of the window and of the about dialog, taken before any switch, so that
    // switching back can be compared with them.
    const auto english = Texts(form);
    std::vector<QString> englishAbout;
    AboutFrom(form, [&](TAboutForm* about) {
        englishAbout = DialogTexts(about);
        about->reject();
    });
    EXPECT_EQ(form.LanguageLabel->Caption(), "<a>English</a>");
    auto rightAligned = [&] {
        // The version's right edge sits 2 pixels inside the 502-pixel window; it is checked after
        // each switch because the text width changes.
        EXPECT_EQ(form.VersionLabel->x() + form.VersionLabel->width(), 502 - 2);
    };
    rightAligned();

    // One click toggles the language, from 1 to 0.
    form.LanguageLabelLinkClicked();
    EXPECT_EQ(CurrentLanguage, 0);
    const auto german = Texts(form);
    EXPECT_EQ(form.LanguageLabel->Caption(), "<a>Deutsch</a>");
    // LangTexts is indexed by text and then by language, with column 0 German.
    EXPECT_EQ(form.WarningLabel->text(), QString::fromUtf8(LangTexts[ltCaution][0]));
    EXPECT_EQ(form.NoDeviceCapLabel->text(), QString::fromUtf8(LangTexts[ltNoDevice][0]));
    // The filter caption is put together from the image's own name between the translated words.
    EXPECT_EQ(form.CompatibleCheckBox->text(),
              QString::fromUtf8("&Nur ") + QString::fromStdString(form.Controller().ImageName()) +
                  QString::fromUtf8(" Geräte anzeigen"));
    rightAligned();
    // About dialogs opened now are German, but the button and the switches
    // are the same words in every language.
    EXPECT_EQ(AboutFrom(form,
                        [](TAboutForm* about) {
                            EXPECT_EQ(about->UsageCaptionLabel->text(), "Benutzung");
                            EXPECT_EQ(about->CloseButton->text(), "Close");
                            EXPECT_EQ(about->UsageFixedLabels.front()->text(), "binary-file");
                            about->reject();
                        }),
              1);

    // A second click restores English; every window text must equal the snapshot, so no German
    // text may linger.
    form.LanguageLabelLinkClicked();
    EXPECT_EQ(Texts(form), english);
    rightAligned();
    // The about dialog opened after the switch back must match the first English one in every
    // text.
    AboutFrom(form, [&](TAboutForm* about) {
        EXPECT_EQ(DialogTexts(about), englishAbout);
        about->reject();
    });
    // Title, version, the empty check box label, notice and IDs read the
    // same in both; every other text changed.
    const std::set<size_t> same = {0, 2, 5, 7, 9, 10};
    for (size_t i = 0; i < english.size(); ++i) {
        if (!same.count(i)) {
            EXPECT_NE(german[i], english[i]) << i;
        }
    }
}

TEST_F(MainWindow, TheSubtitleLinkOpensExactlyOneAboutDialog) {
    Load(R"({"readers": []})");
    TFWTestForm form({image});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.SubTitleLabel->repaint();
    // The link rectangles are read after a synchronous repaint, and an empty list stops the test
    // before it clicks at a bogus point.
    ASSERT_FALSE(form.SubTitleLabel->LinkRects().empty());
    const TRect link = form.SubTitleLabel->LinkRects().front().Rect;
    // The centre of the first link, in the label's own coordinates, as the mouse click needs.
    const QPoint at((link.Left + link.Right) / 2, (link.Top + link.Bottom) / 2);
    int shown = 0;
    OnAboutShown = [&](TAboutForm* about) {
        ++shown;
        // A second click while one is open opens nothing more.
        form.SubTitleLabelLinkClicked();
        about->reject();
    };
    QTest::mouseClick(form.SubTitleLabel, Qt::LeftButton, {}, at);
    OnAboutShown = nullptr;
    EXPECT_EQ(shown, 1);
    // Once closed, the dialog is no longer held in the global pointer.
    EXPECT_EQ(AboutForm, nullptr);
}

TEST_F(MainWindow, LinksOpenTheMakersPageUnderTheBusyCursorWhichAlwaysComesBack) {
    Load(R"({"readers": []})");
    TFWTestForm form({image});
    std::vector<std::string> opened;
    // The opener checks that the wait cursor is set during every open, and throws on the third
    // call to prove that the cursor comes back even when opening fails.
    form.URLOpener = [&](const std::string& URL) {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        EXPECT_TRUE(cursor && cursor->shape() == Qt::WaitCursor);
        opened.push_back(URL);
        if (opened.size() == 3)
            throw std::runtime_error("the desktop failed");
        return true;
    };
    // Three entry points to the same page: the notice link, the logo click and the version link,
    // and the last of them throws.
    form.CopyrightLabel->OnLinkClicked(form.CopyrightLabel, 1, QString());
    form.IDLogoImage->OnClick();
    EXPECT_THROW(form.VersionLabel->OnLinkClicked(form.VersionLabel, 1, QString()),
                 std::runtime_error);
    // All three calls reached the opener with the maker URL, including the one that threw.
    EXPECT_EQ(opened, std::vector<std::string>(3, LangText(ltMakerURL)));
    // The override cursor stack is empty again, so the throw did not leave the wait cursor set.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindow, OneWheelNotchScrollsOneReaderRow) {
    std::string readers;
    // Builds six reader objects, with a comma before each one except the first.
    for (int i = 0; i < 6; ++i)
        readers += std::string(i ? "," : "") + R"({"name": "Veyra )" + std::to_string(i) +
                   R"( 00 00", "product_id": "5710", "serial": "S)" + std::to_string(i) + R"("})";
    Load(R"({"readers": [)" + readers + "]}");
    TFWTestForm form({image});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.ReaderListBox->Model().Items().size(), 6u);
    QScrollBar* bar = form.ReaderScrollBox->verticalScrollBar();
    // The scroll range must exceed 70, so that one notch can move a whole row without hitting the
    // maximum.
    ASSERT_GT(bar->maximum(), 70);
    auto wheel = [&](int delta) {
        const QPointF at(100, 30);
        // An angle delta of 120 is one standard wheel notch in Qt's eighths of a degree; negative
        // scrolls down.
        QWheelEvent event(at, form.ReaderListBox->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(form.ReaderListBox, &event);
    };
    wheel(-120);
    // One notch down moves exactly 70, one reader row, and the notch up returns to the top.
    EXPECT_EQ(bar->value(), 70);
    wheel(120);
    EXPECT_EQ(bar->value(), 0);
}

// Without a mouse: the focus starts on the readers and Tab walks the check
// box and the links; each key does what a click there does.
TEST_F(MainWindow, TheKeyboardReachesEveryControlInOrderAndActsOnIt) {
    TLanguageGuard guard;
    CurrentLanguage = 1;
    Load(R"({"readers": [
      {"name": "Veyra A 00 00", "product_id": "5710", "serial": "S1", "firmware": "1.2"},
      {"name": "Veyra B 00 00", "product_id": "5711", "serial": "S2", "firmware": "1.2"}]})");
    TFWTestForm form({image});
    std::vector<int32_t> pressed;
    // Records which row's button was pressed, instead of starting an update.
    form.ReaderListBox->OnButtonClick = [&](int32_t index) { pressed.push_back(index); };
    int abouts = 0;
    OnAboutShown = [&](TAboutForm* about) {
        ++abouts;
        about->reject();
    };
    std::vector<std::string> opened;
    form.URLOpener = [&](const std::string& URL) {
        opened.push_back(URL);
        return true;
    };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    // Readable names for the expected focus owners, so that failures show a role rather than a
    // pointer.
    const std::vector<std::pair<QWidget*, std::string>> names = {
        {form.ReaderListBox, "list"},
        {form.CompatibleCheckBox, "check box"},
        {form.SubTitleLabel, "subtitle"},
        {form.LanguageLabel, "language"},
        {form.CopyrightLabel, "notice"}};
    auto focused = [&]() -> std::string {
        for (const auto& [widget, name] : names)
            if (QApplication::focusWidget() == widget)
                return name;
        // Any other focus owner is reported by its class name, or as "nothing".
        return QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                           : "nothing";
    };
    // What a key did, read from what each action leaves behind.
    auto act = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) -> std::string {
        // Snapshots before the key; each effect is then found by comparing with them.
        const size_t pressedBefore = pressed.size(), openedBefore = opened.size();
        const int aboutsBefore = abouts, languageBefore = CurrentLanguage;
        const bool checkedBefore = form.CompatibleCheckBox->isChecked();
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        // After a dialog the desktop activates the window again; the
        // offscreen platform has to be told.
        if (!form.isActiveWindow()) {
            form.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        }
        std::string fired;
        if (pressed.size() > pressedBefore)
            fired += "press " + std::to_string(pressed.back());
        if (abouts > aboutsBefore)
            fired += "about";
        if (CurrentLanguage != languageBefore)
            fired += "language";
        if (opened.size() > openedBefore)
            fired += "home page";
        if (form.CompatibleCheckBox->isChecked() != checkedBefore)
            fired += "filter";
        return fired;
    };
    struct TStep {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        const char* Before;
        const char* After;
        const char* Fired;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Each step starts where the one before it ended: Down then Space presses row 1 and Up then
    // Return presses row 0; pressing the check box twice and switching the language twice leave
    // both as they began; Tab from the notice wraps to the list and Shift+Tab walks back.
    const TStep steps[] = {
        {Qt::Key_Down, none, "list", "list", ""},
        {Qt::Key_Space, none, "list", "list", "press 1"},
        {Qt::Key_Up, none, "list", "list", ""},
        {Qt::Key_Return, none, "list", "list", "press 0"},
        {Qt::Key_Tab, none, "list", "check box", ""},
        {Qt::Key_Space, none, "check box", "check box", "filter"},
        {Qt::Key_Space, none, "check box", "check box", "filter"},
        {Qt::Key_Tab, none, "check box", "subtitle", ""},
        {Qt::Key_Return, none, "subtitle", "subtitle", "about"},
        {Qt::Key_Tab, none, "subtitle", "language", ""},
        {Qt::Key_Return, none, "language", "language", "language"},
        {Qt::Key_Return, none, "language", "language", "language"},
        {Qt::Key_Tab, none, "language", "notice", ""},
        {Qt::Key_Return, none, "notice", "notice", "home page"},
        {Qt::Key_Tab, none, "notice", "list", ""},
        {Qt::Key_Tab, Qt::ShiftModifier, "list", "notice", ""},
        {Qt::Key_Tab, Qt::ShiftModifier, "notice", "language", ""},
    };
    EXPECT_EQ(focused(), "list") << "the readers take the first focus";
    for (const TStep& step : steps) {
        EXPECT_EQ(focused(), step.Before) << step.Key;
        EXPECT_EQ(act(step.Key, step.Modifiers), step.Fired) << step.Key << " on " << step.Before;
        EXPECT_EQ(focused(), step.After) << step.Key << " on " << step.Before;
    }
    OnAboutShown = nullptr;
    // Only the Return on the notice opened a page, and it opened the maker URL.
    EXPECT_EQ(opened, std::vector<std::string>{LangText(ltMakerURL)});
}

TEST_F(MainWindow, ClosingDeletesTheExtractedImageButNeverAFileGivenOnTheCommandLine) {
    Load(R"({"readers": []})");
    std::string extracted;
    {
        // With no arguments the built-in image is written to a temporary file, which is deleted
        // right after it is loaded.
        TFWTestForm form({}); // the built-in image, through a temporary file
        extracted = form.Controller().Run().TempFileName();
        ASSERT_FALSE(extracted.empty());
        // Gone as soon as it was loaded, so not even a killed run leaves it.
        EXPECT_FALSE(std::filesystem::exists(extracted));
    }
    // The form's destruction does not bring the file back or leave another one.
    EXPECT_FALSE(std::filesystem::exists(extracted));
    {
        TFWTestForm form({image});
        // A file given on the command line gets no temporary copy, and closing the form leaves it
        // in place.
        EXPECT_TRUE(form.Controller().Run().TempFileName().empty());
    }
    EXPECT_TRUE(std::filesystem::exists(image));
}

// Ctrl+Q quits as the close box does, except while an update runs.
TEST_F(MainWindow, CtrlQClosesTheWindowButNotDuringAnUpdate) {
    Load(R"({"readers": [{"name": "Veyra A 00 00", "product_id": "5710", "serial": "S1",
              "firmware": "1.0", "update": {"name": "QDA7 DFU A 00 00", "appear_ms": 0,
                                            "return_ms": 0, "return_firmware": "1.5"}}]})");
    // Pressed at the update's first progress, on the window's thread.
    class TQuitDuringUpdate : public TFWTestForm {
    public:
        using TFWTestForm::TFWTestForm;
        // pressed makes the key go out only once; visibleAfter records whether the window survived
        // it.
        bool pressed = false, visibleAfter = false;

    protected:
        // Hooks the update's progress to press Ctrl+Q on the window's own thread while the update
        // is running.
        void ShowUpdateProgress(int Percent) override {
            TFWTestForm::ShowUpdateProgress(Percent);
            if (pressed)
                return;
            pressed = true;
            // keyClick delivers the key at once, inside the update, so the window must ignore it
            // and stay visible.
            QTest::keyClick(this, Qt::Key_Q, Qt::ControlModifier);
            visibleAfter = isVisible();
        }
    } form({image});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The fast clock makes the scenario's waits pass without real time, and it has to be set
    // before the update starts.
    TFastClock clock;
    form.Controller().SetClock(&clock);
    // The update runs to its end inside this call: the progress hook has fired and Updating is
    // already false when the call returns.
    form.Controller().ReaderButtonClick(0);
    ASSERT_TRUE(form.pressed);
    EXPECT_TRUE(form.visibleAfter);
    EXPECT_FALSE(form.Controller().Updating());
    // With no update running, the same key now hides the window.
    QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainWindow, ScreenReadersHearWhatEachPartIsAndDoesInTheWindowsLanguage) {
    TLanguageGuard guard;
    CurrentLanguage = 1;
    Load(R"({"readers": [{"name": "KVX Veyra 5100 F 00 00", "product_id": "5710", "serial": "S1",
                          "firmware": "1.0"}]})");
    TFWTestForm form({image});
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&form)->role(), QAccessible::Window);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form.ReaderListBox);
    QAccessibleInterface* language = QAccessible::queryAccessibleInterface(form.LanguageLabel);
    QAccessibleInterface* product = QAccessible::queryAccessibleInterface(form.Image1);
    // Reads everything again on each call, so the same interfaces can be checked after the
    // language switch.
    const auto heard = [&] {
        return std::vector<QString>{list->text(QAccessible::Name),
                                    list->child(0)->child(0)->text(QAccessible::Name),
                                    language->child(0)->text(QAccessible::Description),
                                    product->text(QAccessible::Name),
                                    QLocale().name(),
                                    form.locale().name()};
    };
    EXPECT_EQ(heard(),
              (std::vector<QString>{"Card readers", "Update firmware, KVX Veyra 5100 F 00 00",
                                    "Switch to German", "Card reader", "en_US", "en_US"}));
    EXPECT_EQ(product->role(), QAccessible::Graphic);

    // A link tells where it leads and where it stands in its label's text.
    QAccessibleHyperlinkInterface* maker =
        QAccessible::queryAccessibleInterface(form.CopyrightLabel)->child(0)->hyperlinkInterface();
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(maker->anchorTarget(), LangText(ltMakerURL));
    // The link's indices are offsets into the label's plain text, so the slice between them must
    // be the maker's name.
    EXPECT_EQ(form.CopyrightLabel->PlainText().mid(maker->startIndex(),
                                                   maker->endIndex() - maker->startIndex()),
              FW_MAKER_NAME);
    ASSERT_NE(language->child(0)->hyperlinkInterface(), nullptr);
    // The language link has an empty target, because it acts inside the window instead of opening
    // a page.
    EXPECT_EQ(language->child(0)->hyperlinkInterface()->anchorTarget(), "");

    form.LanguageLabelLinkClicked();
    EXPECT_EQ(heard(),
              (std::vector<QString>{"Kartenleser", "Firmware aktualisieren, KVX Veyra 5100 F 00 00",
                                    "Auf Englisch umschalten", "Kartenleser", "de_DE", "de_DE"}));
    // Switching back must restore the en_US default locale as well.
    form.LanguageLabelLinkClicked();
    EXPECT_EQ(QLocale().name(), "en_US");
}

TEST_F(MainWindow, AltWithTheUnderlinedLetterTogglesTheFilterInBothLanguages) {
    TLanguageGuard guard;
    CurrentLanguage = 1;
    Load(R"({"readers": []})");
    TFWTestForm form({image});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_TRUE(form.CompatibleCheckBox->isChecked());
    // A mnemonic clicks as the mouse would, once the button was drawn down
    // (a tenth of a second); a wrong letter has had five times as long.
    const auto clicked = [&](Qt::Key letter, bool checked, int waitMs = 2000) {
        QTest::keyClick(&form, letter, Qt::AltModifier);
        return QTest::qWaitFor([&] { return form.CompatibleCheckBox->isChecked() == checked; },
                               waitMs);
    };
    // Alt+S unchecks the filter in English; in German, Alt+N checks it again.
    EXPECT_TRUE(clicked(Qt::Key_S, false));
    form.LanguageLabelLinkClicked();
    EXPECT_TRUE(clicked(Qt::Key_N, true));
    // The English letter must do nothing in German within 500 ms, five times the time a real
    // mnemonic needs.
    EXPECT_FALSE(clicked(Qt::Key_S, false, 500)) << "the English letter in German";
}

// Where the system asks for high contrast, every text takes the palette's
// colours: measured from the window's pixels, each colour drawn where a text
// stands is 4.5:1 or more from the background there. Drawn without
// smoothing, text pixels are the text's colour, never a blend.
TEST_F(MainWindow, AHighContrastPaletteGivesEveryTextAContrastOfAtLeast4_5) {
    Load(R"({"readers": [
      {"name": "KVX Veyra 5100 F 00 00", "product_id": "5710", "serial": "AB12", "firmware": "1.2"},
      {"name": "KVX Veyra 5110 F 00 00", "product_id": "5711", "serial": "XY99", "firmware": "1.5"},
      {"name": "KVX Veyra 5100 F 01 00", "product_id": "5710", "serial": "GD77", "firmware": "1.3",
       "generic_driver": true}]})");
    // The application palette and font are saved here and restored at the end, after the form's
    // scope has closed.
    const QPalette designed = QApplication::palette();
    const QFont face = QApplication::font();
    QFont sharp = face;
    // Without antialiasing each text pixel is the text's own colour, so every colour counted can
    // be compared with the background.
    sharp.setStyleStrategy(QFont::NoAntialias);
    QApplication::setFont(sharp);
    QApplication::setPalette(HighContrastPalette());
    ASSERT_TRUE(HighContrast());
    {
        TFWTestForm form({image});
        form.show();
        QApplication::processEvents();
        const QImage shot = form.grab().toImage();
        // Maps a rectangle in a widget into the coordinates of the whole-window shot.
        const auto at = [&](QWidget* widget, QRect area) {
            return QRect(widget->mapTo(&form, area.topLeft()), area.size());
        };
        // A style option describing the check box, so the style can report where its text is drawn
        // apart from its indicator.
        QStyleOptionButton box;
        box.initFrom(form.CompatibleCheckBox);
        box.text = form.CompatibleCheckBox->text();
        std::vector<std::pair<std::string, QRect>> texts = {
            {"subtitle", at(form.SubTitleLabel, form.SubTitleLabel->rect())},
            {"filter", at(form.CompatibleCheckBox,
                          form.style()->subElementRect(QStyle::SE_CheckBoxContents, &box,
                                                       form.CompatibleCheckBox))},
            {"caution", at(form.WarningLabel, form.WarningLabel->rect())},
            {"language", at(form.LanguageLabel, form.LanguageLabel->rect())},
            {"notice", at(form.CopyrightLabel, form.CopyrightLabel->rect())},
            {"version", at(form.VersionLabel, form.VersionLabel->rect())},
        };
        for (int32_t row = 0; row < 3; ++row) {
            // ItemRect returns edges; the width and height are Right-Left and Bottom-Top.
            const TRect r = form.ReaderListBox->ItemRect(row);
            texts.push_back(
                {"row " + std::to_string(row),
                 at(form.ReaderListBox, QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top))});
        }
        for (const auto& [name, area] : texts) {
            // A histogram of the area's pixel colours; the most frequent one is taken as the
            // background.
            std::map<QRgb, int> counts;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    ++counts[shot.pixel(x, y)];
            QRgb ground = 0;
            int most = 0;
            for (const auto& [colour, count] : counts)
                if (count > most) {
                    ground = colour;
                    most = count;
                }
            // A single colour means no text was drawn in that area.
            EXPECT_GT(counts.size(), 1u) << name << ": no text drawn";
            for (const auto& [colour, count] : counts) {
                if (colour != ground) {
                    EXPECT_GE(ContrastRatio(QColor(colour), QColor(ground)), 4.5)
                        << name << ": " << QColor(colour).name().toStdString() << " on "
                        << QColor(ground).name().toStdString() << ", " << count << " pixels";
                }
            }
        }
        // The filter's box is a control, not a text: 3:1 is its floor, and
        // unchecked it shows nothing but its frame.
        form.SetCompatibleChecked(false);
        const QImage unchecked = form.grab().toImage();
        // The option is filled again from the widget, now that the box is unchecked.
        box.initFrom(form.CompatibleCheckBox);
        const QRect indicator = at(form.CompatibleCheckBox,
                                   form.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &box,
                                                                form.CompatibleCheckBox));
        const QColor ground = form.palette().color(QPalette::Window);
        // Starts at 1, the ratio of a colour to itself; any single indicator pixel at 3:1 or more
        // counts as visible.
        double best = 1;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y)
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                best = std::max(best, ContrastRatio(QColor(unchecked.pixel(x, y)), ground));
        EXPECT_GE(best, 3.0) << "the unchecked box is not seen";
    }
    // Restored only after the form has been destroyed, so that later tests get the designed
    // palette and font.
    QApplication::setPalette(designed);
    QApplication::setFont(face);
}
