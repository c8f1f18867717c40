#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include "ui/FW_Mnemonics.h"

namespace {

QImage Shot(QWidget& Widget) {
    return Widget.grab().toImage();
}

} // namespace

// At rest a control with a mnemonic looks exactly as one without; with Alt
// held its letter is underlined, and the underline goes with the release.
TEST(Mnemonics, UnderlinedOnlyWhileAltIsHeld) {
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
