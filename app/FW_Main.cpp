#include "app/FW_Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>

#include "app/FW_Message.h"
#include "app/FW_Sources.h"
#include "app/FW_Startup.h"
#include "device/CCID_Enabler.h"
#include "platform/ProgramFile.h"
#include "support/FW_Language.h"
#include "support/FW_Log.h"
#include "ui/FW_Label.h"
#include "ui/FW_ReaderListBox.h"

namespace {

std::vector<uint8_t> BuiltInImage() {
    QFile resource(QStringLiteral(":/DEFAULTFIRMWARE"));
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = resource.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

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
    FormCreate(Arguments);
}

TFWTestForm::~TFWTestForm() {
    if (ReaderListTimer)
        ReaderListTimer->stop();
    // The list box looks readers up in the monitor while it paints.
    if (ReaderListBox)
        ReaderListBox->PCSC = nullptr;
    Controller.reset();
    if (!TempFileName.empty()) {
        std::error_code error;
        std::filesystem::remove(std::filesystem::path(TempFileName), error);
    }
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

    ReaderListTimer = new QTimer(this);
    ReaderListTimer->setInterval(500);
    IdleTimer = new QTimer(this);
    IdleTimer->setInterval(50);
    resize(560, 460);
}

void TFWTestForm::FormCreate(const std::vector<std::string>& Arguments) {
    (void)ProgramVersion();
    CreateControls();
    Controller = std::make_unique<TFWController>(*this, std::make_unique<TPCSC>(),
                                                 std::make_unique<TParams>(Arguments));
    TFWController& c = *Controller;
    c.InstallDeviceCallbacks();
    clock_.OnProcessMessages = [] { QCoreApplication::processEvents(); };
    // The restart program's wait keeps the window alive the same way.
    SetPumpMessagesHandler([] { QCoreApplication::processEvents(); });
    c.Clock = &clock_;
    FWMessage.Caption = ProgramName;
    // Nobody can close a dialog without a display; messages are then only logged.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        FWMessage.Interactive = false;
    WriteLogHead();

    ReaderListBox = new TReaderListBox(ReaderScrollBox);
    ReaderListBox->ParentScrollBox = ReaderScrollBox;
    ReaderScrollBox->setWidget(ReaderListBox);
    ReaderListBox->PCSC = c.PCSC.get();
    ReaderListBox->OnButtonClick = [this](int32_t index) { Controller->ReaderButtonClick(index); };

    c.EscapeMode = 255;
    c.FirmwareName.clear();
    c.FirmwareUsable = false;
    const TFirmwareSources sources{platform::ProgramFolder(), platform::ProgramFilePath(),
                                   TemporaryFolder(), BuiltInImage};
    const TFirmwareChoice choice = ChooseFirmwareFile(*c.Params, sources);
    TempFileName = choice.TempFileName;
    c.FirmwareName = choice.FirmwareName;
    c.EscapeMode = choice.EscapeMode;
    WriteLog("FW File = " + choice.FileName);
    c.FirmwareUsable = LoadFirmware(*c.Firmware, choice.FileName, c.FirmwareName);
    ReaderListBox->TargetVersionMajor = c.Firmware->VersionMajor;
    ReaderListBox->TargetVersionMinor = c.Firmware->VersionMinor;
    UpdateTexts();
    c.Updating = c.Refreshing = c.HasDFUDevice = false;

    c.RefreshReaderList(true);
    if (ReaderListBox->Items.empty() && c.HasDFUDevice) {
        CompatibleCheckBox->setChecked(false);
        c.CompatibleCheckBoxChange();
    }
    if (c.Params->Silent) {
        CompatibleCheckBox->setChecked(true);
        WriteLog("Silent mode");
        if (c.FirmwareUsable) {
            silentExitCode_ = c.RunSilent();
        } else {
            WriteLog("Halt.");
            silentExitCode_ = 1;
        }
        return;
    }

    connect(CompatibleCheckBox, &QCheckBox::toggled, this,
            [this] { Controller->CompatibleCheckBoxChange(); });
    connect(ReaderListTimer, &QTimer::timeout, this,
            [this] { Controller->ReaderListTimerTimer(); });
    connect(IdleTimer, &QTimer::timeout, this, [this] { IdleTimerTimer(); });
    LoadFirmwareLabel->OnLinkClicked = [this](TQXLabel*, int32_t, const QString&) {
        LoadFirmwareLabelLinkClicked();
    };
    SubTitleLabel->OnLinkClicked = [this](TQXLabel*, int32_t, const QString&) {
        OpenURL(LangText(ltMakerURL));
    };
    ReaderListTimer->start();
    IdleTimer->start();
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

void TFWTestForm::LoadFirmwareLabelLinkClicked() {
    TFWController& c = *Controller;
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Load firmware file"),
                                                        Utf8(platform::ProgramFolder()),
                                                        QStringLiteral("Firmware files (*.bin)"));
    if (chosen.isEmpty())
        return;
    const std::string file = chosen.toStdString();
    if (!std::filesystem::exists(std::filesystem::path(file)))
        return;
    if (!IsValidFirmwareFile(file)) {
        FWMessage.ShowError("The seleted file doesn't contain a valid firmware.", this);
        return;
    }
    WriteLog("FW File changed");
    WriteLog("FW File = " + file);
    std::string name; // set from the new image below
    c.FirmwareUsable = LoadFirmware(*c.Firmware, file, name);
    c.FirmwareName = c.Firmware->GetName();
    c.EscapeMode = 255;
    ReaderListBox->TargetVersionMajor = c.Firmware->VersionMajor;
    ReaderListBox->TargetVersionMinor = c.Firmware->VersionMinor;
    UpdateTexts();
    c.CompatibleCheckBoxChange();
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
    FWMessage.OnLinkClick = [OnLink](QObject*, int index, const QString&) {
        if (OnLink)
            OnLink(index);
    };
    FWMessage.ShowInformation(Text, Controller && Controller->Params->Silent ? nullptr : this);
}

void TFWTestForm::ShowError(const std::string& Text, std::function<void(int)> OnLink) {
    FWMessage.OnLinkClick = [OnLink](QObject*, int index, const QString&) {
        if (OnLink)
            OnLink(index);
    };
    FWMessage.ShowError(Text, Controller && Controller->Params->Silent ? nullptr : this);
}

void TFWTestForm::OpenURL(const std::string& URL) {
    QDesktopServices::openUrl(QUrl(Utf8(URL)));
}

void TFWTestForm::ShowLogFile() {
    ProgramLog().Flush();
    QDesktopServices::openUrl(QUrl::fromLocalFile(Utf8(LogFileName())));
}
