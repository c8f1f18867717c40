/*
 * Shows the program's messages in one modal dialog, or records them when nobody could close one.
 * The global front end drops a message while its Form points at an open dialog. Otherwise it
 * builds a TFWMessageForm on the stack, hands it the auto-close seconds and a link handler that
 * forwards to its own OnLinkClick, and blocks in Execute. Execute calls Prepare, which shows the
 * picture for the kind, sizes the window around the self-sizing label and centres it. Execute then
 * starts the optional one-second countdown and queues the OnShown hook before the modal loop.
 */
#include "app/FW_Message.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include "app/FW_Design.h"
#include "app/FW_Display.h"
#include "support/FW_Language.h"
#include "support/FW_Log.h"
#include "ui/FW_Accessible.h"
#include "ui/FW_Label.h"
#include "ui/FW_Mnemonics.h"
#include "ui/FW_Panel.h"
#include "ui/FW_QtText.h"

TFWMessage FWMessage;

namespace {

constexpr int PictureTop = 16;
constexpr int PictureSize = 32;
// The picture sits at x 16 and is 32 wide, so a label at x 64 leaves 16 pixels after it.
constexpr int LabelLeft = 64;

// All three kind pictures are built at the same place from the current style's standard icons;
// Prepare shows only the one that matches the kind.
QLabel* MakePicture(QWidget* parent, QStyle::StandardPixmap which) {
    auto* picture = new QLabel(parent);
    picture->setPixmap(parent->style()->standardIcon(which).pixmap(PictureSize, PictureSize));
    picture->setGeometry(16, PictureTop, PictureSize, PictureSize);
    picture->setAttribute(Qt::WA_TranslucentBackground);
    return picture;
}

} // namespace

TFWMessageForm::TFWMessageForm(QWidget* parent) : QDialog(parent) {
    // A silent run's message comes without the main window.
    InstallAccessibleFactory();
    InstallMnemonicUnderlines();
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetBackground(this, FormColor);
    SetAccessibleRole(this, QAccessible::AlertMessage);

    InformationImage = MakePicture(this, QStyle::SP_MessageBoxInformation);
    ErrorImage = MakePicture(this, QStyle::SP_MessageBoxCritical);
    WarningImage = MakePicture(this, QStyle::SP_MessageBoxWarning);

    MessageLabel = new TQXLabel(this);
    MessageLabel->move(LabelLeft, PictureTop);
    // The label sizes itself to its text in both directions; Prepare reads that size to size the
    // whole dialog.
    MessageLabel->SetAutoSizeWidth(true);
    MessageLabel->SetAutoSizeHeight(true);
    MessageLabel->SetTextAlignment(taLeftJustify);
    // The platform's interface font for every text of the dialog.
    SetMarkupFonts(MessageLabel, QApplication::font(), LinkBlue);

    ButtonPanel = MakeButtonPanel(this);

    OKButton = new QPushButton(ButtonPanel);
    OKButton->setGeometry(210, 9, 100, 25);
    OKButton->setCursor(Qt::PointingHandCursor);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TFWMessageForm::Prepare(const QString& Caption, const QString& Text, QWidget* Owner,
                             TMessageKind Kind) {
    InformationImage->setVisible(Kind == mkInformation);
    ErrorImage->setVisible(Kind == mkError);
    WarningImage->setVisible(Kind == mkWarning);
    NamePicture(InformationImage, QtText(LangText(ltInformationPicture)));
    NamePicture(ErrorImage, QtText(LangText(ltErrorPicture)));
    NamePicture(WarningImage, QtText(LangText(ltWarningPicture)));
    setWindowTitle(Caption);
    MessageLabel->SetCaption(Text);
    MessageLabel->OnLinkClicked = [this](TQXLabel* sender, int32_t index, const QString& text) {
        LabelLinkClicked(sender, index, text);
    };

    // At least 250 wide: a label 120 wide at x 64 gives 200, so 250 is used; one 400 wide gives
    // 480.
    const int width = std::max(MessageLabel->x() + MessageLabel->width() + 16, 250);
    // A single line sits level with the middle of the picture.
    MessageLabel->move(LabelLeft, MessageLabel->height() < 15 ? PictureTop + 5 : PictureTop);
    // Whichever reaches lower, the text or the picture, sets the height: a one-line label 14 high
    // moved to y 21 gives 21 + 14 + 16 = 51, under the picture's 16 + 32 + 8 = 56, so 56 plus the
    // panel's height is used.
    const int height = std::max(MessageLabel->y() + MessageLabel->height() + 16 + ButtonPanelHeight,
                                PictureTop + PictureSize + 8 + ButtonPanelHeight);
    setFixedSize(width, height);
    ButtonPanel->setGeometry(0, height - ButtonPanelHeight, width, ButtonPanelHeight);
    OKButton->move((width - OKButton->width()) / 2, 9);
    OKButton->setText(QtText(LangText(ltOK)));
    // The button keeps the first focus, so that Enter closes the dialog; Tab
    // goes on to the text's links.
    QWidget::setTabOrder(OKButton, MessageLabel);
    OKButton->setFocus();

    CentreDialog(this, Owner);
}

void TFWMessageForm::Execute(const QString& Caption, const QString& Text, QWidget* Owner,
                             TMessageKind Kind) {
    Prepare(Caption, Text, Owner, Kind);
    // The timer and the count live on the stack; the lambda may hold left by reference because
    // exec returns before either ends.
    QTimer countdown;
    int left = AutoCloseSeconds;
    // With 3 seconds the button shows its text with (3), then (2) and (1), and the third tick
    // brings left to 0 and accepts the dialog.
    if (left > 0) {
        ShowSecondsLeft(left);
        countdown.setTimerType(Qt::PreciseTimer);
        countdown.setInterval(1000);
        connect(&countdown, &QTimer::timeout, this, [this, &left] {
            if (--left <= 0)
                accept();
            else
                ShowSecondsLeft(left);
        });
        countdown.start();
    }
    if (FWMessage.OnShown)
        QTimer::singleShot(0, this, [this] { FWMessage.OnShown(this); });
    exec();
}

void TFWMessageForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Screen readers read an alert out as it comes, whatever has the focus.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void TFWMessageForm::ShowSecondsLeft(int Seconds) {
    OKButton->setText(QtText(LangText(ltOK)) + QStringLiteral(" (%1)").arg(Seconds));
}

void TFWMessageForm::keyPressEvent(QKeyEvent* event) {
    // Return, Enter and Escape all accept: Execute reports nothing, so the way out makes no
    // difference to the caller.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TFWMessageForm::LabelLinkClicked(TQXLabel* Sender, int LinkIndex, const QString& LinkText) {
    if (OnLinkClick)
        OnLinkClick(Sender, LinkIndex, LinkText);
}

void TFWMessage::ShowInformation(const std::string& Text, QWidget* Owner) {
    ShowMessageKind(Caption, Text, Owner, mkInformation);
}

void TFWMessage::ShowError(const std::string& Text, QWidget* Owner) {
    ShowMessageKind(Caption, Text, Owner, mkError);
}

void TFWMessage::ShowMessageKind(const std::string& ACaption, const std::string& Text,
                                 QWidget* Owner, TMessageKind Kind) {
    // A message asked for while a dialog is open, even from a link handler or the hook inside its
    // loop, is dropped unrecorded.
    if (Form)
        return;
    // Once starting the toolkit fails, Interactive stays false, so later messages go straight to
    // Unshown without another try.
    if (Interactive && !QApplication::instance() && !StartApplicationOnDisplay())
        Interactive = false; // nobody could close a dialog
    if (!Interactive) {
        Unshown.push_back({Kind, Text});
        return;
    }
    TFWMessageForm form(Owner);
    Form = &form;
    // Form is cleared on every way out, also when an exception passes.
    struct TClear {
        TFWMessageForm*& form;
        ~TClear() { form = nullptr; }
    } clear{Form};
    form.AutoCloseSeconds = AutoCloseSeconds;
    // Reads the front end's OnLinkClick at click time, so a handler replaced while the dialog is
    // open is the one called.
    form.OnLinkClick = [this](QObject* sender, int index, const QString& text) {
        if (OnLinkClick)
            OnLinkClick(sender, index, text);
    };
    form.Execute(QtText(ACaption), QtText(Text), Owner, Kind);
}

TLinkClickHandler LinkHandler(std::function<void(int)> OnLink) {
    // Sender and link text are dropped; an empty OnLink turns clicks into nothing.
    return [OnLink = std::move(OnLink)](QObject*, int index, const QString&) {
        if (OnLink)
            OnLink(index);
    };
}

bool OpenDesktopURL(const std::string& URL) {
    return QDesktopServices::openUrl(QUrl(QtText(URL)));
}

void OpenLogFile() {
    // Flushed first so that the viewer shows the lines written so far.
    ProgramLog().Flush();
    QDesktopServices::openUrl(QUrl::fromLocalFile(QtText(LogFileName())));
}
