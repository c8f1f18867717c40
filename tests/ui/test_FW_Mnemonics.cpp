#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QTest>
#ifdef _WIN32
#include <windows.h>
#endif

#include "ui/FW_Mnemonics.h"

namespace {

QImage Shot(QWidget& Widget) {
    return Widget.grab().toImage();
}

#ifdef _WIN32
// Windows' own setting to show the letters always, set for the test and put
// back after.
class TKeyboardCues {
public:
    explicit TKeyboardCues(bool On) {
        SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &saved_, 0);
        Set(On);
    }
    ~TKeyboardCues() { Set(saved_); }
    static void Set(BOOL On) {
        SystemParametersInfoW(SPI_SETKEYBOARDCUES, 0, reinterpret_cast<PVOID>(INT_PTR(On)), 0);
    }

private:
    BOOL saved_ = FALSE;
};
#endif

} // namespace

// At rest a control with a mnemonic looks exactly as one without; with Alt
// held its letter is underlined, and the underline goes with the release.
TEST(Mnemonics, UnderlinedOnlyWhileAltIsHeld) {
#ifdef _WIN32
    const TKeyboardCues cues(false);
#endif
    InstallMnemonicUnderlines();
    ASSERT_FALSE(MnemonicsShown());
    QCheckBox markedBox(QStringLiteral("&Show devices")), plainBox(QStringLiteral("Show devices"));
    QPushButton markedButton(QStringLiteral("&OK")), plainButton(QStringLiteral("OK"));
    for (QWidget* widget : std::initializer_list<QWidget*>{&markedBox, &plainBox})
        widget->resize(120, 20);
    for (QWidget* widget : std::initializer_list<QWidget*>{&markedButton, &plainButton})
        widget->resize(100, 25);

    EXPECT_EQ(Shot(markedBox), Shot(plainBox));
    EXPECT_EQ(Shot(markedButton), Shot(plainButton));

    QTest::keyPress(&markedBox, Qt::Key_Alt);
    EXPECT_TRUE(MnemonicsShown());
    EXPECT_NE(Shot(markedBox), Shot(plainBox));
    EXPECT_NE(Shot(markedButton), Shot(plainButton));

    QTest::keyRelease(&markedBox, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_FALSE(MnemonicsShown());
    EXPECT_EQ(Shot(markedBox), Shot(plainBox));

    // A release that another program gets: leaving the application ends it.
    QTest::keyPress(&markedButton, Qt::Key_Alt);
    QEvent away(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(qApp, &away);
    EXPECT_FALSE(MnemonicsShown());
    EXPECT_EQ(Shot(markedButton), Shot(plainButton));
}

#ifdef _WIN32
// Where Windows is set to show the letters always, they are shown at rest.
TEST(Mnemonics, ShownAtRestWhereWindowsShowsThemAlways) {
    const TKeyboardCues cues(true);
    InstallMnemonicUnderlines();
    EXPECT_TRUE(MnemonicsShown());
    TKeyboardCues::Set(FALSE);
    EXPECT_FALSE(MnemonicsShown());
}
#endif
