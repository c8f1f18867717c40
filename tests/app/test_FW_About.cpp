// The about dialog on its own: its texts, its firmware lines and its keys.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <iostream>

#include "app/FW_About.h"
#include "support/FW_Language.h"
#include "tests/common/ProgramState.h"
#include "tests/common/TestImages.h"
#include "ui/FW_Label.h"
#include "ui/FW_Panel.h"

namespace {

TFirmware Loaded(const TBytes& image) {
    TFirmware firmware;
    firmware.Data = image;
    EXPECT_TRUE(firmware.Validate());
    return firmware;
}

// Every text the dialog shows, in one list.
std::vector<QString> Texts(const TAboutForm& form) {
    std::vector<QString> texts = {form.windowTitle(),
                                  form.NameLabel->text(),
                                  form.VersionLabel->text(),
                                  form.AboutCaptionLabel->text(),
                                  form.AboutLabel->Caption(),
                                  form.FirmwareCaptionLabel->text(),
                                  form.VIDCaptionLabel->text(),
                                  form.PIDCaptionLabel->text(),
                                  form.CopyrightCaptionLabel->text(),
                                  form.CopyrightLabel->text(),
                                  form.TalvenixLabel->Caption(),
                                  form.UsageCaptionLabel->text(),
                                  form.UpdateCaptionLabel->text(),
                                  form.UpdateLabel->Caption(),
                                  form.SupportLabel->Caption(),
                                  form.CloseButton->text()};
    for (QLabel* label : form.UsageTextLabels)
        texts.push_back(label->text());
    return texts;
}

std::vector<QString> FixedColumn(const TAboutForm& form) {
    std::vector<QString> texts = {form.UsageCommandLabel->text()};
    for (QLabel* label : form.UsageFixedLabels)
        texts.push_back(label ? label->text() : QString());
    return texts;
}

} // namespace

TEST(About, LayoutAsDesignedInEnglish) {
    TLanguageGuard guard;
    CurrentLanguage = 1;
    TAboutForm form;
    form.Prepare(nullptr, Loaded(BuildSecureImage()));
    EXPECT_EQ(form.width(), 524);
    // The command line names the inventory and report switches too; where
    // the face makes it two lines, everything below moves down one line.
    EXPECT_TRUE(form.UsageCommandLabel->text().endsWith("[/warnccid]]  [/list]  [/report=FILE]"));
    const int line = form.UsageCommandLabel->fontMetrics().lineSpacing();
    const int shift = 13 * ((form.UsageCommandLabel->height() + line / 2) / line - 1);
    // The designed lines keep their tops (288 to 392); the inventory,
    // report, help and version switches follow them 13 apart and move the
    // updates section down by four lines from its designed 416.
    ASSERT_EQ(form.UsageTextLabels.size(), 13u);
    EXPECT_EQ(form.UsageTextLabels.front()->y(), 288 + shift);
    EXPECT_EQ(form.UsageTextLabels[8]->y(), 392 + shift);
    EXPECT_EQ(form.UsageTextLabels.back()->y(), 444 + shift);
    EXPECT_EQ(form.UsageTextLabels.back()->x(), 100);
    EXPECT_EQ(form.UsageFixedLabels.back()->text(), "/version");
    EXPECT_EQ(form.UpdateCaptionLabel->y(), 468 + shift);
    EXPECT_EQ(form.UpdateLabel->y(), 481 + shift);
    // The updates text keeps its designed width; 494 below when it fits on
    // one line, and a face that wraps it moves the support line down by
    // whole lines. The dialog's height follows: the last line's top + 71.
    EXPECT_EQ(form.UpdateLabel->width(), 490);
    const int updateLines = static_cast<int>(form.UpdateLabel->Lines().size());
    EXPECT_EQ(form.SupportLabel->y(), 494 + shift + 13 * (updateLines - 1));
    EXPECT_EQ(form.height(), form.SupportLabel->y() + 71);
    EXPECT_EQ(form.CloseButton->geometry(), QRect(210, 9, 100, 25));
    EXPECT_EQ(form.ButtonPanel->geometry(), QRect(0, form.height() - 42, 524, 42));
    EXPECT_EQ(form.VersionLabel->text(), "Version 1.0.7");
    EXPECT_EQ(form.AboutLabel->CaptionUTF8(),
              "The Veyra Firmware Update Tool helps you performing a secure update of the firmware "
              "of Talvero Veyra smart card readers and QDA7 DFU adapters.");
    EXPECT_EQ(form.VIDCaptionLabel->text(), "VID:");
    // The name sits centred between the picture and the logo, the version
    // centred under it (integer halves).
    const int nameLeft = (392 - 66 - form.NameLabel->width()) / 2 + 66;
    EXPECT_EQ(form.NameLabel->x(), nameLeft);
    EXPECT_EQ(form.VersionLabel->x(),
              nameLeft + (form.NameLabel->width() - form.VersionLabel->width()) / 2);
}

TEST(About, FirmwareLinesNameTheDfuDescriptionAndJoinEveryProductID) {
    TAboutForm form;
    TSecureImageSpec secure;
    secure.ProductIDs = {0x5711, 0x5710, 0x5712, 0x5720, 0x5721};
    form.Prepare(nullptr, Loaded(BuildSecureImage(secure)));
    EXPECT_EQ(form.VIDLabel->text(), "0x3A5C");
    EXPECT_EQ(form.PIDLabel->text(), "0x5711, 0x5710, 0x5712, 0x5720, 0x5721");

    TDfuImageSpec dfu;
    dfu.VendorID = 0x0B81;
    dfu.DescText = u"QDA7 DFU Gerät";
    const TFirmware firmware = Loaded(BuildDfuImage(dfu));
    ASSERT_EQ(firmware.FirmwareType, 1);
    form.Prepare(nullptr, firmware);
    EXPECT_EQ(form.VIDLabel->text(), QString::fromUtf8("0x0B81 (QDA7 DFU Gerät)"));
    EXPECT_TRUE(form.PIDLabel->text().startsWith("0x5700")) << form.PIDLabel->text().toStdString();
}

TEST(About, TextsFollowTheLanguageAtOpeningButCloseAndTheFixedColumnStay) {
    TLanguageGuard guard;
    const TFirmware firmware = Loaded(BuildSecureImage());
    CurrentLanguage = 1;
    TAboutForm form;
    form.Prepare(nullptr, firmware);
    const auto english = Texts(form);
    const auto fixed = FixedColumn(form);

    CurrentLanguage = 0;
    EXPECT_EQ(Texts(form), english); // an open dialog keeps what it was built with
    form.Prepare(nullptr, firmware);
    const auto german = Texts(form);
    EXPECT_EQ(FixedColumn(form), fixed);
    EXPECT_EQ(form.CloseButton->text(), "Close");
    EXPECT_EQ(form.UsageCaptionLabel->text(), "Benutzung");
    EXPECT_EQ(form.UpdateCaptionLabel->text(),
              QString::fromUtf8("Aktualisierungen und Unterstützung"));
    EXPECT_EQ(form.UsageTextLabels.back()->text(), QString::fromUtf8(LangTexts[ltUsageVersion][0]));
    size_t changed = 0;
    for (size_t i = 0; i < german.size(); ++i)
        changed += german[i] != english[i];
    // Ten read the same in both: title, name, version, the firmware, VID,
    // PID and notice captions, the notice, the site and the button.
    EXPECT_EQ(changed, german.size() - 10);
    EXPECT_EQ(fixed[1], "binary-file");
}

TEST(About, EnterEscapeAndSpaceClose) {
    const TFirmware firmware = Loaded(BuildSecureImage());
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space}) {
        bool shown = false;
        OnAboutShown = [&](TAboutForm* form) {
            shown = true;
            QTest::keyClick(form, key);
            if (form->isVisible()) {
                ADD_FAILURE() << "key " << key << " left the dialog open";
                form->reject();
            }
        };
        TAboutForm form;
        form.Execute(nullptr, firmware);
        OnAboutShown = nullptr;
        EXPECT_TRUE(shown);
    }
}

TEST(About, EachLinkOpensItsAddressInTheLanguageInEffect) {
    TLanguageGuard guard;
    CurrentLanguage = 0;
    TAboutForm form;
    std::vector<std::string> opened;
    form.OpenURLWait = [&](const std::string& URL) { opened.push_back(URL); };
    for (TQXLabel* label : {form.TalvenixLabel, form.UpdateLabel, form.SupportLabel})
        label->OnLinkClicked(label, 1, QString());
    EXPECT_EQ(opened,
              (std::vector<std::string>{LangTexts[ltMakerURL][0], LangTexts[ltFirmwareURL][0],
                                        LangTexts[ltSupportURL][0]}));
}

// The button has the first focus, so Enter closes the dialog; Tab walks the
// three links, where Enter opens the focused one.
TEST(About, TheKeyboardWalksTheLinksAndOpensThem) {
    TLanguageGuard guard;
    CurrentLanguage = 1;
    const TFirmware firmware = Loaded(BuildSecureImage());
    std::vector<std::string> opened;
    bool shown = false;
    OnAboutShown = [&](TAboutForm* form) {
        shown = true;
        if (!QTest::qWaitForWindowActive(form)) {
            ADD_FAILURE() << "the dialog never became active";
            form->reject();
            return;
        }
        EXPECT_EQ(form->QXPanel1->BorderColor(), 0x808080u);
        EXPECT_EQ(form->ButtonPanel->BorderColor(), 0x808080u);
        for (TQXLabel* label : {form->TalvenixLabel, form->UpdateLabel, form->SupportLabel}) {
            EXPECT_EQ(label->LinkFontNormal().Color, 0xFF0000u);
            EXPECT_EQ(label->LinkFontHover().Color, 0xFF0000u);
            EXPECT_TRUE(label->LinkFontHover().Font.underline());
        }
        struct TStep {
            Qt::Key Key;
            QWidget* Before;
            QWidget* After;
            size_t Opened;
        };
        const TStep steps[] = {
            {Qt::Key_Tab, form->CloseButton, form->TalvenixLabel, 0},
            {Qt::Key_Tab, form->TalvenixLabel, form->UpdateLabel, 0},
            {Qt::Key_Return, form->UpdateLabel, form->UpdateLabel, 1},
            {Qt::Key_Tab, form->UpdateLabel, form->SupportLabel, 1},
            {Qt::Key_Enter, form->SupportLabel, form->SupportLabel, 2},
            {Qt::Key_Tab, form->SupportLabel, form->CloseButton, 2},
        };
        for (const TStep& step : steps) {
            EXPECT_EQ(QApplication::focusWidget(), step.Before) << step.Key;
            QTest::keyClick(QApplication::focusWidget(), step.Key);
            EXPECT_EQ(QApplication::focusWidget(), step.After) << step.Key;
            EXPECT_EQ(opened.size(), step.Opened) << step.Key;
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        if (form->isVisible()) {
            ADD_FAILURE() << "Enter on the button left the dialog open";
            form->reject();
        }
    };
    TAboutForm form;
    form.OpenURLWait = [&](const std::string& URL) { opened.push_back(URL); };
    form.Execute(nullptr, firmware);
    OnAboutShown = nullptr;
    EXPECT_TRUE(shown);
    EXPECT_EQ(opened,
              (std::vector<std::string>{LangTexts[ltFirmwareURL][1], LangTexts[ltSupportURL][1]}));
}

// At a large scale on a small screen (200 % on 1920 x 1080) the dialog
// keeps to the screen's free height, in both languages: the page scrolls,
// the button stays in view, and Tab brings the last link into view. Where
// the screen is high enough, it is as designed, without a scroll bar.
TEST(About, FitsTheScreenAtAnyScale) {
    TLanguageGuard guard;
    for (int language : {0, 1}) {
        CurrentLanguage = language;
        TAboutForm form;
        form.Prepare(nullptr, Loaded(BuildSecureImage()));
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        const QRect screen = form.screen()->availableGeometry();
        const qreal scale = form.devicePixelRatioF();
        std::cout << (language ? "English" : "German") << ": " << form.width() * scale << " x "
                  << form.frameGeometry().height() * scale << " pixels of "
                  << screen.height() * scale << "\n";
        EXPECT_LE(form.frameGeometry().height(), screen.height()) << language;
        EXPECT_EQ(form.ButtonPanel->geometry().bottom(), form.height() - 1);
        EXPECT_TRUE(form.CloseButton->isVisible());
        const int designed = form.SupportLabel->y() + 71;
        // It scrolls only where the designed dialog, with its frame, is higher
        // than the screen's free height.
        const int frame = form.frameGeometry().height() - form.height();
        const bool low = designed + frame > screen.height();
        EXPECT_EQ(form.BodyScroll->verticalScrollBar()->isVisible(), low) << language;
        if (!low) {
            EXPECT_EQ(form.size(), QSize(524, designed)) << language;
            continue;
        }
        EXPECT_LT(form.height(), designed);
        // The page keeps its designed width beside the bar.
        EXPECT_EQ(form.Body->width(), 524);
        EXPECT_EQ(form.BodyScroll->viewport()->width(), 524);
        form.SupportLabel->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QRect link(form.SupportLabel->mapTo(form.BodyScroll->viewport(), QPoint(0, 0)),
                         form.SupportLabel->size());
        EXPECT_TRUE(form.BodyScroll->viewport()->rect().contains(link)) << language;
        form.close();
    }
}
