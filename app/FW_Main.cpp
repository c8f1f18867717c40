#include "app/FW_Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFileDialog>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/FW_Display.h"
#include "app/FW_Message.h"
#include "app/FW_ProgramSources.h"
#include "app/FW_Startup.h"
#include "device/CCID_Enabler.h"
#include "support/FW_Language.h"
#include "ui/FW_Label.h"
#include "ui/FW_ReaderListBox.h"

namespace {

QString Utf8(const std::string& text) {
    return QString::fromStdString(text);
}

std::string Format(TLangText id, const std::string& a, const std::string& b = {}) {
    std::string text = LangText(id);
    for (const std::string* value : {&a, &b}) {
        const size_t at = text.find("%s");
        if (at == std::string::npos)
            break;
        text.replace(at, 2, *value);
    }
    return text;
}

} // namespace

TFWTestForm::TFWTestForm(const std::vector<std::string>& Arguments, QWidget* parent)
    : QWidget(parent) {
    CreateControls();
    Controller = std::make_unique<TFWController>(*this);
    clock_.OnProcessMessages = [] { QCoreApplication::processEvents(); };
    // The restart program's wait keeps the window alive the same way.
    SetPumpMessagesHandler([] { QCoreApplication::processEvents(); });
    Controller->Clock = &clock_;
    FWMessage.Caption = ProgramName;
    // Nobody can close a dialog without a display; messages are then only logged.
    if (!OnDisplay())
        FWMessage.Interactive = false;
    ConnectEvents();
    silentExitCode_ = Controller->Start(Arguments, ProgramFirmwareSources());
    if (!silentExitCode_)
        IdleTimer->start();
}

TFWTestForm::~TFWTestForm() {
    if (ReaderListTimer)
        ReaderListTimer->stop();
    // The list box looks readers up in the monitor while it paints.
    if (ReaderListBox)
        ReaderListBox->PCSC = nullptr;
    Controller.reset();
}

void TFWTestForm::CreateControls() {
    auto* layout = new QVBoxLayout(this);
    // The labels size themselves to their text; the layout only gives them
    // the room for it.
    auto label = [](QWidget* parent, int lines) {
        auto* l = new TQXLabel(parent);
        l->setMinimumHeight(lines * 18);
        return l;
    };
    SubTitleLabel = label(this, 2);
    layout->addWidget(SubTitleLabel);

    CompatibleCheckBox = new QCheckBox(this);
    CompatibleCheckBox->setChecked(true);
    layout->addWidget(CompatibleCheckBox);

    ReaderNotebook = new QStackedWidget(this);
    NoDataPage = new QWidget(ReaderNotebook);
    auto* noData = new QVBoxLayout(NoDataPage);
    NoDeviceLabel = label(NoDataPage, 1);
    LoadFirmwareLabel = label(NoDataPage, 1);
    noData->addWidget(NoDeviceLabel);
    noData->addWidget(LoadFirmwareLabel);
    noData->addStretch();
    ListboxPage = new QWidget(ReaderNotebook);
    auto* listLayout = new QVBoxLayout(ListboxPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    ReaderScrollBox = new QScrollArea(ListboxPage);
    ReaderScrollBox->setWidgetResizable(true);
    listLayout->addWidget(ReaderScrollBox);
    ReaderNotebook->addWidget(NoDataPage);
    ReaderNotebook->addWidget(ListboxPage);
    layout->addWidget(ReaderNotebook, 1);

    CautionLabel = label(this, 1);
    layout->addWidget(CautionLabel);
    StatusLabel = label(this, 1);
    layout->addWidget(StatusLabel);

    ReaderListBox = new TReaderListBox(ReaderScrollBox);
    ReaderListBox->ParentScrollBox = ReaderScrollBox;
    ReaderScrollBox->setWidget(ReaderListBox);

    ReaderListTimer = new QTimer(this);
    ReaderListTimer->setInterval(500);
    IdleTimer = new QTimer(this);
    IdleTimer->setInterval(50);
    resize(560, 460);
}

void TFWTestForm::ConnectEvents() {
    ReaderListBox->OnButtonClick = [this](int32_t index) { Controller->ReaderButtonClick(index); };
    connect(CompatibleCheckBox, &QCheckBox::toggled, this,
            [this] { Controller->CompatibleCheckBoxChange(); });
    connect(ReaderListTimer, &QTimer::timeout, this,
            [this] { Controller->ReaderListTimerTimer(); });
    connect(IdleTimer, &QTimer::timeout, this, [this] { IdleTimerTimer(); });
    LoadFirmwareLabel->OnLinkClicked = [this](TQXLabel*, int32_t, const QString&) {
        Controller->LoadFirmwareLabelLinkClicked();
    };
    SubTitleLabel->OnLinkClicked = [this](TQXLabel*, int32_t, const QString&) {
        OpenURL(LangText(ltMakerURL));
    };
}

void TFWTestForm::UpdateTexts() {
    const TFWController& c = *Controller;
    if (c.Params->Silent)
        return;
    setWindowTitle(Utf8(std::string(ProgramName) + " " + ProgramVersion()));
    SubTitleLabel->SetCaptionUTF8(
        Format(ltIntro, c.FirmwareName,
               FormatFirmwareVersion(c.Firmware->VersionMajor, c.Firmware->VersionMinor)));
    CompatibleCheckBox->setText(Utf8(Format(ltShowOnly, c.FirmwareName)));
    NoDeviceLabel->SetCaptionUTF8(LangText(ltNoDevice));
    LoadFirmwareLabel->SetCaptionUTF8(std::string("<a>") + LangText(ltUseOtherFirmware) + "</a>");
    CautionLabel->SetCaptionUTF8(LangText(ltCaution));
    StatusLabel->SetCaptionUTF8(ProgramVersion());
}

void TFWTestForm::IdleTimerTimer() {
    const QPoint global = QCursor::pos();
    for (TQXLabel* label : {SubTitleLabel, LoadFirmwareLabel}) {
        const QPoint p = label->mapFromGlobal(global);
        label->CheckMouseLeave(p.x(), p.y());
    }
    const QPoint p = ReaderListBox->mapFromGlobal(global);
    ReaderListBox->CheckMouseLeave(p.x(), p.y());
}

void TFWTestForm::SetMonitor(TPCSC* Monitor) {
    ReaderListBox->PCSC = Monitor;
}

void TFWTestForm::FirmwareChanged() {
    const TFirmware& firmware = *Controller->Firmware;
    ReaderListBox->TargetVersionMajor = firmware.VersionMajor;
    ReaderListBox->TargetVersionMinor = firmware.VersionMinor;
    UpdateTexts();
}

std::string TFWTestForm::AskFirmwareFile(const std::string& Folder) {
    return QFileDialog::getOpenFileName(this, QStringLiteral("Load firmware file"), Utf8(Folder),
                                        QStringLiteral("Firmware files (*.bin)"))
        .toStdString();
}

bool TFWTestForm::CompatibleChecked() const {
    return CompatibleCheckBox->isChecked();
}

void TFWTestForm::SetCompatibleChecked(bool Checked) {
    const QSignalBlocker block(CompatibleCheckBox);
    CompatibleCheckBox->setChecked(Checked);
}

void TFWTestForm::FocusCompatibleCheckBox() {
    CompatibleCheckBox->setFocus();
}

void TFWTestForm::SetItems(const std::vector<std::string>& Names) {
    ReaderListBox->SetItems(Names);
}

std::vector<std::string> TFWTestForm::Items() const {
    return ReaderListBox->Items;
}

void TFWTestForm::ShowListPage(bool List) {
    ReaderNotebook->setCurrentWidget(List ? ListboxPage : NoDataPage);
}

void TFWTestForm::BeginItemUpdate(const std::string& Text, int Index) {
    ReaderListBox->BeginItemUpdate(Text, Index);
}

void TFWTestForm::EndItemUpdate() {
    ReaderListBox->EndItemUpdate();
}

void TFWTestForm::SetUpdateProgress(int Percent) {
    ReaderListBox->SetUpdateProgress(Percent);
}

void TFWTestForm::SetListEnabled(bool Enabled) {
    ReaderListBox->setEnabled(Enabled);
}

void TFWTestForm::SetListTimerEnabled(bool Enabled) {
    if (Controller && Controller->Params->Silent)
        return;
    Enabled ? ReaderListTimer->start() : ReaderListTimer->stop();
}

void TFWTestForm::RepaintList() {
    ReaderListBox->RefreshAll();
}

void TFWTestForm::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TFWTestForm::ShowInformation(const std::string& Text, std::function<void(int)> OnLink) {
    FWMessage.OnLinkClick = LinkHandler(std::move(OnLink));
    FWMessage.ShowInformation(Text, Controller && Controller->Params->Silent ? nullptr : this);
}

void TFWTestForm::ShowError(const std::string& Text, std::function<void(int)> OnLink) {
    FWMessage.OnLinkClick = LinkHandler(std::move(OnLink));
    FWMessage.ShowError(Text, Controller && Controller->Params->Silent ? nullptr : this);
}

void TFWTestForm::OpenURL(const std::string& URL) {
    OpenDesktopURL(URL);
}

void TFWTestForm::ShowLogFile() {
    OpenLogFile();
}
