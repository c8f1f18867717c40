/*
 * Tests for the message dialog, each driven through the real modal loop: ShowAndThen installs an
 * OnShown hook that inspects the open form and must close it, then checks that FWMessage.Form was
 * cleared. The cases cover layout sizes for short and long text, closing keys, links reaching
 * OnLinkClick with their number and words, keyboard focus through links, refusal of a second
 * dialog, recording when nobody can answer, the silent view's countdown, and screen-reader names.
 * FWMessage's hooks and flags are global state shared by all tests, so each test sets its hooks
 * back to null after use.
 */
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/FW_Message.h"
#include "app/FW_SilentView.h"
#include "support/FW_Language.h"
#include "tests/common/ProgramState.h"
#include "ui/FW_Label.h"
#include "ui/FW_Panel.h"

namespace {

// Shows a message through the real modal loop; Inspect runs once the dialog
// is up and must close it.
void ShowAndThen(TMessageKind kind, const std::string& text,
                 const std::function<void(TFWMessageForm*)>& inspect) {
    // Records that the modal loop really reached OnShown, so a call that returns without showing
    // anything fails the test instead of passing silently.
    bool seen = false;
    FWMessage.OnShown = [&](TFWMessageForm* form) {
        seen = true;
        inspect(form);
    };
    // Returns only after inspect has closed the dialog, so the checks below see the closed state.
    FWMessage.ShowMessageKind(FWMessage.Caption, text, nullptr, kind);
    // Cleared so that a later show does not run this test's lambda, which captures the local seen
    // by reference.
    FWMessage.OnShown = nullptr;
    EXPECT_TRUE(seen);
    EXPECT_EQ(FWMessage.Form, nullptr);
}

} // namespace

// A single short line gives the fixed minimum size, 250 by 98.
TEST(Message, AOneLineTextGivesTheSmallestDialog) {
    FWMessage.Caption = "Veyra Firmware Update Tool";
    ShowAndThen(mkInformation, "Done.", [](TFWMessageForm* form) {
        EXPECT_EQ(form->windowTitle(), "Veyra Firmware Update Tool");
        EXPECT_EQ(form->width(), 250);
        EXPECT_EQ(form->height(), 98);
        // A single line is placed at 21, not at the top margin of 16 that tall text gets in the
        // next test.
        EXPECT_EQ(form->MessageLabel->y(), 21);
        EXPECT_TRUE(form->InformationImage->isVisibleTo(form));
        EXPECT_FALSE(form->ErrorImage->isVisibleTo(form));
        EXPECT_EQ(form->OKButton->x(), 75);
        EXPECT_EQ(form->OKButton->text(), QString::fromUtf8(LangText(ltOK)));
        form->OKButton->click();
    });
}

// Three lines of 40 'W' each exceed the 250 minimum, so the width becomes 64 to the label's left
// plus the label plus 16, and the height becomes 16 above, the label, 16 below and 42 for the
// button strip.
TEST(Message, ALongTextWidensAndATallOneHeightensTheDialog) {
    const std::string longLine(40, 'W');
    ShowAndThen(mkError, longLine + "<br>" + longLine + "<br>" + longLine,
                [](TFWMessageForm* form) {
                    const int labelWidth = form->MessageLabel->width();
                    EXPECT_GT(labelWidth, 250);
                    EXPECT_EQ(form->width(), 64 + labelWidth + 16);
                    EXPECT_EQ(form->MessageLabel->y(), 16);
                    EXPECT_EQ(form->height(), 16 + form->MessageLabel->height() + 16 + 42);
                    EXPECT_TRUE(form->ErrorImage->isVisibleTo(form));
                    // reject closes without pressing OK and still ends the modal loop.
                    form->reject();
                });
}

TEST(Message, EnterAndEscapeCloseTheDialog) {
    // Three separate dialogs, one each for Return, keypad Enter and Escape.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        ShowAndThen(mkError, "Close me", [key](TFWMessageForm* form) {
            QTest::keyClick(form, key);
            // Checked right after the key click, so the close must happen synchronously.
            EXPECT_FALSE(form->isVisible());
        });
}

// Links are numbered from 1 in text order, and the words between the tags are passed as the text.
TEST(Message, LinksReachTheCallerWithTheirNumberAndWords) {
    std::vector<std::pair<int, QString>> clicks;
    FWMessage.OnLinkClick = [&](QObject*, int index, const QString& text) {
        clicks.push_back({index, text});
    };
    ShowAndThen(mkError, "Call <a>technical support</a><br><a>Click here</a>",
                [](TFWMessageForm* form) {
                    TQXLabel* label = form->MessageLabel;
                    label->grab(); // links get their places when painted
                    for (const TLinkRect& rect : label->LinkRects()) {
                        // The centre of each link rectangle; for example, Left 10 and Right 30
                        // give x 20.
                        const QPoint inside((rect.Rect.Left + rect.Rect.Right) / 2,
                                            (rect.Rect.Top + rect.Rect.Bottom) / 2);
                        QTest::mouseClick(label, Qt::LeftButton, {}, inside);
                    }
                    form->accept();
                });
    FWMessage.OnLinkClick = nullptr;
    // ASSERT so that front and back are never read from an empty vector.
    ASSERT_FALSE(clicks.empty());
    EXPECT_EQ(clicks.front().first, 1);
    EXPECT_EQ(clicks.front().second, "technical support");
    EXPECT_EQ(clicks.back().first, 2);
    EXPECT_EQ(clicks.back().second, "Click here");
}

// Enter closes the dialog from its button, which has the first focus; Tab
// reaches the log link, where Enter opens the log and leaves the dialog up.
TEST(Message, TheKeyboardReachesTheLinkAndEnterOpensIt) {
    std::vector<int> opened;
    FWMessage.OnLinkClick = [&](QObject*, int index, const QString&) { opened.push_back(index); };
    bool closed = false;
    ShowAndThen(mkInformation, "Done.<br><br><a>Click here to view the log file.</a>",
                [&](TFWMessageForm* form) {
                    // Key clicks go to focusWidget, which belongs to the dialog only once its
                    // window is active; on failure the dialog is rejected so the modal loop ends
                    // instead of hanging.
                    if (!QTest::qWaitForWindowActive(form)) {
                        ADD_FAILURE() << "the dialog never became active";
                        form->reject();
                        return;
                    }
                    // Blue links, blue and underlined under the mouse or focus;
                    // the strip's line in the panels' grey.
                    EXPECT_EQ(form->MessageLabel->LinkFontNormal().Color, 0xFF0000u);
                    EXPECT_EQ(form->MessageLabel->LinkFontHover().Color, 0xFF0000u);
                    EXPECT_TRUE(form->MessageLabel->LinkFontHover().Font.underline());
                    EXPECT_EQ(form->ButtonPanel->BorderColor(), 0x808080u);

                    EXPECT_EQ(QApplication::focusWidget(), form->OKButton);
                    // Tab from the OK button moves focus into the label and onto its first link.
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    EXPECT_EQ(QApplication::focusWidget(), form->MessageLabel);
                    EXPECT_EQ(form->MessageLabel->FocusLink(), 1);
                    // Return on a focused link calls OnLinkClick with that link's number and
                    // leaves the dialog open.
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                    EXPECT_EQ(opened, std::vector<int>{1});
                    EXPECT_TRUE(form->isVisible());
                    // With only one link, the next Tab leaves the label and returns to the button.
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    EXPECT_EQ(QApplication::focusWidget(), form->OKButton);
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                    // Recorded inside the lambda, because the form is gone once the modal loop
                    // returns.
                    closed = !form->isVisible();
                    if (!closed)
                        form->reject();
                });
    FWMessage.OnLinkClick = nullptr;
    EXPECT_TRUE(closed);
    EXPECT_EQ(opened, std::vector<int>{1});
}

// A show while a dialog is already open is dropped: OnShown is not called and Form still points to
// the first dialog.
TEST(Message, OnlyOneDialogAtATime) {
    ShowAndThen(mkInformation, "first", [](TFWMessageForm* form) {
        bool secondShown = false;
        // Replaces ShowAndThen's hook for the second show; ShowAndThen sets it back to null
        // afterwards.
        FWMessage.OnShown = [&](TFWMessageForm*) { secondShown = true; };
        FWMessage.ShowError("second");
        EXPECT_FALSE(secondShown);
        EXPECT_EQ(FWMessage.Form, form);
        form->accept();
    });
}

TEST(Message, WithNobodyToCloseItAMessageIsOnlyRecorded) {
    // With Interactive false, no dialog is shown and the message is appended to Unshown with its
    // kind and its unchanged markup.
    FWMessage.Interactive = false;
    FWMessage.ShowError("<b>warning</b>");
    FWMessage.Interactive = true;
    ASSERT_EQ(FWMessage.Unshown.size(), 1u);
    EXPECT_EQ(FWMessage.Unshown[0].Kind, mkError);
    EXPECT_EQ(FWMessage.Unshown[0].Text, "<b>warning</b>");
    // Emptied so that later tests start with no recorded messages.
    FWMessage.Unshown.clear();
}

TEST(Message, ASilentRunsMessageClosesItselfCountingTheSecondsDown) {
    // A silent view constructed with 2 shows its messages with a countdown on the OK button, "(2)"
    // and then "(1)", and closes them itself.
    TFWSilentView view(2);
    const QString ok = QString::fromUtf8(LangText(ltOK));
    QStringList buttons;
    bool closedByTest = false;
    FWMessage.OnShown = [&](TFWMessageForm* form) {
        buttons << form->OKButton->text();
        // Parented to the form so the timer dies with the dialog; at 1.5 s the button should
        // already read "(1)".
        QTimer::singleShot(1500, form, [&, form] { buttons << form->OKButton->text(); });
        // A dialog that waits for a person fails here instead of hanging.
        QTimer::singleShot(10000, form, [&, form] {
            closedByTest = true;
            form->reject();
        });
    };
    QElapsedTimer shown;
    shown.start();
    view.ShowError("<b>warning</b>", nullptr);
    FWMessage.OnShown = nullptr;
    EXPECT_FALSE(closedByTest);
    // At least 1500 ms passed, so the dialog waited out its countdown rather than closing at once.
    EXPECT_GE(shown.elapsed(), 1500);
    EXPECT_EQ(buttons, (QStringList{ok + " (2)", ok + " (1)"}));
    EXPECT_EQ(FWMessage.Form, nullptr);

    // A window's messages still wait for the user.
    ShowAndThen(mkError, "windowed", [&](TFWMessageForm* form) {
        EXPECT_EQ(form->OKButton->text(), ok);
        form->accept();
    });
}

// Screen readers read a message as an alert, its picture by its name.
TEST(Message, AMessageIsAnAlertWithItsPictureNamed) {
    // The guard restores the language that was current before the loop.
    TLanguageGuard guard;
    // Language 1 expects English names and language 0 German ones.
    for (const int language : {1, 0}) {
        CurrentLanguage = language;
        ShowAndThen(mkError, "Failed.", [&](TFWMessageForm* form) {
            EXPECT_EQ(QAccessible::queryAccessibleInterface(form)->role(),
                      QAccessible::AlertMessage);
            const auto name = [](QWidget* picture) {
                return QAccessible::queryAccessibleInterface(picture)->text(QAccessible::Name);
            };
            EXPECT_EQ(name(form->ErrorImage), language ? "Error" : "Fehler");
            // "Information" is the same word in both languages.
            EXPECT_EQ(name(form->InformationImage), "Information");
            EXPECT_EQ(name(form->WarningImage), language ? "Warning" : "Warnung");
            form->accept();
        });
    }
}
