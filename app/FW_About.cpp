#include "app/FW_About.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <limits>

#include "app/FW_Design.h"
#include "firmware/FW_Firmware.h"
#include "shell/FW_Startup.h"
#include "ui/FW_Label.h"
#include "ui/FW_Panel.h"
#include "ui/FW_Picture.h"
#include "ui/FW_QtText.h"

TAboutForm* AboutForm = nullptr;
std::function<void(TAboutForm*)> OnAboutShown;

namespace {

constexpr int ClientWidth = 524;
constexpr int Margin = 16;
constexpr int TextColumn = 100;
constexpr int IDColumn = 44;
constexpr int LineStep = 13;
constexpr int UsageCommandTop = 269;
constexpr int FirstUsageTop = 288;
// The updates section starts this far below the last usage line.
constexpr int UpdatesGap = 24;
constexpr int CloseButtonLeft = 210;

// How many lines a word-wrapped label's text takes.
int LinesOf(const QLabel* Label) {
    const int lineHeight = std::max(1, Label->fontMetrics().lineSpacing());
    return std::max(1, (Label->height() + lineHeight / 2) / lineHeight);
}

} // namespace

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    SetBackground(this, FormColor);
    setFont(DesignFont());

    // Everything above the buttons, in a page that scrolls where the screen
    // is lower than the dialog (a large scale on a small screen); as
    // designed, it fits and shows no scroll bar.
    BodyScroll = new QScrollArea(this);
    BodyScroll->setFrameShape(QFrame::NoFrame);
    BodyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    BodyScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A link reached by Tab comes into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* Now) {
        if (Now && Body->isAncestorOf(Now))
            BodyScroll->ensureWidgetVisible(Now);
    });
    Body = new QWidget;
    SetBackground(Body, FormColor);
    SetBackground(BodyScroll->viewport(), FormColor);

    QXPanel1 = new TQXPanel(Body);
    QXPanel1->setGeometry(Margin, Margin, 488, 72);
    QXPanel1->SetColor(PanelWhite);
    QXPanel1->SetBorderColor(BorderGrey);
    QXPanel1->SetBorders(AllPanelBorders);
    Image1 = new TQXPicture(QXPanel1);
    Image1->setGeometry(6, 6, 60, 60);
    Image1->LoadFile(QStringLiteral(":/pictures/product.svg"));
    Image2 = new TQXPicture(QXPanel1);
    Image2->setGeometry(392, 12, 83, 48);
    Image2->LoadFile(QStringLiteral(":/pictures/logo-tall.svg"));
    NameLabel = MakeLabel(QXPanel1, 66, 18, true);
    NameLabel->setFont(DesignFont(true, 10));
    VersionLabel = MakeLabel(QXPanel1, 66, 40);

    AboutCaptionLabel = MakeLabel(Body, Margin, 100, true);
    AboutLabel = MakeMarkupLabel(Body, Margin, 113, 488, LinkBlue);

    FirmwareCaptionLabel = MakeLabel(Body, Margin, 152, true);
    VIDCaptionLabel = MakeLabel(Body, Margin, 165);
    VIDLabel = MakeLabel(Body, IDColumn, 165);
    PIDCaptionLabel = MakeLabel(Body, Margin, 178);
    PIDLabel = MakeLabel(Body, IDColumn, 178);

    CopyrightCaptionLabel = MakeLabel(Body, Margin, 204, true);
    CopyrightLabel = MakeLabel(Body, Margin, 217);
    TalvenixLabel = MakeMarkupLabel(Body, Margin, 230, 0, LinkBlue);
    TalvenixLabel->OnLinkClicked = [this](TQXLabel*, int32_t, const QString&) {
        OpenLink(ltMakerURL);
    };

    UsageCaptionLabel = MakeLabel(Body, Margin, 256, true);
    UsageCommandLabel = MakeLabel(Body, Margin, UsageCommandTop);
    // It names every switch of the rows below; in a face too wide for one
    // line it wraps, and the rows move down with it.
    UsageCommandLabel->setWordWrap(true);
    UsageCommandLabel->setFixedWidth(ClientWidth - 2 * Margin);
    UsageCommandLabel->setText(
        QStringLiteral("FWUpdate  [binary-file]  [/silent  [/ignoreversion]  [/ignoredfu]  "
                       "[/ignoreccid] [/warnccid]]  [/list]  [/report=FILE]"));
    for (const TUsageLine& line : UsageLines) {
        QLabel* fixed = nullptr;
        if (line.Fixed) {
            fixed = MakeLabel(Body, Margin, FirstUsageTop);
            SetLabelText(fixed, QtText(line.Fixed));
        }
        UsageFixedLabels.push_back(fixed);
        QLabel* text = MakeLabel(Body, TextColumn, FirstUsageTop);
        text->setWordWrap(true);
        text->setFixedWidth(ClientWidth - TextColumn - Margin);
        UsageTextLabels.push_back(text);
    }

    UpdateCaptionLabel = MakeLabel(Body, Margin, 0, true);
    UpdateLabel = MakeMarkupLabel(Body, Margin, 0, 490, LinkBlue);
    UpdateLabel->OnLinkClicked = [this](TQXLabel*, int32_t, const QString&) {
        OpenLink(ltFirmwareURL);
    };
    SupportLabel = MakeMarkupLabel(Body, Margin, 0, 484, LinkBlue);
    SupportLabel->OnLinkClicked = [this](TQXLabel*, int32_t, const QString&) {
        OpenLink(ltSupportURL);
    };

    BodyScroll->setWidget(Body);

    ButtonPanel = MakeButtonPanel(this);
    CloseButton = new QPushButton(QStringLiteral("Close"), ButtonPanel);
    CloseButton->setGeometry(CloseButtonLeft, 9, 100, 25);
    CloseButton->setCursor(Qt::PointingHandCursor);
    CloseButton->setDefault(true);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);

    SetAboutTexts();
}

void TAboutForm::SetAboutTexts() {
    setWindowTitle(QtText(ProgramName));
    SetLabelText(NameLabel, QtText(ProgramName));
    SetLabelText(VersionLabel,
                 QtText(std::string(LangText(ltVersion)) + " " + ProgramVersion().substr(1)));

    SetLabelText(AboutCaptionLabel, QtText(LangText(ltAbout)));
    AboutLabel->SetCaptionUTF8(FormatLangText(ltAboutText, {ProgramName}));
    SetLabelText(CopyrightCaptionLabel, QtText(LangText(ltNoticeCaption)));
    SetLabelText(CopyrightLabel, QtText(MakerNotice(false) + ". All rights reserved."));
    std::string home = LangText(ltMakerURL);
    if (const size_t scheme = home.find("://"); scheme != std::string::npos)
        home.erase(0, scheme + 3);
    if (!home.empty() && home.back() == '/')
        home.pop_back();
    TalvenixLabel->SetCaptionUTF8("<a>" + home + "</a>");
    SetWebLinks(TalvenixLabel, LangText(ltMakerURL));
    NamePicture(Image1, QtText(LangText(ltProductPicture)));
    NamePicture(Image2, QStringLiteral(FW_MAKER_NAME));

    SetLabelText(UsageCaptionLabel, QtText(LangText(ltUsage)));
    for (size_t i = 0; i < UsageLines.size(); ++i) {
        QLabel* text = UsageTextLabels[i];
        text->setText(QtText(LangText(UsageLines[i].Explanation)));
        text->setFixedHeight(text->heightForWidth(text->width()));
    }
    SetLabelText(FirmwareCaptionLabel, QtText(LangText(ltFirmware)));
    SetLabelText(VIDCaptionLabel, QtText(std::string(LangText(ltVID)) + ":"));
    SetLabelText(PIDCaptionLabel, QtText(std::string(LangText(ltPID)) + ":"));
    SetLabelText(UpdateCaptionLabel, QtText(LangText(ltUpdatesSupport)));
    UpdateLabel->SetCaptionUTF8(LangText(ltUpdatesText));
    SupportLabel->SetCaptionUTF8(LangText(ltSupportText));
    SetWebLinks(UpdateLabel, LangText(ltFirmwareURL));
    SetWebLinks(SupportLabel, LangText(ltSupportURL));

    // The name centred between the product picture and the logo, the
    // version centred under the name.
    NameLabel->move((Image2->x() - 66 - NameLabel->width()) / 2 + 66, NameLabel->y());
    VersionLabel->move(NameLabel->x() + (NameLabel->width() - VersionLabel->width()) / 2,
                       VersionLabel->y());

    // The usage lines stand 13 pixels apart as designed; a text that needs
    // a second line in a wider face pushes what follows down instead of
    // running off the dialog. So does the command line above them.
    UsageCommandLabel->setFixedHeight(
        UsageCommandLabel->heightForWidth(UsageCommandLabel->width()));
    int top = FirstUsageTop + LineStep * (LinesOf(UsageCommandLabel) - 1);
    for (size_t i = 0; i < UsageLines.size(); ++i) {
        if (UsageFixedLabels[i])
            UsageFixedLabels[i]->move(Margin, top);
        UsageTextLabels[i]->move(TextColumn, top);
        top += LineStep * LinesOf(UsageTextLabels[i]);
    }
    const int updatesTop = top + UpdatesGap - LineStep;
    UpdateCaptionLabel->move(Margin, updatesTop);
    UpdateLabel->move(Margin, updatesTop + LineStep);
    const int updateLines = std::max<int>(1, static_cast<int>(UpdateLabel->Lines().size()));
    SupportLabel->move(Margin, UpdateLabel->y() + LineStep * updateLines);

    Body->resize(ClientWidth, SupportLabel->y() + 71 - ButtonPanelHeight);
    FitToScreen();
}

void TAboutForm::FitToScreen() {
    const int designed = Body->height() + ButtonPanelHeight;
    // The title bar and the frame, once the window system has told them;
    // before, what the style says a title bar takes.
    const int frame = std::max(frameGeometry().height() - height(),
                               style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) +
                                   2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    const QScreen* screen = this->screen();
    const int available =
        screen ? screen->availableGeometry().height() - frame : std::numeric_limits<int>::max();
    const int height = std::max(std::min(designed, available), ButtonPanelHeight * 3);
    // A scroll bar takes its own width beside the page, which keeps its own.
    const int bar = height < designed ? BodyScroll->verticalScrollBar()->sizeHint().width() : 0;
    const int width = ClientWidth + bar;
    setFixedSize(width, height);
    // Scrolled, the page takes the keys that scroll it; as designed, Tab
    // goes from the button to the links only.
    BodyScroll->setFocusPolicy(bar ? Qt::StrongFocus : Qt::NoFocus);
    BodyScroll->setGeometry(0, 0, width, height - ButtonPanelHeight);
    ButtonPanel->setGeometry(0, height - ButtonPanelHeight, width, ButtonPanelHeight);
    CloseButton->move(CloseButtonLeft + bar / 2, CloseButton->y());
}

void TAboutForm::Prepare(QWidget* MainForm, const TFirmware& Firmware) {
    std::string vid = HexID(Firmware.VendorID);
    if (!Firmware.DescText.empty())
        vid += " (" + Utf16ToUtf8(Firmware.DescText) + ")";
    SetLabelText(VIDLabel, QtText(vid));
    SetLabelText(PIDLabel, QtText(HexIDList(Firmware.ProductIDs)));
    SetAboutTexts();
    CentreDialog(this, MainForm);
    // The button keeps the first focus, so that Enter closes the dialog; Tab
    // goes on to the links.
    CloseButton->setFocus();
}

void TAboutForm::Execute(QWidget* MainForm, const TFirmware& Firmware) {
    Prepare(MainForm, Firmware);
    if (OnAboutShown)
        QTimer::singleShot(0, this, [this] { OnAboutShown(this); });
    exec();
}

void TAboutForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shown, the window's frame and screen are known.
    FitToScreen();
    update();
}

void TAboutForm::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Space:
        event->accept();
        CloseButton->click();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TAboutForm::OpenLink(TLangText Address) {
    if (OpenURLWait)
        OpenURLWait(LangText(Address));
}
