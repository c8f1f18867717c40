/*
 * Builds the main window's widgets at fixed designed positions, ties their events to the
 * controller and fills their texts in the language in effect. The constructor creates the
 * controls, then the controller (which gets the window as its view), then connects the events, so
 * every handler's controller_ is set before any can fire. The controller then drives the window
 * through the IFWView methods at the end, and UpdateTexts refills every text when the language or
 * the firmware image changes. The reader list's model is the state the list, its timer and the
 * verdict share; Tab walks the fixed TabStops order.
 */
#include "app/FW_Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>

#include "app/FW_About.h"
#include "app/FW_Design.h"
#include "app/FW_Display.h"
#include "app/FW_Message.h"
#include "app/FW_ProgramSources.h"
#include "shell/FW_Startup.h"
#include "shell/FW_Verdict.h"
#include "support/FW_Language.h"
#include "ui/FW_Accessible.h"
#include "ui/FW_BusyCursor.h"
#include "ui/FW_Contrast.h"
#include "ui/FW_Label.h"
#include "ui/FW_Mnemonics.h"
#include "ui/FW_Panel.h"
#include "ui/FW_Picture.h"
#include "ui/FW_QtColor.h"
#include "ui/FW_QtText.h"
#include "ui/FW_ReaderListBox.h"

namespace {

// The window as designed, in logical pixels.
constexpr int ClientWidth = 502;
// Includes the status strip, so the main panel above it is 341 - 17 = 324 pixels high.
constexpr int ClientHeight = 341;
constexpr int StatusHeight = 17;
constexpr int CaptionHeight = 60;
constexpr int Margin = 16;
// Room below the reader panel for the check box and the warning line.
constexpr int PanelBottom = 50;
constexpr int NoDeviceLine = 15;
// Centres the block on the page: the page is 502 - 2 * 16 - 2 = 468 wide, and (468 - 313) / 2 =
// 77.
constexpr int NoDevicePanelLeft = 77;
constexpr int NoDevicePanelWidth = 313;

} // namespace

TFWTestForm::TFWTestForm(const std::vector<std::string>& Arguments, QWidget* parent)
    : QWidget(parent), URLOpener(OpenDesktopURL) {
    InstallAccessibleFactory();
    InstallMnemonicUnderlines();
    CreateControls();
    // The controller is made after every widget it may be told to fill, and before ConnectEvents
    // hands it the events.
    controller_ = std::make_unique<TFWController>(*this);
    FWMessage.Caption = ProgramName;
    // Nobody can close a dialog without a display; messages are then only logged.
    if (!OnDisplay())
        FWMessage.Interactive = false;
    ConnectEvents();
    // The window's own start: the check box takes its place and face, the
    // language link names the start language.
    CompatibleCheckBox->move(Margin, 280);
    // CreateControls put the box at y 274 beside CheckBoxLabel; it moves to 280 and carries its
    // own text, which UpdateTexts sets, so the separate label is hidden.
    CompatibleCheckBox->setFont(DesignFont());
    CheckBoxLabel->hide();
    LanguageLabel->SetCaptionUTF8(LanguageLinkCaption());
    // Start gets the arguments and the firmware sources; its result is only set for a silent run,
    // and SilentExitCode hands it on.
    silentExitCode_ = controller_->Start(Arguments, ProgramFirmwareSources());
    // The first stop of the keyboard has the focus when the window opens.
    for (QWidget* stop : TabStops())
        if (!stop->isHidden() && stop->isVisibleTo(this) && stop->focusPolicy() != Qt::NoFocus) {
            // isVisibleTo is asked instead of isVisible because the window is not shown yet; it
            // skips the stop on the stacked page that is not current.
            stop->setFocus();
            break;
        }
}

TFWTestForm::~TFWTestForm() {
    // Stopped first, so no timeout reaches the controller while it goes.
    if (ReaderListTimer)
        ReaderListTimer->stop();
    // The list looks readers up in the monitor while it paints.
    if (ReaderListBox)
        ReaderListBox->Model().SetMonitor(nullptr);
    controller_.reset();
}

void TFWTestForm::CreateControls() {
    // A fixed-size window with a minimise and a close box but no maximise box.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.svg")));
    setFont(DesignFont());
    setFixedSize(ClientWidth, ClientHeight);
    SetAccessibleRole(this, QAccessible::Window);

    MainPanel = new QWidget(this);
    MainPanel->setGeometry(0, 0, ClientWidth, ClientHeight - StatusHeight);
    SetBackground(MainPanel, FormColor);

    CaptionPanel = new QWidget(MainPanel);
    // The caption spans the width inside both margins: 502 - 32 = 470.
    CaptionPanel->setGeometry(Margin, 0, ClientWidth - 2 * Margin, CaptionHeight);
    Image1 = new TQXPicture(CaptionPanel);
    Image1->setGeometry(0, 6, 50, 50);
    Image1->LoadFile(QStringLiteral(":/pictures/product.svg"));
    // Wraps at 320 pixels; UpdateTexts centres it once its text is known.
    SubTitleLabel = MakeMarkupLabel(CaptionPanel, 60, 16, 320, LinkBlue);
    SubTitleLabel->SetTextAlignment(taCenter);
    IDLogoImage = new TQXPicture(CaptionPanel);
    IDLogoImage->setGeometry(392, 16, 83, 16);
    IDLogoImage->LoadFile(QStringLiteral(":/pictures/logo.svg"));
    IDLogoImage->setCursor(Qt::PointingHandCursor);

    Panel2 = new TQXPanel(MainPanel);
    // 341 - 17 - 60 - 50 = 214 pixels for the bordered reader panel.
    const int panelHeight = ClientHeight - StatusHeight - CaptionHeight - PanelBottom;
    Panel2->setGeometry(Margin, CaptionHeight, ClientWidth - 2 * Margin, panelHeight);
    Panel2->SetColor(PanelWhite);
    Panel2->SetBorderColor(BorderGrey);
    Panel2->SetBorders(AllPanelBorders);
    ReaderNotebook = new QStackedWidget(Panel2);
    // One pixel inside each border line, leaving 468 by 212 for the pages.
    ReaderNotebook->setGeometry(1, 1, Panel2->width() - 2, Panel2->height() - 2);

    NoDataPage = new QWidget(ReaderNotebook);
    SetBackground(NoDataPage, PanelWhite);
    NoDevicePanel = new QWidget(NoDataPage);
    NoDevicePanel->setGeometry(NoDevicePanelLeft, 76, NoDevicePanelWidth, 60);
    SetBackground(NoDevicePanel, PanelWhite);
    NoDevicePanel->setFont(DesignFont(true));
    // Each line is as wide as the block, 15 pixels high and centred in it.
    auto centredLine = [this](int top, bool bold) {
        QLabel* label = MakeLabel(NoDevicePanel, 0, top, bold);
        label->resize(NoDevicePanel->width(), NoDeviceLine);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        return label;
    };
    NoDeviceCapLabel = centredLine(0, true);
    VIDLabel = centredLine(NoDeviceLine, false);
    PIDLabel = centredLine(2 * NoDeviceLine, false);
    // The link sits under the three lines at y 45; with its height fixed at 13 a wrap cannot grow
    // it over the page.
    LoadFirmwareLabel = MakeMarkupLabel(NoDevicePanel, 0, 3 * NoDeviceLine, 313, LinkBlue);
    LoadFirmwareLabel->SetAutoSizeHeight(false);
    LoadFirmwareLabel->resize(313, 13);
    LoadFirmwareLabel->SetTextAlignment(taCenter);

    ListboxPage = new QWidget(ReaderNotebook);
    SetBackground(ListboxPage, PanelWhite);
    ReaderScrollBox = new QScrollArea(ListboxPage);
    ReaderScrollBox->setGeometry(0, 0, ReaderNotebook->width(), ReaderNotebook->height());
    ReaderScrollBox->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width; only vertical scrolling is offered.
    ReaderScrollBox->setWidgetResizable(true);
    ReaderScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list inside takes the keyboard, not the area around it.
    ReaderScrollBox->setFocusPolicy(Qt::NoFocus);
    // The list scrolls while the thumb is dragged, not only when it is let go.
    ReaderScrollBox->verticalScrollBar()->setTracking(true);
    // Added first, so the page without a reader is current until ShowListPage(true).
    ReaderNotebook->addWidget(NoDataPage);
    ReaderNotebook->addWidget(ListboxPage);

    CompatibleCheckBox = new QCheckBox(MainPanel);
    CompatibleCheckBox->setChecked(true);
    CompatibleCheckBox->move(Margin, 274);
    CheckBoxLabel = MakeLabel(MainPanel, 36, 281);
    WarningLabel = MakeLabel(MainPanel, Margin, 300, true);
    // The caution red goes through Themed with the palette role it replaces before it becomes the
    // label's text colour.
    QPalette red = WarningLabel->palette();
    red.setColor(QPalette::WindowText, ToQColor(Themed(CautionRed, QPalette::WindowText)));
    WarningLabel->setPalette(red);

    StatusPanel = new TQXPanel(this);
    StatusPanel->setGeometry(0, ClientHeight - StatusHeight, ClientWidth, StatusHeight);
    StatusPanel->SetColor(PanelWhite);
    StatusPanel->SetBorderColor(BorderGrey);
    StatusPanel->SetBorders(PanelBorder(pbTop));
    LanguageLabel = MakeMarkupLabel(StatusPanel, 2, 2, 0, 0x000000);
    CopyrightLabel = MakeMarkupLabel(StatusPanel, 0, 2, 0, 0x000000);
    VersionLabel = MakeMarkupLabel(StatusPanel, 0, 2, 0, 0x000000);

    // The list gets its scroll area as ParentScrollBox and becomes the area's widget.
    ReaderListBox = new TReaderListBox(ReaderScrollBox);
    ReaderListBox->ParentScrollBox = ReaderScrollBox;
    ReaderScrollBox->setWidget(ReaderListBox);
    // The wheel and the arrows move one reader row.
    ReaderScrollBox->verticalScrollBar()->setSingleStep(ReaderListBox->ItemHeight);

    ReaderListTimer = new QTimer(this);
    // Not started here: SetListTimerEnabled starts and stops it.
    ReaderListTimer->setInterval(500);

    // The window as designed: centred on the screen it opens on.
    if (const QScreen* shown = screen())
        move(shown->availableGeometry().center() - rect().center());
}

std::vector<QWidget*> TFWTestForm::TabStops() const {
    // The readers first (or, on the page without one, the link to another
    // image), then the filter, then the links from the top down.
    return {ReaderListBox, LoadFirmwareLabel, CompatibleCheckBox,
            SubTitleLabel, LanguageLabel,     CopyrightLabel};
}

// Tab moves only among the stops that can take it now. With four such stops and the focus on the
// last (index 3), Tab gives (3 + 1 + 4) % 4 = 0, wrapping to the first; with the focus elsewhere,
// Tab starts from -1 (the first stop) and Shift+Tab from count (the last).
bool TFWTestForm::focusNextPrevChild(bool Next) {
    std::vector<QWidget*> stops;
    for (QWidget* stop : TabStops())
        if (stop->isVisible() && stop->isEnabled() && (stop->focusPolicy() & Qt::TabFocus))
            stops.push_back(stop);
    // Nothing of the list can take the focus: the toolkit's own chain decides.
    if (stops.empty())
        return QWidget::focusNextPrevChild(Next);
    const auto at = std::find(stops.begin(), stops.end(), QApplication::focusWidget());
    const int count = static_cast<int>(stops.size());
    int index = at == stops.end() ? (Next ? -1 : count) : static_cast<int>(at - stops.begin());
    index = ((Next ? index + 1 : index - 1) + count) % count;
    stops[static_cast<size_t>(index)]->setFocus(Next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // True tells the toolkit the focus has moved, so it moves nothing itself.
    return true;
}

void TFWTestForm::ConnectEvents() {
    // The list hands over the index of the row whose button was clicked.
    ReaderListBox->OnButtonClick = [this](int32_t index) { controller_->ReaderButtonClick(index); };
    connect(CompatibleCheckBox, &QCheckBox::toggled, this,
            [this] { controller_->CompatibleCheckBoxChange(); });
    connect(ReaderListTimer, &QTimer::timeout, this,
            [this] { controller_->ReaderListTimerTimer(); });
    LoadFirmwareLabel->OnLinkClicked = [this](TQXLabel*, int32_t, const QString&) {
        controller_->LoadFirmwareLabelLinkClicked();
    };
    SubTitleLabel->OnLinkClicked = [this](TQXLabel*, int32_t, const QString&) {
        SubTitleLabelLinkClicked();
    };
    LanguageLabel->OnLinkClicked = [this](TQXLabel*, int32_t, const QString&) {
        LanguageLabelLinkClicked();
    };
    CopyrightLabel->OnLinkClicked = [this](TQXLabel*, int32_t, const QString&) {
        CopyrightLabelLinkClicked();
    };
    // Both status links open the maker's web page, so they share one handler.
    VersionLabel->OnLinkClicked = CopyrightLabel->OnLinkClicked;
    IDLogoImage->OnClick = [this] { IDLogoImageClick(); };
    // Ctrl+Q closes the window as its close box does, but never in the
    // middle of an update: a reader left half flashed needs another run.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, [this] {
        if (!controller_->Updating())
            close();
    });
}

void TFWTestForm::UpdateTexts() {
    const TFWController& c = *controller_;
    // A silent run shows no window, so no text is filled.
    if (c.Silent())
        return;
    const QString title = QtText(std::string(ProgramName) + " " + ProgramVersion());
    // The window's title is also what task bars show for the program; Qt's
    // application display name would be appended to every dialog's title.
    setWindowTitle(title);
    // The intro names the loaded image and its version.
    SubTitleLabel->SetCaptionUTF8(FormatLangText(
        ltIntro,
        {c.ImageName(), FormatFirmwareVersion(c.Image().VersionMajor, c.Image().VersionMinor)}));
    VersionLabel->SetCaptionUTF8(ProgramVersion());
    NoDeviceCapLabel->setText(QtText(LangText(ltNoDevice)));
    // An "&" of the image's name is a letter, not the mnemonic's mark.
    std::string imageName;
    // Every "&" is doubled: "A&B" becomes "A&&B", which the check box shows as "A&B".
    for (const char letter : c.ImageName())
        imageName += letter == '&' ? std::string("&&") : std::string(1, letter);
    CompatibleCheckBox->setText(QtText(FormatLangText(ltShowOnly, {imageName})));
    CompatibleCheckBox->adjustSize();
    CheckBoxLabel->clear();
    // The warning may use the full 470 pixels between the margins.
    SetFittedLabelText(WarningLabel, QtText(LangText(ltCaution)), DesignFont(true),
                       ClientWidth - 2 * Margin);
    CopyrightLabel->SetCaptionUTF8(MakerNotice(true));
    LoadFirmwareLabel->SetCaptionUTF8(std::string("<a>") + LangText(ltUseOtherFirmware) + "</a>");
    UpdateIDLabels();
    // The rows are drawn again in the new language.
    if (ReaderListBox)
        ReaderListBox->Model().Changed();

    // The version ends 2 pixels before the status strip's right edge.
    VersionLabel->move(StatusPanel->width() - 2 - VersionLabel->width(), VersionLabel->y());
    // Centred in the caption beside the 50-pixel picture, moved 10 to the left: with a 502-wide
    // window and a 320-wide label, x = (502 - 50 - 320) / 2 - 10 = 56, and y = (60 - height) / 2.
    SubTitleLabel->move((width() - 50 - SubTitleLabel->width()) / 2 - 10,
                        (CaptionHeight - SubTitleLabel->height()) / 2);
    CopyrightLabel->move((width() - CopyrightLabel->width()) / 2, CopyrightLabel->y());
    DescribeForScreenReaders();
}

void TFWTestForm::DescribeForScreenReaders() {
    const auto purpose = [](TLangText Description) {
        return TLinkPurpose{QString(), QtText(LangText(Description))};
    };
    LanguageLabel->SetLinkPurpose(1, purpose(ltSwitchLanguage));
    SubTitleLabel->SetLinkPurpose(1, purpose(ltShowAbout));
    LoadFirmwareLabel->SetLinkPurpose(1, purpose(ltChooseImage));
    SetWebLinks(CopyrightLabel, LangText(ltMakerURL));
    SetWebLinks(VersionLabel, LangText(ltMakerURL));
    NamePicture(Image1, QtText(LangText(ltProductPicture)));
    NamePicture(IDLogoImage, QStringLiteral(FW_MAKER_NAME));
    IDLogoImage->setAccessibleDescription(QtText(LangText(ltOpenWebPage)));
    // Screen readers pick their voice by the window's language; the
    // toolkit tells them the default one.
    const QLocale language = LangIndex() == 0 ? QLocale(QLocale::German, QLocale::Germany)
                                              : QLocale(QLocale::English, QLocale::UnitedStates);
    QLocale::setDefault(language);
    setLocale(language);
}

void TFWTestForm::UpdateIDLabels() {
    const TFirmware& firmware = controller_->Image();
    VIDLabel->setText(QtText(std::string(LangText(ltVID)) + ": " + HexID(firmware.VendorID)));
    PIDLabel->setText(QtText(std::string(LangText(ltPID)) + ": " + HexIDList(firmware.ProductIDs)));
    FitNoDevicePanel();
}

// Worked example: a widest line of 400 (with its 8 pixels of room) gives left = 77 + (313 - 400) /
// 2 = 34; at the page's full 468, left is 77 + (-155 / 2) = 0.
void TFWTestForm::FitNoDevicePanel() {
    // The block keeps its designed place and size unless a line is wider, in
    // a wider face or with a long ID list; it then grows to both sides
    // alike, up to the page's width.
    int widest = NoDevicePanelWidth;
    for (QLabel* label : {NoDeviceCapLabel, VIDLabel, PIDLabel})
        widest = std::max(widest, label->sizeHint().width() + 8);
    widest = std::min(widest, ReaderNotebook->width());
    const int left = std::max(0, NoDevicePanelLeft + (NoDevicePanelWidth - widest) / 2);
    NoDevicePanel->setGeometry(left, NoDevicePanel->y(), widest, NoDevicePanel->height());
    for (QWidget* line :
         std::initializer_list<QWidget*>{NoDeviceCapLabel, VIDLabel, PIDLabel, LoadFirmwareLabel})
        line->resize(widest, line->height());
}

// The link's own caption is set anew before the rest of the texts follow in the new language.
void TFWTestForm::LanguageLabelLinkClicked() {
    SwitchLanguage();
    LanguageLabel->SetCaptionUTF8(LanguageLinkCaption());
    UpdateTexts();
}

void TFWTestForm::SubTitleLabelLinkClicked() {
    ShowAbout();
}

void TFWTestForm::CopyrightLabelLinkClicked() {
    OpenURLWait(LangText(ltMakerURL));
}

void TFWTestForm::IDLogoImageClick() {
    OpenURLWait(LangText(ltMakerURL));
}

void TFWTestForm::ShowAbout() {
    if (AboutForm)
        return;
    // AboutForm points at the dialog only while it is open; TClear resets it on every way out, a
    // throw included, so a later click opens another.
    try {
        TAboutForm form(this);
        AboutForm = &form;
        struct TClear {
            ~TClear() { AboutForm = nullptr; }
        } clear;
        // The dialog's links open under this window's busy cursor.
        form.OpenURLWait = [this](const std::string& URL) { OpenURLWait(URL); };
        form.Execute(this, controller_->Image());
    } catch (...) {
        // The dialog only shows things; nothing of the window depends on it.
    }
}

void TFWTestForm::OpenURLWait(const std::string& URL) {
    // The busy cursor lasts until this function returns; without a URLOpener nothing is opened.
    const TBusyCursor busy;
    if (URLOpener)
        URLOpener(URL);
}

void TFWTestForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Redrawn when the window becomes active again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        update();
}

void TFWTestForm::SetMonitor(TPCSC* Monitor) {
    // The destructor sets this back to null before the monitor is gone.
    ReaderListBox->Model().SetMonitor(Monitor);
}

void TFWTestForm::FirmwareChanged() {
    // Whether a row is current is the program's rule, read against the image
    // loaded now; the list only shows it.
    ReaderListBox->Model().SetVerdict([this](const TPCSCReader& Reader) {
        if (Reader.IsDFU)
            return rvUpdateMode;
        return OlderThanImage(Reader, controller_->Image()) ? rvOutdated : rvUpToDate;
    });
    UpdateTexts();
}

std::string TFWTestForm::AskFirmwareFile(const std::string& Folder) {
    // A cancelled dialog gives an empty path.
    return CoreText(QFileDialog::getOpenFileName(this, QStringLiteral("Load firmware file"),
                                                 QtText(Folder),
                                                 QStringLiteral("Firmware files (*.bin)")));
}

bool TFWTestForm::CompatibleChecked() const {
    return CompatibleCheckBox->isChecked();
}

void TFWTestForm::SetCompatibleChecked(bool Checked) {
    // The signal blocker keeps the controller's change handler from running for a value it set
    // itself.
    const QSignalBlocker block(CompatibleCheckBox);
    CompatibleCheckBox->setChecked(Checked);
}

void TFWTestForm::FocusCompatibleCheckBox() {
    CompatibleCheckBox->setFocus();
}

void TFWTestForm::SetItems(const std::vector<std::string>& Names) {
    ReaderListBox->Model().SetItems(Names);
}

void TFWTestForm::ShowListPage(bool List) {
    ReaderNotebook->setCurrentWidget(List ? ListboxPage : NoDataPage);
}

void TFWTestForm::SetListTimerEnabled(bool Enabled) {
    // A silent run never starts the timer.
    if (controller_ && controller_->Silent())
        return;
    Enabled ? ReaderListTimer->start() : ReaderListTimer->stop();
}

void TFWTestForm::RepaintList() {
    ReaderListBox->Model().Changed();
}

void TFWTestForm::ShowInformation(const std::string& Text, std::function<void(int)> OnLink) {
    // Each message replaces the link handler of the one before.
    FWMessage.OnLinkClick = LinkHandler(std::move(OnLink));
    // Without a parent in a silent run, no window is brought up for it.
    FWMessage.ShowInformation(Text, controller_ && controller_->Silent() ? nullptr : this);
}

void TFWTestForm::ShowError(const std::string& Text, std::function<void(int)> OnLink) {
    FWMessage.OnLinkClick = LinkHandler(std::move(OnLink));
    FWMessage.ShowError(Text, controller_ && controller_->Silent() ? nullptr : this);
}

void TFWTestForm::OpenURL(const std::string& URL) {
    OpenURLWait(URL);
}

void TFWTestForm::ShowLogFile() {
    OpenLogFile();
}
